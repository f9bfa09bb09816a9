# velmora_component(name SOURCES ... DEPENDS ...): one static library per component folder.
function(velmora_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/cpp)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  if(NOT name STREQUAL "kx_common")
    target_precompile_headers(${name} REUSE_FROM kx_common)
  endif()
endfunction()

# velmora_tests(component SOURCES ... [DEPENDS ...]): one GoogleTest executable per component,
# every test labelled with the component so `ctest -L <component>` runs one component.
function(velmora_tests component)
  if(NOT VELMORA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  set(target ${component}_tests)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${component} ${ARG_DEPENDS} GTest::gtest GTest::gtest_main)
  target_precompile_headers(${target} REUSE_FROM kx_common)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${component}
    DISCOVERY_TIMEOUT 60)
endfunction()

# velmora_loopback_server(target): links the loopback HTTPS test server into a test executable,
# with the interpreter and script it starts.
function(velmora_loopback_server target)
  if(NOT VELMORA_BUILD_TESTS)
    return()
  endif()
  set(support ${PROJECT_SOURCE_DIR}/cpp/kx_connectors/tests/support)
  target_sources(${target} PRIVATE ${support}/loopback_server.cpp)
  target_compile_definitions(${target} PRIVATE
    KX_TEST_PYTHON="${Python_EXECUTABLE}"
    KX_LOOPBACK_SERVER_SCRIPT="${support}/loopback_server.py")
endfunction()

# velmora_bench(name SOURCES ... DEPENDS ...): a Google Benchmark executable.
function(velmora_bench name)
  if(NOT VELMORA_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} benchmark::benchmark)
endfunction()
