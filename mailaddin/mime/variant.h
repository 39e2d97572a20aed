// replay::variant: the add-in's tagged value (empty, integer, real, narrow or wide text), used where a value of
// one of several kinds must be read as a number, such as the code page after a charset prefix.
//
// A plain value type with no shared state. as_integer throws replay::variant::generic "as_integer() failed" for
// a tag it does not know.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/exception.h"

namespace replay {

class variant {
 public:
  enum tag_type : int { empty = 0, integer = 1, real = 2, narrow = 3, wide = 4 };

  REPLAY_EXCEPTION_CLASS(generic, replay::exception, "variant");

  variant() = default;
  variant(std::int64_t value) : tag_(integer), integer_(value) {}
  variant(int value) : variant(static_cast<std::int64_t>(value)) {}
  variant(double value) : tag_(real), real_(value) {}
  variant(std::string value) : tag_(narrow), narrow_(std::move(value)) {}
  variant(const char* value) : variant(std::string(value)) {}
  variant(std::wstring value) : tag_(wide), wide_(std::move(value)) {}
  variant(const wchar_t* value) : variant(std::wstring(value)) {}

  // A value whose tag came from outside (for instance a value type read from another component); a tag outside
  // 0-4 is kept and refused by the readers.
  static variant with_tag(int tag) {
    variant v;
    v.tag_ = tag;
    return v;
  }

  int tag() const { return tag_; }

  // 0 for empty; the integer; the real truncated towards zero (clamped to the 64-bit range, 0 for NaN); for text,
  // the decimal integer at its start after leading blanks and an optional sign (0 when there is none).
  static std::int64_t as_integer(const variant& value);

 private:
  int tag_ = empty;
  std::int64_t integer_ = 0;
  double real_ = 0;
  std::string narrow_;
  std::wstring wide_;
};

}  // namespace replay
