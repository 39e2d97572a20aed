// Thread starts that fail on demand, for tests of code that must answer an error when it cannot start a thread.
//
// A program linked with this library (target platform_testing_thread_failures) has its own pthread_create in
// front of the C library's: every thread the program starts goes through it, std::thread and the threads of
// libraries it loads with dlopen included. It forwards to the next definition (the C library's, or in a sanitized
// build the sanitizer's, which keeps its own bookkeeping of threads). Armed, it fails starts with EAGAIN, as a
// system out of threads does, without starting anything; std::thread then throws std::system_error.
//
// Link it only into test programs: a program without it starts its threads as always. Any thread may call these
// functions; a start counts when it enters pthread_create, so threads started elsewhere meanwhile take their
// turn in the count.
#pragma once

namespace platform::testing {

// The next `count` thread starts fail, after `after` more that succeed first (replacing what was armed before).
void fail_thread_starts(int count, int after = 0);

// How many of the armed failures are still to come.
int thread_start_failures_left();

}  // namespace platform::testing
