// Starting the suite launcher.
#include "core/config/suite_launcher.h"

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "foundation/util.h"

void run_suite_launcher(const std::wstring& arguments) {
  const std::wstring launcher = config::suite(config::suite_cfg_path()).launcher_path();
  // Quoted, so that a path with blanks (every path under "Program Files") names one program.
  util::run_command(L"\"" + launcher + L"\" " + arguments);
}
