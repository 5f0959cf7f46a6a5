#pragma once
// An instance's own attributes. Instances of one class usually gather the
// same names in the same order, so the names are kept once, in a layout
// the class's instances share, and an instance holds only its values (16
// bytes each, where a dict entry takes 40). An instance whose attributes
// stop fitting a shared layout (a name that is not interned, more names
// than a layout holds, a class with too many layouts) moves to a dict of
// its own for good.
//
// Positions are stable in both forms (attributes are never removed), so a
// site's hint (a position) stays valid across instances of one layout.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "obrix/src/heap/small_blocks.hpp"
#include "obrix/src/types/dict/dict_storage.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

class Heap;

// The names of an instance's attributes in order. The layouts of one class
// form a tree from its empty root: adding a name moves an instance to the
// child for that name. The tree lives as long as its root, which its class
// and every instance on one of its layouts count, so the layouts a class's
// instances take are made once, not again for each new instance. Plain
// memory, one thread: the run's heap never sees it.
class AttrLayout {
 public:
  // The most names a layout holds, and layouts a tree holds.
  static constexpr std::uint32_t kMaxNames = 32;
  static constexpr std::uint32_t kMaxLayouts = 256;

  // A new empty root (one reference). Throws std::bad_alloc.
  static AttrLayout* make_root();
  AttrLayout(const AttrLayout&) = delete;
  AttrLayout& operator=(const AttrLayout&) = delete;

  std::uint32_t count() const noexcept { return count_; }
  StringId key(std::size_t pos) const noexcept { return keys()[pos]; }
  const StringId* keys() const noexcept { return reinterpret_cast<const StringId*>(this + 1); }
  AttrLayout* root() const noexcept { return root_; }

  // References to the tree (on its root).
  void retain() noexcept { ++root_->refs_; }
  void release() noexcept {
    if (--root_->refs_ == 0) root_->destroy_tree();
  }
  // The child for `name` when it exists, else null.
  AttrLayout* find_child(StringId name) const noexcept {
    for (AttrLayout* c = first_child_; c != nullptr; c = c->next_sibling_)
      if (c->keys()[count_] == name) return c;
    return nullptr;
  }
  // Whether a child may be made.
  bool can_grow() const noexcept { return count_ < kMaxNames && root_->tree_count_ < kMaxLayouts; }
  // Makes the child for `name` (absent; can_grow()). Throws std::bad_alloc.
  AttrLayout* make_child(StringId name);
  // Bytes of every layout of this layout's tree (memory accounting).
  std::size_t tree_bytes() const noexcept { return root_->tree_bytes_; }

 private:
  AttrLayout() = default;
  static std::size_t bytes_for(std::uint32_t count) noexcept { return sizeof(AttrLayout) + count * sizeof(StringId); }
  StringId* mutable_keys() noexcept { return reinterpret_cast<StringId*>(this + 1); }
  void destroy_tree() noexcept;

  std::uint32_t refs_ = 1;  // root only
  std::uint32_t count_ = 0;
  AttrLayout* root_ = this;
  AttrLayout* first_child_ = nullptr;
  AttrLayout* next_sibling_ = nullptr;
  // Root only: layouts in the tree and their bytes.
  std::uint32_t tree_count_ = 1;
  std::size_t tree_bytes_ = 0;
};
static_assert(alignof(AttrLayout) >= alignof(StringId));

// A counted reference to a layout (a class's root).
class AttrLayoutRef {
 public:
  AttrLayoutRef() noexcept = default;
  AttrLayoutRef(const AttrLayoutRef&) = delete;
  AttrLayoutRef& operator=(const AttrLayoutRef&) = delete;
  ~AttrLayoutRef() {
    if (p_ != nullptr) p_->release();
  }
  // The root, made on first use. Throws std::bad_alloc.
  AttrLayout* get_or_make() {
    if (p_ == nullptr) p_ = AttrLayout::make_root();
    return p_;
  }
  AttrLayout* get() const noexcept { return p_; }

 private:
  AttrLayout* p_ = nullptr;
};

class InstanceAttrs {
 public:
  // May hold references (the values are walked only then): set before any
  // store of a Ref, never cleared.
  bool contains_refs = false;

  InstanceAttrs() noexcept : values_(nullptr) {}
  InstanceAttrs(const InstanceAttrs&) = delete;
  InstanceAttrs& operator=(const InstanceAttrs&) = delete;
  InstanceAttrs(InstanceAttrs&& o) noexcept
      : contains_refs(o.contains_refs), layout_(std::exchange(o.layout_, nullptr)),
        values_(std::exchange(o.values_, nullptr)), size_(std::exchange(o.size_, 0)),
        cap_(std::exchange(o.cap_, 0)), is_dict_(std::exchange(o.is_dict_, false)) {}
  InstanceAttrs& operator=(InstanceAttrs&& o) noexcept {
    if (this != &o) {
      clear_storage();
      contains_refs = o.contains_refs;
      layout_ = std::exchange(o.layout_, nullptr);
      values_ = std::exchange(o.values_, nullptr);
      size_ = std::exchange(o.size_, 0);
      cap_ = std::exchange(o.cap_, 0);
      is_dict_ = std::exchange(o.is_dict_, false);
    }
    return *this;
  }
  ~InstanceAttrs() { clear_storage(); }

  // Whether the attributes moved to a dict of their own (then `dict` is it).
  bool is_dict() const noexcept { return is_dict_; }
  Dict& dict() noexcept { return *dict_; }
  const Dict& dict() const noexcept { return *dict_; }
  // The shared layout (null: a dict, or no attribute yet).
  const AttrLayout* layout() const noexcept { return layout_; }
  // Whether the class's record of its instances' names (ClassData::
  // instance_names) holds every name here: always in the shared form, whose
  // names are all its class's layouts' and each was recorded when its
  // instance took it; in a dict, as long as its keys all came through the
  // recording store.
  bool keys_recorded() const noexcept { return !is_dict_ || dict_->keys_recorded(); }

  // Positions run from 0 to end_pos() - 1 (in the dict form, some may be
  // holes).
  std::size_t end_pos() const noexcept { return is_dict_ ? dict_->end_pos() : size_; }
  std::size_t len() const noexcept { return is_dict_ ? dict_->len() : size_; }
  // The value at a position of the shared form (pos < end_pos()).
  Value& value_at(std::size_t pos) noexcept { return values_[pos]; }
  const Value& value_at(std::size_t pos) const noexcept { return values_[pos]; }
  // The value at position `hint` when the name there is `name` itself
  // (ids compared as they are), else null.
  [[gnu::always_inline]] const Value* hinted(StringId name, std::size_t hint) const noexcept {
    if (hint < size_ && layout_->key(hint) == name) return &values_[hint];
    if (is_dict_) [[unlikely]] return hinted_in_dict(name, hint);
    return nullptr;
  }
  // The position of a value this storage holds.
  std::size_t position_of(const Value* v) const noexcept {
    if (is_dict_) [[unlikely]]
      return static_cast<std::size_t>(reinterpret_cast<const DictEntry*>(reinterpret_cast<const char*>(v) -
                                                                         offsetof(DictEntry, value)) -
                                      &dict_->wide_at(0));
    return static_cast<std::size_t>(v - values_);
  }
  // The shared form's slot for the canonical interned name `id` (one of
  // the five one-letter aliases compared through `canonical_string_id`),
  // else null. Only for the shared form.
  [[gnu::always_inline]] Value* find_shared(StringId id, bool aliased) noexcept {
    const StringId* k = size_ != 0 ? layout_->keys() : nullptr;
    for (std::uint32_t pos = 0; pos < size_; ++pos)
      if (k[pos] == id || (aliased && canonical_string_id(k[pos]) == id)) [[unlikely]]
        return &values_[pos];
    return nullptr;
  }

  // The slot for a new name `key` (canonical interned id, not present)
  // when the storage has room and the current layout already has a child
  // for it: the instance moves to that layout and the caller writes the
  // new slot (Undefined until then). Null, with nothing done, otherwise.
  // `root` is the class's root layout (null when not made yet).
  [[gnu::always_inline]] Value* append_in_room(StringId key, AttrLayout* root) noexcept {
    if (size_ == cap_ || is_dict_) return nullptr;
    AttrLayout* from = layout_ != nullptr ? layout_ : root;
    if (from == nullptr) return nullptr;
    AttrLayout* to = from->find_child(key);
    if (to == nullptr) return nullptr;
    if (layout_ == nullptr) to->retain();
    layout_ = to;
    Value* slot = &values_[size_++];
    *slot = Value::undefined();
    return slot;
  }
  // Adds `key` (canonical interned id, not present) with `value`
  // (consumed on success): in the shared form when it can stay there
  // (`root`: the class's root layout, null for an instance without a
  // class), else in a dict of its own. `capacity_hint`: storage to take
  // at the first name. Throws std::bad_alloc with nothing changed.
  // Returns whether a new layout was made (the class's charge grows).
  bool append(StringId key, Value value, AttrLayoutRef* root, std::size_t capacity_hint, const Interner& interner);
  // Room for `n` values before the first attribute (shared form only).
  void reserve(std::size_t n);
  std::size_t capacity() const noexcept { return is_dict_ ? dict_->capacity() : cap_; }
  // Whether the next append grows the storage.
  bool full() const noexcept { return is_dict_ ? dict_->full() : size_ == cap_; }

  // Moves the attributes to a dict of their own (no-op when they are
  // already). Throws std::bad_alloc with nothing changed.
  Dict& to_dict(const Interner& interner);

  // The value named `text` (borrowed copy), any form.
  std::optional<Value> get_text(std::string_view text, Heap& heap, const Interner& interner) const;

  // Children (counted references), in the order the heap walks them.
  template <class F>
  void for_each_ref(F&& f) const {
    if (is_dict_) {
      dict_->for_each_ref(f);
      return;
    }
    if (!contains_refs) return;
    for (const Value *v = values_, *end = values_ + size_; v != end; ++v)
      if (v->is_ref()) f(v->heap_id());
  }
  // Estimated bytes of the storage (memory accounting).
  std::size_t storage_bytes() const noexcept {
    if (is_dict_) return malloc_footprint(sizeof(Dict)) + dict_->storage_bytes();
    return block_footprint(cap_ * sizeof(Value));
  }

 private:
  const Value* hinted_in_dict(StringId name, std::size_t hint) const noexcept {
    if (hint >= dict_->end_pos()) return nullptr;
    const DictEntry& e = dict_->wide_at(hint);
    return e.key.tag == ValueTag::InternString && e.key.string_id() == name ? &e.value : nullptr;
  }
  void grow(std::size_t n);
  void clear_storage() noexcept;

  AttrLayout* layout_ = nullptr;  // counted; null with no name yet or as a dict
  union {
    Value* values_;  // cap_ values, the first size_ set
    Dict* dict_;     // is_dict_
  };
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = 0;
  bool is_dict_ = false;
};
static_assert(sizeof(InstanceAttrs) <= 40, "an instance's attributes fit its heap slot beside its class");

}  // namespace obrix
