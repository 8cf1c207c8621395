# kiv_add_fuzz(NAME n [SOURCES a.cc...] [LIBS l...])
# A libFuzzer target fuzz_<n> from <n>/fuzz.cc beside the calling
# CMakeLists.txt, its seed corpus in <n>/corpus. Only a clang build
# configured by scripts/fuzz (-DKIV_FUZZ=ON, everything instrumented for
# ASan and UBSan) builds them; the target fuzz_all builds them all.
function(kiv_add_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  set(tgt fuzz_${F_NAME})
  add_executable(${tgt} ${F_NAME}/fuzz.cc ${F_SOURCES})
  target_include_directories(${tgt} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${tgt} PRIVATE -fno-exceptions -fno-rtti)
  target_link_options(${tgt} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${tgt} PRIVATE ${F_LIBS})
  set_target_properties(${tgt} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY KIV_FUZZ_TARGETS ${tgt})
endfunction()
