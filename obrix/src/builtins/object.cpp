// id, hash, len, repr, the attribute builtins getattr, hasattr and
// setattr, and print.
#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/types/str/str_index.hpp"
#include "obrix/src/values/identity.hpp"
#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/from_value.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/builtins/builtins_internal.hpp"
#include "obrix/src/values/hashing.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

ExecError attribute_name_error(VM& vm, const Value& name) {
  return exc_error(ExcType::TypeError,
                   fmt::format("attribute name must be string, not '{}'", vm.type_name_of(name)));
}

// The attribute read of getattr() and hasattr(): the value or the error.
// A read that needs the host (os.environ) is no simple value here.
Result<Value, ExecError> read_attribute(VM& vm, const Value& obj, const Value& name, std::string_view who) {
  // The name is copied: the read may run code that changes the heap.
  CallOutcome read = name.tag == ValueTag::InternString
                         ? py_getattr(vm, obj, name.string_id())
                         : py_getattr_text(vm, obj, std::string(*str_text(name, vm.heap, vm.interner)));
  CallResult r = OBRIX_TRY(std::move(read));
  // The caller owns the returned value: getattr() passes it on and hasattr() drops it.
  if (r.kind == CallResult::Kind::Value) return r.value;
  // Another kind of result may hold references of its own, which must be given up before the error
  // replaces it.
  r.drop(vm.heap);
  return unexpected(exc_error(ExcType::TypeError, fmt::format("{}(): attribute is not a simple value", who)));
}

// Catchability is tested first, so an error that cannot be caught is never mistaken for a missing
// attribute.
bool is_attribute_error(const ExecError& e) {
  return e.is_catchable() && e.exc_type() == ExcType::AttributeError;
}

std::size_t dict_len_of(Heap& heap, HeapId dict) { return heap_get<HeapKind::Dict>(heap.get(dict)).len(); }

// Turns a failure of the print writer into an error the builtins can return; a missing message
// becomes empty text.
ExecError sink_error(const ObrixException& e) {
  return exc_error(e.exc_type, e.message.value_or(std::string()));
}

}  // namespace

BuiltinResult builtin_id(VM& vm, CallArgs& args) {
  OBRIX_TRY(check_exact_args(args, "id", 1));
  return py_id(args.pos(0), vm.heap);
}

BuiltinResult builtin_hash(VM& vm, CallArgs& args) {
  OBRIX_TRY(check_exact_args(args, "hash", 1));
  const Value& v = args.pos(0);
  const std::uint64_t word = OBRIX_TRY(py_hash(v, vm));
  // A zero word is how py_hash reports an unhashable value; an error raised while hashing has
  // already returned through OBRIX_TRY.
  if (word == 0)
    return unexpected(exc_error(ExcType::TypeError, fmt::format("unhashable type: '{}'", vm.type_name_of(v))));
  return Value::integer(python_hash(word));
}

BuiltinResult builtin_len(VM& vm, CallArgs& args) {
  OBRIX_TRY(check_exact_args(args, "len", 1));
  Heap& heap = vm.heap;
  const Value& v = args.pos(0);
  auto count = [](std::size_t n) { return Value::integer(static_cast<std::int64_t>(n)); };
  // Text is measured in code points and not in bytes: é takes two bytes but counts as 1. Bytes
  // values below use their plain size.
  if (v.tag == ValueTag::InternString) return count(utf8::count_code_points(vm.str(v.string_id())));
  if (v.tag == ValueTag::InternBytes) return count(vm.interner.get_bytes(v.bytes_id()).size());
  if (v.is_ref()) {
    HeapData& d = heap.get(v.heap_id());
    switch (heap_kind(d)) {
      case HeapKind::Str: return count(str_positions(v, heap, vm.interner)->count());
      case HeapKind::Bytes: return count(heap_get<HeapKind::Bytes>(d).bytes.size());
      case HeapKind::List: return count(heap_get<HeapKind::List>(d).items.size());
      case HeapKind::Tuple: return count(heap_get<HeapKind::Tuple>(d).items.size());
      case HeapKind::NamedTuple: return count(heap_get<HeapKind::NamedTuple>(d)->items.size());
      case HeapKind::Deque: return count(heap_get<HeapKind::Deque>(d).len);
      case HeapKind::Dict: return count(heap_get<HeapKind::Dict>(d).len());
      case HeapKind::Set: return count(heap_get<HeapKind::Set>(d).len());
      case HeapKind::FrozenSet: return count(heap_get<HeapKind::FrozenSet>(d).storage.len());
      // A dict view stores only the id of its dict, so the length follows later changes to that
      // dict.
      case HeapKind::DictKeys: return count(dict_len_of(heap, heap_get<HeapKind::DictKeys>(d).dict));
      case HeapKind::DictItems: return count(dict_len_of(heap, heap_get<HeapKind::DictItems>(d).dict));
      case HeapKind::DictValues: return count(dict_len_of(heap, heap_get<HeapKind::DictValues>(d).dict));
      case HeapKind::Range: {
        const std::uint64_t n = heap_get<HeapKind::Range>(d).length();
        // A range length is unsigned and can pass INT64_MAX; the cast below would then come out
        // negative.
        if (n > INT64_MAX) return unexpected(ssize_overflow_error());
        return Value::integer(static_cast<std::int64_t>(n));
      }
      default: break;
    }
  }
  return unexpected(
      exc_error(ExcType::TypeError, fmt::format("object of type '{}' has no len()", vm.type_name_of(v))));
}

BuiltinResult builtin_repr(VM& vm, CallArgs& args) {
  OBRIX_TRY(check_exact_args(args, "repr", 1));
  return py_repr_value(args.pos(0), vm);
}

BuiltinResult builtin_getattr(VM& vm, CallArgs& args) {
  OBRIX_TRY(check_positional_range(args, "getattr", 2, 3));
  const Value& name = args.pos(1);
  // Must come before read_attribute(), which dereferences the name's text without testing it.
  if (!str_text(name, vm.heap, vm.interner)) return unexpected(attribute_name_error(vm, name));
  auto r = read_attribute(vm, args.pos(0), name, "getattr");
  if (r.ok()) return *r;
  // Only a missing attribute falls back to the default; other errors pass through even when one
  // was given. Taking the argument out of args hands its ownership to the caller.
  if (args.pos_count() == 3 && is_attribute_error(r.error())) return args.take_pos(2);
  return unexpected(std::move(r).error());
}

BuiltinResult builtin_hasattr(VM& vm, CallArgs& args) {
  OBRIX_TRY(check_positional_range(args, "hasattr", 2, 2));
  const Value& name = args.pos(1);
  if (!str_text(name, vm.heap, vm.interner)) return unexpected(attribute_name_error(vm, name));
  // The attribute is really read, so any code behind it runs, just as with getattr().
  auto r = read_attribute(vm, args.pos(0), name, "hasattr");
  if (r.ok()) {
    // Only the success of the read matters, but the value it produced is owned and has to be
    // dropped.
    vm.heap.drop_value(*r);
    return Value::boolean(true);
  }
  // Errors other than a missing attribute are passed on and not reported as False.
  if (is_attribute_error(r.error())) return Value::boolean(false);
  return unexpected(std::move(r).error());
}

BuiltinResult builtin_setattr(VM& vm, CallArgs& args) {
  OBRIX_TRY(check_positional_range(args, "setattr", 3, 3));
  const Value& name = args.pos(1);
  auto text = str_text(name, vm.heap, vm.interner);
  if (!text) return unexpected(attribute_name_error(vm, name));
  // An interned name is an identifier; text built at run time is not.
  if (name.tag == ValueTag::InternString) {
    // take_pos() moves the new value out of args, so the setter receives it as its own.
    OBRIX_TRY(py_setattr_id(vm, args.pos(0), name.string_id(), args.take_pos(2)));
    return Value::none();
  }
  // The text may be a view into the heap, which the write can change, so the setter gets a copy.
  std::string owned(*text);
  OBRIX_TRY(py_setattr(vm, args.pos(0), owned, args.take_pos(2)));
  return Value::none();
}

BuiltinResult builtin_print(VM& vm, CallArgs& args) {
  BoundArgs bound(vm.heap, specs::print);
  OBRIX_TRY(bind_native_args(specs::print, args, bound, vm.interner));
  // An explicit None for file is accepted and treated like an absent one.
  if (bound.has(2) && !bound.get(2).is_none())
    return unexpected(exc_error(ExcType::TypeError, "print() 'file' argument is not supported"));
  const auto sep = OBRIX_TRY(none_or_str_arg(vm, bound.get(0), "sep"));
  const auto end = OBRIX_TRY(none_or_str_arg(vm, bound.get(1), "end"));
  // Copies: a value's __str__ may change the heap the views point into.
  std::string sep_text, end_text;
  if (sep) sep_text = *sep;
  if (end) end_text = *end;
  PrintWriter& out = vm.print_writer;
  std::string piece;
  for (std::size_t i = 0; i < bound.extra_count(); ++i) {
    if (i > 0) {
      // A missing sep means one space, while an empty string given as sep is pushed as it is and
      // puts nothing between the items.
      auto r = sep ? out.push_str(std::string_view(sep_text)) : out.push_char(' ');
      if (!r.ok()) return unexpected(sink_error(r.error()));
    }
    const Value& v = bound.extra()[i];
    Result<void, ObrixException> r;
    // A string is pushed straight from its view, as no user code runs between the lookup and the
    // push.
    if (auto t = str_text(v, vm.heap, vm.interner)) {
      r = out.push_str(*t);
    } else {
      // The buffer is shared by all items, so it is emptied first to keep the previous item's text
      // out.
      piece.clear();
      // An error here leaves the items before it, and the separator, already written; nothing is
      // held back until the whole line is ready.
      OBRIX_TRY(py_str(v, vm, piece));
      r = out.push_str(std::string_view(piece));
    }
    if (!r.ok()) return unexpected(sink_error(r.error()));
  }
  // Reached with no values too, so a bare print() writes just the newline.
  auto r = end ? out.push_str(std::string_view(end_text)) : out.push_char('\n');
  if (!r.ok()) return unexpected(sink_error(r.error()));
  return Value::none();
}

}  // namespace obrix
