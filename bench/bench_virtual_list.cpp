// The virtual list: a screenful rendered after a jump in a 100,000-row list (goal: under 1 ms), and what the
// document holds for 1,000 to 10,000,000 rows (it must not grow with the row count). Peer: the same screen as
// a plain table that holds every row as an element.
#include <benchmark/benchmark.h>

#include <string>

#include "htmlayout_test.h"
#include "ui/html/virtual_list.h"

namespace {

using element = htmlaux::element;
namespace drive = platform::htmlayout::test;

struct rows_host : trhtml::virtual_list::single_selection_host {
  long long out = 0;
  element get_row(unsigned index) override {
    ++out;
    element tr = element::create("tr");
    tr.append(element::create("td", std::to_wstring(index).c_str()));
    tr.append(element::create("td", L"C:\\Users\\someone\\AppData\\Local\\Temp\\infected-file.exe"));
    return tr;
  }
  void release_row(element) override { --out; }
  void on_selection_changed() override {}
};

const char kPage[] =
    "<style>body { margin: 0 } #list { height: 620px } tr { height: 20px } tr:current { color: red }</style>"
    "<div id=box><table id=list fixedrows=1><tr><th>Name</th><th>Path</th></tr></table>"
    "<div id=sb type=vscrollbar></div></div>";

void BM_ScreenAfterJumpIn100000Rows(benchmark::State& state) {
  drive::document doc;
  doc.load(kPage);
  rows_host host;
  trhtml::virtual_list list;
  list.row_host = &host;
  list.selection_host = &host;
  list.attach(doc.find("#box"));
  list.set_row_count(100000);
  drive::paint(doc.hwnd());
  HELEMENT sb = doc.find("#sb");
  unsigned jump = 0;
  for (auto _ : state) {
    jump = (jump + 37171) % 100000;
    drive::scroll(sb, static_cast<int>(jump));
    drive::paint(doc.hwnd());
  }
  state.counters["rows_shown"] = static_cast<double>(list.rows_out());
}
BENCHMARK(BM_ScreenAfterJumpIn100000Rows)->Unit(benchmark::kMicrosecond);

void BM_RowElementsForRowCount(benchmark::State& state) {
  drive::document doc;
  doc.load(kPage);
  rows_host host;
  trhtml::virtual_list list;
  list.row_host = &host;
  list.selection_host = &host;
  list.attach(doc.find("#box"));
  drive::paint(doc.hwnd());
  const unsigned count = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    list.set_row_count(count);
    drive::paint(doc.hwnd());
    state.PauseTiming();
    list.set_row_count(0);
    state.ResumeTiming();
  }
  list.set_row_count(count);
  drive::paint(doc.hwnd());
  state.counters["row_elements"] = static_cast<double>(element(doc.find("#list")).children_count());
  state.counters["rows_out"] = static_cast<double>(host.out);
}
BENCHMARK(BM_RowElementsForRowCount)->Arg(1000)->Arg(100000)->Arg(10000000)->Unit(benchmark::kMicrosecond);

// Peer: a screen of the same table holding all 100,000 rows as elements, scrolled to a far row.
void BM_PlainTableScrollIn100000Rows(benchmark::State& state) {
  std::string html = "<style>body { margin: 0 } #list { height: 620px } tr { height: 20px }</style><table id=list>";
  for (int i = 0; i < 100000; ++i)
    html += "<tr><td>" + std::to_string(i) + "</td><td>C:\\Users\\someone\\infected-file.exe</td></tr>";
  html += "</table>";
  drive::document doc;
  doc.load(html);
  element table(doc.find("#list"));
  unsigned jump = 0;
  for (auto _ : state) {
    jump = (jump + 37171) % 100000;
    table.child(jump).set_state(STATE_CURRENT);
    table.child(jump).scroll_to_view(true);
    drive::paint(doc.hwnd());
  }
}
BENCHMARK(BM_PlainTableScrollIn100000Rows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
