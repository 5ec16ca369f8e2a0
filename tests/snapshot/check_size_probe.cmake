# Runs the size probe with standard input that is no terminal: it must print "146" and return at
# once, not wait for a key.
execute_process(COMMAND ${EMULATOR} "${PROBE}" INPUT_FILE "${INPUT}" OUTPUT_VARIABLE output
                RESULT_VARIABLE status TIMEOUT 30)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "size probe ended with '${status}'")
endif()
string(REPLACE "\r\n" "\n" output "${output}")
if(NOT output STREQUAL "146\n")
  message(FATAL_ERROR "size probe printed '${output}', not '146\\n'")
endif()
