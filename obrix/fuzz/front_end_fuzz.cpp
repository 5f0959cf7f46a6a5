// libFuzzer target over the source front end (built by the fuzz preset; see
// cmake/fuzz.cmake).
#include <cstdio>
#include <cstdlib>

#include "obrix/fuzz/front_end_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string err;
  try {
    err = obrix::parse::fuzz::check_front_end(data, size);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "front end threw: %s\n", e.what());
    std::abort();
  }
  if (!err.empty()) {
    std::fprintf(stderr, "front end invariant: %s\n", err.c_str());
    std::abort();
  }
  return 0;
}
