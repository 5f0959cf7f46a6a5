// re.Match methods, attributes and subscription. The match keeps byte
// offsets; positions shown to the program are counted in characters.
#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/modules/re/re_module.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/re/re_pattern.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

ExecError no_such_group() { return exc_error(ExcType::IndexError, "no such group"); }

// A short-lived look at one match: it borrows the match data and the subject text, so it must not
// outlive either. Spans are pairs of byte offsets, begin and end, with the whole match at index 0
// and the groups after it.
struct MatchView {
  const ReMatchData& m;
  std::string_view subject;

  // The whole match is not counted: three spans mean two groups.
  std::size_t groups() const { return m.spans.empty() ? 0 : m.spans.size() - 1; }
  // When `endpos` equals the subject's byte length, each character is taken to be one byte, and
  // byte offsets serve as character positions without counting.
  bool ascii() const { return m.endpos == static_cast<std::int64_t>(subject.size()); }
  // Turns a byte offset into a character position by counting the code points before it. In "éab"
  // the é takes two bytes, so byte 2 becomes position 1. Zero and negative offsets come back
  // unchanged.
  std::int64_t chars(std::int64_t byte) const {
    if (byte <= 0 || ascii()) return byte;
    return static_cast<std::int64_t>(utf8::count_code_points(subject.substr(0, static_cast<std::size_t>(byte))));
  }
  Value text(Heap& heap, std::size_t g) const {
    const auto& s = m.spans[g];
    // A negative start marks a group that took no part in the match; it reads as None, unlike a
    // group that matched the empty string.
    if (s.first < 0) return Value::none();
    return make_str(heap, subject.substr(static_cast<std::size_t>(s.first), static_cast<std::size_t>(s.second - s.first)));
  }
  std::optional<std::size_t> by_name(std::string_view name) const {
    for (const auto& [n, g] : m.pattern->group_names)
      if (n == name) return g;
    return std::nullopt;
  }
};

// If the subject yields no text, the view gets an empty string in its place.
MatchView view_of(VM& vm, HeapId self) {
  const ReMatchData& m = *heap_get<HeapKind::ReMatch>(vm.heap.get(self));
  auto text = str_text(m.subject, vm.heap, vm.interner);
  return MatchView{m, text ? *text : std::string_view()};
}

// A group chosen by number (bools included) or by name.
Result<std::size_t, ExecError> group_index(VM& vm, const MatchView& mv, const Value& g) {
  if (g.tag == ValueTag::Bool || g.tag == ValueTag::Int) {
    // The sign is tested before the cast to unsigned. The upper limit is inclusive because 0 is
    // the whole match: with two groups, 0, 1 and 2 are valid.
    if (g.i < 0 || static_cast<std::uint64_t>(g.i) > mv.groups()) return unexpected(no_such_group());
    return static_cast<std::size_t>(g.i);
  }
  // An unknown name and a key of an unusable type end in the same IndexError.
  if (auto name = str_text(g, vm.heap, vm.interner)) {
    if (auto k = mv.by_name(*name)) return *k;
  }
  return unexpected(no_such_group());
}

// The group argument of span, start and end: numbers only.
Result<std::size_t, ExecError> span_group(VM& vm, const MatchView& mv, CallArgs& args, std::string_view func) {
  if (args.pos_count() > 1 || args.has_kw()) return unexpected(too_many_args_error(func, 1, args.pos_count()));
  // Without an argument the whole match is meant.
  if (args.pos_count() == 0) return std::size_t{0};
  const Value& g = args.pos(0);
  (void)vm;
  if (g.tag != ValueTag::Bool && g.tag != ValueTag::Int) return unexpected(no_such_group());
  if (g.i < 0 || static_cast<std::uint64_t>(g.i) > mv.groups()) return unexpected(no_such_group());
  return static_cast<std::size_t>(g.i);
}

CallOutcome value(Value v) { return CallResult::of(v); }

}  // namespace

// Chooses the method by comparing its name as text. Positions and texts come from the view built
// here, with group arguments checked before they index the spans.
CallOutcome call_match_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  Heap& heap = vm.heap;
  std::string_view n = vm.str(name);
  MatchView mv = view_of(vm, self);
  if (n == "group") {
    if (args.has_kw()) return unexpected(no_keyword_arguments_error("re.Match.group"));
    if (args.pos_count() == 0) return value(mv.text(heap, 0));
    if (args.pos_count() == 1) {
      std::size_t g = OBRIX_TRY(group_index(vm, mv, args.pos(0)));
      return value(mv.text(heap, g));
    }
    std::vector<std::size_t> chosen;
    // All arguments are resolved before any text is made, so one bad group fails the call without
    // creating strings for the others.
    for (std::size_t k = 0; k < args.pos_count(); ++k) chosen.push_back(OBRIX_TRY(group_index(vm, mv, args.pos(k))));
    std::vector<Value> items;
    for (std::size_t g : chosen) items.push_back(mv.text(heap, g));
    return value(heap.alloc_tuple(std::move(items)));
  }
  if (n == "groups") {
    OBRIX_TRY(check_no_args(args, "re.Match.groups"));
    std::vector<Value> items;
    // Starts at 1 to skip the whole match; a pattern without groups gives an empty tuple.
    for (std::size_t g = 1; g <= mv.groups(); ++g) items.push_back(mv.text(heap, g));
    return value(heap.alloc_tuple(std::move(items)));
  }
  if (n == "span" || n == "start" || n == "end") {
    std::string func = fmt::format("re.Match.{}", n);
    std::size_t g = OBRIX_TRY(span_group(vm, mv, args, func));
    const auto& s = mv.m.spans[g];
    // A group that took no part reports -1 for both start and end.
    std::int64_t a = s.first < 0 ? -1 : mv.chars(s.first);
    // The end is the start plus the characters inside the span, which spares counting the prefix
    // twice. In "éab" the byte span 2 to 4 starts at character 1 and ends at 1 + 2 = 3.
    std::int64_t b = s.first < 0 ? -1 : mv.ascii() ? s.second : a + static_cast<std::int64_t>(utf8::count_code_points(
                                                  mv.subject.substr(static_cast<std::size_t>(s.first),
                                                                    static_cast<std::size_t>(s.second - s.first))));
    if (n == "start") return value(Value::integer(a));
    if (n == "end") return value(Value::integer(b));
    return value(heap.alloc_tuple(std::vector<Value>{Value::integer(a), Value::integer(b)}));
  }
  if (n == "groupdict") {
    BoundArgs b(heap, specs::match_groupdict);
    OBRIX_TRY(bind_native_args(specs::match_groupdict, args, b, vm.interner));
    OBRIX_TRY(b.check_deferred());
    Value dflt = b.has(0) ? b.get(0) : Value::none();
    std::vector<std::pair<Value, Value>> pairs;
    for (const auto& [name_text, g] : mv.m.pattern->group_names) {
      // The index is checked against the spans before it is used. A group that took no part gets
      // its own clone of the default, as several pairs may need it.
      Value v = g < mv.m.spans.size() && mv.m.spans[g].first >= 0 ? mv.text(heap, g) : heap.clone_value(dflt);
      pairs.emplace_back(make_str(heap, name_text), v);
    }
    Dict d = OBRIX_TRY(dict_from_pairs(std::move(pairs), vm));
    return value(heap.allocate_value(make_heap_data<HeapKind::Dict>(std::move(d))));
  }
  args.clear();
  return unexpected(attribute_error("re.Match", n));
}

// Subscription accepts the same keys as a one-argument `group` call, numbers or names, and fails
// with the same error.
Result<Value, ExecError> match_getitem(VM& vm, HeapId self, const Value& key) {
  MatchView mv = view_of(vm, self);
  std::size_t g = OBRIX_TRY(group_index(vm, mv, key));
  return mv.text(vm.heap, g);
}

Result<std::optional<Value>, ExecError> pattern_getattr(VM& vm, HeapId self, std::string_view name);

// An empty optional means that the object is of another kind or the name is not served; patterns
// are handed on to their own routine.
Result<std::optional<Value>, ExecError> re_getattr(VM& vm, const Value& obj, std::string_view name) {
  using R = std::optional<Value>;
  if (!obj.is_ref()) return R();
  Heap& heap = vm.heap;
  HeapKind kind = heap.kind(obj.heap_id());
  if (kind == HeapKind::RePattern) return pattern_getattr(vm, obj.heap_id(), name);
  if (kind != HeapKind::ReMatch) return R();
  MatchView mv = view_of(vm, obj.heap_id());
  // The subject is cloned for the caller because the match goes on holding its own value.
  if (name == "string") return R(heap.clone_value(mv.m.subject));
  return R();
}

}  // namespace obrix
