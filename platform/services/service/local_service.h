// The service's answers to the configuration and update interfaces for one endpoint, and what it keeps.
// dispatch runs on the server's call threads, concurrently; the state is kept under a lock.
#pragma once

#include <platform/rpc.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace platform::services {

class update_runs;

class local_service {
 public:
  // updates: where the update interface's start and stop go (null: they are only remembered).
  explicit local_service(const std::wstring& endpoint, update_runs* updates = nullptr);

  platform::rpc::reply dispatch(const platform::rpc::request& request);

 private:
  // The script's rule for the procedure: an answer, a hang (never returns), or nothing.
  bool scripted(unsigned procedure, platform::rpc::reply& answer);
  void remember(const std::string& key, const std::string& value);

  std::filesystem::path state_file_;
  std::filesystem::path script_file_;
  std::mutex lock_;
  std::map<std::string, std::string> state_;
  update_runs* updates_;
};

}  // namespace platform::services
