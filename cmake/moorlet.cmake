# moorlet_library(NAME folder DEPS targets...)
# One library per source folder. Sources are picked up from the folder so that
# adding a file never means editing a list somebody else is editing too.
function(moorlet_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(moorlet_${name} STATIC ${sources})
    target_include_directories(moorlet_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(moorlet_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(moorlet_${name} INTERFACE)
    target_include_directories(moorlet_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(moorlet_${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(moorlet::${name} ALIAS moorlet_${name})
endfunction()

# moorlet_tests(folder DEPS targets...)
# Every *_test.cpp in tests/<folder> and the folders below it goes into one
# test binary per folder (tests/web and its rooms build web_tests: one link
# of the whole application, not one per room).
function(moorlet_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} moorlet_testsupport GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name}_tests PRIVATE
    MOORLET_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MOORLET_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES TIMEOUT 300)
endfunction()
