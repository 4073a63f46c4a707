// Reading Fido *.MSG directories: the number scan, header fields, the date
// forms, zones and points from control lines, the end of the text, the
// attribute bits of stored files, the addressee search, deletion and the
// last-read file.  The files read are built byte by byte from the layout.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/host.h"
#include "msgbase/fido/fido_base.h"
#include "tests/msgbase/fido/fido_fixture.h"
#include "tests/support/scratch_dir.h"

namespace tavrino {
namespace {

using testing::fromHex;
using testing::hexDump;
using testing::RawMessage;
using testing::rawMessageBytes;
using testing::ScratchDir;

// Each test owns a scratch directory, fills it with raw message files through put, then reads them
// back through a FidoBase on the real system host. Expectations therefore rest on bytes laid out
// apart from the class's own writing code.
class FidoRead : public ::testing::Test {
 protected:
  // Returns a new reader with no message loaded. Loops that rewrite 2.msg call this again for each
  // case, so nothing read from the previous case can carry over.
  std::unique_ptr<FidoBase> open() {
    auto base = std::make_unique<FidoBase>(systemHost());
    base->setLocation(dir_.path());
    return base;
  }

  void put(const std::string& name, const RawMessage& message) {
    dir_.write(name, rawMessageBytes(message));
  }

  // Loads the single message 2 holding text.
  std::unique_ptr<FidoBase> loadText(const std::string& text) {
    // The text goes into the file as given, so a caller that wants a terminating zero byte must
    // put it in the string.
    RawMessage message;
    message.text = text;
    put("2.msg", message);
    auto base = open();
    // Starting at 1 finds message 2, the only file here. The scan only picks the message;
    // loadHeader then reads the one at the scan position.
    base->scanFrom(1);
    base->loadHeader();
    return base;
  }

  // Every line up to the end of the text.
  static std::vector<std::string> lines(FidoBase& base, std::uint16_t maxLen = 79) {
    // The end is noticed by a read that runs into it, not by the line before it. Text ending in a
    // carriage return thus gives one more, empty line: "One\rTwo\r" yields "One", "Two" and "",
    // while "One\rTwo" yields just the two.
    std::vector<std::string> out;
    while (!base.textEnded()) out.push_back(base.nextTextLine(maxLen).str());
    return out;
  }

  ScratchDir dir_;
};

using Lines = std::vector<std::string>;

// Builds a message for the tests that care about names only. With the default attributes of 0 it
// counts as not yet received, which the addressee search depends on.
RawMessage addressed(const std::string& from, const std::string& to, const std::string& subject,
                     std::uint16_t attributes = 0) {
  RawMessage message;
  message.from = from;
  message.to = to;
  message.subject = subject;
  message.attributes = attributes;
  return message;
}

// Messages 2, 5 and 9 are the ones that count. The others each fail for one reason: no number in
// the name, another extension, a leading dot, or being a directory.
TEST_F(FidoRead, ScansMessageNumbersOnly) {
  put("2.msg", {});
  put("5.MSG", {});  // found under any case
  put("9.Msg", {});
  put("README.MSG", {});
  put("3.txt", {});
  put(".4.msg", {});  // hidden
  dir_.makeDir("7.MSG");
  auto base = open();

  // No message has number 3, since 3.txt is not one, so the scan settles on the next higher
  // number, 5. Running off the end after 9 sets the message number to 0.
  base->scanFrom(3);
  EXPECT_EQ(base->getMessageNumber(), 5);
  base->scanForward();
  EXPECT_EQ(base->getMessageNumber(), 9);
  base->scanForward();
  EXPECT_EQ(base->getMessageNumber(), 0);
  EXPECT_FALSE(base->scanFound());

  // The forward scan has run out, so the position is set by hand before walking down. The step
  // goes to the next lower number, hence 5 and not 9 itself.
  base->setScanPosition(9);
  base->scanBackward();
  EXPECT_EQ(base->getScanPosition(), 5);
  base->scanBackward();
  EXPECT_EQ(base->getScanPosition(), 2);
  base->scanBackward();
  EXPECT_FALSE(base->scanFound());

  base->scanFrom(1);
  EXPECT_TRUE(base->scanFound());
  // The ordinal of the first message is its number, 2, and not its place 1 in the directory.
  EXPECT_EQ(base->getOrdinal(), 2);
  EXPECT_EQ(base->countMessages(), 3);
  EXPECT_EQ(base->getHighestNumber(), 9);
}

TEST_F(FidoRead, EmptyOrMissingDirectory) {
  auto base = open();
  base->scanFrom(1);
  EXPECT_FALSE(base->scanFound());
  EXPECT_EQ(base->countMessages(), 0);

  FidoBase missing(systemHost());
  missing.setLocation(dir_.file("no/such/dir"));
  EXPECT_FALSE(missing.baseExists());
  missing.scanFrom(1);
  EXPECT_FALSE(missing.scanFound());
  // With no messages the highest number is 1, not 0. New messages are numbered above it, so the
  // first one saved becomes 2.
  EXPECT_EQ(missing.getHighestNumber(), 1);
  EXPECT_EQ(missing.createBase(0, 0), 0);  // makes both missing levels
  EXPECT_TRUE(missing.baseExists());
}

TEST_F(FidoRead, LoadsHeaderFields) {
  RawMessage message;
  // Names have 36 bytes and the subject 72, each with a closing zero, so 35 and 71 characters are
  // the longest that fit. Reading them whole shows that no character is lost at the limit.
  message.from = std::string(35, 'F');
  message.to = "Sysop";
  message.subject = std::string(71, 'S');
  message.destNode = 3;
  message.origNode = 4;
  // Above 32767, so a getter that went through a signed 16-bit value would return a negative
  // number.
  message.cost = 0xBEEF;
  message.origNet = 5020;
  message.destNet = 250;
  message.replyTo = 0xFFFF;  // unsigned
  message.nextReply = 12;
  message.text = "Hello\r";
  put("2.msg", message);

  auto base = open();
  base->scanFrom(1);
  base->loadHeader();
  EXPECT_EQ(base->getSenderName(), ShortText(std::string(35, 'F')));
  EXPECT_EQ(base->getRecipientName(), ShortText("Sysop"));
  EXPECT_EQ(base->getSubject(), ShortText(std::string(71, 'S')));
  EXPECT_EQ(base->getMessageCost(), 0xBEEF);
  EXPECT_EQ(base->getReplyToNumber(), 65535);
  EXPECT_EQ(base->getFirstReplyNumber(), 12);
  EXPECT_EQ(base->getDateText(), ShortText("01-01-94"));
  EXPECT_EQ(base->getTimeText(), ShortText("12:34"));
  NetAddress orig, dest;
  base->getOriginAddress(orig);
  base->getDestinationAddress(dest);
  // The header holds only net and node. Without control lines the zone is the default, 1, and the
  // point is 0. The order in the braces is zone, net, node, point.
  EXPECT_EQ(orig, (NetAddress{1, 5020, 4, 0}));
  EXPECT_EQ(dest, (NetAddress{1, 250, 3, 0}));
  EXPECT_TRUE(base->isExportPending());
  EXPECT_FALSE(base->isMessageDeleted());
  EXPECT_EQ(base->getAreaNumber(), 0);
  EXPECT_EQ(lines(*base), (Lines{"Hello", ""}));
}

// Stores one flag at a time and asks for all of them, so a getter that tests the wrong bit fails
// twice: on its own flag and on the one it took by mistake.
TEST_F(FidoRead, AttributeBitsMapToFlags) {
  using Getter = bool (MessageBase::*)();
  struct Flag {
    const char* name;
    std::uint16_t bit;
    Getter getter;
  };
  // These bits add up to 0x799F. The mask 0x8660 used below is the exact complement in 16 bits, so
  // a flag added here must also leave that mask.
  const Flag flags[] = {
      {"Private", 0x0001, &MessageBase::hasPrivateFlag},
      {"Crash", 0x0002, &MessageBase::hasCrashFlag},
      {"Received", 0x0004, &MessageBase::hasReceivedFlag},
      {"Sent", 0x0008, &MessageBase::hasSentFlag},
      {"File attached", 0x0010, &MessageBase::hasFileAttachFlag},
      {"Kill/Sent", 0x0080, &MessageBase::hasKillSentFlag},
      {"Local", 0x0100, &MessageBase::hasLocalFlag},
      {"File request", 0x0800, &MessageBase::hasFileRequestFlag},
      {"Return-receipt request", 0x1000, &MessageBase::hasReceiptRequestFlag},
      {"Is-return-receipt", 0x2000, &MessageBase::hasIsReceiptFlag},
      {"Audit request", 0x4000, &MessageBase::hasAuditRequestFlag},
  };
  for (const Flag& stored : flags) {
    SCOPED_TRACE(stored.name);
    RawMessage message;
    // The bits without a flag of the interface are set as well: they must
    // not show as any flag.
    message.attributes = static_cast<std::uint16_t>(stored.bit | 0x8660);
    put("2.msg", message);
    auto base = open();
    base->scanFrom(1);
    base->loadHeader();
    for (const Flag& asked : flags) {
      // Both loops run over the same array, so comparing addresses tells whether the flag asked
      // for is the one stored.
      EXPECT_EQ((base.get()->*asked.getter)(), &asked == &stored) << asked.name;
    }
  }
}

// On a loaded message each setter changes its one bit in the stored file
// at once; the bits other software uses stay as they are.
TEST_F(FidoRead, AttributeSettersChangeTheStoredFile) {
  using Setter = void (MessageBase::*)(bool);
  const Setter setters[] = {
      &MessageBase::setPrivateFlag,    &MessageBase::setCrashFlag,
      &MessageBase::setReceivedFlag,   &MessageBase::setSentFlag,
      &MessageBase::setFileAttachFlag, &MessageBase::setKillSentFlag,
      &MessageBase::setLocalFlag,      &MessageBase::setFileRequestFlag,
      &MessageBase::setReceiptRequestFlag, &MessageBase::setIsReceiptFlag,
      &MessageBase::setAuditRequestFlag,
  };
  RawMessage message;
  // Starts with just the bits that have no setter. They lie in the file low byte first, as 60 86
  // at offset 186.
  message.attributes = 0x8660;
  message.text = "Text\r";
  put("2.msg", message);
  const std::string before = dir_.read("2.msg");

  auto base = open();
  base->scanFrom(1);
  base->loadHeader();
  base->setReceivedFlag(true);
  // Read before any updateHeader call, which shows that the setter itself wrote the file: 0x8660 |
  // 0x0004 is 0x8664, stored as 64 86.
  EXPECT_EQ(hexDump(dir_.read("2.msg").substr(186, 2)), hexDump(fromHex("64 86")));
  for (const Setter setter : setters) (base.get()->*setter)(true);
  base->updateHeader();
  // The setters cover 0x799F; together with the 0x8660 already there, all 16 bits are set.
  EXPECT_EQ(hexDump(dir_.read("2.msg").substr(186, 2)), hexDump(fromHex("ff ff")));
  for (const Setter setter : setters) (base.get()->*setter)(false);
  // Destroying the object first means that anything it might still write on closing is part of the
  // comparison.
  base.reset();
  EXPECT_EQ(hexDump(dir_.read("2.msg")), hexDump(before));  // nothing else moved
}

TEST_F(FidoRead, HeaderDateForms) {
  struct Case {
    const char* stored;
    const char* date;
    const char* time;
  };
  // Results are month-day-year with a two-digit year, and the seconds are dropped. An unknown
  // month becomes 00 while day, year and time are kept; a text in no known form gives one fixed
  // date and time instead of an error.
  const Case cases[] = {
      {"01 Jan 94  12:34:56", "01-01-94", "12:34"},  // two blanks before the time
      {"01 Jan 94 12:34:56", "01-01-94", "12:34"},   // one blank
      {" 7 mar 26  09:05:00", "03-07-26", "09:05"},  // blanks become zeros
      {"Sat  1 Jan 94 12:34", "01-01-94", "12:34"},  // weekday in front
      {"Sun 16 Feb 97 23:59", "02-16-97", "23:59"},
      {"15-08-1995 07:30", "08-15-95", "07:30"},     // day-month-year
      {"07 Xyz 26  09:05:00", "00-07-26", "09:05"},  // unknown month
      {"1994/01/01 12:34", "09-06-89", "19:76"},     // not a known form
      {"yesterday", "09-06-89", "19:76"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    RawMessage message;
    message.dateText = c.stored;
    put("2.msg", message);
    auto base = open();
    base->scanFrom(1);
    base->loadHeader();
    EXPECT_EQ(base->getDateText(), ShortText(c.date));
    EXPECT_EQ(base->getTimeText(), ShortText(c.time));
  }
}

TEST_F(FidoRead, ZonesAndPointsFromControlLines) {
  struct Case {
    const char* name;
    std::string text;
    std::int16_t defaultZone;
    NetAddress dest, orig;  // net 250 node 3 to net 5020 node 4
  };
  // INTL names the destination first, then the origin. Only the zones are taken from it: "INTL
  // 2:1/1 3:1/1" still leaves 250/3 and 5020/4 from the header. A zone that cannot be read becomes
  // 0, not the default zone. The mark before FMPT is a separate literal because F is a hex digit
  // and would otherwise join the \x01 escape.
  const Case cases[] = {
      {"no control lines", "Hello\r", 1, {1, 250, 3, 0}, {1, 5020, 4, 0}},
      {"another default zone", "Hello\r", 2, {2, 250, 3, 0}, {2, 5020, 4, 0}},
      {"at the top, one per line",
       "\x01INTL 2:250/3 3:5020/4\r\x01TOPT 6\r\x01" "FMPT 9\rHello\r", 1,
       {2, 250, 3, 6}, {3, 5020, 4, 9}},
      {"CR LF line ends",
       "\x01INTL 2:250/3 3:5020/4\r\n\x01" "FMPT 9\r\n\x01TOPT 6\r\n", 1,
       {2, 250, 3, 6}, {3, 5020, 4, 9}},
      {"after the body, marks or not, any case",
       "Hello\rWorld\r\x01intl 4:250/3 5:5020/4\rFMPT 7\r", 1, {4, 250, 3, 0}, {5, 5020, 4, 7}},
      {"after a line longer than the reader's 128",
       std::string(300, 'x') + "\r\x01INTL 2:1/1 3:1/1\r", 1, {2, 250, 3, 0}, {3, 5020, 4, 0}},
      {"after an empty line", "Hello\rWorld\r\rINTL 2:250/3 3:5020/4\r", 1, {2, 250, 3, 0},
       {3, 5020, 4, 0}},
      {"malformed zones and points", "\x01INTL x:250/3 5020/4\r\x01TOPT abc\r\x01TOPT\r", 1,
       {0, 250, 3, 0}, {0, 5020, 4, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawMessage message;
    message.destNet = 250;
    message.destNode = 3;
    message.origNet = 5020;
    message.origNode = 4;
    message.text = c.text + '\0';
    put("2.msg", message);
    auto base = open();
    // Differs from 1 in one case, which shows that the fallback zone comes from this setting and
    // is not fixed.
    base->setDefaultZone(c.defaultZone);
    base->scanFrom(1);
    base->loadHeader();
    NetAddress dest, orig;
    base->getDestinationAddress(dest);
    base->getOriginAddress(orig);
    EXPECT_EQ(dest, c.dest);
    EXPECT_EQ(orig, c.orig);
    // The scan leaves the reader at the start of the text.
    EXPECT_EQ(base->tellTextPosition(), 190);
    EXPECT_FALSE(base->textEnded());
  }
}

// A zero byte ends the text for the reader wherever it stands.
TEST_F(FidoRead, ZeroByteEndsTheText) {
  struct Case {
    const char* name;
    std::string text;
    Lines lines;
  };
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes inside the strings; a plain literal would be cut at the
  // first one. A zero right after a carriage return leaves a last empty line, whereas a zero
  // within a line ends that line and adds none.
  const Case cases[] = {
      {"terminator", "One\rTwo\r\0"s, {"One", "Two", ""}},
      {"no terminator", "One\rTwo"s, {"One", "Two"}},
      {"zero in the second line", "One\rTw\0o\rThree\r\0"s, {"One", "Tw"}},
      {"zero in the third line", "One\rTwo\rThr\0ee\r\0"s, {"One", "Two", "Thr"}},
      {"zero in the first line", "On\0e\rTwo\r"s, {"On"}},
      {"empty text", "\0"s, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = loadText(c.text);
    EXPECT_EQ(lines(*base), c.lines);
    EXPECT_EQ(base->nextTextChar(), '\0');
    base->restartText();
    // The end is not final: restarting makes the text readable again. For the empty text the first
    // character is the terminator itself.
    EXPECT_EQ(base->nextTextChar(), c.text[0]);
  }
}

// A zero byte up to the end of the second line is the end of the text, even
// for a reader that seeks past it; later, a zero only stops the reading at
// it and the text runs on to the end of the file.
TEST_F(FidoRead, WhereTheTextEnds) {
  using namespace std::string_literals;
  // The text starts at 190, after the header, so "One\r" takes 190 to 193 and T is at 194.
  auto base = loadText("One\rT\0wo\r"s);  // the zero at 195
  base->seekTextPosition(196);
  EXPECT_EQ(base->nextTextChar(), '\0');
  EXPECT_TRUE(base->textEnded());

  // Here "One\rTwo\r" fills 190 to 197, which puts the zero in the third line, and the byte after
  // it can still be reached by seeking.
  base = loadText("One\rTwo\rT\0hree\r"s);  // the zero at 199
  base->seekTextPosition(199);
  EXPECT_EQ(base->nextTextChar(), '\0');
  base->seekTextPosition(200);
  EXPECT_EQ(base->nextTextChar(), 'h');
}

TEST_F(FidoRead, CharactersAndPositions) {
  auto base = loadText(std::string("AB\r\0", 4));
  EXPECT_EQ(base->nextTextChar(), 'A');
  EXPECT_EQ(base->tellTextPosition(), 191);
  base->seekTextPosition(192);
  EXPECT_EQ(base->nextTextChar(), '\r');
  // Having read the last character is not yet the end. The position is now 193, on the terminator,
  // and the next read sets the flag without moving further.
  EXPECT_FALSE(base->textEnded());
  EXPECT_EQ(base->nextTextChar(), '\0');  // the first read past the end
  EXPECT_TRUE(base->textEnded());
  EXPECT_EQ(base->tellTextPosition(), 193);
}

// Where this format's line reader differs from the shared one.
TEST_F(FidoRead, LineReaderAtTheEnd) {
  auto base = loadText(std::string("Text\r\0", 6));
  EXPECT_EQ(base->nextTextLine(79), ShortText("Text"));
  EXPECT_FALSE(base->lineWasWrapped());
  EXPECT_EQ(base->nextTextLine(79), ShortText(""));
  EXPECT_TRUE(base->textEnded());
  // A call after the end returns nothing and counts as wrapped.
  EXPECT_EQ(base->nextTextLine(79), ShortText(""));
  EXPECT_TRUE(base->lineWasWrapped());

  // Only control lines: the reader runs into the end after the last one.
  base = loadText(std::string("\x01" "A\r\x01" "B\r\0", 7));
  // Both lines start with the control mark and are skipped, so no visible text is left to return.
  EXPECT_EQ(base->nextVisibleLine(79), ShortText(""));
  EXPECT_TRUE(base->textEnded());
}

TEST_F(FidoRead, MissingMessageLoadsNothing) {
  put("2.msg", addressed("From", "To", "Subject"));
  auto base = open();
  base->scanFrom(1);
  base->loadHeader();
  // Makes sure the fields were filled, so that the empty values below prove clearing and not a
  // load that never worked.
  ASSERT_EQ(base->getSenderName(), ShortText("From"));
  // The position can be set to a number with no file. Loading there must drop the data of message
  // 2 and report the message as deleted.
  base->setScanPosition(3);
  base->loadHeader();
  EXPECT_TRUE(base->isMessageDeleted());
  EXPECT_EQ(base->getSenderName(), ShortText(""));
  EXPECT_EQ(base->getSubject(), ShortText(""));
  EXPECT_EQ(base->getMessageCost(), 0);
  EXPECT_FALSE(base->hasPrivateFlag());
  EXPECT_EQ(base->nextTextLine(79), ShortText(""));
  EXPECT_TRUE(base->textEnded());
  EXPECT_FALSE(dir_.exists("3.msg"));  // loading never creates the file
}

TEST_F(FidoRead, RemoveMessage) {
  put("2.msg", {});
  put("3.MSG", {});
  auto base = open();
  base->scanFrom(3);
  base->loadHeader();  // the file is open while it is removed
  EXPECT_FALSE(base->isMessageDeleted());
  EXPECT_EQ(base->removeMessage(), 0);
  EXPECT_TRUE(base->isMessageDeleted());
  EXPECT_FALSE(dir_.exists("3.MSG"));
  // A second removal reports the missing file instead of succeeding quietly.
  EXPECT_EQ(base->removeMessage(), kIoFileNotFound);
  EXPECT_EQ(base->countMessages(), 1);
  base->scanFrom(1);
  // From message 2 the scan must find nothing above: number 3 was listed earlier and must not come
  // back after its removal.
  base->scanForward();
  EXPECT_FALSE(base->scanFound());
}

TEST_F(FidoRead, AddresseeSearchSkipsReceivedMessages) {
  // The name matches, but bit 0x0004 marks the message as received, so the search passes over it
  // and first stops at 3.
  put("2.msg", addressed("x", "Bob", "received already", 0x0004));
  put("3.msg", addressed("x", "alice", "to the alias"));
  put("4.msg", addressed("x", "Carol", "to someone else"));
  put("6.msg", addressed("x", "BOB", "to the name"));
  auto base = open();
  // A message matches if it is addressed to either name, without regard to case: 3 matches through
  // the second name, 6 through the first. Message 4 matches neither.
  base->startAddresseeScan("bob", "Alice");
  ASSERT_TRUE(base->addresseeFound());
  EXPECT_EQ(base->getMessageNumber(), 3);
  EXPECT_EQ(base->getSubject(), ShortText("to the alias"));  // loaded
  base->continueAddresseeScan();
  ASSERT_TRUE(base->addresseeFound());
  EXPECT_EQ(base->getMessageNumber(), 6);
  base->continueAddresseeScan();
  EXPECT_FALSE(base->addresseeFound());
}

TEST_F(FidoRead, LastReadMarks) {
  auto base = open();
  {
    SCOPED_TRACE("missing file");
    EXPECT_EQ(base->readLastReadMark(0), 0);
    base->writeLastReadMark(0, 0x12345);  // the low 16 bits
    // Each mark takes two bytes, low byte first, at twice its index. 0x12345 is cut to 0x2345 and
    // stored as 45 23.
    EXPECT_EQ(hexDump(dir_.read("LastRead")), hexDump(fromHex("45 23")));
  }
  {
    SCOPED_TRACE("a slot past the end of a 4-byte file");
    dir_.write("LastRead", fromHex("01 00 02 00"));
    EXPECT_EQ(base->readLastReadMark(1), 2);
    EXPECT_EQ(base->readLastReadMark(3), 0);
    // Slot 3 starts at byte 6 of a file that ends at 4, so the skipped slot 2 is filled with zeros
    // and slots 0 and 1 stay as they were.
    base->writeLastReadMark(3, 7);
    EXPECT_EQ(hexDump(dir_.read("LastRead")), hexDump(fromHex("01 00 02 00 00 00 07 00")));
    EXPECT_EQ(base->readLastReadMark(3), 7);
    base->writeLastReadMark(1, 0xFFFF);
    EXPECT_EQ(base->readLastReadMark(1), 65535);  // unsigned
    // A negative index reads as 0, like a slot beyond the end of the file.
    EXPECT_EQ(base->readLastReadMark(-1), 0);
  }
}

TEST_F(FidoRead, LastReadFileUnderAnotherCase) {
  dir_.write("LASTREAD", fromHex("05 00"));
  auto base = open();
  EXPECT_EQ(base->readLastReadMark(0), 5);
  // The write must go to the file found under the other case. A second file named LastRead would
  // split the marks between two files.
  base->writeLastReadMark(1, 9);
  EXPECT_EQ(hexDump(dir_.read("LASTREAD")), hexDump(fromHex("05 00 09 00")));
  EXPECT_FALSE(dir_.exists("LastRead"));
}

}  // namespace
}  // namespace tavrino
