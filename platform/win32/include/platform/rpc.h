// The layer's RPC transport behind rpcdce.h and rpcndr.h: the typed call the client stubs make, the server
// loop that answers them, and the rules both sides share.
//
// Endpoints. A named-pipe endpoint "\pipe\<name>" (the name compared without case) is the Unix stream socket
// pipe_socket_path(name) in the machine's run folder, made by the server with mode 0600.
//
// Frames. A request carries the interface UUID and version, the object UUID, the procedure number and the
// arguments: 32-bit integers and strings (UTF-16 code units on the wire, as NDR carries them). The reply is
// the procedure's 32-bit result or a fault code (an RPC_STATUS). Frames are little-endian and length-prefixed.
//
// Trust. The client accepts a server only when the socket's peer runs as the same user as the client or as
// root (the machine's service account); any other peer is refused with RPC_S_ACCESS_DENIED before a byte of
// the request is sent.
//
// Time. Every call is bounded by the call time-out (default 10 s), once for connecting and once for sending
// and the wait for the reply; a call that runs out is abandoned with RPC_S_CALL_CANCELLED, the connection
// dropped. Starting a service on demand (below) has bounds of its own.
//
// Demand start. When no server listens on the endpoint, the client looks for a service registered for it in
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<service> (values "ImagePath": the program's command
// line, "RpcEndpoint": "\pipe\<name>") and starts that program, once, under a machine-wide start lock:
//   <ImagePath arguments...> --rpc-endpoint=\pipe\<name> --ready-fd=3
// It waits (at most 20 s) for the service to write "R" to descriptor 3 and then connects. A program that
// finds another instance serving the endpoint writes "B" and ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "../rpcdce.h"

namespace platform::rpc {

// A failure raised by the runtime during a call (RpcRaiseException on Windows).
class runtime_exception : public std::exception {
 public:
  explicit runtime_exception(RPC_STATUS code) : code_(code) {}
  RPC_STATUS code() const noexcept { return code_; }
  const char* what() const noexcept override { return "RPC runtime exception"; }

 private:
  RPC_STATUS code_;
};

// An interface as a stub names it: UUID text ("ddb014fe-cfe7-44b8-abf6-b0a27445a5f2") and version.
struct interface_spec {
  const char* uuid;
  unsigned short major;
  unsigned short minor;
};

// One [in] argument: a 32-bit integer or a [string] pointer (never null).
using argument = std::variant<std::int32_t, const wchar_t*>;

// Calls procedure `procedure` of the interface on the binding's server and answers its result. Throws
// runtime_exception: RPC_S_INVALID_BINDING, RPC_X_NULL_REF_POINTER, EPT_S_NOT_REGISTERED,
// RPC_S_SERVER_UNAVAILABLE (no server and none could be started), RPC_S_ACCESS_DENIED (untrusted server),
// RPC_S_CALL_CANCELLED (the call time-out ran out), RPC_S_CALL_FAILED (the connection broke or the reply was
// malformed), or the server's fault code (RPC_S_UNKNOWN_IF, RPC_S_PROCNUM_OUT_OF_RANGE, RPC_X_BAD_STUB_DATA...).
std::int32_t call(RPC_BINDING_HANDLE binding, const interface_spec& iface, unsigned procedure,
                  std::initializer_list<argument> arguments);

// The call time-out of every call in this process (default 10 s). Tests shorten it.
void set_call_timeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds call_timeout();

// The socket of a pipe endpoint "\pipe\<name>"; empty when the text is no such endpoint.
std::filesystem::path pipe_socket_path(std::wstring_view endpoint);

// The 16 bytes of a UUID text (hex digits in the 8-4-4-4-12 form, any case); false when malformed.
bool parse_uuid(std::string_view text, std::uint8_t (&bytes)[16]);

// ---- the server side ----

using argument_value = std::variant<std::int32_t, std::wstring>;

struct request {
  std::uint8_t interface_uuid[16];
  unsigned short major = 0;
  unsigned short minor = 0;
  std::uint8_t object_uuid[16];
  unsigned procedure = 0;
  std::vector<argument_value> arguments;
};

// A procedure's answer: its result, or a fault code when fault is set.
struct reply {
  bool fault = false;
  std::int32_t value = 0;
};

struct server_options {
  std::wstring endpoint;                          // "\pipe\<name>"
  int ready_fd = -1;                              // gets "R" once the server listens (then closed)
  std::chrono::milliseconds linger{30000};        // ends after this long without a connection
  std::function<reply(const request&)> dispatch;  // runs on a thread of its own per call; may block
  std::chrono::milliseconds request_wait{10000};  // a connection's request must be whole within this
  std::size_t max_connections = 64;               // connections still sending their request
  std::size_t max_calls = 16;                     // calls running at once (threads)
  std::function<bool()> busy;                     // while it answers true, the linger time does not run
  std::chrono::milliseconds call_end_wait{5000};  // at the end, how long calls still running are waited for
};

// serve() answers this when calls were still running at its end, after call_end_wait.
inline constexpr int calls_still_running = 2;

// Serves the endpoint until shutdown (a "shutdown" control request, SIGTERM, or linger without connections)
// or until the machine's run folder disappears. The caller must hold the endpoint's instance lock
// (take_instance_lock). Answers 0, 1 when the socket cannot be made, or calls_still_running.
//
// Threads. The calling thread reads every request and answers control requests and faults; each call runs
// dispatch on a detached thread of its own, which serve() counts and, at its end, waits for (never joins).
//
// The end. Once it stops, the server takes no call: a request already whole gets the fault
// RPC_S_SERVER_UNAVAILABLE, one still on its way is dropped, and the socket is closed and removed. It then
// waits for the calls still running, at most call_end_wait (5 s unless set): a procedure that answers at all
// answers within milliseconds, so a call still running by then is taken as one that will not end (a procedure
// that hangs), and a server asked by stop_server still ends well within its 15 s. Answers 0 only when no call
// runs any more: then nothing dispatch uses is touched again and the caller may destroy it.
// calls_still_running means a call may still run into what dispatch uses: the caller must keep all of it (the
// service ends its process without destroying anything).
//
// Every connection's peer is checked before a byte of it is read (the same rule as the client's: this
// process's user or root); any other gets the fault RPC_S_ACCESS_DENIED. Requests are read by the serving
// thread as their bytes arrive, each bounded by request_wait (then dropped) and by the frame limit; only a
// whole request takes a thread. With max_connections requests on their way, the one waiting longest is
// dropped for a new connection; with max_calls calls running, a request gets RPC_S_SERVER_TOO_BUSY.
int serve(const server_options& options);

// Takes the lock that makes one server per endpoint and machine: a descriptor held until the process ends,
// or -1 when another process holds it (or the wait ran out).
int take_instance_lock(std::wstring_view endpoint, std::chrono::milliseconds wait = std::chrono::milliseconds(0));

// Sends a control command ("shutdown", "ping") to the endpoint's server; false when none answers. Never
// starts a server.
bool control(std::wstring_view endpoint, const std::string& command);

// Asks the endpoint's server to end and waits (at most `wait`) until its instance lock is free.
bool stop_server(std::wstring_view endpoint, std::chrono::milliseconds wait = std::chrono::seconds(15));

}  // namespace platform::rpc
