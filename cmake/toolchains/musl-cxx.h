/* Included first in every C++ file built for musl (mips-musl.cmake).
 * libstdc++'s headers of Debian's cross compiler are configured for glibc
 * and ask its version with __GLIBC_PREREQ: musl is no glibc of any
 * version. */
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(maj, min) 0
#endif
