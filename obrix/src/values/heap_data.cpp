#include "obrix/src/values/heap_data.hpp"

#include <cstring>

#include "obrix/src/exception_private.hpp"

namespace obrix {

void SimpleExceptionDeleter::operator()(SimpleException* p) const noexcept { delete p; }
void ExecErrorDeleter::operator()(ExecError* p) const noexcept { delete p; }

namespace {

// A failed future keeps its error with the frames of its traceback.
std::uint64_t stored_error_bytes(const std::unique_ptr<ExecError, ExecErrorDeleter>& e) {
  if (!e || e->is_internal()) return 0;
  const ExceptionRaise& r = e->raise();
  std::uint64_t n = sizeof(ExecError) + sizeof(ExceptionRaise) + (r.exc.arg ? r.exc.arg->capacity() : 0);
  if (r.frame) n += r.frame->chain_length() * sizeof(RawStackFrame);
  return n;
}

}  // namespace

TupleItems::TupleItems(std::size_t n) : size_(n) {
  if (n > kInline) {
    heap_ = new Value[n];
    for (std::size_t i = 0; i < n; ++i) heap_[i] = Value::undefined();
  } else {
    inline_[0] = inline_[1] = Value::undefined();
  }
}

TupleItems::TupleItems(const Value* items, std::size_t n) : TupleItems(n) {
  if (n > 0) std::memcpy(static_cast<void*>(data()), items, n * sizeof(Value));
}

TupleItems::TupleItems(TupleItems&& o) noexcept : size_(o.size_) {
  if (size_ > kInline) {
    heap_ = o.heap_;
  } else {
    inline_[0] = o.inline_[0];
    inline_[1] = o.inline_[1];
  }
  o.size_ = 0;
}

TupleItems& TupleItems::operator=(TupleItems&& o) noexcept {
  if (this != &o) {
    if (size_ > kInline) delete[] heap_;
    size_ = o.size_;
    if (size_ > kInline) {
      heap_ = o.heap_;
    } else {
      inline_[0] = o.inline_[0];
      inline_[1] = o.inline_[1];
    }
    o.size_ = 0;
  }
  return *this;
}

std::uint8_t heap_view_number(HeapKind k) noexcept {
  auto n = static_cast<std::uint8_t>(k);
  switch (k) {
    case HeapKind::DictKeys: return 9;
    case HeapKind::DictItems: return 8;
    case HeapKind::ExternalFunction: return 15;
    case HeapKind::Itertools: return 36;
    default: break;
  }
  // ExternalFunction moves to 15 and Itertools to 36; the kinds in between
  // shift up accordingly.
  if (n >= 45) return static_cast<std::uint8_t>(n + 1);
  if (n >= 35) return static_cast<std::uint8_t>(n + 2);
  if (n >= 15) return static_cast<std::uint8_t>(n + 1);
  return n;
}

namespace {
std::size_t dict_bytes(const Dict& d) noexcept { return d.storage_bytes(); }
std::size_t names_bytes(const std::vector<NameText>& v) noexcept {
  std::size_t n = v.capacity() * sizeof(NameText);
  for (const auto& t : v) n += t.owned.capacity();
  return n;
}
}  // namespace

std::size_t payload_extra_bytes(const HeapData& d) noexcept {
  switch (heap_kind(d)) {
    case HeapKind::Str: return heap_get<HeapKind::Str>(d).text.capacity();
    case HeapKind::Bytes: return heap_get<HeapKind::Bytes>(d).bytes.capacity();
    case HeapKind::List: return heap_get<HeapKind::List>(d).items.capacity() * sizeof(Value);
    case HeapKind::Deque: return heap_get<HeapKind::Deque>(d).buf.capacity() * sizeof(Value);
    case HeapKind::Tuple: {
      std::size_t n = heap_get<HeapKind::Tuple>(d).items.size();
      return n > TupleItems::kInline ? n * sizeof(Value) : 0;
    }
    case HeapKind::NamedTuple: {
      const auto& t = *heap_get<HeapKind::NamedTuple>(d);
      return sizeof(NamedTupleData) + t.items.capacity() * sizeof(Value) + names_bytes(t.field_names);
    }
    case HeapKind::NamedTupleClass: {
      const auto& c = *heap_get<HeapKind::NamedTupleClass>(d);
      return sizeof(NamedTupleClassData) + c.defaults.capacity() * sizeof(Value) + names_bytes(c.field_names);
    }
    case HeapKind::Dict: return dict_bytes(heap_get<HeapKind::Dict>(d));
    case HeapKind::Set: return heap_get<HeapKind::Set>(d).storage_bytes();
    case HeapKind::FrozenSet: return heap_get<HeapKind::FrozenSet>(d).storage.storage_bytes();
    case HeapKind::Closure: {
      const auto& c = heap_get<HeapKind::Closure>(d);
      return c.cells.capacity() * sizeof(HeapId) + c.defaults.capacity() * sizeof(Value);
    }
    case HeapKind::FunctionDefaults:
      return heap_get<HeapKind::FunctionDefaults>(d).defaults.capacity() * sizeof(Value);
    case HeapKind::Exception: {
      const auto& e = heap_get<HeapKind::Exception>(d);
      return sizeof(SimpleException) + (e.exc && e.exc->arg ? e.exc->arg->capacity() : 0);
    }
    case HeapKind::Dataclass: {
      const auto& c = *heap_get<HeapKind::Dataclass>(d);
      return sizeof(DataclassData) + dict_bytes(c.attrs) + c.field_names.capacity() * sizeof(std::string);
    }
    case HeapKind::Class: return sizeof(ClassData) + dict_bytes(heap_get<HeapKind::Class>(d)->namespace_);
    case HeapKind::Instance: return sizeof(InstanceData) + dict_bytes(heap_get<HeapKind::Instance>(d)->attrs);
    case HeapKind::LongInt: return heap_get<HeapKind::LongInt>(d).value.heap_bytes();
    case HeapKind::Module: return sizeof(ModuleData) + dict_bytes(heap_get<HeapKind::Module>(d)->namespace_);
    case HeapKind::Coroutine:
      return heap_get<HeapKind::Coroutine>(d).namespace_values.capacity() * sizeof(Value);
    case HeapKind::GatherFuture: {
      const auto& g = *heap_get<HeapKind::GatherFuture>(d);
      return sizeof(GatherFutureData) + g.awaitables.capacity() * sizeof(HeapId) +
             g.results.capacity() * sizeof(Value) +
             g.pending_children.capacity() * (sizeof(HeapId) + sizeof(GatherSlots) + 1) + stored_error_bytes(g.error);
    }
    case HeapKind::ExternalFuture:
      return sizeof(ExternalFutureData) + stored_error_bytes(heap_get<HeapKind::ExternalFuture>(d)->error);
    case HeapKind::Path: return heap_get<HeapKind::Path>(d).text.capacity();
    case HeapKind::File: {
      const OpenFile& f = *heap_get<HeapKind::File>(d);
      return sizeof(OpenFile) + f.path.capacity() + f.mirror.capacity() + f.mirror_next.capacity();
    }
    case HeapKind::RePattern: return sizeof(RePatternData) + heap_get<HeapKind::RePattern>(d)->pattern.capacity();
    case HeapKind::ReMatch:
      return sizeof(ReMatchData) + heap_get<HeapKind::ReMatch>(d)->spans.capacity() * 16;
    case HeapKind::ExternalFunction: {
      const auto& f = heap_get<HeapKind::ExternalFunction>(d);
      return f.name ? f.name->capacity() : 0;
    }
    case HeapKind::TimeZone: {
      const auto& z = heap_get<HeapKind::TimeZone>(d);
      return z.name ? z.name->capacity() : 0;
    }
    case HeapKind::Itertools: {
      const auto& it = *heap_get<HeapKind::Itertools>(d);
      return sizeof(ItertoolsData) + it.items.capacity() * sizeof(Value);
    }
    default: return 0;
  }
}

}  // namespace obrix
