// Game mode across both editions' product files: the schedule's state before it survives any restart and comes
// back when it ends, whichever edition switched it.
#include "core/config/game_mode.h"

#include <gtest/gtest.h>
#include <platform/testing/test_machine.h>
#include <windows.h>

#include <filesystem>
#include <utility>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "foundation/registry.h"

namespace {

class game_mode : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    config::initialize(nullptr);
    config::suite own(config::suite_cfg_path());
    own->m_last_used_language = L"EN";
    own.save();
    config::product_sys sys(config::product_sys_cfg_path());
    sys->m_suite_opposite_file_name = L"C:\\ProgramData\\Corvanel\\Corvanel Helvanto\\suite.cfg";
    sys.save();
    other_path = config::product().path();
  }
  // (game mode, schedule before it) of a product file.
  static std::pair<std::int32_t, std::int32_t> state(const std::wstring& path) {
    config::product file(path);
    config::product::lock scope(file);
    const auto s = std::make_pair(file.record().m_game_mode, file.record().m_schedule_before_game_mode);
    scope.commit();
    return s;
  }
  static void set_state(const std::wstring& path, std::int32_t game, std::int32_t before) {
    config::product file(path);
    config::product::lock scope(file);
    file.record().m_game_mode = game;
    file.record().m_schedule_before_game_mode = before;
    scope.commit();
  }
  std::wstring other_path;
};

}  // namespace

TEST_F(game_mode, the_schedule_comes_back_as_it_was_in_both_editions) {
  for (const bool scheduling : {false, true}) {
    SCOPED_TRACE(scheduling ? "scheduling on" : "scheduling off");
    EXPECT_FALSE(config::change_game_mode(true, scheduling));
    const std::pair<std::int32_t, std::int32_t> during{1, scheduling ? 1 : 0};
    EXPECT_EQ(state(config::product_cfg_path()), during);
    EXPECT_EQ(state(other_path), during);
    // Switched on again (the other program had not seen it yet): the state before stays.
    EXPECT_FALSE(config::change_game_mode(true, false));
    EXPECT_EQ(state(config::product_cfg_path()), during);
    // Nothing but the files is remembered: any program, after any restart, ends it the same way.
    EXPECT_EQ(config::change_game_mode(false, false), scheduling);
    EXPECT_EQ(state(config::product_cfg_path()), std::make_pair(0, -1));
    EXPECT_EQ(state(other_path), std::make_pair(0, -1));
  }
}

TEST_F(game_mode, what_the_files_do_not_know) {
  // Begun by the other edition (a file of an older version beside it): its record counts.
  set_state(other_path, 1, 0);
  EXPECT_FALSE(config::change_game_mode(false, false));
  // Begun when the state before was not kept: on, as it always was.
  set_state(config::product_cfg_path(), 1, -1);
  set_state(other_path, 1, -1);
  EXPECT_TRUE(config::change_game_mode(false, false));
  // Not in game mode: ending it leaves the schedule as it is.
  EXPECT_FALSE(config::change_game_mode(false, false));
  EXPECT_TRUE(config::change_game_mode(false, true));
}

TEST_F(game_mode, without_the_other_edition_only_this_editions_file_is_written) {
  replay::registry2::key(HKEY_LOCAL_MACHINE,
                         L"SOFTWARE\\" + config::company_name() + L"\\" + config::suite(config::suite_cfg_path()).product_id(),
                         true)
      .set_dword(L"NoOppositeProduct", 1);
  EXPECT_FALSE(config::other_edition_installed());
  EXPECT_FALSE(config::change_game_mode(true, true));
  EXPECT_EQ(state(other_path), std::make_pair(0, -1));

  {
    config::product_sys sys(config::product_sys_cfg_path());
    sys->m_suite_opposite_file_name = L"";
    sys.save();
  }
  EXPECT_TRUE(config::change_game_mode(false, false));
  EXPECT_EQ(state(config::product_cfg_path()), std::make_pair(0, -1));
  EXPECT_FALSE(std::filesystem::exists("nul"));
}
