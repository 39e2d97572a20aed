// MessageBoxW: recorded in the machine's journal and the session's shell record, written to standard error, shown
// on the screen when there is one (the button pressed there answers), else answered with its default button
// (winuser.h).
#include <fcntl.h>
#include <platform/machine.h>
#include <platform/message_box_journal.h>
#include <platform/screen/json.h>
#include <platform/screen_link.h>
#include <platform/shell_record.h>
#include <unistd.h>
#include <winuser.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "journal_text.h"
#include "utf8_text.h"

namespace platform::message_boxes {
namespace fs = std::filesystem;

namespace {

fs::path journal_path() { return platform::machine::root() / "message-boxes.txt"; }

using platform::win32::journal::escape;
using platform::win32::journal::unescape;

// One line per box holds the caption and text escaped, the style in hexadecimal, and 1 or 0 for
// whether an owner window was given.
void append(const record& r) {
  char style[16];
  std::snprintf(style, sizeof style, "%X", r.style);
  const std::string line =
      escape(r.caption) + "\t" + escape(r.text) + "\t" + style + "\t" + (r.owned ? "1" : "0") + "\n";
  const int fd = ::open(journal_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;  // a machine without a journal still answers the box
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
}

}  // namespace

// A line must have exactly four tab-separated fields; any other line is skipped.
std::vector<record> read_journal() {
  std::vector<record> out;
  std::ifstream in(journal_path(), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string_view> fields;
    std::string_view rest(line);
    while (true) {
      const auto tab = rest.find('\t');
      fields.push_back(rest.substr(0, tab));
      if (tab == std::string_view::npos) break;
      rest.remove_prefix(tab + 1);
    }
    if (fields.size() != 4) continue;
    record r;
    r.caption = unescape(fields[0]);
    r.text = unescape(fields[1]);
    // The style is read back in base 16, matching the %X used to write it; text that does not
    // parse gives 0.
    r.style = static_cast<UINT>(std::strtoul(std::string(fields[2]).c_str(), nullptr, 16));
    r.owned = fields[3] == "1";
    out.push_back(std::move(r));
  }
  return out;
}

void clear_journal() {
  std::error_code ec;
  fs::remove(journal_path(), ec);
}

}  // namespace platform::message_boxes

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  namespace json = platform::screen::json;
  platform::message_boxes::record r;
  r.caption = lpCaption ? lpCaption : L"Error";  // Windows' caption when none is given
  r.text = lpText ? lpText : L"";
  r.style = uType;
  r.owned = hWnd != nullptr;
  platform::message_boxes::append(r);
  platform::shell::record_message_box({static_cast<int>(::getpid()), uType, r.caption, r.text});
  std::fprintf(stderr, "[message box] %s: %s\n", platform::win32::to_utf8(r.caption).c_str(),
               platform::win32::to_utf8(r.text).c_str());

  // The buttons of each group, first to last; MB_DEFBUTTON2 and MB_DEFBUTTON3 pick a later one.
  static const int buttons[][3] = {
      {IDOK, 0, 0},     {IDOK, IDCANCEL, 0},   {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
      {IDYES, IDNO, 0}, {IDRETRY, IDCANCEL, 0}};
  // Indexed by button ID (IDOK is 1, IDCANCEL 2, up to IDNO 7), so names[IDYES] is "Yes".
  static const wchar_t* const names[] = {L"", L"OK", L"Cancel", L"Abort", L"Retry", L"Ignore", L"Yes", L"No"};
  const UINT group = uType & MB_TYPEMASK;
  // Groups past the table, such as MB_CANCELTRYCONTINUE (6), answer IDOK at once. The box has
  // already been journaled and printed, but it is never offered to the screen.
  if (group >= sizeof buttons / sizeof buttons[0]) return IDOK;
  const UINT which = (uType & MB_DEFMASK) >> 8;
  // MB_YESNOCANCEL|MB_DEFBUTTON2 gives group 3 and which 1, so the default is IDNO.
  // MB_YESNO|MB_DEFBUTTON3 gives which 2, whose slot is 0, so the default falls back to IDYES.
  // MB_DEFBUTTON4 gives which 3 and also falls back to the first button.
  const int fallback = which < 3 && buttons[group][which] != 0 ? buttons[group][which] : buttons[group][0];

  // The request carries the owner window as a decimal string, the title, the text and the group's
  // buttons, each with its ID and label.
  std::string members = "\"w\":\"" + std::to_string(reinterpret_cast<std::uintptr_t>(hWnd)) + "\",\"title\":";
  json::append_quoted(&members, platform::win32::to_utf8(r.caption));
  members += ",\"text\":";
  json::append_quoted(&members, platform::win32::to_utf8(r.text));
  members += ",\"buttons\":[";
  for (int i = 0; i < 3 && buttons[group][i] != 0; ++i) {
    if (i) members += ',';
    members += "{\"id\":" + std::to_string(buttons[group][i]) + ",\"text\":";
    json::append_quoted(&members, platform::win32::to_utf8(names[buttons[group][i]]));
    members += '}';
  }
  members += ']';
  if (auto answer = platform::screen_link::ask("msgbox", members)) {
    auto v = json::parse(*answer, 8);
    // Only an ID among this group's buttons is taken as the answer. A missing or unparsable reply,
    // or any other number, leaves the default button.
    const int b = v ? static_cast<int>(v->integer("button")) : 0;
    for (int i = 0; i < 3; ++i)
      if (b != 0 && b == buttons[group][i]) return b;
  }
  return fallback;
}
