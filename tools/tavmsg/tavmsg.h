// tavmsg: looks into, checks and exports a message base of any format,
// through the library's public interface only (the factory, MessageBase and
// the checking interface of msgbase/checking.h).  It never writes and takes
// no lock.
//
//   tavmsg list  [--json] AREA          one line per message
//   tavmsg show  [--json] AREA N... | --all
//   tavmsg check [--json] AREA          every inconsistency of the files
//   tavmsg stat  [--json] AREA          counts, dates, sizes, free space
//
// AREA is an area identifier as the factory takes it ("J/var/spool/fido/
// jam/NETADMIN") or a plain path, whose format is found from its files.

#ifndef TAVRINO_TOOLS_TAVMSG_TAVMSG_H_
#define TAVRINO_TOOLS_TAVMSG_TAVMSG_H_

#include <ostream>
#include <string>
#include <vector>

#include "base/host.h"

namespace tavrino::tavmsg {

// Exit codes.
inline constexpr int kExitOk = 0;
// check: inconsistencies found; show: a message asked for is not there.
inline constexpr int kExitFindings = 1;
// The base cannot be read, or the command line is wrong.
inline constexpr int kExitUnreadable = 2;

struct Terminal {
  std::ostream& out;
  std::ostream& err;
  // Convert code page 437 texts for a UTF-8 terminal.
  bool utf8 = false;
};

// Runs one command line (args without the program name); the exit code.
int runTavmsg(Host& host, const std::vector<std::string>& args, Terminal& terminal);

}  // namespace tavrino::tavmsg

#endif  // TAVRINO_TOOLS_TAVMSG_TAVMSG_H_
