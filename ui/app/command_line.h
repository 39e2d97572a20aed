// The library's command interface, through which installers and other programs drive it without a window.
//
// This build carries the interface's place in the application (created once, kept until the application goes)
// but none of its switches yet: execute logs the line and answers false, "no switch was carried out", so a host
// goes on to open the main window with the line as it would for any line without switches.
#pragma once

#include "ui/app/product_interfaces.h"

class command_line : public htmlayout_product::command_interface {
 public:
  // Writes "execute command line: %s" at level 1; answers false.
  bool execute(const wchar_t* text) override;
};
