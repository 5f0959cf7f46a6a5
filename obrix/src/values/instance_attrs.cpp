/*
 * Stores attribute values by position, while the names sit in a tree of layouts shared through its
 * root. An append follows the child for the new name or makes one, then writes the value at the
 * matching position, so size_ equals the current layout's name count. When no child can be used,
 * the values move to a private dict and later appends go there. An instance with a layout holds
 * one count on the root, and the last release frees the whole tree.
 */
#include "obrix/src/values/instance_attrs.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "obrix/src/heap/footprint.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/values/intern.hpp"

namespace obrix {

AttrLayout* AttrLayout::make_root() {
  void* p = std::malloc(bytes_for(0));
  if (p == nullptr) throw std::bad_alloc();
  auto* root = new (p) AttrLayout();
  root->tree_bytes_ = malloc_footprint(bytes_for(0));
  return root;
}

AttrLayout* AttrLayout::make_child(StringId name) {
  const std::size_t bytes = bytes_for(count_ + 1);
  void* p = std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  auto* c = new (p) AttrLayout();
  // References are counted on the root alone, so a child's own count stays 0.
  c->refs_ = 0;
  c->count_ = count_ + 1;
  // Each layout carries the full name list, so key(pos) needs no walk up to the parents.
  std::copy_n(keys(), count_, c->mutable_keys());
  c->mutable_keys()[count_] = name;
  c->root_ = root_;
  c->tree_count_ = 0;
  c->next_sibling_ = first_child_;
  first_child_ = c;
  ++root_->tree_count_;
  root_->tree_bytes_ += malloc_footprint(bytes);
  return c;
}

void AttrLayout::destroy_tree() noexcept {
  // Depth first without recursion: a node's children are freed before it,
  // each unlinked from its parent's list as it goes.
  // (A tree is at most kMaxNames deep.)
  AttrLayout* path[kMaxNames + 1];
  std::size_t depth = 0;
  AttrLayout* node = this;
  while (true) {
    if (AttrLayout* c = node->first_child_) {
      node->first_child_ = c->next_sibling_;
      path[depth++] = node;
      node = c;
      continue;
    }
    node->~AttrLayout();
    std::free(node);
    if (depth == 0) break;
    node = path[--depth];
  }
}

void InstanceAttrs::clear_storage() noexcept {
  if (is_dict_) {
    delete dict_;
  } else {
    block_free(values_, cap_ * sizeof(Value));
    if (layout_ != nullptr) layout_->release();
  }
  layout_ = nullptr;
  values_ = nullptr;
  size_ = cap_ = 0;
  is_dict_ = false;
}

void InstanceAttrs::reserve(std::size_t n) {
  if (is_dict_ || n <= cap_) return;
  grow(n);
}

void InstanceAttrs::grow(std::size_t n) {
  // Doubling from 20 asks for 40 and gets 32; append never needs more, as a layout with 32 names
  // has no child.
  n = std::min<std::size_t>(n, AttrLayout::kMaxNames);
  void* p = block_realloc(values_, cap_ * sizeof(Value), n * sizeof(Value));
  if (p == nullptr) throw std::bad_alloc();
  values_ = static_cast<Value*>(p);
  cap_ = static_cast<std::uint32_t>(n);
}

bool InstanceAttrs::append(StringId key, Value value, AttrLayoutRef* root, std::size_t capacity_hint,
                           const Interner& interner) {
  if (!is_dict_ && root != nullptr) {
    AttrLayout* from = layout_ != nullptr ? layout_ : root->get_or_make();
    AttrLayout* to = from->find_child(key);
    // An existing child is taken even when the tree already has kMaxLayouts layouts; the limit
    // only stops new ones.
    if (to != nullptr || from->can_grow()) {
      if (size_ == cap_) {
        // From what siblings held, else doubling, within a layout's most names.
        const std::size_t want = cap_ == 0 ? capacity_hint : std::size_t{cap_} * 2;
        grow(std::max<std::size_t>(want, size_ + 1));
      }
      const bool made = to == nullptr;
      if (made) to = from->make_child(key);
      // Only the first name takes a count on the tree; later moves stay under the same root.
      if (layout_ == nullptr) to->retain();
      layout_ = to;
      values_[size_++] = value;
      if (value.is_ref()) contains_refs = true;
      return made;
    }
  }
  Dict& d = to_dict(interner);
  // The name is not present: appended directly, as a store would.
  d.wide_append(DictEntry{Value::intern_string(key), value, interner.str_hash(key)});
  ++d.version;
  return false;
}

Dict& InstanceAttrs::to_dict(const Interner& interner) {
  if (is_dict_) return *dict_;
  auto d = std::make_unique<Dict>();
  // One slot beyond the present names leaves room for an append that caused the move: 32 names
  // reserve 33, none reserve 4.
  d->reserve(std::max<std::size_t>(size_ + 1, 4));
  for (std::uint32_t pos = 0; pos < size_; ++pos) {
    const StringId k = layout_->key(pos);
    d->append(DictEntry{Value::intern_string(k), values_[pos], interner.str_hash(k)});
  }
  // Conservative: a later store through the dict may add a reference
  // without telling this wrapper.
  d->contains_refs = true;
  // The loop reads the names through layout_, so it is released only after the copy.
  block_free(values_, cap_ * sizeof(Value));
  if (layout_ != nullptr) layout_->release();
  layout_ = nullptr;
  size_ = cap_ = 0;
  dict_ = d.release();
  is_dict_ = true;
  return *dict_;
}

std::optional<Value> InstanceAttrs::get_text(std::string_view text, Heap& heap, const Interner& interner) const {
  if (is_dict_) return dict_get_str(*dict_, text, heap, interner);
  // Compares texts, not ids; with size_ 0 the loop never touches a null layout_.
  for (std::uint32_t pos = 0; pos < size_; ++pos)
    if (interner.get_str(layout_->key(pos)) == text) return values_[pos];
  return std::nullopt;
}

}  // namespace obrix
