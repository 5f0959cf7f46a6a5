#pragma once
// Heap payloads: one `HeapData` alternative per heap kind; the variant
// index is the kind number. Large or rare payloads are boxed so every heap
// entry has the same size. Payload destructors free only the payload's own
// storage: counted references held in a payload are released by the heap
// (through `for_each_child`) before the payload is destroyed.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "obrix/src/heap/small_blocks.hpp"
#include "obrix/src/values/bigint.hpp"
#include "obrix/src/values/instance_attrs.hpp"
#include "obrix/src/values/list_items.hpp"
#include "obrix/src/values/packed_value.hpp"
#include "obrix/src/values/str_text.hpp"
#include "obrix/src/types/dict/dict_storage.hpp"
#include "obrix/src/types/set/set_storage.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

struct SimpleException;  // exception_private.hpp
class ExecError;         // exception_private.hpp

// Deleters defined in heap_data.cpp, so payloads can box types whose
// headers come later in the include order.
struct SimpleExceptionDeleter {
  void operator()(SimpleException* p) const noexcept;
};
struct ExecErrorDeleter {
  void operator()(ExecError* p) const noexcept;
};

enum class HeapKind : std::uint8_t {
  Str = 0, Bytes, List, Deque, Tuple, NamedTuple, NamedTupleClass, Dict, DictKeys, DictItems,
  DictValues, Set, FrozenSet, Closure, FunctionDefaults, Cell, Range, Slice, Exception, Dataclass,
  Class, Instance, BoundMethod, DataclassField, ListIterator, DequeIterator, TupleIterator,
  StrIterator, BytesIterator, RangeIterator, DictKeyIterator, DictItemIterator, DictValueIterator,
  SetIterator, CallableIterator, LongInt, Module, Coroutine, GatherFuture, ExternalFuture, Path,
  File, RePattern, ReMatch, ExternalFunction, Date, DateTime, TimeDelta, TimeZone, Itertools,
};
inline constexpr int kHeapKindCount = 50;

// The iterator kinds: each is its own iterator.
constexpr bool is_iterator_kind(HeapKind k) noexcept {
  switch (k) {
    case HeapKind::ListIterator: case HeapKind::DequeIterator: case HeapKind::TupleIterator:
    case HeapKind::StrIterator: case HeapKind::BytesIterator: case HeapKind::RangeIterator:
    case HeapKind::DictKeyIterator: case HeapKind::DictItemIterator: case HeapKind::DictValueIterator:
    case HeapKind::SetIterator: case HeapKind::CallableIterator: case HeapKind::Itertools: return true;
    default: return false;
  }
}
// The kinds iter() takes without asking the program: sequences, mappings
// and their views, sets, ranges and the iterators.
constexpr bool is_builtin_iterable_kind(HeapKind k) noexcept {
  switch (k) {
    case HeapKind::Str: case HeapKind::Bytes: case HeapKind::List: case HeapKind::Deque: case HeapKind::Tuple:
    case HeapKind::NamedTuple: case HeapKind::Dict: case HeapKind::DictKeys: case HeapKind::DictItems:
    case HeapKind::DictValues: case HeapKind::Set: case HeapKind::FrozenSet: case HeapKind::Range: return true;
    default: return is_iterator_kind(k);
  }
}

// A name kept either as an interned id or as an owned text.
struct NameText {
  StringId id = 0;
  std::string owned;
  bool is_owned = false;
  static NameText interned(StringId s) { return NameText{s, {}, false}; }
  static NameText text(std::string t) { return NameText{0, std::move(t), true}; }
};

// Tuple items: up to two inline, more in one allocation. Three or four
// items that each fit a packed word (see packed_value.hpp) stay inline in
// that form for the tuple's life. Readers take items by value (`get`) or
// as an array (`read`, which decodes packed items into the caller's
// buffer). The size is 32 bits wide (a tuple never holds 2^32 items under
// the memory ceiling), so the flags fit beside it and a tuple payload
// stays small.
class TupleItems {
 public:
  TupleItems() noexcept : size_(0) {}
  explicit TupleItems(std::size_t n);  // n Undefined items
  TupleItems(const Value* items, std::size_t n);
  TupleItems(const TupleItems&) = delete;
  TupleItems& operator=(const TupleItems&) = delete;
  TupleItems(TupleItems&& o) noexcept;
  TupleItems& operator=(TupleItems&& o) noexcept;
  ~TupleItems() {
    if (size_ > kInline && !is_packed()) block_free(heap_, size_ * sizeof(Value));
  }
  static constexpr std::size_t kInline = 2;
  static constexpr std::size_t kPackedMax = 4;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Item i by value, in either form.
  [[gnu::always_inline]] Value get(std::size_t i) const noexcept {
    if (is_packed()) [[unlikely]] return packed::decode(packed_[i]);
    return values()[i];
  }
  // Whether the items are kept packed (then `packed_words` reads them).
  bool is_packed() const noexcept { return (flags_ & kPackedFlag) != 0; }
  const std::uint64_t* packed_words() const noexcept { return packed_; }
  // The items as an array without allocating: in place, or decoded into
  // `buf` (copies that own nothing; valid while the tuple lives).
  const Value* read(Value (&buf)[kPackedMax]) const noexcept {
    if (!is_packed()) return values();
    for (std::size_t i = 0; i < size_; ++i) buf[i] = packed::decode(packed_[i]);
    return buf;
  }
  // Items by value, in either form; iteration yields values too.
  // (const, so that a store through it does not compile: builders use fill()).
  const Value operator[](std::size_t i) const noexcept { return get(i); }
  class Iter {
   public:
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    Iter(const TupleItems* t, std::size_t i) noexcept : t_(t), i_(i) {}
    const Value operator*() const noexcept { return t_->get(i_); }
    Iter& operator++() noexcept {
      ++i_;
      return *this;
    }
    bool operator==(const Iter& o) const noexcept { return i_ == o.i_; }

   private:
    const TupleItems* t_;
    std::size_t i_;
  };
  Iter begin() const noexcept { return Iter(this, 0); }
  Iter end() const noexcept { return Iter(this, size_); }
  // A tuple kept in place without storage of its own, filled into an
  // empty one: up to kInline items in line, or up to kPackedMax items as
  // packed words (each item fitting one, as `pack_words` tells).
  [[gnu::always_inline]] void take_inline(const Value* items, std::size_t n) noexcept {
    inline_[0] = items[0];
    inline_[1] = n == 2 ? items[1] : Value::undefined();
    size_ = static_cast<std::uint32_t>(n);
  }
  [[gnu::always_inline]] static bool pack_words(const Value* items, std::size_t n, std::uint64_t* w) noexcept {
    for (std::size_t i = 0; i < n; ++i)
      if (!packed::encode(items[i], w[i])) return false;
    return true;
  }
  [[gnu::always_inline]] void take_packed(const std::uint64_t* w, std::size_t n) noexcept {
    std::memcpy(packed_, w, n * sizeof(std::uint64_t));
    size_ = static_cast<std::uint32_t>(n);
    flags_ = kPackedFlag;
  }
  // The items in place, for a tuple that is not packed.
  const Value* values() const noexcept { return size_ > kInline ? heap_ : inline_; }
  // The item slots of a tuple being built (made by TupleItems(n), so never
  // packed), to fill in place.
  Value* fill() noexcept { return size_ > kInline ? heap_ : inline_; }
  // The tuple's may-hold-references flag (kept here, in the size word's
  // spare half).
  bool contains_refs() const noexcept { return (flags_ & kRefsFlag) != 0; }
  void set_contains_refs(bool b) noexcept { flags_ = b ? (flags_ | kRefsFlag) : (flags_ & ~kRefsFlag); }
  // Whether some item is an entry that may itself join a cycle (set by the
  // heap when the tuple is made). A tuple whose references all lead to
  // entries that never can (strs, numbers, tuples of them) never can either.
  bool may_join_cycle() const noexcept { return (flags_ & kCycleFlag) != 0; }
  void set_may_join_cycle(bool b) noexcept { flags_ = b ? (flags_ | kCycleFlag) : (flags_ & ~kCycleFlag); }

 private:
  static constexpr std::uint32_t kRefsFlag = 1;
  static constexpr std::uint32_t kPackedFlag = 2;
  static constexpr std::uint32_t kCycleFlag = 4;
  void init_wide(std::size_t n);
  void take(TupleItems& o) noexcept;

  std::uint32_t size_;
  std::uint32_t flags_ = 0;
  union {
    Value inline_[kInline];
    Value* heap_;
    std::uint64_t packed_[kPackedMax];
  };
};

// A heap str: its UTF-8 text with the cached hash and position memo (see
// str_text.hpp).
struct StrData {
  StrText text;
  StrData() noexcept = default;
  explicit StrData(std::string&& t) : text(std::move(t)) {}
  explicit StrData(std::string_view t) : text(t) {}
  StrData(std::string_view t, StrText::Short s) noexcept : text(t, s) {}
  explicit StrData(const char* t) : text(std::string_view(t)) {}
};
struct BytesData {
  std::string bytes;
  std::uint64_t hash = 0;
};
struct ListData {
  ListItems items;
  bool contains_refs = false;
};
// Ring buffer: logical item i is buf[(head + i) % buf.size()].
struct DequeData {
  std::vector<Value> buf;
  std::size_t head = 0;
  std::size_t len = 0;
  std::optional<std::size_t> maxlen;
  std::uint64_t version = 0;  // bumped on mutation (iterators detect it)
  bool contains_refs = false;
  const Value& at(std::size_t i) const noexcept { return buf[(head + i) % buf.size()]; }
};
struct TupleData {
  TupleItems items;  // with the contains-references flag
  std::uint64_t hash = 0;
};
// A namedtuple's type name and field names, made once per namedtuple class
// (or per value made without one) and shared by its instances, so that an
// instance costs its items and not a copy of every name. `class_id` is the
// class these names belong to (none for a value made without a class): an
// instance holds a counted reference to that class, reported as its child.
// The shape itself is counted by its holders (the class and each instance),
// so it outlives whichever of them goes last. (Not atomically: a shape never
// leaves its heap, and a heap serves one thread at a time.)
struct NamedTupleShape {
  NameText type_name;
  std::vector<NameText> field_names;
  std::optional<HeapId> class_id;
  mutable std::uint32_t holders = 0;
};
// A counted hold on a shape (move-only; one word).
class NamedTupleShapeRef {
 public:
  NamedTupleShapeRef() noexcept = default;
  explicit NamedTupleShapeRef(NamedTupleShape* s) noexcept : p_(s) {
    if (p_ != nullptr) ++p_->holders;
  }
  // A new shape, held once.
  static NamedTupleShapeRef make(NameText type_name, std::vector<NameText> field_names) {
    return NamedTupleShapeRef(new NamedTupleShape{std::move(type_name), std::move(field_names), std::nullopt, 0});
  }
  NamedTupleShapeRef(const NamedTupleShapeRef& o) noexcept : NamedTupleShapeRef(o.p_) {}
  NamedTupleShapeRef& operator=(const NamedTupleShapeRef&) = delete;
  NamedTupleShapeRef(NamedTupleShapeRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  NamedTupleShapeRef& operator=(NamedTupleShapeRef&& o) noexcept {
    if (this != &o) {
      release();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~NamedTupleShapeRef() { release(); }
  NamedTupleShape* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  void release() noexcept {
    if (p_ != nullptr && --p_->holders == 0) delete p_;
    p_ = nullptr;
  }
  NamedTupleShape* p_ = nullptr;
};
// A namedtuple instance, kept in its entry slot: the shared shape and the
// items as a tuple keeps them (two in place, three or four packed when they
// fit, more in one block), with the may-hold-references flag. Its hash is
// not kept: there is no room in the slot, and it is rarely asked twice.
struct NamedTupleData {
  NamedTupleShapeRef shape;
  TupleItems items;
  NamedTupleData() noexcept = default;
  // Takes over the references in `v` (n of them).
  NamedTupleData(NamedTupleShapeRef s, const Value* v, std::size_t n) : shape(std::move(s)), items(v, n) {
    for (std::size_t i = 0; i < n; ++i)
      if (v[i].is_ref()) {
        items.set_contains_refs(true);
        break;
      }
  }
  const NameText& type_name() const noexcept { return shape_or_none().type_name; }
  const std::vector<NameText>& field_names() const noexcept { return shape_or_none().field_names; }
  std::optional<HeapId> class_id() const noexcept {
    return shape ? shape.get()->class_id : std::optional<HeapId>();
  }

 private:
  // (An instance always has a shape; an empty one stands in should one not.)
  const NamedTupleShape& shape_or_none() const noexcept {
    static const NamedTupleShape none{};
    return shape ? *shape.get() : none;
  }
};
struct NamedTupleClassData {
  NameText type_name;
  std::vector<NameText> field_names;
  std::vector<Value> defaults;  // for the last fields
  Value module = Value::undefined();
  bool contains_refs = false;
  // The same names, as its instances share them (made with the class;
  // its class_id set once the class has its entry).
  NamedTupleShapeRef shape;
};
struct FrozenSetData {
  SetStorage storage;
  std::uint64_t hash = 0;  // cached hash word, 0 until computed
};
struct DictViewData {
  HeapId dict;
};
struct ClosureData {
  FunctionId function;
  std::vector<HeapId> cells;
  std::vector<Value> defaults;
};
struct FunctionDefaultsData {
  FunctionId function;
  std::vector<Value> defaults;
};
struct CellData {
  Value value = Value::undefined();
};
struct RangeData {
  std::int64_t start, stop, step;
  // The number of values, counted in 128 bits: up to 2^64 - 1, which fits
  // the unsigned result but not a signed 64-bit length.
  std::uint64_t length() const noexcept {
    const __int128 a = start, b = stop, k = step;
    if (k > 0) return a < b ? static_cast<std::uint64_t>((b - a - 1) / k + 1) : 0;
    return a > b ? static_cast<std::uint64_t>((a - b - 1) / -k + 1) : 0;
  }
};
struct SliceData {
  std::optional<std::int64_t> start, stop, step;
};
// An exception object. `exc` holds the type and the message as str(e)
// shows it; `args` is the tuple the program passed (Undefined: derived
// from the message: () without one, (message,) with one). `context` and
// `cause` are other exception objects (Undefined: none), as CPython's
// __context__ and __cause__; `traceback` keeps where it was last raised
// so a chained traceback can show it.
struct ExceptionData {
  std::unique_ptr<SimpleException, SimpleExceptionDeleter> exc;
  Value args = Value::undefined();
  Value context = Value::undefined();
  Value cause = Value::undefined();
  bool suppress_context = false;
  std::shared_ptr<const void> traceback;  // a RawStackFrame chain, type-erased here
};
// A host-provided dataclass object.
struct DataclassData {
  NameText name;
  std::vector<std::string> field_names;
  Dict attrs;
  std::uint64_t type_id = 0;
  bool frozen = false;
};
struct ClassData {
  NameText name;
  Dict namespace_;
  // The most attributes an instance of the class has been seen to gather
  // (capped), so that a new instance's storage is sized once.
  std::uint32_t instance_attrs_hint = 0;
  // The layouts of its instances' attribute names (made with the first).
  AttrLayoutRef layouts;
  // A bit per attribute name (its id modulo 64) its instances were given
  // through the attribute store; never cleared. An instance whose
  // attributes all came that way (InstanceAttrs::keys_recorded) lacks every
  // name whose bit is clear here, with no look at its attributes.
  std::uint64_t instance_names = 0;
};
struct InstanceData {
  HeapId class_id;  // owned
  InstanceAttrs attrs;
};
struct BoundMethodData {
  Value receiver;
  Value function;
};
struct DataclassFieldData {
  StringId name = 0;
  Value default_value = Value::undefined();  // Undefined: none
  Value type = Value::none();                // the field's annotation
};
// Iterators over a container entry (owned reference) at a position.
struct SeqIteratorData {
  HeapId container;
  std::size_t index = 0;
  std::uint64_t start_version = 0;  // deque iterators: mutation detection; dict iterators: entries handed out
  std::size_t start_len = 0;        // dict/set iterators: size-change detection
};
struct StrIteratorData {
  Value text;  // InternString or Ref to a heap str
  std::size_t byte_pos = 0;
  bool ascii = false;
};
struct BytesIteratorData {
  Value bytes;  // InternBytes or Ref to heap bytes
  std::size_t index = 0;
};
struct RangeIteratorData {
  std::int64_t next;
  std::int64_t step;
  std::uint64_t remaining;
};
struct CallableIteratorData {
  Value callable;
  Value sentinel;
  bool exhausted = false;
};
struct LongIntData {
  BigInt value;
};
struct ModuleData {
  StringId name = 0;
  Dict namespace_;
};
struct CoroutineData {
  FunctionId function = 0;
  std::vector<Value> namespace_values;
  std::uint8_t state = 0;  // 0 not started, 1 started, 2 finished
};
// Whom a gather or an external future tells when it settles: a task that
// awaits it, or the slot of a parent gather that has it as a child.
struct Awaiter {
  enum class Kind : std::uint8_t { None = 0, Task = 1, GatherSlot = 2 };
  Kind kind = Kind::None;
  std::uint32_t task = 0;  // Task: the task's id
  HeapId gather = 0;       // GatherSlot: the parent gather (one reference held)
  HeapId key = 0;          // GatherSlot: the child's key in the parent (no reference)

  static Awaiter for_task(std::uint32_t id) noexcept {
    Awaiter a;
    a.kind = Kind::Task;
    a.task = id;
    return a;
  }
  static Awaiter slot(HeapId parent, HeapId child) noexcept {
    Awaiter a;
    a.kind = Kind::GatherSlot;
    a.gather = parent;
    a.key = child;
    return a;
  }
};
// The result slots one child of a gather fills: an item given twice is one
// child with two slots.
struct GatherSlots {
  std::uint32_t first = 0;
  std::vector<std::uint32_t> more;
};
enum class GatherState : std::uint8_t { NotAwaited = 0, Awaited = 1, Done = 2, Failed = 3 };
struct GatherFutureData {
  std::vector<HeapId> awaitables;  // one reference each, in argument order
  GatherState state = GatherState::NotAwaited;
  // Awaited: one slot per item (Undefined until filled), whom to tell, and
  // the children still running keyed by their own heap id.
  std::vector<Value> results;
  Awaiter awaiter;
  absl::flat_hash_map<HeapId, GatherSlots> pending_children;
  Value result = Value::undefined();  // Done: the result list
  std::unique_ptr<ExecError, ExecErrorDeleter> error;  // Failed
};
enum class ExternalFutureState : std::uint8_t { Pending = 0, Resolved = 1, Failed = 2 };
struct ExternalFutureData {
  std::uint32_t call_id = 0;
  ExternalFutureState state = ExternalFutureState::Pending;
  Awaiter awaiter;  // Pending
  Value value = Value::undefined();  // Resolved
  std::unique_ptr<ExecError, ExecErrorDeleter> error;  // Failed
};
struct PathData {
  std::string text;  // normalised POSIX path
  std::uint64_t hash = 0;
};
// An open file. `mode_kind`: 0 r, 1 r+, 2 w, 3 w+, 4 a, 5 a+ (FileMode order).
// What a file object knows of its loaded content at its position.
struct FileBufferMeta {
  std::uint64_t cursor_byte = 0;     // byte offset of min(position, content_length)
  std::uint64_t content_length = 0;  // characters (text) or bytes (binary)
  std::uint64_t at_position = 0;     // the position cursor_byte was found for
};
// Bytes grown by realloc: a large block moves by remapping its pages
// instead of being copied into fresh ones, so content built by many appends
// touches its memory about once.
class GrowableBytes {
 public:
  GrowableBytes() = default;
  ~GrowableBytes() { std::free(data_); }
  GrowableBytes(const GrowableBytes&) = delete;
  GrowableBytes& operator=(const GrowableBytes&) = delete;

  // `more` must not point into these bytes.
  void append(std::string_view more) {
    if (more.empty()) return;
    if (more.size() > capacity_ - size_) grow(more.size());
    std::memcpy(data_ + size_, more.data(), more.size());
    size_ += more.size();
  }
  void assign(std::string_view text) {
    size_ = 0;
    append(text);
  }
  // Drops the bytes from `n` on (nothing when there are no more).
  void truncate(std::size_t n) noexcept {
    if (n < size_) size_ = n;
  }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  operator std::string_view() const noexcept { return {data_, size_}; }

 private:
  void grow(std::size_t more) {
    if (more > SIZE_MAX / 2 - size_) throw std::bad_alloc();
    std::size_t want = size_ + more;
    if (want < 2 * capacity_) want = 2 * capacity_;
    if (want < 32) want = 32;
    void* p = std::realloc(data_, want);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    capacity_ = want;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct OpenFile {
  std::string path;
  std::uint8_t mode_kind = 0;
  bool binary = false;
  bool closed = false;
  bool dirty = false;
  std::uint64_t position = 0;
  std::optional<HeapId> buffer;  // the loaded content (heap str or bytes), owned
  // Lets each read continue where the last one stopped; filled on the first
  // read of the loaded content, cleared by close.
  std::optional<FileBufferMeta> buffer_meta;
  std::uint64_t known_length = 0;  // the file's length as far as this object knows
  bool append_on_write = false;    // the host's copy ends where this object's writes do
  // A read parked while the content is loaded: kind (0 read, 1 readline,
  // 2 readlines, 3 iteration) and its size argument (-1: all).
  std::optional<std::pair<std::uint8_t, std::int64_t>> pending_read;
  // Position and length before a write in flight, restored when it fails.
  std::uint64_t undo_position = 0;
  std::uint64_t undo_length = 0;
  // The content this object wrote since the host emptied the file (w, w+),
  // so a write after a seek back can send the whole new content.
  GrowableBytes mirror;
  std::string mirror_next;  // the content once the write in flight lands
  // Bytes at the end of mirror from the append in flight, dropped if it fails.
  std::size_t mirror_pending_bytes = 0;
  // Characters (text) or bytes of mirror and mirror_next, kept so a write at
  // the end does not count the whole content again.
  std::uint64_t mirror_units = 0;
  std::uint64_t mirror_next_units = 0;
  bool mirror_invalid = true;
  bool rewrite_pending = false;
  std::uint64_t rewrite_units = 0;
};
struct RePatternData {
  std::string pattern;
  std::uint16_t flags = 0;
  std::shared_ptr<void> code;  // the compiled engine (pcre2_code), shared
  // What the compiled form takes (the engine's programs and their source);
  // every entry holding it counts it.
  std::uint64_t code_bytes = 0;
  std::uint32_t group_count = 0;
  std::vector<std::pair<std::string, std::uint32_t>> group_names;
};
struct ReMatchData {
  Value subject;  // the searched string
  std::shared_ptr<const RePatternData> pattern;
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;  // -1,-1: group did not take part
  std::int64_t pos = 0;
  std::int64_t endpos = 0;
};
struct ExternalFunctionData {
  std::shared_ptr<const std::string> name;
};
struct DateData {
  std::int32_t day;  // the calendar's packed day value
};
struct DateTimeData {
  bool aware = false;
  std::int32_t offset_seconds = 0;
  std::int32_t date = 0;
  std::uint32_t seconds_of_day = 0;
  std::uint32_t nanos = 0;
  std::optional<HeapId> tz;  // a TimeZone entry, owned
};
// Normalised at construction: 0 <= nanos < 1e9 and a whole number of
// microseconds (see make_timedelta).
struct TimeDeltaData {
  std::int64_t seconds;
  std::int32_t nanos;
};
// A timedelta from seconds and nanoseconds in any range: floor seconds,
// nanoseconds in [0, 1e9) and a whole number of microseconds (sub-
// microsecond nanoseconds are dropped toward negative infinity), so that
// equality, ordering and hashing all see the same value.
inline TimeDeltaData make_timedelta(std::int64_t seconds, std::int64_t nanos) noexcept {
  std::int64_t carry = nanos / 1000000000;
  std::int64_t rest = nanos % 1000000000;
  if (rest < 0) {
    rest += 1000000000;
    --carry;
  }
  rest -= rest % 1000;
  return TimeDeltaData{seconds + carry, static_cast<std::int32_t>(rest)};
}
struct TimeZoneData {
  std::int32_t offset_seconds = 0;
  std::optional<std::string> name;
};
enum class ItertoolsKind : std::uint8_t {
  Count = 0, Repeat = 1, Pairwise = 2, Compress = 3, Islice = 4, Chain = 5, Cycle = 6
};
// One record for every itertools object; the fields each sub-kind uses:
// count: a = current, b = step. repeat: a = object, remaining (-1: forever).
// pairwise: a = previous (Undefined: none yet), b = source iterator.
// compress: a = data, b = selectors. islice: b = source, next/stop/step.
// chain: items = iterables still to run, a = current iterator (Undefined: none).
// cycle: b = source (Undefined once exhausted), items = saved, next = replay position.
struct ItertoolsData {
  ItertoolsKind kind;
  Value a = Value::undefined();
  Value b = Value::undefined();
  std::vector<Value> items;
  std::int64_t remaining = -1;
  std::int64_t next = 0;
  std::int64_t stop = -1;
  std::int64_t step = 1;
  bool exhausted = false;
};

template <class T>
using Box = std::unique_ptr<T>;

// A payload too large for the entry slot, kept in its own block (see
// small_blocks.hpp) but reached through `heap_get` as if it were in place
// (unlike `Box`, whose holders dereference it themselves). Never empty
// while in a live entry.
template <class T>
class Boxed {
 public:
  Boxed() : p_(make()) {}
  Boxed(T&& v) : p_(make(std::move(v))) {}
  template <class... A>
    requires(sizeof...(A) > 1 || (!std::is_same_v<std::decay_t<A>, Boxed> && ...))
  explicit Boxed(A&&... a) : p_(make(std::forward<A>(a)...)) {}
  Boxed(Boxed&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Boxed& operator=(Boxed&& o) noexcept {
    if (this != &o) {
      destroy(p_);
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  Boxed(const Boxed&) = delete;
  Boxed& operator=(const Boxed&) = delete;
  ~Boxed() { destroy(p_); }
  T& get() noexcept { return *p_; }
  const T& get() const noexcept { return *p_; }

 private:
  static_assert(alignof(T) <= 16, "blocks are 16-byte aligned");
  template <class... A>
  static T* make(A&&... a) {
    void* m = block_alloc(sizeof(T));
    if (m == nullptr) throw std::bad_alloc();
    try {
      return ::new (m) T(std::forward<A>(a)...);
    } catch (...) {
      block_free(m, sizeof(T));
      throw;
    }
  }
  static void destroy(T* p) noexcept {
    if (p == nullptr) return;
    p->~T();
    block_free(p, sizeof(T));
  }

  T* p_;
};
// A small payload kept in the entry slot itself but reached as a `Box`
// payload is (`->`, `*`, `get()`), so its holders read it the same way.
template <class T>
class InSlot {
 public:
  InSlot() = default;
  InSlot(T&& v) noexcept : v_(std::move(v)) {}
  T* operator->() noexcept { return &v_; }
  const T* operator->() const noexcept { return &v_; }
  T& operator*() noexcept { return v_; }
  const T& operator*() const noexcept { return v_; }
  T* get() noexcept { return &v_; }
  const T* get() const noexcept { return &v_; }

 private:
  T v_;
};

template <class T>
inline constexpr bool kIsBoxed = false;
template <class T>
inline constexpr bool kIsBoxed<Boxed<T>> = true;

using HeapData = std::variant<
    StrData,                    // 0 Str
    BytesData,                  // 1 Bytes
    ListData,                   // 2 List
    Boxed<DequeData>,           // 3 Deque
    TupleData,                  // 4 Tuple
    InSlot<NamedTupleData>,     // 5 NamedTuple
    Box<NamedTupleClassData>,   // 6 NamedTupleClass
    Dict,                       // 7 Dict
    DictViewData,               // 8 DictKeys
    DictViewData,               // 9 DictItems
    DictViewData,               // 10 DictValues
    SetStorage,                 // 11 Set
    Boxed<FrozenSetData>,       // 12 FrozenSet
    Boxed<ClosureData>,         // 13 Closure
    FunctionDefaultsData,       // 14 FunctionDefaults
    CellData,                   // 15 Cell
    RangeData,                  // 16 Range
    SliceData,                  // 17 Slice
    Boxed<ExceptionData>,       // 18 Exception
    Box<DataclassData>,         // 19 Dataclass
    Box<ClassData>,             // 20 Class
    InSlot<InstanceData>,      // 21 Instance
    BoundMethodData,            // 22 BoundMethod
    DataclassFieldData,         // 23 DataclassField
    SeqIteratorData,            // 24 ListIterator
    SeqIteratorData,            // 25 DequeIterator
    SeqIteratorData,            // 26 TupleIterator
    StrIteratorData,            // 27 StrIterator
    BytesIteratorData,          // 28 BytesIterator
    RangeIteratorData,          // 29 RangeIterator
    SeqIteratorData,            // 30 DictKeyIterator
    SeqIteratorData,            // 31 DictItemIterator
    SeqIteratorData,            // 32 DictValueIterator
    SeqIteratorData,            // 33 SetIterator
    CallableIteratorData,       // 34 CallableIterator
    LongIntData,                // 35 LongInt
    Box<ModuleData>,            // 36 Module
    CoroutineData,              // 37 Coroutine
    Box<GatherFutureData>,      // 38 GatherFuture
    Box<ExternalFutureData>,    // 39 ExternalFuture
    PathData,                   // 40 Path
    Box<OpenFile>,              // 41 File
    Box<RePatternData>,         // 42 RePattern
    Box<ReMatchData>,           // 43 ReMatch
    ExternalFunctionData,       // 44 ExternalFunction
    DateData,                   // 45 Date
    DateTimeData,               // 46 DateTime
    TimeDeltaData,              // 47 TimeDelta
    TimeZoneData,               // 48 TimeZone
    Box<ItertoolsData>          // 49 Itertools
    >;

static_assert(std::variant_size_v<HeapData> == kHeapKindCount);
// The largest alternative: the variant's index byte follows it, and the
// heap keeps part of an entry's header in the bytes after that index.
template <class V>
struct LargestAlternative;
template <class... T>
struct LargestAlternative<std::variant<T...>> {
  static constexpr std::size_t value = std::max({sizeof(T)...});
};
inline constexpr std::size_t kHeapPayloadBytes = LargestAlternative<HeapData>::value;
// Entries are one slot each: payloads above 48 bytes are boxed.
static_assert(kHeapPayloadBytes <= 48 && sizeof(HeapData) <= 56, "a heap payload fits its slot");
static_assert(std::is_nothrow_move_constructible_v<HeapData>);

inline HeapKind heap_kind(const HeapData& d) noexcept { return static_cast<HeapKind>(d.index()); }

// Typed access by kind: `heap_get<HeapKind::List>(data)` (no check beyond
// std::get's; callers switch on the kind first).
template <HeapKind K>
auto& heap_get(HeapData& d) {
  auto& alt = std::get<static_cast<std::size_t>(K)>(d);
  if constexpr (kIsBoxed<std::decay_t<decltype(alt)>>) return alt.get();
  else return alt;
}
template <HeapKind K>
const auto& heap_get(const HeapData& d) {
  const auto& alt = std::get<static_cast<std::size_t>(K)>(d);
  if constexpr (kIsBoxed<std::decay_t<decltype(alt)>>) return alt.get();
  else return alt;
}
template <HeapKind K, class... Args>
HeapData make_heap_data(Args&&... args) {
  return HeapData(std::in_place_index<static_cast<std::size_t>(K)>, std::forward<Args>(args)...);
}

// The view number a typed borrow reports (DictItems before DictKeys,
// ExternalFunction after FunctionDefaults, Itertools after CallableIterator).
std::uint8_t heap_view_number(HeapKind k) noexcept;

// Cycle-capable kinds (possible members of a reference cycle).
inline constexpr std::uint64_t kCycleCandidateMask =
    (1ull << 2) | (1ull << 3) | (1ull << 4) | (1ull << 5) | (1ull << 6) | (1ull << 7) | (1ull << 8) |
    (1ull << 9) | (1ull << 10) | (1ull << 11) | (1ull << 12) | (1ull << 13) | (1ull << 14) |
    (1ull << 15) | (1ull << 18) | (1ull << 19) | (1ull << 20) | (1ull << 21) | (1ull << 22) | (1ull << 23) |
    (1ull << 24) | (1ull << 25) | (1ull << 26) | (1ull << 30) | (1ull << 31) | (1ull << 32) |
    (1ull << 33) | (1ull << 34) | (1ull << 36) | (1ull << 37) | (1ull << 38) | (1ull << 39) |
    (1ull << 49);

inline bool is_cycle_candidate(const HeapData& d) noexcept {
  std::size_t k = d.index();
  if (((kCycleCandidateMask >> k) & 1u) == 0) return false;
  if (k == static_cast<std::size_t>(HeapKind::Itertools))
    return std::get<static_cast<std::size_t>(HeapKind::Itertools)>(d)->kind != ItertoolsKind::Count;
  // A tuple is fixed when made: one holding no reference to an entry that
  // may join a cycle never joins one.
  if (k == static_cast<std::size_t>(HeapKind::Tuple))
    return std::get<static_cast<std::size_t>(HeapKind::Tuple)>(d).items.may_join_cycle();
  return true;
}

// Calls `f(HeapId)` once per counted reference the payload holds (every edge,
// duplicates included), in the order the heap's walks use. Takes nothing out
// of the payload.
template <class F>
void for_each_child(const HeapData& d, F&& f) {
  auto val = [&f](const Value& v) {
    if (v.is_ref()) f(v.heap_id());
  };
  auto vals = [&val](const auto& vec) {
    for (const Value& v : vec) val(v);
  };
  auto packed_refs = [&f](const std::uint64_t* w, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (packed::is_ref(w[i])) f(packed::ref_id(w[i]));
  };
  switch (heap_kind(d)) {
    case HeapKind::List: {
      const auto& l = heap_get<HeapKind::List>(d);
      if (!l.contains_refs) break;
      if (l.items.is_packed())
        packed_refs(l.items.packed_words(), l.items.size());
      else
        vals(l.items.wide_values());
      break;
    }
    case HeapKind::Deque: {
      const auto& q = heap_get<HeapKind::Deque>(d);
      if (q.contains_refs)
        for (std::size_t i = 0; i < q.len; ++i) val(q.at(i));
      break;
    }
    case HeapKind::Tuple: {
      const auto& t = heap_get<HeapKind::Tuple>(d);
      if (!t.items.contains_refs()) break;
      if (t.items.is_packed())
        packed_refs(t.items.packed_words(), t.items.size());
      else
        for (std::size_t i = 0; i < t.items.size(); ++i) val(t.items.values()[i]);
      break;
    }
    case HeapKind::NamedTuple: {
      const auto& t = *heap_get<HeapKind::NamedTuple>(d);
      if (auto cls = t.class_id()) f(*cls);
      if (!t.items.contains_refs()) break;
      if (t.items.is_packed())
        packed_refs(t.items.packed_words(), t.items.size());
      else
        for (std::size_t i = 0; i < t.items.size(); ++i) val(t.items.values()[i]);
      break;
    }
    case HeapKind::NamedTupleClass: {
      const auto& c = *heap_get<HeapKind::NamedTupleClass>(d);
      if (c.contains_refs) {
        vals(c.defaults);
        val(c.module);
      }
      break;
    }
    case HeapKind::Dict: heap_get<HeapKind::Dict>(d).for_each_ref(f); break;
    case HeapKind::DictKeys: f(heap_get<HeapKind::DictKeys>(d).dict); break;
    case HeapKind::DictItems: f(heap_get<HeapKind::DictItems>(d).dict); break;
    case HeapKind::DictValues: f(heap_get<HeapKind::DictValues>(d).dict); break;
    case HeapKind::Set: heap_get<HeapKind::Set>(d).for_each_ref(f); break;
    case HeapKind::FrozenSet: heap_get<HeapKind::FrozenSet>(d).storage.for_each_ref(f); break;
    case HeapKind::Closure: {
      const auto& c = heap_get<HeapKind::Closure>(d);
      for (HeapId cell : c.cells) f(cell);
      vals(c.defaults);
      break;
    }
    case HeapKind::FunctionDefaults: vals(heap_get<HeapKind::FunctionDefaults>(d).defaults); break;
    case HeapKind::Cell: val(heap_get<HeapKind::Cell>(d).value); break;
    case HeapKind::Exception: {
      const auto& e = heap_get<HeapKind::Exception>(d);
      val(e.args);
      val(e.context);
      val(e.cause);
      break;
    }
    case HeapKind::Dataclass: heap_get<HeapKind::Dataclass>(d)->attrs.for_each_ref(f); break;
    case HeapKind::Class: heap_get<HeapKind::Class>(d)->namespace_.for_each_ref(f); break;
    case HeapKind::Instance: {
      const auto& i = *heap_get<HeapKind::Instance>(d);
      f(i.class_id);
      i.attrs.for_each_ref(f);
      break;
    }
    case HeapKind::BoundMethod: {
      const auto& b = heap_get<HeapKind::BoundMethod>(d);
      val(b.receiver);
      val(b.function);
      break;
    }
    case HeapKind::DataclassField: {
      const auto& fl = heap_get<HeapKind::DataclassField>(d);
      val(fl.default_value);
      val(fl.type);
      break;
    }
    case HeapKind::ListIterator: f(heap_get<HeapKind::ListIterator>(d).container); break;
    case HeapKind::DequeIterator: f(heap_get<HeapKind::DequeIterator>(d).container); break;
    case HeapKind::TupleIterator: f(heap_get<HeapKind::TupleIterator>(d).container); break;
    case HeapKind::DictKeyIterator: f(heap_get<HeapKind::DictKeyIterator>(d).container); break;
    case HeapKind::DictItemIterator: f(heap_get<HeapKind::DictItemIterator>(d).container); break;
    case HeapKind::DictValueIterator: f(heap_get<HeapKind::DictValueIterator>(d).container); break;
    case HeapKind::SetIterator: f(heap_get<HeapKind::SetIterator>(d).container); break;
    case HeapKind::StrIterator: val(heap_get<HeapKind::StrIterator>(d).text); break;
    case HeapKind::BytesIterator: val(heap_get<HeapKind::BytesIterator>(d).bytes); break;
    case HeapKind::CallableIterator: {
      const auto& c = heap_get<HeapKind::CallableIterator>(d);
      val(c.callable);
      val(c.sentinel);
      break;
    }
    case HeapKind::Module: heap_get<HeapKind::Module>(d)->namespace_.for_each_ref(f); break;
    case HeapKind::Coroutine: vals(heap_get<HeapKind::Coroutine>(d).namespace_values); break;
    case HeapKind::GatherFuture: {
      const auto& g = *heap_get<HeapKind::GatherFuture>(d);
      for (HeapId a : g.awaitables) f(a);
      if (g.state == GatherState::Awaited) {
        if (g.awaiter.kind == Awaiter::Kind::GatherSlot) f(g.awaiter.gather);
        vals(g.results);
      } else if (g.state == GatherState::Done) {
        val(g.result);
      }
      break;
    }
    case HeapKind::ExternalFuture: {
      const auto& e = *heap_get<HeapKind::ExternalFuture>(d);
      if (e.state == ExternalFutureState::Pending) {
        if (e.awaiter.kind == Awaiter::Kind::GatherSlot) f(e.awaiter.gather);
      } else if (e.state == ExternalFutureState::Resolved) {
        val(e.value);
      }
      break;
    }
    case HeapKind::File: {
      const auto& file = *heap_get<HeapKind::File>(d);
      if (file.buffer) f(*file.buffer);
      break;
    }
    case HeapKind::ReMatch: val(heap_get<HeapKind::ReMatch>(d)->subject); break;
    case HeapKind::DateTime: {
      const auto& dt = heap_get<HeapKind::DateTime>(d);
      if (dt.tz) f(*dt.tz);
      break;
    }
    case HeapKind::Itertools: {
      const auto& it = *heap_get<HeapKind::Itertools>(d);
      switch (it.kind) {
        case ItertoolsKind::Chain:
          vals(it.items);
          val(it.a);
          break;
        case ItertoolsKind::Cycle:
          val(it.b);
          vals(it.items);
          break;
        default:
          val(it.a);
          val(it.b);
          vals(it.items);
          break;
      }
      break;
    }
    default: break;  // kinds without children
  }
}

// Appends the payload's children (see for_each_child) to `out`.
inline void push_child_ids(const HeapData& d, std::vector<HeapId>& out) {
  for_each_child(d, [&out](HeapId id) { out.push_back(id); });
}

// Estimated bytes of a payload's own storage beyond the entry slot.
std::size_t payload_extra_bytes(const HeapData& d) noexcept;

}  // namespace obrix
