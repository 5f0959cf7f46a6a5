# Profile-guided optimisation of the interpreter (obrix-types and obrix).
#
# A release build first builds an instrumented obrix-run in <build>/pgo/build
# (a nested build of this tree with QOZ_PGO_GENERATE set), runs the
# conformance programs with it (scripts/pgo_train.py), and then compiles the
# interpreter's libraries with the counts those runs wrote: the compiler lays
# out the run loop and inlines by how the language is actually used. The
# programs are the conformance suite's, not the benchmarks, so the profile
# describes Python in general rather than the programs the speed is
# measured on.
#
# The counts are matched to objects by their path below each build's own
# folder (-fprofile-prefix-path), so both builds must batch the sources
# alike: the nested build takes the same unity settings.
#
# A source changed since the last training run is compiled against counts
# from its new form (the nested build retrains first); objects left alone
# keep the counts they were compiled with, which still match their source.

set(QOZ_PGO_GENERATE "" CACHE PATH "Internal: build an instrumented obrix-run writing counts to this folder")
set(_qoz_pgo_default OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT QOZ_SANITIZE
   AND NOT QOZ_PGO_GENERATE)
  set(_qoz_pgo_default ON)
endif()
option(QOZ_PGO "Optimise the interpreter by a profile of training runs (release builds with g++)" ${_qoz_pgo_default})

if(QOZ_PGO_GENERATE)
  # The nested build: everything it compiles counts its branches.
  add_compile_options(-fprofile-generate "-fprofile-dir=${QOZ_PGO_GENERATE}"
                      "-fprofile-prefix-path=${CMAKE_BINARY_DIR}")
  add_link_options(-fprofile-generate)
endif()

# Called once the libraries exist: the nested build's target and, in a
# release build, the libraries' profile flags.
function(qoz_pgo_targets)
  if(QOZ_PGO_GENERATE)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    file(GLOB _programs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/conformance/*/*.py")
    add_custom_command(
      OUTPUT "${CMAKE_BINARY_DIR}/pgo-trained.stamp"
      COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/scripts/pgo_train.py"
              --obrix "$<TARGET_FILE:obrix-run>" --data "${QOZ_PGO_GENERATE}"
              --stamp "${CMAKE_BINARY_DIR}/pgo-trained.stamp" "${PROJECT_SOURCE_DIR}/tests/conformance"
      DEPENDS obrix-run ${_programs} "${PROJECT_SOURCE_DIR}/scripts/pgo_train.py"
      COMMENT "Training runs for the interpreter's profile"
      VERBATIM)
    add_custom_target(qoz-pgo-profile DEPENDS "${CMAKE_BINARY_DIR}/pgo-trained.stamp")
    return()
  endif()
  if(NOT QOZ_PGO)
    return()
  endif()
  include(ExternalProject)
  set(_dir "${CMAKE_BINARY_DIR}/pgo")
  ExternalProject_Add(qoz-pgo-training
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${_dir}/build"
    PREFIX "${_dir}"
    CMAKE_GENERATOR "${CMAKE_GENERATOR}"
    CMAKE_ARGS
      -DCMAKE_BUILD_TYPE=Release
      "-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}"
      "-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}"
      "-DCMAKE_UNITY_BUILD=${CMAKE_UNITY_BUILD}"
      "-DCMAKE_UNITY_BUILD_BATCH_SIZE=${CMAKE_UNITY_BUILD_BATCH_SIZE}"
      "-DPython_EXECUTABLE=${Python_EXECUTABLE}"
      "-DQOZ_DEPS_DIR=${QOZ_DEPS_DIR}"
      "-DQOZ_PGO_GENERATE=${_dir}/data"
      -DQOZ_PGO=OFF -DQOZ_PYTHON_PARTS=OFF -DQOZ_BENCHMARKS=OFF
    BUILD_COMMAND "${CMAKE_COMMAND}" --build "${_dir}/build" --target qoz-pgo-profile
    INSTALL_COMMAND ""
    # The nested build's own dependencies decide whether anything reruns.
    BUILD_ALWAYS ON
    USES_TERMINAL_CONFIGURE ON
    USES_TERMINAL_BUILD ON)
  foreach(_target obrix-types obrix)
    add_dependencies(${_target} qoz-pgo-training)
    # Functions no training run reached are optimised as usual; a source
    # the runs never loaded has no counts, which is no fault. Inlining by
    # profile lets g++ 12 see abseil's shared empty table reach a sized
    # delete it never takes at run time (a false positive).
    target_compile_options(${_target} PRIVATE -fprofile-use -fprofile-partial-training
      "-fprofile-dir=${_dir}/data" "-fprofile-prefix-path=${CMAKE_BINARY_DIR}"
      -Wno-missing-profile -Wno-error=coverage-mismatch -Wno-free-nonheap-object)
  endforeach()
endfunction()
