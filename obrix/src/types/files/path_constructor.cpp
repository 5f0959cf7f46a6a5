// The constructor Path(): its arguments joined and normalised.
#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/constructors.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"
#include "obrix/src/types/files/path.hpp"

namespace obrix::ctor {

namespace {

// The view may point into the argument's heap object, so it has to be used before the arguments
// are cleared.
std::optional<std::string_view> path_text(const Value& v, Heap& heap, const Interner& interner) {
  if (auto t = str_text(v, heap, interner)) return t;
  if (v.is_ref()) {
    HeapData& d = heap.get(v.heap_id());
    if (heap_kind(d) == HeapKind::Path) return std::string_view(heap_get<HeapKind::Path>(d).text);
  }
  return std::nullopt;
}

}  // namespace

CtorResult construct_path(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  if (args.has_kw()) {
    args.clear();
    return unexpected(no_keyword_arguments_error("Path"));
  }
  // Collects raw text and normalises once at the end, so Path() with no arguments goes from an
  // empty string to ".".
  std::string joined;
  for (std::size_t i = 0; i < args.pos_count(); ++i) {
    auto t = path_text(args.pos(i), heap, vm.interner);
    if (!t) {
      // Read before args.clear(), while the offending argument is still held.
      std::string name = value_type_name(args.pos(i), heap, vm.interner);
      args.clear();
      return unexpected(exc_error(ExcType::TypeError, fmt::format("expected str or Path, got {}", name)));
    }
    // An absolute argument throws away everything before it: "a", "/b", "c" gives "/b/c". Empty
    // arguments add nothing, not even a separator.
    if (!t->empty() && (*t)[0] == '/') {
      joined.assign(*t);
    } else if (!t->empty()) {
      if (!joined.empty() && joined.back() != '/') joined.push_back('/');
      joined.append(*t);
    }
  }
  args.clear();
  return heap.allocate_value(make_heap_data<HeapKind::Path>(PathData{normalize_pure_path(joined), 0}));
}

}  // namespace obrix::ctor
