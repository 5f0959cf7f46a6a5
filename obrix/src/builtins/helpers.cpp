// Helpers shared by the builtin functions, and the error builders and
// small routines other parts of the interpreter use with them.
#include <fmt/format.h>

#include "obrix/src/builtins/builtins_internal.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

// Settles who owns values when an allocation or a call fails, and builds the errors and small
// steps that several builtins share. The two _or_release functions take ownership of their items
// whatever happens: the new entry holds them on success, and they are dropped before the exception
// continues on failure. Ordinary interpreter errors come back as results or ExecError values
// instead of being thrown.
Value new_list_or_release(Heap& heap, std::vector<Value>& items) {
  std::vector<Value> taken = std::move(items);
  items.clear();
  try {
    return new_list(heap, std::move(taken));
  } catch (...) {
    // The payload never reached the heap: its references are still ours.
    release_all(heap, taken);
    throw;
  }
}

// The caller gives up the items on both paths and must not drop them again. zip_rows relies on
// this: after a throw it cuts the row off its vector before releasing the rest.
Value tuple_or_release(Heap& heap, const Value* items, std::size_t n) {
  try {
    return heap.alloc_tuple(TupleItems(items, n));
  } catch (...) {
    // A refused allocation never took the items over.
    for (std::size_t i = 0; i < n; ++i) heap.drop_value(items[i]);
    throw;
  }
}

// Clearing the vector after the drops makes a second call harmless. It must not throw, as it runs
// inside catch blocks that are about to rethrow.
void release_all(Heap& heap, std::vector<Value>& items) noexcept {
  for (const Value& v : items) heap.drop_value(v);
  items.clear();
}

ExecError cannot_interpret_as_integer(VM& vm, const Value& v) {
  return exc_error(ExcType::TypeError,
                   fmt::format("'{}' object cannot be interpreted as an integer", vm.type_name_of(v)));
}

ExecError zero_division_error() { return exc_error(ExcType::ZeroDivisionError, "division by zero"); }

Result<Value, ExecError> call_with_one(VM& vm, std::string_view context, const Value& fn, const Value& arg) {
  // The call gets its own reference to the argument, so the caller still owns `arg` afterwards;
  // filter() depends on this to keep an item once its predicate has run.
  CallArgs a(vm.heap, vm.heap.clone_value(arg));
  return call_function_sync(vm, context, fn, a);
}

ExecError sum_str_error(std::string_view what, std::string_view joiner) {
  return exc_error(ExcType::TypeError, fmt::format("sum() can't sum {} [use {}.join(seq) instead]", what, joiner));
}

ExecError zip_length_error(std::size_t argument, std::string_view relation, std::size_t earlier) {
  // `earlier` counts the inputs before the faulty one: argument 3 with earlier 2 reads "argument 3
  // is shorter than arguments 1-2", while earlier 1 gives the singular "argument 1".
  std::string than = earlier == 1 ? std::string("argument 1") : fmt::format("arguments 1-{}", earlier);
  return exc_error(ExcType::ValueError, fmt::format("zip() argument {} is {} than {}", argument, relation, than));
}

// Accepts exactly one name, so the caller must first work out which parameter the keyword fills.
// The check for a string key comes first because the other message quotes the key's text.
Result<void, ExecError> enumerate_keyword_check(VM& vm, const Value& key, std::string_view expected) {
  auto text = str_text(key, vm.heap, vm.interner);
  if (!text) return unexpected(keywords_must_be_strings_error());
  if (*text != expected)
    return unexpected(
        exc_error(ExcType::TypeError, fmt::format("'{}' is an invalid keyword argument for enumerate()", *text)));
  return {};
}

Result<std::optional<Value>, ExecError> next_of_value(VM& vm, const Value& v) {
  // A value outside the heap cannot be an iterator and is refused here; for heap entries the
  // decision is left to iterator_next.
  if (!v.is_ref())
    return unexpected(exc_error(ExcType::TypeError, fmt::format("'{}' object is not an iterator", vm.type_name_of(v))));
  return iterator_next(vm, v.heap_id());
}

Result<std::optional<std::string_view>, ExecError> none_or_str_arg(VM& vm, const Value& v, std::string_view name) {
  // Undefined counts as None, so an argument that was not given can be passed straight in. A
  // returned view does not own its text, so `v` must stay alive while it is used.
  if (v.is_none() || v.is_undefined()) return std::optional<std::string_view>();
  if (auto t = str_text(v, vm.heap, vm.interner)) return std::optional<std::string_view>(*t);
  return unexpected(exc_error(ExcType::TypeError,
                              fmt::format("{} must be None or a string, not {}", name, vm.type_name_of(v))));
}

}  // namespace obrix
