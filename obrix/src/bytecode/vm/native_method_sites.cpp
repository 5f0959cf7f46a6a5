// The built-in methods a call site runs directly on its receiver (see
// native_method_sites.hpp). Each routine does what the general method call
// does for the counts its entry admits, errors included; the methods here
// take constant time, so no work is charged (as by the general call).
#include "obrix/src/bytecode/vm/native_method_sites.hpp"

#include "obrix/src/types/methods.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/values/packed_value.hpp"

namespace obrix {

namespace {

using SiteResult = std::optional<Result<Value, ExecError>>;

// A method's routine: the receiver `self` and the `argc` arguments at
// `argv` are borrowed (the stack keeps them); a routine reads the
// arguments before it may run user code (which may move the stack). The
// result (owned) or the error; nullopt, nothing done, to leave the call to
// the general path.
using NativeMethodFn = SiteResult (*)(VM& vm, HeapId self, const Value* argv, std::size_t argc);

struct NativeMethod {
  HeapKind kind;
  StringId name;
  std::uint8_t min_args;
  std::uint8_t max_args;
  NativeMethodFn fn;
};

SiteResult none_or_error(Result<void, ExecError>&& r) {
  if (!r.ok()) return Result<Value, ExecError>(unexpected(std::move(r).error()));
  return Result<Value, ExecError>(Value::none());
}

SiteResult site_set_add(VM& vm, HeapId self, const Value* argv, std::size_t) {
  return none_or_error(set_store(vm, self, vm.heap.clone_value(argv[0])));
}

template <bool MustExist>
SiteResult site_set_remove(VM& vm, HeapId self, const Value* argv, std::size_t) {
  const Value x = argv[0];  // read before user code (an __eq__) may move the stack
  return set_remove_method(vm, self, x, MustExist);
}

// `get`/`pop` of a plain dict; a Counter's or defaultdict's goes the
// general way.
template <bool Pop>
SiteResult site_dict_get_pop(VM& vm, HeapId self, const Value* argv, std::size_t argc) {
  const Value a[2] = {argv[0], argc > 1 ? argv[1] : Value::none()};
  return plain_dict_get_pop(vm, Value::ref(self), Pop, a, argc);
}

// A deque's ends: append and appendleft of one value, pop and popleft.
template <bool Left>
SiteResult site_deque_push(VM& vm, HeapId self, const Value* argv, std::size_t) {
  return none_or_error(deque_push(vm.heap, self, vm.heap.clone_value(argv[0]), Left));
}
template <bool Left>
SiteResult site_deque_take(VM& vm, HeapId self, const Value*, std::size_t) {
  return deque_take(vm.heap, self, Left);
}

const NativeMethod kNativeMethods[] = {
    {HeapKind::Set, sid(StaticStrings::Add), 1, 1, site_set_add},
    {HeapKind::Set, sid(StaticStrings::Remove), 1, 1, site_set_remove<true>},
    {HeapKind::Set, sid(StaticStrings::Discard), 1, 1, site_set_remove<false>},
    {HeapKind::Dict, sid(StaticStrings::Get), 1, 2, site_dict_get_pop<false>},
    {HeapKind::Dict, sid(StaticStrings::Pop), 1, 2, site_dict_get_pop<true>},
    {HeapKind::Deque, sid(StaticStrings::Append), 1, 1, site_deque_push<false>},
    {HeapKind::Deque, sid(StaticStrings::Popleft), 0, 0, site_deque_take<true>},
    {HeapKind::Deque, sid(StaticStrings::Appendleft), 1, 1, site_deque_push<true>},
    {HeapKind::Deque, sid(StaticStrings::Pop), 0, 0, site_deque_take<false>},
};
constexpr std::size_t kNativeMethodCount = sizeof(kNativeMethods) / sizeof(kNativeMethods[0]);

// The table's method for the receiver `self` (of kind `kind`), or null.
const NativeMethod* site_method(HeapKind kind, StringId name, std::size_t argc, std::uint8_t& hint) {
  if (const std::size_t at = static_cast<std::size_t>(hint) - 1; at < kNativeMethodCount) {
    const NativeMethod& h = kNativeMethods[at];
    if (h.kind == kind && h.name == name && argc >= h.min_args && argc <= h.max_args) return &h;
  }
  for (std::size_t i = 0; i < kNativeMethodCount; ++i) {
    const NativeMethod& e = kNativeMethods[i];
    if (e.kind == kind && e.name == name && argc >= e.min_args && argc <= e.max_args) {
      hint = static_cast<std::uint8_t>(i + 1);
      return &e;
    }
  }
  return nullptr;
}

}  // namespace

bool pop_list_item_at_site(Heap& heap, ValueStack& st, std::size_t argc) {
  const Value& recv = st.peek(argc);
  if (!recv.is_ref()) return false;
  const HeapId list = recv.heap_id();
  HeapData& d = heap.get(list);
  if (heap_kind(d) != HeapKind::List) return false;
  auto& items = heap_get<HeapKind::List>(d).items;
  const auto n = static_cast<std::int64_t>(items.size());
  std::int64_t pos = n - 1;
  if (argc == 1) {
    const Value& index = st.peek(0);
    if (index.tag != ValueTag::Int) return false;
    pos = index.i < 0 ? index.i + n : index.i;
  }
  if (pos < 0 || pos >= n) return false;  // an empty list too
  ValueWords item;
  if (pos == n - 1) {
    Value scratch;
    const Value* last = items.is_packed() ? &(scratch = packed::decode(items.packed_words()[pos]))
                                          : items.wide_data() + pos;
    item = words_of(*last);
    items.pop_back();
  } else {
    item = words_of(items.take_at(static_cast<std::size_t>(pos)));
  }
  st.set_size(st.size() - argc);  // the index, an int
  st.set_top_words(item);
  heap.dec_ref(list);
  return true;
}

std::optional<Flow> call_native_method_site(VM& vm, StringId name, std::size_t argc, std::uint8_t& hint,
                                            VmExit& exit) {
  Heap& heap = vm.heap;
  ValueStack& st = vm.stack;
  const HeapId self = st.peek(argc).heap_id();
  const NativeMethod* m = site_method(heap.kind(self), name, argc, hint);
  if (m == nullptr) return std::nullopt;
  SiteResult r = m->fn(vm, self, st.data() + st.size() - argc, argc);
  if (!r) return std::nullopt;
  for (std::size_t i = 0; i <= argc; ++i) heap.drop_value(st.pop());
  if (!r->ok()) return raise_error(vm, std::move(*r).error(), exit);
  st.push(**r);
  return Flow::Next;
}

namespace {

// The search `name` on the str or bytes `recv` (`kind` its kind: Str or
// Bytes) with the `argc` values at `argv` (all borrowed). The searches
// take constant time or charge the text they walk: the general call
// charges nothing more for them.
Result<Value, ExecError> text_search(VM& vm, const Value& recv, HeapKind kind, StringId name, const Value* argv,
                                     std::size_t argc) {
  if (recv.tag == ValueTag::Ref) {
    Heap& heap = vm.heap;
    const HeapId id = recv.heap_id();
    HeapData& d = heap.get(id);
    if (kind == HeapKind::Bytes) return bytes_search_method(vm, heap_get<HeapKind::Bytes>(d).bytes, name, argv, argc);
    StrData& sd = heap_get<HeapKind::Str>(d);
    return str_search_method(vm, StrPositions{sd.text.view(), &sd, &heap, id}, name, argv, argc);
  }
  if (kind == HeapKind::Bytes) return bytes_search_method(vm, vm.interner.get_bytes(recv.bytes_id()), name, argv, argc);
  return str_search_method(vm, StrPositions{vm.interner.get_str(recv.string_id())}, name, argv, argc);
}

}  // namespace

std::optional<Flow> call_text_search_site(VM& vm, StringId name, std::size_t argc, VmExit& exit) {
  Heap& heap = vm.heap;
  ValueStack& st = vm.stack;
  // The stack's values, and the result, are read a field at a time, never
  // as one 16-byte load: a wide load of a fresh pair of 8-byte stores waits
  // for both to retire.
  const Value& recv = st.peek(argc);
  HeapKind kind;
  if (recv.tag == ValueTag::Ref) {
    kind = heap.kind(recv.heap_id());
    if (kind != HeapKind::Str && kind != HeapKind::Bytes) return std::nullopt;
  } else if (recv.tag == ValueTag::InternString) {
    kind = HeapKind::Str;
  } else if (recv.tag == ValueTag::InternBytes) {
    kind = HeapKind::Bytes;
  } else {
    return std::nullopt;
  }
  Result<Value, ExecError> r = text_search(vm, recv, kind, name, st.data() + st.size() - argc, argc);
  for (std::size_t i = 0; i <= argc; ++i) {
    const Value& v = st.top();
    if (v.tag == ValueTag::Ref) heap.dec_ref(v.heap_id());
    st.set_size(st.size() - 1);
  }
  if (!r.ok()) [[unlikely]]
    return raise_error(vm, std::move(r).error(), exit);
  // The results are ints and bools.
  const Value& v = *r;
  if (v.tag == ValueTag::Int) {
    st.push_int(v.i);
  } else if (v.tag == ValueTag::Bool) {
    st.push_bool(v.i != 0);
  } else {
    st.push(v);
  }
  return Flow::Next;
}

}  // namespace obrix
