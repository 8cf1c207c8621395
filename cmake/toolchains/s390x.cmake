# Debian's cross compiler for s390x with the target's libraries installed
# through multiarch (/usr/lib/s390x-linux-gnu). scripts/test-cross uses it.
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
kiv_debian_cross(s390x s390x-linux-gnu)
