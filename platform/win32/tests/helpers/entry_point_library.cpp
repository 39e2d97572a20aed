// A library with an entry point, for the loader's tests: DllMain appends "attach" or "detach" to the file named
// by ENTRY_POINT_RECORD, and refuses its attach while ENTRY_POINT_REFUSE is set.
#include <cstdlib>
#include <fstream>

extern "C" __attribute__((visibility("default"))) int DllMain(void*, unsigned long reason, void*) {
  if (const char* file = std::getenv("ENTRY_POINT_RECORD"))
    std::ofstream(file, std::ios::app) << (reason == 1 ? "attach" : reason == 0 ? "detach" : "other") << "\n";
  return reason == 1 && std::getenv("ENTRY_POINT_REFUSE") ? 0 : 1;
}
