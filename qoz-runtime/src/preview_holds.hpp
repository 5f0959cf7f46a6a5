#pragma once
// The contents held previews need, made visible to every runtime that sweeps
// the same blob store. A held preview lives only in its process's memory, so
// each runtime that holds previews keeps a hold file under `holds/` in the
// data directory naming their contents, locked exclusively for the
// runtime's life. A sweep keeps what a locked hold file names; a hold file
// whose lock is free belongs to a runtime that has ended, and is removed.
// Hold files are written and read only under the blob lock (written shared
// or exclusive, read exclusive), so a sweep never sees one half-written and
// never takes a new one for a dead one.
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "qoz-commit/src/host.hpp"
#include "qoz-vfs/src/digest.hpp"

namespace qoz {

class PreviewHolds {
 public:
  PreviewHolds() = default;
  PreviewHolds(const PreviewHolds&) = delete;
  PreviewHolds& operator=(const PreviewHolds&) = delete;
  // Removes this runtime's hold file; a forked child leaves its parent's.
  ~PreviewHolds();

  // Replaces what this runtime's hold file names with what `contents`
  // gives, creating the file on first use. `contents` is read under this
  // object's lock, so of two threads publishing, the later reading writes
  // last. The caller holds the blob lock. On failure the held contents may
  // be swept by another runtime.
  SysResult<void> publish(const PinnedDirectory& data, const std::function<std::set<Digest>()>& contents);

 private:
  std::mutex mu_;
  PinnedDirectory data_;
  Fd dir_;
  Fd file_;
  std::string name_;
  std::uint64_t generation_ = 0;
};

// Adds what every live runtime's hold file names to `live` and removes the
// hold files of runtimes that have ended. The caller holds the blob lock
// exclusively. False when a live hold file cannot be read: then nothing
// may be removed.
bool add_held_contents(const PinnedDirectory& data, std::set<Digest>& live);

}  // namespace qoz
