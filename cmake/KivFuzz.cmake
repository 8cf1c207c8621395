# libFuzzer targets, one per reader of outside input, each with its seed
# corpus in <name>/corpus. Only a clang build configured by bench/fuzz/run
# (-DKIV_FUZZ=ON, everything instrumented for ASan and UBSan) builds them.
if(NOT KIV_FUZZ)
  return()
endif()

set(kiv_fuzz_targets)
function(kiv_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${name}/fuzz.cc ${F_SOURCES})
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(fuzz_${name} PRIVATE -fno-exceptions -fno-rtti)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(kiv_fuzz_targets ${kiv_fuzz_targets} fuzz_${name} PARENT_SCOPE)
endfunction()

kiv_fuzz(leases SOURCES ${PROJECT_SOURCE_DIR}/tests/leases/lease_reference.cc LIBS kiv_core)
kiv_fuzz(duid LIBS kiv_core)
kiv_fuzz(dsl LIBS kiv_core)
kiv_fuzz(ethers LIBS kiv_core)
kiv_fuzz(uci LIBS kiv_core)
kiv_fuzz(json LIBS kiv::ubox kiv::blobmsg_json)
kiv_fuzz(wireless_status LIBS kiv_core)
kiv_fuzz(rrdns_reply LIBS kiv_core)
kiv_fuzz(call_args LIBS kiv_core)
kiv_fuzz(neighbour LIBS kiv_core)
kiv_fuzz(netdev_dump LIBS kiv_core)
if(TARGET kiv_exporter_core)
  kiv_fuzz(exporter LIBS kiv_exporter_core)
endif()
# NLMSG_OK compares the message length with a signed remainder.
target_compile_options(fuzz_netdev_dump PRIVATE -Wno-sign-compare)

set(ubusd_dir ${PROJECT_SOURCE_DIR}/platform/ubusd)
kiv_fuzz(bus_frames SOURCES ${ubusd_dir}/io.cc ${ubusd_dir}/route.cc ${ubusd_dir}/feed.cc)
target_include_directories(fuzz_bus_frames PRIVATE ${ubusd_dir} ${PROJECT_SOURCE_DIR}/platform/libubus
  $<TARGET_PROPERTY:ubus,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:ubox,INTERFACE_INCLUDE_DIRECTORIES>)
# The daemon is C++ with exceptions like any stand-in.
target_compile_options(fuzz_bus_frames PRIVATE -fexceptions -frtti)

add_custom_target(fuzz_all DEPENDS ${kiv_fuzz_targets})
