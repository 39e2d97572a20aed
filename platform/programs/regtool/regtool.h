// regtool: reads and writes the machine's registry from the command line, for setup, tests and people.
//
//   regtool set    <key> <name> <type> [value...]   writes a value (creating the key)
//   regtool get    <key> <name>                     prints a value
//   regtool delete <key> [<name>]                   deletes a value, or the key with everything below it
//   regtool list   <key>                            prints the sub-keys ("Name\") and the values
//   regtool import <file>                           applies a text file of sections and values ("-": stdin)
//
// <key> starts with HKLM, HKCU or HKCR (or HKEY_LOCAL_MACHINE, ...); <name> "@" or "" is the default value.
// Types and how their values are written (the same in the import file and on output):
//   REG_SZ, REG_EXPAND_SZ   the text (several arguments are joined by a blank)
//   REG_MULTI_SZ            one argument per string; in a file and on output, strings are separated by "\0"
//   REG_DWORD, REG_QWORD    a number, decimal or 0x-hexadecimal
//   REG_BINARY, REG_NONE    hexadecimal bytes, blanks and commas allowed between them ("01 ff,20")
// Import file: UTF-8 lines; "#" or ";" starts a comment line; "[<key>]" opens a section (created); within it
// each line is `<name> <type> <value>`, the name in double quotes when it has blanks, the value the rest of the
// line. Strings are written with their terminating zero (sizeof(WCHAR) bytes each character).
// Exit codes: 0 done, 1 key or value not found, 2 bad usage or input, 3 any other registry failure.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace platform::programs::regtool {

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace platform::programs::regtool
