// A program's link to its session's screen (platform/screen): the window system publishes the process's
// top-level windows through it, the HTML engine its documents, the shell stand-ins their notification-area
// icons, balloons, menus and message boxes; what a person does on the page comes back through it as the
// messages the window system knows, posted into the owning thread's queue.
//
// The session has a screen when MACHINE_SCREEN names the screen server's program (scripts/run.sh sets it;
// tests that want a screen start one). The first program that shows a window then starts the server, once,
// under the screen folder's start lock, and connects to "screen/screen.sock" (the server checks the peer).
// Without a screen every call here is a cheap no-op.
//
// Threads: any thread may call these. The link has a thread of its own, started by the first call that has
// something to show, that reads the server's frames, connects again when the connection goes, sends window
// snapshots and closes the connections given up; it never runs a window procedure (input is posted; the rare
// synchronous change it makes for the page, a window moved by its title bar, goes through SetWindowPos, which
// sends to the owner). shutdown() joins it; without shutdown it runs until the process ends. Starting the server
// leaves a detached thread that only waits for the server process to end.
// Each call holds the link while it runs, so shutdown() never frees it under a caller: a call that arrives
// while the link ends is refused (an ask answers nothing), and one after shutdown() starts a fresh link.
// A connection given up (a frame that cannot be read or written, shutdown) is shut down at once, so that a
// writer blocked in the middle of a frame fails; its descriptor is closed only when no writer and no read can
// still use its number, never while the rest of a frame could go into a new connection that got it.
#pragma once

#include <windef.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct HWND__;
typedef HWND__* HWND;

namespace platform::screen_link {

bool enabled();

// Connects (starting the server when none runs) if not connected yet; false when there is no screen or it
// could not be reached within 20 seconds. The link thread calls it when there is something to show; it may
// block, so user-interface threads never call it.
bool connect();

// Sends one frame (a JSON object) as is; false without a connection: the link thread then connects, and the
// frame goes first on the new connection (a document's frames are dropped instead: a page asks for documents
// whole). Never blocks on connecting.
bool send(std::string_view json_object);

// The window system calls this after any change of a top-level window (creation, destruction, title, place,
// size, visibility, z-order, activation, focus); the link thread sends what changed.
void windows_changed();

// Engine windows: asked (with refresh_message, posted) to send their whole documents when a page connects.
void add_document_window(HWND hwnd);
void remove_document_window(HWND hwnd);
UINT refresh_message();

// A mouse message from the page that named the element under the pointer (the engine's element handle and
// the position as fractions of its box); taken once by the window that handles the message.
struct element_target {
  std::uint64_t element = 0;
  double fx = 0.5, fy = 0.5;
};
std::optional<element_target> take_target(HWND hwnd, UINT msg, LPARAM lparam);

// Asks the page and waits for its answer: sends {"t":type,"q":N,...members} (members is the inner text of a
// JSON object, possibly empty) and answers the page's {"t":"answer","q":N,...} frame, or nullopt when no screen
// can be reached, the connection goes, or timeout passes. Without a page the question waits for one (the
// server keeps it), as a message box waits for the person. Messages sent to the calling thread are handled
// while it waits, as in a modal loop.
std::optional<std::string> ask(std::string_view type, std::string_view members,
                               std::chrono::milliseconds timeout = std::chrono::hours(24));

// A handler for page frames of a type the shell stand-ins own ("notice": notification-area input). Runs on
// the link thread; it must only post.
void on_page_frame(std::string type, std::function<void(std::string_view frame)> handler);

// Text the person pasted on the page most recently (the browser's clipboard), and text to put there.
std::optional<std::wstring> clipboard_text();
void set_clipboard_text(std::wstring_view text);

// Disconnects, wakes every asker with nothing and joins the link thread (tests; the process's end does the
// same). Askers and other calls still under way return on the link they hold; the next call after shutdown()
// makes a fresh link (a test's next screen session). A second caller while one is ending it returns at once.
void shutdown();

}  // namespace platform::screen_link
