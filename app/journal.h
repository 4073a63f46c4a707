// The journal of the notifications a run posts.
//
// It lives beside the busy flag (the configuration path with ".PND").  A run
// kill -9'd or cut off by a power loss at any moment must neither lose the
// announcement and netmail notice of an area whose record it appended, nor
// post them twice.  So, before the first record of an area that gets
// notifications is appended, the journal names every area of the run that
// may get them, and it is forced to disk once (the run's first sync point).
// Just before an area's notifications are stored, a line gives the MSGIDs
// they will carry.  A run that ends normally makes everything it wrote
// durable (the second sync point) and only then removes the journal.
//
// The next run reads a journal that was left behind.  An area it names
// whose record was appended by that run (it lies beyond the area file's
// size that the journal gives) gets what is missing: an announcement or
// notice whose MSGID is found in its area was stored and is not posted
// again; one that is not found is posted, under the MSGID the journal gave
// it.  Only then does the new run write a journal of its own.
//
// The MSGIDs are planned with the journal, so an area needs no journal
// write of its own.
//
// The text, one line each, texts escaped (bytes below 0x21, "%" and 0x7F
// written as "%" and two hexadecimal digits):
//   "JOURNAL" size           the area file's size before the run's records
//   "AREA" tag sender aMsgid nMsgid
//                             an area that may get notifications, and the
//                             MSGIDs of its announcement and notice, "-"
//                             for one that is not posted
//   "POST" tag aMsgid nMsgid  other MSGIDs for the area's posts (an area
//                             that got none planned); the latest line for
//                             a tag holds
// A journal without a JOURNAL line (left by an older version, one AREA
// line padded with blanks) names areas that are posted when the area file
// holds them at all.

#ifndef TAVRINO_APP_JOURNAL_H_
#define TAVRINO_APP_JOURNAL_H_

#include <string>
#include <vector>

#include "app/bad_echo.h"
#include "app/settings.h"
#include "base/short_text.h"

namespace tavrino {

class Run;

// The journal path for a configuration file.
std::string journalPathFor(const std::string& configPath);

// One AREA line for facts, and back.  parseJournalLine is false for a line
// that is not an AREA entry.
std::string journalLine(const BadEchoFacts& facts);
bool parseJournalLine(const std::string& line, BadEchoFacts& facts);

// The MSGIDs of one area's notifications; empty for one not posted.
// carried: planned by an interrupted run whose record of the area was lost
// (a power cut keeps some files and not others): what is found stored
// under them is not posted again.
struct PlannedPosts {
  ShortText announcementMsgid;
  ShortText noticeMsgid;
  bool carried = false;
};

// Writes the journal and forces it to disk: the area of facts (the message
// being handled) and every later bad-echo message of the run that may get
// notifications, whose facts are read ahead for it.  Called once, before
// the first record of an area with notifications is appended; true at
// once when the journal is written already.  Ends the run on failure.
[[nodiscard]] bool startJournal(Run& run, const BadEchoFacts& facts);
// The MSGIDs of the area's posts: those the journal planned, else new ones
// named by a POST line.  Ends the run on failure.
[[nodiscard]] bool postsFor(Run& run, const ShortText& tag, const UplinkEntry& entry,
                            PlannedPosts& posts);
// Adds the POST line of an area (not forced to disk: a kill leaves it to
// the next run, and a power loss before the run's end loses the messages it
// names as well).  Ends the run on failure.
[[nodiscard]] bool journalPosts(Run& run, const ShortText& tag, const PlannedPosts& posts);

// The end of a run: every file and directory it wrote is flushed once,
// then the journal is removed, then the area file is closed, which lets
// the next run in.  A failed flush ends the run (exit code 101) and keeps
// the journal; a failed removal is reported and the run goes on, since the
// next run finds everything it names stored.
[[nodiscard]] bool finishDurably(Run& run);

// Posts what the journal of an earlier run names and is missing, makes it
// durable, and removes that journal.  A dry run only lists what it would
// post.  Ends the run on failure (the journal then stays).
[[nodiscard]] bool postJournaledAreas(Run& run);

}  // namespace tavrino

#endif  // TAVRINO_APP_JOURNAL_H_
