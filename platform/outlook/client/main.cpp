// The mail client program (OUTLOOK.EXE): a Maildir store, the object model and helper objects, the COM add-ins
// the registry names, and a window of its own showing the folder and its messages.
//
// It reads HKEY_CURRENT_USER\Software\Microsoft\Office\Outlook: "Maildir" (the store's Windows path) and, under
// "Addins", one key per add-in's ProgID whose DWORD "LoadBehavior" has bit 0 set (3: load at start-up). Each
// add-in is created through COM, asked for _IDTExtensibility2 and connected with the application object; at
// close it is told OnBeginShutdown and OnDisconnection and released, and the libraries that agree are unloaded.
//
// New mail is looked for in the store's new/ folder every 100 ms. The window (class "MailClientMainWindow",
// title "Inbox (<count>) - Mail Client") lists the messages newest first, one line each with the sender, the
// subject and the date, as far as the window is high (the last line then counts the older ones); nothing of a
// message's body is rendered, so no script in it ever runs. WM_COPYDATA with the text "/quit" closes it, as does
// WM_CLOSE.
//
// A journal of what it did goes to C:\ProgramData\MailClient\journal.txt (one line each, flushed), for the people
// and tests that watch it: "started", "add-in <ProgID> connected" or "add-in <ProgID> failed (0x...)",
// "new mail <count>", "add-in <ProgID> disconnected", "library <path> unloaded" or "... still loaded",
// "threads before add-ins: <n>" and "threads at exit: <n>" (so that a thread an add-in left behind shows),
// "stopped".
#include <dirent.h>
#include <msaddndr.h>
#include <objbase.h>
#include <platform/outlook_client.h>
#include <platform/outlook_message.h>
#include <platform/paths.h>
#include <windows.h>
#include <winreg.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr wchar_t client_key[] = L"Software\\Microsoft\\Office\\Outlook";
constexpr wchar_t window_class[] = L"MailClientMainWindow";
constexpr wchar_t item_class[] = L"MailClientItem";

std::ofstream journal_file;

void journal(const std::string& line) { journal_file << line << std::endl; }

std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 && c >= 0x20 ? static_cast<char>(c) : '?';
  return out;
}

std::wstring text_value(HKEY root, const std::wstring& path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  wchar_t data[1024] = {};
  DWORD size = sizeof(data) - sizeof(wchar_t);
  DWORD type = 0;
  const LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && type == REG_SZ ? std::wstring(data) : std::wstring();
}

DWORD dword_value(HKEY root, const std::wstring& path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD data = 0, size = sizeof(data), type = 0;
  const LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && type == REG_DWORD ? data : 0;
}

std::vector<std::wstring> add_in_names() {
  std::vector<std::wstring> out;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, (std::wstring(client_key) + L"\\Addins").c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD size = 256;
    if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.emplace_back(name, size);
  }
  RegCloseKey(key);
  return out;
}

struct loaded_add_in {
  std::wstring progid;
  std::wstring library;
  CComPtr<_IDTExtensibility2> object;
};

// What the list shows of one message, read again only when its file changed.
struct row {
  std::wstring from, subject, received;
};

struct file_stamp {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type time;
  bool operator==(const file_stamp& o) const { return size == o.size && time == o.time; }
};

struct client_state {
  CComPtr<platform::outlook::application> app;
  CComPtr<platform::outlook::mail_store> store;
  std::vector<loaded_add_in> add_ins;
  std::vector<HWND> item_windows;
  std::map<std::wstring, std::pair<file_stamp, row>> rows;  // by entry id
  std::vector<std::wstring> shown;                          // the texts of the windows shown, in order
  HWND window = nullptr;
};

client_state* state = nullptr;

// The sender as a person reads it: the display name, or the address when there is none.
std::wstring sender_of(const std::wstring& from) {
  std::wstring name = from;
  if (const auto angle = from.find(L'<'); angle != std::wstring::npos) name = from.substr(0, angle);
  const auto trim = [](std::wstring t) {
    const auto b = t.find_first_not_of(L" \t\"");
    if (b == std::wstring::npos) return std::wstring();
    return t.substr(b, t.find_last_not_of(L" \t\"") - b + 1);
  };
  name = trim(name);
  if (!name.empty()) return name;
  std::wstring address = from;
  if (const auto angle = from.find(L'<'); angle != std::wstring::npos)
    address = from.substr(angle + 1, from.find(L'>', angle) - angle - 1);
  return trim(address);
}

// "Sat, 12 Dec 2026 20:43:07 +0000" as "2026-12-12 20:43" (the sender's own clock, as written); any other text
// as it stands.
std::wstring received_of(const std::wstring& date) {
  static const wchar_t* months[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                    L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
  std::wstring text = date;
  if (const auto comma = text.find(L','); comma != std::wstring::npos) text = text.substr(comma + 1);
  int day = 0, year = 0, hour = 0, minute = 0;
  wchar_t month[4] = {};
  if (std::swscanf(text.c_str(), L" %d %3ls %d %d:%d", &day, month, &year, &hour, &minute) == 5)
    for (int m = 0; m < 12; ++m)
      if (std::wstring(month) == months[m]) {
        wchar_t out[32];
        std::swprintf(out, 32, L"%04d-%02d-%02d %02d:%02d", year, m + 1, day, hour, minute);
        return out;
      }
  return date;
}

// The window shows the folder, a heading and one line per message (sender, subject, date), newest first. Only
// messages whose files changed are read again, and the windows are made again only when what they show changed.
void refresh_window() {
  std::map<std::wstring, file_stamp> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(state->store->folder() / "cur", ec)) {
    const std::string name = e.path().filename().string();
    file_stamp stamp{e.file_size(ec), e.last_write_time(ec)};
    std::wstring id;
    for (char c : name.substr(0, name.find(':'))) id += static_cast<unsigned char>(c);
    files[id] = stamp;
    auto known = state->rows.find(id);
    if (known != state->rows.end() && known->second.first == stamp) continue;
    row r{L"", L"(unreadable)", L""};
    try {
      const platform::outlook::message m([&] {
        std::ifstream in(e.path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
      }());
      r.subject = m.root().type == "text/calendar" ? L"(meeting request)" : m.header("Subject");
      if (r.subject.empty()) r.subject = L"(no subject)";
      r.from = sender_of(m.header("From"));
      r.received = received_of(m.header("Date"));
    } catch (...) {
    }
    state->rows[id] = {stamp, r};
  }
  for (auto it = state->rows.begin(); it != state->rows.end();)
    it = files.count(it->first) ? std::next(it) : state->rows.erase(it);

  RECT client{};
  GetClientRect(state->window, &client);
  const int width = std::max<int>(client.right - client.left, 400);
  const int height = std::max<int>(client.bottom - client.top, 100);
  constexpr int line = 20, top = 28, list_x = 130;
  const int subject_x = list_x + 160, received_x = std::max(subject_x + 200, width - 124);

  // Each window: text, x, y, width.
  struct cell {
    std::wstring text;
    int x, y, cx;
  };
  std::vector<cell> cells;
  const std::size_t count = state->rows.size();
  cells.push_back({L"Inbox (" + std::to_wstring(count) + L")", 8, 4, list_x - 16});
  cells.push_back({L"From", list_x, 4, subject_x - list_x - 8});
  cells.push_back({L"Subject", subject_x, 4, received_x - subject_x - 8});
  cells.push_back({L"Received", received_x, 4, width - received_x - 4});
  if (count == 0) cells.push_back({L"No messages.", list_x, top, width - list_x - 4});
  const std::size_t fit = static_cast<std::size_t>(std::max(1, (height - top) / line));
  std::size_t n = 0;
  for (auto it = state->rows.rbegin(); it != state->rows.rend(); ++it, ++n) {  // newest (highest name) first
    const int y = top + static_cast<int>(n) * line;
    if (n + 1 == fit && count > fit) {
      cells.push_back(
          {L"\u2026 and " + std::to_wstring(count - n) + L" older messages", list_x, y, width - list_x - 4});
      break;
    }
    const row& r = it->second.second;
    cells.push_back({r.from, list_x, y, subject_x - list_x - 8});
    cells.push_back({r.subject, subject_x, y, received_x - subject_x - 8});
    cells.push_back({r.received, received_x, y, width - received_x - 4});
  }
  std::vector<std::wstring> shown;
  for (const auto& c : cells)
    shown.push_back(c.text + L"|" + std::to_wstring(c.x) + L"," + std::to_wstring(c.y) + L"," + std::to_wstring(c.cx));
  if (shown == state->shown) return;
  for (HWND w : state->item_windows) DestroyWindow(w);
  state->item_windows.clear();
  for (const auto& c : cells)
    state->item_windows.push_back(CreateWindowExW(0, item_class, c.text.c_str(), WS_CHILD | WS_VISIBLE, c.x, c.y,
                                                  std::max(c.cx, 10), line, state->window, nullptr, nullptr, nullptr));
  state->shown = std::move(shown);
  SetWindowTextW(state->window, (L"Inbox (" + std::to_wstring(count) + L") - Mail Client").c_str());
}

LRESULT CALLBACK window_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_SIZE:
      if (state != nullptr && state->window == hwnd) refresh_window();
      return 0;
    case WM_TIMER:
      if (state != nullptr) {
        const int delivered = state->app->check_new_mail();
        if (delivered > 0) journal("new mail " + std::to_string(delivered));
        refresh_window();
      }
      return 0;
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      const std::wstring text(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
      if (text == L"/quit") PostMessageW(hwnd, WM_CLOSE, 0, 0);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

std::wstring library_of(const std::wstring& progid) {
  CLSID clsid{};
  if (FAILED(CLSIDFromProgID(progid.c_str(), &clsid))) return {};
  wchar_t text[40];
  StringFromGUID2(clsid, text, 40);
  return text_value(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + text + L"\\InprocServer32", nullptr);
}

void load_add_ins() {
  for (const auto& progid : add_in_names()) {
    if ((dword_value(HKEY_CURRENT_USER, std::wstring(client_key) + L"\\Addins\\" + progid, L"LoadBehavior") & 1) == 0)
      continue;
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(progid.c_str(), &clsid);
    CComPtr<_IDTExtensibility2> addin;
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, _IDTExtensibility2::iid,
                            reinterpret_cast<void**>(&addin));
    if (SUCCEEDED(hr))
      hr = addin->OnConnection(static_cast<_Application*>(state->app.get()), ext_cm_Startup, nullptr, nullptr);
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(hr));
    if (FAILED(hr)) {
      journal("add-in " + narrow(progid) + " failed (" + code + ")");
      continue;
    }
    journal("add-in " + narrow(progid) + " connected");
    state->add_ins.push_back({progid, library_of(progid), addin});
  }
  for (auto& a : state->add_ins) a.object->OnStartupComplete(nullptr);
}

void unload_add_ins() {
  for (auto& a : state->add_ins) a.object->OnBeginShutdown(nullptr);
  for (auto& a : state->add_ins) {
    a.object->OnDisconnection(ext_dm_HostShutdown, nullptr);
    a.object.Release();
    journal("add-in " + narrow(a.progid) + " disconnected");
  }
  CoFreeUnusedLibraries();
  for (auto& a : state->add_ins)
    if (!a.library.empty())
      journal("library " + narrow(a.library) +
              (GetModuleHandleW(a.library.c_str()) == nullptr ? " unloaded" : " still loaded"));
}

int thread_count() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

}  // namespace

int main() {
  const auto journal_path = platform::paths::to_host(L"C:\\ProgramData\\MailClient\\journal.txt").host;
  std::filesystem::create_directories(journal_path.parent_path());
  journal_file.open(journal_path, std::ios::app);
  journal("started");

  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int code = 0;
  {
    client_state s;
    state = &s;
    std::wstring maildir = text_value(HKEY_CURRENT_USER, client_key, L"Maildir");
    if (maildir.empty()) maildir = L"C:\\Mail\\Maildir";
    s.app = platform::com::make<platform::outlook::application>();
    s.store = s.app->add_store({L"Personal Folders", maildir, 2, 0});
    s.app->register_helper_classes();

    WNDCLASSW wc{};
    wc.lpfnWndProc = window_procedure;
    wc.lpszClassName = window_class;
    RegisterClassW(&wc);
    WNDCLASSW ic{};
    ic.lpfnWndProc = DefWindowProcW;
    ic.lpszClassName = item_class;
    RegisterClassW(&ic);
    s.window = CreateWindowExW(0, window_class, L"Inbox - Mail Client", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 900,
                               520, nullptr, nullptr, nullptr, nullptr);

    journal("threads before add-ins: " + std::to_string(thread_count()));
    load_add_ins();
    SetTimer(s.window, 1, 100, nullptr);
    refresh_window();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    unload_add_ins();
    s.app->revoke_helper_classes();
    s.store.Release();
    s.app.Release();
    state = nullptr;
  }
  CoUninitialize();
  journal("threads at exit: " + std::to_string(thread_count()));
  journal("stopped");
  return code;
}
