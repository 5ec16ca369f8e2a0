# Runs the icon generator and compares its output with the committed icon.
# Run as: cmake -DGENERATOR=make_icon -DEXPECTED=rurarior.ico -DOUTPUT=fresh.ico -P check_icon.cmake
execute_process(COMMAND "${GENERATOR}" "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the icon generator failed: ${status}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${EXPECTED}" "${OUTPUT}"
                RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "${EXPECTED} is not what the generator makes now; regenerate it with "
                      "make_icon ${EXPECTED}")
endif()
