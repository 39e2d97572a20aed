/*
 * Plays a rival program for tests: a thread waits on inotify for an event of the mask on one name
 * in a folder, then renames a prepared file over that name. It stops after the first successful
 * rename or a minute; renamed() and the destructor join it.
 */
#include <platform/deadline.h>
#include <platform/testing/rename_on_event.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace platform::testing {

rename_on_event::rename_on_event(const std::filesystem::path& folder, std::string name, std::uint32_t mask,
                                 std::filesystem::path from)
    : watch_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
  // The watch exists before the thread starts, so events after construction are not missed.
  if (watch_ < 0 || ::inotify_add_watch(watch_, folder.c_str(), mask) < 0)
    throw std::runtime_error("cannot watch " + folder.string());
  const auto target = folder / name;
  program_ = std::thread([this, name = std::move(name), from = std::move(from), target] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    alignas(inotify_event) char buffer[4096];
    while (!renamed_) {
      const int left = platform::deadline::ms_left(end);
      if (left <= 0) return;
      pollfd p{watch_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) continue;
      const ssize_t n = ::read(watch_, buffer, sizeof buffer);
      // Records vary in length: a header followed by len bytes of name.
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // A failed rename leaves renamed_ false and the watch goes on.
        if (event->len > 0 && name == event->name) renamed_ = std::rename(from.c_str(), target.c_str()) == 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  });
}

bool rename_on_event::renamed() {
  if (program_.joinable()) program_.join();
  return renamed_;
}

rename_on_event::~rename_on_event() {
  if (program_.joinable()) program_.join();
  if (watch_ >= 0) ::close(watch_);
}

}  // namespace platform::testing
