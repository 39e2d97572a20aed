// Splits text that arrives in pieces into lines (used by the MIME reader).
//
// A carriage return, a line feed, or a pair of them in either order (CR LF, LF CR) ends a line; the line is
// delivered without its end. Two equal line ends in a row (CR CR, LF LF) end an empty line. After a pair the
// next line starts behind the pair, so "CR LF CR LF" (a header block's end) gives an empty line.
// The bytes after the last line end are delivered only once the final flag is set (no more text will follow).
// One thread at a time; the reader owns a copy of every byte appended until its line has been delivered.
#pragma once

#include <string>

namespace replay {

class line_reader {
 public:
  explicit line_reader(const std::string& text = std::string());

  // Appends bytes and clears the final flag.
  void append(const std::string& text);

  // Tells the reader that no more text will follow: the rest after the last line end becomes the last line.
  void set_final(bool final = true) { final_ = final; }
  bool is_final() const { return final_; }

  // Delivers the next complete line and answers true; false when no complete line is there yet. With the final
  // flag set, the rest since the last line end (possibly empty) is delivered once, and the flag is cleared.
  bool read_line(std::string& line);

 private:
  std::string bytes_;
  size_t line_start_ = 0;
  size_t position_ = 0;
  char last_end_ = 0;  // the line-end character seen just before, 0 for none
  bool final_ = false;
};

}  // namespace replay
