/*
 * Serves the configuration and update interfaces for one endpoint. dispatch checks the interface
 * UUID, version 1.0, the procedure range and the argument types, in that order. It then lets the
 * script file supply the answer, and only otherwise runs the procedure. The procedures record what
 * they are given through remember, which updates the map loaded by the constructor and rewrites
 * the state file named after the endpoint's pipe stem. Procedures 2 and 3 are also forwarded to
 * update_runs when one was given.
 */
#include "local_service.h"

#include <platform/paths.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "../common/files.h"
#include "update_runs.h"

namespace platform::services {

namespace {

using platform::rpc::reply;

struct interface_entry {
  const char* uuid;
  unsigned first, last;  // procedure numbers
};
// Numbers outside an interface's range fault, so configuration serves only 0–1 and update only
// 2–4.
const interface_entry kConfiguration{"ddb014fe-cfe7-44b8-abf6-b0a27445a5f2", 0, 1};
const interface_entry kUpdate{"2002eb96-8393-42fd-849c-7aaf3591742d", 2, 4};

bool same_uuid(const std::uint8_t (&bytes)[16], const char* text) {
  std::uint8_t expected[16];
  return platform::rpc::parse_uuid(text, expected) && std::memcmp(bytes, expected, 16) == 0;
}

// The flag marks a fault; its value is an RPC status rather than a procedure result.
reply fault(RPC_STATUS code) { return reply{true, static_cast<std::int32_t>(code)}; }
reply result(std::int32_t value) { return reply{false, value}; }

std::string utf8(const std::wstring& text) { return platform::paths::host_name(text); }

// The argument types a procedure takes: 's' a string, 'i' a 32-bit integer.
const char* signature(unsigned procedure) {
  switch (procedure) {
    case 0:
      return "";
    case 1:
      return "ss";
    case 2:
    case 3:
      return "s";
    case 4:
      return "ssi";
  }
  return nullptr;
}

// Positions marked 's' must hold a string and any other position must not, so "ssi" accepts (L"a",
// L"b", 3); a count mismatch fails first.
bool matches(const std::vector<platform::rpc::argument_value>& args, const char* types) {
  if (args.size() != std::strlen(types)) return false;
  for (std::size_t i = 0; i < args.size(); ++i)
    if ((types[i] == 's') != std::holds_alternative<std::wstring>(args[i])) return false;
  return true;
}

}  // namespace

local_service::local_service(const std::wstring& endpoint, update_runs* updates) : updates_(updates) {
  const auto folder = files::data_folder_host();
  const std::string stem = files::pipe_stem(endpoint);
  state_file_ = folder / (stem + ".state");
  script_file_ = folder / (stem + ".script");
  state_ = files::read_state(state_file_);
}

bool local_service::scripted(unsigned procedure, reply& answer) {
  // The script is reread on every call, so edits apply at once; a missing file reads no lines and
  // gives false. The first line naming the procedure with "answer N" wins, and "answer 4" without
  // a value falls through to later lines.
  std::ifstream in(script_file_);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string verb;
    unsigned number = 0;
    if (!(words >> verb >> number) || number != procedure) continue;
    if (verb == "hang") {
      // The call never ends; main then leaves through calls_still_running.
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // until the process ends
    }
    std::int32_t value = 0;
    if (verb == "answer" && words >> value) {
      answer = result(value);
      return true;
    }
  }
  return false;
}

void local_service::remember(const std::string& key, const std::string& value) {
  std::lock_guard guard(lock_);
  // Writing under the lock keeps concurrent calls from interleaving their rewrites of the whole
  // map.
  state_[key] = value;
  files::write_state(state_file_, state_);
}

reply local_service::dispatch(const platform::rpc::request& request) {
  const interface_entry* iface = nullptr;
  for (const interface_entry* candidate : {&kConfiguration, &kUpdate})
    if (same_uuid(request.interface_uuid, candidate->uuid)) iface = candidate;
  // Version 1.0: a client of another major version, or of a later minor one, is not served.
  if (!iface || request.major != 1 || request.minor != 0) return fault(RPC_S_UNKNOWN_IF);
  if (request.procedure < iface->first || request.procedure > iface->last) return fault(RPC_S_PROCNUM_OUT_OF_RANGE);
  // Each number that passed the range check has a signature, so strlen never receives null.
  if (!matches(request.arguments, signature(request.procedure))) return fault(RPC_X_BAD_STUB_DATA);

  reply answer;
  // A scripted answer replaces the procedure entirely, so it records nothing.
  if (scripted(request.procedure, answer)) return answer;

  auto text = [&](std::size_t i) { return utf8(std::get<std::wstring>(request.arguments[i])); };
  switch (request.procedure) {
    case 0:
      return result(1);
    case 1:
      if (text(0).empty() || text(1).empty()) return result(0);
      remember("language." + text(0), text(1));
      return result(1);
    case 2:
    case 3:
      if (text(0).empty()) return result(0);
      // This is recorded before forwarding, so it stays even when start returns false and the call
      // answers 0.
      remember("update_running." + text(0), request.procedure == 2 ? "1" : "0");
      if (updates_) {
        const auto& product = std::get<std::wstring>(request.arguments[0]);
        return result(request.procedure == 2 ? updates_->start(product) : updates_->stop(product));
      }
      return result(1);
    case 4:
      if (text(0).empty() || text(1).empty()) return result(0);
      // For example, (L"A", L"B", 3) stores "update_mode.A.B" = "3".
      remember("update_mode." + text(0) + "." + text(1), std::to_string(std::get<std::int32_t>(request.arguments[2])));
      return result(1);
  }
  return fault(RPC_S_PROCNUM_OUT_OF_RANGE);
}

}  // namespace platform::services
