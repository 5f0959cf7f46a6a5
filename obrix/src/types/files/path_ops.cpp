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
  // A str on the left is normalised first; a Path's text already is.
  std::string joined = path_join(is_path(l, ctx.heap) ? std::string(*a) : normalize_pure_path(*a), *b);
  return handled(ctx.heap.allocate_value(make_heap_data<HeapKind::Path>(PathData{std::move(joined), 0})));
}

}  // namespace obrix::arith
