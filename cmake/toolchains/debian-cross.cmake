# kiv_debian_cross(PROCESSOR TRIPLET): cross-build with Debian's
# g++-TRIPLET against the target's multiarch -dev packages. Headers are
# shared in /usr/include (arch parts in /usr/include/TRIPLET), libraries
# sit in /usr/lib/TRIPLET, which finds search first once the library
# architecture is set; no sysroot.
macro(kiv_debian_cross processor triplet)
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR ${processor})
  set(CMAKE_C_COMPILER ${triplet}-gcc)
  set(CMAKE_CXX_COMPILER ${triplet}-g++)
  set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})
  # Test programs run through the emulator even where binfmt_misc is not
  # registered (the end-to-end tests also need binfmt: they start the
  # daemons by exec).
  find_program(KIV_QEMU NAMES qemu-${processor}-static qemu-${processor})
  if(KIV_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KIV_QEMU})
  endif()
endmacro()
