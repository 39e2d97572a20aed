#include "foundation/line_reader.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> all_lines(replay::line_reader& reader) {
  std::vector<std::string> lines;
  std::string line;
  while (reader.read_line(line)) lines.push_back(line);
  return lines;
}

TEST(LineReader, MixedLineEnds) {
  replay::line_reader reader("a\r\nb\n\nc");
  reader.set_final();
  EXPECT_EQ(all_lines(reader), (std::vector<std::string>{"a", "b", "", "c"}));
  std::string line;
  EXPECT_FALSE(reader.read_line(line));
}

// After a CR LF (or LF CR) pair the reader must forget the pair and start behind it: otherwise the empty line of
// "CR LF CR LF", which ends every CRLF mail's header block, or that of "CR LF LF", is lost.
TEST(LineReader, EmptyLinesAfterPairsAreKept) {
  struct row {
    const char* text;
    std::vector<std::string> lines;
  };
  const row rows[] = {
      {"Subject: x\r\n\r\nbody", {"Subject: x", "", "body"}},
      {"a\r\n\nb", {"a", "", "b"}},
      {"a\n\r\n\rb", {"a", "", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"\r\n\r\n", {"", "", ""}},
  };
  for (const row& r : rows) {
    replay::line_reader reader(r.text);
    reader.set_final();
    EXPECT_EQ(all_lines(reader), r.lines) << r.text;
  }
}

TEST(LineReader, TextArrivingInPieces) {
  replay::line_reader reader;
  std::string line;
  reader.append("head");
  EXPECT_FALSE(reader.read_line(line));
  reader.append("er\r");
  ASSERT_TRUE(reader.read_line(line));
  EXPECT_EQ(line, "header");
  reader.append("\n\r");  // the pair is split across appends
  ASSERT_TRUE(reader.read_line(line));
  EXPECT_EQ(line, "");
  reader.append("\nrest");
  EXPECT_FALSE(reader.read_line(line));
  reader.set_final();
  ASSERT_TRUE(reader.read_line(line));
  EXPECT_EQ(line, "rest");
  EXPECT_FALSE(reader.read_line(line));
}

TEST(LineReader, LongStreamKeepsWorkingAfterCompaction) {
  replay::line_reader reader;
  std::string line;
  for (int i = 0; i < 1000; ++i) {
    reader.append("line" + std::to_string(i) + "\r\n");
    ASSERT_TRUE(reader.read_line(line));
    EXPECT_EQ(line, "line" + std::to_string(i));
    EXPECT_FALSE(reader.read_line(line));
  }
}

}  // namespace
