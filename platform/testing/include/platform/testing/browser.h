// Headless Chromium for end-to-end tests of the machine's screen, driven over the DevTools protocol through
// a pipe (--remote-debugging-pipe: commands on the child's fd 3, answers on its fd 4, each message ended by
// a NUL byte), so no port is opened and the tests stay in ctest.
//
//   platform::testing::browser b;                       // throws browser_missing when chromium is absent
//   auto page = b.open(address);                        // a page of its own, 1920x1080 at scale 1
//   b.wait_for(page, "document.querySelector('.window') !== null", pump);
//   b.click(page, 100, 200);
//   b.screenshot(page, "artefacts/first.png");
//
// Every call is bounded in time (a command answers within its timeout or throws std::runtime_error); the
// destructor kills the browser and removes its profile. Chromium runs without its sandbox when the test runs
// as root (it refuses to start otherwise). One thread only.
#pragma once

#include <platform/screen/json.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::testing {

struct browser_missing : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class browser {
 public:
  // The installed browser's program, or nullopt.
  static std::optional<std::string> program();

  browser(int width = 1920, int height = 1080);
  ~browser();
  browser(const browser&) = delete;
  browser& operator=(const browser&) = delete;

  using json_value = platform::screen::json::value;

  // One command; its result object. session "" addresses the browser itself. The bound is generous: on a
  // loaded machine a browser that has just started answers its first commands late.
  json_value call(const std::string& method, const std::string& params_json, const std::string& session = "",
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // A new page target showing url; answers its session.
  std::string open(const std::string& url);
  // The value of an expression in the page (promises awaited), as JSON; throws on a script exception.
  json_value evaluate(const std::string& session, const std::string& expression);
  // Evaluates condition until it is true, calling idle between tries (the test's own message pump); false on
  // time-out.
  bool wait_for(const std::string& session, const std::string& condition, const std::function<void()>& idle,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

  void mouse(const std::string& session, const std::string& type, double x, double y, const std::string& button,
             int click_count = 1);
  void click(const std::string& session, double x, double y, const std::string& button = "left");
  void insert_text(const std::string& session, const std::string& text);
  void key(const std::string& session, const std::string& key, int windows_key_code);
  // The protocol's events seen so far (page errors, console messages once Runtime is enabled), oldest first.
  std::vector<std::string> take_events();
  // A PNG of the page as it is painted now.
  void screenshot(const std::string& session, const std::filesystem::path& file);

 private:
  // Whether the browser still runs, and the last of what it wrote to its error output.
  std::string state() const;
  void write_message(const std::string& text);
  std::optional<std::string> read_message(std::chrono::steady_clock::time_point until);

  int pid_ = -1;
  int to_browser_ = -1, from_browser_ = -1;
  int next_id_ = 1;
  int width_, height_;
  std::string pending_;
  std::vector<std::string> events_;
  std::filesystem::path profile_;
};

}  // namespace platform::testing
