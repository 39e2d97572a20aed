// The schedule's state from before game mode, kept in a file of its own beside product.cfg ("GameMode.dat" in
// the same folder), so that product.cfg keeps the key set of class version 1 that the family's other programs
// read. The product record's m_schedule_before_game_mode travels through this file: the product storage writes
// it here before it writes product.cfg, and a load fills it from here unless product.cfg itself held a value
// (a file written with class version 2 by an earlier build of this program).
//
// The file is one line of ASCII text, the value in decimal ("1" or "0"); it exists only while the value is
// known. It is touched only under product.cfg's named mutex (the storage's lock scope).
//
// Any thread may call these.
#pragma once

#include <cstdint>
#include <string>

namespace config {

// The file that belongs to the product.cfg at product_path.
std::wstring game_mode_file_path(const std::wstring& product_path);

// The value kept for the product.cfg at product_path: 1 or 0, or -1 when there is no file. A file that cannot
// be read or holds anything else is logged and answers -1.
std::int32_t read_schedule_before_game_mode(const std::wstring& product_path);

// Keeps the value (1 or 0) in the file, or removes the file for -1; nothing is written when the file already
// says so. Writing goes through a new file moved into place, so the file is always whole. Never throws: a value
// that cannot be written is logged and the file removed (the value is then not known, and the product file is
// saved all the same); a file that cannot be removed is only logged (the next save tries again, and the value is
// looked at only while game mode is on).
void write_schedule_before_game_mode(const std::wstring& product_path, std::int32_t value);

}  // namespace config
