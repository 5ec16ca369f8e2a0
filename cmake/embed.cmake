# rurarior_embed(TARGET INPUT SYMBOL SIZE_SYMBOL): compiles INPUT into TARGET as
# `const unsigned char SYMBOL[]` and `const std::uint32_t SIZE_SYMBOL`.
function(rurarior_embed target input symbol sizeSymbol)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${input}" "-DOUTPUT=${out}" "-DSYMBOL=${symbol}"
            "-DSIZE_SYMBOL=${sizeSymbol}" -P "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    DEPENDS "${input}" "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    COMMENT "Embedding ${input} as ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
