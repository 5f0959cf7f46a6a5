/*
 * Resolves host paths and decides whether two of them overlap. Paths are split into components, so
 * comparisons go name by name and repeated or trailing slashes do not matter. The overlap tests do
 * not touch the file system: they see links and ".." as plain names, so callers pass folded or
 * resolved paths.
 */
#include "qoz-runtime/src/paths.hpp"

#include <climits>
#include <cstdlib>
#include <vector>

#include <unistd.h>

#include "qoz-commit/src/runtime_dir.hpp"

namespace qoz {

namespace {
std::vector<std::string> components(const std::string& p) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    if (j > i) out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}
bool is_prefix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() > b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}
}  // namespace

SysResult<std::string> real_path(const std::string& path) {
  if (path.empty()) return obrix::unexpected(SysError::os(ENOENT));
  // With a null buffer realpath allocates the result, which is copied and then freed here.
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return obrix::unexpected(SysError::last());
  std::string out(r);
  std::free(r);
  return out;
}

std::optional<std::string> make_absolute_folded(const std::string& path) {
  std::string base;
  if (path.empty() || path[0] != '/') {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return std::nullopt;
    base = buf;
  }
  std::vector<std::string> out;
  // The folding ignores links: "/a/b/../c" gives "/a/c" even if b is a link. "/../a" gives none.
  for (const std::string& part : components(base + "/" + path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (out.empty()) return std::nullopt;
      out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  std::string s;
  for (const auto& p : out) s += "/" + p;
  return s.empty() ? std::string("/") : s;
}

// Strips names from the end until the rest resolves. If /srv/l links to /data and x is missing,
// "/srv/l/x/y" collects y, then x, and gives "/data/x/y".
std::optional<std::string> canonical_with_missing_tail(const std::string& path) {
  auto abs = make_absolute_folded(path);
  if (!abs) return std::nullopt;
  std::vector<std::string> parts = components(*abs);
  std::vector<std::string> tail;
  while (true) {
    std::string cur;
    for (const auto& p : parts) cur += "/" + p;
    if (cur.empty()) cur = "/";
    auto r = real_path(cur);
    if (r) {
      std::string out = *r;
      // The tail was collected last name first, so it is appended in reverse.
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) out = join_path(out, *it);
      return out;
    }
    if (!r.error().is_not_found() || parts.empty()) return std::nullopt;
    const std::string& last = parts.back();
    if (last == "." || last == "..") return std::nullopt;
    tail.push_back(last);
    parts.pop_back();
  }
}

// "/srv/app" and "/srv/apple" do not overlap, whereas "/" has no components and overlaps every
// path.
bool paths_overlap(const std::string& a, const std::string& b) {
  auto ca = components(a), cb = components(b);
  return is_prefix(ca, cb) || is_prefix(cb, ca);
}

bool inside_runtime_directory(const std::string& workspace, const std::string& path) {
  auto w = components(workspace);
  auto p = components(path);
  w.push_back(kRuntimeDirName);
  // Equal length means the runtime directory itself, which does not count as inside.
  if (!is_prefix(w, p) || p.size() == w.size()) return false;
  const std::string& first = p[w.size()];
  return first != kTransactionsDirName && first != kCoordinationFileName;
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace qoz
