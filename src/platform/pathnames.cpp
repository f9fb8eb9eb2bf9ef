// Lexical path handling after the rules of Go's path/filepath, for both
// flavours, so the Windows behaviour is tested on every host.

#include "platform/pathnames.h"

#include "common/case_folding.h"
#include "common/text.h"

namespace orl::pathnames {

namespace {

bool isSlash(Flavour f, char c) { return c == '/' || (f == Flavour::windows && c == '\\'); }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char a = s[i] == '/' ? '\\' : s[i];
    if (asciiLower(a) != asciiLower(prefix[i])) return false;
  }
  return true;
}

// Length of a UNC-style volume: everything up to the second separator
// after prefixLength ("\\host\share" of "\\host\share\dir").
std::size_t uncLength(std::string_view path, std::size_t prefixLength) {
  int count = 0;
  for (std::size_t i = prefixLength; i < path.size(); ++i) {
    if (isSlash(Flavour::windows, path[i])) {
      if (++count == 2) return i;
    }
  }
  return path.size();
}

std::string fromSlash(Flavour f, std::string s) {
  if (f == Flavour::windows) {
    for (char& c : s) {
      if (c == '/') c = '\\';
    }
  }
  return s;
}

// Path comparison of the flavour: Windows ignores letter case.
bool sameWord(Flavour f, std::string_view a, std::string_view b) {
  return f == Flavour::windows ? equalFold(a, b) : a == b;
}

}  // namespace

Flavour native() {
#ifdef _WIN32
  return Flavour::windows;
#else
  return Flavour::posix;
#endif
}

char separator(Flavour f) { return f == Flavour::windows ? '\\' : '/'; }

bool isSeparator(Flavour f, char c) { return isSlash(f, c); }

std::size_t volumeNameLength(Flavour f, std::string_view path) {
  if (f == Flavour::posix) return 0;
  if (path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0])) return 2;
  if (path.empty() || !isSlash(f, path[0])) return 0;
  if (hasPrefixFold(path, "\\\\.\\UNC")) return uncLength(path, 8);
  if (hasPrefixFold(path, "\\\\.") || hasPrefixFold(path, "\\\\?") || hasPrefixFold(path, "\\??")) {
    // Device path: the element after the prefix belongs to the volume
    // ("\\?\C:", "\\.\pipe").
    if (path.size() == 3) return 3;
    if (path.size() > 3 && !isSlash(f, path[3])) return 0;
    for (std::size_t i = 4; i < path.size(); ++i) {
      if (isSlash(f, path[i])) return i;
    }
    return path.size();
  }
  if (path.size() >= 2 && isSlash(f, path[1])) return uncLength(path, 2);
  return 0;
}

std::string clean(Flavour f, std::string_view original) {
  const std::size_t volLen = volumeNameLength(f, original);
  const std::string_view path = original.substr(volLen);
  if (path.empty()) {
    if (volLen > 1 && isSlash(f, original[0]) && isSlash(f, original[1])) {
      return fromSlash(f, std::string(original));  // a UNC volume alone
    }
    return std::string(original) + ".";
  }
  const char sep = separator(f);
  const bool rooted = isSlash(f, path[0]);
  const std::size_t n = path.size();
  std::string out;
  std::size_t r = 0;
  std::size_t dotdot = 0;  // where backtracking by ".." must stop
  if (rooted) {
    out.push_back(sep);
    r = dotdot = 1;
  }
  while (r < n) {
    if (isSlash(f, path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSlash(f, path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSlash(f, path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        // Back up to the separator before the last element, dropping it too.
        std::size_t w = out.size() - 1;
        while (w > dotdot && !isSlash(f, out[w])) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back(sep);
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(sep);
      for (; r < n && !isSlash(f, path[r]); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out = ".";
  // Only a result that differs from a prefix of the input gets the guards.
  if (f == Flavour::windows && volLen == 0 && !path.starts_with(out)) {
    // Cleaning must not turn "a\..\c:" into the drive-relative "c:", nor
    // "\a\..\??\c:" into a device path.
    for (char c : out) {
      if (isSlash(f, c)) break;
      if (c == ':') {
        out.insert(0, ".\\");
        break;
      }
    }
    if (out.size() >= 3 && isSlash(f, out[0]) && out[1] == '?' && out[2] == '?') {
      out.insert(0, "\\.");
    }
  }
  return fromSlash(f, std::string(original.substr(0, volLen)) + out);
}

std::string join(Flavour f, std::initializer_list<std::string_view> parts) {
  std::string joined;
  char last = 0;
  for (std::string_view e : parts) {
    if (f == Flavour::posix) {
      if (e.empty()) continue;
      if (!joined.empty()) joined.push_back('/');
      joined += e;
      continue;
    }
    if (joined.empty()) {
      // The first non-empty element goes in unchanged.
    } else if (isSlash(f, last)) {
      // Never build a UNC prefix out of elements that were not one.
      while (!e.empty() && isSlash(f, e[0])) e.remove_prefix(1);
      if (joined.size() == 1 && e.starts_with("??") && (e.size() == 2 || isSlash(f, e[2]))) {
        joined += ".\\";
      }
    } else if (last == ':') {
      // "C:" joined with "f" stays drive-relative: "C:f".
    } else {
      joined.push_back('\\');
      last = '\\';
    }
    if (!e.empty()) {
      joined += e;
      last = e.back();
    }
  }
  if (joined.empty()) return "";
  return clean(f, joined);
}

std::string join(Flavour f, std::string_view a, std::string_view b) { return join(f, {a, b}); }

bool isAbsolute(Flavour f, std::string_view path) {
  if (f == Flavour::posix) return !path.empty() && path[0] == '/';
  const std::size_t l = volumeNameLength(f, path);
  if (l == 0) return false;
  if (isSlash(f, path[0]) && isSlash(f, path[1])) return true;
  path.remove_prefix(l);
  return !path.empty() && isSlash(f, path[0]);
}

std::string parent(Flavour f, std::string_view path) {
  const std::size_t volLen = volumeNameLength(f, path);
  const std::string vol = fromSlash(f, std::string(path.substr(0, volLen)));
  std::size_t i = path.size();
  while (i > volLen && !isSlash(f, path[i - 1])) --i;
  const std::string dir = clean(f, path.substr(volLen, i - volLen));
  if (dir == "." && volLen > 2) return vol;  // a UNC volume is its own parent
  return vol + dir;
}

std::string baseName(Flavour f, std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSlash(f, path.back())) path.remove_suffix(1);
  path.remove_prefix(volumeNameLength(f, path));
  const std::size_t cut = path.find_last_of(f == Flavour::windows ? "/\\" : "/");
  if (cut != std::string_view::npos) path.remove_prefix(cut + 1);
  if (path.empty()) return std::string(1, separator(f));
  return std::string(path);
}

bool relative(Flavour f, std::string_view basePath, std::string_view targetPath, std::string& out) {
  const char sep = separator(f);
  const std::string baseVol =
      fromSlash(f, std::string(basePath.substr(0, volumeNameLength(f, basePath))));
  const std::string targVol =
      fromSlash(f, std::string(targetPath.substr(0, volumeNameLength(f, targetPath))));
  std::string base = clean(f, basePath);
  std::string targ = clean(f, targetPath);
  if (sameWord(f, targ, base)) {
    out = ".";
    return true;
  }
  base.erase(0, baseVol.size());
  targ.erase(0, targVol.size());
  if (base == ".") {
    base.clear();
  } else if (base.empty() && volumeNameLength(f, baseVol) > 2) {
    base = std::string(1, sep);  // a bare UNC volume counts as rooted
  }
  const bool baseSlashed = !base.empty() && base[0] == sep;
  const bool targSlashed = !targ.empty() && targ[0] == sep;
  if (baseSlashed != targSlashed || !sameWord(f, baseVol, targVol)) return false;

  // Move b0..bi and t0..ti to the first elements that differ.
  const std::size_t bl = base.size();
  const std::size_t tl = targ.size();
  std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != sep) ++bi;
    while (ti < tl && targ[ti] != sep) ++ti;
    if (!sameWord(f, std::string_view(targ).substr(t0, ti - t0),
                  std::string_view(base).substr(b0, bi - b0))) {
      break;
    }
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  if (std::string_view(base).substr(b0, bi - b0) == "..") return false;
  if (b0 != bl) {
    // Elements of base are left: go up past each of them, then down.
    std::string result = "..";
    for (std::size_t i = b0; i < bl; ++i) {
      if (base[i] == sep) {
        result.push_back(sep);
        result += "..";
      }
    }
    if (t0 != tl) {
      result.push_back(sep);
      result += targ.substr(t0);
    }
    out = result;
    return true;
  }
  out = targ.substr(t0);
  return true;
}

}  // namespace orl::pathnames
