// Who may see the machine's screen: only the session's user, through the page the server itself serves.
//
// A request gets in when all of these hold:
//  - the connecting socket belongs to the server's own user (the kernel is asked for that socket's owner: a
//    page of another user on the same host cannot reach the screen even with the address);
//  - its Host names the server's own address (127.0.0.1:PORT or localhost:PORT), so a name that resolves to
//    127.0.0.1 in some other site's pages does not make the screen that site's;
//  - it carries the session cookie (HttpOnly, SameSite=Strict), which only the token exchange hands out; the
//    token comes in the address the server writes into the session's run folder (readable by its user only);
//    the cookie's name carries the server's port. A browser sends 127.0.0.1 cookies to every port of the host,
//    so another local server can read the value; it is of no use there: it is random for each start of the
//    server, and every connection that presents it must also pass the owner check above;
//  - a WebSocket upgrade (and any request that names one) comes from the server's own Origin.
// Failures answer 403 and change nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::screen::access {

// Random secrets as 64 hex digits (32 bytes from the kernel's generator).
std::string random_secret();

// Constant-time comparison of secrets.
bool same_secret(std::string_view a, std::string_view b);

bool host_allowed(std::string_view host, std::uint16_t port);
bool origin_allowed(std::string_view origin, std::uint16_t port);

// The value of the named cookie in a Cookie header, or nullopt.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);
// The value of a query parameter of a request target ("/?token=..."), or nullopt.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

// The owner of the TCP socket connected from 127.0.0.1:peer_port to 127.0.0.1:local_port: the kernel is asked
// for that one socket (netlink socket diagnostics), never for the whole table, so a host with many sockets
// costs no more. nullopt when it is not found (another address, gone already). It may block briefly: the
// server calls it off its event thread.
std::optional<unsigned> tcp_peer_uid(std::uint16_t peer_port, std::uint16_t local_port);

// The content security policy of every page answer: only the page's own script runs; nothing is fetched
// from elsewhere; the page cannot be framed.
constexpr const char* content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace platform::screen::access
