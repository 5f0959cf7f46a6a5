# One library per component. Sources are every .cpp under src/ (so new files
# need no CMake edits); tests are every .cpp under tests/, linked into one
# GoogleTest executable labelled with the component's name.
#
#   qoz_component(NAME <target> [DIR <dir>] [DEPS <targets...>] [TEST_DEPS <targets...>])
function(qoz_component)
  cmake_parse_arguments(C "" "NAME;DIR" "DEPS;TEST_DEPS" ${ARGN})
  if(NOT C_DIR)
    set(C_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS "${C_DIR}/src/*.cpp" "${C_DIR}/src/*.c")
  if(_src)
    add_library(${C_NAME} STATIC ${_src})
    target_include_directories(${C_NAME} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${C_NAME} PUBLIC ${C_DEPS})
  else()
    add_library(${C_NAME} INTERFACE)
    target_include_directories(${C_NAME} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${C_NAME} INTERFACE ${C_DEPS})
  endif()

  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS "${C_DIR}/tests/*.cpp")
  if(_tests)
    add_executable(${C_NAME}_tests ${_tests})
    target_link_libraries(${C_NAME}_tests PRIVATE ${C_NAME} ${C_TEST_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${C_NAME}_tests PRIVATE QOZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # GoogleTest's assertions expand to an if/else, so `if (c) EXPECT_...;`
    # is flagged as an ambiguous else although it reads as intended.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${C_NAME}_tests PRIVATE -Wno-dangling-else)
    endif()
    gtest_discover_tests(${C_NAME}_tests
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${C_NAME} ENVIRONMENT "QOZ_BUILD_DIR=${PROJECT_BINARY_DIR}")
  endif()
endfunction()
