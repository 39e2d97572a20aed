// File stamps: what a cache may trust to change with a file's content.
#include <gtest/gtest.h>
#include <platform/file_stamp.h>
#include <platform/paths.h>
#include <platform/testing/test_machine.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using platform::files::file_probe;

const wchar_t* const windows_path = L"C:\\ProgramData\\Stamp\\data.cfg";

class FileStamp : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    host_ = platform::paths::to_host(windows_path).host;
    fs::create_directories(host_.parent_path());
    write("version-1");
  }

  void write(const std::string& content, const fs::path& at = {}) const {
    std::ofstream(at.empty() ? host_ : at, std::ios::binary | std::ios::trunc) << content;
  }

  // A snapshot once the times of the last change lie beyond the file system's granularity.
  platform::files::snapshot settled(const file_probe& probe) const {
    for (int i = 0; i < 400; ++i) {
      if (auto s = probe.check(); s && s->settled) return *s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the stamps never settled";
    return {};
  }

  fs::path host_;
};

TEST_F(FileStamp, EqualWhileUntouchedAndSettledOnlyAfterTheGranularity) {
  const file_probe probe(windows_path);
  const auto fresh = probe.check();
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->settled) << "written just now: a same-size change in the same tick could look the same";
  const auto later = settled(probe);
  EXPECT_EQ(later, *fresh);
  EXPECT_EQ(*probe.check(), later);
}

// Every change a cache must notice, each made after the stamps settled, with the content's size kept.
TEST_F(FileStamp, EveryKindOfChangeAfterSettlingDiffers) {
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"rewritten in place, same size", [this] { write("version-2"); }},
      {"replaced by a rename, same size",
       [this] {
         write("version-2", host_.string() + ".tmp");
         fs::rename(host_.string() + ".tmp", host_);
       }},
      {"a name added beside it", [this] { write("x", host_.string() + ".new"); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    fs::remove(host_.string() + ".new");
    const file_probe probe(windows_path);
    const auto before = settled(probe);
    change();
    const auto after = probe.check();
    ASSERT_TRUE(after);
    EXPECT_NE(*after, before);
  }
}

TEST_F(FileStamp, AnswersNothingForMissingFilesDevicesAndAnotherMachine) {
  EXPECT_FALSE(file_probe(L"C:\\ProgramData\\Stamp\\missing.cfg").check());
  EXPECT_FALSE(file_probe(L"C:\\ProgramData\\Stamp\\nul").check());
  EXPECT_FALSE(file_probe().check());
  const file_probe probe(windows_path);
  ASSERT_TRUE(probe.check());
  fs::remove(host_);
  EXPECT_FALSE(probe.check());
  write("version-1");
  platform::testing::scoped_machine other;
  fs::create_directories(other.drive_c() / "ProgramData" / "Stamp");
  std::ofstream(other.drive_c() / "ProgramData" / "Stamp" / "data.cfg", std::ios::binary) << "version-1";
  EXPECT_FALSE(probe.check()) << "a probe made on one machine says nothing about another";
}

}  // namespace
