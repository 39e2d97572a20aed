// The application object, the exports' work and their failure reports, on a machine laid out by setup.
#include "ui/app/application.h"

#include <comdef.h>
#include <gtest/gtest.h>
#include <platform/message_box_journal.h>
#include <platform/paths.h>
#include <platform/testing/test_machine.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/config/folders.h"
#include "log_capture.h"
#include "platform/programs/setup/setup.h"
#include "ui/app/library_state.h"
#include "ui/app/report_exception.h"

namespace {

namespace fs = std::filesystem;

// A module handle naming this program (with the spyware edition's string table) without being null.
HMODULE this_module() { return reinterpret_cast<HMODULE>(&this_module); }

// Each test starts on a machine freshly laid out by setup with default options. The journal is
// cleared so that message boxes raised during setup are not counted.
class ui_application : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    std::ostringstream report;
    platform::programs::setup::make_machine({}, report);
    platform::message_boxes::clear_journal();
  }

  fs::path host(const std::wstring& windows) { return platform::paths::to_host(windows).host; }
  // Reads the whole log as bytes; a log that cannot be opened reads as an empty string.
  std::string configurator_log() {
    std::ifstream in(host(config::logs_folder(false) + L"\\Configurator.log.txt"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The library as a host starts it: attached, then create_application.
  htmlayout_product::application* start() {
    ui_library::attach(this_module());
    return ui_library::create_application();
  }
};

// Counts live views through alive. It can also throw from its destructor, which noexcept(false)
// lets propagate, so that shutdown's failure report can be checked.
class fake_view : public htmlayout_product::gui_interface {
 public:
  explicit fake_view(int& alive, bool throw_on_destruction = false) : alive_(alive), throws_(throw_on_destruction) {
    ++alive_;
  }
  ~fake_view() noexcept(false) override {
    --alive_;
    if (throws_) throw replay::exception("view went badly");
  }
  HWND create_view(HWND) override { return nullptr; }
  htmlayout_product::min_size get_min_size() override { return {0, 0}; }
  const wchar_t* get_title() override { return L""; }
  void handle_command_line(const wchar_t*) override {}

 private:
  int& alive_;
  bool throws_;
};

}  // namespace

// Each expected line is the level followed by the text. The replay exception's text appears in
// brackets, and the _com_error message for E_FAIL keeps its final full stop but loses its line
// break.
TEST(report_exception, names_each_kind_of_exception_after_its_context) {
  log_capture log;
  try {
    throw replay::exception_w(L"wide %s", L"text");
  } catch (...) {
    report_exception(std::string("first"));
  }
  try {
    throw _com_error(E_FAIL);
  } catch (...) {
    report_exception(std::wstring(L"second"));
  }
  try {
    throw std::runtime_error("plain");
  } catch (...) {
    report_exception(std::string("third"));
  }
  try {
    throw 42;
  } catch (...) {
    report_exception(std::string("fourth"));
  }
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "3 first: exception: [wide text]",
                             "3 second: _com_error: Unspecified error. (0x80004005)",
                             "3 third: exception: plain",
                             "3 fourth: unhandled exception",
                         }));
}

// The factory throws on the first call: the error is logged under get_gui_interface and null comes
// back. The second call runs the factory again and succeeds, and the third returns the same view,
// so made ends at 2 and views at 1.
TEST_F(ui_application, each_interface_is_made_once_and_a_failed_main_window_is_reported_and_tried_again) {
  config::initialize(this_module());
  log_capture log;
  int views = 0, made = 0;
  bool fail = true;
  {
    application app([&]() -> std::unique_ptr<htmlayout_product::gui_interface> {
      ++made;
      if (fail) throw replay::exception("no window");
      return std::make_unique<fake_view>(views);
    });
    EXPECT_EQ(app.get_gui_interface(), nullptr);
    EXPECT_TRUE(log.contains("3 get_gui_interface: exception: [no window]"));
    fail = false;
    auto* view = app.get_gui_interface();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(app.get_gui_interface(), view);
    EXPECT_EQ(std::pair(made, views), std::pair(2, 1));

    auto* commands = app.get_command_interface();
    ASSERT_NE(commands, nullptr);
    EXPECT_EQ(app.get_command_interface(), commands);
    // A line without switches runs nothing but is still logged at level 1.
    EXPECT_FALSE(commands->execute(L"DNPRO")) << "a line without switches is for the main window";
    EXPECT_TRUE(log.contains("1 execute command line: DNPRO"));
  }
  // Leaving the scope destroys the application, which destroys its view.
  EXPECT_EQ(views, 0);
}

// The view's destructor decrements the count before it throws, so views reaches 0 even though
// shutdown_application logs the failure. No message box is raised for either failure.
TEST_F(ui_application, start_opens_the_configuration_and_the_log_and_shutdown_reports_a_failing_destruction) {
  auto* app = start();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->get_gui_interface(), nullptr) << "the test program's folder has no language files";
  ui_library::shutdown_application(nullptr);  // nothing happens

  int views = 0;
  auto* own = new application([&] { return std::make_unique<fake_view>(views, true); });
  ASSERT_NE(own->get_gui_interface(), nullptr);
  ui_library::shutdown_application(own);
  EXPECT_EQ(views, 0);
  ui_library::shutdown_application(app);
  ui_library::detach();

  const std::string log = configurator_log();
  EXPECT_NE(log.find("library loaded"), std::string::npos) << log;
  EXPECT_NE(log.find("!  ["), std::string::npos) << "errors carry the error mark: " << log;
  EXPECT_NE(log.find("get_gui_interface: exception: ["), std::string::npos) << log;
  EXPECT_NE(log.find("shutdown_application: exception: [view went badly]"), std::string::npos) << log;
  EXPECT_NE(log.find("library detached"), std::string::npos) << log;
  EXPECT_TRUE(platform::message_boxes::read_journal().empty());
}

// Each case breaks one configuration file, checks that start yields null with exactly one error
// box and a logged create_application failure, then detaches and repairs the machine with a forced
// setup so the next case starts clean.
TEST_F(ui_application, configuration_files_that_cannot_be_read_or_written_stop_the_start_with_one_message_box) {
  config::initialize(this_module());
  const fs::path product = host(config::product_cfg_path());
  const fs::path suite = host(config::suite_cfg_path());
  struct broken {
    const char* what;
    std::function<void()> make;
  };
  const broken cases[] = {
      {"suite.cfg missing", [&] { fs::rename(suite, suite.string() + ".away"); }},
      {"product.cfg unwritable", [&] { fs::create_directory(product.string() + ".new"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::message_boxes::clear_journal();
    c.make();
    EXPECT_EQ(start(), nullptr);
    ui_library::detach();
    const auto boxes = platform::message_boxes::read_journal();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], (platform::message_boxes::record{L"Corvanel Helvanto qel",
                                                         L"Failed to load configurator. Check log files for details.",
                                                         MB_ICONERROR, false}));
    EXPECT_NE(configurator_log().find("create_application: exception: "), std::string::npos);
    fs::remove_all(product.string() + ".new");
    std::ostringstream report;
    platform::programs::setup::make_machine({.root = {}, .force = true}, report);  // repaired for the next case
  }
}

// Only the first start shows the box; the second answers null without another one, and the box's
// caption is the module's file name.
TEST_F(ui_application, a_failed_set_up_is_reported_once_and_every_later_start_answers_null) {
  fs::remove_all(drive_c() / "ProgramData");  // no common data folder: the data folders cannot be named
  EXPECT_EQ(start(), nullptr);
  EXPECT_EQ(start(), nullptr);
  const auto boxes = platform::message_boxes::read_journal();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Important configuration files are missing, please run installer in the repair mode.");
  EXPECT_EQ(boxes[0].caption, L"ui_app_tests") << "the module's file name";
  EXPECT_EQ(boxes[0].style, MB_ICONERROR);
}
