// Worker messages reach the window's thread through the in-process queue; the window message carries nothing.
#include "ui/app/bw_message_queue.h"

#include <gtest/gtest.h>
#include <platform/testing/test_machine.h>

#include <thread>

namespace {

// A language_changed message that counts its live copies through a shared int, so a test sees
// exactly when the queue lets go of a message: one up on construction, one down in the destructor.
struct counted : messages::language_changed {
  counted(std::wstring code, int& alive) : language_changed(std::move(code)), alive(alive) { ++alive; }
  ~counted() override { --alive; }
  int& alive;
};

struct handler : bw_message_handler {
  std::vector<std::wstring> languages;
  void on_language_changed(const std::wstring& code) override { languages.push_back(code); }
};

// The window procedure is a plain function with no object, so it reaches the fixture's queue and
// handler through these globals; SetUp points them at the members before any message is pumped.
bw_message_queue* queue_of_window = nullptr;
handler* handler_of_window = nullptr;
// Every lParam the queue's registered message arrived with, in order, so a test can check that
// each was zero.
std::vector<LPARAM> lparams;

// For the queue's message, one message is taken from the queue and handed to the handler; lp is
// only recorded, never read as a pointer.
LRESULT CALLBACK procedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == bw_message_queue::message_id()) {
    lparams.push_back(lp);
    queue_of_window->dispatch_next(*handler_of_window);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

class bw_queue : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.lpszClassName = L"bw queue test";
    RegisterClassExW(&wc);
    // A zero-sized, never shown window: it exists only to receive the messages posted to it on
    // this thread.
    window = CreateWindowExW(0, L"bw queue test", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    queue_of_window = &queue;
    handler_of_window = &h;
  }
  // Drains this thread's messages without blocking, so every message already posted is dispatched
  // before it returns.
  void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }

  HWND window = nullptr;
  bw_message_queue queue;
  handler h;
};

}  // namespace

TEST_F(bw_queue, messages_from_another_thread_are_dispatched_in_order_and_released_after_dispatch) {
  int alive = 0;
  queue.set_window(window);
  std::thread worker([&] {
    for (const wchar_t* code : {L"EN", L"DE", L"FR"}) queue.consume(bw_message_ptr(new counted(code, alive)));
  });
  worker.join();
  // The worker only queued and posted; nothing is dispatched until this thread pumps, so all three
  // messages are still alive.
  EXPECT_EQ(alive, 3);
  pump();
  EXPECT_EQ(h.languages, (std::vector<std::wstring>{L"EN", L"DE", L"FR"}));
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(lparams, (std::vector<LPARAM>{0, 0, 0})) << "no pointer travels in the window message";
}

TEST_F(bw_queue, a_message_that_did_not_come_from_the_queue_reaches_no_memory) {
  int alive = 0;
  queue.set_window(window);
  PostMessageW(window, bw_message_queue::message_id(), 0, 0x12345678);  // nothing waits: nothing is dispatched
  queue.consume(bw_message_ptr(new counted(L"EN", alive)));
  pump();
  // The foreign message, pumped first, takes the one waiting "EN"; the queue's own message then
  // finds nothing waiting, so "EN" is handled exactly once.
  EXPECT_EQ(h.languages, std::vector<std::wstring>{L"EN"}) << "taken a little early, once, in order";
  EXPECT_EQ(alive, 0);
}

TEST_F(bw_queue, without_a_live_window_messages_are_released_at_once) {
  int alive = 0;
  // With no window set there is nowhere to post, so the message must be destroyed inside consume.
  queue.consume(bw_message_ptr(new counted(L"EN", alive)));  // no window yet
  EXPECT_EQ(alive, 0);
  queue.set_window(window);
  // After DestroyWindow the stored handle names no live window, and consume must again drop the
  // message at once.
  DestroyWindow(window);
  queue.consume(bw_message_ptr(new counted(L"DE", alive)));
  EXPECT_EQ(alive, 0);
  // Nothing was kept, so dispatch_next reports that no message waits.
  EXPECT_FALSE(queue.dispatch_next(h));
}
