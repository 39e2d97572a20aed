// What differs between the two editions' user-interface libraries. The library of each edition is built with
// its own definition of these (library/edition.cpp, compiled per library); everything else is shared.
#pragma once

namespace edition {

// The virus edition's library (kspro.dll); false in the spyware edition's (dnpro.dll).
bool is_virus_edition();
// The edition's tray program, beside the library: "dnproTray.exe" or "ksproTray.exe".
const wchar_t* tray_program_name();

}  // namespace edition
