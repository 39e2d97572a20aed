// The machine's screen: one change in a 4,000-element document turned into its update (target < 1 ms); the
// whole serialisation of 4,000 and 40,000 elements beside it (a prototype's whole-tree snapshot of 40,000
// took ~70 ms); a click in headless Chromium to the painted change (target: median < 50 ms); and the screen
// server's peak memory while it serves that page (target < 20 MB, the counter server_peak_rss_mb).
#include <benchmark/benchmark.h>
#include <platform/machine.h>
#include <platform/screen/frames.h>
#include <platform/screen_link.h>
#include <platform/testing/browser.h>
#include <platform/testing/screen_session.h>
#include <platform/testing/test_machine.h>
#include <windows.h>
#include <winuser.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "htmlayout.h"
#include "htmlayout_dom.hpp"
#include "htmlayout_mirror.h"
#include "htmlayout_test.h"

namespace {

using htmlayout::dom::element;

// rows x 4 elements (a row and three cells), plus the page around them.
std::string list_page(int rows) {
  std::string html =
      "<html><head><style>body{margin:0;padding:8px} .row{flow:horizontal;height:20px} .row:checked{color:red}"
      "#out{height:20px} button{width:100px;height:24px}</style></head><body><div id=out>0</div>"
      "<button id=ok>Click</button><div id=list>";
  // Each row is a div with three spans, four elements in all, so 1000 rows give 4,000 elements.
  for (int i = 0; i < rows; ++i)
    html += "<div class=row id=r" + std::to_string(i) + "><span>" + std::to_string(i) + "</span><span>name " +
            std::to_string(i) + "</span><span>detail</span></div>";
  return html + "</div></body></html>";
}

void BM_MirrorOneChangeIn4000Elements(benchmark::State& state) {
  platform::htmlayout::test::document doc;
  doc.load(list_page(1000));
  // One take right after start, outside the loop, so each timed take follows exactly one state
  // change.
  platform::htmlayout::mirror::start(doc.hwnd());
  platform::htmlayout::mirror::take(doc.hwnd());
  // Row 500 sits in the middle of the 1000-row list.
  element row = element::root_element(doc.hwnd()).find_first("#r500");
  bool on = false;
  std::size_t bytes = 0;
  for (auto _ : state) {
    on = !on;
    // set_state(set, clear) alternately adds and removes STATE_CHECKED, and .row:checked recolours
    // the row, so every pass changes something.
    row.set_state(on ? STATE_CHECKED : 0, on ? 0 : STATE_CHECKED);
    std::string frame = platform::screen::frame(platform::htmlayout::mirror::take(doc.hwnd()));
    // Keeps only the last frame's size, which is reported as update_bytes.
    bytes = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["update_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MirrorOneChangeIn4000Elements)->Unit(benchmark::kMicrosecond);

void BM_MirrorWholeDocument(benchmark::State& state) {
  platform::htmlayout::test::document doc;
  // range(0) counts elements, so it is divided by 4 to get rows: 4000 gives 1000 rows and 40000
  // gives 10000.
  doc.load(list_page(static_cast<int>(state.range(0)) / 4));
  for (auto _ : state) benchmark::DoNotOptimize(platform::htmlayout::mirror::full_html(doc.hwnd()));
}
BENCHMARK(BM_MirrorWholeDocument)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

// A program's window on its own thread, with the list page and a button that counts.
class app : public htmlayout::event_handler {
 public:
  explicit app(const std::string& html) : event_handler(HANDLE_BEHAVIOR_EVENT) {
    std::promise<void> ready;
    auto started = ready.get_future();
    // ready lives on the constructor's stack, which stays in place while started.wait() blocks
    // until set_value.
    thread_ = std::thread([this, html, &ready] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &app::proc;
      wc.lpszClassName = L"ScreenBenchWindow";
      RegisterClassExW(&wc);
      hwnd_ = CreateWindowExW(0, L"ScreenBenchWindow", L"Bench", WS_OVERLAPPEDWINDOW, 40, 40, 900, 700, nullptr,
                              nullptr, nullptr, nullptr);
      // Behavior events reach handle_event, which is how the button click is seen.
      HTMLayoutWindowAttachEventHandler(hwnd_, &htmlayout::event_handler::element_proc, this, HANDLE_BEHAVIOR_EVENT);
      HTMLayoutLoadHtml(hwnd_, reinterpret_cast<LPCBYTE>(html.data()), static_cast<UINT>(html.size()));
      ShowWindow(hwnd_, SW_SHOW);
      ready.set_value();
      MSG msg;
      // GetMessageW returns 0 after PostQuitMessage and -1 on error; either one ends the loop.
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    });
    started.wait();
  }
  ~app() {
    // Messages HTMLayout leaves unhandled reach DefWindowProcW, which destroys the window; proc's
    // WM_DESTROY then posts the quit that ends the loop, so join can return.
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    thread_.join();
  }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    BOOL handled = FALSE;
    // HTMLayout gets the first look at every message; handled says whether its result stands.
    LRESULT r = HTMLayoutProcND(hwnd, msg, wp, lp, &handled);
    if (handled) return r;
    if (msg == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  BOOL handle_event(HELEMENT, BEHAVIOR_EVENT_PARAMS& p) override {
    // Only clicks on the button with id ok count; the new count is written into #out.
    if (p.cmd == BUTTON_CLICK && element(p.heTarget).attribute("id") == L"ok")
      element::root_element(hwnd_).find_first("#out").set_text(std::to_wstring(++clicks_));
    // Returns FALSE so the event is not marked as handled here.
    return FALSE;
  }
  std::thread thread_;
  HWND hwnd_ = nullptr;
  int clicks_ = 0;
};

// VmHWM is in kB: "VmHWM:   20480 kB" parses as 20480, which gives 20.0 MB. Returns 0 when the
// file or the line is missing.
double peak_rss_mb(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void BM_ClickToPaintedChange(benchmark::State& state) {
  if (!platform::testing::browser::program()) {
    state.SkipWithError("chromium is not installed");
    return;
  }
  platform::testing::scoped_machine machine;
  platform::testing::screen_session screen(SCREEN_SERVER_PATH);
  app program(list_page(1000));
  std::string address = screen.address();
  platform::testing::browser b;
  std::string page = b.open(address);
  // Finds the drawn counterpart of #out through its data-a-id attribute.
  const std::string out = "document.querySelector('e-div[data-a-id=\"out\"]')";
  if (!b.wait_for(page, out + " !== null", nullptr)) {
    state.SkipWithError("the page was not drawn");
    return;
  }
  // The button's centre, in page coordinates, is worked out once and used by every click.
  auto at = b.evaluate(page,
                       "(() => { const r = document.querySelector('e-button[data-a-id=\"ok\"]')"
                       ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
  std::vector<double> ms;
  for (auto _ : state) {
    // The page notes when the count it shows changes and the next frame is painted.
    b.evaluate(page,
               "window.__painted = new Promise(r => new MutationObserver((_, o) => { o.disconnect();"
               " requestAnimationFrame(() => r(performance.now())); }).observe(" +
                   out + ", {childList: true, subtree: true, characterData: true})); window.__t0 = performance.now();");
    b.mouse(page, "mousePressed", at.items[0].num, at.items[1].num, "left");
    b.mouse(page, "mouseReleased", at.items[0].num, at.items[1].num, "left");
    // Waits for the promise, which yields the milliseconds from t0 to the painted frame.
    auto painted = b.evaluate(page, "window.__painted.then(t => t - window.__t0)");
    ms.push_back(painted.num);
    // Manual time is given in seconds.
    state.SetIterationTime(painted.num / 1000.0);
  }
  std::sort(ms.begin(), ms.end());
  // With 40 sorted samples this is index 20, the upper of the two middle values.
  state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
  int pid = 0;
  // pid stays 0 if the file cannot be read.
  std::ifstream(platform::machine::session_run_folder() / "screen" / "server.pid") >> pid;
  state.counters["server_peak_rss_mb"] = peak_rss_mb(pid);
}
BENCHMARK(BM_ClickToPaintedChange)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
