#pragma once
// Line and column lookup and traceback previews over a program's source,
// built only when an error needs them.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "obrix-types/src/exceptions.hpp"

namespace obrix {


struct SourcePreview {
  CodeLoc start;
  CodeLoc end;
  std::shared_ptr<const std::string> text;
};

class SourceMap {
 public:
  explicit SourceMap(std::string_view source);

  struct LineCol {
    std::size_t line_index;
    CodeLoc loc;
  };
  LineCol line_col(std::uint32_t offset) const;
  std::string_view line_text(std::size_t line_index) const;
  // The preview of [start, end): one whole line, or the lines of the range
  // with their common indentation removed ("...<n lines>..." in place of
  // the middle when more than three).
  SourcePreview preview(std::uint32_t start, std::uint32_t end);

  std::size_t line_count() const { return line_starts_.size(); }

 private:
  std::string_view source_;
  std::vector<std::uint32_t> line_starts_;
  absl::flat_hash_map<std::size_t, std::shared_ptr<const std::string>> cache_;
};

}  // namespace obrix
