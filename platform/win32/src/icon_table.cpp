// Icon pictures appended to binaries (platform/icon_table.h).
#include <libloaderapi.h>
#include <platform/icon_table.h>
#include <winuser.h>

#include <map>
#include <mutex>
#include <sstream>

#include "attached_block.h"
#include "user_state.h"

namespace platform {

namespace {

using pictures = std::map<std::pair<unsigned, int>, std::string>;  // (id, pixels) -> PNG

// Gives -1 for anything that is not a hex digit.
int hex_digit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Each line reads "id pixels hex". A line is skipped if its fields fail to read, its hex has an
// odd length, or it holds a non-hex digit. A later line with the same id and size replaces an
// earlier one. For example, "7 16 89504e" gives three bytes under key (7, 16).
pictures parse(const std::string& text) {
  pictures out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    unsigned id = 0;
    int pixels = 0;
    std::string hex;
    if (!(fields >> id >> pixels >> hex) || hex.size() % 2) continue;
    std::string png(hex.size() / 2, '\0');
    bool ok = true;
    for (std::size_t i = 0; i < png.size() && ok; ++i) {
      const int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
      ok = hi >= 0 && lo >= 0;
      png[i] = static_cast<char>(hi * 16 + lo);
    }
    // On a bad digit the loop has already stopped, and the partly filled png is dropped here.
    if (ok) out[{id, pixels}] = std::move(png);
  }
  return out;
}

// Each module's pictures, read once.
const pictures& module_pictures(HINSTANCE instance) {
  static std::mutex m;
  // The cache is never destroyed and grows by one entry per distinct module name.
  static auto* cache = new std::map<std::wstring, pictures>();
  std::wstring module(32768, L'\0');
  const DWORD n = GetModuleFileNameW(instance, module.data(), static_cast<DWORD>(module.size()));
  // A result that fills the whole buffer may be truncated, and n is 0 on failure. Both leave an
  // empty name, which loads no pictures.
  module.resize(n < module.size() ? n : 0);
  std::lock_guard guard(m);
  auto it = cache->find(module);
  if (it != cache->end()) return it->second;
  pictures p;
  if (!module.empty())
    if (auto text = read_attached_block(module, "winico")) p = parse(*text);
  // Modules without pictures are cached too, so their file is read at most once.
  return cache->emplace(module, std::move(p)).first->second;
}

// Standard base64 with '=' padding. For example, "Ma" is v = 0x4D6100, which gives "TWE=".
std::string base64(const std::string& in) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const unsigned a = static_cast<unsigned char>(in[i]);
    const unsigned b = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : 0;
    const unsigned c = i + 2 < in.size() ? static_cast<unsigned char>(in[i + 2]) : 0;
    const unsigned v = (a << 16) | (b << 8) | c;
    out.push_back(digits[(v >> 18) & 63]);
    out.push_back(digits[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? digits[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < in.size() ? digits[v & 63] : '=');
  }
  return out;
}

}  // namespace

// The icon table is read under its lock, which is released before the module file is read. An icon
// that is not found, or whose stored value has its top bit set, gives no picture.
std::optional<std::string> icon_png(HICON icon, int pixels) {
  if (!icon) return std::nullopt;
  HINSTANCE instance = nullptr;
  unsigned id = 0;
  {
    auto& s = win32::user::state();
    std::lock_guard guard(s.m);
    auto it = s.icons.find(reinterpret_cast<std::uintptr_t>(icon));
    if (it == s.icons.end() || (it->second.second >> 63)) return std::nullopt;
    instance = it->second.first;
    id = static_cast<unsigned>(it->second.second);
  }
  const pictures& p = module_pictures(instance);
  // The requested size is tried first, then a fallback. For example, 16 falls back to 32, while 48
  // falls back to 16.
  for (int size : {pixels, pixels == 16 ? 32 : 16})
    if (auto it = p.find({id, size}); it != p.end()) return it->second;
  return std::nullopt;
}

// Gives an empty string when no picture is found.
std::string icon_data_url(HICON icon, int pixels) {
  auto png = icon_png(icon, pixels);
  return png ? "data:image/png;base64," + base64(*png) : std::string();
}

}  // namespace platform
