// Sessions starting while the engine's service is starting, placing its watches or going down: a client is
// never turned away for that.
#include <gtest/gtest.h>
#include <platform/machine.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "../tests/engine_harness.h"

namespace gravik::testing {
namespace {

class service_start_test : public engine_test {};

// A session's programs (the main window, the tray, the local service) connect together, with real-time
// protection on over 50,000 files of the user. The service ends as soon as the last client of a session has
// gone, so each next session meets it on its way out, or starting again.
TEST_F(service_start_test, TwentySessionStartsInARowWithProtectionOnAndManyFilesNoneFailing) {
  ::setenv("GRAVIK_LINGER_MS", "0", 1);
  const std::wstring docs =
      L"C:\\Users\\" + platform::paths::windows_name(platform::machine::user_name()) + L"\\Documents";
  const auto docs_host = host(docs);
  for (int folder = 0; folder < 500; ++folder) {
    const auto dir = docs_host / ("Folder " + std::to_string(folder));
    std::filesystem::create_directories(dir);
    for (int file = 0; file < 100; ++file)
      std::ofstream(dir / ("note " + std::to_string(file) + ".txt")) << "a letter of the user, " << file;
  }
  {
    session first(*lib);
    ASSERT_TRUE(first.ready());
    ASSERT_EQ(lib->GRV_activate_protection(first.handle), GRV_OK);
    ASSERT_TRUE(first.rec.wait_for(3, [](const event& e) { return e.value == 1; }));
  }

  constexpr int rounds = 20;
  constexpr int programs = 3;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::unique_ptr<session>> clients(programs);
    std::vector<std::thread> starts;
    for (auto& c : clients) starts.emplace_back([&] { c = std::make_unique<session>(*lib); });
    for (auto& t : starts) t.join();
    for (int i = 0; i < programs; ++i) {
      ASSERT_NE(clients[i]->handle, 0u) << "session " << round << ", program " << i;
      ASSERT_TRUE(clients[i]->ready()) << "session " << round << ", program " << i;
      // Protection left on comes back on once its watches are in place.
      ASSERT_TRUE(clients[i]->rec.wait_for(3, [](const event& e) { return e.value == 1; }))
          << "session " << round << ", program " << i;
    }
    if (round == rounds - 1) {
      write_file(docs + L"\\Folder 499\\download.com", eicar());
      ASSERT_TRUE(clients[0]->rec.wait_for(8));
      EXPECT_EQ(clients[0]->rec.of(8).front().inf.object, docs + L"\\Folder 499\\download.com");
    }
  }
}

}  // namespace
}  // namespace gravik::testing
