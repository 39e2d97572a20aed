// Lock scopes, the record cache and the accessors, within one process and across two.
#include <gtest/gtest.h>
#include <platform/file_stamp.h>
#include <platform/launch_journal.h>
#include <platform/paths.h>
#include <platform/testing/child_process.h>
#include <platform/testing/test_machine.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "core/config/suite_launcher.h"
#include "foundation/exception.h"
#include "logged_lines.h"

namespace fs = std::filesystem;

namespace {

class scope : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    config::initialize(nullptr);
    config::suite s(config::suite_cfg_path());
    s->m_last_used_language = L"DE";
    s->m_machine_id = L"machine";
    s.save();
  }

  fs::path host(const std::wstring& windows) const { return platform::paths::to_host(windows).host; }

  std::string bytes_of(const fs::path& file) const {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Until the file's stamps are old enough for the cache to trust them without reading the file.
  static void wait_until_settled(const std::wstring& windows) {
    const platform::files::file_probe probe(windows);
    for (int i = 0; i < 400; ++i) {
      if (auto s = probe.check(); s && s->settled) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the stamps never settled";
  }

  // Makes every decryption on this machine fail from now on: what is still read must come from the cache.
  void break_the_machine_key() const {
    std::ofstream(machine_root() / "keys" / "machine.key", std::ios::binary) << std::string(32, 'k');
  }
};

}  // namespace

TEST_F(scope, repeat_reads_come_from_the_cache_and_changes_on_disk_are_seen) {
  EXPECT_EQ(config::suite(config::suite_cfg_path()).machine_id(), L"machine");
  break_the_machine_key();
  EXPECT_EQ(config::suite(config::suite_cfg_path()).machine_id(), L"machine") << "same digest: no decryption";
  EXPECT_EQ(config::suite(config::suite_cfg_path()).last_used_language(), L"DE");

  std::ofstream(host(config::suite_cfg_path()), std::ios::app) << "x";  // changed on disk: read again
  EXPECT_THROW(config::suite(config::suite_cfg_path()).machine_id(), replay::exception);
}

// Changes made behind the process's back that keep the file's size: the cache must not take them for the file it
// read, whether they come within the file system's timestamp granularity of the last read or long after it.
TEST_F(scope, same_size_changes_and_pending_saves_are_seen_whenever_they_come) {
  const std::wstring path = config::suite_cfg_path();
  const fs::path file = host(path);
  auto saved_with = [&](const wchar_t* id) {
    config::suite s(path);
    config::suite::lock l(s);
    s->m_machine_id = id;
    l.commit();
    return bytes_of(file);
  };
  const std::string other = saved_with(L"mach1ne"), original = saved_with(L"machine");
  ASSERT_EQ(other.size(), original.size());

  struct change {
    const char* what;
    bool settle_first;
    std::function<void()> make;
  };
  const change changes[] = {
      {"rewritten in place right after the read", false,
       [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << other; }},
      {"rewritten in place once the stamps settled", true,
       [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << other; }},
      {"an interrupted save's \".new\" once the stamps settled", true,
       [&] { std::ofstream(file.string() + ".new", std::ios::binary) << other; }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    saved_with(L"machine");
    EXPECT_EQ(config::suite(path).machine_id(), L"machine");
    if (c.settle_first) {
      wait_until_settled(path);
      EXPECT_EQ(config::suite(path).machine_id(), L"machine");  // now trusted by its stamps alone
    }
    c.make();
    EXPECT_EQ(config::suite(path).machine_id(), L"mach1ne");
    EXPECT_FALSE(fs::exists(file.string() + ".new"));
  }
}

TEST_F(scope, another_process_change_is_seen) {
  config::product p(config::product_cfg_path());
  p.set_start_counter(1);
  EXPECT_EQ(p.language(), L"DE");
  platform::testing::child_process child([](platform::testing::child_process&) {
    config::product(config::product_cfg_path()).set_language(L"FR");
    return 0;
  });
  ASSERT_EQ(child.wait(), 0);
  EXPECT_EQ(p.language(), L"FR");
  config::product::lock l(p);
  EXPECT_EQ(p->m_start_counter, 1);
}

// Two processes changing different fields in turn, each under the file's mutex: neither change is lost. The
// parent has the file cached (and its mutex open) when the child is forked: the child must still lock on its own.
TEST_F(scope, two_processes_saving_in_turn_lose_nothing) {
  constexpr int rounds = 15;
  config::product(config::product_cfg_path()).set_start_counter(0);
  auto bump = [](bool scanned) {
    for (int i = 0; i < rounds; ++i) {
      config::product p(config::product_cfg_path());
      config::product::lock l(p);
      if (scanned)
        ++p->m_total_scanned;
      else
        ++p->m_start_counter;
      l.commit();
    }
  };
  platform::testing::child_process child([&](platform::testing::child_process&) {
    bump(true);
    return 0;
  });
  bump(false);
  ASSERT_EQ(child.wait(), 0);
  config::product p(config::product_cfg_path());
  config::product::lock l(p);
  EXPECT_EQ(p->m_start_counter, rounds);
  EXPECT_EQ(p->m_total_scanned, std::uint32_t(rounds));
}

// Objects of one process share the file's mutex handle once the file is cached; ownership stays the thread's, so
// threads with their own objects still take turns.
TEST_F(scope, threads_with_their_own_objects_lose_nothing) {
  config::product(config::product_cfg_path()).set_start_counter(0);
  constexpr int rounds = 25;
  auto bump = [] {
    for (int i = 0; i < rounds; ++i) {
      config::product p(config::product_cfg_path());
      config::product::lock l(p);
      const std::int32_t seen = p->m_start_counter;
      std::this_thread::yield();  // widen the window between read and write
      p->m_start_counter = seen + 1;
      l.commit();
    }
  };
  std::thread other(bump);
  bump();
  other.join();
  EXPECT_EQ(config::product(config::product_cfg_path()).language(), L"DE");
  config::product p(config::product_cfg_path());
  config::product::lock l(p);
  EXPECT_EQ(p->m_start_counter, 2 * rounds);
}

TEST_F(scope, nested_scope_neither_refreshes_nor_saves_until_the_outermost_ends) {
  config::product p(config::product_cfg_path());
  p.set_start_counter(1);
  {
    config::product::lock outer(p);
    config::product(config::product_cfg_path()).set_start_counter(2);  // another object changes the file
    {
      config::product::lock nested(p);
      EXPECT_EQ(p->m_start_counter, 1) << "no refresh in a nested scope";
      p->m_game_mode = 1;
      nested.commit();
    }
    config::product other(config::product_cfg_path());
    config::product::lock other_scope(other);  // the same thread owns the file's mutex: no deadlock
    EXPECT_EQ(other->m_game_mode, 0) << "a nested commit does not save";
  }
  // The outermost (reading) scope ended normally: the nested commit is saved, not lost.
  config::product fresh(config::product_cfg_path());
  config::product::lock l(fresh);
  EXPECT_EQ(fresh->m_game_mode, 1);
  EXPECT_EQ(fresh->m_start_counter, 1) << "the outermost scope saved the whole record it held, as a commit would";
}

TEST_F(scope, scope_left_by_an_exception_saves_nothing) {
  config::product p(config::product_cfg_path());
  p.set_start_counter(5);
  try {
    config::product::lock l(p);
    p->m_start_counter = 99;
    {
      config::product::lock nested(p);
      p->m_game_mode = 1;
      nested.commit();
    }
    throw std::runtime_error("interrupted while changing");
  } catch (const std::runtime_error&) {
  }
  config::product fresh(config::product_cfg_path());
  config::product::lock l(fresh);
  EXPECT_EQ(fresh->m_start_counter, 5);
  EXPECT_EQ(fresh->m_game_mode, 0);
  config::product::lock again(p);
  EXPECT_EQ(p->m_start_counter, 5) << "the next scope restores the object's record";
}

TEST_F(scope, failed_outermost_entry_leaves_the_object_usable) {
  const std::wstring path = config::common_data_folder() + L"late.cfg";
  config::suite s(path);
  EXPECT_THROW(config::suite::lock{s}, replay::exception);
  config::suite writer(path);
  writer->m_machine_id = L"late";
  writer.save();
  EXPECT_EQ(s.machine_id(), L"late") << "an outermost scope again: waits, refreshes";
}

TEST_F(scope, commit_of_a_failing_save_propagates_and_leaves_the_scope) {
  config::product p(config::product_cfg_path());
  p.set_start_counter(3);
  fs::create_directory(host(config::product_cfg_path() + L".new"));
  {
    config::product::lock l(p);
    p->m_start_counter = 4;
    EXPECT_THROW(l.commit(), replay::exception);
  }
  fs::remove(host(config::product_cfg_path() + L".new"));
  config::product fresh(config::product_cfg_path());
  config::product::lock l(fresh);
  EXPECT_EQ(fresh->m_start_counter, 3) << "the unsaved value is not cached either";
}

TEST_F(scope, product_load_with_defaults) {
  // Missing file: the language comes from suite.cfg, nothing throws.
  EXPECT_EQ(config::product(config::product_cfg_path()).language(), L"DE");
  // Damaged file: the same.
  config::ensure_parent_folder(config::product_cfg_path());
  std::ofstream(host(config::product_cfg_path())) << "damaged";
  config::product p(config::product_cfg_path());
  EXPECT_EQ(p.language(), L"DE");
  EXPECT_EQ(p.record().m_virus_folder_name, L"Kestrune");
  EXPECT_TRUE(p.detection_enabled(4)) << "default mask -1";
  // A later commit writes a complete new file.
  p.set_language(L"IT");
  EXPECT_EQ(config::product(config::product_cfg_path()).language(), L"IT");
}

TEST_F(scope, accessors) {
  config::product p(config::product_cfg_path());
  p.disable_detection(2 | 8);
  EXPECT_EQ(p.record().m_detect_spyware_mask, ~(2 | 8));
  p.disable_detection(2);
  EXPECT_EQ(p.record().m_detect_spyware_mask, ~(2 | 8)) << "clear bits stay clear";
  EXPECT_FALSE(p.detection_enabled(8));
  EXPECT_TRUE(p.detection_enabled(4));
  p.enable_detection(8);
  p.enable_detection(8);
  EXPECT_EQ(p.record().m_detect_spyware_mask, ~2);

  p.set_scan_memory(false);
  p.set_scan_network_drives(true);
  p.set_auto_quarantine(true);
  p.set_automatic_update_enabled(false);
  p.set_toolkit_messaging_enabled(false);
  p.set_drives_to_scan(L"C:\\;E:\\");
  p.set_system_drive_scanned(1700000000LL);
  p.set_max_file_size_measure(2);
  config::product q(config::product_cfg_path());
  config::product::lock l(q);
  EXPECT_EQ(q->m_scan_memory, 0);
  EXPECT_EQ(q->m_scan_network_drives, 1);
  EXPECT_EQ(q->m_auto_quarantine, 1);
  EXPECT_EQ(q->m_automatic_update_enabled, 0);
  EXPECT_EQ(q->m_is_enabled_toolkit_messaging, 0);
  EXPECT_EQ(q->m_drives_to_scan, L"C:\\;E:\\");
  EXPECT_EQ(q.system_drive_scanned(), 1700000000LL);
  EXPECT_EQ(q->m_max_file_size_measure, 2u);
  EXPECT_EQ(q.total_scanned(), 0u);
  EXPECT_EQ(q.total_quarantined(), 0u);
}

// product_sys.cfg names the other edition's suite.cfg; the default constructors open the other edition's files.
TEST_F(scope, other_editions_files) {
  const std::wstring other_suite = L"C:\\ProgramData\\Corvanel\\Corvanel Helvanto\\suite.cfg";
  {
    config::product_sys sys(config::product_sys_cfg_path());
    sys->m_suite_opposite_file_name = other_suite;
    sys.save();
  }
  EXPECT_EQ(config::suite().path(), other_suite);
  std::wstring other_product = config::product_cfg_path();
  other_product.replace(other_product.find(L"\\Corvanel Helvanto qel\\"), 23, L"\\Corvanel Helvanto\\");
  EXPECT_EQ(config::product().path(), other_product);

  {
    config::product_sys sys(config::product_sys_cfg_path());
    sys->m_suite_opposite_file_name = L"";
    sys.save();
  }
  EXPECT_EQ(config::suite().path(), L"nul");
  EXPECT_EQ(config::product().path(), L"nul");
  config::suite none;
  EXPECT_THROW(none.machine_id(), replay::exception);
}

TEST_F(scope, default_constructors_need_product_sys) {
  EXPECT_THROW(config::suite(), replay::exception);
  EXPECT_THROW(config::product(), replay::exception);
}

// What the configuration code logs names files, never their content.
TEST_F(scope, log_lines_carry_no_record_values) {
  const config_testing::logged_lines lines;
  config::suite s(config::suite_cfg_path());
  {
    config::suite::lock l(s);
    s->m_proxy.m_proxy_server = L"secret-proxy-host";
    s->m_login_parameters = "password=hunter2";
    s->m_user_id = L"user-4711";
    l.commit();
  }
  EXPECT_NE(lines.text().find("Writting ["), std::string::npos) << lines.text();
  EXPECT_NE(lines.text().find("moved in"), std::string::npos) << lines.text();
  for (const char* secret : {"secret-proxy-host", "hunter2", "user-4711"})
    EXPECT_EQ(lines.text().find(secret), std::string::npos) << secret;
}

TEST_F(scope, suite_launcher_starts_quoted_with_the_arguments) {
  const std::wstring launcher = L"C:\\Program Files\\Corvanel\\Suite\\Ulmaric Suite.exe";
  {
    config::suite s(config::suite_cfg_path());
    config::suite::lock l(s);
    s->m_suite_launcher_path = launcher;
    l.commit();
  }
  fs::create_directories(host(L"C:\\Program Files\\Corvanel\\Suite"));
  std::ofstream(host(launcher)) << "program";
  fs::permissions(host(launcher), fs::perms::owner_exec, fs::perm_options::add);
  platform::launch::set_mode(platform::launch::mode::record_only);
  platform::launch::clear_journal();
  run_suite_launcher(L"/suite /pcode=DNPRO");
  const auto journal = platform::launch::read_journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].program, launcher);
  EXPECT_EQ(journal[0].arguments, (std::vector<std::wstring>{L"/suite", L"/pcode=DNPRO"}));
}
