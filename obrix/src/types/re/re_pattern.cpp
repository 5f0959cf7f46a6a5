// re.Pattern methods and attributes.
#include "obrix/src/types/re/re_pattern.hpp"

#include <fmt/format.h>

#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/modules/re/re_module.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// Runs the method calls and reads the attributes of compiled regular expression objects, leaving
// the matching itself to the op functions of the re module. A call is chosen by its method name,
// its arguments are counted or bound, and the pattern's record is then fetched from the heap by
// the object's id. The op's value or error is repacked as a CallOutcome on the way out. Attribute
// reads take a separate path straight to the heap data and need no argument handling.
CallOutcome outcome(Result<Value, ExecError> r) {
  if (!r.ok()) return unexpected(std::move(r).error());
  return CallResult::of(*r);
}

Result<std::string_view, ExecError> method_subject(VM& vm, const Value& v) {
  if (auto t = str_text(v, vm.heap, vm.interner)) return *t;
  return unexpected(exc_error(ExcType::TypeError, fmt::format("expected string, not {}", vm.type_name_of(v))));
}

}  // namespace

CallOutcome call_pattern_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  std::string_view n = vm.str(name);
  static constexpr std::string_view kOne[] = {"match", "search", "fullmatch", "findall", "finditer"};
  for (std::size_t k = 0; k < 5; ++k) {
    // The index k picks the case in the switch below, so the order of kOne and the case numbers
    // must change together: "search" is entry 1 and runs with Anchor::Search.
    if (n != kOne[k]) continue;
    if (args.pos_count() != 1 || args.has_kw())
      return unexpected(exact_arg_count_error(fmt::format("Pattern.{}", n), 1, args.pos_count()));
    std::string_view text = OBRIX_TRY(method_subject(vm, args.pos(0)));
    re::PatternRef p = re::record_of_object(vm.heap, self);
    const Value& s = args.pos(0);
    switch (k) {
      case 0: return outcome(re::op_search(vm, p, s, text, re::Anchor::Match));
      case 1: return outcome(re::op_search(vm, p, s, text, re::Anchor::Search));
      case 2: return outcome(re::op_search(vm, p, s, text, re::Anchor::Full));
      case 3: return outcome(re::op_findall(vm, p, text));
      default: return outcome(re::op_finditer(vm, p, s, text));
    }
  }
  if (n == "sub") {
    BoundArgs b(vm.heap, specs::pattern_sub);
    OBRIX_TRY(bind_native_args(specs::pattern_sub, args, b, vm.interner));
    OBRIX_TRY(b.check_deferred());
    OBRIX_TRY(b.required(0));
    OBRIX_TRY(b.required(1));
    re::PatternRef p = re::record_of_object(vm.heap, self);
    // The count is converted first, then the replacement is checked, then the subject, so a call
    // with several bad arguments reports the count.
    auto count = OBRIX_TRY(re::replacement_count_arg(&b.get(2), vm));
    auto templ = str_text(b.get(0), vm.heap, vm.interner);
    if (!templ) return unexpected(re::callable_replacement_error());
    std::string_view text = OBRIX_TRY(method_subject(vm, b.get(1)));
    return outcome(re::op_sub(vm, p, *templ, b.get(1), text, count));
  }
  if (n == "split") {
    BoundArgs b(vm.heap, specs::pattern_split);
    OBRIX_TRY(bind_native_args(specs::pattern_split, args, b, vm.interner));
    OBRIX_TRY(b.check_deferred());
    OBRIX_TRY(b.required(0));
    re::PatternRef p = re::record_of_object(vm.heap, self);
    std::int64_t maxsplit = OBRIX_TRY(re::maxsplit_arg(&b.get(1), vm));
    std::string_view text = OBRIX_TRY(method_subject(vm, b.get(0)));
    return outcome(re::op_split(vm, p, text, maxsplit));
  }
  args.clear();
  return unexpected(attribute_error("re.Pattern", n));
}

// An unknown name gives an empty optional inside a successful result, so the caller can tell "no
// such attribute" from an error.
Result<std::optional<Value>, ExecError> pattern_getattr(VM& vm, HeapId self, std::string_view name) {
  Heap& heap = vm.heap;
  const RePatternData& r = *heap_get<HeapKind::RePattern>(heap.get(self));
  if (name == "pattern") return std::optional<Value>(make_str(heap, r.pattern));
  if (name == "flags") return std::optional<Value>(Value::integer(r.flags));
  return std::optional<Value>();
}

}  // namespace obrix
