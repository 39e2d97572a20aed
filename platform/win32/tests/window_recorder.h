// A window class for tests whose procedure records every message it gets (per window, in order) and can be
// told what to answer.
#pragma once

#include <windows.h>

#include <platform/testing/test_machine.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace test_windows {

struct received {
  HWND hwnd;
  UINT msg;
  WPARAM wp;
  LPARAM lp;
};

struct recorder {
  std::mutex m;
  std::vector<received> log;
  // Called for every message; answers std::nullopt-like false to fall through to DefWindowProcW.
  std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> handler;

  std::vector<UINT> messages(HWND h = nullptr) {
    std::lock_guard g(m);
    std::vector<UINT> out;
    for (auto& r : log)
      if (!h || r.hwnd == h) out.push_back(r.msg);
    return out;
  }
  std::vector<received> of(UINT msg) {
    std::lock_guard g(m);
    std::vector<received> out;
    for (auto& r : log)
      if (r.msg == msg) out.push_back(r);
    return out;
  }
  void clear() {
    std::lock_guard g(m);
    log.clear();
  }
};

inline recorder& rec() {
  static recorder r;
  return r;
}

inline LRESULT CALLBACK recording_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  {
    std::lock_guard g(rec().m);
    rec().log.push_back({h, msg, wp, lp});
  }
  LRESULT result = 0;
  if (rec().handler && rec().handler(h, msg, wp, lp, &result)) return result;
  return DefWindowProcW(h, msg, wp, lp);
}

inline ATOM register_recorder(const wchar_t* name = L"Recorder") {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = recording_proc;
  wc.lpszClassName = name;
  wc.cbWndExtra = 16;
  return RegisterClassExW(&wc);
}

inline HWND make_window(const wchar_t* title = L"", DWORD style = 0, HWND parent = nullptr,
                        const wchar_t* cls = L"Recorder", void* param = nullptr) {
  return CreateWindowExW(0, cls, title, style, 0, 0, 100, 50, parent, nullptr, nullptr, param);
}

// A fresh machine with the recorder class registered and an empty log; with_window also makes one window.
class recorder_test : public platform::testing::machine_test {
 protected:
  explicit recorder_test(bool with_window = false) : with_window_(with_window) {}
  void SetUp() override {
    machine_test::SetUp();
    rec().clear();
    rec().handler = nullptr;
    ASSERT_NE(register_recorder(), 0);
    if (with_window_) {
      hwnd = make_window();
      ASSERT_TRUE(hwnd);
    }
  }
  HWND hwnd = nullptr;

 private:
  bool with_window_;
};

}  // namespace test_windows
