// libFuzzer entry for protected-path globs: the input is a glob, a newline
// and a path. Compiling refuses or gives segments free of "." and "..", and
// matching any normalised path against it returns without fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qoz-policy/src/glob.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto cut = in.find('\n');
  std::string_view text = in.substr(0, cut);
  std::string_view path = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);
  auto glob = qoz::compile_glob(text, 0xFFFF);
  auto vpath = qoz::normalize_virtual_path(path);
  if (!glob) return 0;
  if (glob->segments.empty()) __builtin_trap();
  for (const auto& s : glob->segments)
    if (s.empty() || s == "." || s == "..") __builtin_trap();
  if (vpath) {
    qoz::ProtectedPatterns one{*glob};
    (void)qoz::match_protected(one, *vpath, qoz::AccessKind::Read);
  }
  for (const auto& s : glob->segments) (void)qoz::match_segment(s, path);
  return 0;
}
