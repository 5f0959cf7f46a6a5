// libFuzzer entry for the virtual-path normaliser: any text is refused or
// gives a path that is a fixed point of the normaliser and that a host walk
// rebuilds segment by segment from the root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qoz-vfs/src/vpath.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto once = qoz::normalize_virtual_path(text);
  // The root's join is the normaliser itself.
  auto joined = qoz::VPath::root().join(text);
  if (once.ok() != joined.ok() || (once.ok() ? *once != *joined : once.error() != joined.error())) std::abort();
  if (!once) return 0;

  auto twice = qoz::normalize_virtual_path(once->view());
  if (!twice || *twice != *once) std::abort();

  qoz::VPath rebuilt;
  for (std::string_view rest = once->is_root() ? std::string_view() : once->view(); !rest.empty();) {
    auto slash = rest.find('/');
    auto next = rebuilt.join_segment(rest.substr(0, slash));
    if (!next) std::abort();
    rebuilt = *next;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  if (rebuilt != *once) std::abort();
  if (auto parent = once->parent()) {
    auto again = parent->join_segment(once->name());
    if (!again || *again != *once || !once->is_within(*parent)) std::abort();
  }
  return 0;
}
