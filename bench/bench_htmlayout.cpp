// The HTML layout engine: selecting from a 10,000-row table, setting 10,000 cells, events dispatched, nesting,
// a picture shown by many images on the screen.
#include <benchmark/benchmark.h>

#include <string>

#include "htmlayout.h"
#include "htmlayout_dom.hpp"
#include "htmlayout_mirror.h"
#include "htmlayout_test.h"

namespace {

std::string big_table(int rows) {
  std::string html = "<style>tr.odd { height: 20px } .grid { behavior: grid }</style><table id=t class=grid>";
  for (int i = 0; i < rows; ++i)
    html += "<tr class='" + std::string(i % 2 ? "odd" : "even") + "' id=r" + std::to_string(i) + "><td>" +
            std::to_string(i) + "</td><td class=name>name " + std::to_string(i) + "</td></tr>";
  return html + "</table>";
}

BOOL CALLBACK count_cb(HELEMENT, LPVOID p) {
  ++*static_cast<int*>(p);
  return FALSE;
}

void BM_SelectFrom10000Rows(benchmark::State& state) {
  platform::htmlayout::test::document doc;
  doc.load(big_table(10000));
  HELEMENT root = doc.root();
  for (auto _ : state) {
    int n = 0;
    HTMLayoutSelectElements(root, "table#t > tr.odd td.name", &count_cb, &n);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_SelectFrom10000Rows)->Unit(benchmark::kMillisecond);

void BM_Set10000Cells(benchmark::State& state) {
  platform::htmlayout::test::document doc;
  doc.load(big_table(10000));
  std::vector<htmlayout::dom::element> cells = htmlayout::dom::element(doc.root()).find_all("td.name");
  int round = 0;
  for (auto _ : state) {
    std::wstring text = L"value " + std::to_wstring(++round);
    for (auto& c : cells) {
      c.set_text(text);
      c.set_attribute("title", text.c_str());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cells.size()));
}
BENCHMARK(BM_Set10000Cells)->Unit(benchmark::kMillisecond);

void BM_LoadDocumentOf10000Rows(benchmark::State& state) {
  platform::htmlayout::test::document doc;
  std::string html = big_table(10000);
  for (auto _ : state) doc.load(html);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_LoadDocumentOf10000Rows)->Unit(benchmark::kMillisecond);

struct sink : htmlayout::event_handler {
  int seen = 0;
  sink() : event_handler(HANDLE_BEHAVIOR_EVENT) {}
  BOOL handle_event(HELEMENT, BEHAVIOR_EVENT_PARAMS&) override {
    ++seen;
    return FALSE;
  }
};

void BM_EventsDispatched(benchmark::State& state) {
  sink window, outer;
  platform::htmlayout::test::document doc;
  doc.load("<div id=a><div><div><div><span id=t>x</span></div></div></div></div>");
  HTMLayoutWindowAttachEventHandler(doc.hwnd(), &htmlayout::event_handler::element_proc, &window, HANDLE_ALL);
  htmlayout::dom::element(doc.find("#a")).attach_event_handler(&outer);
  HELEMENT t = doc.find("#t");
  for (auto _ : state) {
    BOOL handled = FALSE;
    HTMLayoutSendEvent(t, 0x200, t, 0, &handled);
  }
  state.SetItemsProcessed(state.iterations());
  htmlayout::dom::element(doc.find("#a")).detach_event_handler(&outer);
}
BENCHMARK(BM_EventsDispatched);

void BM_PostedEventsPumped(benchmark::State& state) {
  sink window;
  platform::htmlayout::test::document doc;
  doc.load("<div id=a><span id=t>x</span></div>");
  HTMLayoutWindowAttachEventHandler(doc.hwnd(), &htmlayout::event_handler::element_proc, &window, HANDLE_ALL);
  HELEMENT t = doc.find("#t");
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) HTMLayoutPostEvent(t, 0x200, t, i);
    platform::htmlayout::test::pump(doc.hwnd());
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_PostedEventsPumped);

// A style sheet of @media blocks nested state.range(0) deep around one rule: the time per level stays flat
// (Complexity reports O(N)) because the sheet is read in one pass.
void BM_StyleSheetNestedBlocks(benchmark::State& state) {
  const auto depth = static_cast<int>(state.range(0));
  std::string html = "<style>";
  for (int i = 0; i < depth; ++i) html += "@media screen { ";
  html += "#a { height: 7px } ";
  for (int i = 0; i < depth; ++i) html += "} ";
  html += "</style><p id=a>a</p>";
  platform::htmlayout::test::document doc;
  for (auto _ : state) doc.load(html);
  state.SetComplexityN(depth);
  state.SetItemsProcessed(state.iterations() * depth);
}
BENCHMARK(BM_StyleSheetNestedBlocks)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Complexity(benchmark::oN);

// A document of elements nested state.range(0) deep, loaded and laid out.
void BM_DocumentNestedElements(benchmark::State& state) {
  const auto depth = static_cast<int>(state.range(0));
  std::string html;
  for (int i = 0; i < depth; ++i) html += "<div>";
  html += "<p id=deep>x</p>";
  for (int i = 0; i < depth; ++i) html += "</div>";
  platform::htmlayout::test::document doc;
  for (auto _ : state) {
    doc.load(html);
    platform::htmlayout::test::paint(doc.hwnd());
  }
  state.SetComplexityN(depth);
  state.SetItemsProcessed(state.iterations() * depth);
}
BENCHMARK(BM_DocumentNestedElements)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 14)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// The same document as the screen takes it: loaded and mirrored whole (every element's attributes and style,
// which asks each element's line height and so its inherited font size). Linear in the depth: the font size is
// known per element once, not found again by a walk to the root for every element.
void BM_MirrorNestedElements(benchmark::State& state) {
  const auto depth = static_cast<int>(state.range(0));
  std::string html;
  for (int i = 0; i < depth; ++i) html += "<div class=d>";
  html += "<p id=deep>x</p>";
  for (int i = 0; i < depth; ++i) html += "</div>";
  platform::htmlayout::test::document doc;
  for (auto _ : state) {
    doc.load(html);
    platform::htmlayout::mirror::start(doc.hwnd());
    benchmark::DoNotOptimize(platform::htmlayout::mirror::take(doc.hwnd()));
  }
  state.SetComplexityN(depth);
  state.SetItemsProcessed(state.iterations() * depth);
}
BENCHMARK(BM_MirrorNestedElements)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 14)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// A selection of descendant combinators that never matches, over elements nested state.range(0) deep: each
// element costs one pass over its ancestors (N^2 over the chain), not a power of the depth per part.
void BM_DescendantSelectorOnDeepTree(benchmark::State& state) {
  const auto depth = static_cast<int>(state.range(0));
  std::string html;
  for (int i = 0; i < depth; ++i) html += "<div>";
  for (int i = 0; i < depth; ++i) html += "</div>";
  platform::htmlayout::test::document doc;
  doc.load(html);
  HELEMENT root = doc.root();
  for (auto _ : state) {
    int n = 0;
    HTMLayoutSelectElements(root, ".x div div div", &count_cb, &n);
    benchmark::DoNotOptimize(n);
  }
  state.SetComplexityN(depth);
}
BENCHMARK(BM_DescendantSelectorOnDeepTree)
    ->RangeMultiplier(2)
    ->Range(1 << 7, 1 << 10)
    ->Complexity(benchmark::oNSquared)
    ->Unit(benchmark::kMillisecond);

LRESULT CALLBACK serve_picture(UINT, WPARAM, LPARAM lp, LPVOID param) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  if (hdr->code != HLN_LOAD_DATA) return 0;
  auto* picture = static_cast<std::string*>(param);
  HTMLayoutDataReady(hdr->hwndFrom, reinterpret_cast<NMHL_LOAD_DATA*>(hdr)->uri,
                     reinterpret_cast<LPBYTE>(picture->data()), static_cast<DWORD>(picture->size()));
  return LOAD_OK;
}

// A document of state.range(0) images, image i naming address(i), every address served one 3.9 MiB picture,
// loaded and mirrored whole.
template <class Address>
void mirror_images_of_one_picture(benchmark::State& state, Address address) {
  const auto images = static_cast<int>(state.range(0));
  std::string picture = "\x89PNG\r\n\x1a\n";
  picture.resize(4089446, 'p');
  std::string html = "<body>";
  for (int i = 0; i < images; ++i) html += "<img src=" + address(i) + ">";
  html += "</body>";
  platform::htmlayout::test::document doc;
  HTMLayoutSetCallback(doc.hwnd(), &serve_picture, &picture);
  std::size_t sent = 0;
  for (auto _ : state) {
    doc.load(html);
    platform::htmlayout::mirror::start(doc.hwnd());
    sent = platform::htmlayout::mirror::take(doc.hwnd()).size();
  }
  state.counters["sent_bytes"] = static_cast<double>(sent);
}

// Every image under one address: the picture is encoded and sent once, so the time hardly grows with the images
// (it was once per image: 79 s for 50).
void BM_MirrorImagesOfOnePicture(benchmark::State& state) {
  mirror_images_of_one_picture(state, [](int) { return std::string("picture.png"); });
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MirrorImagesOfOnePicture)->RangeMultiplier(4)->Range(1, 64)->Unit(benchmark::kMillisecond);

// A document naming one 3.9 MiB picture under state.range(0) addresses (links to one file), loaded and mirrored
// whole: a document asks for at most 64 picture addresses, keeps at most 16 MiB of them and encodes only what
// it sends, so past the bounds the time stops growing (300 names: 17 s and 2.88 GB, every address read, kept and
// encoded).
void BM_MirrorOnePictureUnderManyNames(benchmark::State& state) {
  mirror_images_of_one_picture(state, [](int i) { return "p" + std::to_string(i) + ".png"; });
}
BENCHMARK(BM_MirrorOnePictureUnderManyNames)->Arg(4)->Arg(16)->Arg(64)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
