// The version block the build attaches to a binary, in place of a Windows version resource.
//
// Format: UTF-8 text appended to the file, followed by the 18-byte tail "\n;winver:" + the text's length in
// bytes as 8 upper-case hex digits + "\n". The text is lines of "name=value"; lines starting with ";" and
// blank lines are ignored. Before the first section, the fixed information and the translations:
//   FileVersion=1.2.3.4          ProductVersion=1.2.3.4    (missing parts are 0)
//   FileFlags=0  FileOS=0x40004  FileType=1  FileSubtype=0 (decimal or 0x hex; defaults 0, VOS_NT_WINDOWS32, 0, 0)
//   Translation=0409 04B0        (one or more language and code-page pairs, hex, separated by blanks or commas)
// then one section per translation, named by language and code page as 8 hex digits, with the strings:
//   [040904B0]
//   CompanyName=Corvanel
// An ELF loader ignores the appended bytes, so a binary keeps running with its block attached; a tool that
// rewrites the binary (strip) drops it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Appends a block to a file of the machine (a Windows path), as the build does; false when the file cannot be
// written. A file should get one block: a second one hides the first.
bool attach_version_block(const std::wstring& windows_path, std::string_view text);

}  // namespace platform
