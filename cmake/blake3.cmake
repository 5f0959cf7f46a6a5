# The reference BLAKE3 C library, from the pinned npm package unpacked by setup.
set(_b3 "${QOZ_DEPS_DIR}/blake3-native/package/c")
set(_b3_sources "${_b3}/blake3.c" "${_b3}/blake3_dispatch.c" "${_b3}/blake3_portable.c")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND UNIX)
  list(APPEND _b3_sources
    "${_b3}/blake3_sse2_x86-64_unix.S" "${_b3}/blake3_sse41_x86-64_unix.S"
    "${_b3}/blake3_avx2_x86-64_unix.S" "${_b3}/blake3_avx512_x86-64_unix.S")
  set(_b3_defs "")
else()
  set(_b3_defs BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512 BLAKE3_USE_NEON=0)
endif()
add_library(blake3 STATIC ${_b3_sources})
target_compile_definitions(blake3 PRIVATE ${_b3_defs})
target_include_directories(blake3 SYSTEM PUBLIC "${_b3}")
set_target_properties(blake3 PROPERTIES C_VISIBILITY_PRESET hidden)
# Third-party code: its own warnings are not ours to fix.
target_compile_options(blake3 PRIVATE -w)
