// Message throughput between two threads: a producer posts to a window whose thread pumps and dispatches, and a
// sender makes synchronous SendMessageW round trips to a window of another thread.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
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

void BM_PostAndDispatch(benchmark::State& state) {
  pumping_thread consumer;
  const std::int64_t batch = state.range(0);
  for (auto _ : state) {
    const auto target = handled.load() + batch;
    for (std::int64_t i = 0; i < batch; ++i) PostMessageW(consumer.hwnd(), WM_USER, 0, 0);
    while (handled.load(std::memory_order_relaxed) < target) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * batch);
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
