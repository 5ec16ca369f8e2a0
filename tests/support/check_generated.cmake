# Runs a data generator and checks that the committed file is exactly what it makes now.
# Run as: cmake -DGENERATOR=prog -DOUTPUT=fresh.bin -DCOMMITTED=data/file.bin -P check_generated.cmake
get_filename_component(generatorName "${GENERATOR}" NAME_WE)
execute_process(COMMAND "${GENERATOR}" "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${generatorName} failed: ${status}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT}" "${COMMITTED}"
                RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "${COMMITTED} is not what ${generatorName} makes now; regenerate it with "
                      "${generatorName} ${COMMITTED}")
endif()
