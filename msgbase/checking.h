// Looking into a stored message base without changing it: the checks that
// tell whether its files agree with each other, and the figures of its
// size.  This is the public checking interface of the library beside the
// factory (factory.h) and MessageBase (message_base.h); programs that list
// or show messages use those, programs that check a base use this.
//
// Every checker is read-only: it opens the base's files for reading only,
// takes no lock and writes nothing, so it may run while tossers and mail
// readers work on the same base.  A base that changes while it is walked can
// show passing disagreements (a count written a moment after its message);
// a checker that can tell (JAM's modification counter) walks it again.
//
// Each format's checker is the inspect function of its row in the format
// table (format_registry.h); inspectBase finds it from the identifier's
// letter.

#ifndef TAVRINO_MSGBASE_CHECKING_H_
#define TAVRINO_MSGBASE_CHECKING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/host.h"
#include "base/short_text.h"
#include "msgbase/format_registry.h"

namespace tavrino {

// One inconsistency of the stored files.
struct InspectFinding {
  // The file the fault is in, as found on disk.
  std::string file;
  // The message it concerns: its number, or the record index in formats
  // that keep no numbers in their files; -1 for the base as a whole.
  std::int64_t record = -1;
  // Where in the file: the byte offset of the record or field at fault; -1
  // when the fault has no place (a file that is missing).
  std::int64_t offset = -1;
  // What is wrong, in words: "header signature is 00 00 00 00".
  std::string text;
};

// A figure of the base's size and state, for statistics: a name of a few
// lower-case words ("text bytes") and its value.
struct InspectFigure {
  std::string name;
  std::int64_t value = 0;
};

struct InspectReport {
  // Not empty when the base cannot be read at all (a file of it is missing
  // or refuses to be read): why, with the file's name.  The findings are
  // then what was found before.
  std::string unreadable;
  std::vector<InspectFinding> findings;
  // In the order the format gives them.
  std::vector<InspectFigure> figures;

  void addFinding(std::string file, std::int64_t record, std::int64_t offset, std::string text) {
    findings.push_back({std::move(file), record, offset, std::move(text)});
  }
  void addFigure(std::string name, std::int64_t value) {
    figures.push_back({std::move(name), value});
  }
};

enum class InspectOutcome {
  kClean,          // walked, nothing found
  kInconsistent,   // walked, findings
  kUnreadable,     // the base cannot be read; report.unreadable says why
  kUnknownFormat,  // the identifier names no format
};

// Checks the base an area identifier names ("J/var/spool/fido/jam/NETADMIN").
[[nodiscard]] InspectOutcome inspectBase(Host& host, const ShortText& identifier,
                                         InspectReport& report);

// The area identifier of the base found at a plain path, by the
// recognisers of the format table, in its order (a format that claims any
// directory last).  For the five formats:
//   a path (or a file of it) with ".jhr"            J + path without extension
//   a path (or a file of it) with ".sqd"            S + path without extension
//   a directory holding "msginfo.bbs"               H + directory
//   a directory holding "MSGCOUNT.BBS", or an
//     "AREA1" directory with MSGH*.BBS files         E + directory
//   an Ezycom area file "D/AREAg/MSGHnnn.BBS" (or
//     MSGTnnn.BBS)                                   E + 0nnn + D
//   any other directory (with *.msg files or none)  F + directory
// Hudson and Ezycom bases hold many boards or areas: the identifier found
// carries no number, which their checkers take as the whole base (the
// Ezycom one walks every area it finds in the directory; a relative
// directory gets "./" before it, so that no digits of its name read as a
// number).  Names
// are found under any case.  False when nothing exists at path.
[[nodiscard]] bool identifierForPath(Host& host, const std::string& path, ShortText& identifier);

}  // namespace tavrino

#endif  // TAVRINO_MSGBASE_CHECKING_H_
