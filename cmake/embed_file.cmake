# Turns one binary file into a C++ source holding a byte array and its length.
# Run as: cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=kName -DSIZE_SYMBOL=kNameSize -P embed_file.cmake
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "embed: input file '${INPUT}' does not exist")
endif()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR byteCount "${hexLength} / 2")
if(byteCount EQUAL 0)
  # C++ has no empty arrays; the length says 0 and no byte is ever read.
  set(body "0x00")
else()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  # 16 bytes a line keeps the generated file readable in a debugger.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" body "${body}")
endif()
set(content "// Generated from ${INPUT}; do not edit.\n#include <cstdint>\n\nextern const unsigned char ${SYMBOL}[];\nextern const std::uint32_t ${SIZE_SYMBOL};\n\nconst unsigned char ${SYMBOL}[] = {\n${body}\n};\nconst std::uint32_t ${SIZE_SYMBOL} = ${byteCount};\n")
# Rewrite only on change so dependants are not rebuilt needlessly.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
