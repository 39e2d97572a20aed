// The server end of the update service's notice pipe: the product's update service tells every subscriber of
// a product code how its updates go, one XML notice per pipe message.
//
// The pipe "\\.\pipe\<name>" is the SOCK_SEQPACKET socket a client opens with CreateFileW (namedpipeapi.h), in
// the machine's run folder, mode 0600. A subscriber is a connection whose peer runs as this process's user or
// as root (others are closed at once) and whose first message, within 5 s, is a product code in UTF-8
// (at most 64 bytes); what it sends later is read and dropped. A notice goes to every subscriber of its product
// code (compared without case). A notice is at most max_notice_size bytes; a subscriber that does not take a
// notice within 2 s, or has gone, is dropped.
//
// notice_xml builds a notice as the tray reads it: the kind as the root element, Task with Product and Path,
// then the kind's own fields in the given order (texts escaped).
//
// Any thread may call publish and the queries; one thread serves the connections until destruction.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::services {

inline constexpr std::size_t max_notice_size = 5120;

std::string notice_xml(const std::wstring& kind, const std::wstring& product, const std::wstring& path,
                       const std::vector<std::pair<std::wstring, std::wstring>>& fields = {});

class notice_server {
 public:
  // Listens on the pipe (its full name, "\\.\pipe\<name>"); throws std::runtime_error when it cannot.
  explicit notice_server(const std::wstring& pipe_name);
  ~notice_server();
  notice_server(const notice_server&) = delete;
  notice_server& operator=(const notice_server&) = delete;

  // Sends the notice to the product's subscribers; false (and nothing sent) when it is longer than the limit.
  bool publish(const std::wstring& product, std::string_view notice);
  // The same without the limit: a misbehaving service, for tests of the readers.
  void publish_unchecked(const std::wstring& product, std::string_view notice);

  std::size_t subscribers() const;
  // Waits until at least n subscribers are there; false when the wait ran out first.
  bool wait_for_subscribers(std::size_t n, std::chrono::milliseconds wait) const;

 private:
  struct state;
  std::shared_ptr<state> state_;
};

}  // namespace platform::services
