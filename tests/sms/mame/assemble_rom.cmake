# Assembles one test ROM: pasmo (any warning is an error: it means code ran into data or past
# 64 KiB), then rom_header to pad it and fill in its checksum.
# -DPASMO= -DSOURCE= -DOUTPUT= -DINCLUDE= -DHEADER_TOOL= [-DSIZE=] [-DDEFINES=NAME=VALUE;...]
set(args -I "${INCLUDE}")
foreach(define IN LISTS DEFINES)
  list(APPEND args -E "${define}")
endforeach()
set(temporary "${OUTPUT}.tmp")
execute_process(COMMAND "${PASMO}" ${args} --bin "${SOURCE}" "${temporary}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR out MATCHES "WARNING|ERROR" OR err MATCHES "WARNING|ERROR")
  file(REMOVE "${temporary}")
  message(FATAL_ERROR "pasmo failed on ${SOURCE}:\n${out}${err}")
endif()
execute_process(COMMAND "${HEADER_TOOL}" "${temporary}" ${SIZE} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${temporary}")
  message(FATAL_ERROR "rom_header failed on ${temporary}")
endif()
file(RENAME "${temporary}" "${OUTPUT}")
