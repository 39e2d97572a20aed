/*
 * Measures the time between construction and destruction with the performance counter. Scopes
 * longer than 10 ms are logged to the module dispatcher.
 */
#include "timing_scope.h"

#include <windows.h>

#include "dispatcher.h"

namespace {

std::int64_t counter() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

}  // namespace

timing_scope::timing_scope(std::wstring name) : start_(counter()), name_(std::move(name)) {}

timing_scope::~timing_scope() {
  try {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    if (frequency.QuadPart <= 0) return;
    // 64-bit and printed unsigned: a long scope neither wraps nor shows negative.
    const auto ticks = static_cast<unsigned long long>(counter() - start_);
    // Whole seconds and the remainder are converted separately, so ticks times a million cannot
    // overflow. For example, 25,000,000 ticks at 10,000,000 per second give 2,000,000 + 500,000 =
    // 2,500,000 mcs.
    const unsigned long long micros =
        ticks / static_cast<unsigned long long>(frequency.QuadPart) * 1000000ull +
        ticks % static_cast<unsigned long long>(frequency.QuadPart) * 1000000ull /
            static_cast<unsigned long long>(frequency.QuadPart);
    if (micros > 10000)
      replay::log::module_dispatcher().print_w(0, L"time spent in (%s): %llu mcs", name_.c_str(), micros);
  } catch (...) {
  }
}
