#pragma once
// The effect log of one run: every observation and mutation the program made
// through the virtual file system, in order, each with its sequence number.
//
// A program that writes a file piece by piece appends to it once per write,
// and each append is a content read followed by a write. Kept as full
// entries, such a run costs hundreds of bytes per write; so consecutive
// appends to one file are kept as one run holding only each version's size
// and digest, and read back as exactly the entries they stand for. A run
// extended in place may hold later versions by size alone, with the content
// they are prefixes of: their digests are worked out when the log is read or
// when that content leaves the file, so appends nothing reads in between do
// not each pay for a digest.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qoz-vfs/src/digest.hpp"
#include "qoz-vfs/src/vpath.hpp"

namespace qoz {

class GrowingContent;

struct EffectMetadata {
  std::optional<NodeState> observed;
  VPath path;
};
struct EffectReadFile {
  VPath path;
  Digest content;
};
struct EffectReadDir {
  VPath path;
  Digest listing;  // of the visible children
};
struct EffectCreate {
  NodeState state;
  VPath path;
};
struct EffectWrite {
  NodeState before, after;
  VPath path;
};
struct EffectDelete {
  NodeState removed;
  VPath path;
};
struct EffectRename {
  NodeState before, after;
  VPath from, to;
};

struct Effect {
  std::variant<EffectMetadata, EffectReadFile, EffectReadDir, EffectCreate, EffectWrite, EffectDelete, EffectRename>
      data;
  std::uint64_t sequence = 0;
  bool in_os_call = false;

  template <class T>
  const T* as() const noexcept {
    return std::get_if<T>(&data);
  }
};

class EffectLog {
 public:
  EffectLog() = default;
  // The given entries, in order (their sequence numbers as they are).
  EffectLog(std::initializer_list<Effect> entries);

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // The entry at `index` (0 <= index < size()), as recorded.
  Effect operator[](std::size_t index) const;
  Effect back() const { return (*this)[size_ - 1]; }

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Effect;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Effect;

    const_iterator(const EffectLog* log, std::size_t index) : log_(log), index_(index) {}
    Effect operator*() const { return (*log_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }

   private:
    const EffectLog* log_;
    std::size_t index_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  // How many entries are a `T`, for the kinds an append run never stands
  // for: counted over the full entries, with no entry rebuilt.
  template <class T>
  std::size_t count() const noexcept {
    static_assert(!std::is_same_v<T, EffectMetadata> && !std::is_same_v<T, EffectReadFile> &&
                      !std::is_same_v<T, EffectWrite>,
                  "append runs stand for entries of this kind");
    std::size_t n = 0;
    for (const Effect& e : full_) n += e.as<T>() != nullptr;
    return n;
  }

  void push(Effect effect);
  // An append to the file at `path`: a content read of `read` followed by a
  // write from `before` to `after`, numbered `sequence` and the one after,
  // with `in_os_call`. `source`, when given, is the content `after` is the
  // whole of, which later appends may extend the run with.
  void push_append(const VPath& path, const Digest& read, const NodeState& before, const NodeState& after,
                   std::uint64_t sequence, bool in_os_call, std::shared_ptr<const GrowingContent> source = nullptr);
  // Whether the metadata observation, content read and write of an append
  // to `path` of `source` at `size` bytes in mode `mode`, numbered from
  // `sequence`, continue the last entry: an observed run of appends to
  // `path` that left `source` at `size` bytes. The source is looked for
  // only when `path` and the numbering match (null source: never).
  template <class SourceOf>
  bool extends_append(const VPath& path, std::uint64_t sequence, bool in_os_call, SourceOf&& source_of) const {
    if (blocks_.empty() || !blocks_.back().run) return false;
    const AppendRun& r = runs_[blocks_.back().ref];
    if (!r.source || !r.observed || r.in_os_call != in_os_call || r.first_sequence + r.entries() != sequence ||
        r.path != path)
      return false;
    // The same content at the same size is the same bytes: the version the
    // observation would see and the append would start from is the last one.
    const auto [source, mode, size] = source_of();
    return source == r.source.get() && mode == r.mode && size == r.sizes.back();
  }
  // Records them, after extends_append said so, the append leaving the
  // source at `after_size` bytes: the entries the observation and
  // push_append would add, this version's digest left to be worked out from
  // the source.
  void extend_append(std::uint64_t after_size);
  // `content` no longer backs any file: every version still held by size
  // as a prefix of it gets its digest, and the log lets the content go.
  void settle(const GrowingContent* content);

 private:
  // Consecutive appends to one file, each reading the content the one before
  // left: `sizes` are those of the content before the first append and
  // after each one, so n appends keep n + 1 versions. Each
  // append stands for a content read and a write, preceded, when
  // `observed`, by the metadata observation of the file just before it.
  struct AppendRun {
    VPath path;
    std::uint32_t mode = 0;
    bool in_os_call = false;
    bool observed = false;
    std::uint64_t first_sequence = 0;
    std::vector<std::uint64_t> sizes;
    // The digests of the first versions; the later ones have their sizes
    // only: their digests are those of the first that many bytes of
    // `source`.
    std::vector<Digest> digests;
    std::shared_ptr<const GrowingContent> source;

    std::size_t stride() const noexcept { return observed ? 3 : 2; }
    std::size_t entries() const noexcept { return stride() * (sizes.size() - 1); }
  };
  // One stretch of the log: an entry of `full_` or an append run, starting
  // at entry `first`.
  struct Block {
    std::size_t first = 0;
    bool run = false;
    std::size_t ref = 0;
  };

  // Whether the last entry is the metadata observation of `before` at `path`
  // numbered `sequence`, made with `in_os_call`.
  bool last_observed(const VPath& path, const NodeState& before, std::uint64_t sequence, bool in_os_call) const;
  static NodeState version_state(const AppendRun& r, std::size_t k);
  // Gives every version of `r` its digest; keeps the source only if `keep`.
  static void resolve(AppendRun& r, bool keep);
  // Before a block is added after the last one: a last run whose versions
  // all have digests no longer needs its source.
  void close_last_run();

  std::vector<Block> blocks_;
  std::deque<Effect> full_;  // a deque: entries never move once recorded
  // Reading an entry works out the digests its run still lacks, so the runs
  // change under a const read (a log is read by one thread at a time, like
  // the file system it belongs to).
  mutable std::vector<AppendRun> runs_;
  // Indexes of the runs holding a source, ascending.
  std::vector<std::size_t> sourced_;
  std::size_t size_ = 0;
};

}  // namespace qoz
