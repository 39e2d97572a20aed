/*
 * Keeps one process-wide state behind a mutex. attach stores the module handle, and initialize
 * runs set_up at most once per load and keeps whether it worked. detach writes a closing line,
 * clears the dispatcher and resets both flags so a later attach starts over. create_application
 * and shutdown_application wrap building and deleting the application in catch-all handlers that
 * report the failure and answer null or nothing.
 */
#include "ui/app/library_state.h"

#include <memory>
#include <mutex>

#include "core/config/folders.h"
#include "foundation/log/dispatcher.h"
#include "foundation/log/global_log.h"
#include "foundation/log/log_configuration.h"
#include "foundation/log/proxy.h"
#include "ui/app/application.h"
#include "ui/app/report_exception.h"

namespace ui_library {

namespace {

struct state {
  std::mutex lock;
  HMODULE module = nullptr;
  bool tried = false;
  bool ready = false;
  std::unique_ptr<log_configuration> log;
};

state& library() {
  // A function-local static is built on first use, so attach can reach it however early the loader
  // calls, with no dependence on static initialisation order.
  static state s;
  return s;
}

std::wstring module_file_name(HMODULE module) {
  WCHAR path[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  const std::wstring full(path, n < MAX_PATH ? n : MAX_PATH);
  const auto slash = full.find_last_of(L'\\');
  return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

void set_up(state& s) {
  config::initialize(s.module);
  s.log = std::make_unique<log_configuration>("Configurator", config::logs_folder(false));
  auto& dispatcher = replay::log::module_dispatcher();
  dispatcher.add_listener(new replay::log::proxy(global_log::instance(), ""));
  dispatcher.write("", 0);
  dispatcher.write("", 0);
  dispatcher.write("library loaded", 0);
}

}  // namespace

void attach(HMODULE module) {
  auto& s = library();
  std::lock_guard guard(s.lock);
  s.module = module;
}

HMODULE module() {
  auto& s = library();
  std::lock_guard guard(s.lock);
  return s.module;
}

bool initialize() {
  auto& s = library();
  std::unique_lock guard(s.lock);
  // A later call answers with the first outcome, so a failed set-up shows its message box only
  // once per load.
  if (s.tried) return s.ready;
  s.tried = true;
  try {
    set_up(s);
    s.ready = true;
  } catch (...) {
    s.log.reset();
    const HMODULE m = s.module;
    // Unlocked before the message box, which waits for the user; the handle was copied first so
    // the title needs no lock.
    guard.unlock();
    MessageBoxW(nullptr, L"Important configuration files are missing, please run installer in the repair mode.",
                module_file_name(m).c_str(), MB_ICONERROR);
    return false;
  }
  return true;
}

void detach() {
  auto& s = library();
  std::lock_guard guard(s.lock);
  try {
    if (s.ready) replay::log::module_dispatcher().write("library detached", 0);
    replay::log::module_dispatcher().clear();
    s.log.reset();
  } catch (...) {
  }
  // Both flags go back so that a set-up after a later attach runs again.
  s.ready = false;
  s.tried = false;
}

htmlayout_product::application* create_application() {
  if (!initialize()) return nullptr;
  try {
    return new application;
  } catch (...) {
    report_exception(std::string("create_application"));
    MessageBoxW(nullptr, L"Failed to load configurator. Check log files for details.", config::product_name().c_str(),
                MB_ICONERROR);
    return nullptr;
  }
}

void shutdown_application(htmlayout_product::application* app) {
  if (!app) return;
  try {
    delete app;
  } catch (...) {
    report_exception(std::string("shutdown_application"));
  }
}

}  // namespace ui_library
