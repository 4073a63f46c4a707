// What a save puts into the four files, byte for byte, and what it does
// when something fails on the way.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/shared_file.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_format.h"
#include "tests/msgbase/jam/jam_test_util.h"

namespace tavrino::testing {
namespace {

using JamWriteTest = JamFixture;

// The clock of the fixture is 2024-05-06 07:08:10.
TEST_F(JamWriteTest, SavedMessagesHoldThePublishedLayout) {
  auto base = createAndOpen("NEW");
  // The control lines come first and the names later, in an order that differs from the stored
  // one, so the expected header below also pins the order in which a save writes its subfields.
  base->beginNewMessage();
  base->appendControlLine("\x01MSGID: 2:450/1 0a1b2c3d");
  base->appendControlLine("\x01PID: Tavrino 1.31.Z0614/LNX+");
  base->appendControlLine("\x01INTL 2:450/2 2:450/1");
  base->appendControlLine("\x01" "CHRS: CP437 2");
  base->appendLine("Hello");
  base->appendText("Bye");
  base->setSenderName("Tavrino");
  base->setRecipientName("All");
  base->setSubject("New area");
  base->setOriginAddress(NetAddress{2, 450, 1, 0});
  base->setLocalFlag(true);
  base->setAreaKind(kAreaKindEchomail);
  base->setReplyToNumber(3);
  ASSERT_EQ(base->saveMessage(), 0);
  EXPECT_EQ(base->getMessageNumber(), 1);

  // No names, no subject, no addresses: no subfields, and an index record
  // that scans pass over.
  base->beginNewMessage();
  // appendText adds no line end of its own, so the save has to supply the final one: this text of
  // one character is stored as three bytes.
  base->appendText("x");
  ASSERT_EQ(base->saveMessage(), 0);
  EXPECT_EQ(base->getMessageNumber(), 2);

  // The fixed header is 1024 bytes: 24 bytes of fields, 984 zero bytes and the 16-byte check that
  // starts at 1008. Message headers follow directly, so the first one is at 1024. The modification
  // counter reads 2 because each of the two saves raised it by one.
  const std::string fixed = fromHex("4A414D00 DA813866"  // signature, created 07:08:10
                                "02000000 02000000"  // modification counter, active count
                                "FFFFFFFF 01000000")  // no password, base number 1
                            + zeros(984) +
                            fromHex("02000000 02000000 02000000"  // check: 2 records, 2, 2
                                    "0697C27F");                  // and its CRC

  // Control subfields keep the order of their lines, then come recipient, sender, subject and
  // origin address. The INTL line leaves no subfield. Each subfield takes 8 bytes plus its value,
  // so the length is 24 + 31 + 21 + 11 + 15 + 16 + 15 = 133. The written time ends in 00 seconds,
  // while the processed time keeps the clock's 10.
  const std::string header1 =
      fromHex("4A414D00 0100 0000"
          "85000000"           // subfield length 133
          "00000000"           // times read
          "E5DA2A48"           // CRC of "2:450/1 0a1b2c3d"
          "FFFFFFFF"           // no REPLY
          "03000000"           // reply-to 3
          "00000000 00000000"  // first and next reply
          "D0813866"           // written 07:08:00
          "00000000"           // received
          "DA813866"           // processed 07:08:10
          "01000000"           // number 1
          "01000001"           // local, echomail
          "00000000"
          "00000000 0B000000"  // text at 0, 11 bytes
          "FFFFFFFF 00000000")  // no password, cost 0
      + fromHex("0400 0000 10000000") + "2:450/1 0a1b2c3d"
      + fromHex("0700 0000 17000000") + "Tavrino 1.31.Z0614/LNX+"
      + fromHex("D007 0000 0D000000") + "CHRS: CP437 2"
      + fromHex("0300 0000 03000000") + "All"
      + fromHex("0200 0000 07000000") + "Tavrino"
      + fromHex("0600 0000 08000000") + "New area"
      + fromHex("0000 0000 07000000") + "2:450/1";
  // Of message 1 only the area kind carries over: the local bit, reply-to 3, the MSGID checksum
  // and the origin address are all gone. A value left behind by beginNewMessage would show up here
  // as a changed field or a nonzero subfield length.
  const std::string header2 =
      fromHex("4A414D00 0100 0000"
          "00000000 00000000"
          "FFFFFFFF FFFFFFFF"
          "00000000 00000000 00000000"
          "D0813866 00000000 DA813866"
          "02000000"
          "00000001"           // echomail
          "00000000"
          "0B000000 03000000"  // text at 11, 3 bytes
          "FFFFFFFF 00000000");
  EXPECT_EQ(hexDump(readFile("NEW.jhr")), hexDump(fixed + header1 + header2));
  // An index record holds the checksum of the recipient's name in lower case, then the offset of
  // the header. Message 2 starts at 1024 + 76 + 133 = 1233, which is 04D1 in hex. Without a
  // recipient the checksum field is FFFFFFFF.
  EXPECT_EQ(hexDump(readFile("NEW.jdx")), hexDump(fromHex("228EE7C4 00040000"     // "all" at 1024
                                                      "FFFFFFFF D1040000")));  // at 1233
  // The text of message 1 is 5 + 1 + 3 + 2 = 11 bytes, so message 2 starts at offset 11, as its
  // header says. appendLine ends its line with a bare \r; the \r\n is added at the save because
  // the text did not end in a line end.
  EXPECT_EQ(readFile("NEW.jdt"), "Hello\rBye\r\n" "x\r\n");
  EXPECT_EQ(readFile("NEW.jlr"), "");
  EXPECT_EQ(entries(), (std::vector<std::string>{"NEW.jdt", "NEW.jdx", "NEW.jhr", "NEW.jlr"}));
}

TEST_F(JamWriteTest, ControlLinesBecomeSubfields) {
  const struct {
    // A known keyword is matched in upper case only, with or without the leading \x01, and is
    // stored as its own type with colons and outer spaces stripped. Any other line is kept whole
    // as type 07D0 without its \x01, which is why "pid:" and "SEEN-BY:" keep their keyword in the
    // value. A PID value is cut to 40 characters, and the INTL, TOPT and FMPT lines are dropped.
    std::string line;
    std::string subfield;  // the bytes after the header; "" for a dropped line
    std::string readBack;  // the control line loadHeader makes of it
  } cases[] = {
      {"\x01PID: Tavrino 1.31", fromHex("0700 0000 0C000000") + "Tavrino 1.31", "\x01PID: Tavrino 1.31"},
      {"PID:X", fromHex("0700 0000 01000000") + "X", "\x01PID: X"},
      {"\x01PID: " + std::string(50, 'p'), fromHex("0700 0000 28000000") + std::string(40, 'p'),
       "\x01PID: " + std::string(40, 'p')},
      {"\x01MSGID:::  spaced out  ", fromHex("0400 0000 0A000000") + "spaced out",
       "\x01MSGID: spaced out"},
      {"\x01REPLY: 1:2/3 abc", fromHex("0500 0000 09000000") + "1:2/3 abc", "\x01REPLY: 1:2/3 abc"},
      {"\x01PATH: 2/3 4", fromHex("D207 0000 05000000") + "2/3 4", "\x01PATH: 2/3 4"},
      {"SEEN-BY: 2/3", fromHex("D007 0000 0C000000") + "SEEN-BY: 2/3", "\x01SEEN-BY: 2/3"},
      {"\x01" "CHRS: CP437 2 ", fromHex("D007 0000 0D000000") + "CHRS: CP437 2", "\x01" "CHRS: CP437 2"},
      {"\x01pid: lower case", fromHex("D007 0000 0F000000") + "pid: lower case",
       "\x01pid: lower case"},
      {"\x01INTL 1:2/3 1:2/4", "", ""},
      {"TOPT 5", "", ""},
      {"\x01" "FMPT 1", "", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh base for each case keeps the tested message at offset 1024, whatever the cases
    // before it stored.
    SCOPED_TRACE(hexDump(c.line));
    const std::string name = "C" + std::to_string(n++);
    auto base = createAndOpen(name);
    base->beginNewMessage();
    base->appendControlLine(ShortText(c.line));
    ASSERT_EQ(base->saveMessage(), 0);
    // With no names, subject or addresses set, everything after the 76-byte header is the control
    // subfield. For a dropped line the file ends exactly at 1100, where substr still gives an
    // empty string instead of throwing.
    EXPECT_EQ(hexDump(readFile(name + ".jhr").substr(1024 + 76)), hexDump(c.subfield));

    // No recipient: scans pass over the message, so go to it directly.
    base->setScanPosition(1);
    base->loadHeader();
    base->restartText();
    // Control lines are read before the text, so the first line is the rebuilt one. For a dropped
    // line there is neither control line nor text, and the reader gives an empty line.
    EXPECT_EQ(base->nextTextLine(255), ShortText(c.readBack));
  }
}

TEST_F(JamWriteTest, IdentifierValuesAreCutBeforeTheirCrc) {
  // At 120 characters the value is longer than the 100 that are kept, so a checksum taken before
  // the cut would differ from one taken after it.
  const std::string id(120, 'I');
  auto base = createAndOpen("IDS");
  base->beginNewMessage();
  base->appendControlLine(ShortText("\x01MSGID: " + id));
  base->appendControlLine(ShortText("\x01REPLY: " + id.substr(0, 7)));
  ASSERT_EQ(base->saveMessage(), 0);
  const std::string jhr = readFile("IDS.jhr");
  // Offset 16 of the message header holds the MSGID checksum and offset 20 the REPLY checksum.
  // They must cover the stored value, or a checksum recomputed from the subfield would not match.
  EXPECT_EQ(le32At(jhr, 1024 + 16), jam::nameCrc(ShortText(id.substr(0, 100))));
  // The line was written with capital letters but is compared with small ones: the checksum
  // ignores case.
  EXPECT_EQ(le32At(jhr, 1024 + 20), jam::nameCrc(ShortText(std::string(7, 'i'))));
  // The first subfield starts right after the 76-byte header, and its length field is 4 bytes into
  // it.
  EXPECT_EQ(le32At(jhr, 1024 + 76 + 4), 100u);
}

TEST_F(JamWriteTest, SubfieldsThatDoNotFitTheAreaAreDropped) {
  auto base = createAndOpen("FULL");
  base->beginNewMessage();
  // Each line is a subfield of 8 + 250 bytes; 15 fit below 4000 bytes.
  for (int i = 0; i < 20; ++i) base->appendControlLine(ShortText("\x01X" + std::string(249, 'a')));
  base->setRecipientName("All");  // 11 more bytes still fit
  ASSERT_EQ(base->saveMessage(), 0);
  const std::string jhr = readFile("FULL.jhr");
  // Fifteen lines take 15 * 258 = 3870 bytes; a sixteenth would make 4128, over the limit, so it
  // and the later ones are dropped whole. The recipient is added after them and brings the total
  // to 3881.
  EXPECT_EQ(le32At(jhr, 1024 + 8), 15 * 258u + 11u);
  EXPECT_EQ(jhr.size(), 1024 + 76 + 15 * 258u + 11u);

  // Read back, each control value is cut to 240 characters and the lines
  // fill at most 2001 characters.
  base->scanFrom(1);
  base->loadHeader();
  EXPECT_EQ(base->getRecipientName(), ShortText("All"));
  base->restartText();
  // Control lines sit at negative text positions, so rewinding goes to minus their total length.
  // Eight whole lines of 241 characters fit into the 2001; a ninth would be cut, so the loop below
  // stops at eight.
  EXPECT_EQ(base->tellTextPosition(), -2001);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(base->nextTextLine(255), ShortText("\x01X" + std::string(239, 'a'))) << i;
  }
}

TEST_F(JamWriteTest, LongTextGoesThroughASpillFileThatIsRemoved) {
  std::string text;
  // Every 90th character is a \r, including the last one (8999 % 90 is 89). The text thus already
  // ends in a line end and the save adds nothing, which keeps the stored size at exactly 9000.
  for (int i = 0; i < 9000; ++i) text += i % 90 == 89 ? '\r' : static_cast<char>('a' + i % 26);
  auto base = createAndOpen("LONG");
  ASSERT_EQ(saveSimple(*base, "All", "Short"), 0);
  // The fault is set for the millionth call, which this test does not reach, so it never fires and
  // only lets callsSeen(0) report how many unnamed files were created.
  host_.addFault({FaultOp::kCreateUnnamed, "", 1000000, false, FaultKind::kIoError});  // counts
  base->beginNewMessage();
  base->setRecipientName("All");
  for (std::size_t i = 0; i < text.size(); ++i) {
    base->appendChar(text[i]);
    if (i == 3999) {
      EXPECT_EQ(host_.callsSeen(0), 0);
    }
    if (i == 4000) {
      EXPECT_EQ(host_.callsSeen(0), 1) << "the spill file exists from the 4001st character";
      // The four entries are the files of the base itself.
      EXPECT_EQ(entries().size(), 4u) << "and has no name";
    }
  }
  ASSERT_EQ(base->saveMessage(), 0);
  EXPECT_EQ(entries(), (std::vector<std::string>{"LONG.jdt", "LONG.jdx", "LONG.jhr", "LONG.jlr"}));
  const std::string jdt = readFile("LONG.jdt");
  // The 5 bytes in front are "Text\r" of the first message.
  ASSERT_EQ(jdt.size(), 5 + 9000u);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 9000 characters.
  EXPECT_TRUE(jdt.substr(5) == text) << "stored as one run";

  base->scanFrom(2);
  base->loadHeader();
  base->restartText();
  std::string back;
  while (!base->textEnded()) back += base->nextTextChar();
  EXPECT_TRUE(back == text);
}

TEST_F(JamWriteTest, AFailingSpillFileStoresNothing) {
  // The spill file is unnamed; where the host cannot make one, a named file
  // whose name is removed at once.
  const Fault kNoUnnamed{FaultOp::kCreateUnnamed, "", 1, true, FaultKind::kNotSupported};
  // The write faults hit the second write, so part of the text is already in the spill file when
  // it fails. In the last case the file is usable but could not be unlinked, and that alone must
  // fail the save.
  const struct {
    const char* what;
    std::vector<Fault> faults;
    ResultCode result;
  } cases[] = {
      {"unnamed create", {{FaultOp::kCreateUnnamed, "", 1, false, FaultKind::kNoSpace}}, kIoDiskFull},
      {"unnamed write", {{FaultOp::kWrite, kUnnamedMark, 2, false, FaultKind::kShortWrite}},
       kIoDiskFull},
      {"named create", {kNoUnnamed, {FaultOp::kCreateUnique, "", 1, false, FaultKind::kNoSpace}},
       kIoDiskFull},
      {"named write", {kNoUnnamed, {FaultOp::kWrite, "/tv", 2, false, FaultKind::kShortWrite}},
       kIoDiskFull},
      {"name not removed", {kNoUnnamed, {FaultOp::kRemove, "/tv", 1, false, FaultKind::kIoError}},
       kIoWriteFault},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "S" + std::to_string(n++);
    auto base = createAndOpen(name);
    host_.clearFaults();
    for (const Fault& fault : c.faults) host_.addFault(fault);
    base->beginNewMessage();
    base->setRecipientName("All");
    // appendChar returns no result, so a spill failure has to be remembered while the rest of the
    // text comes in, and is reported by saveMessage. 12000 characters are enough to reach the
    // second spill write.
    for (int i = 0; i < 12000; ++i) base->appendChar('z');
    EXPECT_EQ(base->saveMessage(), c.result);
    host_.clearFaults();
    EXPECT_EQ(base->getHighestNumber(), 0);
    EXPECT_EQ(readFile(name + ".jdt"), "");
    // The bases of earlier cases stay in the scratch directory and n is already raised, so the
    // count is four files per case so far: 4 after the first, 20 after the fifth. This holds even
    // where removing the name failed at first.
    EXPECT_EQ(entries().size(), 4u * n) << "no spill file is left";
  }
}

TEST_F(JamWriteTest, ASpillFileWithoutUnnamedFilesLeavesNoName) {
  host_.addFault({FaultOp::kCreateUnnamed, "", 1, true, FaultKind::kNotSupported});
  auto base = createAndOpen("NAMED");
  base->beginNewMessage();
  base->setRecipientName("All");
  for (int i = 0; i < 5000; ++i) base->appendChar('y');
  // This is checked while the message is still being composed: past 4000 characters the spill file
  // is in use, yet it must not be visible in the directory.
  EXPECT_EQ(entries().size(), 4u) << "the spill file lost its name at once";
  ASSERT_EQ(base->saveMessage(), 0);
  EXPECT_EQ(readFile("NAMED.jdt"), std::string(5000, 'y') + "\r\n");
}

TEST_F(JamWriteTest, DateWrittenComesFromTheDateAndTimeTexts) {
  // Dates are month-day-year, and the seconds count from 1970 with no time zone shift: 12-31-99
  // 09:05 is 946684800 - 86400 + 32700 = 946631100. The 2079 value is above 2147483647, so it
  // needs the unsigned type. Read back, the hour is padded with a space, not a zero.
  const struct {
    const char* date;
    const char* time;
    std::uint32_t seconds;
    const char* timeBack;
  } cases[] = {
      {"01-02-79", "23:59", 3439929540u, "23:59"},    // two-digit years below 80 are 20xx
      {"01-02-80", "00:00", 315619200u, " 0:00"},     // 80 and above are 19xx
      {"07-04-24", "18:30:45", 1720117800u, "18:30"},  // seconds are not kept
      {"12-31-99", "09:05", 946631100u, " 9:05"},
  };
  auto base = createAndOpen("DATES");
  std::int32_t number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    base->beginNewMessage();
    base->setRecipientName("All");
    base->setDateText(c.date);
    base->setTimeText(c.time);
    ASSERT_EQ(base->saveMessage(), 0);
    ++number;
    const std::string jhr = readFile("DATES.jhr");
    base->scanFrom(number);
    base->loadHeader();
    // Each message has just the recipient subfield, 8 + 3 bytes, so headers are 87 bytes apart.
    // The written date is at offset 36 of the header.
    EXPECT_EQ(le32At(jhr, 1024 + (number - 1) * (76 + 11) + 36), c.seconds);
    EXPECT_EQ(base->getDateText(), ShortText(c.date));
    EXPECT_EQ(base->getTimeText(), ShortText(c.timeBack));
  }
}

TEST_F(JamWriteTest, FlagsAndAreaKindsMapToAttributeBits) {
  using Setter = void (JamBase::*)(bool);
  using Query = bool (JamBase::*)();
  // A bit of 0 marks a flag that has no place in the stored attributes: it can be set, but it is
  // gone after a save and a load.
  const struct {
    const char* name;
    Setter set;
    Query has;
    std::uint32_t bit;
  } flags[] = {
      {"local", &JamBase::setLocalFlag, &JamBase::hasLocalFlag, 0x00000001},
      {"private", &JamBase::setPrivateFlag, &JamBase::hasPrivateFlag, 0x00000004},
      {"received", &JamBase::setReceivedFlag, &JamBase::hasReceivedFlag, 0x00000008},
      {"sent", &JamBase::setSentFlag, &JamBase::hasSentFlag, 0x00000010},
      {"kill/sent", &JamBase::setKillSentFlag, &JamBase::hasKillSentFlag, 0x00000020},
      {"crash", &JamBase::setCrashFlag, &JamBase::hasCrashFlag, 0x00000100},
      {"file request", &JamBase::setFileRequestFlag, &JamBase::hasFileRequestFlag, 0x00001000},
      {"file attach", &JamBase::setFileAttachFlag, &JamBase::hasFileAttachFlag, 0x00002000},
      {"receipt request", &JamBase::setReceiptRequestFlag, &JamBase::hasReceiptRequestFlag,
       0x00010000},
      {"audit request", &JamBase::setAuditRequestFlag, &JamBase::hasAuditRequestFlag, 0x00020000},
      {"is receipt", &JamBase::setIsReceiptFlag, &JamBase::hasIsReceiptFlag, 0},
  };
  auto base = createAndOpen("FLAGS");
  // With a type bit in the attributes, the exact comparison with f.bit below would fail.
  base->setAreaKind(3);  // no type bit
  std::int32_t number = 0;
  for (const auto& f : flags) {
    SCOPED_TRACE(f.name);
    base->beginNewMessage();
    (base.get()->*f.set)(true);
    ASSERT_EQ(base->saveMessage(), 0);
    ++number;
    base->setScanPosition(number);
    base->loadHeader();
    // The whole attribute word must equal the one bit, so this also proves that beginNewMessage
    // clears the flag set for the message before. These messages have no subfields, so headers are
    // 76 bytes apart.
    EXPECT_EQ(le32At(readFile("FLAGS.jhr"), 1024 + (number - 1) * 76 + 52), f.bit);
    EXPECT_EQ((base.get()->*f.has)(), f.bit != 0);
    (base.get()->*f.set)(false);
    EXPECT_FALSE((base.get()->*f.has)());
  }

  // Indexed by area kind. The message numbers run on from the flag cases, since both parts save
  // into the same base.
  const std::uint32_t typeBits[] = {0x00800000, 0x01000000, 0x02000000, 0};
  for (std::uint16_t kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    base->setAreaKind(kind);
    base->beginNewMessage();  // the kind stays from message to message
    ASSERT_EQ(base->saveMessage(), 0);
    ++number;
    EXPECT_EQ(le32At(readFile("FLAGS.jhr"), 1024 + (number - 1) * 76 + 52), typeBits[kind]);
  }
}

TEST_F(JamWriteTest, FileRequestStoresTheSubjectAsRequestedFile) {
  auto base = createAndOpen("FREQ");
  base->beginNewMessage();
  base->setFileRequestFlag(true);
  base->setSubject("FILES.LST");
  ASSERT_EQ(base->saveMessage(), 0);
  // Offset 1100 is 1024 + 76, the first subfield. With the file request flag set the subject is
  // stored as type 0B instead of the ordinary subject type 06.
  EXPECT_EQ(hexDump(readFile("FREQ.jhr").substr(1100)),
            hexDump(fromHex("0B00 0000 09000000") + "FILES.LST"));

  base->setScanPosition(1);
  base->loadHeader();
  EXPECT_EQ(base->getSubject(), ShortText("FILES.LST"));
  base->setFileRequestFlag(false);
  // updateHeader rewrites only the fixed part, so the type 0B subfield stays on disk. Loading
  // again then ignores it, because the attribute that gives it its meaning is off.
  base->updateHeader();
  base->loadHeader();
  EXPECT_EQ(base->getSubject(), ShortText("")) << "only while the attribute is set";
}

TEST_F(JamWriteTest, ReadingBeforeComposingLeavesNoStrayLineEnd) {
  auto base = createAndOpen("MIX");
  base->beginNewMessage();
  base->setRecipientName("All");
  base->appendText("no line end");
  ASSERT_EQ(base->saveMessage(), 0);
  base->scanFrom(1);
  base->loadHeader();
  base->restartText();
  while (!base->textEnded()) (void)base->nextTextLine(5);
  // The reader must be left in the wrapped state here, otherwise the second save would not test
  // whether that state leaks into the new message.
  ASSERT_TRUE(base->lineWasWrapped());

  base->beginNewMessage();
  base->setRecipientName("All");
  ASSERT_EQ(base->saveMessage(), 0);
  // The second message has no text at all and must add no bytes, not even a line end.
  EXPECT_EQ(readFile("MIX.jdt"), "no line end\r\n");
}

// A failure on the way: nothing half-stored is reachable, nothing stored
// before is changed, the base is not left locked, and the next save works.
TEST_F(JamWriteTest, AFailedSaveLeavesTheBaseAsItWas) {
  // A full disk and a short write both come back as disk full, a failed size query as a read fault
  // and a refused lock as access denied. Each fault names the file and which call on it fails,
  // counted from the moment the fault is added, so the first save does not use it up.
  const struct {
    const char* what;
    Fault fault;
    ResultCode result;
  } cases[] = {
      {"text write", {FaultOp::kWrite, ".jdt", 1, false, FaultKind::kNoSpace}, kIoDiskFull},
      {"text size", {FaultOp::kSize, ".jdt", 1, false, FaultKind::kIoError}, kIoReadFault},
      {"header write", {FaultOp::kWrite, ".jhr", 1, false, FaultKind::kShortWrite}, kIoDiskFull},
      {"subfield write", {FaultOp::kWrite, ".jhr", 2, false, FaultKind::kShortWrite}, kIoDiskFull},
      {"index write", {FaultOp::kWrite, ".jdx", 1, false, FaultKind::kShortWrite}, kIoDiskFull},
      {"counts write", {FaultOp::kWrite, ".jhr", 2, false, FaultKind::kShortWrite}, kIoDiskFull},
      {"lock", {FaultOp::kLock, ".jhr", 1, false, FaultKind::kIoError}, kIoAccessDenied},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "F" + std::to_string(n++);
    auto base = createAndOpen(name);
    ASSERT_EQ(saveSimple(*base, "All", "First"), 0);
    const std::string jhr = readFile(name + ".jhr");
    const std::string jdt = readFile(name + ".jdt");
    const std::string jdx = readFile(name + ".jdx");

    host_.addFault(c.fault);
    EXPECT_EQ(saveSimple(*base, "All", "Lost"), c.result);
    host_.clearFaults();

    EXPECT_EQ(base->getHighestNumber(), 1);
    // Only the old length is compared: a failed save may leave bytes after it, but none within it
    // may change. For the .jhr this covers the counts in the fixed header too.
    EXPECT_EQ(readFile(name + ".jhr").substr(0, jhr.size()), jhr) << "fixed header and message 1";
    EXPECT_EQ(readFile(name + ".jdt").substr(0, jdt.size()), jdt);
    EXPECT_EQ(readFile(name + ".jdx").substr(0, jdx.size()), jdx);
    std::unique_ptr<File> other;
    ASSERT_EQ(host_.openFile(pathOf(name + ".jhr"), OpenMode::kReadWrite, other), 0);
    // A second handle can take the lock only if the failed save released it. It has to give it
    // back at once, because the next save needs the lock itself.
    EXPECT_EQ(other->lockRange(0, 1), 0) << "the base is not left locked";
    ASSERT_EQ(other->unlockRange(0, 1), 0);

    ASSERT_EQ(saveSimple(*base, "All", "Second", "Again"), 0);
    // The lost message used up no number.
    EXPECT_EQ(base->getMessageNumber(), 2);
    // A separate handle has to find everything in the files, so state that the writing handle
    // keeps in memory cannot hide a bad record.
    auto reader = openExisting(name);
    EXPECT_EQ(reader->countMessages(), 2);
    std::vector<ShortText> subjects;
    for (reader->scanFrom(1); reader->scanFound(); reader->scanForward()) {
      reader->loadHeader();
      subjects.push_back(reader->getSubject());
      reader->restartText();
      // The subject was pushed just before, so a size of 1 means the first message. Reading
      // "Again" for the second shows that its text offset does not point at leftovers of the lost
      // save.
      EXPECT_EQ(reader->nextTextLine(79), ShortText(subjects.size() == 1 ? "Text" : "Again"));
    }
    EXPECT_EQ(subjects, (std::vector<ShortText>{"First", "Second"}));
  }
}

}  // namespace
}  // namespace tavrino::testing
