// libFuzzer target over the front end, the prepare pass and the compiler
// (built by the fuzz preset; see cmake/fuzz.cmake).
#include <cstdio>
#include <cstdlib>

#include "obrix/fuzz/compiler_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string err;
  try {
    err = obrix::compiler_fuzz::check_compiler(data, size);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "compiler threw: %s\n", e.what());
    std::abort();
  }
  if (!err.empty()) {
    std::fprintf(stderr, "compiler invariant: %s\n", err.c_str());
    std::abort();
  }
  return 0;
}
