# Debian's cross compiler for arm64 with the target's libraries installed
# through multiarch (/usr/lib/aarch64-linux-gnu). scripts/test-cross uses it.
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
kiv_debian_cross(aarch64 aarch64-linux-gnu)
