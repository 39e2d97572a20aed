// sign-package: the machine's update source signs what it serves.
//
//   sign-package [--root <folder>] <package> ...
//
// Each package (a Windows path of the machine under --root or MACHINE_ROOT) gets its detached signature beside it
// ("<package>.sig"), made with the update source's secret key that setup laid out (platform/package_signature.h).
// Run it as the account the key belongs to. Exit code 0 when every package was signed, 1 on a failure (message on
// stderr), 2 on bad arguments.
#include <platform/package_signature.h>
#include <stdlib.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

std::wstring widen(const std::string& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    std::uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(static_cast<wchar_t>(code));
    i += 1 + extra;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> packages;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--root" && i + 1 < argc) {
      ::setenv("MACHINE_ROOT", argv[++i], 1);
    } else if (!arg.empty() && arg[0] != '-') {
      packages.push_back(arg);
    } else {
      packages.clear();
      break;
    }
  }
  if (packages.empty()) {
    std::cerr << "usage: sign-package [--root <folder>] <package> ...\n";
    return 2;
  }
  try {
    for (const auto& p : packages) {
      platform::signing::sign_package(widen(p));
      std::cout << "signed " << p << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "sign-package: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
