# The Windows console build of rurarior-cli, run as a user would: one image written, one missing
# ROM reported with exit status 1. Relative paths, so that nothing depends on how Wine maps drives.
# Run as: cmake -DEMULATOR=wine -DPROGRAM=rurarior-cli.exe -DPAYLOAD=payload.bin -DWORKDIR=dir
#         -P cli_smoke.cmake
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
file(WRITE "${WORKDIR}/game.sms" "TMR SEGA: a ROM for the console build\n")

execute_process(COMMAND ${EMULATOR} "${PROGRAM}" -o out.gba game.sms WORKING_DIRECTORY "${WORKDIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status ${status}\n${out}${err}")
endif()
if(NOT out MATCHES "out\\.gba")
  message(FATAL_ERROR "the image written is not named on standard output:\n${out}")
endif()
file(READ "${PAYLOAD}" payload HEX)
file(READ "${WORKDIR}/game.sms" rom HEX)
file(READ "${WORKDIR}/out.gba" image HEX)
if(NOT image STREQUAL "${payload}${rom}")
  message(FATAL_ERROR "out.gba is not the payload followed by the ROM")
endif()

execute_process(COMMAND ${EMULATOR} "${PROGRAM}" -o out.gba missing.sms
                WORKING_DIRECTORY "${WORKDIR}" RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT err MATCHES "missing\\.sms")
  message(FATAL_ERROR "a missing ROM gave status ${status} and:\n${err}")
endif()
file(READ "${WORKDIR}/out.gba" after HEX)
if(NOT after STREQUAL image)
  message(FATAL_ERROR "the failed build changed out.gba")
endif()
file(REMOVE_RECURSE "${WORKDIR}")
