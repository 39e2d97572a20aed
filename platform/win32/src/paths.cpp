/*
 * Maps the emulated program's Windows paths onto host files under the machine root, and maps host
 * paths back. split_windows resolves a path against the process-wide current directory into a
 * lower-case drive letter and a list of components. It applies the Win32 rules for ".", "..",
 * trailing dots and spaces, and forbidden characters, and join_windows rebuilds the canonical
 * "X:\..." form. to_host starts from the drive's link in the machine's dosdevices folder and walks
 * the host tree, matching each component case-insensitively through fold. to_windows picks the
 * drive whose canonical root is the longest prefix of a host path. host_name and windows_name
 * convert between wide names and UTF-8 host names, and the current directory sits in a
 * mutex-guarded state that set_current_directory changes only after checking the target is a
 * directory.
 */
#include <platform/machine.h>
#include <platform/paths.h>
#include <winerror.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

namespace platform::paths {
namespace fs = std::filesystem;

namespace {

// Either slash counts as a separator, so "a/b" and "a\b" split the same way.
bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Only ASCII letters qualify, so only a to z can be a drive letter.
bool is_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// Only ASCII upper case is lowered; drive letters are kept in this lower-case form throughout.
wchar_t lower_ascii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

// The upper-case form NTFS compares names in, for the scripts users name files in (Latin, Greek, Cyrillic).
// Locale-independent on purpose: two processes must always agree on which host file a name means.
wchar_t fold(wchar_t c) {
  // ASCII lower case becomes upper case by subtracting 32, e.g. 0x61 gives 0x41; other ASCII
  // values pass unchanged.
  if (c < 0x80) return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
  // In this block upper and lower forms lie 0x20 apart; 0xF7 is left as it is.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<wchar_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  // Here upper forms sit on even code points and lower forms on the odd ones after them, so
  // clearing bit 0 folds: 0x101 gives 0x100.
  if (c >= 0x100 && c <= 0x137) return static_cast<wchar_t>(c & ~1);
  // Here the pairing is shifted: odd values are kept and even values step down by one, e.g. 0x13A
  // gives 0x139.
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? c : static_cast<wchar_t>(c - 1);
  if (c >= 0x14A && c <= 0x177) return static_cast<wchar_t>(c & ~1);
  if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c : static_cast<wchar_t>(c - 1);
  // 0x3C2 is sent to 0x3A3, the same result as 0x3C3, rather than to 0x3A2 as plain subtraction
  // would give.
  if (c >= 0x3B1 && c <= 0x3C9) return c == 0x3C2 ? static_cast<wchar_t>(0x3A3) : static_cast<wchar_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<wchar_t>(c - 0x20);
  // This block sits 0x50 above its upper forms: 0x450 gives 0x400.
  if (c >= 0x450 && c <= 0x45F) return static_cast<wchar_t>(c - 0x50);
  return c;
}

// Holds a full "X:\..." path as join_windows writes it, starting at the root of drive C.
struct current_dir_state {
  std::mutex lock;
  std::wstring path = L"C:\\";
};

// Created on first call, so the state exists whatever order static objects are initialised in.
current_dir_state& current_state() {
  static auto* s = new current_dir_state;  // never destroyed: file calls may run during static destruction
  return *s;
}

// A Windows path split into its drive and its resolved components.
struct windows_parts {
  // 0 on success; otherwise a Win32 error code, and the other fields are incomplete.
  DWORD error = 0;
  wchar_t drive = L'c';  // lower case
  // Absolute components below the drive root after "." and ".." are resolved; never holds an empty
  // string.
  std::vector<std::wstring> components;
  // Records a trailing slash, which join_windows does not write back.
  bool trailing_separator = false;
  // Set for "\\?\" input, whose names keep their trailing dots and spaces.
  bool verbatim = false;
};

// Control characters and <>:"| are refused anywhere; * and ? pass only when allow_wildcards is
// set.
bool invalid_char(wchar_t c, bool allow_wildcards) {
  if (c < 32) return true;
  switch (c) {
    case L'<':
    case L'>':
    case L':':
    case L'"':
    case L'|':
      return true;
    case L'*':
    case L'?':
      return !allow_wildcards;
    default:
      return false;
  }
}

// Relative and drive-relative forms depend on current_directory() at the time of the call; UNC and
// device paths fail with ERROR_BAD_PATHNAME.
windows_parts split_windows(std::wstring_view in, bool wildcards_in_last) {
  windows_parts out;
  if (in.empty()) {
    out.error = ERROR_PATH_NOT_FOUND;
    return out;
  }
  std::wstring_view p = in;
  if (p.size() >= 4 && p[0] == L'\\' && p[1] == L'\\' && p[2] == L'?' && p[3] == L'\\') {
    p.remove_prefix(4);
    out.verbatim = true;
    // Only "UNC" ending the input or followed by a separator is refused, so "\\?\UNCLE" goes on as
    // a relative name.
    if (p.size() >= 3 && (p.substr(0, 3) == L"UNC" || p.substr(0, 3) == L"unc") &&
        (p.size() == 3 || is_separator(p[3]))) {
      out.error = ERROR_BAD_PATHNAME;
      return out;
    }
  } else if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
    out.error = ERROR_BAD_PATHNAME;  // \\server\share and \\.\device
    return out;
  }

  // Read once, so the whole parse sees one value even if another thread changes the directory
  // meanwhile.
  std::wstring current = current_directory();
  std::vector<std::wstring> base;
  // Skips the three-character "X:\" prefix and splits the rest, e.g. "C:\a\b" gives {"a","b"}.
  auto components_of_current = [&]() {
    std::vector<std::wstring> parts;
    std::wstring piece;
    for (size_t i = 3; i <= current.size(); ++i) {
      if (i == current.size() || current[i] == L'\\') {
        if (!piece.empty()) parts.push_back(piece);
        piece.clear();
      } else {
        piece += current[i];
      }
    }
    return parts;
  };
  const wchar_t current_drive = lower_ascii(current[0]);

  std::wstring_view rest;
  if (p.size() >= 2 && is_letter(p[0]) && p[1] == L':') {
    out.drive = lower_ascii(p[0]);
    rest = p.substr(2);
    // A drive-relative name is resolved against the current directory only on the same drive; no
    // per-drive directories are kept, so with "C:\work" current, "C:x" gives "C:\work\x" and "D:x"
    // gives "D:\x".
    if (rest.empty() || !is_separator(rest[0])) {
      if (out.drive == current_drive) base = components_of_current();  // drive-relative: "C:name"
    }
  } else if (is_separator(p[0])) {
    out.drive = current_drive;
    rest = p;
  } else {
    out.drive = current_drive;
    base = components_of_current();
    rest = p;
  }
  out.trailing_separator = !rest.empty() && is_separator(rest.back());

  std::vector<std::wstring_view> pieces;
  size_t start = 0;
  // Empty pieces are dropped, so doubled separators act as one.
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || is_separator(rest[i])) {
      if (i > start) pieces.push_back(rest.substr(start, i - start));
      start = i + 1;
    }
  }

  out.components = std::move(base);
  for (size_t k = 0; k < pieces.size(); ++k) {
    std::wstring piece(pieces[k]);
    if (piece == L".") continue;
    if (piece == L"..") {
      // ".." at the root stays at the root instead of failing: "C:\..\x" gives "C:\x".
      if (!out.components.empty()) out.components.pop_back();
      continue;
    }
    // Outside verbatim paths trailing dots and spaces are cut, and a piece made only of them, like
    // "...", disappears.
    if (!out.verbatim) {
      while (!piece.empty() && (piece.back() == L'.' || piece.back() == L' ')) piece.pop_back();
      if (piece.empty()) continue;
    }
    // "last" is the position in the written path, so after a trailing "." or ".." the piece before
    // it may not hold wildcards.
    const bool last = k + 1 == pieces.size();
    for (wchar_t c : piece) {
      if (invalid_char(c, wildcards_in_last && last)) {
        out.error = ERROR_INVALID_NAME;
        return out;
      }
    }
    out.components.push_back(std::move(piece));
  }
  return out;
}

// The drive is stored lower case, so subtracting 32 writes it upper case; no trailing separator is
// written, and no components gives "X:\".
std::wstring join_windows(const windows_parts& parts) {
  std::wstring s;
  s += static_cast<wchar_t>(parts.drive - 32);
  s += L":\\";
  for (size_t i = 0; i < parts.components.size(); ++i) {
    if (i) s += L'\\';
    s += parts.components[i];
  }
  return s;
}

// lstat does not follow links, so a dangling link still counts as present.
bool exists_no_follow(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// stat follows links, so a link to a directory counts as one.
bool host_is_directory(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The host entry of folder that matches name case-insensitively: an exact match first, then the first in
// byte order. Empty when none does (or the folder cannot be read).
std::string match_component(const fs::path& folder, const std::wstring& name) {
  // Tried first, so a name written as it is on disk costs one lookup with no directory scan.
  const std::string exact = host_name(name);
  if (exists_no_follow(folder / exact)) return exact;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  std::string best;
  // A read error ends the scan with the best name found so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string candidate = it->path().filename().string();
    // Among case variants the byte-wise smallest wins, so the choice does not depend on directory
    // order: "README" beats "Readme".
    if (names_equal(windows_name(candidate), name) && (best.empty() || candidate < best)) best = std::move(candidate);
  }
  return best;
}

// Drive 'c' gives root/dosdevices/c:.
fs::path drive_link(wchar_t drive) {
  std::string name(1, static_cast<char>(drive));
  name += ':';
  return machine::root() / "dosdevices" / name;
}

}  // namespace

// Each wchar_t is encoded alone, so surrogates become U+FFFD rather than being joined into one
// character; 0xE9 gives the bytes 0xC3 0xA9.
std::string host_name(std::wstring_view w) {
  std::string s;
  s.reserve(w.size());
  for (wchar_t wc : w) {
    auto c = static_cast<std::uint32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

// Any byte that does not start a valid shortest-form sequence is taken alone as Latin-1, so every
// host name yields some wide name.
std::wstring windows_name(std::string_view s) {
  std::wstring w;
  w.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Reads the sequence length from the lead byte's high bits: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx
    // 3, 11110xxx 4, anything else 0 (not a lead byte).
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    std::uint32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto n = static_cast<unsigned char>(s[i + k]);
      if ((n & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (n & 0x3F);
    }
    if (ok) {
      // Refuses overlong forms: C0 80 decodes to 0, below 0x80, so each byte is taken as Latin-1
      // instead.
      static constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = c >= minimum[len] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    }
    if (!ok) {
      w += static_cast<wchar_t>(b);  // not UTF-8: the byte as Latin-1
      ++i;
      continue;
    }
    w += static_cast<wchar_t>(c);
    i += len;
  }
  return w;
}

std::wstring upper_name(std::wstring_view name) {
  std::wstring out(name);
  for (auto& c : out) c = fold(c);
  return out;
}

// Compares length first and then each character through fold, with no normalisation, so composed
// and decomposed spellings differ.
bool names_equal(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

bool matches_pattern(std::wstring_view pattern, std::wstring_view name) {
  // Both patterns match every name, including names without a dot.
  if (pattern == L"*.*" || pattern == L"*") return true;
  auto glob = [](std::wstring_view pat, std::wstring_view s) {
    // star remembers the last '*' and mark the name position it has swallowed up to; on a mismatch
    // the star takes one more character and matching resumes after it, so "a*c" against "abbc"
    // backtracks until the final "c" lines up.
    size_t p = 0, n = 0, star = std::wstring_view::npos, mark = 0;
    while (n < s.size()) {
      if (p < pat.size() && (pat[p] == L'?' || (pat[p] != L'*' && fold(pat[p]) == fold(s[n])))) {
        ++p;
        ++n;
      } else if (p < pat.size() && pat[p] == L'*') {
        star = p++;
        mark = n;
      } else if (star != std::wstring_view::npos) {
        p = star + 1;
        n = ++mark;
      } else {
        return false;
      }
    }
    while (p < pat.size() && pat[p] == L'*') ++p;
    return p == pat.size();
  };
  if (glob(pattern, name)) return true;
  // "name.*" also matches "name", as it does on Windows.
  if (pattern.size() > 2 && pattern.substr(pattern.size() - 2) == L".*")
    return name.find(L'.') == std::wstring_view::npos && glob(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

// Only the part before the first dot counts, with trailing spaces cut, so "NUL.txt" and "con "
// match; COM and LPT need a digit 1 to 9, so "COM0" does not.
bool is_reserved_device_name(std::wstring_view component) {
  std::wstring_view base = component.substr(0, component.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  static constexpr std::array<std::wstring_view, 4> plain = {L"con", L"prn", L"aux", L"nul"};
  for (auto name : plain)
    if (names_equal(base, name)) return true;
  if (base.size() == 4 && base[3] >= L'1' && base[3] <= L'9')
    return names_equal(base.substr(0, 3), L"com") || names_equal(base.substr(0, 3), L"lpt");
  return false;
}

// A parse error is returned unchanged. A device name as the last component sets dev with no host
// path, and as an earlier component it gives ERROR_PATH_NOT_FOUND.
host_mapping to_host(std::wstring_view windows_path, bool wildcards_in_last) {
  host_mapping m;
  windows_parts parts = split_windows(windows_path, wildcards_in_last);
  if (parts.error) {
    m.error = parts.error;
    return m;
  }
  m.windows = join_windows(parts);
  m.trailing_separator = parts.trailing_separator;

  for (size_t i = 0; i < parts.components.size(); ++i) {
    if (!is_reserved_device_name(parts.components[i])) continue;
    if (i + 1 < parts.components.size()) {
      m.error = ERROR_PATH_NOT_FOUND;
      return m;
    }
    // Recomputes the base name the same way is_reserved_device_name does, to tell NUL from the
    // other devices.
    std::wstring_view base = std::wstring_view(parts.components[i]).substr(0, parts.components[i].find(L'.'));
    while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
    m.dev = names_equal(base, L"nul") ? device::null : device::other;
    return m;
  }

  fs::path host = drive_link(parts.drive);
  // A drive with no entry under dosdevices is an unknown drive.
  if (!exists_no_follow(host)) {
    m.error = ERROR_PATH_NOT_FOUND;
    return m;
  }
  // Most paths are written as they are on disk: one look-up settles them (an exact match wins anyway).
  {
    fs::path exact = host;
    for (const auto& c : parts.components) exact /= host_name(c);
    // When the last component may be a pattern, only its folder has to exist.
    const bool pattern = wildcards_in_last && !parts.components.empty();
    if (exists_no_follow(pattern ? exact.parent_path() : exact)) {
      m.host = std::move(exact);
      return m;
    }
  }
  bool matching = true;  // the folder reached so far exists, so names may be matched in it
  for (size_t i = 0; i < parts.components.size(); ++i) {
    const std::wstring& c = parts.components[i];
    const bool pattern = wildcards_in_last && i + 1 == parts.components.size();
    std::string name;
    // A pattern is never matched against entries; it reaches the host as written.
    if (matching && !pattern) name = match_component(host, c);
    // Once a component has no match, nothing below it can exist, so the rest are converted as
    // written and matching stops.
    if (name.empty()) {
      name = host_name(c);
      matching = false;
    }
    host /= name;
    // Matching goes on only inside a real directory; a file reached midway ends it.
    if (matching && i + 1 < parts.components.size()) matching = host_is_directory(host);
  }
  m.host = std::move(host);
  return m;
}

// Canonicalises the host path and returns nullopt when no dosdevices entry covers it.
std::optional<std::wstring> to_windows(const fs::path& host_path) {
  std::error_code ec;
  fs::path target = fs::weakly_canonical(fs::absolute(host_path, ec), ec);
  if (ec) return std::nullopt;
  const fs::path devices = machine::root() / "dosdevices";
  fs::directory_iterator it(devices, ec);
  if (ec) return std::nullopt;

  size_t best_length = 0;
  wchar_t best_drive = 0;
  fs::path best_rest;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Only entries named like "x:" count as drives.
    if (name.size() != 2 || name[1] != ':' || !is_letter(static_cast<wchar_t>(name[0]))) continue;
    std::error_code ec2;
    const fs::path drive_root = fs::canonical(it->path(), ec2);
    if (ec2) continue;
    // Component-wise prefix test.
    auto t = target.begin();
    size_t length = 0;
    bool prefix = true;
    for (auto d = drive_root.begin(); d != drive_root.end(); ++d, ++t, ++length) {
      if (t == target.end() || *t != *d) {
        prefix = false;
        break;
      }
    }
    if (!prefix) continue;
    const wchar_t drive = lower_ascii(static_cast<wchar_t>(name[0]));
    // The longest component prefix wins and ties go to the lower letter: with c: on "/" and d: on
    // "/home/u", "/home/u/f" matches 3 components for d and 1 for c, so it becomes "D:\f".
    if (length > best_length || (length == best_length && drive < best_drive)) {
      best_length = length;
      best_drive = drive;
      best_rest.clear();
      for (; t != target.end(); ++t) best_rest /= *t;
    }
  }
  if (!best_drive) return std::nullopt;

  std::wstring w;
  w += static_cast<wchar_t>(best_drive - 32);
  w += L":\\";
  bool first = true;
  for (const auto& piece : best_rest) {
    if (piece.empty()) continue;
    if (!first) w += L'\\';
    w += windows_name(piece.string());
    first = false;
  }
  return w;
}

// Wildcards are allowed in the last component, so a pattern expands without error; *error, when
// given, is set to 0 on success.
std::wstring full_path(std::wstring_view windows_path, DWORD* error) {
  windows_parts parts = split_windows(windows_path, true);
  if (error) *error = parts.error;
  if (parts.error) return {};
  return join_windows(parts);
}

// Returns a copy under the lock, so callers never see a half-written path.
std::wstring current_directory() {
  auto& s = current_state();
  std::lock_guard guard(s.lock);
  return s.path;
}

// Errors: ERROR_FILE_NOT_FOUND when the parent exists but the entry does not, ERROR_PATH_NOT_FOUND
// when the parent is missing too, ERROR_DIRECTORY for devices and files.
DWORD set_current_directory(std::wstring_view windows_path) {
  host_mapping m = to_host(windows_path);
  if (m.error) return m.error;
  if (m.dev != device::none) return ERROR_DIRECTORY;
  struct stat st;
  if (::stat(m.host.c_str(), &st) != 0)
    return host_is_directory(m.host.parent_path()) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  if (!S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
  auto& s = current_state();
  std::lock_guard guard(s.lock);
  // Stores the canonical Windows form, not the host path, so later relative paths resolve through
  // split_windows again.
  s.path = m.windows;
  return 0;
}

}  // namespace platform::paths
