# A GoogleTest executable from the given sources, registered with CTest.
function(zv_add_tests name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    ZV_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    ZV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZV_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  # Test names without the parameter's bytes (they made CTest lines hundreds of columns wide).
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
endfunction()
