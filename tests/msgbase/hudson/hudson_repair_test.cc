// What writers cut short leave in a Hudson directory, laid out by hand, and
// what the next open makes of it: the files as a correct writer leaves them,
// each repair named in one line; and files far larger than any base,
// which neither the reader nor the checker reads whole.

#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

#include "base/coding.h"
#include "msgbase/checking.h"
#include "tests/msgbase/hudson/hudson_test_util.h"
#include "tests/support/child_process.h"

namespace tavrino::testing {
namespace {

// Two echomail messages on board 3, numbers 1 and 2, one block each.
struct Files {
  // Raw bytes of the six files. twoMessages() fills them by position, so the order of the members
  // must match its return list.
  std::string info, index, toIndex, headers, text, echomail;

  // The subdirectory is glued straight to the names, so it must be empty or end in "/".
  void writeTo(const ScratchDir& dir, const std::string& sub) const {
    dir.write(sub + "msginfo.bbs", info);
    dir.write(sub + "msgidx.bbs", index);
    dir.write(sub + "msgtoidx.bbs", toIndex);
    dir.write(sub + "msghdr.bbs", headers);
    dir.write(sub + "msgtxt.bbs", text);
    dir.write(sub + "echomail.bbs", echomail);
  }
  // The header a save of message n writes: header index n - 1, its text
  // at block n - 1.
  std::string header(int n) const {
    // Everything but the number (bytes 0-1) and the first text block (bytes 8-9) is copied from
    // message 1. For n = 3 that gives number 3 and block 2, the one right after the two saved
    // blocks.
    return headers.substr(0, 187).replace(0, 2, le(n)).replace(8, 2, le(n - 1));
  }
  // Low byte first, two bytes wide: 3 becomes 03 00.
  static std::string le(int n) { return std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)}; }
  // Three bytes: the number, then the board. The board is fixed at 3 to agree with twoMessages()
  // and the headers copied from it.
  static std::string indexRecord(int n) { return le(n) + "\x03"; }
};

// Both tests take real files from twoMessages() and spoil them afterwards. The base lives in
// whatever directory sub_ names, so a test sets and creates that directory before it calls the
// helpers here.
class HudsonRepair : public HudsonFixture {
 protected:
  // The two messages, saved by the library.
  Files twoMessages() {
    auto base = openBoard(3);
    for (const char* text : {"one", "two"}) {
      // Saved as pending echomail, so that each message also gets an export record: header indexes
      // 0 and 1.
      EXPECT_EQ(saveSimple(*base, "All", text, kAreaKindEchomail, true), 0);
    }
    EXPECT_EQ(base->closeBase(), 0);
    return {readFile("msginfo.bbs"), readFile("msgidx.bbs"), readFile("msgtoidx.bbs"),
            readFile("msghdr.bbs"),  readFile("msgtxt.bbs"), readFile("echomail.bbs")};
  }

  void expectClean() {
    InspectReport report;
    // The checker takes the board and directory with an "H" in front, which locationOf() does not
    // add.
    EXPECT_EQ(inspectBase(host_, ShortText("H003" + dir_.path() + sub_), report),
              InspectOutcome::kClean)
        << report.unreadable;
    // Prints each finding, since the outcome alone would not tell what was found.
    for (const InspectFinding& finding : report.findings) ADD_FAILURE() << finding.text;
  }
};

// The mark follows the 406-byte info record, which makes the file 410 bytes long. For record 0 it
// is four zero bytes, so only the longer file shows that it is there.
std::string withMark(const std::string& info, std::uint32_t record) {
  std::string mark(4, '\0');
  encodeFixed32(reinterpret_cast<std::uint8_t*>(mark.data()), record);
  return info + mark;
}

// Each case saves two messages, writes a damaged copy over them and opens the base. The result is
// compared with the undamaged files as changed by the case's own repaired function, and then a
// second open must find nothing to do.
TEST_F(HudsonRepair, WhatAWriterCutShortLeavesIsPutRight) {
  struct Case {
    const char* name;
    // Damages the two messages' files.
    std::function<void(Files&)> damage;
    // The files as the repair must leave them, from the undamaged ones.
    std::function<void(Files&)> repaired;
    // Compared as a whole list, so the order of the lines counts as well as their wording.
    std::vector<std::string> repairs;
  };
  // Sets highest number (offset 2), message count (offset 4) and the counter of board 3, at 6 + 2
  // * (3 - 1) = 10. Count and counter get the same value because every message is on board 3.
  const auto count = [](Files& f, int messages, int highest) {
    f.info.replace(2, 2, Files::le(highest));
    f.info.replace(4, 2, Files::le(messages));
    f.info.replace(6 + 2 * 2, 2, Files::le(messages));
  };
  const Case cases[] = {
      {"a save cut short after its export record",
       [](Files& f) {
         // No index record is added here, and without one the message does not count as stored:
         // all its other records must go. Only its number survives, as the highest one.
         f.headers += f.header(3);
         // Message 1's record will do for message 3: the header is copied from message 1 too, so
         // both name the same recipient.
         f.toIndex += f.toIndex.substr(0, 36);
         f.text += block("three\r");
         f.echomail += Files::le(2);
       },
       // Its number is never handed out again.
       [&](Files& f) { count(f, 2, 3); },
       {"echomail.bbs: 1 export record of a message not stored cut off",
        "msgtoidx.bbs: 1 to-index record beyond the last whole message cut off",
        "msghdr.bbs: 1 header record beyond the last whole message cut off",
        "msgtxt.bbs: 1 text block that no header claims cut off",
        "msginfo.bbs: highest number 3 (was 2), as the files hold them"}},
      {"a save cut short after its index record, before the info record",
       [](Files& f) {
         // With the index record in place the message is whole. Nothing is cut off, and only the
         // three counters move from 2 to 3.
         f.headers += f.header(3);
         f.toIndex += f.toIndex.substr(0, 36);
         f.index += Files::indexRecord(3);
         f.text += block("three\r");
         f.echomail += Files::le(2);
       },
       [&](Files& f) {
         f.headers += f.header(3);
         f.toIndex += f.toIndex.substr(0, 36);
         f.index += Files::indexRecord(3);
         f.text += block("three\r");
         f.echomail += Files::le(2);
         count(f, 3, 3);
       },
       {"msginfo.bbs: message count 3 (was 2), board 3 counter 3 (was 2), highest number 3 "
        "(was 2), as the files hold them"}},
      {"another writer's index record before its to-index record",
       [](Files& f) {
         f.headers += f.header(3);
         f.index += Files::indexRecord(3);
         f.text += block("three\r");
       },
       [&](Files& f) {
         f.headers += f.header(3);
         // The rebuilt record must equal message 1's, because it is made from a header with the
         // same recipient.
         f.toIndex += f.toIndex.substr(0, 36);
         f.index += Files::indexRecord(3);
         f.text += block("three\r");
         count(f, 3, 3);
       },
       {"msgtoidx.bbs: to-index record 2 of a save cut short completed from its header",
        "msginfo.bbs: message count 3 (was 2), board 3 counter 3 (was 2), highest number 3 "
        "(was 2), as the files hold them"}},
      {"another writer's index record alone",
       [](Files& f) { f.index += Files::indexRecord(3); },
       [&](Files& f) { count(f, 2, 3); },
       {"msgidx.bbs: 1 index record beyond the last whole message cut off",
        "msginfo.bbs: highest number 3 (was 2), as the files hold them"}},
      {"torn records at the ends",
       [](Files& f) {
         // Each tail is shorter than one record of its file (187, 36, 3, 256 and 2 bytes), so no
         // number can be read from it and the counters stay as they were.
         f.headers += zeros(50);
         f.toIndex += zeros(10);
         f.index += zeros(2);
         f.text += zeros(100);
         f.echomail += zeros(1);
       },
       [](Files&) {},
       {"echomail.bbs: a torn export record of 1 byte cut off",
        "msgidx.bbs: a torn index record of 2 bytes beyond the last whole message cut off",
        "msgtoidx.bbs: a torn to-index record of 10 bytes beyond the last whole message cut off",
        "msghdr.bbs: a torn header record of 50 bytes beyond the last whole message cut off",
        "msgtxt.bbs: a torn text block of 100 bytes that no header claims cut off"}},
      {"a removal cut short after its header",
       [](Files& f) {
         // Bit 0x01 of the attribute byte at offset 24 means deleted. The mark names header record
         // 0, whose to-index and index records still show a live message.
         f.headers[24] = static_cast<char>(f.headers[24] | 0x01);
         f.info = withMark(f.info, 0);
       },
       [&](Files& f) {
         f.headers[24] = static_cast<char>(f.headers[24] | 0x01);
         f.toIndex.replace(0, 36, counted(36, "* Deleted *"));
         // Only the number becomes FFFF; the board byte behind it stays. The highest number also
         // stays at 2, while the counts drop to 1.
         f.index.replace(0, 2, "\xFF\xFF");
         count(f, 1, 2);
       },
       {"msgidx.bbs: to-index and index records of header record 0 set from its header, whose "
        "rewrite was cut short",
        "msginfo.bbs: message count 1 (was 2), board 3 counter 1 (was 2), as the files hold them",
        "msginfo.bbs: the mark left by a rewrite of header record 0 cut off"}},
      {"a removal cut short after its mark", [](Files& f) { f.info = withMark(f.info, 0); },
       [](Files&) {}, {"msginfo.bbs: the mark left by a rewrite of header record 0 cut off"}},
      {"a header update cut short after its header",
       [](Files& f) {
         f.headers[187 + 24] = static_cast<char>(f.headers[187 + 24] | 0x10);  // received
         // The recipient changes along with the received bit. The to-index record must then read
         // "* Received *" and not the new name, so the bit takes precedence.
         f.headers.replace(187 + 42, 36, counted(36, "Sysop"));
         f.info = withMark(f.info, 1);
       },
       [](Files& f) {
         f.headers[187 + 24] = static_cast<char>(f.headers[187 + 24] | 0x10);
         f.headers.replace(187 + 42, 36, counted(36, "Sysop"));
         f.toIndex.replace(36, 36, counted(36, "* Received *"));
       },
       {"msgtoidx.bbs: to-index record of header record 1 set from its header, whose rewrite "
        "was cut short",
        "msginfo.bbs: the mark left by a rewrite of header record 1 cut off"}},
      {"a repair cut short",
       [](Files& f) {
         // A wrong count of 7 beside a mark of 0xFFFFFFFF, which stands for a repair and not for a
         // header record. Counting again gives 2, so the original bytes come back.
         f.info.replace(4, 2, Files::le(7));
         f.info = withMark(f.info, 0xFFFFFFFF);
       },
       [](Files&) {},
       {"msginfo.bbs: message count 2 (was 7), as the files hold them",
        "msginfo.bbs: the mark left by a repair cut off"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sub_ = "case" + std::to_string(++n) + "/";
    dir_.makeDir(sub_);
    const Files original = twoMessages();
    Files damaged = original;
    c.damage(damaged);
    damaged.writeTo(dir_, sub_);
    // Starts from the undamaged files, not the damaged ones, so any byte a case does not mention
    // must be as the library first saved it.
    Files expected = original;
    c.repaired(expected);
    auto base = makeBase(3);
    ASSERT_EQ(base->openBase(), 0);
    EXPECT_EQ(base->repairs(), c.repairs);
    EXPECT_EQ(hexDump(readFile("msginfo.bbs")), hexDump(expected.info));
    EXPECT_EQ(hexDump(readFile("msgidx.bbs")), hexDump(expected.index));
    EXPECT_EQ(hexDump(readFile("msgtoidx.bbs")), hexDump(expected.toIndex));
    EXPECT_EQ(hexDump(readFile("msghdr.bbs")), hexDump(expected.headers));
    // 512 bytes where the third block is cut off, 768 where it is kept.
    EXPECT_EQ(readFile("msgtxt.bbs").size(), expected.text.size());
    EXPECT_EQ(hexDump(readFile("echomail.bbs")), hexDump(expected.echomail));
    expectConsistent();
    expectClean();
    // Nothing left for the next open.
    auto again = makeBase(3);
    // The first base is still open here, so the second open reads what the repair has already put
    // into the files, not what a close might add.
    ASSERT_EQ(again->openBase(), 0);
    EXPECT_EQ(again->repairs(), std::vector<std::string>{});
  }
}

// Files of a few GiB (a damaged size, or a hostile base; holes, so they
// cost no disk): the reader refuses or opens them, the checker reports them,
// and neither reads one whole.  Each case runs in a child, whose peak memory
// tells.
TEST_F(HudsonRepair, FilesLargerThanAnyBaseAreNeverReadWhole) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  // 16777216 records: 48 MiB of index, 576 MiB of to-index and about 2.9 GiB of headers, all three
  // agreeing on the number of records.
  constexpr std::uint64_t kRecords = 1ull << 24;
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::uint64_t>> sizes;
    ResultCode opened;
    std::string finding;
  };
  // The record counts are file sizes divided by record size, rounded down: 4 GiB / 187 = 22967739
  // with 103 bytes over, 4 GiB / 3 = 1431655765 with 1 over, and 4 GiB / 2 = 2147483648.
  const Case cases[] = {
      {"a header file of 4 GiB", {{"msghdr.bbs", 4 * kGiB}}, kHudsonInconsistent,
       "index file holds 2 records, the header file 22967739"},
      {"an index file of 4 GiB", {{"msgidx.bbs", 4 * kGiB}}, kHudsonInconsistent,
       "index file holds 1431655765 records, the header file 2"},
      {"the three record files in step",
       {{"msgidx.bbs", kRecords * 3}, {"msgtoidx.bbs", kRecords * 36}, {"msghdr.bbs", kRecords * 187}},
       0,
       "header file holds 16777216 records, more than the 65535 a base can hold (one per message "
       "number): those beyond are not checked"},
      {"an export list of 4 GiB", {{"echomail.bbs", 4 * kGiB}}, 0,
       "export list holds 2147483648 records, more than the 65536 header indexes it can name: "
       "those beyond are not checked"},
  };
  // 1 GiB, as Linux gives ru_maxrss in KiB. That is well below the largest file of each case, so
  // reading that one whole goes over the limit.
  constexpr long kMostKiB = 1024 * 1024;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sub_ = "huge" + std::to_string(++n) + "/";
    dir_.makeDir(sub_);
    // Called for the files it leaves in sub_; the returned copies are not needed.
    twoMessages();
    // Growing a file keeps the two real messages at its front and puts zeros behind them.
    for (const auto& [name, bytes] : c.sizes) dir_.resize(sub_ + name, bytes);
    // Peak memory never falls within a process, so in a shared one a case would also be charged
    // with what earlier cases used.
    const int status = waitFor(runInChild([&] {
      HudsonBase base(systemHost());
      base.setLocation(ShortText(locationOf(3)));
      if (base.openBase() != c.opened) return 1;
      // The checker runs even where the open was refused. Its outcome is ignored, as the case is
      // decided by the text of the findings.
      InspectReport report;
      (void)inspectBase(systemHost(), ShortText("H003" + dir_.path() + sub_), report);
      bool found = false;
      for (const InspectFinding& finding : report.findings) {
        found = found || finding.text.find(c.finding) != std::string::npos;
      }
      if (!found) return 2;
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      // Taken last, so the peak covers both the open and the inspection.
      return usage.ru_maxrss < kMostKiB ? 0 : 3;
    }));
    EXPECT_EQ(status, 0) << "1: opened otherwise, 2: not reported, 3: read whole";
  }
}

}  // namespace
}  // namespace tavrino::testing
