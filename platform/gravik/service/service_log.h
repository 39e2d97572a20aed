// The service's log files in the service log folder: "ScanService.log" (the scanning service),
// "WatchService.log" (the watch service: real-time protection, schedule, updates) and "ThreatsHistory.log"
// (every threat found). Lines are UTF-8, stamped with the local time. Thread-safe. Outside input written
// into a line has its control characters escaped.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace gravik {

class service_log {
 public:
  static constexpr char scan[] = "ScanService.log";
  static constexpr char watch[] = "WatchService.log";
  static constexpr char threats[] = "ThreatsHistory.log";

  explicit service_log(std::filesystem::path folder);

  void write(const char* file, std::string_view line);
  void write(const char* file, std::wstring_view line);

  const std::filesystem::path& folder() const { return folder_; }
  // True for the three files the services keep.
  static bool kept_open(std::wstring_view name);

 private:
  std::filesystem::path folder_;
  std::mutex mutex_;
};

}  // namespace gravik
