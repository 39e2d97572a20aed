#include "foundation/line_reader.h"

namespace replay {

line_reader::line_reader(const std::string& text) { append(text); }

void line_reader::append(const std::string& text) {
  // Drop the delivered lines once they make up most of the buffer, so a long stream does not keep them all.
  if (line_start_ > 0 && line_start_ >= bytes_.size() / 2) {
    bytes_.erase(0, line_start_);
    position_ -= line_start_;
    line_start_ = 0;
  }
  bytes_ += text;
  final_ = false;
}

bool line_reader::read_line(std::string& line) {
  while (position_ < bytes_.size()) {
    char c = bytes_[position_];
    if (c != '\r' && c != '\n') {
      last_end_ = 0;
      ++position_;
      continue;
    }
    if (last_end_ != 0 && last_end_ != c) {
      // The second half of a CR LF or LF CR pair: the line end is complete, forget it and start behind it.
      last_end_ = 0;
      line_start_ = ++position_;
      continue;
    }
    // A line end after text, or the same end twice in a row (an empty line).
    line.assign(bytes_, line_start_, position_ - line_start_);
    last_end_ = c;
    line_start_ = ++position_;
    return true;
  }
  if (!final_) return false;
  line.assign(bytes_, line_start_, position_ - line_start_);
  line_start_ = position_;
  final_ = false;
  last_end_ = 0;
  return true;
}

}  // namespace replay
