// The whole run of the area manager, from the command line to the exit code.

#ifndef TAVRINO_APP_DRIVER_H_
#define TAVRINO_APP_DRIVER_H_

#include <string>
#include <vector>

#include "base/host.h"

namespace tavrino {

// Runs the program with its command-line parameters (without the program
// name) and returns the exit code: 0 usage screen, 1 nothing created,
// 2 areas created, 255 fatal error, 100 or 101 a failed unmessaged read or
// write.
int runProgram(const std::vector<std::string>& args, Host& host);
// The same with another longest wait for a lock that another run holds
// (for tests of runs side by side).
int runProgram(const std::vector<std::string>& args, Host& host, unsigned lockWaitMs);

}  // namespace tavrino

#endif  // TAVRINO_APP_DRIVER_H_
