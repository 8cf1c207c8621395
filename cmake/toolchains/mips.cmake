# Debian's cross compiler for big-endian 32-bit MIPS, the routers' own CPU.
# Debian's release has no mips architecture, so there are no multiarch
# -dev packages: scripts/cross-libs builds json-c, libnl-3, libxcrypt and
# GoogleTest for it into KIV_CROSS_PREFIX, and find looks there and in
# the cross compiler's own libc (/usr/mips-linux-gnu) only, never in the
# host's /usr. scripts/test-cross mips uses it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_C_COMPILER mips-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mips-linux-gnu-g++)
# Headers from the cross compiler's own folder and -I only: Debian's cross
# compilers search the host's /usr/include too, where a header missing for
# the target would be found without a word.
set(CMAKE_C_FLAGS_INIT "-isysroot /usr/mips-linux-gnu")
set(CMAKE_CXX_FLAGS_INIT "-isysroot /usr/mips-linux-gnu")
set(KIV_CROSS_PREFIX "" CACHE PATH "Libraries built for the target by scripts/cross-libs")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIV_CROSS_PREFIX)
# A prefix given on the command line (an installed SDK) is a root too.
set(CMAKE_FIND_ROOT_PATH ${KIV_CROSS_PREFIX} /usr/mips-linux-gnu ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The target's loader and libraries: the root that scripts/cross-libs
# lays out, else the cross compiler's libc alone. The end-to-end tests,
# which exec through binfmt_misc, get the same from QEMU_LD_PREFIX.
set(kiv_qemu_root /usr/mips-linux-gnu)
if(EXISTS "${KIV_CROSS_PREFIX}/root/lib")
  set(kiv_qemu_root "${KIV_CROSS_PREFIX}/root")
endif()
find_program(KIV_QEMU NAMES qemu-mips-static qemu-mips)
if(KIV_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KIV_QEMU} -L ${kiv_qemu_root})
endif()
