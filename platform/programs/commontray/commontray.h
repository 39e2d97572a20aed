// UlmaricTray.exe: the suite's common tray, as the products start it to look for product updates.
//
//   UlmaricTray.exe /update <product code> /lang <language code>
//
// It shows its icon in the notification area with the tip "Ulmaric Tray" and announces by balloon that it checks
// for updates of the product ("Checking for updates of <product code>"), then ends when the balloon is closed,
// clicked or has timed out (10 s). The machine has no product updates for it to find.
//
// Exit codes: 0 done; 2 bad arguments (usage on standard error); 3 the window or icon could not be made.
#pragma once

#include <string>
#include <vector>

namespace platform::programs::commontray {

struct request {
  std::wstring product;
  std::wstring language;
};

// The request of the arguments (after the program), or false when they are not the form above.
bool parse(const std::vector<std::wstring>& arguments, request& out);

int run(const request& r);

}  // namespace platform::programs::commontray
