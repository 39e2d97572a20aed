// UlmaricSuite.exe: the family's suite launcher, as the products start it (run_suite_launcher: the launcher's
// quoted path, a blank and the arguments).
//
//   UlmaricSuite.exe /suite /pcode=<product code> /url=<address>
//       opens the address in the user's browser through the shell's address opening, which takes only http
//       and https addresses; anything else is refused and nothing is opened. The arguments are split by the
//       Windows rules: the address is the argument after "/url=" (quoted, it may hold blanks and "&"); an
//       address given without quotes runs to the end of the command line.
//   UlmaricSuite.exe <product code> [arguments]
//       starts the product's program (HKEY_LOCAL_MACHINE "SOFTWARE\<company>\<product code>" "ProgramPath",
//       the company from "SOFTWARE\Fendaro\Brand" "Company") with the whole argument text as its arguments, so
//       that it sees the product code first (for instance "DNPRO /update").
//
// Exit codes: 0 done; 1 the address or program could not be opened or started; 2 bad arguments (an address that
// is not http or https, an unknown product code, no arguments).
#pragma once

#include <ostream>
#include <string>

namespace platform::programs::launcher {

// True for an address the launcher hands to the shell: "http://" or "https://" (any case) and more.
bool is_web_address(const std::wstring& address);

// Runs the launcher on its arguments (the command line after the program); messages go to err.
int run(const std::wstring& arguments, std::wostream& err);

}  // namespace platform::programs::launcher
