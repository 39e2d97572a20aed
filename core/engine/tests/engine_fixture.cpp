/*
 * Implements the helpers the fixture header declares. name_of turns any message into a short text
 * by dispatching it to a handler that overrides each callback and stores a name, and
 * recorder::names and wait_for_log build on that and on wait_for. engine_test installs the engine
 * on the test machine before each test and stops its service afterwards. script sets the
 * environment the service reads when it starts, and control, journal and journal_count question
 * the running service. The file helpers map Windows paths to host paths.
 */
#include "engine_fixture.h"

#include <sstream>

namespace engine_testing {

namespace {

// Each override stores a name for its kind; name stays empty if dispatch calls no override.
class namer : public av::message_handler {
 public:
  std::string name;
  void on_engine_state_changed(av::engine_state s) override { name = "state " + std::to_string(int(s)); }
  void on_engine_settings_changed(const av::engine_settings&) override { name = "settings"; }
  void on_exclusions(const std::vector<av::file_exclusion>&, const std::vector<std::wstring>&) override {
    name = "exclusions";
  }
  void on_ap_state(bool on) override { name = std::string("ap ") + (on ? "1" : "0"); }
  void on_ap_infection_found(const av::infection&) override { name = "ap infection"; }
  void on_object_scanned(const std::wstring&, std::int32_t) override { name = "object"; }
  void on_infection_found(const av::infection&) override { name = "infection"; }
  void on_running_scan(const av::scan_settings&, std::int32_t, std::int32_t, const std::wstring&) override {
    name = "running scan";
  }
  void on_quarantine_changed(av::quarantine_operation op, const std::vector<av::quarantine_item>&) override {
    name = "quarantine " + std::to_string(int(op));
  }
  void on_update_state(av::update_state s) override { name = "update state " + std::to_string(int(s)); }
  void on_update_progress(std::int64_t, std::int64_t) override { name = "update progress"; }
  void on_schedule_settings(const av::schedule_settings&) override { name = "schedule"; }
  // Copies each wchar_t into a char, so L"hello" becomes "log hello".
  void on_write_to_log(const std::wstring& text) override { name = "log " + std::string(text.begin(), text.end()); }
  void on_stop_watch_service() override { name = "stop watch service"; }
};

}  // namespace

std::string name_of(const av::message& m) {
  namer n;
  m.dispatch(n);
  return n.name;
}

std::vector<std::string> recorder::names() {
  std::vector<std::string> out;
  for (const auto& m : messages()) out.push_back(name_of(*m));
  return out;
}

bool recorder::wait_for_log(const std::wstring& part) {
  return wait_for<av::write_to_log_message>(
      [&](const av::write_to_log_message& m) { return m.text.find(part) != std::wstring::npos; });
}

void engine_test::SetUp() {
  machine_test::SetUp();
  platform::gravik::install_for_tests(machine_root());
}

void engine_test::TearDown() {
  EXPECT_TRUE(platform::gravik::stop_service());
  // The script variable is reset only after the service has stopped, so it does not reach the next
  // test's service.
  script_env_.reset();
  machine_test::TearDown();
}

void engine_test::script(const std::string& lines) {
  const auto file = machine_root() / "gravik_script.txt";
  // Writes the lines and points GRAVIK_SCRIPT at the file; the service reads it when it starts, so
  // this must come before the first connection.
  std::ofstream(file) << lines << "\n";
  script_env_.emplace("GRAVIK_SCRIPT", file.string());
}

void engine_test::control(const std::string& command) {
  const auto answer = platform::gravik::control(command);
  ASSERT_TRUE(answer.has_value()) << command;
  EXPECT_EQ(*answer, "ok") << command;
}

// An unanswered journal request gives an empty string, so every count then reads zero.
std::string engine_test::journal() { return platform::gravik::control("journal").value_or(""); }

std::size_t engine_test::journal_count(const std::string& entry) {
  std::istringstream in(journal());
  std::size_t n = 0;
  // A line counts if it equals entry or starts with entry and a space, so "GRV_set_engine_settings
  // x=1" counts but a longer name with the same prefix does not.
  for (std::string line; std::getline(in, line);) n += line.rfind(entry + " ", 0) == 0 || line == entry;
  return n;
}

void engine_test::write_file(const std::wstring& windows, const std::string& bytes) {
  const auto h = host(windows);
  std::filesystem::create_directories(h.parent_path());
  std::ofstream(h, std::ios::binary) << bytes;
}

std::string engine_test::read_file(const std::wstring& windows) {
  std::ifstream in(host(windows), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string eicar() { return "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"; }

}  // namespace engine_testing
