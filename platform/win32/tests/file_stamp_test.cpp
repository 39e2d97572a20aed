// File stamps: what a cache may trust to change with a file's content.
#include <gtest/gtest.h>
#include <platform/file_stamp.h>
#include <platform/paths.h>
#include <platform/testing/child_process.h>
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

// Watching: every change a cache must notice is seen at once, without waiting for the stamps to settle, and
// reading the file or changing names beside it that cannot concern it are not taken for a change.
TEST_F(FileStamp, AWatchSeesEveryChangeAtOnceAndNothingElse) {
  const fs::path folder = host_.parent_path();
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"rewritten in place, same size", [this] { write("version-2"); }},
      {"replaced by a rename, same size",
       [this] {
         write("version-2", host_.string() + ".tmp");
         fs::rename(host_.string() + ".tmp", host_);
       }},
      {"an interrupted save's \".new\" beside it", [this] { write("x", host_.string() + ".new"); }},
      {"written through a link in another folder",
       [this] {
         fs::create_directories(host_.parent_path().parent_path() / "Elsewhere");
         const fs::path link = host_.parent_path().parent_path() / "Elsewhere" / "link.cfg";
         fs::create_hard_link(host_, link);
         write("version-2", link);
       }},
      {"its folder renamed and another put in its place",
       [&] {
         fs::rename(folder, folder.string() + "-old");
         fs::create_directories(folder);
         write("version-1");
       }},
      {"its drive's link re-pointed",
       [&] {
         const fs::path drive = machine_root() / "dosdevices" / "c:";
         const fs::path target = fs::read_symlink(drive);
         fs::remove(drive);
         fs::create_directory_symlink(target, drive);
       }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    fs::remove(host_.string() + ".new");
    fs::remove_all(folder.string() + "-old");
    fs::remove_all(host_.parent_path().parent_path() / "Elsewhere");
    write("version-1");
    file_probe probe(windows_path);
    const auto mark = probe.watch();
    ASSERT_TRUE(mark);
    std::ifstream(host_) >> std::noskipws;  // reading is no change
    write("x", folder / "other.cfg");       // nor is another file beside it
    fs::create_directories(folder.parent_path() / "Unrelated");
    EXPECT_TRUE(probe.untouched_since(*mark));
    change();
    EXPECT_FALSE(probe.untouched_since(*mark));
    const auto again = probe.watch();  // watching again starts from the present
    ASSERT_TRUE(again);
    EXPECT_TRUE(probe.untouched_since(*again));
  }
}

// A forked child has its own notice queue: were it to read its parent's, the parent would miss the child's
// change. What the parent made says nothing in the child.
TEST_F(FileStamp, AForkedChildNeitherTrustsNorTakesItsParentsWatch) {
  file_probe probe(windows_path);
  const auto mark = probe.watch();
  ASSERT_TRUE(mark);
  ASSERT_TRUE(probe.made_in_this_process());
  platform::testing::child_process child([&](platform::testing::child_process&) {
    if (probe.made_in_this_process() || probe.untouched_since(*mark)) return 1;
    file_probe own(windows_path);
    const auto own_mark = own.watch();
    if (!own_mark || !own.untouched_since(*own_mark)) return 2;
    write("version-2");
    return own.untouched_since(*own_mark) ? 3 : 0;
  });
  ASSERT_EQ(child.wait(), 0);
  EXPECT_FALSE(probe.untouched_since(*mark));
}

TEST_F(FileStamp, NothingToWatchForMissingFilesDevicesAndAnotherMachine) {
  EXPECT_FALSE(file_probe(L"C:\\ProgramData\\Stamp\\missing.cfg").watch());
  EXPECT_FALSE(file_probe(L"C:\\ProgramData\\Stamp\\nul").watch());
  EXPECT_FALSE(file_probe().watch());
  file_probe probe(windows_path);
  const auto mark = probe.watch();
  ASSERT_TRUE(mark);
  platform::testing::scoped_machine other;
  EXPECT_FALSE(probe.untouched_since(*mark));
  EXPECT_FALSE(probe.watch());
}

}  // namespace
