// The machine's message-box journal: nothing is drawn here, so every MessageBoxW of every process of the
// machine is recorded in $MACHINE_ROOT/message-boxes.txt (one line per box, appended with one write), and
// tests read what a program, or a library inside it, would have shown.
//
// A line holds the caption, the text, the style bits (hexadecimal) and whether an owner window was given,
// separated by tabs; "\", tab and line breaks in the texts are escaped as \\ \t \n \r; texts in UTF-8.
// Any thread may call these.
#pragma once

#include <windef.h>

#include <string>
#include <vector>

namespace platform::message_boxes {

struct record {
  std::wstring caption;
  std::wstring text;
  UINT style = 0;
  bool owned = false;

  bool operator==(const record&) const = default;
};

// Every record of the machine's journal, oldest first (malformed lines are skipped).
std::vector<record> read_journal();
void clear_journal();

}  // namespace platform::message_boxes
