/*
 * Runs the tool on the process's own streams and host, passing the arguments without the program
 * name and returning the tool's exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "base/host.h"
#include "tools/tavmsg/tavmsg.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  tavrino::Host& host = tavrino::systemHost();
  const std::vector<std::string> args(argv + 1, argv + argc);
  tavrino::tavmsg::Terminal terminal{std::cout, std::cerr, host.consoleIsUtf8()};
  const int code = tavrino::tavmsg::runTavmsg(host, args, terminal);
  std::cout.flush();
  return code;
}
