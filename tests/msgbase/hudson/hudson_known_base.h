// A small Hudson directory laid out by hand, as DOS software spelt its files:
// boards 3 and 7 share it.  Record 2 is deleted, record 3 was received and
// closes its text with a 0 (followed by bytes that are no text), record 4
// has a lower number than record 3 and a text of two blocks that are not
// full.  Written as MSGINFO.BBS (kKnownInfo), MSGIDX.BBS (kKnownIndex),
// MSGTOIDX.BBS (kKnownToIndex), MsgHdr.Bbs (kKnownHeaders) and msgtxt.BBS
// (kKnownText).

#ifndef TAVRINO_TESTS_MSGBASE_HUDSON_HUDSON_KNOWN_BASE_H_
#define TAVRINO_TESTS_MSGBASE_HUDSON_HUDSON_KNOWN_BASE_H_

#include <string>
#include <string_view>

#include "tests/msgbase/hudson/hudson_test_util.h"
#include "tests/support/hex.h"
#include "tests/support/scratch_dir.h"

namespace tavrino::testing {

// A header: the 27 fixed bytes as hex, then the five counted texts.
inline std::string knownHeader(std::string_view fixedHex, std::string_view to,
                               std::string_view from, std::string_view subject,
                               std::string_view time = "10:30",
                               std::string_view date = "12-24-26") {
  std::string bytes = fromHex(fixedHex);
  EXPECT_EQ(bytes.size(), 27u);
  return bytes + counted(6, time) + counted(9, date) + counted(36, to) + counted(36, from) +
         counted(73, subject);
}

//                                   lowest highest count  board 1..
inline const std::string kKnownInfo = fromHex("0100 0700 0500") + zeros(4) +
                                      fromHex("0300") +  // board 3: messages 1, 6, 5
                                      zeros(6) +
                                      fromHex("0200") +  // board 7: messages 2, 7
                                      zeros(386);

inline const std::string kKnownIndex =
    fromHex("0100 03  0200 07  FFFF 03  0600 03  0500 03  0700 07");

inline const std::string kKnownToIndex =
    counted(36, "Sysop") + counted(36, "Sysop") + counted(36, "* Deleted *") +
    counted(36, "* Received *") + counted(36, "SYSOP") + counted(36, "sysop");

//      number reply  first  unused block  count  dnet   dnode  onet   onode  dz oz cost   ma na bd
inline const std::string kKnownHeaders =
    knownHeader("0100 0000 0000 0000 0000 0100 FA00 0700 9C13 0100 02 02 0000 40 00 03", "Sysop",
                "Alice", "first") +
    knownHeader("0200 0000 0000 0000 0100 0100 FA00 0700 9C13 0100 02 02 0000 40 00 07", "Sysop",
                "Bob", "other board") +
    knownHeader("0300 0000 0000 0000 0200 0100 FA00 0700 9C13 0100 02 02 0000 41 00 03", "Sysop",
                "Carol", "deleted") +
    knownHeader("0600 0100 0000 0000 0300 0100 FA00 0700 9C13 0100 02 02 0500 58 09 03", "Sysop",
                "Dave", "received", "23:59", "01-02-27") +
    knownHeader("0500 0000 0000 0000 0400 0200 FA00 0700 9C13 0100 02 02 0000 40 00 03", "SYSOP",
                "Eve", "two blocks") +
    knownHeader("0700 0000 0000 0000 0600 0100 FA00 0700 9C13 0100 02 02 0000 40 00 07", "sysop",
                "Frank", "last");

inline const std::string kKnownText = block("Hello\r") + block("Other\r") + block("Gone\r") +
                                      block(std::string("Hi\r\0XX", 6)) + block("abc") +
                                      block("def\r") + block("Last\r");

// The known files in dir (sub: "" or a directory within it ending in "/").
inline void writeKnownHudson(const ScratchDir& dir, const std::string& sub = "") {
  dir.write(sub + "MSGINFO.BBS", kKnownInfo);
  dir.write(sub + "MSGIDX.BBS", kKnownIndex);
  dir.write(sub + "MSGTOIDX.BBS", kKnownToIndex);
  dir.write(sub + "MsgHdr.Bbs", kKnownHeaders);
  dir.write(sub + "msgtxt.BBS", kKnownText);
}

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_MSGBASE_HUDSON_HUDSON_KNOWN_BASE_H_
