#pragma once
// How the bytes of a captured file or symlink are read on first use. The
// capture makes one source per non-directory node; the snapshot node keeps it
// (shared) and calls load at most once successfully, under the node's lock.
#include <memory>
#include <string>

#include "obrix-types/src/result.hpp"
#include "qoz-vfs/src/stamp.hpp"

namespace qoz {

struct CapturedContent {
  FileStamp stamp;        // taken by name just before the bytes were read
  FileStamp stamp_after;  // taken by name just after
  std::string bytes;      // a file's contents or a symlink's target text
};

class LazyContentSource {
 public:
  virtual ~LazyContentSource() = default;
  // The node's bytes, or an error message text: "snapshot node changed before
  // lazy capture" when the node no longer has the expected stamp, else the
  // display text of the capture error. Safe to call from any thread.
  virtual obrix::Result<CapturedContent, std::string> load(const FileStamp& expected) const = 0;
};

using SharedContentSource = std::shared_ptr<const LazyContentSource>;

}  // namespace qoz
