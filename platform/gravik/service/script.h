// Test scripting of the service: rules that change what the engine answers and reports, without another
// code path in the system (the library and the service run as always; only these rules differ).
//
// Commands, one a line (from the file named by GRAVIK_SCRIPT at start, or a control request):
//   result <GRV_name> <code> [times]   the next calls (all, or `times` of them) answer <code> and do nothing
//   withhold <slot> [times]            callbacks of that slot (gravik.h's table index) are not sent
//   delay <slot> <ms>                  every callback of that slot waits <ms> before it is sent
//   first_reports <slot>,<slot>,...    the first reports after GRV_connect, in this order (others not sent)
//   scan_pause <ms>                    a scan waits <ms> after each object (to catch a scan while it runs);
//                                      a new scan_pause ends a wait in progress (to let one object through)
//   fail_threads <count> [after]       the next <count> threads the service starts cannot start, after <after>
//                                      more that do (only where the service was given the means, see below)
//   clear                              forgets every rule
// Thread-safe.
//
// Failed thread starts need the program's own stand-in for thread starts (platform/testing's thread_failures.h),
// which only the test build of the service links: it hands its arming function to the constructor. Without one,
// "fail_threads" is an unknown command.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gravik {

class script {
 public:
  explicit script(std::function<void(int count, int after)> fail_thread_starts = nullptr);

  // The first reports after GRV_connect when no rule changes them: state, settings, exclusions, schedule,
  // protection state.
  static const std::vector<std::uint16_t>& default_first_reports();

  // Applies one command; "ok", or "error: " and the reason (nothing changes then). Empty lines and lines
  // starting with "#" answer "ok".
  std::string apply(const std::string& line);

  // The result a call of this entry point must answer instead of running (one use taken).
  std::optional<std::int32_t> forced_result(const std::string& entry);
  // Whether one callback of this slot is to be withheld (one use taken).
  bool withhold(std::uint16_t slot);
  int delay_ms(std::uint16_t slot);
  std::vector<std::uint16_t> first_reports();
  int scan_pause_ms();

 private:
  struct rule {
    std::int32_t code = 0;
    long remaining = -1;  // -1: for ever
  };
  const std::function<void(int, int)> fail_thread_starts_;
  std::mutex mutex_;
  std::map<std::string, rule> results_;
  std::array<long, 15> withheld_{};  // 0: none, -1: all, n: the next n
  std::array<int, 15> delays_{};
  std::vector<std::uint16_t> first_;
  int scan_pause_ = 0;
};

}  // namespace gravik
