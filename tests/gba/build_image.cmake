# Builds the GBA test image of the assembly interpreter with Debian's arm-none-eabi toolchain:
#   cmake -DGCC=... -DGXX=... -DOBJCOPY=... -DSOURCE_DIR=... -DWORK=... -DOUTPUT=... -P build_image.cmake
file(MAKE_DIRECTORY "${WORK}")
set(cpu -mcpu=arm7tdmi -mthumb-interwork)
set(cxxflags ${cpu} -marm -std=c++17 -O2 -ffreestanding -fno-builtin -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -ffunction-sections -fdata-sections -Wall -Wextra -Werror
    "-I${SOURCE_DIR}/sms")
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}\n${errors}")
  endif()
endfunction()
run("${GCC}" ${cpu} -c "${SOURCE_DIR}/tests/gba/start.s" -o "${WORK}/start.o")
run("${GCC}" ${cpu} -c "${SOURCE_DIR}/payload/z80_arm.s" -o "${WORK}/z80_arm.o")
run("${GCC}" ${cpu} -marm -std=gnu11 -O2 -ffreestanding -fno-builtin
    -fno-tree-loop-distribute-patterns -Wall -Wextra -Werror
    -c "${SOURCE_DIR}/payload/mem.c" -o "${WORK}/mem.o")
run("${GXX}" ${cxxflags} -c "${SOURCE_DIR}/tests/gba/z80_arm_gba.cpp" -o "${WORK}/z80_arm_gba.o")
run("${GXX}" ${cxxflags} -c "${SOURCE_DIR}/sms/z80.cpp" -o "${WORK}/z80.o")
run("${GXX}" ${cxxflags} -c "${SOURCE_DIR}/sms/vdp.cpp" -o "${WORK}/vdp.o")
run("${GCC}" ${cpu} -nostdlib -nostartfiles -T "${SOURCE_DIR}/tests/gba/gba.ld" -Wl,--gc-sections
    -Wl,--no-warn-rwx-segments "-Wl,-Map=${WORK}/z80_arm_test.map" -o "${WORK}/z80_arm_test.elf"
    "${WORK}/start.o" "${WORK}/z80_arm_gba.o" "${WORK}/z80_arm.o" "${WORK}/z80.o" "${WORK}/vdp.o"
    "${WORK}/mem.o"
    -lgcc)
run("${OBJCOPY}" -O binary "${WORK}/z80_arm_test.elf" "${OUTPUT}")
