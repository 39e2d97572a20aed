// The machine's screen server: one per logon session, it shows every window of the session's programs in a
// real browser (see the design notes in the README).
//
// Programs connect to a Unix socket in the session's run folder ("screen/screen.sock", folder mode 0700,
// peer checked: the same user, or root) and send frames (frames.h) describing their windows and documents;
// the server hands each frame to every page as {"p":PROGRAM,"m":FRAME} and sends a program what a page
// answers for it (input, notices, menu choices), after checking its shape. The server keeps what each program
// shows now (windows, notification-area icons, the balloons on display, the menus, message boxes and folder
// browsers waiting for an answer; at most a few hundred frames and some megabytes a program, twice that for the
// programs of one process and some tens of megabytes for all, or the program that goes over is cut off): a page that
// connects or reloads gets all of it, one program at a time as it takes it, and every program is asked for its
// documents whole (at most once every refresh_every, however many pages come). A question waits for a page to answer
// it, however late that page comes; a balloon's time runs only while a page shows it.
//
// The page is served on 127.0.0.1 over HTTP and a WebSocket ("/ws") to the session's user only: see access.h.
// The address with the token is written to "screen/address" (mode 0600) once the server listens.
//
// Threads: run() serves on the calling thread (the event thread), and everything runs there but one thing: the
// kernel is asked who owns a web connection, and /proc searched for the process at its other end, on the
// server's look-up thread. The constructor starts that thread (when it cannot, it throws) and the destructor
// ends and joins it before anything else goes: it tells the search to give up at the next process and waits for
// that (one process's descriptors, or one answer of the kernel's, which waits 2 s at most). What the look-up
// hands back to the event thread then never runs: it goes with the event loop. stop() may be called from any
// thread; the server is destroyed once run() has returned (or was never called).
// With stop_on_signals, SIGTERM and SIGINT stop run(): the server takes them from start() until it goes, and
// its handler only wakes the event thread. A program that holds them (blocks them) otherwise lets them through
// to run()'s thread while run() runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace platform::screen {

// The session's screen folder: run/session-<id>/screen.
std::filesystem::path screen_folder();

struct server_options {
  std::filesystem::path folder;     // the socket, the address and the pid file go here
  std::chrono::seconds linger{60};  // with no program and no page this long the server ends; 0: never
  // A program is asked for its documents at most this often; what pages ask meanwhile waits for the next time.
  std::chrono::milliseconds refresh_every{250};
  // A page this far behind is cut off (what a page that connects is sent of the programs' state counts one program
  // at a time).
  std::size_t page_backlog = 256u << 20;
  // The owner of a loopback TCP peer, and of a program's Unix socket: the kernel's word unless a test
  // stands in for another user.
  std::function<std::optional<unsigned>(std::uint16_t peer_port, std::uint16_t local_port)> tcp_owner;
  std::function<std::optional<unsigned>(int fd)> program_owner;
  // SIGTERM and SIGINT end run(): the program's own server; a server in a test leaves the process's signals
  // alone.
  bool stop_on_signals = false;
  // Test only: called on the look-up thread before each process the search for a connection's other end looks
  // through, with what the server's end asks to stop on. A test holds the look-up there; it must return once
  // that stop is asked for.
  std::function<void(std::stop_token)> looking_through;
};

class server {
 public:
  explicit server(server_options options);
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // Listens on an ephemeral port of 127.0.0.1 and on the program socket, and writes the address file.
  // Throws std::runtime_error when either cannot be had (another server owns the socket).
  void start();
  void run();
  void stop();

  std::uint16_t port() const;
  const std::string& token() const;
  std::string address() const;  // http://127.0.0.1:PORT/?token=TOKEN
  int programs() const;         // connected now
  int pages() const;
  // What the server keeps of all programs now (frames and their bytes).
  std::size_t kept_frames() const;
  std::size_t kept_bytes() const;
  // What has come of the programs' frames that are not complete yet.
  std::size_t reading_bytes() const;

 private:
  struct impl;
  std::unique_ptr<impl> d_;
};

// The page's own files, by path ("/", "/screen.js", "/screen.css"); null for any other.
struct page_file {
  const char* type;
  std::string_view body;
};
const page_file* find_page_file(std::string_view path);

}  // namespace platform::screen
