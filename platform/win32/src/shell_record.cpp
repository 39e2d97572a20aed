// The session's shell journal (platform/shell_record.h): one line per thing shown, fields separated by tabs,
// "\" tab and line breaks escaped; texts in UTF-8.
//   icon  pid window id callback icon hidden tip        the icon as it now is (added or changed)
//   gone  pid window id                                 the icon removed
//   balloon pid window id kind timeout title text
//   menu  pid x y chosen-or-"-"  item...                item: "s" separator, "g<text>" grayed, "e<text>"
//   box   pid type caption text
//   elevate pid verb program parameters
//   refuse pid verb program parameters reason          an elevation refused (the image did not verify)
//   restart                                             the shell restarted: every icon before it is gone
#include <fcntl.h>
#include <platform/machine.h>
#include <platform/shell_record.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>

#include "journal_text.h"
#include "utf8_text.h"

namespace platform::shell {
namespace {

// Every writer and reader in the session goes through this one file, so the record spans all
// processes that share the session run folder.
std::filesystem::path journal_path() { return platform::machine::session_run_folder() / "shell-journal.txt"; }

using platform::win32::journal::escape;
using platform::win32::journal::unescape;

// Each line is written with one write on a descriptor opened with O_APPEND, so lines from
// concurrent processes land whole at the end. The write is retried only on EINTR. If the file
// cannot be opened, the line is dropped.
void append(const std::string& line) {
  std::string l = line + "\n";
  const int fd = ::open(journal_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;  // the shell shows on without its record
  ssize_t r;
  do {
    r = ::write(fd, l.data(), l.size());
  } while (r < 0 && errno == EINTR);
  ::close(fd);
}

// The whole file is reread on every query. Each line is split at every tab without unescaping, and
// empty fields are kept, so "a\t\tb" gives three fields. A missing file gives no lines.
std::vector<std::vector<std::string>> lines() {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(journal_path(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::string_view rest(line);
    while (true) {
      const auto tab = rest.find('\t');
      fields.emplace_back(rest.substr(0, tab));
      if (tab == std::string_view::npos) break;
      rest.remove_prefix(tab + 1);
    }
    out.push_back(std::move(fields));
  }
  return out;
}

// A field that stoll cannot parse, or that is out of range, reads as 0 instead of throwing.
long long number(const std::string& s) {
  try {
    return std::stoll(s);
  } catch (...) {
    return 0;
  }
}

std::uint64_t unsigned_number(const std::string& s) {
  try {
    return std::stoull(s);
  } catch (...) {
    return 0;
  }
}

// Signal 0 only probes whether the process exists. EPERM means it exists under another owner. A
// pid of 0 or below counts as dead, since kill would otherwise address a process group.
bool alive(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::string head(const char* kind, int pid) { return std::string(kind) + "\t" + std::to_string(pid); }

}  // namespace

// Each icon line carries the icon's whole current state, so readers only need the latest line for
// each icon.
void record_icon(const tray_icon& i) {
  append(head("icon", ::getpid()) + "\t" + std::to_string(i.window) + "\t" + std::to_string(i.id) + "\t" +
         std::to_string(i.callback) + "\t" + std::to_string(i.icon) + "\t" + (i.hidden ? "1" : "0") + "\t" +
         escape(i.tip));
}

void record_icon_gone(std::uint64_t window, unsigned id) {
  append(head("gone", ::getpid()) + "\t" + std::to_string(window) + "\t" + std::to_string(id));
}

void record_balloon(const balloon& b) {
  append(head("balloon", ::getpid()) + "\t" + std::to_string(b.window) + "\t" + std::to_string(b.id) + "\t" +
         std::to_string(b.kind) + "\t" + std::to_string(b.timeout) + "\t" + escape(b.title) + "\t" + escape(b.text));
}

// The chosen field is "c" plus the text, or "-" for none, so a chosen empty item ("c") differs
// from no choice. Each item is "s", "g"+text or "e"+text.
void record_menu(const menu& m) {
  std::string line = head("menu", ::getpid()) + "\t" + std::to_string(m.x) + "\t" + std::to_string(m.y) + "\t" +
                     (m.chosen ? "c" + escape(*m.chosen) : std::string("-"));
  for (const auto& i : m.items)
    line += "\t" + (i.separator ? std::string("s") : (i.grayed ? "g" : "e") + escape(i.text));
  append(line);
}

void record_message_box(const message_box& b) {
  append(head("box", ::getpid()) + "\t" + std::to_string(b.type) + "\t" + escape(b.caption) + "\t" + escape(b.text));
}

void record_elevation(const elevation& e) {
  append(head("elevate", ::getpid()) + "\t" + escape(e.verb) + "\t" + escape(e.program) + "\t" + escape(e.parameters));
}

void record_refused_elevation(const elevation& e) {
  append(head("refuse", ::getpid()) + "\t" + escape(e.verb) + "\t" + escape(e.program) + "\t" + escape(e.parameters) +
         "\t" + escape(e.reason));
}

// Replays the journal in order, keyed by pid, window and id. Every icon or gone line first removes
// the earlier entry with that key, so the last line wins, and a restart empties the area. For
// example "icon 5 1 1" followed by "gone 5 1 1" leaves nothing.
std::vector<tray_icon> icons() {
  std::vector<tray_icon> area;
  for (const auto& f : lines()) {
    if (f.empty()) continue;
    if (f[0] == "restart") {
      area.clear();
      continue;
    }
    if (f.size() < 4 || (f[0] != "icon" && f[0] != "gone")) continue;
    tray_icon i;
    i.pid = static_cast<int>(number(f[1]));
    i.window = unsigned_number(f[2]);
    i.id = static_cast<unsigned>(number(f[3]));
    std::erase_if(area, [&](const tray_icon& o) { return o.pid == i.pid && o.window == i.window && o.id == i.id; });
    // An icon line with too few fields still removes the earlier entry but adds no new one.
    if (f[0] == "gone" || f.size() < 8) continue;
    i.callback = static_cast<unsigned>(number(f[4]));
    i.icon = static_cast<unsigned>(number(f[5]));
    i.hidden = f[6] == "1";
    i.tip = unescape(f[7]);
    area.push_back(std::move(i));
  }
  // Icons whose process is no longer alive are dropped when read, since a process that exits
  // records no gone line here.
  std::erase_if(area, [](const tray_icon& i) { return !alive(i.pid); });
  return area;
}

// Every balloon line is returned in journal order; restart lines do not clear balloons.
std::vector<balloon> balloons() {
  std::vector<balloon> out;
  for (const auto& f : lines()) {
    if (f.size() < 8 || f[0] != "balloon") continue;
    balloon b;
    b.pid = static_cast<int>(number(f[1]));
    b.window = unsigned_number(f[2]);
    b.id = static_cast<unsigned>(number(f[3]));
    b.kind = static_cast<unsigned>(number(f[4]));
    b.timeout = static_cast<unsigned>(number(f[5]));
    b.title = unescape(f[6]);
    b.text = unescape(f[7]);
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<menu> menus() {
  std::vector<menu> out;
  for (const auto& f : lines()) {
    if (f.size() < 5 || f[0] != "menu") continue;
    menu m;
    m.pid = static_cast<int>(number(f[1]));
    m.x = static_cast<int>(number(f[2]));
    m.y = static_cast<int>(number(f[3]));
    // The choice is set only for a field starting with 'c'; "-" leaves it unset.
    if (!f[4].empty() && f[4][0] == 'c') m.chosen = unescape(std::string_view(f[4]).substr(1));
    for (size_t k = 5; k < f.size(); ++k) {
      menu_item i;
      // Only the exact field "s" is a separator. For other fields the first character is the state
      // ('g' grayed, anything else enabled) and the rest is the text. An empty field gives a
      // default item.
      if (f[k] == "s") {
        i.separator = true;
      } else if (!f[k].empty()) {
        i.grayed = f[k][0] == 'g';
        i.text = unescape(std::string_view(f[k]).substr(1));
      }
      m.items.push_back(std::move(i));
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<message_box> message_boxes() {
  std::vector<message_box> out;
  for (const auto& f : lines()) {
    if (f.size() < 5 || f[0] != "box") continue;
    out.push_back(
        {static_cast<int>(number(f[1])), static_cast<unsigned>(number(f[2])), unescape(f[3]), unescape(f[4])});
  }
  return out;
}

std::vector<elevation> elevations() {
  std::vector<elevation> out;
  for (const auto& f : lines()) {
    if (f.size() < 5 || f[0] != "elevate") continue;
    // An elevate line has no reason field, so reason stays empty.
    out.push_back({static_cast<int>(number(f[1])), unescape(f[2]), unescape(f[3]), unescape(f[4]), {}});
  }
  return out;
}

std::vector<elevation> refused_elevations() {
  std::vector<elevation> out;
  for (const auto& f : lines()) {
    if (f.size() < 6 || f[0] != "refuse") continue;
    out.push_back({static_cast<int>(number(f[1])), unescape(f[2]), unescape(f[3]), unescape(f[4]), unescape(f[5])});
  }
  return out;
}

// Removing the file forgets every record, including restarts. A removal error is ignored, and the
// next append creates the file again.
void clear_record() {
  std::error_code ec;
  std::filesystem::remove(journal_path(), ec);
}

namespace detail {
// The restart line carries the pid of the process that recorded it.
void record_restart() { append("restart\t" + std::to_string(::getpid())); }

std::vector<int> restarts() {
  std::vector<int> out;
  for (const auto& f : lines())
    if (!f.empty() && f[0] == "restart") out.push_back(f.size() > 1 ? static_cast<int>(number(f[1])) : 0);
  return out;
}
}  // namespace detail

}  // namespace platform::shell
