// The mail add-in in the mail client's process: mails filtered per second (a clean mail with three attachments of
// 100 KB: delivered, taken, copied, each attachment scanned by the engine service, the result handled; goal at
// least 200 per second on one core), and the time from the delivery of an infected mail to its rewritten file.
// Also the client's own cost of a mail of many parts: read, listed and every listed attachment deleted.
#include <benchmark/benchmark.h>
#include <msaddndr.h>
#include <objbase.h>
#include <platform/gravik/engine.h>
#include <platform/outlook_client.h>
#include <platform/outlook_message.h>
#include <platform/testing/test_machine.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/config/folders.h"
#include "mailaddin/addin/dnoutlook_ids.h"
#include "mailaddin/addin/dnoutlook_module.h"
#include "mailaddin/addin/outlook_addin.h"
#include "mailaddin/addin/outlook_events_handler.h"

namespace {

std::string b64(const std::string& bytes) {
  static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0, col = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    if ((col += 4) == 76) {
      out += '\n';
      col = 0;
    }
  }
  return out;
}

std::string mail(int n, const std::string& middle) {
  std::string text = "From: a@example.com\nTo: b@example.com\nSubject: bench\nMessage-ID: <b" + std::to_string(n) +
                     "@example.com>\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"o\"\n\n"
                     "--o\nContent-Type: text/plain\n\nHello\n";
  for (int i = 0; i < 3; ++i)
    text += "--o\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"f" +
            std::to_string(i) + ".bin\"\nContent-Transfer-Encoding: base64\n\n" +
            b64(i == 1 && !middle.empty() ? middle : std::string(100 * 1024, static_cast<char>('a' + i))) + "\n";
  return text + "--o--\n";
}

// One machine, one client with its store, the add-in connected, for the whole program.
struct world {
  platform::testing::scoped_machine machine;
  CComPtr<platform::outlook::application> app;
  CComPtr<platform::outlook::mail_store> store;
  CComPtr<_IDTExtensibility2> addin;
  int next = 0;

  world() {
    platform::gravik::install(machine.root());
    config::initialize(GetModuleHandleW(nullptr));
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const auto system32 = machine.drive_c() / "Windows" / "System32";
    std::filesystem::create_directories(system32);
    std::filesystem::copy_file(MAPI32_STANDIN, system32 / "mapi32.dll");
    app = platform::com::make<platform::outlook::application>();
    store = app->add_store({L"Personal Folders", L"C:\\Mail\\Maildir", 2, 0});
    platform::outlook::application::register_helper_progids();
    app->register_helper_classes();
    CComPtr<IClassFactory> factory;
    CDNOutlookModule::instance().get_class_object(dnoutlook::clsid_outlook_addin, IClassFactory::iid,
                                                  reinterpret_cast<void**>(&factory));
    factory->CreateInstance(nullptr, _IDTExtensibility2::iid, reinterpret_cast<void**>(&addin));
    addin->OnConnection(static_cast<_Application*>(app.get()), ext_cm_Startup, nullptr, nullptr);
  }
  ~world() {
    addin->OnDisconnection(ext_dm_HostShutdown, nullptr);
    addin.Release();
    app->revoke_helper_classes();
    store.Release();
    app.Release();
    platform::gravik::stop_service();
  }
  Filter& filter() { return static_cast<OutlookAddIn*>(addin.get())->handler()->filter(); }
  // Delivers one mail and runs the client's thread until the filter has handled it.
  void deliver_and_settle(const std::string& text) {
    const std::string name = "m" + std::to_string(next++);
    std::ofstream(store->folder() / "new" / name, std::ios::binary) << text;
    app->check_new_mail();
    settle();
  }
  // Delivers `count` mails at once (moved to cur/ without the new-mail events) and hands each item straight to
  // the filter's processing, as a tick would but without the timer's pacing; runs until every result is handled.
  void deliver_unpaced_and_settle(const std::string& text, int count) {
    for (int i = 0; i < count; ++i)
      std::ofstream(store->folder() / "new" / ("u" + std::to_string(next++)), std::ios::binary) << text;
    for (const auto& id : store->take_new_mail()) filter().process(store->item(id).get());
    settle();
  }
  // Delivers `count` mails at once and lets the client and the add-in take them as they come.
  void deliver_burst_and_settle(const std::string& text, int count) {
    for (int i = 0; i < count; ++i)
      std::ofstream(store->folder() / "new" / ("b" + std::to_string(next++)), std::ios::binary) << text;
    app->check_new_mail();
    settle();
  }
  // The handled mails leave the store between rounds, so that every round finds a store of the same size.
  void empty_store() {
    for (const auto& e : std::filesystem::directory_iterator(store->folder() / "cur"))
      std::filesystem::remove(e.path());
  }
  void settle() {
    for (;;) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      if (filter().queued() == 0 && filter().outstanding() == 0) return;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
  }
};

world& the_world() {
  static world w;
  // The engine service starts with the first scan: that start is no mail's filtering.
  static const bool warm = (w.deliver_and_settle(mail(-1, "")), w.empty_store(), true);
  (void)warm;
  return w;
}

void BM_filter_clean_mail(benchmark::State& state) {
  world& w = the_world();
  const std::string clean = mail(0, "");
  for (auto _ : state) w.deliver_and_settle(clean);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_filter_clean_mail)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Twenty mails delivered together: the client's thread takes one item per 10 ms timer tick (the filter's own
// pacing, which keeps the client responsive under a flood of mail), so no burst goes faster than 100 a second;
// the worker scans one mail while the next is taken.
void BM_filter_clean_burst(benchmark::State& state) {
  world& w = the_world();
  const std::string clean = mail(0, "");
  for (auto _ : state) {
    w.deliver_burst_and_settle(clean, 20);
    state.PauseTiming();
    w.empty_store();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_filter_clean_burst)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The same twenty mails with each item handed to the filter's processing at once: the filter's own throughput
// (copying the attachments out, three scans over the engine service per mail, the result), apart from the pacing.
void BM_filter_clean_unpaced(benchmark::State& state) {
  world& w = the_world();
  const std::string clean = mail(0, "");
  for (auto _ : state) {
    w.deliver_unpaced_and_settle(clean, 20);
    state.PauseTiming();
    w.empty_store();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_filter_clean_unpaced)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_delivery_to_rewrite(benchmark::State& state) {
  world& w = the_world();
  const std::string infected = mail(1, "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
  for (auto _ : state) w.deliver_and_settle(infected);
}
BENCHMARK(BM_delivery_to_rewrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// A mail of 10,000 small parts (or 10,000 uuencoded blocks in its text): the message read, its attachments
// listed, and each one that can be read deleted, the last first as the add-in deletes. The client reads only the
// first parts of its bound and keeps them through the deletions.
void BM_list_and_delete_many_parts(benchmark::State& state) {
  std::string text;
  if (state.range(0) == 0) {
    text = "Subject: many\nContent-Type: multipart/mixed; boundary=o\n\n";
    for (int i = 0; i < 10000; ++i)
      text += "--o\nContent-Type: application/octet-stream; name=\"p" + std::to_string(i) + ".com\"\n\nbytes\n";
    text += "--o--\n";
  } else {
    text = "Subject: many\nContent-Type: text/plain\n\n";
    for (int i = 0; i < 10000; ++i) text += "begin 644 b" + std::to_string(i) + ".com\n%8F]T97,*\n`\nend\n";
  }
  std::size_t deleted = 0;
  for (auto _ : state) {
    platform::outlook::message m(text);
    for (std::size_t i = m.attachments().size(); i-- > 0;) {
      if (m.attachments()[i].unreadable) continue;
      m.delete_attachment(i);
      ++deleted;
    }
    benchmark::DoNotOptimize(m.raw().size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(deleted));
}
BENCHMARK(BM_list_and_delete_many_parts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
