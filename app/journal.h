// The journal of areas whose record is appended and whose notifications
// are not yet stored.
//
// It lives beside the busy flag (the configuration path with ".PND").  An
// area that gets notifications is written to it, and the file forced to
// disk, before its record is appended; once its announcement and netmail
// notice are stored the journal is emptied again, and a run that ends
// normally removes it.  A run killed in between (kill -9, power loss) leaves
// the journal behind, and the next run posts the notifications it names.
//
// One line per area: "AREA", the tag and the sender text, separated by
// spaces; bytes below 0x21, "%" and 0x7F inside the texts are written as
// "%" and two hexadecimal digits.  The pending area's line is written in
// place at the start of the file, padded with blanks to 512 bytes; an
// emptied journal holds a blank line there.

#ifndef TAVRINO_APP_JOURNAL_H_
#define TAVRINO_APP_JOURNAL_H_

#include <string>
#include <vector>

#include "app/bad_echo.h"

namespace tavrino {

class Run;

// The journal path for a configuration file.
std::string journalPathFor(const std::string& configPath);

// One journal line for facts, and back.  parseJournalLine is false for a
// line that is not an entry.
std::string journalLine(const BadEchoFacts& facts);
bool parseJournalLine(const std::string& line, BadEchoFacts& facts);

// Names the area in the journal and forces it to disk.  Ends the run on
// failure.
[[nodiscard]] bool journalArea(Run& run, const BadEchoFacts& facts);
// Empties the journal (nothing is pending); failures are ignored, since a
// leftover entry only makes the next run post a notification again.
void clearJournal(Run& run);
// Closes the journal at the end of a normal run and removes the file.
void closeJournal(Run& run);

// Posts the notifications of the areas that an earlier run left in the
// journal, for those that are in the area file, then empties it.  A dry run
// only lists them.  Ends the run on failure (the journal then stays).
[[nodiscard]] bool postJournaledAreas(Run& run);

}  // namespace tavrino

#endif  // TAVRINO_APP_JOURNAL_H_
