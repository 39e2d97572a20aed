// The text of a configuration record's XML archive, as the family's programs write and read it.
//
// The text is a narrow XML archive of the serialization library, opened without flags: its standard header
// carrying the archive library version 8 (whatever version the linked library itself writes), the record under
// its root name ("suite", "spyware", "spyware_sys"), the closing element. Wide strings are UTF-8 with XML
// escaping. On reading, the record's element may have any name; every nested element's name must match.
//
// Any thread may call these; nothing is shared. Failures throw exceptions of the standard family: damaged_archive
// when the text is not of the shape the record is written in (archive_check.h: the library itself only sees text
// that passed), else the serialization library's archive_exception and its XML errors.
#pragma once

#include <string>

namespace config {

// The archive library version written into every header.
inline constexpr unsigned int archive_library_version = 8;

// The record as archive text, under Record::root_name.
template <class Record>
std::string write_archive(const Record& record);

// Reads a default-constructed record from the text (under the name "temp") and, only when that succeeded,
// copies it into `record`: a failed read leaves `record` as it was.
template <class Record>
void read_archive(const std::string& text, Record& record);

}  // namespace config
