/*
 * Passes the arguments after the program name to regtool::run and returns its exit code.
 */
#include <iostream>

#include "../regtool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return platform::programs::regtool::run(args, std::cout, std::cerr);
}
