// Bytes of the RPC transport (platform/rpc.h), shared by the client and the server: frames, their fields,
// timed socket I/O on non-blocking descriptors, the endpoint's file names, and the peer check.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/rpc.h"

namespace platform::rpc::wire {

using clock = std::chrono::steady_clock;

inline constexpr std::uint32_t max_frame = 1u << 20;

// Frame kinds: what a client sends, what a server answers.
enum : std::uint8_t { kind_request = 1, kind_control = 2 };
enum : std::uint8_t { kind_result = 1, kind_fault = 2 };

class writer {
 public:
  void u8(std::uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) { put(v, 2); }
  void u32(std::uint32_t v) { put(v, 4); }
  void raw(const void* data, std::size_t n) { bytes_.append(static_cast<const char*>(data), n); }
  void text16(std::wstring_view text);  // count of UTF-16 units, then the units
  void bytes(std::string_view text) {
    u32(static_cast<std::uint32_t>(text.size()));
    bytes_.append(text);
  }
  // The frame: its length, then the body.
  std::string frame() const;

 private:
  void put(std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string bytes_;
};

class reader {
 public:
  explicit reader(std::string_view body) : rest_(body) {}
  std::uint8_t u8() { return static_cast<std::uint8_t>(get(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(get(2)); }
  std::uint32_t u32() { return get(4); }
  void raw(void* out, std::size_t n);
  std::wstring text16();
  std::string bytes();
  bool failed() const { return failed_; }
  bool at_end() const { return rest_.empty(); }

 private:
  std::uint32_t get(int n);
  bool need(std::size_t n);
  std::string_view rest_;
  bool failed_ = false;
};

enum class io { ok, timed_out, closed };

// On a non-blocking descriptor, bounded by the deadline.
io write_all(int fd, std::string_view bytes, clock::time_point deadline);
io read_frame(int fd, std::string& body, clock::time_point deadline);

// "\pipe\<name>" -> the name's file-name form (case folded, unsafe bytes as %XX); empty when no pipe endpoint.
std::string endpoint_file_name(std::wstring_view endpoint);
std::filesystem::path instance_lock_path(std::wstring_view endpoint);
std::filesystem::path start_lock_path(std::wstring_view endpoint);

// Starts the service registered for a named pipe "\\.\pipe\<name>" (its key's "NoticePipe" value names the pipe;
// the service is started as for its "RpcEndpoint"), unless its server runs already. False when none is
// registered or it could not be started. Implemented with the client's demand start.
bool start_service_for_pipe(std::wstring_view pipe);

// Whether the peer of a connected Unix socket runs as this process's user or as root.
bool peer_is_trusted(int fd);

// A flock on the file, waited for at most `wait`: the open descriptor, or -1.
int take_lock(const std::filesystem::path& file, std::chrono::milliseconds wait);

// A non-blocking connected socket: the descriptor, or -1 with errno (ENOENT/ECONNREFUSED: nobody listens,
// ETIMEDOUT: the deadline ran out).
int connect_socket(const std::filesystem::path& path, clock::time_point deadline);

}  // namespace platform::rpc::wire
