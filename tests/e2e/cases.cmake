# End-to-end tests: the real binary on fixtures and on the real sequences beside the repository.
add_executable(e2e_test tests/e2e/e2e_test.cpp tests/e2e/formats_e2e_test.cpp tests/e2e/bad_input_test.cpp
  tests/e2e/order_e2e_test.cpp tests/e2e/limit_e2e_test.cpp
  tests/e2e/threads_e2e_test.cpp tests/e2e/output_file_test.cpp
  tests/e2e/input_stream_test.cpp tests/e2e/train_e2e_test.cpp tests/e2e/cull_e2e_test.cpp
  tests/e2e/realign_e2e_test.cpp tests/e2e/cap_e2e_test.cpp tests/e2e/extend_far_e2e_test.cpp
  tests/e2e/seeds_e2e_test.cpp)
target_include_directories(e2e_test PRIVATE tests/e2e)
target_compile_definitions(e2e_test PRIVATE
  VEDO_BINARY="$<TARGET_FILE:vedo>"
  VEDO_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
  VEDO_DATA_DEFAULT="${VEDO_DATA_DIR}")
target_link_libraries(e2e_test PRIVATE GTest::gtest_main vedo_warnings)
add_dependencies(e2e_test vedo)
gtest_discover_tests(e2e_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)

# The standard formats of --format: their number formats directly, their output through the
# binary and the tools that read it (bedtools, Biopython, tests/formats).
add_executable(standard_formats_test tests/e2e/standard_formats_test.cpp)
target_include_directories(standard_formats_test PRIVATE tests/e2e src)
target_compile_definitions(standard_formats_test PRIVATE
  VEDO_BINARY="$<TARGET_FILE:vedo>"
  VEDO_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
  VEDO_DATA_DEFAULT="${VEDO_DATA_DIR}")
target_link_libraries(standard_formats_test PRIVATE vedo_output GTest::gtest_main vedo_warnings)
add_dependencies(standard_formats_test vedo)
gtest_discover_tests(standard_formats_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)

# --chunks, --merge-keys and vedo-merge: the jobs of a split run against the single run.
add_executable(chunks_test tests/e2e/chunks_test.cpp)
target_include_directories(chunks_test PRIVATE tests/e2e)
target_compile_definitions(chunks_test PRIVATE
  VEDO_BINARY="$<TARGET_FILE:vedo>"
  VEDO_MERGE_BINARY="$<TARGET_FILE:vedo-merge>"
  VEDO_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
  VEDO_DATA_DEFAULT="${VEDO_DATA_DIR}")
target_link_libraries(chunks_test PRIVATE GTest::gtest_main vedo_warnings)
add_dependencies(chunks_test vedo vedo-merge)
gtest_discover_tests(chunks_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)

# --min-length, --min-identity and --one-to-one: against -d 2, the rule, -O and the split run.
add_executable(filters_e2e_test tests/e2e/filters_e2e_test.cpp)
target_include_directories(filters_e2e_test PRIVATE tests/e2e)
target_compile_definitions(filters_e2e_test PRIVATE
  VEDO_BINARY="$<TARGET_FILE:vedo>"
  VEDO_MERGE_BINARY="$<TARGET_FILE:vedo-merge>"
  VEDO_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
  VEDO_DATA_DEFAULT="${VEDO_DATA_DIR}")
target_link_libraries(filters_e2e_test PRIVATE GTest::gtest_main vedo_warnings)
add_dependencies(filters_e2e_test vedo vedo-merge)
gtest_discover_tests(filters_e2e_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
