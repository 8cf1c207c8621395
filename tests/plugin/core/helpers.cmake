# The core's end-to-end helpers that run inside the host's world: a bare
# host that loads the plugin, and a test-only plugin. Included by this
# folder's CMakeLists.txt, and by the top level in a build for the router's
# root (KIV_ROUTER_HELPERS), where they are built for the router and
# installed beside its libraries: no C++ runtime there, as for the plugin.

# A host that passes no operations table to init.
add_executable(null_ops_host ${CMAKE_CURRENT_LIST_DIR}/null_ops_host.cc)
target_link_libraries(null_ops_host PRIVATE kiv::ubox kiv::ubus kiv::rpcd ${CMAKE_DL_LIBS})

# The test-only plugin, alone in a folder of its own for rpcd -P.
add_library(kiv_probe MODULE ${CMAKE_CURRENT_LIST_DIR}/probe_plugin.cc)
set_target_properties(kiv_probe PROPERTIES
  PREFIX "" OUTPUT_NAME kiv-probe
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/probe-plugins)
target_compile_options(kiv_probe PRIVATE -fno-exceptions -fno-rtti -fvisibility=hidden)
target_link_libraries(kiv_probe PRIVATE kiv_core)

if(KIV_ROUTER_HELPERS)
  kiv_no_cxx_runtime(null_ops_host kiv_probe)
  set_target_properties(null_ops_host PROPERTIES LINKER_LANGUAGE C)
  install(TARGETS null_ops_host RUNTIME DESTINATION lib/kiv-test)
  install(TARGETS kiv_probe LIBRARY DESTINATION lib/kiv-test/probe-plugins)
endif()
