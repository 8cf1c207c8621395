# kiv_no_cxx_runtime(target...)
#
# For code that is loaded into the host daemon: the router image carries
# no C++ runtime, so such code is C++ without exceptions or RTTI, and a
# shared object of it is linked by the C driver with nothing of libstdc++
# or libgcc_s on the link line. In a build without sanitizers the link
# then fails on any reference into the runtime (--no-undefined); in every
# build a check after the link (check-no-cxx-runtime) rejects a NEEDED
# entry for either library or an unresolved runtime symbol.
#
# A macro, because CMake adds the C++ implicit libraries (-lstdc++ -lm) to
# a C link of C++ objects from a folder-wide variable: it is cleared in the
# calling CMakeLists.txt, so call this at the top level of that file, not
# from inside a function. A C++ program in the same folder is unaffected:
# the C++ driver links it and adds its runtime itself. Code that needs
# libm names it (target_link_libraries(t PRIVATE m)).
set(KIV_NO_CXX_RUNTIME_CHECK ${CMAKE_CURRENT_LIST_DIR}/check-no-cxx-runtime)

macro(kiv_no_cxx_runtime)
  set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")
  foreach(_kiv_t ${ARGN})
    target_compile_options(${_kiv_t} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
    get_target_property(_kiv_type ${_kiv_t} TYPE)
    if(_kiv_type STREQUAL "SHARED_LIBRARY" OR _kiv_type STREQUAL "MODULE_LIBRARY")
      set_target_properties(${_kiv_t} PROPERTIES LINKER_LANGUAGE C)
      # The sanitizer runtimes resolve their symbols from the executable.
      if(NOT KIV_SANITIZE AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
        target_link_options(${_kiv_t} PRIVATE -Wl,--no-undefined)
      endif()
      # The fuzz build (clang, every object instrumented) refers to the
      # C++ parts of clang's sanitizer runtimes, which the executable
      # brings; the other builds keep the rule.
      if(NOT KIV_FUZZ)
        add_custom_command(TARGET ${_kiv_t} POST_BUILD
          COMMAND ${KIV_NO_CXX_RUNTIME_CHECK} --remove $<TARGET_FILE:${_kiv_t}>
          VERBATIM)
      endif()
    endif()
  endforeach()
  unset(_kiv_t)
  unset(_kiv_type)
endmacro()
