// A user-interface library for the host program's tests. It appends one line per call its host makes to the
// host file named by FAKE_UI_RECORD, and behaves as FAKE_UI_MODE says:
//   window          (default) the command interface carries nothing out; the view is a child window that asks
//                   its parent to close once the host's message loop runs
//   refuse_close    as window, but the first can_close answers false, and the view asks twice
//   stay            as window, but the view never asks to close; when FAKE_UI_GATE names a file, create_view
//                   first waits (up to a minute) until that file exists
//   execute         the command interface carries every line out
//   no_view         get_gui_interface answers null
//   no_application  create_application answers null
#include <windows.h>
#include <winuser.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../../host/ui_library.h"

namespace {

std::string mode() {
  const char* m = std::getenv("FAKE_UI_MODE");
  return m ? m : "window";
}

void record(const std::string& line) {
  if (const char* file = std::getenv("FAKE_UI_RECORD")) std::ofstream(file, std::ios::app) << line << "\n";
}

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

class commands : public htmlayout_product::command_interface {
 public:
  bool execute(const wchar_t* line) override {
    record("execute " + narrow(line));
    return mode() == "execute";
  }
  ~commands() noexcept(false) override { record("~command_interface"); }
};

class view : public htmlayout_product::gui_interface {
 public:
  HWND create_view(HWND parent) override {
    record("create_view");
    if (const char* gate = std::getenv("FAKE_UI_GATE"); gate && mode() == "stay")
      for (int i = 0; i < 3000 && !std::ifstream(gate); ++i) Sleep(20);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"Fake View";
    RegisterClassExW(&wc);
    HWND window = CreateWindowExW(0, L"Fake View", L"", WS_CHILD, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
    if (mode() != "stay") PostMessageW(parent, WM_CLOSE, 0, 0);
    if (mode() == "refuse_close") PostMessageW(parent, WM_CLOSE, 0, 0);
    return window;
  }
  htmlayout_product::min_size get_min_size() override {
    record("get_min_size");
    return {640, 480};
  }
  const wchar_t* get_title() override {
    record("get_title");
    return L"Fake Product";
  }
  void handle_command_line(const wchar_t* line) override { record("handle_command_line " + narrow(line)); }
  bool can_close() override {
    record("can_close");
    return mode() != "refuse_close" || ++close_asked_ > 1;
  }
  ~view() noexcept(false) override { record("~gui_interface"); }

 private:
  int close_asked_ = 0;
};

class app : public htmlayout_product::application {
 public:
  htmlayout_product::command_interface* get_command_interface() override {
    record("get_command_interface");
    return &commands_;
  }
  htmlayout_product::gui_interface* get_gui_interface() override {
    record("get_gui_interface");
    return mode() == "no_view" ? nullptr : &view_;
  }
  ~app() noexcept(false) override { record("~application"); }

 private:
  commands commands_;
  view view_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) htmlayout_product::application* create_application() {
  record("create_application");
  return mode() == "no_application" ? nullptr : new app;
}

extern "C" __attribute__((visibility("default"))) void shutdown_application(htmlayout_product::application* a) {
  record("shutdown_application");
  delete a;
}
