/*
 * Relays each line into a target dispatcher, with name_ put in front.
 */
#include "proxy.h"

#include <foundation/unicode/unicode.h>

#include <windows.h>

namespace replay::log {

proxy::proxy(dispatcher& target, std::string name) : target_(target), name_(std::move(name)) {}

void proxy::write(int level, const std::string&, const std::string& text) {
  // The incoming prefix is dropped, so the target adds its own stamp.
  target_.write_w(replay::unicode::to_wide(name_ + text, CP_UTF8), level);
}

}  // namespace replay::log
