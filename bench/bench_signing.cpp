// What a package's check costs: the Windows Installer reading and checking a package (held in memory once: the
// heap grows by a few buffers, the bytes go to one memory file), the refusal of a package larger than an installer
// package can be (target: at once, before anything of it is read, in well under 200 MB), and the tray's check of
// the largest package it reads (the longest a refresh of its icon can be held by a changed package). The peers: the
// same package read once in the check's pieces and thrown away (the disk read no check can avoid), and the package
// opened and stat'ed (all a refusal by size needs).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <platform/package_signature.h>
#include <platform/testing/test_machine.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peer_ratio.h"

namespace {

namespace fs = std::filesystem;
namespace signing = platform::signing;

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A package of `size` bytes (sparse: zeros the file system does not store) at C:\Updates\setup.msi.
std::wstring lay_out(const platform::testing::scoped_machine& m, std::uint64_t size, bool sign) {
  fs::create_directories(m.drive_c() / "Updates");
  { std::ofstream(m.drive_c() / "Updates" / "setup.msi", std::ios::binary) << "package"; }
  fs::resize_file(m.drive_c() / "Updates" / "setup.msi", size);
  const std::wstring package = L"C:\\Updates\\setup.msi";
  if (sign)
    signing::sign_package(package);
  else
    std::ofstream(m.drive_c() / "Updates" / "setup.msi.sig", std::ios::binary) << std::string(64, 'j');
  return package;
}

void BM_RefuseOversizedPackage(benchmark::State& state) {
  platform::testing::scoped_machine m;
  signing::make_update_source_keys();
  const std::wstring package = lay_out(m, signing::largest_package + 1, false);
  const double before = peak_rss_mb();
  for (auto _ : state) {
    signing::package_bytes bytes;
    if (signing::read_verified(package, signing::trusted_publisher_key_path(), bytes) != signing::verdict::too_large)
      state.SkipWithError("not refused for its size");
  }
  state.counters["peak_rss_growth_mb"] = peak_rss_mb() - before;
}
BENCHMARK(BM_RefuseOversizedPackage);

void BM_ReadVerifiedPackage(benchmark::State& state) {
  platform::testing::scoped_machine m;
  signing::make_update_source_keys();
  const auto size = static_cast<std::uint64_t>(state.range(0)) << 20;
  const std::wstring package = lay_out(m, size, true);
  const double before = peak_rss_mb();
  for (auto _ : state) {
    signing::package_bytes bytes;
    if (signing::read_verified(package, signing::trusted_publisher_key_path(), bytes) != signing::verdict::verified)
      state.SkipWithError("not verified");
  }
  state.counters["peak_rss_growth_mb"] = peak_rss_mb() - before;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ReadVerifiedPackage)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_VerifyLargestPackage(benchmark::State& state) {
  platform::testing::scoped_machine m;
  fs::create_directories(m.drive_c() / "Keys");
  std::ofstream(m.drive_c() / "Keys" / "UpdateKey.pub") << signing::make_update_source_keys();
  const std::wstring package = lay_out(m, signing::largest_package, true);
  for (auto _ : state) {
    if (signing::verify_package(package, L"C:\\Keys\\UpdateKey.pub") != signing::verdict::verified)
      state.SkipWithError("not verified");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * signing::largest_package));
}
BENCHMARK(BM_VerifyLargestPackage)->Unit(benchmark::kMillisecond)->Iterations(2);

// The peer of the refusal: the package opened and stat'ed.
void BM_StatPackagePeer(benchmark::State& state) {
  platform::testing::scoped_machine m;
  signing::make_update_source_keys();
  lay_out(m, signing::largest_package + 1, false);
  const fs::path file = m.drive_c() / "Updates" / "setup.msi";
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) state.SkipWithError("cannot open the package");
    benchmark::DoNotOptimize(st.st_size);
    if (fd >= 0) ::close(fd);
  }
}
BENCHMARK(BM_StatPackagePeer);

// The signed package read once in 64 KiB pieces and thrown away.
void read_through(benchmark::State& state, std::uint64_t size) {
  platform::testing::scoped_machine m;
  signing::make_update_source_keys();
  lay_out(m, size, true);
  const fs::path file = m.drive_c() / "Updates" / "setup.msi";
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) state.SkipWithError("cannot open the package");
    std::uint64_t read = 0;
    for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer.data(), buffer.size())) > 0;) read += got;
    if (read != size) state.SkipWithError("the package was not read whole");
    if (fd >= 0) ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_ReadPackagePeer(benchmark::State& state) {
  read_through(state, static_cast<std::uint64_t>(state.range(0)) << 20);
}
BENCHMARK(BM_ReadPackagePeer)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_ReadLargestPackagePeer(benchmark::State& state) { read_through(state, signing::largest_package); }
BENCHMARK(BM_ReadLargestPackagePeer)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

// The ratios of the packages read are those of the last size run (512 MiB).
int main(int argc, char** argv) {
  return bench::run_with_ratios(
      argc, argv,
      {{"BM_RefuseOversizedPackage", "BM_StatPackagePeer", "goal: a refusal costs a few stats and small reads"},
       {"BM_ReadVerifiedPackage", "BM_ReadPackagePeer", "the check's hashing and memory file over the bare read"},
       {"BM_VerifyLargestPackage", "BM_ReadLargestPackagePeer", "the tray's longest check over the bare read"}});
}
