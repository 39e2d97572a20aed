// The engine's debug output: what it left out of a document, and why. It goes to standard error (the
// debugger's output on Windows); the latest lines are kept for tests (htmlayout_test.h).
#include <cstdio>
#include <deque>
#include <mutex>

#include "engine.h"
#include "htmlayout_test.h"

namespace platform::htmlayout::engine {

namespace {

constexpr std::size_t kKeptLines = 256;
constexpr std::size_t kMaxPrintable = 200;  // characters of a document's text in one line
constexpr int kLeftOutLines = 16;           // per document; then one line says that more follow unlisted

struct kept_lines {
  std::mutex m;
  std::deque<std::string> lines;
};

kept_lines& kept() {
  static auto* k = new kept_lines();
  return *k;
}

}  // namespace

void debug_output(std::string_view line) {
  std::string text = "HTMLayout: ";
  text += line;
  text += '\n';
  std::fputs(text.c_str(), stderr);
  kept_lines& k = kept();
  std::lock_guard lock(k.m);
  k.lines.emplace_back(line);
  if (k.lines.size() > kKeptLines) k.lines.pop_front();
}

std::string printable(std::wstring_view text) {
  std::wstring cut(text.substr(0, kMaxPrintable));
  std::string out;
  for (wchar_t c : cut) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    } else if (c == L'\\') {
      out += "\\\\";
    } else {
      out += to_utf8(std::wstring_view(&c, 1));
    }
  }
  if (text.size() > kMaxPrintable) out += "...";
  return out;
}

void note_left_out(view* v, const std::string& line) {
  const int n = ++v->loaded.left_out;
  if (n <= kLeftOutLines)
    debug_output(line);
  else if (n == kLeftOutLines + 1)
    debug_output("more of this document is left out; further lines are not written");
}

}  // namespace platform::htmlayout::engine

namespace platform::htmlayout::test {

std::vector<std::string> take_debug_output() {
  auto& k = engine::kept();
  std::lock_guard lock(k.m);
  std::vector<std::string> out(k.lines.begin(), k.lines.end());
  k.lines.clear();
  return out;
}

}  // namespace platform::htmlayout::test
