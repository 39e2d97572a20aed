// The protection of configuration files, and the small text rules of their storage.
//
// A configuration file is one data-protection blob bound to the machine (any account of the machine can open
// it, so that every user and the family's other programs share suite.cfg) with the description
// "Configuration data" and an entropy. The entropy is a setting: the registry value
// HKEY_LOCAL_MACHINE\SOFTWARE\<company>\ConfigurationEntropy (text, taken as its ANSI bytes) when present and not
// empty, else "FWjH4BK", the value the family's other programs use. It is not a secret: it only keeps other
// programs' protected data apart from ours.
//
// Any thread may call these functions.
#pragma once

#include <iosfwd>
#include <string>

#include "core/config/suite_impl.h"

namespace config {

// Reads the whole input and writes it protected (protect set) or unprotected to the output. Throws
// replay::exception "failed to encrypt data (0x%08X)" / "failed to decrypt data (0x%08X)" with the system's
// error code; an empty, short, damaged or foreign input fails to decrypt.
void protect_data(std::istream& in, std::ostream& out, bool protect);

// The entropy bytes in use (see above).
std::string protection_entropy();

// The name of a configuration file's machine-wide mutex: the path in the ANSI code page with every "\" made
// "*" (replay::real_mutex then puts "Global\" in front). Every program of the family builds it the same way.
std::string mutex_name(const std::wstring& path);

// Rewrites the suite record's start tag to the class version the record was read with (nothing for version
// 4): every line starting with "<suite" becomes "<suite class_id=\"0\" tracking_level=\"0\" version=\"N\">";
// every line of the result ends with "\n".
void fix_suite_header(const suite_impl& record, std::string& text);

// True when the last part of a Windows path names a device ("nul", "con", "com1", "lpt1.txt", ...): such a
// path has no file that could be replaced or removed.
bool names_device(const std::wstring& path);

}  // namespace config
