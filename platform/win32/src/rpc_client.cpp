// The RPC client runtime: string bindings, binding handles and the typed call (rpcdce.h, platform/rpc.h).
#include <fcntl.h>
#include <platform/machine.h>
#include <platform/paths.h>
#include <poll.h>
#include <rpc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winreg.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "process_start.h"
#include "rpc_wire.h"

namespace {

using platform::rpc::wire::clock;
namespace wire = platform::rpc::wire;

// Limits the wait for the per-endpoint start lock, which is held by whichever process is starting
// the service.
constexpr auto start_lock_wait = std::chrono::seconds(20);
// Limits the wait for the started service's ready byte.
constexpr auto ready_wait = std::chrono::seconds(20);
const wchar_t services_key[] = L"SYSTEM\\CurrentControlSet\\Services";

// Shared by every thread; set_call_timeout changes it for calls that start afterwards.
std::atomic<long long> call_timeout_ms{10000};
// Stored per thread by RpcMgmtSetCancelTimeout.
thread_local long cancel_timeout = 0;

// The private state behind an RPC_BINDING_HANDLE; call copies it under bindings_lock.
struct binding {
  bool has_object = false;
  // Left zero-filled when no object UUID was given; call sends these 16 bytes either way.
  std::uint8_t object[16] = {};
  std::wstring endpoint;  // "\pipe\<name>", or empty for a partial binding
};

// Guards live_bindings.
std::mutex bindings_lock;
// Each handle returned by RpcBindingFromStringBindingW stays in this set until RpcBindingFree
// removes it. call and RpcBindingFree use the set to reject pointers that were never issued or
// were already freed. The set is created with new and never destroyed.
std::unordered_set<binding*>& live_bindings() {
  static auto* set = new std::unordered_set<binding*>();
  return *set;
}

std::wstring text(RPC_WSTR s) { return s ? std::wstring(s) : std::wstring(); }

// True when part holds a character that would be read as a separator when the binding is parsed
// back. A colon is allowed only in the endpoint and options, which come after the protocol
// sequence's colon.
bool has_separator(const std::wstring& part, bool endpoint) {
  for (wchar_t c : part)
    if (c == L'@' || c == L'[' || c == L']' || c == L',' || (!endpoint && c == L':')) return true;
  return false;
}

// With nothrow, an allocation failure returns null, which the caller reports as
// RPC_S_OUT_OF_MEMORY. The copy includes the terminator and must be released with RpcStringFreeW,
// which uses delete[].
RPC_WSTR copy_string(const std::wstring& s) {
  auto* out = new (std::nothrow) WCHAR[s.size() + 1];
  if (!out) return nullptr;
  std::memcpy(out, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
  return out;
}

// ---- demand start ----

std::optional<std::wstring> query_text(HKEY key, const wchar_t* name) {
  // Uses two calls: the first reports only the type and the size in bytes, and the second fills a
  // buffer one WCHAR larger than needed. Example: a size of 10 gives a 6-character buffer; if the
  // value holds 4 characters and a final NUL, resizing gives 5 and stripping the trailing NUL
  // leaves 4.
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  // Other types, such as REG_DWORD, count as absent. REG_EXPAND_SZ is returned unexpanded.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  std::wstring value(size / sizeof(WCHAR) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(WCHAR));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(size / sizeof(WCHAR));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

// The command line of the service registered for the endpoint.
std::optional<std::wstring> registered_service(const std::wstring& endpoint) {
  // Scans the sub-keys of the Services key and stops at the first whose RpcEndpoint equals
  // endpoint by platform::paths::names_equal, answering its ImagePath. The scan ends at the first
  // RegEnumKeyExW failure, which includes the end of the list.
  HKEY services = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, services_key, 0, KEY_READ, &services) != ERROR_SUCCESS) return std::nullopt;
  std::optional<std::wstring> found;
  for (DWORD i = 0; !found; ++i) {
    WCHAR name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(services, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY service = nullptr;
    // A service key that cannot be opened is skipped rather than ending the scan.
    if (RegOpenKeyExW(services, name, 0, KEY_READ, &service) != ERROR_SUCCESS) continue;
    const auto served = query_text(service, L"RpcEndpoint");
    if (served && platform::paths::names_equal(*served, endpoint)) found = query_text(service, L"ImagePath");
    RegCloseKey(service);
  }
  RegCloseKey(services);
  return found;
}

// The RPC endpoint of the service registered for the named pipe ("NoticePipe").
std::optional<std::wstring> service_endpoint_for_pipe(std::wstring_view pipe) {
  // Does the same scan as registered_service, but matches NoticePipe and answers RpcEndpoint.
  HKEY services = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, services_key, 0, KEY_READ, &services) != ERROR_SUCCESS) return std::nullopt;
  std::optional<std::wstring> found;
  for (DWORD i = 0; !found; ++i) {
    WCHAR name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(services, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY service = nullptr;
    if (RegOpenKeyExW(services, name, 0, KEY_READ, &service) != ERROR_SUCCESS) continue;
    const auto served = query_text(service, L"NoticePipe");
    if (served && platform::paths::names_equal(*served, pipe)) found = query_text(service, L"RpcEndpoint");
    RegCloseKey(service);
  }
  RegCloseKey(services);
  return found;
}

// Starts the registered program detached (its own session, not our child) and waits for its "R".
bool start_service(const std::wstring& endpoint) {
  // The service must be registered, its command line must name a program that resolve_program
  // finds executable, and it must answer within ready_wait; any failure gives false.
  const auto command_line = registered_service(endpoint);
  if (!command_line) return false;
  const auto args = platform::win32::split_command_line(*command_line);
  if (args.empty()) return false;
  const auto program = platform::win32::resolve_program(args[0]);
  if (program.error != 0 || !program.executable) return false;

  // argv[0] is the resolved host, which posix_spawn also runs. The registered arguments follow,
  // then the endpoint and the descriptor on which the service must report.
  std::vector<std::string> argv_text{program.host.string()};
  for (std::size_t i = 1; i < args.size(); ++i) argv_text.push_back(platform::win32::utf8(args[i]));
  argv_text.push_back("--rpc-endpoint=" + platform::win32::utf8(endpoint));
  argv_text.push_back("--ready-fd=3");
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int ready[2];
  // Both ends are close-on-exec, so the service keeps only the copy that dup2 places at 3, since a
  // dup2 copy does not carry the flag.
  if (::pipe2(ready, O_CLOEXEC) != 0) return false;
  // posix_spawn, not fork: the calling process may have other threads, whose locks a forked child would
  // inherit held. The service gets a session of its own and only descriptors 0, 1 (the null device), 2 and 3.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ready[1]);
  // The write end is closed in this process first, so the read end reports end of file if the
  // service exits or closes fd 3 without answering.
  if (spawned != 0) {
    ::close(ready[0]);
    return false;
  }
  // The service outlives the call; whoever ends first, the service leaves no zombie behind in this process.
  std::thread([child] {
    int status = 0;
    // Retried on EINTR until the child is reaped; the thread then ends.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  pollfd p{ready[0], POLLIN, 0};
  int r;
  do {
    // An interrupted poll starts the full wait over.
    r = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(ready_wait).count()));
  } while (r < 0 && errno == EINTR);
  char answer = 0;
  // Either 'R' or 'B' counts as ready. A timeout (r is 0), end of file or any other byte gives
  // false.
  const bool ok = r == 1 && ::read(ready[0], &answer, 1) == 1 && (answer == 'R' || answer == 'B');
  ::close(ready[0]);
  return ok;
}

// A connected, checked socket to the endpoint's server; starts a registered service when none listens.
int connect_to_server(const std::wstring& endpoint, clock::time_point deadline, bool may_start) {
  const auto path = platform::rpc::pipe_socket_path(endpoint);
  int fd = wire::connect_socket(path, deadline);
  // Only a missing socket file (ENOENT) or no listener (ECONNREFUSED) leads to a start; other
  // errors fail at once. With may_start false, as control passes it, nothing is ever started.
  if (fd < 0 && may_start && (errno == ENOENT || errno == ECONNREFUSED)) {
    // The start lock serializes starters across processes, so one launch happens even when several
    // clients find the server missing at once.
    const int lock = wire::take_lock(wire::start_lock_path(endpoint), start_lock_wait);
    if (lock >= 0) {
      // Connects again before starting, because another process may have started the service while
      // this one waited for the lock.
      fd = wire::connect_socket(path, clock::now() + std::chrono::seconds(5));
      if (fd < 0 && start_service(endpoint)) fd = wire::connect_socket(path, clock::now() + std::chrono::seconds(5));
      ::close(lock);
    }
  }
  // errno from the last failed attempt picks the status: a timeout is reported as a cancelled
  // call, and anything else as an unavailable server.
  if (fd < 0)
    throw platform::rpc::runtime_exception(errno == ETIMEDOUT ? RPC_S_CALL_CANCELLED : RPC_S_SERVER_UNAVAILABLE);
  // The connected peer is checked before any request is sent; a failed check closes the socket.
  if (!wire::peer_is_trusted(fd)) {
    ::close(fd);
    throw platform::rpc::runtime_exception(RPC_S_ACCESS_DENIED);
  }
  return fd;
}

// Sends one frame and reads the reply's body; throws runtime_exception.
std::string exchange(int fd, const std::string& frame, clock::time_point deadline) {
  // Takes ownership of fd and closes it on every path, so each call uses one connection for one
  // request.
  std::string body;
  wire::io result = wire::write_all(fd, frame, deadline);
  if (result == wire::io::ok) result = wire::read_frame(fd, body, deadline);
  ::close(fd);
  if (result == wire::io::timed_out) throw platform::rpc::runtime_exception(RPC_S_CALL_CANCELLED);
  if (result != wire::io::ok) throw platform::rpc::runtime_exception(RPC_S_CALL_FAILED);
  return body;
}

// The body must be exactly one kind byte and one 32-bit value; a shorter or longer body is a
// failed call. A fault carries an RPC status that is thrown as it is, and a result is returned
// with its bits read as signed.
std::int32_t result_of(const std::string& body) {
  wire::reader r(body);
  const std::uint8_t kind = r.u8();
  const std::uint32_t value = r.u32();
  if (r.failed() || !r.at_end()) throw platform::rpc::runtime_exception(RPC_S_CALL_FAILED);
  if (kind == wire::kind_fault) throw platform::rpc::runtime_exception(static_cast<RPC_STATUS>(value));
  if (kind != wire::kind_result) throw platform::rpc::runtime_exception(RPC_S_CALL_FAILED);
  return static_cast<std::int32_t>(value);
}

}  // namespace

// Builds ObjUuid@ProtSeq:NetworkAddr[Endpoint,Options]. The object part is left out when empty,
// and the brackets when both endpoint and options are empty. Example: giving only ncacn_np and
// \pipe\svc yields ncacn_np:[\pipe\svc]. Null inputs count as empty.
RPC_STATUS RpcStringBindingComposeW(RPC_WSTR ObjUuid, RPC_WSTR ProtSeq, RPC_WSTR NetworkAddr, RPC_WSTR Endpoint,
                                    RPC_WSTR Options, RPC_WSTR* StringBinding) {
  if (!StringBinding) return RPC_S_INVALID_ARG;
  *StringBinding = nullptr;
  const std::wstring object = text(ObjUuid), protseq = text(ProtSeq), address = text(NetworkAddr),
                     endpoint = text(Endpoint), options = text(Options);
  // Rejected before composing, so RpcBindingFromStringBindingW can always split the result back
  // into its parts.
  if (has_separator(object, false) || has_separator(protseq, false) || has_separator(address, false) ||
      has_separator(endpoint, true) || has_separator(options, true))
    return RPC_S_INVALID_STRING_BINDING;
  std::wstring s;
  if (!object.empty()) s += object + L"@";
  s += protseq + L":" + address;
  if (!endpoint.empty() || !options.empty()) {
    s += L"[" + endpoint;
    if (!options.empty()) s += L"," + options;
    s += L"]";
  }
  *StringBinding = copy_string(s);
  return *StringBinding ? RPC_S_OK : RPC_S_OUT_OF_MEMORY;
}

RPC_STATUS RpcStringFreeW(RPC_WSTR* String) {
  if (!String) return RPC_S_INVALID_ARG;
  // A null *String is accepted, since delete[] on null does nothing.
  delete[] * String;
  *String = nullptr;
  return RPC_S_OK;
}

// Parses object@protseq:address[endpoint,options] in that order and drops the options after the
// first comma. Only ncacn_np with no network address is accepted, and a non-empty endpoint must
// map to a socket path. An empty endpoint gives a partial binding, which call rejects.
RPC_STATUS RpcBindingFromStringBindingW(RPC_WSTR StringBinding, RPC_BINDING_HANDLE* Binding) {
  if (!Binding) return RPC_S_INVALID_ARG;
  *Binding = nullptr;
  std::wstring s = text(StringBinding);
  std::wstring object;
  if (const auto at = s.find(L'@'); at != std::wstring::npos) {
    object = s.substr(0, at);
    s.erase(0, at + 1);
  }
  // The first colon after the object part ends the protocol sequence; later colons stay in the
  // address or endpoint.
  const auto colon = s.find(L':');
  if (colon == std::wstring::npos) return RPC_S_INVALID_STRING_BINDING;
  const std::wstring protseq = s.substr(0, colon);
  s.erase(0, colon + 1);
  std::wstring address = s, endpoint;
  if (const auto open = s.find(L'['); open != std::wstring::npos) {
    // The bracket must close the string, so ncacn_np:[\pipe\a]x is rejected.
    if (s.back() != L']') return RPC_S_INVALID_STRING_BINDING;
    address = s.substr(0, open);
    // Takes what lies between [ and the final ]; for [\pipe\a,opt] that is \pipe\a,opt before the
    // options are cut off at the comma.
    endpoint = s.substr(open + 1, s.size() - open - 2);
    if (const auto comma = endpoint.find(L','); comma != std::wstring::npos) endpoint.erase(comma);
    if (endpoint.find_first_of(L"[]") != std::wstring::npos) return RPC_S_INVALID_STRING_BINDING;
  } else if (s.find(L']') != std::wstring::npos) {
    return RPC_S_INVALID_STRING_BINDING;
  }

  auto b = std::make_unique<binding>();
  if (!object.empty()) {
    // The wide text is narrowed one unit at a time, which keeps the text intact only for ASCII;
    // the check below enforces that.
    const std::string narrow(object.begin(), object.end());
    bool ascii = true;
    for (wchar_t c : object) ascii = ascii && c < 0x80;
    // An object part that is not an exact 36-character UUID gives RPC_S_INVALID_STRING_UUID before
    // the protocol sequence is checked.
    if (!ascii || !platform::rpc::parse_uuid(narrow, b->object)) return RPC_S_INVALID_STRING_UUID;
    b->has_object = true;
  }
  if (protseq != L"ncacn_np") return RPC_S_PROTSEQ_NOT_SUPPORTED;
  if (!address.empty()) return RPC_S_INVALID_NET_ADDR;
  if (!endpoint.empty() && platform::rpc::pipe_socket_path(endpoint).empty()) return RPC_S_INVALID_ENDPOINT_FORMAT;
  b->endpoint = endpoint;

  // The handle is registered before it is returned, so call and RpcBindingFree accept it.
  std::lock_guard guard(bindings_lock);
  live_bindings().insert(b.get());
  *Binding = b.release();
  return RPC_S_OK;
}

RPC_STATUS RpcBindingFree(RPC_BINDING_HANDLE* Binding) {
  if (!Binding) return RPC_S_INVALID_ARG;
  auto* b = static_cast<binding*>(*Binding);
  {
    std::lock_guard guard(bindings_lock);
    // Removal under the lock comes before delete, so a handle that is freed twice, or was never
    // issued, is reported instead of deleted. call copies the binding under the same lock.
    if (!live_bindings().erase(b)) return RPC_S_INVALID_BINDING;
  }
  delete b;
  *Binding = nullptr;
  return RPC_S_OK;
}

RPC_STATUS RpcMgmtSetCancelTimeout(long Timeout) {
  cancel_timeout = Timeout;
  return RPC_S_OK;
}

namespace platform::rpc {

// Starts the service that serves pipe unless one is already running. The start lock keeps other
// starters out, and the instance lock shows whether a server holds the endpoint.
bool wire::start_service_for_pipe(std::wstring_view pipe) {
  const auto endpoint = service_endpoint_for_pipe(pipe);
  if (!endpoint || pipe_socket_path(*endpoint).empty()) return false;
  const int lock = wire::take_lock(wire::start_lock_path(*endpoint), start_lock_wait);
  if (lock < 0) return false;
  const int instance = take_instance_lock(*endpoint);
  bool ok = instance < 0;  // a server runs: it serves its pipe too
  if (instance >= 0) {
    ::close(instance);
    ok = start_service(*endpoint);
  }
  ::close(lock);
  return ok;
}

void set_call_timeout(std::chrono::milliseconds timeout) { call_timeout_ms = timeout.count(); }
std::chrono::milliseconds call_timeout() { return std::chrono::milliseconds(call_timeout_ms.load()); }

// An endpoint that endpoint_file_name rejects, or a run folder that cannot be prepared, yields an
// empty path, which callers treat as an invalid endpoint.
std::filesystem::path pipe_socket_path(std::wstring_view endpoint) {
  const std::string name = wire::endpoint_file_name(endpoint);
  if (name.empty()) return {};
  try {
    return platform::machine::global_run_folder() / ("pipe-" + name + ".sock");
  } catch (const std::filesystem::filesystem_error&) {
    return {};  // the run folder cannot be made safe: no endpoint
  }
}

// Accepts exactly 36 characters, with dashes at positions 8, 13, 18 and 23 and hex digits of
// either case elsewhere. Bytes follow the text order, high nibble first, so 01234567-... starts
// with the bytes 0x01, 0x23, 0x45 and 0x67.
bool parse_uuid(std::string_view text, std::uint8_t (&bytes)[16]) {
  if (text.size() != 36) return false;
  int n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      continue;
    }
    const char c = text[i];
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return false;
    // An even digit count starts a new byte by setting its high nibble, which also overwrites any
    // earlier contents; the odd digit fills the low nibble.
    if (n % 2 == 0)
      bytes[n / 2] = static_cast<std::uint8_t>(v << 4);
    else
      bytes[n / 2] |= static_cast<std::uint8_t>(v);
    ++n;
  }
  return n == 32;
}

std::int32_t call(RPC_BINDING_HANDLE handle, const interface_spec& iface, unsigned procedure,
                  std::initializer_list<argument> arguments) {
  // The binding is copied under bindings_lock, so a concurrent RpcBindingFree cannot free it while
  // the call is using it.
  binding copy;
  {
    std::lock_guard guard(bindings_lock);
    auto* b = static_cast<binding*>(handle);
    if (!b || !live_bindings().count(b)) throw runtime_exception(RPC_S_INVALID_BINDING);
    copy = *b;
  }
  std::uint8_t interface_uuid[16];
  // iface.uuid must be a textual UUID; otherwise the interface counts as unknown.
  if (!parse_uuid(iface.uuid, interface_uuid)) throw runtime_exception(RPC_S_UNKNOWN_IF);

  // The request holds a kind byte, the interface UUID, the major and minor version, the object
  // UUID, the procedure number and the argument count. Each argument follows, tagged 1 for a
  // 32-bit number or 2 for a string.
  wire::writer w;
  w.u8(wire::kind_request);
  w.raw(interface_uuid, 16);
  w.u16(iface.major);
  w.u16(iface.minor);
  w.raw(copy.object, 16);
  w.u32(procedure);
  w.u32(static_cast<std::uint32_t>(arguments.size()));
  for (const argument& a : arguments) {
    if (const auto* number = std::get_if<std::int32_t>(&a)) {
      w.u8(1);
      w.u32(static_cast<std::uint32_t>(*number));
    } else {
      const wchar_t* s = std::get<const wchar_t*>(a);
      // A null string argument is rejected before anything is sent.
      if (!s) throw runtime_exception(RPC_X_NULL_REF_POINTER);
      w.u8(2);
      w.text16(s);
    }
  }
  // Checked after marshalling, so argument errors are reported before a missing endpoint.
  if (copy.endpoint.empty()) throw runtime_exception(EPT_S_NOT_REGISTERED);

  // A service started on demand gets its own bound; the call's time-out starts again once connected.
  const int fd = connect_to_server(copy.endpoint, clock::now() + call_timeout(), true);
  return result_of(exchange(fd, w.frame(), clock::now() + call_timeout()));
}

// Sends a control command without starting any service, with one deadline covering both connect
// and exchange. Any runtime failure, including no server, gives false, and a nonzero result gives
// true.
bool control(std::wstring_view endpoint, const std::string& command) {
  try {
    const auto deadline = clock::now() + call_timeout();
    const int fd = connect_to_server(std::wstring(endpoint), deadline, false);
    wire::writer w;
    w.u8(wire::kind_control);
    w.bytes(command);
    return result_of(exchange(fd, w.frame(), deadline)) != 0;
  } catch (const runtime_exception&) {
    return false;
  }
}

int take_instance_lock(std::wstring_view endpoint, std::chrono::milliseconds wait) {
  // An endpoint without a file name cannot have a lock file, so -1 is returned just as when the
  // lock is not taken.
  if (wire::endpoint_file_name(endpoint).empty()) return -1;
  return wire::take_lock(wire::instance_lock_path(endpoint), wait);
}

// Asks the server to shut down, whether or not that request succeeds, then waits up to wait for
// the instance lock. Getting the lock means no server holds the endpoint any more, and the lock is
// released at once.
bool stop_server(std::wstring_view endpoint, std::chrono::milliseconds wait) {
  control(endpoint, "shutdown");
  const int fd = take_instance_lock(endpoint, wait);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace platform::rpc
