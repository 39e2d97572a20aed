// Test support for the engine client: a fresh machine with the scanning engine installed, a consumer that
// records every message it is given, and helpers to script and question the engine's service. The service
// is stopped at the end of each test, so that no process outlives it. Waits are bounded only as failure
// bounds.
#pragma once

#include <gtest/gtest.h>
#include <platform/gravik/engine.h>
#include <platform/paths.h>
#include <platform/testing/scoped_env.h>
#include <platform/testing/test_machine.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/engine.h"
#include "core/engine/messages.h"

namespace engine_testing {

// A short name for each message: "state 1", "settings", "schedule", "ap 0", "log <text>", "object", ...
std::string name_of(const av::message& m);

// Records every message; any thread may call consume.
class recorder : public av::message_consumer {
 public:
  static constexpr auto timeout = std::chrono::seconds(60);

  void consume(const av::message_ptr& m) override {
    if (closed) ++after_close;
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(m);
    }
    cv_.notify_all();
  }

  std::vector<av::message_ptr> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::string> names();
  // Messages of one kind, oldest first (the recorder keeps them alive).
  template <class T>
  std::vector<const T*> of() {
    std::vector<const T*> out;
    for (const auto& m : messages())
      if (const auto* t = dynamic_cast<const T*>(m.get())) out.push_back(t);
    return out;
  }
  template <class T>
  const T* last() {
    const auto all = of<T>();
    return all.empty() ? nullptr : all.back();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
  }
  // Waits until pred holds over the messages; false on time-out.
  bool wait(const std::function<bool(const std::vector<av::message_ptr>&)>& pred) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return pred(messages_); });
  }
  // Waits for a message of kind T that satisfies pred.
  template <class T>
  bool wait_for(const std::function<bool(const T&)>& pred = nullptr) {
    return wait([&](const std::vector<av::message_ptr>& ms) {
      for (const auto& m : ms)
        if (const auto* t = dynamic_cast<const T*>(m.get()); t && (!pred || pred(*t))) return true;
      return false;
    });
  }
  bool wait_for_log(const std::wstring& part);
  // The start-up picture has arrived.
  bool ready() { return wait_for<av::ap_state_message>(); }

  // Set once the connection is gone: a message after that counts in after_close.
  std::atomic<bool> closed{false};
  std::atomic<int> after_close{0};

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<av::message_ptr> messages_;
};

class engine_test : public platform::testing::machine_test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Rules the service reads when it starts (call before the first connection).
  void script(const std::string& lines);
  // Sends a control command to the running service and expects "ok".
  void control(const std::string& command);
  std::string journal();
  std::size_t journal_count(const std::string& entry);

  std::filesystem::path host(const std::wstring& windows) { return platform::paths::to_host(windows).host; }
  void write_file(const std::wstring& windows, const std::string& bytes);
  bool exists(const std::wstring& windows) { return std::filesystem::exists(host(windows)); }
  std::string read_file(const std::wstring& windows);

 private:
  std::optional<platform::testing::scoped_env> script_env_;
};

// The anti-malware test file.
std::string eicar();

}  // namespace engine_testing
