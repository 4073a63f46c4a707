// The check run (--check): the configuration and everything it names,
// without writing anything.

#ifndef TAVRINO_APP_CHECK_H_
#define TAVRINO_APP_CHECK_H_

namespace tavrino {

class Run;

// Run after the configuration was read in check mode (whose own problems
// are already reported): checks the directories and files that it names
// (bad-echo directory, area file and its shape, netmail directory, logs,
// and per uplink section the JAM path, area list, template and announcement
// area, and the directory of the busy flag and the journal), each problem
// one console line with its configuration line number, then a closing line.
// What the run will put right or create by itself (an index to rebuild, an
// announcement area not made yet) is a note, not a problem.  Returns the
// exit code: 0 when nothing is wrong, 255 otherwise.
int checkConfiguration(Run& run);

// For SCAN and a dry run, after the configuration was read and before
// anything is written: the set-up that every such run meets (the directory
// of the busy flag and the journal; in a dry run the logs, which the real
// run opens), checked as the check run checks it.  False when a problem
// ended the run.
[[nodiscard]] bool checkRunSetup(Run& run);

}  // namespace tavrino

#endif  // TAVRINO_APP_CHECK_H_
