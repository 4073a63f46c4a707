// The whole run of the area manager, from the command line to the exit code.

#ifndef TAVRINO_APP_DRIVER_H_
#define TAVRINO_APP_DRIVER_H_

#include <string>
#include <vector>

#include "app/config.h"
#include "app/run.h"
#include "base/host.h"

namespace tavrino {

// What a run takes from its installation rather than from its command line;
// tests give their own.
struct ProgramSetup {
  // Read without --config when no configuration lies beside the program.
  std::string systemConfigPath = std::string(kSystemConfigPath);
  // The longest wait for the area file while another run holds it.
  unsigned lockWaitMs = kRunLockWaitMs;
};

// Runs the program with its command-line parameters (without the program
// name) and returns the exit code: 0 usage screen, 1 nothing created,
// 2 areas created, 255 fatal error, 100 or 101 a failed unmessaged read or
// write.
int runProgram(const std::vector<std::string>& args, Host& host,
               const ProgramSetup& setup = ProgramSetup{});

}  // namespace tavrino

#endif  // TAVRINO_APP_DRIVER_H_
