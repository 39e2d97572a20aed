// Starts the family's suite launcher, named by this edition's suite.cfg, with the given arguments.
// Any thread; reads suite.cfg under its lock scope (a failure there throws); the start's own result is ignored.
#pragma once

#include <string>

// The command line is the launcher's path in quotes, a blank and the arguments as given.
void run_suite_launcher(const std::wstring& arguments);
