/*
 * Passes the arguments after argv[0] to runProgram, whose result becomes the exit status.
 */
#include <string>
#include <vector>

#include "app/driver.h"
#include "base/host.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return tavrino::runProgram(args, tavrino::systemHost());
}
