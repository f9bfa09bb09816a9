# Python interpreter of the build: the one whose pyarrow provides Arrow C++ and Parquet.
find_package(Python 3.11 REQUIRED COMPONENTS Interpreter Development.SABIModule)

execute_process(
  COMMAND ${Python_EXECUTABLE} -c
          "import pyarrow as pa, sys; sys.stdout.write(';'.join([pa.__version__, pa.get_include(), pa.get_library_dirs()[0]]))"
  OUTPUT_VARIABLE PYARROW_INFO
  RESULT_VARIABLE PYARROW_RESULT)
if(NOT PYARROW_RESULT EQUAL 0)
  message(FATAL_ERROR "pyarrow is required to build velmora (Arrow C++ comes from its wheel)")
endif()
list(GET PYARROW_INFO 0 PYARROW_VERSION)
list(GET PYARROW_INFO 1 PYARROW_INCLUDE_DIR)
list(GET PYARROW_INFO 2 PYARROW_LIBRARY_DIR)
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" _pa_major_minor "${PYARROW_VERSION}")
math(EXPR PYARROW_SO_VERSION "${CMAKE_MATCH_1} * 100 + ${CMAKE_MATCH_2}")
message(STATUS "pyarrow ${PYARROW_VERSION} (libarrow.so.${PYARROW_SO_VERSION}) in ${PYARROW_LIBRARY_DIR}")

function(velmora_import_arrow_library target file)
  set(path ${PYARROW_LIBRARY_DIR}/${file}.so.${PYARROW_SO_VERSION})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "missing ${path}")
  endif()
  add_library(${target} SHARED IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${path}
    IMPORTED_NO_SONAME FALSE
    INTERFACE_INCLUDE_DIRECTORIES ${PYARROW_INCLUDE_DIR})
endfunction()
velmora_import_arrow_library(Arrow::arrow libarrow)
velmora_import_arrow_library(Arrow::compute libarrow_compute)
velmora_import_arrow_library(Arrow::parquet libparquet)
# The pyarrow headers are third-party code: keep their warnings out of ours.
set_target_properties(Arrow::arrow Arrow::compute Arrow::parquet PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${PYARROW_INCLUDE_DIR})

find_package(Threads REQUIRED)
find_package(TBB REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)

# Test executables and tools load libarrow from the wheel directly.
set(CMAKE_BUILD_RPATH ${PYARROW_LIBRARY_DIR})
