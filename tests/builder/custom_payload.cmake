# Builds rurarior-cli in a tree of its own with RURARIOR_PAYLOAD naming another file, and checks
# that its images carry exactly that file's bytes, whatever its length.
# Run as: cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P custom_payload.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# 1,001 bytes: not a multiple of 4 or of the 255-byte reads, unlike any real payload.
string(REPEAT "custom payload 0123456789abcdefghijklmnopqrstuvwxyz!" 19 payload)
string(APPEND payload "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcde")
file(WRITE "${WORK_DIR}/other-payload.bin" "${payload}")
file(WRITE "${WORK_DIR}/game.sms" "a ROM of text, 29 bytes long\n")

execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/tree" -G "${GENERATOR}"
          -DCMAKE_BUILD_TYPE=Release -DRURARIOR_TESTS=OFF
          "-DRURARIOR_PAYLOAD=${WORK_DIR}/other-payload.bin"
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring with another payload failed")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/tree" --target rurarior-cli
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building with another payload failed")
endif()
execute_process(COMMAND "${WORK_DIR}/tree/bin/rurarior-cli" -o "${WORK_DIR}/game.gba"
                        "${WORK_DIR}/game.sms" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "rurarior-cli failed with another payload")
endif()

file(READ "${WORK_DIR}/other-payload.bin" payloadHex HEX)
file(READ "${WORK_DIR}/game.sms" romHex HEX)
file(READ "${WORK_DIR}/game.gba" imageHex HEX)
if(NOT imageHex STREQUAL "${payloadHex}${romHex}")
  string(LENGTH "${imageHex}" length)
  message(FATAL_ERROR "the image is not the other payload followed by the ROM (${length} hex digits)")
endif()
message(STATUS "image = other payload (1001 bytes) + ROM (29 bytes)")
