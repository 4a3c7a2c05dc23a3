# Cross build for 64-bit RISC-V Linux with Debian's cross compiler; the test
# programs run under qemu's user mode, with the target's C library from
# the cross package.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)

set(RISCV64_TRIPLE riscv64-linux-gnu)
set(CMAKE_C_COMPILER ${RISCV64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${RISCV64_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${RISCV64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QEMU_RISCV64 NAMES qemu-riscv64 qemu-riscv64-static)
if(QEMU_RISCV64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_RISCV64} -L /usr/${RISCV64_TRIPLE})
endif()
