# The stand-ins are built here: their own tests can run.
if(KIV_PLATFORM STREQUAL "bundled")
  set(KIV_STANDINS ON)
else()
  set(KIV_STANDINS OFF)
endif()

# The bundled build is where tests run (CI); an SDK build goes on without
# them.
if(KIV_PLATFORM STREQUAL "bundled")
  find_package(GTest REQUIRED)
else()
  find_package(GTest QUIET)
endif()
set(KIV_HAVE_GTEST ${GTest_FOUND})
if(NOT KIV_HAVE_GTEST)
  message(STATUS "kiv-rpc: tests: skipped, GoogleTest not found")
  return()
endif()

# kiv_add_unit_test(NAME n SOURCES a.cc... [LIBS l...] [TIMEOUT s] [STANDIN])
# A plain GoogleTest program, run directly by ctest. STANDIN: it tests or
# needs what only the stand-ins have, and only the bundled build has it.
function(kiv_add_unit_test)
  cmake_parse_arguments(T "STANDIN" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(T_STANDIN AND NOT KIV_STANDINS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS unit TIMEOUT ${T_TIMEOUT})
endfunction()

# kiv_add_e2e_test(NAME n SOURCES a.cc... [LIBS l...] [TIMEOUT s] [PER_CASE] [STANDIN])
# A GoogleTest program linked with the test harness and run by ctest
# inside scripts/sandbox: private mount and network namespaces, so it may
# write fixture files at the real paths and make kernel devices. With
# PER_CASE each TEST/TEST_F of the sources is a ctest test of its own
# (n/Suite.Case), so that cases which wait on timers run side by side.
#
# In the platform run (KIV_PLATFORM_RUN) the same tests run on the
# platform's daemons, but for those that need what only a stand-in offers
# (a smaller limit, an injected fault): a program declared STANDIN, and
# each case with "StandIn" in its name, are left out there.
function(kiv_add_e2e_test)
  cmake_parse_arguments(T "PER_CASE;STANDIN" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  # Against an installed SDK there is no bus or host to run them on.
  if(NOT KIV_E2E OR (T_STANDIN AND NOT KIV_STANDINS))
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE kiv_harness ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # The build folder may lie outside the checkout: the sandbox keeps it.
  set(run ${PROJECT_SOURCE_DIR}/scripts/sandbox --keep ${PROJECT_BINARY_DIR} -- $<TARGET_FILE:${T_NAME}>)
  # On a router the platform's libraries lie on the loader's default path;
  # here the prefix's lib/ stands for it, for the programs that carry no
  # run path into it (the plugin, the exporter).
  if(KIV_PLATFORM_RUN)
    set(label e2e platform)
    set(env "LD_LIBRARY_PATH=${KIV_PLATFORM_RUN}/lib")
  else()
    set(label e2e)
    set(env "")
  endif()
  if(NOT T_PER_CASE)
    if(KIV_PLATFORM_RUN)
      list(APPEND run --gtest_filter=-*StandIn*)
    endif()
    add_test(NAME ${T_NAME} COMMAND ${run})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${label}" TIMEOUT ${T_TIMEOUT})
    if(env)
      set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}")
    endif()
    return()
  endif()
  foreach(src ${T_SOURCES})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
    file(STRINGS ${src} lines REGEX "^TEST(_F)?\\(")
    foreach(line ${lines})
      string(REGEX REPLACE "^TEST(_F)?\\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\\).*" "\\2.\\3" case "${line}")
      if(KIV_PLATFORM_RUN AND case MATCHES "StandIn")
        continue()
      endif()
      add_test(NAME ${T_NAME}/${case} COMMAND ${run} --gtest_filter=${case})
      # A filter that matches nothing would pass without running anything.
      set_tests_properties(${T_NAME}/${case} PROPERTIES LABELS "${label}" TIMEOUT ${T_TIMEOUT}
                           FAIL_REGULAR_EXPRESSION "Running 0 tests")
      if(env)
        set_tests_properties(${T_NAME}/${case} PROPERTIES ENVIRONMENT "${env}")
      endif()
    endforeach()
  endforeach()
endfunction()

# kiv_router_file(VAR TARGET PATH [DIR]): in VAR, the file TARGET makes in
# this build (its folder with DIR); in the router run (KIV_ROUTER_RUN), the
# one built for the router instead, at PATH under the root's /usr.
function(kiv_router_file var target path)
  if(KIV_ROUTER_RUN)
    set(${var} ${KIV_ROUTER_RUN}/usr/${path} PARENT_SCOPE)
  elseif(ARGN STREQUAL "DIR")
    set(${var} $<TARGET_FILE_DIR:${target}> PARENT_SCOPE)
  else()
    set(${var} $<TARGET_FILE:${target}> PARENT_SCOPE)
  endif()
endfunction()
