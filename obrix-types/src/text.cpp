#include "obrix-types/src/text.hpp"

namespace obrix {

std::string cut_outside_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  // Back up over continuation bytes so no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  out += "\xE2\x80\xA6";
  return out;
}

}  // namespace obrix
