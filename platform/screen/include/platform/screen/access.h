// Who may see the machine's screen: only the session's user, through the page the server itself serves.
//
// A request gets in when all of these hold:
//  - the connecting socket belongs to the server's own user (the kernel is asked for that socket's owner: a
//    page of another user on the same host cannot reach the screen even with the address);
//  - its Host names the server's own address (127.0.0.1:PORT or localhost:PORT), so a name that resolves to
//    127.0.0.1 in some other site's pages does not make the screen that site's;
//  - the page itself ("/") is asked for with the token in its address ("/?token=..."); the token comes in the
//    address the server writes into the session's run folder (readable by its user only). The page keeps it
//    there and sends it as its WebSocket's first message: no cookie holds it, since a browser sends 127.0.0.1
//    cookies to every port of the host. The page's script and style sheet hold no secret: they are served to
//    the page's own requests (a browser's Sec-Fetch-Site says same-origin) and to clients that do not say;
//  - a WebSocket upgrade (and any request that names one) comes from the server's own Origin; the socket gets
//    nothing until its first message has shown the token.
// Failures answer 403 and change nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::screen::access {

// Random secrets as 64 hex digits (32 bytes from the kernel's generator).
std::string random_secret();

// Constant-time comparison of secrets.
bool same_secret(std::string_view a, std::string_view b);

bool host_allowed(std::string_view host, std::uint16_t port);
bool origin_allowed(std::string_view origin, std::uint16_t port);

// Whether a request for one of the page's files may be answered, by its Sec-Fetch-Site ("" when absent): only a
// request of the page itself, never one another site's page makes.
bool fetched_by_own_page(std::string_view sec_fetch_site);
// The value of a query parameter of a request target ("/?token=..."), or nullopt.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

// The owner of the TCP socket connected from 127.0.0.1:peer_port to 127.0.0.1:local_port: the kernel is asked
// for that one socket (netlink socket diagnostics), never for the whole table, so a host with many sockets
// costs no more. nullopt when it is not found (another address, gone already). It may block briefly: the
// server calls it off its event thread.
std::optional<unsigned> tcp_peer_uid(std::uint16_t peer_port, std::uint16_t local_port);
// The same, with the inode of the peer's socket.
struct peer_socket {
  unsigned uid = 0;
  std::uint64_t inode = 0;
};
std::optional<peer_socket> tcp_peer(std::uint16_t peer_port, std::uint16_t local_port);

// The processes of this user that hold the sockets named (by inode): inode -> process id, for those found (a
// socket closed meanwhile, or held by a process whose descriptors cannot be read, is left out). The processes
// in likely are looked through first, and it is left naming those that held one: the few processes that
// connect to the screen are found without looking through every other.
// It walks /proc, which takes as long as the host has processes: go_on, when given, is asked on the calling
// thread before each process is looked through, and when it answers false the search gives up there and answers
// what it has found (a caller that ends waits for one process's descriptors, never for the whole walk).
std::map<std::uint64_t, int> socket_processes(std::set<std::uint64_t> inodes, std::vector<int>& likely,
                                              const std::function<bool()>& go_on = nullptr);

// The content security policy of every page answer: only the page's own script runs; nothing is fetched
// from elsewhere; the page cannot be framed.
constexpr const char* content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace platform::screen::access
