# Debian's cross compiler for armhf with the target's libraries installed
# through multiarch (/usr/lib/arm-linux-gnueabihf). scripts/test-cross uses it.
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
kiv_debian_cross(arm arm-linux-gnueabihf)
