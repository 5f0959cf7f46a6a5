/*
 * Compiles glob text into a list of segments and tests paths against the result. compile_glob does
 * all the checking up front, so the matchers rely on what it leaves: at least one segment, none of
 * them empty, "." or "..". match_protected goes through a pattern list in order, skips entries
 * whose mask lacks the access bit, and sends a one-segment pattern to match_segment with the last
 * path segment and other patterns to match_whole with the full path. The built-in list passes
 * through the same compiler on first use, and its sort order decides which pattern is reported
 * when several match.
 */
#include "qoz-policy/src/glob.hpp"

#include <algorithm>

#include "obrix-types/src/internal_error.hpp"

namespace qoz {

std::string_view glob_error_name(GlobError e) noexcept {
  // The order follows the GlobError values, and a value past 6 reads as "Empty".
  static constexpr std::string_view names[] = {"Empty",           "Absolute",        "Backslash",
                                               "NulByte",         "ParentComponent", "InvalidGlobstar",
                                               "UnsupportedMetacharacter"};
  auto i = static_cast<unsigned>(e);
  return i < 7 ? names[i] : names[0];
}

obrix::Result<GlobPattern, GlobError> compile_glob(std::string_view text, std::uint16_t mask) {
  if (text.empty()) return obrix::unexpected(GlobError::Empty);
  if (text[0] == '/') return obrix::unexpected(GlobError::Absolute);
  if (text.find('\\') != std::string_view::npos) return obrix::unexpected(GlobError::Backslash);
  if (text.find('\0') != std::string_view::npos) return obrix::unexpected(GlobError::NulByte);
  if (text.find_first_of("?[]") != std::string_view::npos)
    return obrix::unexpected(GlobError::UnsupportedMetacharacter);
  GlobPattern g;
  g.text = std::string(text);
  g.mask = mask;
  std::size_t pos = 0;
  // The bound includes text.size() so that a trailing slash ends normally: "a/" yields "a", then
  // one empty piece that is dropped.
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") return obrix::unexpected(GlobError::ParentComponent);
    if (piece != "**" && piece.size() >= 3 && piece.find("**") != std::string_view::npos)
      return obrix::unexpected(GlobError::InvalidGlobstar);
    g.segments.emplace_back(piece);
  }
  // Text such as "." or "./" passes the first check but has no segments left.
  if (g.segments.empty()) return obrix::unexpected(GlobError::Empty);
  g.basename = g.segments.size() == 1 && g.segments[0] != "**";
  return g;
}

// Greedy match that remembers only the latest star. For "*.pem" on "a.pem" the star first takes
// nothing, "." fails against "a", the star grows by one byte and the rest matches.
bool match_segment(std::string_view glob, std::string_view text) noexcept {
  std::size_t g = 0, t = 0;
  std::size_t star = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    // The star test comes before the literal one, so a "*" byte in the path cannot use up the
    // wildcard.
    if (g < glob.size() && glob[g] == '*') {
      star = ++g;
      star_t = t;
    } else if (g < glob.size() && glob[g] == text[t]) {
      ++g;
      ++t;
    } else if (star != std::string_view::npos) {
      // Returning to the latest star is enough: earlier stars took their shortest match, which
      // leaves the most text for what follows.
      g = star;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

namespace {

bool match_whole(const GlobPattern& p, const std::string_view* segs, std::size_t n) {
  if (n < 63) {
    // Bit i set: the first i path segments can be matched so far.
    std::uint64_t reach = 1;
    // Bits 0 to n are valid positions. The depth limit above keeps this shift at 63 or less,
    // within the 64-bit word.
    const std::uint64_t all = (std::uint64_t{1} << (n + 1)) - 1;
    for (const auto& gs : p.segments) {
      std::uint64_t next = 0;
      if (gs == "**") {
        // With n = 3 and reach = 0b0100 the lowest set bit minus one is 0b0011, so next becomes
        // 0b1100. The first reachable position stays in, which lets "**" stand for no segments.
        next = all & ~((reach & (~reach + 1)) - 1);  // every position from the first reachable one
      } else {
        // Shifting all drops position n, which has no segment after it to read.
        for (std::uint64_t r = reach & (all >> 1); r != 0; r &= r - 1) {
          const auto i = static_cast<std::size_t>(__builtin_ctzll(r));
          if (match_segment(gs, segs[i])) next |= std::uint64_t{2} << i;
        }
      }
      if (next == 0) return false;
      reach = next;
    }
    return ((reach >> n) & 1) != 0;
  }
  // Deeper paths: the same walk with one flag per position.
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  for (const auto& gs : p.segments) {
    std::fill(next.begin(), next.end(), 0);
    // Once a position is reachable, it and all later ones stay on, as in the bit form.
    if (gs == "**") {
      bool on = false;
      for (std::size_t i = 0; i <= n; ++i) {
        on = on || reach[i];
        next[i] = on;
      }
    } else {
      bool any = false;
      for (std::size_t i = 0; i < n; ++i)
        if (reach[i] && match_segment(gs, segs[i])) next[i + 1] = any = 1;
      if (!any) return false;
    }
    reach.swap(next);
  }
  return reach[n];
}

}  // namespace

std::optional<ProtectedHit> match_protected(const ProtectedPatterns& patterns, const VPath& path,
                                            AccessKind access) {
  std::uint16_t bit = access_bit(access);
  // The path's segments, inline for ordinary depths.
  constexpr std::size_t kInline = 32;
  std::string_view inline_segs[kInline];
  std::vector<std::string_view> more;
  const std::string_view* segs = inline_segs;
  std::size_t n = 0;
  bool split = false;
  for (const auto& p : patterns) {
    if (!(p.mask & bit)) continue;
    if (!split) {
      // The root keeps n at 0, so a basename pattern cannot match it, though a lone "**" would.
      if (!path.is_root()) {
        std::string_view t = path.view();
        std::size_t pos = 0;
        while (true) {
          auto end = t.find('/', pos);
          std::string_view seg = t.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
          if (n < kInline) {
            inline_segs[n] = seg;
          } else {
            // The 33rd segment moves the first 32 over, so the vector then holds the full path.
            // segs is set after the loop because push_back may move the storage.
            if (more.empty()) more.assign(inline_segs, inline_segs + kInline);
            more.push_back(seg);
          }
          ++n;
          if (end == std::string_view::npos) break;
          pos = end + 1;
        }
        if (!more.empty()) segs = more.data();
      }
      split = true;
    }
    bool hit;
    if (p.basename)
      hit = n != 0 && match_segment(p.segments[0], segs[n - 1]);
    else
      hit = match_whole(p, segs, n);
    if (hit) return ProtectedHit{path.text(), p.text, access};
  }
  return std::nullopt;
}

const ProtectedPatterns& builtin_patterns() {
  static const ProtectedPatterns patterns = [] {
    ProtectedPatterns out;
    auto add = [&](std::initializer_list<const char*> texts, std::uint16_t mask, const char* what) {
      for (const char* t : texts) {
        auto g = compile_glob(t, mask);
        obrix::invariant(g.ok(), what);
        out.push_back(std::move(g).value());
      }
    };
    add({".env", ".env/**", ".env.*", ".env.*/**", "**/.env", "**/.env/**", "**/.env.*", "**/.env.*/**",
         "**/secrets/**", "**/id_rsa", "**/id_rsa.pub", "*.pem", "*.key", "**/*.pem", "**/*.key",
         "**/credentials.json", "**/*_credentials.json", "**/.ssh/**"},
        255, "built-in protected patterns are valid");
    add({".qoz-runtime", ".qoz-runtime/**", ".qoz-runtime-owner", "**/.qoz-runtime-owner"}, 255,
        "built-in protected patterns are valid");
    // 248 is 255 without its three lowest bits: writes to these paths match, listing does not.
    add({".git", ".git/**"}, 248, "built-in git patterns are valid");
    // Sorting puts equal texts side by side, which the merge below needs to join their masks.
    std::sort(out.begin(), out.end(), [](const GlobPattern& a, const GlobPattern& b) {
      if (a.text != b.text) return a.text < b.text;
      return a.mask < b.mask;
    });
    ProtectedPatterns merged;
    for (auto& p : out) {
      if (!merged.empty() && merged.back().text == p.text)
        merged.back().mask |= p.mask;
      else
        merged.push_back(std::move(p));
    }
    return merged;
  }();
  return patterns;
}

}  // namespace qoz
