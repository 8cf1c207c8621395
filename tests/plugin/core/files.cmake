# Paths that the plugin reads holding what is no regular file (a FIFO
# without a writer, a link to an endless device, a directory, a socket),
# inputs whose answer outgrows the bus, and files past the size limit of
# their kind: the host keeps answering.
kiv_add_e2e_test(NAME files_e2e SOURCES not_regular_test.cc answer_limit_test.cc
  size_limit_test.cc)
# The size limits come from the plugin's own header.
if(TARGET files_e2e)
  target_include_directories(files_e2e PRIVATE ${PROJECT_SOURCE_DIR})
endif()
kiv_add_unit_test(NAME files_unit SOURCES file_test.cc LIBS kiv_core)
