// The blocking attachment scan against the installed engine and its service.
#include "mailaddin/addin/sync_engine.h"

#include <gtest/gtest.h>
#include <platform/gravik/engine.h>

#include <chrono>
#include <thread>

#include "core/engine/tests/engine_fixture.h"
#include "mailaddin/addin/tests/worker_log.h"

namespace {

using engine_testing::eicar;

class sync_engine_test : public engine_testing::engine_test {
 protected:
  // Waits (bounded) until the service has received a call of the entry point.
  void wait_for_call(const std::string& entry) {
    for (int i = 0; i < 2000 && journal_count(entry) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(journal_count(entry), 0u) << entry;
  }
};

}  // namespace

TEST_F(sync_engine_test, clean_and_infected_buffers) {
  av::sync_engine engine;
  const std::string clean = "just a text attachment";
  const std::string infected = eicar();

  using av::scan_verdict;
  av::infection record;
  record.name = L"untouched";
  EXPECT_EQ(engine.scan(L"mail::notes.txt", clean.data(), static_cast<std::uint32_t>(clean.size()), &record),
            scan_verdict::clean);
  EXPECT_EQ(record.name, L"untouched");

  ASSERT_EQ(engine.scan(L"mail::eicar.com", infected.data(), static_cast<std::uint32_t>(infected.size()), &record),
            scan_verdict::infected);
  EXPECT_EQ(record.object, L"mail::eicar.com");
  EXPECT_EQ(record.name, L"EICAR-Test-File");

  // The stored infection of the last scan does not leak into the next.
  EXPECT_EQ(engine.scan(L"mail::eicar.com", clean.data(), static_cast<std::uint32_t>(clean.size()), nullptr),
            scan_verdict::clean);
  EXPECT_EQ(engine.scan(L"mail::empty.bin", "", 0, nullptr), scan_verdict::clean);
}

// Names the way to the engine would change: each is still matched to its own reports, at once (the scan wait
// here is far longer than the test may take, so a missed report shows as "not scanned" or as a slow test).
TEST_F(sync_engine_test, names_the_engine_cannot_carry_as_they_are_still_get_their_verdict) {
  av::sync_engine engine(10000, 120000);
  const std::string infected = eicar();
  const std::string clean = "clean";
  const struct {
    const char* what;
    std::wstring name;
  } names[] = {
      {"a lone surrogate (UCS-4BE AADYAAAAAGE=)",
       L"<m@x>::" + std::wstring(1, static_cast<wchar_t>(0xD800)) + L"a.com"},
      {"a code point above U+10FFFF", L"<m@x>::" + std::wstring(1, static_cast<wchar_t>(0x110000)) + L".com"},
      {"a NUL inside the name", std::wstring(L"<m@x>::a\0b.com", 14)},
  };
  for (const auto& n : names) {
    av::infection record;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(engine.scan(n.name, infected.data(), static_cast<std::uint32_t>(infected.size()), &record),
              av::scan_verdict::infected)
        << n.what;
    EXPECT_EQ(record.object, av::scan_object_name(n.name)) << n.what;
    EXPECT_EQ(engine.scan(n.name, clean.data(), static_cast<std::uint32_t>(clean.size()), nullptr),
              av::scan_verdict::clean)
        << n.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << n.what;
  }
  EXPECT_EQ(av::scan_object_name(std::wstring(L"a\0b", 3) + static_cast<wchar_t>(0xDFFF)),
            L"a\xFFFD"
            L"b\xFFFD");
  EXPECT_EQ(av::scan_object_name(L"\u0432\U0001F600.com"), L"\u0432\U0001F600.com");
}

TEST_F(sync_engine_test, messages_for_other_names_neither_end_the_wait_nor_infect) {
  script("delay 4 1500");  // the object-scanned report comes late, so the stray ones arrive during the wait
  av::sync_engine engine;
  const std::string clean = "clean";
  ASSERT_EQ(engine.scan(L"warm-up", clean.data(), 5, nullptr), av::scan_verdict::clean);
  control("journal_clear");

  std::thread stray([&] {
    wait_for_call("GRV_scan_object");
    av::infection other_case;
    other_case.object = L"MAIL::a.txt";
    other_case.name = L"Forged";
    engine.consume(new av::infection_found_message(other_case));
    engine.consume(new av::object_scanned_message(L"MAIL::a.txt", 1));
    engine.consume(new av::object_scanned_message(L"warm-up", 1));
  });
  process_log_capture log;
  av::infection record;
  EXPECT_EQ(engine.scan(L"mail::a.txt", clean.data(), 5, &record), av::scan_verdict::clean);
  stray.join();
  EXPECT_TRUE(record.name.empty());
  EXPECT_TRUE(log.has(0, "DBG: sync_scan_object::on_object_scanned(mail::a.txt, 1): Signaling"));
  EXPECT_FALSE(log.has(0, "on_object_scanned(MAIL::a.txt, 1): Signaling"));
}

TEST_F(sync_engine_test, waits_for_state_and_settings_and_fails_with_the_wait_result) {
  script("withhold 1");  // the settings never come
  av::sync_engine engine(1000);
  try {
    engine.scan(L"mail::x", "x", 1, nullptr);
    FAIL() << "no settings, no scan";
  } catch (const replay::exception_w& e) {
    EXPECT_EQ(std::wstring(e.message_w()), L"wait_settings returned 258");
  }
}

TEST_F(sync_engine_test, a_late_report_is_never_a_clean_verdict_and_a_cancel_ends_the_waits) {
  script("delay 4 3000");  // the object-scanned report comes after the scan wait; the infection report at once
  av::sync_engine engine(10000, 500);
  process_log_capture log;
  const std::string infected = eicar();
  av::infection record;
  EXPECT_EQ(engine.scan(L"mail::slow.com", infected.data(), static_cast<std::uint32_t>(infected.size()), &record),
            av::scan_verdict::infected)
      << "an infection found stands, also when the engine has not yet said it finished";
  EXPECT_EQ(record.name, L"EICAR-Test-File");

  const std::string clean = "harmless";
  EXPECT_EQ(engine.scan(L"mail::slow.txt", clean.data(), static_cast<std::uint32_t>(clean.size()), nullptr),
            av::scan_verdict::not_scanned);
  EXPECT_TRUE(log.has(3, "Scan timeout exceeded. Object <mail::slow.txt>, timeout <0> secs."));
  EXPECT_FALSE(log.has(0, "DBG: sync_scan_object::run(mail::slow.txt): false"));

  HANDLE cancel = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_THROW(engine.scan(L"mail::x", "x", 1, nullptr, cancel), av::scan_cancelled);
  CloseHandle(cancel);
}

TEST_F(sync_engine_test, engine_failures_throw_its_texts) {
  script("result GRV_scan_object 2");
  av::sync_engine engine;
  try {
    engine.scan(L"mail::x", "x", 1, nullptr);
    FAIL();
  } catch (const replay::exception_w& e) {
    EXPECT_EQ(std::wstring(e.message_w()), L"The engine is not up and running");
  }
}

// A scan that timed out may still get its report; a later scan of the same name must not take it for its own
// (here: a clean report arriving late would otherwise end the wait for an infected buffer before its infection).
TEST_F(sync_engine_test, a_late_report_never_settles_a_later_scan_of_the_same_name) {
  script("delay 4 1500\ndelay 6 1500");
  av::sync_engine engine(10000, 300);
  const std::string clean = "harmless";
  ASSERT_EQ(engine.scan(L"<same@x>::a.com", clean.data(), static_cast<std::uint32_t>(clean.size()), nullptr),
            av::scan_verdict::not_scanned);
  engine.set_scan_wait_ms(60000);
  const std::string infected = eicar();
  av::infection record;
  EXPECT_EQ(engine.scan(L"<same@x>::a.com", infected.data(), static_cast<std::uint32_t>(infected.size()), &record),
            av::scan_verdict::infected);
  EXPECT_EQ(record.name, L"EICAR-Test-File");
}

// A scan that found an infection but not its "scanned" report within the wait: that report may still come, and
// must not settle a later scan of the same name (here an infected buffer whose infection comes after it).
TEST_F(sync_engine_test, an_infected_scan_without_its_report_leaves_no_late_report_for_the_next_of_its_name) {
  script("delay 4 1500");  // the "scanned" report comes late, the infection at once
  av::sync_engine engine(10000, 300);
  const std::string infected = eicar();
  bool waited_out = false;
  ASSERT_EQ(engine.scan(L"<same@x>::b.com", infected.data(), static_cast<std::uint32_t>(infected.size()), nullptr,
                        nullptr, &waited_out),
            av::scan_verdict::infected);
  EXPECT_TRUE(waited_out);
  control("delay 6 1500");  // from now on the infection comes after the first scan's late report
  engine.set_scan_wait_ms(60000);
  av::infection record;
  EXPECT_EQ(engine.scan(L"<same@x>::b.com", infected.data(), static_cast<std::uint32_t>(infected.size()), &record,
                        nullptr, &waited_out),
            av::scan_verdict::infected);
  EXPECT_EQ(record.name, L"EICAR-Test-File");
  EXPECT_FALSE(waited_out);
}
