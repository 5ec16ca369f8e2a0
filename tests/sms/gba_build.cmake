# Compiles the emulator core for the GBA's ARM7TDMI, freestanding, and checks that what it needs
# from outside is only memory functions and the compiler's own helpers: no heap, no exceptions,
# no library. Prints the code size per file.
#   cmake -DCXX=arm-none-eabi-g++ -DNM=... -DSIZE=... -DSOURCES="a.cpp;b.cpp" -DINCLUDES=... -DWORK=...
#         -P gba_build.cmake
file(MAKE_DIRECTORY "${WORK}")
set(includeFlags)
foreach(folder IN LISTS INCLUDES)
  list(APPEND includeFlags "-I${folder}")
endforeach()
set(objects)
foreach(source IN LISTS SOURCES)
  get_filename_component(name "${source}" NAME_WE)
  set(object "${WORK}/${name}.o")
  execute_process(
    COMMAND "${CXX}" -std=c++17 -mcpu=arm7tdmi -marm -O2 -ffreestanding -fno-exceptions -fno-rtti
            -fno-threadsafe-statics -Wall -Wextra -Werror ${includeFlags} -c "${source}" -o "${object}"
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${source} does not build for the GBA:\n${errors}")
  endif()
  list(APPEND objects "${object}")
endforeach()

# Symbols the objects define among themselves are fine; anything else must be a <cstring>
# function or a compiler helper.
execute_process(COMMAND "${NM}" --defined-only -g ${objects} OUTPUT_VARIABLE defined)
execute_process(COMMAND "${NM}" -u ${objects} OUTPUT_VARIABLE undefined)
string(REGEX MATCHALL "[^\n]+" undefinedLines "${undefined}")
set(unexpected)
foreach(line IN LISTS undefinedLines)
  if(line MATCHES "^ +U ([^ ]+)$")
    set(symbol "${CMAKE_MATCH_1}")
    string(FIND "${defined}" " ${symbol}\n" at)
    if(at EQUAL -1 AND NOT symbol MATCHES "^(memcpy|memset|memmove|memcmp|memchr|strlen|strcmp|strncmp|__aeabi_[a-z0-9_]+)$")
      list(APPEND unexpected "${symbol}")
    endif()
  endif()
endforeach()
if(unexpected)
  list(REMOVE_DUPLICATES unexpected)
  message(FATAL_ERROR "the core needs what a freestanding GBA program lacks: ${unexpected}")
endif()
execute_process(COMMAND "${SIZE}" ${objects} OUTPUT_VARIABLE sizes)
message("${sizes}")
