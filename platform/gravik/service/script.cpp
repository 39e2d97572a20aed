/*
 * Holds the test rules that other service code asks about. apply parses one command line and
 * changes the rules under one mutex, and the query methods read them under that mutex, counting
 * down any rule that has a use count as it is taken. A rule given no count lasts until clear; one
 * given a count is dropped once it is used up. The thread-failure hook is kept as it was given and
 * only forwarded to; it is never stored as a rule.
 */
#include "script.h"

#include <sstream>
#include <utility>

namespace gravik {

namespace {

// Slots run from 0 to 14, the size of the withheld and delay tables, so a parsed slot can index
// them directly. The whole text must be the number, so "3x" fails, and anything stoi rejects or
// cannot hold also answers false.
bool parse_slot(const std::string& s, std::uint16_t& slot) {
  try {
    std::size_t used = 0;
    const int v = std::stoi(s, &used);
    if (used != s.size() || v < 0 || v >= 15) return false;
    slot = static_cast<std::uint16_t>(v);
    return true;
  } catch (...) {
    return false;
  }
}

// Works like parse_slot with no range check: "12" gives 12, while "12a" and "" give false.
bool parse_long(const std::string& s, long& v) {
  try {
    std::size_t used = 0;
    v = std::stol(s, &used);
    return used == s.size();
  } catch (...) {
    return false;
  }
}

}  // namespace

const std::vector<std::uint16_t>& script::default_first_reports() {
  static const std::vector<std::uint16_t> order = {0, 1, 2, 13, 3};
  return order;
}

script::script(std::function<void(int, int)> fail_thread_starts)
    : fail_thread_starts_(std::move(fail_thread_starts)), first_(default_first_reports()) {}

std::string script::apply(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  // The line is parsed before the lock is taken. An empty line, or one whose first word starts
  // with "#", changes nothing.
  if (!(in >> command) || command[0] == '#') return "ok";
  std::vector<std::string> args;
  for (std::string a; in >> a;) args.push_back(a);
  std::lock_guard lock(mutex_);
  if (command == "clear" && args.empty()) {
    results_.clear();
    withheld_.fill(0);
    delays_.fill(0);
    first_ = default_first_reports();
    scan_pause_ = 0;
    // Arming with zero threads disarms any thread-start failures still pending.
    if (fail_thread_starts_) fail_thread_starts_(0, 0);
    return "ok";
  }
  if (command == "result" && (args.size() == 2 || args.size() == 3)) {
    long code = 0, times = -1;
    // The entry name must start with "GRV_". Without a count the rule keeps -1, which
    // forced_result never counts down.
    if (args[0].rfind("GRV_", 0) != 0 || !parse_long(args[1], code)) return "error: result <GRV_name> <code> [times]";
    if (args.size() == 3 && (!parse_long(args[2], times) || times <= 0)) return "error: times must be positive";
    results_[args[0]] = {static_cast<std::int32_t>(code), times};
    return "ok";
  }
  if (command == "withhold" && (args.size() == 1 || args.size() == 2)) {
    std::uint16_t slot = 0;
    long times = -1;
    if (!parse_slot(args[0], slot)) return "error: bad slot";
    if (args.size() == 2 && (!parse_long(args[1], times) || times <= 0)) return "error: times must be positive";
    withheld_[slot] = times;
    return "ok";
  }
  if (command == "delay" && args.size() == 2) {
    std::uint16_t slot = 0;
    long ms = 0;
    if (!parse_slot(args[0], slot) || !parse_long(args[1], ms) || ms < 0 || ms > 600000)
      return "error: delay <slot> <ms>";
    delays_[slot] = static_cast<int>(ms);
    return "ok";
  }
  if (command == "scan_pause" && args.size() == 1) {
    long ms = 0;
    if (!parse_long(args[0], ms) || ms < 0 || ms > 60000) return "error: scan_pause <ms>";
    scan_pause_ = static_cast<int>(ms);
    return "ok";
  }
  if (command == "fail_threads" && fail_thread_starts_ && (args.size() == 1 || args.size() == 2)) {
    long count = 0, after = 0;
    if (!parse_long(args[0], count) || count < 0 || count > 1000 ||
        (args.size() == 2 && (!parse_long(args[1], after) || after < 0 || after > 1000)))
      return "error: fail_threads <count> [after]";
    fail_thread_starts_(static_cast<int>(count), static_cast<int>(after));
    return "ok";
  }
  // With no argument the list is set empty, so no first reports are sent; "0,3" gives {0, 3}. A
  // bad item returns before first_ is touched.
  if (command == "first_reports" && args.size() <= 1) {
    std::vector<std::uint16_t> order;
    if (!args.empty()) {
      std::istringstream list(args[0]);
      for (std::string item; std::getline(list, item, ',');) {
        std::uint16_t slot = 0;
        if (!parse_slot(item, slot)) return "error: bad slot in the list";
        order.push_back(slot);
      }
    }
    first_ = order;
    return "ok";
  }
  return "error: unknown command";
}

std::optional<std::int32_t> script::forced_result(const std::string& entry) {
  std::lock_guard lock(mutex_);
  auto it = results_.find(entry);
  if (it == results_.end()) return std::nullopt;
  const std::int32_t code = it->second.code;
  // Only a positive count is decremented. With times 2, the first call leaves 1 and the second
  // reaches 0 and erases the rule; -1 is answered for ever.
  if (it->second.remaining > 0 && --it->second.remaining == 0) results_.erase(it);
  return code;
}

bool script::withhold(std::uint16_t slot) {
  // The bound is checked before the lock is taken, since the table size never changes.
  if (slot >= withheld_.size()) return false;
  std::lock_guard lock(mutex_);
  long& w = withheld_[slot];
  if (w == 0) return false;
  // A value of -1 withholds every callback and is left as it is.
  if (w > 0) --w;
  return true;
}

int script::delay_ms(std::uint16_t slot) {
  if (slot >= delays_.size()) return 0;
  std::lock_guard lock(mutex_);
  return delays_[slot];
}

int script::scan_pause_ms() {
  std::lock_guard lock(mutex_);
  return scan_pause_;
}

std::vector<std::uint16_t> script::first_reports() {
  std::lock_guard lock(mutex_);
  return first_;
}

}  // namespace gravik
