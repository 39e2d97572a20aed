// The mail client program (OUTLOOK.EXE): a Maildir store, the object model and helper objects, the COM add-ins
// the registry names, and a window of its own showing the folder and its messages.
//
// It reads HKEY_CURRENT_USER\Software\Microsoft\Office\Outlook: "Maildir" (the store's Windows path) and, under
// "Addins", one key per add-in's ProgID whose DWORD "LoadBehavior" has bit 0 set (3: load at start-up). Each
// add-in is created through COM, asked for _IDTExtensibility2 and connected with the application object; at
// close it is told OnBeginShutdown and OnDisconnection and released, and the libraries that agree are unloaded.
//
// New mail is looked for in the store's new/ folder every 100 ms. The window (class "MailClientMainWindow",
// title "Inbox - Mail Client") has one child per message whose text is the message's subject; nothing of a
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

#include <cstdio>
#include <fstream>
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

struct client_state {
  CComPtr<platform::outlook::application> app;
  CComPtr<platform::outlook::mail_store> store;
  std::vector<loaded_add_in> add_ins;
  std::vector<HWND> item_windows;
  std::vector<std::wstring> shown;
  HWND window = nullptr;
};

client_state* state = nullptr;

// The window shows the folder and one child per message (its subject).
void refresh_window() {
  std::vector<std::wstring> ids = state->store->entry_ids();
  std::vector<std::wstring> subjects;
  for (const auto& id : ids) {
    std::wstring subject = L"(unreadable)";
    try {
      CComPtr<IDispatch> item = state->store->item(id);
      CComPtr<_MailItem> mail;
      if (item && SUCCEEDED(item.QueryInterface(&mail)))
        subject = mail->GetSubject();
      else if (item)
        subject = L"(meeting request)";
    } catch (...) {
    }
    subjects.push_back(subject);
  }
  if (subjects == state->shown) return;
  for (HWND w : state->item_windows) DestroyWindow(w);
  state->item_windows.clear();
  int y = 24;
  for (const auto& s : subjects) {
    state->item_windows.push_back(CreateWindowExW(0, item_class, s.c_str(), WS_CHILD | WS_VISIBLE, 160, y, 480, 20,
                                                  state->window, nullptr, nullptr, nullptr));
    y += 20;
  }
  state->shown = subjects;
  SetWindowTextW(state->window, (L"Inbox (" + std::to_wstring(subjects.size()) + L") - Mail Client").c_str());
}

LRESULT CALLBACK window_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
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
    s.window = CreateWindowExW(0, window_class, L"Inbox - Mail Client", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 660,
                               480, nullptr, nullptr, nullptr, nullptr);
    CreateWindowExW(0, item_class, L"Inbox", WS_CHILD | WS_VISIBLE, 0, 24, 150, 20, s.window, nullptr, nullptr,
                    nullptr);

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
