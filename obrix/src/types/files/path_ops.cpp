// `/` of paths: a Path on either side joined with a Path or a str.
#include "obrix/src/types/arith_internal.hpp"
#include "obrix/src/types/files/path.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix::arith {

namespace {
std::optional<std::string_view> path_or_str(const Value& v, ValueContext& ctx) {
  if (auto t = str_text(v, ctx.heap, ctx.interner)) return t;
  if (v.is_ref()) {
    HeapData& d = ctx.heap.get(v.heap_id());
    if (heap_kind(d) == HeapKind::Path) return std::string_view(heap_get<HeapKind::Path>(d).text);
  }
  return std::nullopt;
}

bool is_path(const Value& v, Heap& heap) { return v.is_ref() && heap.kind(v.heap_id()) == HeapKind::Path; }
}  // namespace

OpResult path_div(const Value& l, const Value& r, ValueContext& ctx) {
  if (!is_path(l, ctx.heap) && !is_path(r, ctx.heap)) return not_handled();
  auto a = path_or_str(l, ctx);
  auto b = path_or_str(r, ctx);
  if (!a || !b) return not_handled();
  std::string left = normalize_pure_path(*a), right = normalize_pure_path(*b);
  std::string joined;
  if (!right.empty() && right[0] == '/') {
    joined = right;
  } else if (left == ".") {
    joined = right;
  } else if (right == ".") {
    joined = left;
  } else {
    joined = left;
    if (joined.back() != '/') joined.push_back('/');
    joined += right;
  }
  return handled(ctx.heap.allocate_value(make_heap_data<HeapKind::Path>(PathData{normalize_pure_path(joined)})));
}

}  // namespace obrix::arith
