# Regenerates the Unicode tables and compares them with the built ones.
# Usage: cmake -DPYTHON=... -DGEN=... -DUCD=... -DEXPECTED=... -DOUT=... -P check_deterministic.cmake
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env PYTHONHASHSEED=random "${PYTHON}" "${GEN}" --ucd "${UCD}" --out "${OUT}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gen_unicode.py failed (${rc})")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${EXPECTED}" "${OUT}" RESULT_VARIABLE same)
file(REMOVE "${OUT}")
if(NOT same EQUAL 0)
  message(FATAL_ERROR "gen_unicode.py output differs between runs")
endif()
message(STATUS "unicode tables are reproducible")
