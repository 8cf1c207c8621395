# A router's own toolchain from Debian's packages: big-endian 32-bit MIPS
# with musl. The compiler is Debian's mips-linux-gnu-gcc through the
# wrappers of scripts/musl-build (KIV_ROUTER_ROOT.musl/bin), which pass
# musl's gcc driver file: it takes glibc's headers, start files and libraries
# out of the compiler's searches and puts the root's musl in their place,
# with musl's loader as the programs' interpreter.
# KIV_ROUTER_ROOT is that root (scripts/test-router: build-router/root);
# libraries and headers are found in it only, under its /usr.
#
# C++ gets libstdc++'s headers from the wrapper; there is no libstdc++ for
# musl to link: what ships is linked by the C driver (kiv_no_cxx_runtime),
# and the C++ compiler is not checked by linking a program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(KIV_ROUTER_ROOT "" CACHE PATH "The router's root with musl (scripts/musl-build)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIV_ROUTER_ROOT)
if(NOT EXISTS "${KIV_ROUTER_ROOT}.musl/bin/mips-linux-musl-gcc")
  message(FATAL_ERROR "mips-musl: no musl for KIV_ROUTER_ROOT (${KIV_ROUTER_ROOT}); scripts/musl-build makes it")
endif()
set(CMAKE_C_COMPILER ${KIV_ROUTER_ROOT}.musl/bin/mips-linux-musl-gcc)
set(CMAKE_CXX_COMPILER ${KIV_ROUTER_ROOT}.musl/bin/mips-linux-musl-g++)
set(CMAKE_CXX_COMPILER_WORKS TRUE)
set(CMAKE_FIND_ROOT_PATH ${KIV_ROUTER_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(KIV_QEMU NAMES qemu-mips-static qemu-mips)
if(KIV_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KIV_QEMU} -L ${KIV_ROUTER_ROOT})
endif()
