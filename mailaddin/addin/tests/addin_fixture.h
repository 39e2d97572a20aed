// A machine for the add-in's tests: the engine installed (its service scripted per test), the add-in's
// configuration strings, the client's MAPI library in the system folder, and the mail client's objects in this
// process with one Maildir store and the helper classes registered.
#pragma once

#include <gtest/gtest.h>
#include <objbase.h>
#include <platform/outlook_client.h>
#include <platform/outlook_message.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "core/config/folders.h"
#include "core/engine/tests/engine_fixture.h"

class addin_test : public engine_testing::engine_test {
 protected:
  void SetUp() override {
    engine_test::SetUp();
    config::initialize(GetModuleHandleW(nullptr));
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const auto system32 = drive_c() / "Windows" / "System32";
    std::filesystem::create_directories(system32);
    std::filesystem::copy_file(MAPI32_STANDIN, system32 / "mapi32.dll",
                               std::filesystem::copy_options::overwrite_existing);
    app = platform::com::make<platform::outlook::application>();
    store = app->add_store({L"Personal Folders", L"C:\\Mail\\Maildir", 2, 0});
    platform::outlook::application::register_helper_progids();
    app->register_helper_classes();
  }
  void TearDown() override {
    app->revoke_helper_classes();
    store.Release();
    app.Release();
    CoUninitialize();
    engine_test::TearDown();
  }

  void deliver(const std::string& name, const std::string& text) {
    std::ofstream(store->folder() / "new" / name, std::ios::binary) << text;
  }
  // The stored text of a message, by entry id (its file's name changes with its flags), in the store's Maildir or
  // in the one named.
  std::string stored(const std::string& id) { return stored(id, store->folder()); }
  std::string stored(const std::string& id, const std::filesystem::path& maildir) {
    for (const auto& e : std::filesystem::directory_iterator(maildir / "cur")) {
      const std::string n = e.path().filename().string();
      if (n == id || n.rfind(id + ":", 0) == 0) {
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
      }
    }
    return {};
  }
  // Runs the thread's messages until the condition holds (bounded: a failure bound only).
  bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (done()) return true;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return false;
  }

  CComPtr<platform::outlook::application> app;
  CComPtr<platform::outlook::mail_store> store;
};
