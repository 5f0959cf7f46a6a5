# libFuzzer targets and their corpus replays.
#
# With QOZ_FUZZ (the `fuzz` preset, clang only) every library is built with
# coverage instrumentation and the sanitizers, and each entry point links
# libFuzzer's driver. In every other build each entry point is compiled with
# the regular compiler into a replay executable that feeds it every file of
# its committed corpora, registered with ctest: an entry point can never
# silently stop compiling, and every corpus replays in CI.
#
#   qoz_fuzz_target(NAME <name> COMPONENT <label> SOURCE <file>
#                   DEPS <targets...> CORPUS <dirs...>)
#
# builds `<name>_fuzz` (QOZ_FUZZ) or `<name>_replay` with the test
# `<label>.fuzz_replay.<name>`.

option(QOZ_FUZZ "Build the libFuzzer targets with clang instead of the corpus replays" OFF)

if(QOZ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QOZ_FUZZ needs clang (apt-get install clang); found ${CMAKE_CXX_COMPILER_ID}.")
  endif()
  # Coverage instrumentation everywhere; only the entry points link the
  # fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

function(qoz_fuzz_target)
  cmake_parse_arguments(F "" "NAME;COMPONENT;SOURCE" "DEPS;CORPUS" ${ARGN})
  if(NOT TARGET qoz-fuzz)
    add_custom_target(qoz-fuzz)
  endif()
  if(QOZ_FUZZ)
    add_executable(${F_NAME}_fuzz "${F_SOURCE}")
    target_link_libraries(${F_NAME}_fuzz PRIVATE ${F_DEPS})
    target_link_options(${F_NAME}_fuzz PRIVATE -fsanitize=fuzzer)
    add_dependencies(qoz-fuzz ${F_NAME}_fuzz)
    return()
  endif()
  add_executable(${F_NAME}_replay "${F_SOURCE}" "${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp")
  target_link_libraries(${F_NAME}_replay PRIVATE ${F_DEPS})
  add_dependencies(qoz-fuzz ${F_NAME}_replay)
  set(_dirs)
  foreach(_d IN LISTS F_CORPUS)
    list(APPEND _dirs "${PROJECT_SOURCE_DIR}/${_d}")
  endforeach()
  add_test(NAME ${F_COMPONENT}.fuzz_replay.${F_NAME} COMMAND ${F_NAME}_replay ${_dirs})
  set_tests_properties(${F_COMPONENT}.fuzz_replay.${F_NAME} PROPERTIES LABELS "${F_COMPONENT};fuzz-replay" TIMEOUT 120)
endfunction()
