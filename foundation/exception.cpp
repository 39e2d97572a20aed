#include "foundation/exception.h"

#include "foundation/unicode/unicode.h"

#include <windows.h>

namespace replay {
namespace {
// Answered when a text cannot be built; a caller that logs what() must always get something.
const char unavailable_text[] = "replay::exception[text unavailable]";
const wchar_t unavailable_text_w[] = L"replay::exception_w[text unavailable]";

// Last resort when the ANSI code page cannot convert: keeps ASCII, replaces the rest.
std::string ascii_only(const std::wstring& text) {
  std::string result;
  result.reserve(text.size());
  for (wchar_t c : text) result.push_back(c >= 0 && c < 0x80 ? static_cast<char>(c) : '?');
  return result;
}
}  // namespace

const char* exception::what() const noexcept {
  try {
    what_ = tag_ + "[" + message_ + "]";
    return what_.c_str();
  } catch (...) {
    return unavailable_text;
  }
}

const char* exception::message() const noexcept { return message_.c_str(); }

const char* exception::tag() const noexcept { return tag_.c_str(); }

void exception::append_tag(const char* name) {
  if (name == nullptr || *name == '\0') return;
  if (!tag_.empty()) tag_ += '.';
  tag_ += name;
}

void exception_w::make_narrow() const noexcept {
  if (narrow_made_) return;
  try {
    try {
      set_narrow(unicode::to_narrow(message_w_, CP_ACP, false), unicode::to_narrow(tag_w_, CP_ACP, false));
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      set_narrow(ascii_only(message_w_), ascii_only(tag_w_));
    }
    narrow_made_ = true;
  } catch (...) {
    // Out of memory: the narrow texts stay empty and the next call tries again.
  }
}

const char* exception_w::what() const noexcept {
  make_narrow();
  return exception::what();
}

const char* exception_w::message() const noexcept {
  make_narrow();
  return exception::message();
}

const char* exception_w::tag() const noexcept {
  make_narrow();
  return exception::tag();
}

const wchar_t* exception_w::what_w() const noexcept {
  try {
    what_w_ = tag_w_ + L"[" + message_w_ + L"]";
    return what_w_.c_str();
  } catch (...) {
    return unavailable_text_w;
  }
}

const wchar_t* exception_w::message_w() const noexcept { return message_w_.c_str(); }

const wchar_t* exception_w::tag_w() const noexcept { return tag_w_.c_str(); }

}  // namespace replay
