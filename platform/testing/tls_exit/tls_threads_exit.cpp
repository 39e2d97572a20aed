// Loads the module, gives many threads their block of its thread-local storage and exits with them still
// running: the leak check at exit scans every one of those blocks. Exits 0 unless the module cannot be loaded.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {
// The threads still read these after main has returned: they live as long as the process.
std::atomic<int> ready{0};
std::atomic<bool> stop{false};
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  void* module = ::dlopen(argv[1], RTLD_NOW);
  if (!module) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 2;
  }
  const auto touch = reinterpret_cast<char* (*)()>(::dlsym(module, "tls_module_touch"));
  if (!touch) return 2;
  touch();
  std::vector<std::thread> threads;
  for (int i = 0; i < 200; ++i) {
    threads.emplace_back([touch] {
      touch();
      ++ready;
      while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  }
  while (ready < 200) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (auto& t : threads) t.detach();
  return 0;
}
