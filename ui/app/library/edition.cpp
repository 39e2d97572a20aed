// The edition this library is built for (UI_VIRUS_EDITION, set per library target).
#include "ui/app/edition.h"

#ifndef UI_VIRUS_EDITION
#error "UI_VIRUS_EDITION must be defined (0: spyware edition, 1: virus edition)"
#endif

namespace edition {

bool is_virus_edition() { return UI_VIRUS_EDITION != 0; }
const wchar_t* tray_program_name() { return UI_VIRUS_EDITION ? L"ksproTray.exe" : L"dnproTray.exe"; }

}  // namespace edition
