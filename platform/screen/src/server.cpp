// The screen server's network side: Boost.Beast for HTTP and the WebSocket, Asio for the program socket.
// Beast is slow to compile: it stays in this one file.
#include <platform/machine.h>
#include <platform/screen/access.h>
#include <platform/screen/frames.h>
#include <platform/screen/json.h>
#include <platform/screen/server.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <stop_token>
#include <utility>  // before Asio's awaitable header (Boost 1.74 with GCC 12 in C++20)

namespace platform::screen {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;

namespace {

constexpr std::size_t kMaxPageMessage = 1u << 20;
constexpr std::size_t kMaxSignInMessage = 4096;
constexpr std::size_t kMaxKeptFrame = 1u << 20;      // a window, an icon or a question is far smaller
// What the server keeps of one program (windows, icons, balloons and questions): a program that shows more is cut
// off. The product's programs show a handful of each.
constexpr std::size_t kMaxKeptEntries = 512;
constexpr std::size_t kMaxKeptBytes = 16u << 20;
// And what the programs of one process, and all programs together, may make it keep: a process shows itself
// through one connection (two while it connects again), and a session's processes (both trays and their main
// windows, the mail client, an installer) keep some kilobytes each. A program whose frame goes over is cut off
// as above.
constexpr std::size_t kMaxProcessEntries = 2 * kMaxKeptEntries;
constexpr std::size_t kMaxProcessBytes = 2 * kMaxKeptBytes;
constexpr std::size_t kMaxAllEntries = 8 * kMaxKeptEntries;
constexpr std::size_t kMaxAllBytes = 4 * kMaxKeptBytes;
// A frame is read as it comes, a piece at a time, never to the length it claims; what has come of frames not
// complete yet is bounded too: a process writes one frame at a time.
constexpr std::size_t kReadPiece = 1u << 20;
constexpr std::size_t kMaxProcessReading = max_frame_bytes;
constexpr std::size_t kMaxAllReading = 2 * std::size_t{max_frame_bytes};
// Connections of the web side that have not shown the token. Those that have sent nothing yet are arrivals (when
// more come, the oldest that still has sent nothing goes first: the room is the time a browser's connection may
// take to send its request while a flood of silent connections comes in). Those that have sent something wait
// for the kernel to name their owner and the process at their other end, and then stand in that process's room:
// a process that opens more than its room gives up its own, and when all rooms together are full the process
// holding most gives one up. Within a process, a WebSocket that has not sent its token goes first, then a
// connection still sending its first request, and last one that completed a request. A browser needs a handful.
constexpr std::size_t kMaxArrivals = 256;
constexpr std::size_t kMaxOwnerLookups = 128;
constexpr std::size_t kMaxStrangersPerProcess = 64;
constexpr std::size_t kMaxStrangers = 256;
// For a page's WebSocket to show the token, which the page sends as soon as it is open.
constexpr auto kSignInTime = std::chrono::seconds(10);
// The notices that end a balloon (NIN_BALLOONHIDE, NIN_BALLOONTIMEOUT, NIN_BALLOONUSERCLICK).
constexpr std::int64_t kBalloonHide = 0x403, kBalloonTimeout = 0x404, kBalloonClick = 0x405;

// What a page may ask of a program: input and the shell's answers, never anything else.
bool page_message_allowed(const std::string& t) {
  static const std::set<std::string> allowed = {"in",       "refresh", "notice",    "pick", "close",
                                                "activate", "answer",  "clipboard", "move"};
  return allowed.count(t) != 0;
}

std::optional<ucred> socket_peer(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred;
}

bool owner_allowed(std::optional<unsigned> uid) { return uid && (*uid == ::getuid() || *uid == 0); }

// A frame as the pages get it ({"p":PROGRAM,"m":FRAME}), shared by every page's queue and the kept state.
using text_ptr = std::shared_ptr<const std::string>;

text_ptr addressed(int program_id, std::string_view payload) {
  auto text = std::make_shared<std::string>();
  text->reserve(payload.size() + 24);
  *text = "{\"p\":" + std::to_string(program_id) + ",\"m\":";
  *text += payload;
  *text += '}';
  return text;
}

}  // namespace

std::filesystem::path screen_folder() { return platform::machine::session_run_folder() / "screen"; }

struct server::impl : std::enable_shared_from_this<server::impl> {
  struct program;
  struct page;

  // A connection of the web side whose owner is known and that has not shown the token yet (see kMaxStrangers).
  struct stranger {
    std::chrono::steady_clock::time_point heard = std::chrono::steady_clock::now();  // looked up, or last asked
    int process = 0;  // the process at its other end (0: not known)
    virtual ~stranger() = default;
    virtual bool signed_in() const = 0;
    virtual bool gone() const = 0;
    // Which of a process's connections goes first when its room is wanted (the lowest): 0 a WebSocket with no
    // token waiting to be read, 1 a connection still sending its first request, 2 one that completed a request.
    virtual int standing() = 0;
    virtual void close() = 0;
  };

  server_options o;
  asio::io_context io{1};
  tcp::acceptor web{io};
  local::acceptor programs_acceptor{io};
  asio::steady_timer idle{io};
  asio::steady_timer accept_retry{io};
  // With o.stop_on_signals, from start() on.
  std::optional<asio::signal_set> stop_signals;
  std::stop_source ending;       // asked when the server goes: the look-up's search gives up
  asio::thread_pool lookups{1};  // the look-up thread: ended and joined first (see ~impl)
  std::string token = access::random_secret();
  std::uint16_t port = 0;
  std::map<int, std::shared_ptr<program>> programs;
  std::set<std::shared_ptr<page>> pages;
  int next_program = 1;
  std::uint64_t raises = 0;  // counts windows coming up, across programs
  std::chrono::steady_clock::time_point idle_since = std::chrono::steady_clock::now();
  std::atomic<int> program_count{0}, page_count{0};
  std::filesystem::path socket_path;

  // What the programs keep (frames and bytes), by the process they belong to and in all.
  struct usage {
    std::size_t entries = 0, bytes = 0;
    std::size_t reading = 0;  // of frames not complete yet
  };
  std::map<int, usage> kept_by_process;
  usage kept_all;
  std::atomic<std::size_t> kept_entries_now{0}, kept_bytes_now{0}, reading_now{0};

  // The look-up thread's task uses members declared after it (likely_processes) and the handler it posts holds
  // connections of io: the thread ends before any of them goes, its search cut short at the next process.
  ~impl() {
    ending.request_stop();
    lookups.stop();
    lookups.join();
  }

  void account(int process, std::ptrdiff_t entries, std::ptrdiff_t bytes, std::ptrdiff_t reading = 0) {
    usage& u = kept_by_process[process];
    u.entries += entries;
    u.bytes += bytes;
    u.reading += reading;
    if (u.entries == 0 && u.bytes == 0 && u.reading == 0) kept_by_process.erase(process);
    kept_all.entries += entries;
    kept_all.bytes += bytes;
    kept_all.reading += reading;
    kept_entries_now = kept_all.entries;
    kept_bytes_now = kept_all.bytes;
    reading_now = kept_all.reading;
  }
  usage used_by(int process) const {
    auto it = kept_by_process.find(process);
    return it == kept_by_process.end() ? usage{} : it->second;
  }
  bool within_bounds(int process) const {
    const usage u = used_by(process);
    return u.entries <= kMaxProcessEntries && u.bytes <= kMaxProcessBytes && u.reading <= kMaxProcessReading &&
           kept_all.entries <= kMaxAllEntries && kept_all.bytes <= kMaxAllBytes && kept_all.reading <= kMaxAllReading;
  }

  void counts() {
    program_count = static_cast<int>(programs.size());
    page_count = static_cast<int>(pages.size());
    if (programs.empty() && pages.empty()) idle_since = std::chrono::steady_clock::now();
  }

  // ---- programs ----------------------------------------------------------------------------------------
  // What a program shows now, kept so that a page that connects (or reloads) gets all of it: its windows, its
  // notification-area icons and the balloons on display, and the questions (menus, message boxes, folder
  // browsers) waiting for an answer. Documents are not kept here: a new page asks their programs for them whole.
  struct kept_balloon {
    json::value frame;  // the icon's frame that showed it, balloon and all
    std::size_t bytes = 0;
    std::chrono::milliseconds timeout{0};
    std::chrono::steady_clock::duration shown{};  // on display on some page this long before now or since
    std::optional<std::chrono::steady_clock::time_point> since;
  };

  struct program : std::enable_shared_from_this<program> {
    impl* s;
    int id;
    int process;  // the peer's process id (0: not known)
    local::socket sock;
    unsigned char header[4];
    std::string body;
    std::size_t frame_left = 0;  // bytes of the frame being read still to come
    std::deque<std::string> out;
    bool closed = false;
    std::map<std::string, std::pair<std::int64_t, text_ptr>> windows;  // w -> (z, last frame)
    std::map<std::string, text_ptr> icons;                             // "w:id" -> last frame, no balloon
    std::map<std::string, kept_balloon> balloons;                      // "w:id" -> the balloon on display
    std::map<std::int64_t, text_ptr> questions;  // asked of the pages and not answered yet: q -> frame
    std::size_t kept_entries = 0, kept_bytes = 0, reading = 0;
    // A page stacks the windows of several programs in the order they reach it, raising each that is shown or
    // becomes active. A page that comes late gets the programs in the order their windows last came up, so the
    // window raised last is on top there too: w -> (active, visible) of its last frame, and when it came up.
    std::map<std::string, std::pair<bool, bool>> window_states;
    std::uint64_t raised = 0;
    // Pages ask for the program's documents when they come: at most once every refresh_every, what more pages
    // ask meanwhile waits for the next one.
    std::optional<std::chrono::steady_clock::time_point> last_refresh;
    bool refresh_waiting = false;
    asio::steady_timer refresh_timer;

    program(impl* server, int n, int peer_process, local::socket so)
        : s(server), id(n), process(peer_process), sock(std::move(so)), refresh_timer(server->io) {}

    static std::size_t bytes_of(const text_ptr& t) { return t->size(); }
    static std::size_t bytes_of(const std::pair<std::int64_t, text_ptr>& w) { return w.second->size(); }
    static std::size_t bytes_of(const kept_balloon& b) { return b.bytes; }
    template <class Map, class Key>
    void forget(Map& m, const Key& k) {
      auto it = m.find(k);
      if (it == m.end()) return;
      account(-1, -static_cast<std::ptrdiff_t>(bytes_of(it->second)));
      m.erase(it);
    }
    template <class Map, class Key, class Value>
    void put(Map& m, const Key& k, Value v) {
      forget(m, k);
      account(1, static_cast<std::ptrdiff_t>(bytes_of(v)));
      m.emplace(k, std::move(v));
    }
    void account(std::ptrdiff_t entries, std::ptrdiff_t bytes, std::ptrdiff_t read = 0) {
      kept_entries += entries;
      kept_bytes += bytes;
      reading += read;
      s->account(process, entries, bytes, read);
    }
    // Says why the program is cut off.
    void over_bounds(const char* what) {
      const usage mine = s->used_by(process);
      std::fprintf(stderr,
                   "screen: program %d (process %d) cut off: %s (it keeps %zu frames of %zu bytes and reads %zu; "
                   "its process %zu, %zu and %zu; all programs %zu, %zu and %zu)\n",
                   id, process, what, kept_entries, kept_bytes, reading, mine.entries, mine.bytes, mine.reading,
                   s->kept_all.entries, s->kept_all.bytes, s->kept_all.reading);
    }

    // Documents (the large frames) pass unread.
    bool keepable() const { return body.size() <= kMaxKeptFrame && body.rfind("{\"t\":\"doc\"", 0) != 0; }
    // Keeps what the frame changes of the program's state; false when the program keeps more than it may, or
    // its process, or all programs together.
    bool keep(const text_ptr& sent) {
      auto v = json::parse(body, 32);
      if (!v || v->k != json::value::kind::object) return true;
      const std::string t = v->text("t");
      const std::string w = v->text("w");
      const std::string icon = w + ":" + std::to_string(v->integer("id"));
      if (t == "win") {
        put(windows, w, std::pair{v->integer("z"), sent});
        auto& [active, visible] = window_states[w];
        const bool now_active = v->flag("active"), now_visible = v->flag("vis");
        if ((now_active && !active) || (now_visible && !visible)) raised = ++s->raises;
        active = now_active;
        visible = now_visible;
      } else if (t == "gone") {
        forget(windows, w);
        window_states.erase(w);
      } else if (t == "tray") {
        json::value plain = *v;
        auto& m = plain.members;
        auto b = std::find_if(m.begin(), m.end(), [](auto& x) { return x.first == "balloon"; });
        if (b != m.end()) {
          kept_balloon k;
          k.frame = *v;
          k.bytes = body.size();
          k.timeout = std::chrono::milliseconds(b->second.integer("timeout", 10000));
          if (!s->pages.empty()) k.since = std::chrono::steady_clock::now();
          put(balloons, icon, std::move(k));
          m.erase(b);
          put(icons, icon, addressed(id, json::write(plain)));
        } else {
          put(icons, icon, sent);
        }
      } else if (t == "tray-gone") {
        forget(icons, icon);
        forget(balloons, icon);
      } else if (v->get("q")) {
        put(questions, v->integer("q", -1), sent);
      }
      if (kept_entries <= kMaxKeptEntries && kept_bytes <= kMaxKeptBytes && s->within_bounds(process)) return true;
      over_bounds("more to keep than it may");
      return false;
    }

    // A page ended a balloon (the person clicked it or closed it, or its time ran out).
    void balloon_ended(const json::value& notice) {
      const std::int64_t m = notice.integer("m");
      if (m == kBalloonHide || m == kBalloonTimeout || m == kBalloonClick)
        forget(balloons, notice.text("w") + ":" + std::to_string(notice.integer("id")));
    }

    // The last page went: a balloon's time stands still until a page shows it again, as the shell counts a
    // balloon's time only while someone is there to read it.
    void pages_gone() {
      const auto now = std::chrono::steady_clock::now();
      for (auto& [k, b] : balloons)
        if (b.since) {
          b.shown += now - *b.since;
          b.since.reset();
        }
    }

    // Everything the program shows now, for a page that has just connected.
    void replay(page& to);

    // A page wants the program's documents whole (it has just come, or it is out of step).
    void ask_refresh() {
      if (closed || refresh_waiting) return;
      const auto now = std::chrono::steady_clock::now();
      if (!last_refresh || now - *last_refresh >= s->o.refresh_every) return refresh();
      refresh_waiting = true;
      refresh_timer.expires_at(*last_refresh + s->o.refresh_every);
      refresh_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec || self->closed) return;
        self->refresh_waiting = false;
        self->refresh();
      });
    }
    void refresh() {
      last_refresh = std::chrono::steady_clock::now();
      send("{\"t\":\"refresh\"}");
    }

    void read() {
      auto self = shared_from_this();
      asio::async_read(sock, asio::buffer(header), [self](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        std::uint32_t n = frame_length(self->header);
        if (n > max_frame_bytes || n == 0) return self->close();
        // A large frame's room is not kept for the next.
        if (self->body.capacity() > kReadPiece) self->body = std::string();
        self->body.clear();
        self->frame_left = n;
        self->read_body();
      });
    }
    void read_body() {
      const std::size_t piece = std::min(frame_left, kReadPiece);
      account(0, 0, static_cast<std::ptrdiff_t>(piece));
      if (!s->within_bounds(process)) {
        over_bounds("more frames coming at once than may be");
        return close();
      }
      const std::size_t at = body.size();
      body.resize(at + piece);
      auto self = shared_from_this();
      asio::async_read(sock, asio::buffer(body.data() + at, piece), [self, piece](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->frame_left -= piece;
        if (self->frame_left > 0) return self->read_body();
        self->account(0, 0, -static_cast<std::ptrdiff_t>(self->body.size()));
        // A frame is one JSON object; what it says is the program's own affair and the page's.
        if (self->body.front() == '{' && (self->keepable() || !self->s->pages.empty())) {
          text_ptr sent = addressed(self->id, self->body);
          if (self->keepable() && !self->keep(sent)) return self->close();
          self->s->to_pages(sent);
        }
        self->read();
      });
    }
    void send(std::string payload) {
      if (closed) return;
      out.push_back(frame(payload));
      if (out.size() == 1) write();
    }
    void write() {
      auto self = shared_from_this();
      asio::async_write(sock, asio::buffer(out.front()), [self](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->out.pop_front();
        if (!self->out.empty()) self->write();
      });
    }
    void close() {
      if (closed) return;
      closed = true;
      beast::error_code ignored;
      sock.close(ignored);
      refresh_timer.cancel();
      // What it kept goes with it.
      account(-static_cast<std::ptrdiff_t>(kept_entries), -static_cast<std::ptrdiff_t>(kept_bytes),
              -static_cast<std::ptrdiff_t>(reading));
      body = std::string();
      windows.clear();
      icons.clear();
      balloons.clear();
      questions.clear();
      s->programs.erase(id);
      s->counts();
      s->to_pages(addressed(id, "{\"t\":\"bye\"}"));
    }
  };

  void accept_program() {
    programs_acceptor.async_accept([this](beast::error_code ec, local::socket so) {
      if (ec) {
        if (ec != asio::error::operation_aborted) accept_program();
        return;
      }
      const auto peer = socket_peer(so.native_handle());
      auto owner = o.program_owner ? o.program_owner(so.native_handle())
                                   : (peer ? std::optional<unsigned>(peer->uid) : std::nullopt);
      if (owner_allowed(owner)) {
        int id = next_program++;
        auto p = std::make_shared<program>(this, id, peer ? static_cast<int>(peer->pid) : 0, std::move(so));
        programs[id] = p;
        counts();
        p->read();
        // A page already shows the screen: it wants this program's state from the start.
        if (!pages.empty()) p->ask_refresh();
      }
      accept_program();
    });
  }

  // ---- pages -----------------------------------------------------------------------------------------------
  // A page's WebSocket. Its first message is the token ({"token":"..."}), which the page holds from its address:
  // until then it gets nothing and counts as a stranger.
  struct page : stranger, std::enable_shared_from_this<page> {
    impl* s;
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer in;
    std::deque<text_ptr> out;
    std::size_t backlog = 0;
    bool joined = false;
    bool closed = false;
    asio::steady_timer sign_in_time;
    std::deque<int> replay_due;  // programs whose state this page has not been sent yet

    page(impl* server, tcp::socket so) : s(server), ws(std::move(so)), sign_in_time(server->io) {}

    bool signed_in() const override { return joined; }
    bool gone() const override { return closed; }
    int standing() override {
      beast::error_code ec;
      return beast::get_lowest_layer(ws).socket().available(ec) > 0 ? 2 : 0;
    }

    void start(http::request<http::string_body> req) {
      ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      ws.read_message_max(kMaxSignInMessage);
      ws.text(true);
      auto self = shared_from_this();
      sign_in_time.expires_after(kSignInTime);
      sign_in_time.async_wait([self](beast::error_code ec) {
        if (!ec && !self->joined) self->close();
      });
      ws.async_accept(req, [self](beast::error_code ec) {
        if (ec) return self->close();
        self->ws.async_read(self->in, [self](beast::error_code ec2, std::size_t) {
          if (ec2) return self->close();
          auto v = json::parse(beast::buffers_to_string(self->in.data()), 4);
          self->in.consume(self->in.size());
          if (!v || v->k != json::value::kind::object || !access::same_secret(v->text("token"), self->s->token))
            return self->close();
          self->join();
        });
      });
    }
    void join() {
      joined = true;
      sign_in_time.cancel();
      ws.read_message_max(kMaxPageMessage);
      s->pages.insert(shared_from_this());
      s->counts();
      send(std::make_shared<const std::string>("{\"t\":\"hello\"}"));
      // What every program shows now, one program at a time as the page takes it, and its documents, whole.
      std::vector<std::pair<std::uint64_t, int>> order;
      for (auto& [id, p] : s->programs) {
        order.emplace_back(p->raised, id);
        p->ask_refresh();
      }
      std::sort(order.begin(), order.end());
      for (auto& [raised, id] : order) replay_due.push_back(id);
      replay_next();
      read();
    }
    void replay_next() {
      while (!closed && out.empty() && !replay_due.empty()) {
        auto it = s->programs.find(replay_due.front());
        replay_due.pop_front();
        if (it != s->programs.end()) it->second->replay(*this);
      }
    }
    void read() {
      auto self = shared_from_this();
      ws.async_read(in, [self](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        std::string text = beast::buffers_to_string(self->in.data());
        self->in.consume(self->in.size());
        self->s->from_page(text);
        self->read();
      });
    }
    void send(text_ptr text) {
      if (closed) return;
      backlog += text->size();
      if (backlog > s->o.page_backlog) return close();
      out.push_back(std::move(text));
      if (out.size() == 1) write();
    }
    void write() {
      auto self = shared_from_this();
      ws.async_write(asio::buffer(*out.front()), [self](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->backlog -= self->out.front()->size();
        self->out.pop_front();
        if (!self->out.empty())
          self->write();
        else
          self->replay_next();
      });
    }
    void close() override {
      if (closed) return;
      closed = true;
      sign_in_time.cancel();
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
      if (!joined) return;
      s->pages.erase(shared_from_this());
      s->counts();
      // What waits for an answer stays: the next page shows it.
      if (s->pages.empty())
        for (auto& [id, p] : s->programs) p->pages_gone();
    }
  };

  void to_pages(const text_ptr& text) {
    for (auto& p : std::vector<std::shared_ptr<page>>(pages.begin(), pages.end())) p->send(text);
  }

  void from_page(const std::string& text) {
    auto v = json::parse(text, 16);
    if (!v || v->k != json::value::kind::object) return;
    const json::value* m = v->get("m");
    if (!m || m->k != json::value::kind::object || !page_message_allowed(m->text("t"))) return;
    auto it = programs.find(static_cast<int>(v->integer("p", -1)));
    if (it == programs.end()) return;
    const std::string t = m->text("t");
    if (t == "refresh") return it->second->ask_refresh();
    if (t == "answer") {
      // One answer per question: a second page's late answer is not passed on.
      if (!it->second->questions.count(m->integer("q", -1))) return;
      it->second->forget(it->second->questions, m->integer("q", -1));
    }
    if (t == "notice") it->second->balloon_ended(*m);
    it->second->send(json::write(*m));
  }

  // ---- HTTP ----------------------------------------------------------------------------------------------
  struct http_session : stranger, std::enable_shared_from_this<http_session> {
    impl* s;
    bool trusted = false;   // it showed the token
    bool answered = false;  // it completed a request
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;

    http_session(impl* server, tcp::socket so) : s(server), stream(std::move(so)) {}

    bool signed_in() const override { return trusted; }
    bool gone() const override { return !stream.socket().is_open(); }
    int standing() override { return answered ? 2 : 1; }

    void read() {
      parser.emplace();
      parser->body_limit(64 * 1024);
      parser->header_limit(16 * 1024);
      stream.expires_after(std::chrono::seconds(30));
      auto self = shared_from_this();
      http::async_read(stream, buffer, *parser, [self](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->heard = std::chrono::steady_clock::now();
        self->answered = true;
        self->handle(self->parser->release());
      });
    }

    template <class Body>
    void reply(http::response<Body> res) {
      auto sp = std::make_shared<http::response<Body>>(std::move(res));
      sp->prepare_payload();
      auto self = shared_from_this();
      http::async_write(stream, *sp, [self, sp](beast::error_code ec, std::size_t) {
        if (ec || !sp->keep_alive()) return self->close();
        self->read();
      });
    }

    http::response<http::string_body> answer(const http::request<http::string_body>& req, http::status st,
                                             std::string body, const char* type = "text/plain; charset=utf-8") {
      http::response<http::string_body> res{st, req.version()};
      res.set(http::field::server, "screen");
      res.set(http::field::content_type, type);
      res.set("Content-Security-Policy", access::content_security_policy);
      res.set("X-Content-Type-Options", "nosniff");
      res.set("X-Frame-Options", "DENY");
      res.set("Referrer-Policy", "no-referrer");
      res.set(http::field::cache_control, "no-store");
      res.keep_alive(req.keep_alive() && st == http::status::ok);
      res.body() = std::move(body);
      return res;
    }

    void forbid(const http::request<http::string_body>& req) {
      reply(answer(req, http::status::forbidden, "Forbidden\n"));
    }

    void handle(http::request<http::string_body> req) {
      std::string target(req.target());
      const std::string host(req[http::field::host]);
      const auto origin_field = req.find(http::field::origin);
      if (!access::host_allowed(host, s->port)) return forbid(req);
      if (origin_field != req.end() && !access::origin_allowed(std::string(origin_field->value()), s->port))
        return forbid(req);

      if (websocket::is_upgrade(req)) {
        // A WebSocket is not bound by the same-origin rule: its Origin must be ours, and it must be present.
        // The token comes as its first message.
        if (target != "/ws" || origin_field == req.end()) return forbid(req);
        auto p = std::make_shared<page>(s, stream.release_socket());
        p->process = process;
        s->add_stranger(p);
        p->start(std::move(req));
        return;
      }
      if (req.method() != http::verb::get && req.method() != http::verb::head) return forbid(req);
      const std::string path = target.substr(0, target.find('?'));
      if (path == "/") {
        // The page itself, for its address only: the token stays in it, where the page's script reads it.
        auto t = access::query_value(target, "token");
        if (!t || !access::same_secret(*t, s->token)) return forbid(req);
        trusted = true;
      } else if (!access::fetched_by_own_page(std::string(req["Sec-Fetch-Site"]))) {
        return forbid(req);
      }
      const page_file* f = find_page_file(path);
      if (!f) return reply(answer(req, http::status::not_found, "Not found\n"));
      auto res = answer(req, http::status::ok, std::string(f->body), f->type);
      reply(std::move(res));
    }

    void close() override {
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      stream.close();
    }
  };

  // A connection that has been accepted and has sent nothing yet: its owner is asked once it sends something.
  struct arrival {
    tcp::socket sock;
    explicit arrival(tcp::socket so) : sock(std::move(so)) {}
    bool gone() const { return !sock.is_open(); }
    bool spoke() {
      beast::error_code ec;
      return sock.available(ec) > 0;  // and is about to be looked up
    }
    void close() {
      beast::error_code ignored;
      sock.close(ignored);
    }
  };

  std::deque<std::weak_ptr<arrival>> arrivals;
  std::deque<std::weak_ptr<stranger>> strangers;

  void add_arrival(const std::shared_ptr<arrival>& a) {
    std::erase_if(arrivals, [](auto& w) {
      auto h = w.lock();
      return !h || h->gone();
    });
    // Room for this one: the oldest that has still sent nothing goes (they stand in the order they came), else
    // the oldest.
    while (arrivals.size() >= kMaxArrivals) {
      auto victim = std::find_if(arrivals.begin(), arrivals.end(), [](auto& w) { return !w.lock()->spoke(); });
      if (victim == arrivals.end()) victim = arrivals.begin();
      victim->lock()->close();
      arrivals.erase(victim);
    }
    arrivals.push_back(a);
  }

  void add_stranger(const std::shared_ptr<stranger>& c) {
    std::erase_if(strangers, [](auto& w) {
      auto h = w.lock();
      return !h || h->signed_in() || h->gone();
    });
    std::map<int, std::size_t> held;
    for (auto& w : strangers) ++held[w.lock()->process];
    // Room for this one: its own process's, else, when all rooms together are full, that of the process that
    // holds most.
    std::optional<int> from;
    if (held[c->process] >= kMaxStrangersPerProcess)
      from = c->process;
    else if (strangers.size() >= kMaxStrangers)
      from = std::max_element(held.begin(), held.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    if (from) {
      std::optional<std::pair<int, std::chrono::steady_clock::time_point>> lowest;
      auto victim = strangers.end();
      for (auto it = strangers.begin(); it != strangers.end(); ++it) {
        auto h = it->lock();
        if (h->process != *from) continue;
        std::pair key{h->standing(), h->heard};
        if (!lowest || key < *lowest) {
          lowest = key;
          victim = it;
        }
      }
      if (victim != strangers.end()) {
        victim->lock()->close();
        strangers.erase(victim);
      }
    }
    strangers.push_back(c);
  }

  void accept_web() {
    web.async_accept([this](beast::error_code ec, tcp::socket so) {
      if (ec) {
        // Out of descriptors or the like: try again a little later rather than spin on the event thread.
        if (ec != asio::error::operation_aborted) {
          accept_retry.expires_after(std::chrono::milliseconds(50));
          accept_retry.async_wait([this](beast::error_code e) {
            if (!e) accept_web();
          });
        }
        return;
      }
      beast::error_code e;
      auto remote = so.remote_endpoint(e);
      if (!e && remote.address() == asio::ip::make_address("127.0.0.1")) {
        auto a = std::make_shared<arrival>(std::move(so));
        add_arrival(a);
        // Readable with nothing to read: its peer went without a word.
        a->sock.async_wait(tcp::socket::wait_read, [this, a](beast::error_code e2) {
          if (e2 || !a->sock.is_open()) return;
          if (a->spoke())
            look_up(std::move(a->sock));
          else
            a->close();
        });
      }
      accept_web();
    });
  }

  // Connections that have sent something wait here for their owner and process; beyond kMaxOwnerLookups the
  // newest are dropped unanswered. The kernel is asked on the lookup thread, for all that wait at once, while
  // the event thread goes on serving.
  struct lookup {
    std::shared_ptr<tcp::socket> socket;
    std::uint16_t peer = 0, local = 0;
    std::optional<unsigned> owner;
    int process = 0;
  };
  std::vector<lookup> lookups_waiting;
  std::size_t lookups_running = 0;
  std::vector<int> likely_processes;  // the lookup thread's

  void look_up(tcp::socket so) {
    beast::error_code e1, e2;
    auto remote = so.remote_endpoint(e1);
    auto me = so.local_endpoint(e2);
    if (e1 || e2 || lookups_running + lookups_waiting.size() >= kMaxOwnerLookups) return;
    lookups_waiting.push_back({std::make_shared<tcp::socket>(std::move(so)), remote.port(), me.port(), {}, 0});
    run_lookups();
  }

  void run_lookups() {
    if (lookups_running || lookups_waiting.empty()) return;
    auto batch = std::make_shared<std::vector<lookup>>(std::move(lookups_waiting));
    lookups_waiting.clear();
    lookups_running = batch->size();
    asio::post(lookups, [this, batch] {
      const std::stop_token stop = ending.get_token();
      std::vector<std::uint64_t> inode(batch->size());
      std::set<std::uint64_t> mine;
      for (std::size_t i = 0; i < batch->size() && !stop.stop_requested(); ++i) {
        lookup& l = (*batch)[i];
        if (o.tcp_owner) {
          l.owner = o.tcp_owner(l.peer, l.local);
        } else if (auto p = access::tcp_peer(l.peer, l.local)) {
          l.owner = p->uid;
          inode[i] = p->inode;
          if (p->uid == ::getuid()) mine.insert(p->inode);
        }
      }
      const auto holders = access::socket_processes(mine, likely_processes, [this, &stop] {
        if (o.looking_through) o.looking_through(stop);
        return !stop.stop_requested();
      });
      for (std::size_t i = 0; i < batch->size(); ++i)
        if (auto it = holders.find(inode[i]); it != holders.end()) (*batch)[i].process = it->second;
      asio::post(io, [this, batch] {
        lookups_running = 0;
        for (lookup& l : *batch) admit(std::move(*l.socket), l.owner, l.process);
        run_lookups();
      });
    });
  }

  void admit(tcp::socket so, std::optional<unsigned> owner, int process) {
    // Another user's connection gets nothing, not even an answer.
    if (!owner || *owner != ::getuid()) return;
    beast::error_code e;
    // Input and its answers are small frames: they go out at once, not when the peer acknowledges.
    so.set_option(tcp::no_delay(true), e);
    auto h = std::make_shared<http_session>(this, std::move(so));
    h->process = process;
    add_stranger(h);
    h->read();
  }

  void watch_idle() {
    idle.expires_after(std::chrono::milliseconds(500));
    idle.async_wait([this](beast::error_code ec) {
      if (ec) return;
      if (o.linger.count() > 0 && programs.empty() && pages.empty() &&
          std::chrono::steady_clock::now() - idle_since > o.linger) {
        io.stop();
        return;
      }
      watch_idle();
    });
  }
};

void server::impl::program::replay(page& to) {
  std::vector<std::pair<std::int64_t, const text_ptr*>> order;
  for (auto& [w, zw] : windows) order.emplace_back(zw.first, &zw.second);
  std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& [z, f] : order) to.send(*f);
  for (auto& [k, f] : icons) to.send(f);
  const auto now = std::chrono::steady_clock::now();
  for (auto it = balloons.begin(); it != balloons.end();) {
    kept_balloon& b = it->second;
    auto shown = b.shown;
    if (b.since) shown += now - *b.since;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(b.timeout - shown);
    if (left < std::chrono::seconds(1)) {
      // Its time ran out on a page that went before it could say so: the program hears it now.
      const json::value& f = b.frame;
      send("{\"t\":\"notice\",\"w\":" + json::quoted(f.text("w")) + ",\"id\":" +
           std::to_string(f.integer("id")) + ",\"m\":" + std::to_string(kBalloonTimeout) + "}");
      account(-1, -static_cast<std::ptrdiff_t>(b.bytes));
      it = balloons.erase(it);
      continue;
    }
    json::value f = b.frame;
    for (auto& [name, v] : f.members)
      if (name == "balloon")
        for (auto& [bn, bv] : v.members)
          if (bn == "timeout") bv.num = static_cast<double>(left.count());
    to.send(addressed(id, json::write(f)));
    if (!b.since) b.since = now;
    ++it;
  }
  for (auto& [q, f] : questions) to.send(f);
}

server::server(server_options options) : d_(std::make_unique<impl>()) { d_->o = std::move(options); }

server::~server() {
  stop();
  beast::error_code ignored;
  if (!d_->socket_path.empty()) {
    std::error_code ec;
    std::filesystem::remove(d_->socket_path, ec);
    std::filesystem::remove(d_->o.folder / "address", ec);
    std::filesystem::remove(d_->o.folder / "server.pid", ec);
  }
}

void server::start() {
  auto& d = *d_;
  std::error_code ec;
  std::filesystem::create_directories(d.o.folder, ec);
  ::chmod(d.o.folder.c_str(), 0700);
  d.socket_path = d.o.folder / "screen.sock";
  // A socket that answers belongs to a live server: this one is not wanted.
  {
    local::socket probe(d.io);
    beast::error_code pe;
    probe.connect(local::endpoint(d.socket_path.string()), pe);
    if (!pe) {
      d.socket_path.clear();
      throw std::runtime_error("a screen server already serves this session");
    }
  }
  std::filesystem::remove(d.socket_path, ec);
  beast::error_code be;
  d.programs_acceptor.open(local::endpoint(d.socket_path.string()).protocol(), be);
  if (!be) d.programs_acceptor.bind(local::endpoint(d.socket_path.string()), be);
  if (!be) ::chmod(d.socket_path.c_str(), 0600);
  if (!be) d.programs_acceptor.listen(asio::socket_base::max_listen_connections, be);
  if (be) throw std::runtime_error("cannot listen on " + d.socket_path.string() + ": " + be.message());
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  d.web.open(at.protocol(), be);
  if (!be) d.web.bind(at, be);
  if (!be) d.web.listen(asio::socket_base::max_listen_connections, be);
  if (be) throw std::runtime_error("cannot listen on 127.0.0.1: " + be.message());
  d.port = d.web.local_endpoint().port();
  if (d.o.stop_on_signals) {
    d.stop_signals.emplace(d.io, SIGTERM, SIGINT);
    d.stop_signals->async_wait([&d](beast::error_code e, int) {
      if (!e) d.io.stop();
    });
  }
  // The address holds the token: written for the user only, and whole or not at all.
  auto tmp = d.o.folder / "address.tmp";
  {
    std::ofstream f(tmp, std::ios::trunc);
    ::chmod(tmp.c_str(), 0600);
    f << address() << "\n";
  }
  std::filesystem::rename(tmp, d.o.folder / "address", ec);
  std::ofstream(d.o.folder / "server.pid", std::ios::trunc) << ::getpid() << "\n";
  d.accept_program();
  d.accept_web();
  d.watch_idle();
}

void server::run() { d_->io.run(); }

void server::stop() {
  asio::post(d_->io, [d = d_.get()] { d->io.stop(); });
}

std::uint16_t server::port() const { return d_->port; }
const std::string& server::token() const { return d_->token; }
std::string server::address() const { return "http://127.0.0.1:" + std::to_string(d_->port) + "/?token=" + d_->token; }
int server::programs() const { return d_->program_count; }
int server::pages() const { return d_->page_count; }
std::size_t server::kept_frames() const { return d_->kept_entries_now; }
std::size_t server::kept_bytes() const { return d_->kept_bytes_now; }
std::size_t server::reading_bytes() const { return d_->reading_now; }

}  // namespace platform::screen
