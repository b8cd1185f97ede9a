# Sources of a folder: every .cpp but the tests (*_test.cpp) and programs' mains (main.cpp).
function(zv_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(result)
  foreach(f ${all})
    get_filename_component(n ${f} NAME)
    if(NOT n MATCHES "_test\\.cpp$" AND NOT n STREQUAL "main.cpp")
      list(APPEND result ${f})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(zv_test_sources out)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB t CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    list(APPEND result ${t})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# A GoogleTest executable from the given sources, registered with CTest.
function(zv_add_tests name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT A_SOURCES)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    ZV_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    ZV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZV_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
