// The screen server's access checks and its protocol, without a browser: requests written by hand on
// loopback sockets, a WebSocket page through Beast's client, programs on the Unix socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <platform/screen/access.h>
#include <platform/screen/frames.h>
#include <platform/screen/json.h>
#include <platform/screen/server.h>
#include <platform/testing/child_process.h>
#include <platform/testing/joined_thread.h>
#include <platform/testing/scoped_env.h>
#include <platform/testing/test_machine.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <utility>

namespace {

using namespace std::string_literals;
namespace screen = platform::screen;
namespace json = platform::screen::json;

TEST(screen_access, host_and_origin_name_only_the_server_itself) {
  EXPECT_TRUE(screen::access::host_allowed("127.0.0.1:8080", 8080));
  EXPECT_TRUE(screen::access::host_allowed("localhost:8080", 8080));
  for (const char* h : {"127.0.0.1:8081", "evil.example:8080", "127.0.0.1", "", "127.0.0.1:8080.evil"})
    EXPECT_FALSE(screen::access::host_allowed(h, 8080)) << h;
  EXPECT_TRUE(screen::access::origin_allowed("http://127.0.0.1:8080", 8080));
  for (const char* o : {"null", "http://evil.example", "https://127.0.0.1:8080", "http://127.0.0.1:80"})
    EXPECT_FALSE(screen::access::origin_allowed(o, 8080)) << o;
}

TEST(screen_access, queries_fetch_sites_and_secrets) {
  EXPECT_EQ(screen::access::query_value("/?a=1&token=abc", "token"), "abc");
  EXPECT_EQ(screen::access::query_value("/token=abc", "token"), std::nullopt);
  EXPECT_TRUE(screen::access::same_secret("abc", "abc"));
  EXPECT_FALSE(screen::access::same_secret("abc", "abd"));
  EXPECT_FALSE(screen::access::same_secret("", "")) << "an empty secret never matches";
  auto a = screen::access::random_secret(), b = screen::access::random_secret();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  for (const char* site : {"", "same-origin"}) EXPECT_TRUE(screen::access::fetched_by_own_page(site)) << site;
  for (const char* site : {"same-site", "cross-site", "none", "Same-Origin"})
    EXPECT_FALSE(screen::access::fetched_by_own_page(site)) << site;
}

// Numbers: a number no double holds is refused when read; what the writer writes is always JSON (no inf or
// nan), and numbers beyond long long's range are written without converting them to it.
TEST(screen_json, numbers_are_finite_and_written_as_json) {
  EXPECT_FALSE(json::parse("[1e400]")) << "overflows to infinity";
  EXPECT_FALSE(json::parse("{\"x\":-1e400}"));
  const struct {
    double in;
    const char* out;
  } cases[] = {{3, "3"}, {-2.5, "-2.5"}, {1e300, "1.0000000000000001e+300"}, {-1e19, "-1e+19"},
               {9.5e15, "9500000000000000"}, {std::numeric_limits<double>::infinity(), "null"},
               {-std::numeric_limits<double>::infinity(), "null"}, {std::numeric_limits<double>::quiet_NaN(), "null"}};
  for (auto& c : cases) {
    json::value v;
    v.k = json::value::kind::number;
    v.num = c.in;
    EXPECT_EQ(json::write(v), c.out) << c.in;
    EXPECT_TRUE(json::parse(json::write(v))) << "what is written parses again";
  }
}

class screen_server : public platform::testing::machine_test {
 public:
  void start(std::optional<unsigned> tcp_owner = std::nullopt, std::optional<unsigned> program_owner = std::nullopt,
             const std::function<void(screen::server_options&)>& more = nullptr) {
    screen::server_options o;
    o.folder = screen::screen_folder();
    o.linger = std::chrono::seconds(0);
    o.refresh_every = std::chrono::milliseconds(0);
    if (more) more(o);
    if (tcp_owner) o.tcp_owner = [u = *tcp_owner](std::uint16_t, std::uint16_t) { return std::optional<unsigned>(u); };
    if (program_owner) o.program_owner = [u = *program_owner](int) { return std::optional<unsigned>(u); };
    server_ = std::make_unique<screen::server>(std::move(o));
    server_->start();
    thread_ = platform::testing::joined_thread([this] { server_->run(); }, [this] { server_->stop(); });
  }
  void TearDown() override {
    thread_.join();
    server_.reset();
    machine_test::TearDown();
  }

  // One request on its own connection; the whole answer, or "" when the server closed without one.
  std::string request(const std::string& text) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server_->port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string out;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      // An accepted upgrade keeps the connection: its head is the whole answer.
      if (out.rfind("HTTP/1.1 101", 0) == 0 && out.find("\r\n\r\n") != std::string::npos) break;
    }
    ::close(fd);
    return out;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  std::string get(const std::string& target, const std::string& extra = "") {
    return request("GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra + "Connection: close\r\n\r\n");
  }
  std::string upgrade(const std::string& extra) {
    return get("/ws",
               "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
                   extra);
  }
  static std::string status(const std::string& r) { return r.substr(0, r.find("\r\n")); }

  std::unique_ptr<screen::server> server_;
  platform::testing::joined_thread thread_;  // runs the server; stops it and joins it before it goes
};

// The page is had with the token in its address, and no cookie is set: a browser would send it to every port of
// the host. Its script and style sheet hold no secret and go to the page's own requests only.
TEST_F(screen_server, the_page_needs_the_token_and_its_files_go_to_the_page_alone) {
  start();
  EXPECT_EQ(status(get("/")), "HTTP/1.1 403 Forbidden") << "no token";
  EXPECT_EQ(status(get("/?token=0123")), "HTTP/1.1 403 Forbidden") << "a wrong token";
  EXPECT_EQ(status(get("/?token=" + server_->token() + "0")), "HTTP/1.1 403 Forbidden");
  std::string page = get("/?token=" + server_->token());
  EXPECT_EQ(status(page), "HTTP/1.1 200 OK");
  EXPECT_EQ(page.find("Set-Cookie"), std::string::npos) << page;
  EXPECT_NE(page.find("Content-Security-Policy: default-src 'none'; script-src 'self';"), std::string::npos) << page;
  EXPECT_NE(page.find("X-Frame-Options: DENY"), std::string::npos);
  EXPECT_NE(page.find("Referrer-Policy: no-referrer"), std::string::npos) << "the address's token goes nowhere";
  std::string script = get("/screen.js", "Sec-Fetch-Site: same-origin\r\n");
  EXPECT_EQ(status(script), "HTTP/1.1 200 OK");
  EXPECT_NE(script.find("Content-Type: text/javascript; charset=utf-8"), std::string::npos)
      << "a page that checks types strictly runs only a script served as one";
  EXPECT_NE(get("/screen.css").find("Content-Type: text/css; charset=utf-8"), std::string::npos);
  for (const char* site : {"cross-site", "same-site", "none"})
    EXPECT_EQ(status(get("/screen.js", std::string("Sec-Fetch-Site: ") + site + "\r\n")), "HTTP/1.1 403 Forbidden")
        << "another site's page asked for it: " << site;
  EXPECT_EQ(status(get("/other")), "HTTP/1.1 404 Not Found");
}

TEST_F(screen_server, another_host_or_origin_is_refused_even_with_the_token) {
  start();
  EXPECT_EQ(status(request("GET /?token=" + server_->token() + " HTTP/1.1\r\nHost: evil.example:" +
                           std::to_string(server_->port()) + "\r\nConnection: close\r\n\r\n")),
            "HTTP/1.1 403 Forbidden")
      << "a rebound name";
  EXPECT_EQ(status(get("/?token=" + server_->token(), "Origin: http://evil.example\r\n")), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(status(get("/screen.js", "Origin: http://evil.example\r\n")), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(status(upgrade("Origin: http://evil.example\r\n")), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(status(upgrade("")), "HTTP/1.1 403 Forbidden") << "a WebSocket without an Origin";
  EXPECT_EQ(status(upgrade("Origin: http://" + host() + "\r\n")), "HTTP/1.1 101 Switching Protocols");
}

TEST_F(screen_server, another_users_connection_gets_no_answer) {
  start(::getuid() + 1);
  EXPECT_EQ(get("/?token=" + server_->token()), "");
}

int connect_program() {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string path = (screen::screen_folder() / "screen.sock").string();
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// The next frame from the server, or "" at its end or after the time-out.
std::string read_frame(int fd) {
  pollfd p{fd, POLLIN, 0};
  unsigned char h[4];
  std::size_t got = 0;
  while (got < 4) {
    if (::poll(&p, 1, 5000) <= 0) return "";
    ssize_t n = ::read(fd, h + got, 4 - got);
    if (n <= 0) return "";
    got += static_cast<std::size_t>(n);
  }
  std::string body(screen::frame_length(h), '\0');
  got = 0;
  while (got < body.size()) {
    if (::poll(&p, 1, 5000) <= 0) return "";
    ssize_t n = ::read(fd, body.data() + got, body.size() - got);
    if (n <= 0) return "";
    got += static_cast<std::size_t>(n);
  }
  return body;
}

void write_frame(int fd, const std::string& payload) {
  std::string f = screen::frame(payload);
  ASSERT_EQ(::write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
}

// A page on the WebSocket, signed in as the browser would be.
struct test_page {
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};

  std::string read() {
    boost::beast::flat_buffer buf;
    ws.read(buf);
    return boost::beast::buffers_to_string(buf.data());
  }
  void write(const std::string& text) { ws.write(boost::asio::buffer(text)); }
};

// The page's WebSocket, its first message the one given (the token, as the page sends it, by default; none for
// "").
template <class Fixture>
std::unique_ptr<test_page> connect_page(Fixture& f, std::optional<std::string> first = std::nullopt) {
  auto p = std::make_unique<test_page>();
  p->ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), f.server_->port()});
  const std::string host = f.host();
  p->ws.set_option(boost::beast::websocket::stream_base::decorator([=](boost::beast::websocket::request_type& req) {
    req.set(boost::beast::http::field::origin, "http://" + host);
  }));
  p->ws.handshake(host, "/ws");
  if (first != "") p->write(first ? *first : "{\"token\":\"" + f.server_->token() + "\"}");
  return p;
}

template <class Fixture>
std::unique_ptr<test_page> open_page(Fixture& f, std::uint16_t) {
  auto p = connect_page(f);
  EXPECT_EQ(p->read(), "{\"t\":\"hello\"}");
  return p;
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds within = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// The server keeps what each program shows: a page that comes late (or reloads) gets the windows, the icons,
// the balloon on display and the questions still waiting, never what is gone or answered; a question waits
// for a page however long it takes.
TEST_F(screen_server, a_page_that_connects_late_gets_what_the_programs_show_now) {
  start();
  int program = connect_program();
  ASSERT_TRUE(eventually([&] { return server_->programs() == 1; }));
  const std::string win1 = "{\"t\":\"win\",\"w\":\"11\",\"title\":\"Main\",\"z\":0}";
  const std::string icon1 = "{\"t\":\"tray\",\"w\":\"11\",\"id\":1,\"tip\":\"Protected\",\"icon\":true,\"hidden\":false}";
  const std::string msgbox = "{\"t\":\"msgbox\",\"q\":5,\"w\":\"11\",\"title\":\"Dornavel\",\"text\":\"Sure?\"}";
  const std::string menu = "{\"t\":\"menu\",\"q\":6,\"x\":1,\"y\":2,\"items\":[]}";
  for (const std::string& f :
       {win1, std::string("{\"t\":\"win\",\"w\":\"12\",\"title\":\"Gone\",\"z\":1}"),
        std::string("{\"t\":\"gone\",\"w\":\"12\"}"),
        std::string("{\"t\":\"tray\",\"w\":\"11\",\"id\":1,\"tip\":\"Old\",\"icon\":true,\"hidden\":false,"
                    "\"balloon\":{\"title\":\"Checking\",\"text\":\"for updates\",\"kind\":1,\"timeout\":20000}}"),
        icon1,
        std::string("{\"t\":\"tray\",\"w\":\"11\",\"id\":2,\"tip\":\"x\",\"balloon\":{\"title\":\"t\",\"timeout\":10000}}"),
        std::string("{\"t\":\"tray-gone\",\"w\":\"11\",\"id\":2}"),
        std::string("{\"t\":\"tray\",\"w\":\"11\",\"id\":3,\"tip\":\"y\",\"balloon\":{\"title\":\"u\",\"timeout\":1000}}"),
        std::string("{\"t\":\"tray-gone\",\"w\":\"11\",\"id\":3}"), msgbox, menu})
    write_frame(program, f);

  // The first page: everything arrives (kept or as it comes); it answers the menu and goes.
  auto first = open_page(*this, server_->port());
  std::vector<std::string> seen;
  while (seen.empty() || seen.back().find("\"q\":6") == std::string::npos) seen.push_back(first->read());
  first->write("{\"p\":1,\"m\":{\"t\":\"answer\",\"q\":6,\"item\":0}}");
  EXPECT_EQ(read_frame(program), "{\"t\":\"refresh\"}");
  EXPECT_EQ(read_frame(program), "{\"t\":\"answer\",\"q\":6,\"item\":0}");
  first.reset();
  ASSERT_TRUE(eventually([&] { return server_->pages() == 0; }));
  EXPECT_EQ(read_frame(program), "") << "the page's going answers nothing: the message box waits";

  // A reload: exactly what is shown now.
  auto second = open_page(*this, server_->port());
  EXPECT_EQ(second->read(), "{\"p\":1,\"m\":" + win1 + "}");
  EXPECT_EQ(second->read(), "{\"p\":1,\"m\":" + icon1 + "}") << "the icon as it is now, its balloon apart";
  auto balloon = json::parse(second->read());
  ASSERT_TRUE(balloon);
  const json::value* b = balloon->get("m") ? balloon->get("m")->get("balloon") : nullptr;
  ASSERT_TRUE(b);
  EXPECT_EQ(b->text("title"), "Checking");
  EXPECT_LE(b->integer("timeout"), 20000) << "the time it was on display counts";
  EXPECT_GE(b->integer("timeout"), 1000);
  EXPECT_EQ(second->read(), "{\"p\":1,\"m\":" + msgbox + "}");
  EXPECT_EQ(read_frame(program), "{\"t\":\"refresh\"}") << "and the program's documents, whole";
  // The person clicks the balloon: it is not shown again.
  second->write("{\"p\":1,\"m\":{\"t\":\"notice\",\"w\":\"11\",\"id\":1,\"m\":1029}}");
  EXPECT_EQ(read_frame(program), "{\"t\":\"notice\",\"w\":\"11\",\"id\":1,\"m\":1029}");
  second.reset();
  ASSERT_TRUE(eventually([&] { return server_->pages() == 0; }));

  auto third = open_page(*this, server_->port());
  EXPECT_EQ(third->read(), "{\"p\":1,\"m\":" + win1 + "}");
  EXPECT_EQ(third->read(), "{\"p\":1,\"m\":" + icon1 + "}");
  EXPECT_EQ(third->read(), "{\"p\":1,\"m\":" + msgbox + "}");
  third->write("{\"p\":1,\"m\":{\"t\":\"answer\",\"q\":5,\"button\":6}}");
  EXPECT_EQ(read_frame(program), "{\"t\":\"refresh\"}");
  EXPECT_EQ(read_frame(program), "{\"t\":\"answer\",\"q\":5,\"button\":6}");
  ::close(program);
}

// Windows of several programs: a page that comes late gets the programs in the order their windows last came up
// (shown or made active), so the window that came up last is stacked on top there as on the page that saw it.
TEST_F(screen_server, a_page_that_comes_late_stacks_the_programs_windows_as_they_came_up) {
  start();
  int tray = connect_program();
  ASSERT_TRUE(eventually([&] { return server_->programs() == 1; }));
  int main_window = connect_program();
  ASSERT_TRUE(eventually([&] { return server_->programs() == 2; }));
  const std::string popup_hidden = "{\"t\":\"win\",\"w\":\"21\",\"z\":0,\"vis\":false,\"active\":false}";
  const std::string main_shown = "{\"t\":\"win\",\"w\":\"31\",\"z\":0,\"vis\":true,\"active\":true}";
  const std::string main_moved = "{\"t\":\"win\",\"w\":\"31\",\"z\":0,\"vis\":true,\"active\":true,\"x\":5}";
  const std::string popup_shown = "{\"t\":\"win\",\"w\":\"21\",\"z\":0,\"vis\":true,\"active\":true}";
  // Frames of two programs come on two connections: each waits until the server has kept the one before.
  auto kept = [&](int program, const std::string& frame) {
    return eventually([&] {
      auto page = open_page(*this, server_->port());
      for (std::string m = page->read();; m = page->read())
        if (m.find("\"p\":" + std::to_string(program)) != std::string::npos) return m.find(frame) != std::string::npos;
    });
  };
  write_frame(tray, popup_hidden);
  ASSERT_TRUE(kept(1, popup_hidden));
  write_frame(main_window, main_shown);
  ASSERT_TRUE(kept(2, main_shown));
  write_frame(tray, popup_shown);  // the tray's popup comes up over the main window
  ASSERT_TRUE(kept(1, popup_shown));
  write_frame(main_window, main_moved);  // a window that only changes does not come up again
  ASSERT_TRUE(kept(2, main_moved));

  auto page = open_page(*this, server_->port());
  EXPECT_EQ(page->read(), "{\"p\":2,\"m\":" + main_moved + "}");
  EXPECT_EQ(page->read(), "{\"p\":1,\"m\":" + popup_shown + "}") << "the popup last: on top";
  ::close(tray);
  ::close(main_window);
}

// A balloon whose time ran out on a page that went before saying so ends at the next page's coming.
TEST_F(screen_server, a_balloon_whose_time_ran_out_on_display_ends_when_the_next_page_comes) {
  start();
  int program = connect_program();
  ASSERT_TRUE(eventually([&] { return server_->programs() == 1; }));
  auto first = open_page(*this, server_->port());
  EXPECT_EQ(read_frame(program), "{\"t\":\"refresh\"}");
  write_frame(program, "{\"t\":\"tray\",\"w\":\"11\",\"id\":3,\"tip\":\"y\",\"balloon\":{\"title\":\"u\",\"timeout\":1000}}");
  EXPECT_NE(first->read().find("\"balloon\""), std::string::npos);
  first.reset();
  ASSERT_TRUE(eventually([&] { return server_->pages() == 0; }));
  auto second = open_page(*this, server_->port());
  EXPECT_EQ(read_frame(program), "{\"t\":\"refresh\"}");
  EXPECT_EQ(read_frame(program), "{\"t\":\"notice\",\"w\":\"11\",\"id\":3,\"m\":1028}");
  EXPECT_EQ(second->read().find("\"balloon\""), std::string::npos) << "the icon alone";
  ::close(program);
}

TEST_F(screen_server, a_program_of_another_user_is_cut_off) {
  start(std::nullopt, ::getuid() + 1);
  int fd = connect_program();
  EXPECT_EQ(read_frame(fd), "");
  ::close(fd);
}

TEST_F(screen_server, frames_go_between_programs_and_pages_and_a_page_says_only_what_it_may) {
  start();
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  int program = connect_program();
  for (int i = 0; i < 200 && server_->programs() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server_->programs(), 1);

  auto page = open_page(*this, server_->port());
  auto& ws = page->ws;
  beast::flat_buffer buf;
  EXPECT_EQ(read_frame(program), "{\"t\":\"refresh\"}") << "a new page asks every program for its state";

  write_frame(program, "{\"t\":\"win\",\"w\":\"65552\",\"title\":\"Main\"}");
  ws.read(buf);
  EXPECT_EQ(beast::buffers_to_string(buf.data()), "{\"p\":1,\"m\":{\"t\":\"win\",\"w\":\"65552\",\"title\":\"Main\"}}");
  buf.consume(buf.size());

  ws.write(asio::buffer(std::string("{\"p\":1,\"m\":{\"t\":\"evil\",\"x\":1}}")));
  ws.write(asio::buffer(std::string("{\"p\":2,\"m\":{\"t\":\"in\"}}")));
  ws.write(asio::buffer(std::string("not json")));
  ws.write(asio::buffer(std::string("{\"p\":1,\"m\":{\"t\":\"in\",\"w\":\"65552\",\"m\":513}}")));
  auto in = json::parse(read_frame(program));
  ASSERT_TRUE(in) << "the one allowed message arrives, the others were dropped";
  EXPECT_EQ(in->text("t"), "in");
  EXPECT_EQ(in->integer("m"), 513);

  ::close(program);
  ws.read(buf);
  EXPECT_EQ(beast::buffers_to_string(buf.data()), "{\"p\":1,\"m\":{\"t\":\"bye\"}}") << "the page forgets its windows";
}

int connect_tcp(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

std::uint16_t local_port(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// The kernel names the owner of the one socket asked about; a socket that is not there has none.
TEST_F(screen_server, the_owner_of_a_loopback_peer_is_asked_of_the_kernel) {
  start();
  int fd = connect_tcp(server_->port());
  EXPECT_EQ(screen::access::tcp_peer_uid(local_port(fd), server_->port()), ::getuid());
  EXPECT_EQ(screen::access::tcp_peer_uid(server_->port(), local_port(fd)), ::getuid()) << "the server's own end";
  EXPECT_EQ(screen::access::tcp_peer_uid(local_port(fd), server_->port() == 65535 ? 1 : server_->port() + 1),
            std::nullopt);
  // And the process at the other end, by the peer socket's inode.
  auto peer = screen::access::tcp_peer(local_port(fd), server_->port());
  ASSERT_TRUE(peer);
  std::vector<int> likely;
  for (int round = 0; round < 2; ++round) {
    auto holders = screen::access::socket_processes({peer->inode, 1}, likely);
    EXPECT_EQ(holders, (std::map<std::uint64_t, int>{{peer->inode, ::getpid()}})) << "round " << round;
    EXPECT_EQ(likely, std::vector<int>{::getpid()}) << "looked through first the next time";
  }
  // A search told to give up looks through no further process.
  int asked = 0;
  EXPECT_TRUE(screen::access::socket_processes({peer->inode}, likely, [&] { return ++asked > 1; }).empty());
  EXPECT_EQ(asked, 1);
  ::close(fd);
}

// The server destroyed while its look-up thread is inside its search of the processes ends cleanly: the search
// gives up, and the thread is joined before anything it uses goes (the processes it looks through first, the
// event loop its connections belong to). The look-up is held inside the search until the server's end asks it to
// stop, or a minute has passed: a server that freed first and joined after lets the search go on into freed memory.
TEST_F(screen_server, the_server_destroyed_while_a_lookup_searches_the_processes_ends_cleanly) {
  struct hold_point {
    std::mutex m;
    std::condition_variable_any changed;
    int reached = 0;  // processes the search came to
    bool hold = false;
    bool released_by_end = false;
  };
  auto at = std::make_shared<hold_point>();  // as long as the server's options hold it
  start(std::nullopt, std::nullopt, [at](screen::server_options& o) {
    o.looking_through = [at](std::stop_token ending) {
      std::unique_lock l(at->m);
      ++at->reached;
      at->changed.notify_all();
      if (at->hold)
        at->released_by_end =
            at->changed.wait_for(l, ending, std::chrono::minutes(1), [&] { return ending.stop_requested(); });
    };
  });
  // A look-up searched to its end: this process is looked through first from now on.
  EXPECT_EQ(status(get("/?token=" + server_->token())), "HTTP/1.1 200 OK");
  int reached = 0;
  {
    std::lock_guard l(at->m);
    at->hold = true;
    reached = at->reached;
  }
  int fd = connect_tcp(server_->port());
  const std::string begun = "GET / HTTP/1.1\r\n";
  ASSERT_EQ(::send(fd, begun.data(), begun.size(), MSG_NOSIGNAL), static_cast<ssize_t>(begun.size()));
  {
    std::unique_lock l(at->m);
    ASSERT_TRUE(at->changed.wait_for(l, std::chrono::minutes(1), [&] { return at->reached > reached; }))
        << "the second look-up came to a process";
  }
  thread_.join();
  server_.reset();
  {
    std::lock_guard l(at->m);
    EXPECT_TRUE(at->released_by_end) << "the server's end let the search go";
  }
  ::close(fd);
}

// Connections that never sign in cannot crowd the page out: beyond a few hundred the oldest of them are closed, and a
// page still signs in and gets its frames at once.
TEST_F(screen_server, idle_connections_are_capped_and_the_page_still_gets_in) {
  start();
  std::vector<int> idle;
  for (int i = 0; i < 600; ++i) idle.push_back(connect_tcp(server_->port()));
  auto closed_by_server = [&] {
    int n = 0;
    for (int fd : idle) {
      pollfd p{fd, POLLIN, 0};
      char c;
      if (::poll(&p, 1, 0) > 0 && ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) ++n;
    }
    return n;
  };
  EXPECT_TRUE(eventually([&] { return closed_by_server() >= 600 - 260; })) << closed_by_server() << " closed";
  int program = connect_program();
  ASSERT_TRUE(eventually([&] { return server_->programs() == 1; }));
  auto page = open_page(*this, server_->port());
  EXPECT_EQ(read_frame(program), "{\"t\":\"refresh\"}");
  write_frame(program, "{\"t\":\"win\",\"w\":\"1\"}");
  EXPECT_EQ(page->read(), "{\"p\":1,\"m\":{\"t\":\"win\",\"w\":\"1\"}}");
  for (int fd : idle) ::close(fd);
  ::close(program);
}

// A WebSocket gets nothing, not even what is shown now, until its first message has shown the token; any other
// first message ends it.
TEST_F(screen_server, a_websocket_gets_nothing_before_its_first_message_shows_the_token) {
  start();
  int program = connect_program();
  ASSERT_TRUE(eventually([&] { return server_->programs() == 1; }));
  const std::string win = "{\"t\":\"win\",\"w\":\"7\",\"title\":\"Main\"}";
  write_frame(program, win);
  const std::string token = server_->token();
  for (const std::string& first : {"{\"token\":\"0123\"}"s, "{\"token\":\"" + token + "0\"}"s, "\"" + token + "\""s,
                                   "{\"t\":\"in\",\"token\":\"\"}"s, "{}"s, "not json"s}) {
    auto p = connect_page(*this, first);
    boost::beast::flat_buffer buf;
    boost::system::error_code ec;
    p->ws.read(buf, ec);
    EXPECT_TRUE(ec) << first << " got " << boost::beast::buffers_to_string(buf.data());
  }
  EXPECT_EQ(server_->pages(), 0);
  auto page = open_page(*this, server_->port());
  EXPECT_EQ(page->read(), "{\"p\":1,\"m\":" + win + "}");
  ::close(program);
}

std::string window_frame(int w, std::size_t title_bytes = 0) {
  return "{\"t\":\"win\",\"w\":\"" + std::to_string(w) + "\",\"title\":\"" + std::string(title_bytes, 'x') + "\"}";
}

// What the server keeps of a program is bounded in frames and in bytes: up to the bound a page that comes gets
// all of it, one more and the program is cut off. A window shown again, or gone, takes no more room.
TEST_F(screen_server, what_a_program_keeps_is_bounded_in_frames_and_bytes) {
  start();
  const struct {
    int windows;              // what fits
    std::size_t title_bytes;  // of each window's frame
  } cases[] = {{512, 0}, {16, 1000000}};
  int id = 0;
  for (auto& c : cases) {
    // A page sees the frames go by, and so knows when the server has read them all.
    auto watching = open_page(*this, server_->port());
    int program = connect_program();
    ++id;
    for (int i = 0; i < 2; ++i) write_frame(program, window_frame(0, c.title_bytes));
    for (int w = 1000; w < 1000 + c.windows; ++w) {
      write_frame(program, window_frame(w, c.title_bytes));
      write_frame(program, "{\"t\":\"gone\",\"w\":\"" + std::to_string(w) + "\"}");
    }
    for (int w = 1; w < c.windows; ++w) write_frame(program, window_frame(w, c.title_bytes));
    write_frame(program, "{\"t\":\"clip\",\"text\":\"that was all\"}");
    while (watching->read().find("that was all") == std::string::npos) {
    }
    watching.reset();
    ASSERT_TRUE(eventually([&] { return server_->pages() == 0; }));
    auto page = open_page(*this, server_->port());
    std::set<std::string> shown;
    for (int i = 0; i < c.windows; ++i) {
      auto f = json::parse(page->read(), 8);
      ASSERT_TRUE(f && f->get("m"));
      EXPECT_EQ(f->integer("p"), id);
      EXPECT_EQ(f->get("m")->text("t"), "win");
      shown.insert(f->get("m")->text("w"));
    }
    EXPECT_EQ(shown.size(), static_cast<std::size_t>(c.windows)) << c.windows << " windows of " << c.title_bytes;
    EXPECT_EQ(*shown.begin(), "0");
    write_frame(program, window_frame(c.windows, c.title_bytes));
    // (the server may have cut the program off already: this write may fail)
    const std::string marker = screen::frame("{\"t\":\"clip\",\"text\":\"that was all\"}");
    ::send(program, marker.data(), marker.size(), MSG_NOSIGNAL);
    EXPECT_EQ(page->read(), "{\"p\":" + std::to_string(id) + ",\"m\":{\"t\":\"bye\"}}") << "one window more";
    EXPECT_TRUE(eventually([&] { return server_->programs() == 0; }));
    ::close(program);
    page.reset();
    ASSERT_TRUE(eventually([&] { return server_->pages() == 0; }));
  }
}

// A page that comes gets every program's state even when all of it is more than the page may fall behind: it
// goes one program at a time, as the page takes it.
TEST_F(screen_server, a_page_gets_the_state_of_every_program_beyond_its_budget) {
  start(std::nullopt, std::nullopt, [](screen::server_options& o) { o.page_backlog = 4u << 20; });
  auto first = open_page(*this, server_->port());
  std::vector<int> programs;
  for (int p = 0; p < 4; ++p) {
    programs.push_back(connect_program());
    for (int w = 0; w < 3; ++w) {
      write_frame(programs.back(), window_frame(w, 1000000));
      EXPECT_NE(first->read().find("\"t\":\"win\""), std::string::npos) << "kept, and shown as it comes";
    }
  }
  first.reset();
  ASSERT_TRUE(eventually([&] { return server_->pages() == 0; }));
  auto late = open_page(*this, server_->port());
  std::set<std::pair<std::int64_t, std::string>> shown;
  for (int i = 0; i < 12; ++i) {
    auto f = json::parse(late->read(), 8);
    ASSERT_TRUE(f && f->get("m")) << "the page was cut off after " << i << " frames";
    shown.emplace(f->integer("p"), f->get("m")->text("w"));
  }
  EXPECT_EQ(shown.size(), 12u) << "12 MB of windows for a page that may fall 4 MiB behind";
  for (int fd : programs) ::close(fd);
}

// However many pages come, and however often they ask, a program is asked for its documents at most once every
// refresh_every.
TEST_F(screen_server, pages_that_come_together_ask_a_program_for_its_documents_once) {
  start(std::nullopt, std::nullopt, [](screen::server_options& o) { o.refresh_every = std::chrono::hours(1); });
  int program = connect_program();
  ASSERT_TRUE(eventually([&] { return server_->programs() == 1; }));
  std::vector<std::unique_ptr<test_page>> pages;
  for (int i = 0; i < 20; ++i) pages.push_back(open_page(*this, server_->port()));
  for (auto& p : pages)
    for (int i = 0; i < 5; ++i) p->write("{\"p\":1,\"m\":{\"t\":\"refresh\"}}");
  EXPECT_EQ(read_frame(program), "{\"t\":\"refresh\"}");
  // The last page's input comes after what every page has said: no second refresh comes before it.
  pages.back()->write("{\"p\":1,\"m\":{\"t\":\"in\",\"w\":\"1\",\"m\":512}}");
  for (auto& p : pages) p->write("{\"p\":1,\"m\":{\"t\":\"in\",\"w\":\"1\",\"m\":512}}");
  for (std::size_t i = 0; i <= pages.size(); ++i) {
    auto f = json::parse(read_frame(program));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->text("t"), "in") << "twenty pages asking a hundred times cost one refresh";
  }
  ::close(program);
}

// A page that comes just after another still has the program's documents: its refresh comes a little later.
TEST_F(screen_server, a_page_that_comes_just_after_another_still_gets_the_documents) {
  start(std::nullopt, std::nullopt, [](screen::server_options& o) { o.refresh_every = std::chrono::milliseconds(300); });
  int program = connect_program();
  ASSERT_TRUE(eventually([&] { return server_->programs() == 1; }));
  auto first = open_page(*this, server_->port());
  EXPECT_EQ(read_frame(program), "{\"t\":\"refresh\"}");
  auto second = open_page(*this, server_->port());
  EXPECT_EQ(read_frame(program), "{\"t\":\"refresh\"}");
  ::close(program);
}

// A program of the user opening connections as fast as it can and sending nothing on them does not keep the page
// from loading: the page, its script and its WebSocket get through while the flood goes on.
TEST_F(screen_server, a_page_loads_while_silent_connections_flood_in) {
  start();
  int program = connect_program();
  const std::string win = "{\"t\":\"win\",\"w\":\"7\",\"title\":\"Main\"}";
  write_frame(program, win);
  std::atomic<bool> loaded{false}, ran_out{false};
  std::atomic<int> made{0};
  const std::uint16_t port = server_->port();
  platform::testing::joined_thread flood(
      [&] {
        std::deque<int> open;
        for (int i = 0; i < 200000 && !loaded; ++i) {
          int fd = ::socket(AF_INET, SOCK_STREAM, 0);
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_port = htons(port);
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ++made;
          open.push_back(fd);
          if (open.size() > 200) {
            ::close(open.front());
            open.pop_front();
          }
        }
        ran_out = !loaded;
        for (int fd : open) ::close(fd);
      },
      [&] { loaded = true; });
  EXPECT_TRUE(eventually([&] { return made > 2000; }));
  for (int load = 0; load < 20; ++load) {
    EXPECT_EQ(status(get("/?token=" + server_->token())), "HTTP/1.1 200 OK") << load;
    EXPECT_EQ(status(get("/screen.js", "Sec-Fetch-Site: same-origin\r\n")), "HTTP/1.1 200 OK") << load;
    auto page = open_page(*this, port);
    EXPECT_EQ(page->read(), "{\"p\":1,\"m\":" + win + "}") << load;
  }
  EXPECT_FALSE(ran_out) << "the flood had ended before the page loaded";
  loaded = true;
  flood.join();
  ::close(program);
}

// Sends what it can; false when the server has cut the connection off.
bool send_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A program's frames: windows "1" to "count" of the given size.
std::string windows_of(int count, std::size_t title_bytes) {
  std::string out;
  for (int w = 1; w <= count; ++w) out += screen::frame(window_frame(w, title_bytes));
  return out;
}

// What the programs of one process, and all programs together, make the server keep is bounded, in frames and
// in bytes: a program whose frame goes over is cut off and what it kept goes with it; those that fit keep all
// they show.
TEST_F(screen_server, what_the_programs_of_a_process_and_all_programs_keep_is_bounded) {
  start();
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  const std::string path = (screen::screen_folder() / "screen.sock").string();
  std::memcpy(at.sun_path, path.c_str(), path.size() + 1);
  // (no allocation: a forked child calls it)
  auto connect_raw = [&at] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 ? fd : -1;
  };
  // The server ends a program it cuts off: its end of the connection closes (it sends nothing otherwise).
  auto cut_off = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char c;
      if (::recv(fd, &c, 1, 0) <= 0) return true;
    }
    return false;
  };
  const struct {
    int windows;              // of each program: all that one program may keep
    std::size_t title_bytes;  // of each window's frame
    int fit_per_process;      // programs of one process that keep all they show
    int fit_in_all;           // programs in all (those of this process, then of processes of two programs)
  } cases[] = {{512, 0, 2, 8}, {15, 1000 * 1024, 2, 4}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.windows) + " windows of " + std::to_string(c.title_bytes));
    const std::string frames = windows_of(c.windows, c.title_bytes);
    auto kept = [&](int programs) {
      return server_->programs() == programs &&
             server_->kept_frames() == static_cast<std::size_t>(programs) * static_cast<std::size_t>(c.windows);
    };
    // Programs of this process, one after the other: those beyond the process's share are cut off.
    std::vector<int> mine;
    for (int p = 0; p < c.fit_per_process + 2; ++p) {
      mine.push_back(connect_raw());
      send_all(mine.back(), frames);
      if (p >= c.fit_per_process) {
        EXPECT_TRUE(cut_off(mine.back())) << "program " << p;
      }
      EXPECT_TRUE(eventually([&] { return kept(std::min(p + 1, c.fit_per_process)); }, std::chrono::seconds(60)))
          << "program " << p << ": " << server_->programs() << " programs keep " << server_->kept_frames() << " frames";
    }

    // Then processes of two programs each, one after the other: beyond what all may keep, programs are cut off.
    // A process says when one of its programs was.
    std::vector<std::unique_ptr<platform::testing::child_process>> processes;
    for (int n = 0, before = c.fit_per_process; before < c.fit_in_all + 2; ++n, before += 2) {
      processes.push_back(
          std::make_unique<platform::testing::child_process>([&](platform::testing::child_process& self) {
            pollfd p[2] = {{connect_raw(), POLLIN, 0}, {connect_raw(), POLLIN, 0}};
            for (auto& x : p) send_all(x.fd, frames);
            for (int open = 2; open > 0;) {
              if (::poll(p, 2, -1) <= 0) continue;
              for (auto& x : p) {
                char ch;
                if (x.revents && ::recv(x.fd, &ch, 1, 0) <= 0) {
                  self.signal();
                  x.fd = -1;
                  --open;
                }
              }
            }
            for (;;) ::pause();  // the test ends it
            return 0;
          }));
      if (before >= c.fit_in_all) {
        for (int program = 0; program < 2; ++program)
          EXPECT_TRUE(processes.back()->wait_signal(std::chrono::seconds(60))) << "process " << n << " cut off";
      }
      EXPECT_TRUE(eventually([&] { return kept(std::min(before + 2, c.fit_in_all)); }, std::chrono::seconds(60)))
          << "process " << n << ": " << server_->programs() << " programs keep " << server_->kept_frames() << " frames";
    }
    processes.clear();
    for (int fd : mine) ::close(fd);
    ASSERT_TRUE(eventually([&] { return server_->programs() == 0 && server_->kept_frames() == 0; }));
    EXPECT_EQ(server_->kept_bytes(), 0u);
  }
}

// A frame's claimed length reserves nothing: it is read as it comes. What has come of frames not complete yet is
// bounded for the programs of a process: one that goes over is cut off, and the other's frame still arrives whole.
TEST_F(screen_server, a_frame_is_read_as_it_comes_and_what_is_coming_is_bounded) {
  start();
  const std::uint32_t claimed = screen::max_frame_bytes;
  const std::string head = "{\"t\":\"doc\",\"w\":\"1\",\"html\":\"";
  auto frame_start = [&](std::size_t bytes) {
    std::string f = screen::frame(std::string(claimed, 'x')).substr(0, 4);
    f += head;
    f += std::string(bytes - head.size(), 'x');
    return f;
  };
  int first = connect_program();
  ASSERT_TRUE(send_all(first, frame_start(head.size())));
  ASSERT_TRUE(eventually([&] { return server_->programs() == 1 && server_->reading_bytes() > 0; }));
  EXPECT_LE(server_->reading_bytes(), 1u << 20) << "a claim of " << claimed << " bytes";

  ASSERT_TRUE(send_all(first, std::string(40u << 20, 'x')));
  ASSERT_TRUE(eventually([&] { return server_->reading_bytes() >= (40u << 20); }));
  int second = connect_program();
  send_all(second, frame_start(30u << 20));
  EXPECT_TRUE(eventually([&] { return server_->programs() == 1; })) << "the second is cut off";
  EXPECT_LE(server_->reading_bytes(), claimed);

  // The first's frame arrives whole, and the next.
  const std::size_t sent = head.size() + (40u << 20);
  ASSERT_TRUE(send_all(first, std::string(claimed - sent - 2, 'x') + "\"}"));
  write_frame(first, window_frame(1));
  EXPECT_TRUE(eventually([&] { return server_->reading_bytes() == 0 && server_->kept_frames() == 1; }));
  EXPECT_EQ(server_->programs(), 1);
  ::close(first);
  ::close(second);
}

// A process of the user opening WebSockets as fast as the server answers them and never sending the token does
// not keep a page from loading: however many of its upgrades come while the page loads (more than every room
// the server has for connections that have not shown the token), the page, its script and style sheet on one
// connection, and its WebSocket all get through.
TEST_F(screen_server, a_page_loads_while_another_process_floods_in_websockets_that_never_sign_in) {
  start();
  int program = connect_program();
  const std::string win = "{\"t\":\"win\",\"w\":\"7\",\"title\":\"Main\"}";
  write_frame(program, win);
  const std::uint16_t port = server_->port();
  struct shared_counts {
    std::atomic<int> upgraded{0};  // answered by the server
    std::atomic<bool> stop{false}, ended{false};
  };
  void* m = ::mmap(nullptr, sizeof(shared_counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  auto* counts = new (m) shared_counts;
  const std::string upgrade_request = "GET /ws HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://" + host() +
                                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: "
                                      "13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  // The flood: at most 32 upgrades waiting for their answer and 400 connections open (the oldest is closed),
  // 100,000 connections or two minutes in all. Only system calls in the child.
  platform::testing::child_process flood([&](platform::testing::child_process&) {
    constexpr int kOpen = 400, kWaiting = 32;
    int ring[kOpen];
    bool waiting[kOpen] = {};
    int open = 0, oldest = 0, in_wait = 0;
    timespec start{}, now{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (int made = 0; made < 100000 && !counts->stop; ++made) {
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec - start.tv_sec > 120) break;
      if (open == kOpen) {
        ::close(ring[oldest]);
        if (waiting[oldest]) --in_wait;
        waiting[oldest] = false;
        oldest = (oldest + 1) % kOpen;
        --open;
      }
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const int at = (oldest + open) % kOpen;
      ring[at] = fd;
      ++open;
      waiting[at] = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::send(fd, upgrade_request.data(), upgrade_request.size(), MSG_NOSIGNAL) ==
                        static_cast<ssize_t>(upgrade_request.size());
      if (waiting[at]) ++in_wait;
      // Answers are taken while too many wait for theirs.
      while (in_wait >= kWaiting && !counts->stop) {
        pollfd p[kOpen];
        int index[kOpen];
        int n = 0;
        for (int i = 0; i < open; ++i) {
          const int k = (oldest + i) % kOpen;
          if (waiting[k]) {
            p[n] = {ring[k], POLLIN, 0};
            index[n++] = k;
          }
        }
        if (::poll(p, static_cast<nfds_t>(n), 1000) <= 0) continue;
        for (int i = 0; i < n; ++i) {
          if (!p[i].revents) continue;
          char answer[16] = {};
          const ssize_t got = ::recv(p[i].fd, answer, sizeof answer - 1, 0);
          if (got >= 12 && std::memcmp(answer, "HTTP/1.1 101", 12) == 0) ++counts->upgraded;
          waiting[index[i]] = false;
          --in_wait;
        }
      }
    }
    counts->ended = true;
    for (int i = 0; i < open; ++i) ::close(ring[(oldest + i) % kOpen]);
    return 0;
  });
  // More upgrades than all the rooms hold come while each part of the page waits for its turn.
  auto many_more_upgrades = [&] {
    const int from = counts->upgraded;
    return eventually([&] { return counts->upgraded >= from + 300 || counts->ended; }, std::chrono::seconds(60));
  };
  ASSERT_TRUE(many_more_upgrades());
  for (int load = 0; load < 8; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    EXPECT_EQ(status(get("/?token=" + server_->token())), "HTTP/1.1 200 OK");
    // The script and the style sheet, on one connection as a browser asks for them.
    int files = connect_tcp(port);
    auto ask = [&](const std::string& path) {
      if (!send_all(files, "GET " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nSec-Fetch-Site: same-origin\r\n\r\n"))
        return std::string("not sent");
      std::string answer;
      char buf[4096];
      pollfd p{files, POLLIN, 0};
      for (std::size_t end = std::string::npos, length = 0;;) {
        if (end == std::string::npos && (end = answer.find("\r\n\r\n")) != std::string::npos) {
          const auto at = answer.find("Content-Length: ");
          length = at < end ? std::stoul(answer.substr(at + 16)) : 0;
        }
        if (end != std::string::npos && answer.size() >= end + 4 + length) break;
        if (::poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = ::read(files, buf, sizeof buf);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
      }
      return status(answer);
    };
    EXPECT_EQ(ask("/screen.js"), "HTTP/1.1 200 OK");
    std::unique_ptr<test_page> page;
    try {
      // The page's WebSocket, answered and not signed in yet.
      page = connect_page(*this, "");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the WebSocket: " << e.what();
    }
    ASSERT_TRUE(many_more_upgrades());
    try {
      if (page) {
        page->write("{\"token\":\"" + server_->token() + "\"}");
        EXPECT_EQ(page->read(), "{\"t\":\"hello\"}");
        EXPECT_EQ(page->read(), "{\"p\":1,\"m\":" + win + "}");
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the WebSocket: " << e.what();
    }
    EXPECT_EQ(ask("/screen.css"), "HTTP/1.1 200 OK") << "the connection that had a file answered";
    ::close(files);
  }
  EXPECT_FALSE(counts->ended) << "the flood had ended before the page loaded";
  counts->stop = true;
  EXPECT_EQ(flood.wait(), 0);
  ::munmap(m, sizeof(shared_counts));
  ::close(program);
}

// The screen program ends cleanly, with 0, when it is asked to end (SIGTERM, SIGINT) and when it has lingered
// with no program and no page, and takes its address with it.
class screen_program : public platform::testing::machine_test {};

TEST_F(screen_program, ends_with_zero_when_asked_to_and_when_it_has_lingered) {
  const std::filesystem::path address = screen::screen_folder() / "address";
  const struct {
    int signal;  // 0: none, it lingers out
    const char* name;
  } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {0, "lingered"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::scoped_env linger("MACHINE_SCREEN_LINGER", c.signal ? "600" : "1");
    platform::testing::child_process program([](platform::testing::child_process&) {
      ::execl(SCREEN_SERVER_PATH, SCREEN_SERVER_PATH, static_cast<char*>(nullptr));
      return 127;
    });
    if (c.signal) {
      ASSERT_TRUE(eventually([&] { return std::filesystem::exists(address); }, std::chrono::seconds(60)));
      ::kill(program.pid(), c.signal);
    }
    ASSERT_TRUE(eventually([&] { return !platform::testing::process_runs(static_cast<std::uint32_t>(program.pid())); },
                           std::chrono::seconds(60)));
    EXPECT_EQ(program.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(address));
  }
}

}  // namespace
