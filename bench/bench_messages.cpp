// Message throughput between two threads: a producer posts to a window whose thread pumps and dispatches, and a
// sender makes synchronous SendMessageW round trips to a window of another thread.
//
// BM_PostAndDispatch runs its peer in the same iterations: a plain std::mutex + std::condition_variable queue of
// MSG whose consumer thread calls the same window procedure. Batches alternate between the two, so a loaded
// machine slows both alike; the counter "ratio" is our rate over the peer's (medians of three:
// --benchmark_repetitions=3 --benchmark_report_aggregates_only=true).
#include <windows.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace {

std::atomic<std::int64_t> handled{0};

LRESULT CALLBACK counting_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_USER) {
    handled.fetch_add(1, std::memory_order_relaxed);
    return static_cast<LRESULT>(wp + 1);
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// A message-only window on a thread of its own that runs a message loop until WM_QUIT.
class pumping_thread {
 public:
  pumping_thread() {
    static const ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = counting_proc;
      wc.lpszClassName = L"bench_messages";
      return RegisterClassExW(&wc);
    }();
    std::promise<HWND> made;
    thread_ = std::thread([&made] {
      made.set_value(
          CreateWindowExW(0, MAKEINTATOM(atom), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr));
      MSG m;
      while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    });
    hwnd_ = made.get_future().get();
    thread_id_ = GetWindowThreadProcessId(hwnd_, nullptr);
  }
  ~pumping_thread() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }

 private:
  std::thread thread_;
  HWND hwnd_ = nullptr;
  DWORD thread_id_ = 0;
};

// The peer: what a careful program without a window system would write.
class plain_queue {
 public:
  plain_queue() {
    thread_ = std::thread([this] {
      for (;;) {
        MSG m;
        {
          std::unique_lock lock(m_);
          ready_.wait(lock, [this] { return !messages_.empty(); });
          m = messages_.front();
          messages_.pop_front();
        }
        if (m.message == WM_QUIT) return;
        counting_proc(m.hwnd, m.message, m.wParam, m.lParam);
      }
    });
  }
  ~plain_queue() {
    post(MSG{nullptr, WM_QUIT, 0, 0, 0, {0, 0}});
    thread_.join();
  }
  void post(const MSG& m) {
    {
      std::lock_guard guard(m_);
      messages_.push_back(m);
    }
    ready_.notify_one();
  }

 private:
  std::mutex m_;
  std::condition_variable ready_;
  std::deque<MSG> messages_;
  std::thread thread_;
};

template <typename Post>
std::chrono::steady_clock::duration timed_batch(std::int64_t batch, Post post) {
  const auto start = std::chrono::steady_clock::now();
  const auto target = handled.load() + batch;
  for (std::int64_t i = 0; i < batch; ++i) post();
  while (handled.load(std::memory_order_relaxed) < target) std::this_thread::yield();
  return std::chrono::steady_clock::now() - start;
}

void BM_PostAndDispatch(benchmark::State& state) {
  pumping_thread consumer;
  plain_queue peer;
  const std::int64_t batch = state.range(0);
  const MSG message{consumer.hwnd(), WM_USER, 0, 0, 0, {0, 0}};
  std::chrono::duration<double> ours{}, theirs{};
  for (auto _ : state) {
    ours += timed_batch(batch, [&] { PostMessageW(consumer.hwnd(), WM_USER, 0, 0); });
    theirs += timed_batch(batch, [&] { peer.post(message); });
  }
  const double messages = static_cast<double>(state.iterations() * batch);
  state.SetItemsProcessed(state.iterations() * batch);
  state.counters["ours_msgs_per_s"] = messages / ours.count();
  state.counters["peer_msgs_per_s"] = messages / theirs.count();
  state.counters["ratio"] = theirs.count() / ours.count();
}
BENCHMARK(BM_PostAndDispatch)->Arg(1)->Arg(1000)->UseRealTime();

void BM_SendAcrossThreads(benchmark::State& state) {
  pumping_thread receiver;
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(receiver.hwnd(), WM_USER, 1, 0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendAcrossThreads)->UseRealTime();

void BM_SendSameThread(benchmark::State& state) {
  pumping_thread unused;
  HWND h = CreateWindowExW(0, L"bench_messages", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(h, WM_USER, 1, 0));
  state.SetItemsProcessed(state.iterations());
  DestroyWindow(h);
}
BENCHMARK(BM_SendSameThread);

}  // namespace

BENCHMARK_MAIN();
