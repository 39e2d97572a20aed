/*
 * Builds the callback table passed to GRV_connect, where each callback turns its context pointer
 * back into the recorder and adds one event tagged with its own slot number, copying every record
 * it was given. Also gives engine_test its per-test setup and teardown, its file helpers on
 * Windows paths mapped to host paths, the test payloads, and scan_request, which builds a scan
 * options record over paths it keeps alive.
 */
#include "engine_harness.h"

#include <cstdlib>

#include "../service/detector.h"

namespace gravik::testing {

namespace {

// The context is whatever GRV_connect was given; a session passes its own recorder.
recorder& rec(void* c) { return *static_cast<recorder*>(c); }

event make(int slot, std::int32_t value = 0) {
  event e;
  e.slot = slot;
  e.value = value;
  return e;
}

}  // namespace

engine_callbacks recorder::table() {
  engine_callbacks t{};
  t.state = [](void* c, std::int32_t s) { rec(c).add(make(0, s)); };
  t.settings = [](void* c, const engine_settings_record* r) {
    event e = make(1);
    e.engine_settings = convert::from_record(*r);
    rec(c).add(std::move(e));
  };
  t.exclusions = [](void* c, const exclusions_record* r) {
    event e = make(2);
    e.excl = convert::from_record(*r);
    rec(c).add(std::move(e));
  };
  // Only the low byte is recorded, so for example 0x101 is recorded as value 1.
  t.ap_state = [](void* c, std::uint32_t on) { rec(c).add(make(3, static_cast<std::int32_t>(on & 0xFF))); };
  t.object_scanned = [](void* c, const wchar_t* o, std::uint32_t n) {
    event e = make(4, static_cast<std::int32_t>(n));
    e.text = o;
    rec(c).add(std::move(e));
  };
  auto infection_of = [](const infection_record* r) {
    infection i;
    i.object = r->object;
    i.name = r->name;
    i.details = convert::from_list(r->details, r->detail_count);
    i.action = r->action;
    i.object_type = r->object_type;
    i.kind = r->kind;
    return i;
  };
  // The callbacks must be capture-less to convert to plain function pointers, so they reach this
  // shared converter through a static local rather than by capturing it.
  static decltype(infection_of) conv = infection_of;
  t.scan_infection = [](void* c, const infection_record* r) {
    event e = make(6);
    e.inf = conv(r);
    rec(c).add(std::move(e));
  };
  t.running_scan = [](void* c, const scan_options_record* o, std::uint32_t elapsed, std::uint32_t objects,
                      const wchar_t* last) {
    event e = make(7);
    e.options = convert::from_record(*o);
    e.elapsed = elapsed;
    e.objects = objects;
    e.text = last;
    rec(c).add(std::move(e));
  };
  t.ap_scan_infection = [](void* c, const infection_record* r) {
    event e = make(8);
    e.inf = conv(r);
    rec(c).add(std::move(e));
  };
  t.quarantine = [](void* c, std::int32_t op, std::uint32_t n, const quarantine_entry_record* r) {
    event e = make(9, op);
    e.items = convert::from_records(r, n);
    rec(c).add(std::move(e));
  };
  t.update_state = [](void* c, std::int32_t s) { rec(c).add(make(10, s)); };
  t.update_progress = [](void* c, std::int64_t d, std::int64_t tot) {
    event e = make(11);
    e.done = d;
    e.total = tot;
    rec(c).add(std::move(e));
  };
  t.schedule = [](void* c, const schedule_record* r) {
    event e = make(13);
    e.sched = convert::from_record(*r);
    rec(c).add(std::move(e));
  };
  t.stop_watch_service = [](void* c) { rec(c).add(make(14)); };
  return t;
}

void engine_test::SetUp() {
  machine_test::SetUp();
  ::setenv("GRAVIK_SERVICE_STDERR", "inherit", 1);
  // A failed ASSERT here ends SetUp, and gtest then skips the test body.
  const auto dll = platform::gravik::install_for_tests(machine_root());
  lib = std::make_unique<library>(dll);
  ASSERT_NE(lib->handle, nullptr) << ::dlerror();
  ASSERT_NE(lib->GRV_stop_watch_service, nullptr);
}

void engine_test::TearDown() {
  // The service is stopped before the library is unloaded and the machine torn down, so no service
  // process outlives the test.
  EXPECT_TRUE(platform::gravik::stop_service());
  lib.reset();
  machine_test::TearDown();
}

void engine_test::write_file(const std::wstring& windows, const std::string& bytes) {
  const auto h = host(windows);
  // Missing parent folders are created first, so any Windows path can be written.
  std::filesystem::create_directories(h.parent_path());
  std::ofstream(h, std::ios::binary) << bytes;
}

std::string engine_test::read_file(const std::wstring& windows) {
  std::ifstream in(host(windows), std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void engine_test::control(const std::string& command) {
  const auto answer = platform::gravik::control(command);
  ASSERT_TRUE(answer.has_value()) << command;
  EXPECT_EQ(*answer, "ok") << command;
}

std::string eicar() { return std::string(eicar_test_string); }
std::string spyware_marker() { return std::string(spyware_test_marker) + " and some more bytes"; }

schedule scan_once_at(std::int64_t time) {
  schedule s;
  s.mode = 0;
  s.time = time;
  s.enabled = true;
  s.scan.paths = {L"C:\\Scan"};
  s.scan.detect_viruses = true;
  s.scan.detect_only = true;
  return s;
}

scan_request::scan_request(std::vector<std::wstring> p) : paths(std::move(p)) {
  // Each pointer points into a string of paths, and record points into pointers, so the record is
  // valid only while this object lives unchanged; two paths, for example, give path_count 2.
  for (const auto& s : paths) pointers.push_back(s.c_str());
  record.paths = pointers.data();
  record.path_count = static_cast<std::uint32_t>(pointers.size());
  record.detect_spyware = 1;
  record.detect_viruses = 1;
}

}  // namespace gravik::testing
