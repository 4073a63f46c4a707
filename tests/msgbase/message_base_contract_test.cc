// The contract every message-base format keeps, run over each format through
// the factory: save, scan, load, header fields and flags, read text lines,
// mark received, addressee search, remove and last-read marks.  Each format
// adds itself to the instantiation below the tests with the identifier of a
// base in a scratch directory and the few expectations in which formats
// differ by design.  Numbers are never assumed: each test uses the numbers
// that saveMessage and getMessageNumber report.
//
// At the end, the shared line reader over an in-memory text, for each way
// a format may report the end of its text.

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/host.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/factory.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/message_base.h"
#include "tests/support/child_process.h"
#include "tests/support/fault_host.h"
#include "tests/support/scratch_dir.h"

namespace tavrino {
namespace {

using testing::FaultHost;
using testing::FaultKind;
using testing::FaultOp;
using testing::runInChild;
using testing::waitFor;
using testing::ScratchDir;

struct FormatUnderTest {
  const char* name;
  // The area identifier of a base that lives in the directory dir.
  std::string (*identifier)(const std::string& dir);
  // getTimeText of a message written at 09:05.  Readers take the hour from
  // characters 1-2 and the minute from 4-5; a format may pad the hour with a
  // blank instead of a zero.
  const char* timeAtNineOhFive;
  // setIsReceiptFlag is kept (a format without a bit for it ignores it).
  bool keepsIsReceipt;
  // saveMessage ends a text whose last line has no carriage return, so that
  // line reads back as ended rather than wrapped.
  bool endsLastLine;
  // setMessageCost is kept (a format without a cost field ignores it).
  bool keepsCost = true;
  // A removed message reads as deleted (formats whose removed messages
  // leave the index answer false).
  bool marksRemoved = true;
  // Settings a format needs beside its identifier, given to every base
  // made in dir before it is opened.
  void (*prepare)(MessageBase& base, const std::string& dir) = nullptr;
  // removeMessage only marks the message: scans and counts still see it.
  bool removedStayInScans = false;
  // The format has no bit for an audit request, so setAuditRequestFlag is
  // ignored.
  bool dropsAuditRequest = false;
  // lockBase holds something that keeps other processes' writers out.
  bool holdsLock = true;

  friend void PrintTo(const FormatUnderTest& format, std::ostream* out) { *out << format.name; }
};

struct Message {
  std::string from = "Sysop";
  std::string to = "All";
  std::string subject = "Subject";
  std::string text = "Body\r";
  bool privateFlag = false;
  bool receivedFlag = false;
  NetAddress orig{2, 5020, 1, 0};
  NetAddress dest{2, 250, 7, 0};
  std::int32_t replyTo = 0;
  std::int32_t firstReply = 0;
  std::uint16_t cost = 0;
};

// (text, wrapped) of each line read.
using Lines = std::vector<std::pair<std::string, bool>>;

// The lines of the current message's text.  A last empty, unended line
// read only to run into the end is not kept: formats differ in whether the
// end shows before or after that read.
Lines readLines(MessageBase& base, std::uint16_t maxLen) {
  Lines lines;
  base.restartText();
  while (!base.textEnded()) {
    const ShortText line = base.nextTextLine(maxLen);
    if (line.empty() && base.lineWasWrapped() && base.textEnded()) break;
    lines.emplace_back(line.str(), base.lineWasWrapped());
  }
  return lines;
}

struct WrapCase {
  const char* name;
  std::uint16_t maxLen;
  std::string text;
  Lines lines;
};

// Texts whose last line is ended, so that every format reads them alike.
std::vector<WrapCase> wrapCases() {
  return {
      {"a line of exactly maxLen with a blank is cut at the blank", 10, "abcd efghi\rnext\r",
       {{"abcd ", true}, {"efghi", false}, {"next", false}}},
      {"a line of exactly maxLen without a blank leaves its carriage return", 10,
       "abcdefghij\rnext\r", {{"abcdefghij", true}, {"", false}, {"next", false}}},
      {"the same as the last line of the text", 4, "abcd\r", {{"abcd", true}, {"", false}}},
      {"a word longer than maxLen is split hard", 10, "abcdefghijklmno\r",
       {{"abcdefghij", true}, {"klmno", false}}},
      {"one blank is dropped after a wrapped line", 4, "abcd  ef\r",
       {{"abcd", true}, {" ef", false}}},
      {"blanks after a carriage return are kept", 79, "x\r  y\r", {{"x", false}, {"  y", false}}},
      {"empty lines are lines", 79, "\r\rz\r\r",
       {{"", false}, {"", false}, {"z", false}, {"", false}}},
      {"words wrap at the last blank that fits", 18,
       "The quick brown fox jumps over the lazy dog\r",
       {{"The quick brown ", true}, {"fox jumps over ", true}, {"the lazy dog", false}}},
      {"line feeds and soft carriage returns are dropped", 79, "a\nb\x8D" "c\r\nd\r",
       {{"abc", false}, {"d", false}}},
  };
}

// The scan position of the message with this number: formats position by
// message number or by record, so it is found by a scan.
std::int32_t positionOf(MessageBase& base, std::int32_t number) {
  for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
    base.loadHeader();
    if (base.getMessageNumber() == number) return base.getScanPosition();
  }
  ADD_FAILURE() << "no message " << number;
  return -1;
}

class MessageBaseContract : public ::testing::TestWithParam<FormatUnderTest> {
 protected:
  MessageBaseContract() {
    LocalTime now;
    now.parts = DateTimeParts{2026, 3, 7, 10, 11, 12};
    host_.setTime(now);
  }

  BaseHandle open() { return open(dir_); }

  BaseHandle open(const ScratchDir& dir) { return open(host_, dir); }

  BaseHandle open(Host& host, const ScratchDir& dir) {
    BaseHandle handle;
    const ShortText identifier(GetParam().identifier(dir.path()));
    EXPECT_TRUE(makeMessageBase(host, handle, identifier));
    if (!handle) return handle;
    if (GetParam().prepare != nullptr) GetParam().prepare(*handle, dir.path());
    if (!handle->baseExists()) {
      EXPECT_EQ(handle->createBase(0, 0), 0);
    }
    EXPECT_EQ(handle->openBase(), 0);
    return handle;
  }

  // Saves the message as the driver does, header after the text, and
  // returns its number (0 when it was not stored).
  static std::int32_t save(MessageBase& base, const Message& m) {
    base.beginNewMessage();
    base.appendControlLine("\x01PID: contract test");
    for (std::size_t at = 0; at < m.text.size(); at += 200) base.appendText(m.text.substr(at, 200));
    base.setSenderName(m.from);
    base.setRecipientName(m.to);
    base.setSubject(m.subject);
    base.setDateText("03-07-26");
    base.setTimeText("09:05:30");
    base.setPrivateFlag(m.privateFlag);
    base.setReceivedFlag(m.receivedFlag);
    base.setLocalFlag(true);
    base.setReplyToNumber(m.replyTo);
    base.setFirstReplyNumber(m.firstReply);
    base.setMessageCost(m.cost);
    base.setOriginAddress(m.orig);
    base.setDestinationAddress(m.dest);
    base.setAreaKind(kAreaKindNetmail);
    if (base.saveMessage() != 0) return 0;
    return base.getMessageNumber();
  }

  FaultHost host_{systemHost()};
  ScratchDir dir_;
};

TEST_P(MessageBaseContract, SavesScansAndLoadsHeaderFields) {
  // Points, zones differing between the ends, reply links and a cost on one
  // message only, so that nothing of it carries over into the next.
  const Message sent[] = {
      {.to = "Alice", .subject = "first", .text = "One\r", .privateFlag = true,
       .orig = {2, 5020, 1, 5}, .dest = {2, 250, 7, 3}, .replyTo = 1234, .firstReply = 4321,
       .cost = 25},
      {.to = "Bob", .subject = "second", .text = "Two\r"},
      {.from = "Point Sysop", .to = "Carol", .subject = "third", .text = "Three\r",
       .dest = {3, 100, 200, 0}},
  };
  std::vector<std::int32_t> numbers;
  {
    BaseHandle base = open();
    for (const Message& m : sent) numbers.push_back(save(*base, m));
    ASSERT_TRUE(closeMessageBase(base));
  }
  ASSERT_NE(numbers[0], 0);
  ASSERT_LT(numbers[0], numbers[1]);
  ASSERT_LT(numbers[1], numbers[2]);

  BaseHandle base = open();
  EXPECT_EQ(base->countMessages(), 3);
  EXPECT_EQ(base->getHighestNumber(), numbers[2]);
  std::size_t seen = 0;
  for (base->scanFrom(1); base->scanFound(); base->scanForward()) {
    SCOPED_TRACE(seen);
    ASSERT_LT(seen, std::size(sent));
    const Message& m = sent[seen];
    base->loadHeader();
    EXPECT_EQ(base->getMessageNumber(), numbers[seen]);
    EXPECT_EQ(base->getSenderName().str(), m.from);
    EXPECT_EQ(base->getRecipientName().str(), m.to);
    EXPECT_EQ(base->getSubject().str(), m.subject);
    EXPECT_EQ(base->getDateText().str(), "03-07-26");
    EXPECT_EQ(base->getTimeText().str(), GetParam().timeAtNineOhFive);
    EXPECT_EQ(base->getReplyToNumber(), m.replyTo);
    EXPECT_EQ(base->getFirstReplyNumber(), m.firstReply);
    EXPECT_EQ(base->getMessageCost(), GetParam().keepsCost ? m.cost : 0);
    EXPECT_EQ(base->hasPrivateFlag(), m.privateFlag);
    EXPECT_TRUE(base->hasLocalFlag());
    EXPECT_FALSE(base->hasCrashFlag());
    EXPECT_FALSE(base->hasReceivedFlag());
    EXPECT_FALSE(base->isMessageDeleted());
    NetAddress orig, dest;
    base->getOriginAddress(orig);
    base->getDestinationAddress(dest);
    EXPECT_EQ(addressText(orig).str(), addressText(m.orig).str());
    EXPECT_EQ(addressText(dest).str(), addressText(m.dest).str());
    base->restartText();
    EXPECT_EQ(base->nextVisibleLine(79).str(), m.text.substr(0, m.text.size() - 1));
    ++seen;
  }
  EXPECT_EQ(seen, std::size(sent));

  base->setScanPosition(positionOf(*base, numbers[2]));
  base->scanBackward();
  ASSERT_TRUE(base->scanFound());
  base->loadHeader();
  EXPECT_EQ(base->getMessageNumber(), numbers[1]);
  const std::int32_t second = base->getScanPosition();
  base->setScanPosition(positionOf(*base, numbers[0]));
  base->scanBackward();
  EXPECT_FALSE(base->scanFound());
  base->scanFrom(numbers[2] + 1);
  EXPECT_FALSE(base->scanFound());
  // A position taken from getScanPosition leads back to its message.
  base->setScanPosition(second);
  base->loadHeader();
  EXPECT_EQ(base->getSubject().str(), "second");
}

struct Flag {
  const char* name;
  void (MessageBase::*set)(bool);
  bool (MessageBase::*has)();
};

const Flag kFlags[] = {
    {"Local", &MessageBase::setLocalFlag, &MessageBase::hasLocalFlag},
    {"Received", &MessageBase::setReceivedFlag, &MessageBase::hasReceivedFlag},
    {"Private", &MessageBase::setPrivateFlag, &MessageBase::hasPrivateFlag},
    {"Crash", &MessageBase::setCrashFlag, &MessageBase::hasCrashFlag},
    {"Kill/Sent", &MessageBase::setKillSentFlag, &MessageBase::hasKillSentFlag},
    {"Sent", &MessageBase::setSentFlag, &MessageBase::hasSentFlag},
    {"File attached", &MessageBase::setFileAttachFlag, &MessageBase::hasFileAttachFlag},
    {"Receipt request", &MessageBase::setReceiptRequestFlag,
     &MessageBase::hasReceiptRequestFlag},
    {"Audit request", &MessageBase::setAuditRequestFlag, &MessageBase::hasAuditRequestFlag},
    {"Is receipt", &MessageBase::setIsReceiptFlag, &MessageBase::hasIsReceiptFlag},
    {"File request", &MessageBase::setFileRequestFlag, &MessageBase::hasFileRequestFlag},
};

TEST_P(MessageBaseContract, EachFlagIsKeptApartFromTheOthers) {
  const auto kept = [](const Flag& flag) {
    const std::string_view name = flag.name;
    if (name == "Audit request") return !GetParam().dropsAuditRequest;
    return GetParam().keepsIsReceipt || name != "Is receipt";
  };
  // For every flag one message with only that flag set and one with every
  // flag set and then that one cleared.
  std::vector<std::pair<std::int32_t, std::pair<const Flag*, bool>>> saved;
  {
    BaseHandle base = open();
    for (const Flag& flag : kFlags) {
      for (const bool alone : {true, false}) {
        base->beginNewMessage();
        base->appendLine("flags");
        base->setRecipientName("All");
        base->setSubject(flag.name);
        if (!alone) {
          for (const Flag& other : kFlags) ((*base).*other.set)(true);
        }
        ((*base).*flag.set)(alone);
        ASSERT_EQ(base->saveMessage(), 0);
        saved.push_back({base->getMessageNumber(), {&flag, alone}});
      }
    }
  }
  BaseHandle base = open();
  for (const auto& [number, what] : saved) {
    const auto& [flag, alone] = what;
    SCOPED_TRACE(std::string(alone ? "only " : "all but ") + flag->name);
    base->setScanPosition(positionOf(*base, number));
    base->loadHeader();
    ASSERT_EQ(base->getSubject().str(), flag->name);
    for (const Flag& other : kFlags) {
      SCOPED_TRACE(other.name);
      const bool expected = kept(other) && ((&other == flag) == alone);
      EXPECT_EQ(((*base).*other.has)(), expected);
    }
  }
}

TEST_P(MessageBaseContract, ReadsWrappedTextLines) {
  std::vector<WrapCase> cases = wrapCases();
  cases.push_back({"a last line without a carriage return", 79, "one\rtwo",
                   {{"one", false}, {"two", !GetParam().endsLastLine}}});
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    BaseHandle base = open(dir);
    ASSERT_TRUE(base);
    base->beginNewMessage();
    base->appendText(c.text);
    // Scans pass over a message without recipient in some formats.
    base->setRecipientName("All");
    ASSERT_EQ(base->saveMessage(), 0);
    base->scanFrom(1);
    ASSERT_TRUE(base->scanFound());
    base->loadHeader();
    EXPECT_EQ(readLines(*base, c.maxLen), c.lines);
    // Once the text has ended, the reader returns nothing.
    EXPECT_EQ(base->nextTextLine(c.maxLen).str(), "");
    EXPECT_TRUE(base->textEnded());
    // restartText reads the same lines again.
    EXPECT_EQ(readLines(*base, c.maxLen), c.lines);
  }
}

TEST_P(MessageBaseContract, LongTextsComeBackWhole) {
  // Longer than what either format holds in memory at once, with lines that
  // wrap at every offset against the buffers' edges.
  std::string body;
  for (int i = 0; i < 400; ++i) {
    std::string line = "Line " + std::to_string(i);
    if (i % 3 == 0) {
      for (int word = 0; word < i % 17 + 12; ++word) line += " word" + std::to_string(word * i);
    }
    body += line + '\r';
  }
  ASSERT_GT(body.size(), 9000u);
  Message m;
  m.text = body;
  m.orig = NetAddress{};
  m.dest = NetAddress{};
  {
    BaseHandle base = open();
    ASSERT_NE(save(*base, m), 0);
  }
  BaseHandle base = open();
  base->scanFrom(1);
  base->loadHeader();
  // Joined again at the wraps, the lines give back the text; a wrapped
  // line ends with the blank it was cut at, so nothing is lost in between.
  std::string joined;
  for (const auto& [line, wrapped] : readLines(*base, 79)) {
    EXPECT_LE(line.size(), 79u);
    if (!line.empty() && line[0] == '\x01') continue;
    joined += line;
    if (!wrapped) joined += '\r';
  }
  EXPECT_EQ(joined, body);
}

TEST_P(MessageBaseContract, LongControlLinesWrapAtBlanks) {
  std::string path = "\x01PATH:";
  for (int node = 100; node < 120; ++node) path += " 5020/" + std::to_string(node);
  {
    BaseHandle base = open();
    base->beginNewMessage();
    base->appendControlLine(path);
    base->appendLine("Body");
    base->setRecipientName("All");
    ASSERT_EQ(base->saveMessage(), 0);
  }
  BaseHandle base = open();
  base->scanFrom(1);
  base->loadHeader();
  EXPECT_EQ(readLines(*base, 40), (Lines{{"\x01PATH: 5020/100 5020/101 5020/102 ", true},
                                         {"5020/103 5020/104 5020/105 5020/106 ", true},
                                         {"5020/107 5020/108 5020/109 5020/110 ", true},
                                         {"5020/111 5020/112 5020/113 5020/114 ", true},
                                         {"5020/115 5020/116 5020/117 5020/118 ", true},
                                         {"5020/119", false},
                                         {"Body", false}}));
}

TEST_P(MessageBaseContract, VisibleLinesSkipControlLines) {
  {
    BaseHandle base = open();
    base->beginNewMessage();
    base->appendControlLine("\x01PID: contract test");
    base->appendLine("Hello");
    // Formats that keep control lines apart from the text give them back in
    // an order of their own, before the text.
    base->appendControlLine("\x01" "CHRS: LATIN-1 2");
    base->appendText("\x01Via: somewhere\rWorld\r");
    base->setRecipientName("All");
    ASSERT_EQ(base->saveMessage(), 0);
  }
  BaseHandle base = open();
  base->scanFrom(1);
  base->loadHeader();
  base->restartText();
  EXPECT_EQ(base->nextVisibleLine(79).str(), "Hello");
  EXPECT_EQ(base->nextVisibleLine(79).str(), "World");
  EXPECT_EQ(base->nextVisibleLine(79).str(), "");
  EXPECT_TRUE(base->textEnded());

  std::vector<std::string> control;
  for (const auto& [line, wrapped] : readLines(*base, 79)) {
    if (!line.empty() && line[0] == '\x01') control.push_back(line);
  }
  std::sort(control.begin(), control.end());
  EXPECT_EQ(control, (std::vector<std::string>{"\x01" "CHRS: LATIN-1 2", "\x01PID: contract test",
                                               "\x01Via: somewhere"}));
}

TEST_P(MessageBaseContract, MarksReceived) {
  Message m;
  m.privateFlag = true;
  {
    BaseHandle base = open();
    ASSERT_NE(save(*base, m), 0);
    ASSERT_NE(save(*base, m), 0);
  }
  {
    BaseHandle base = open();
    base->scanFrom(1);
    base->loadHeader();
    base->setReceivedFlag(true);
    base->updateHeader();
    ASSERT_TRUE(closeMessageBase(base));
  }
  BaseHandle base = open();
  base->scanFrom(1);
  base->loadHeader();
  EXPECT_TRUE(base->hasReceivedFlag());
  EXPECT_TRUE(base->hasPrivateFlag());
  EXPECT_EQ(base->getSubject().str(), "Subject");
  base->scanForward();
  base->loadHeader();
  EXPECT_FALSE(base->hasReceivedFlag());
}

TEST_P(MessageBaseContract, FindsMessagesByAddressee) {
  BaseHandle base = open();
  std::vector<std::int32_t> expected;
  expected.push_back(save(*base, {.to = "Alice"}));
  ASSERT_NE(save(*base, {.to = "Bob"}), 0);
  expected.push_back(save(*base, {.to = "Wonderland"}));
  ASSERT_NE(save(*base, {.to = "alice", .receivedFlag = true}), 0);
  ASSERT_NE(save(*base, {.to = "Alice Smith"}), 0);
  expected.push_back(save(*base, {.to = "ALICE"}));

  std::vector<std::int32_t> found;
  for (base->startAddresseeScan("alice", "WONDERLAND"); base->addresseeFound();
       base->continueAddresseeScan()) {
    ASSERT_LT(found.size(), 10u);
    base->loadHeader();
    found.push_back(base->getMessageNumber());
  }
  EXPECT_EQ(found, expected);
}

TEST_P(MessageBaseContract, RemovesMessages) {
  BaseHandle base = open();
  const std::int32_t first = save(*base, Message{});
  const std::int32_t second = save(*base, Message{});
  const std::int32_t third = save(*base, Message{});
  ASSERT_NE(third, 0);

  base->setScanPosition(positionOf(*base, second));
  base->loadHeader();
  EXPECT_FALSE(base->isMessageDeleted());
  EXPECT_EQ(base->removeMessage(), 0);
  EXPECT_EQ(base->isMessageDeleted(), GetParam().marksRemoved);
  const bool stay = GetParam().removedStayInScans;
  EXPECT_EQ(base->countMessages(), stay ? 3 : 2);

  std::vector<std::int32_t> left;
  for (base->scanFrom(1); base->scanFound(); base->scanForward()) {
    base->loadHeader();
    if (!base->isMessageDeleted()) left.push_back(base->getMessageNumber());
    if (stay) {
      EXPECT_EQ(base->isMessageDeleted(), base->getMessageNumber() == second);
    }
  }
  EXPECT_EQ(left, (std::vector<std::int32_t>{first, third}));
}

TEST_P(MessageBaseContract, AbandonedMessageIsNotStored) {
  {
    BaseHandle base = open();
    base->beginNewMessage();
    base->appendLine("never saved");
    base->setSubject("abandoned");
    disposeMessageBase(base);
  }
  BaseHandle base = open();
  EXPECT_EQ(base->countMessages(), 0);
  base->scanFrom(1);
  EXPECT_FALSE(base->scanFound());
}

TEST_P(MessageBaseContract, KeepsLastReadMarks) {
  {
    BaseHandle base = open();
    for (std::int32_t user = 0; user < 4; ++user) EXPECT_EQ(base->readLastReadMark(user), 0);
    base->writeLastReadMark(2, 7);
    EXPECT_EQ(base->readLastReadMark(2), 7);
    EXPECT_EQ(base->readLastReadMark(1), 0);
    base->writeLastReadMark(0, 5);
    base->writeLastReadMark(2, 9);
    ASSERT_TRUE(closeMessageBase(base));
  }
  BaseHandle base = open();
  EXPECT_EQ(base->readLastReadMark(0), 5);
  EXPECT_EQ(base->readLastReadMark(1), 0);
  EXPECT_EQ(base->readLastReadMark(2), 9);
  EXPECT_EQ(base->readLastReadMark(40), 0);
}


TEST_P(MessageBaseContract, LocksNestAndKeepOtherProcessesOut) {
  BaseHandle base = open();
  EXPECT_FALSE(base->unlockBase()) << "unlock without a lock";
  ASSERT_TRUE(base->lockBase());
  ASSERT_TRUE(base->lockBase());
  // A save inside the caller's lock neither takes nor gives up one.
  const std::int32_t number = save(*base, Message{});
  EXPECT_NE(number, 0);
  EXPECT_TRUE(base->unlockBase());

  if (GetParam().holdsLock) {
    // Still held after the inner unlock: a writer of another process waits
    // until the outermost unlock, which comes after the marker is written.
    const std::string marker = dir_.path() + "unlocking";
    const pid_t child = runInChild([&] {
      // The system's clock: the lock's retries wait for real.
      BaseHandle other = open(systemHost(), dir_);
      if (!other || !other->lockBase()) return 2;
      const int seen = systemHost().fileExists(marker) ? 0 : 3;
      const std::int32_t saved = save(*other, Message{});
      return other->unlockBase() && saved != 0 ? seen : 4;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(writeWholeFile(systemHost(), marker, ""), 0);
    EXPECT_TRUE(base->unlockBase());
    EXPECT_EQ(waitFor(child), 0) << "2: no lock, 3: let in while locked, 4: save failed";
  } else {
    EXPECT_TRUE(base->unlockBase());
  }
  EXPECT_FALSE(base->unlockBase()) << "unlock past the outermost";

  // What was saved under the lock, by either process, is in the base.
  const std::int32_t expected = GetParam().holdsLock ? 2 : 1;
  BaseHandle again = open();
  EXPECT_EQ(again->countMessages(), expected);
  // The lock can be taken again, and closing the base gives it up.
  ASSERT_TRUE(again->lockBase());
  EXPECT_EQ(again->closeBase(), 0);
  BaseHandle after = open();
  EXPECT_EQ(after->countMessages(), expected);
  EXPECT_TRUE(after->lockBase());
  EXPECT_TRUE(after->unlockBase());
}

TEST_P(MessageBaseContract, AFailedLockHoldsNothing) {
  if (!GetParam().holdsLock) GTEST_SKIP() << "the format holds no lock";
  BaseHandle base = open();
  host_.addFault(testing::Fault{FaultOp::kLock, "", 1, true, FaultKind::kIoError});
  EXPECT_FALSE(base->lockBase());
  EXPECT_FALSE(base->unlockBase()) << "nothing is held after a failed lock";
  // A save cannot take the lock either, and stores nothing.
  EXPECT_EQ(save(*base, Message{}), 0);
  EXPECT_EQ(base->countMessages(), 0);
  host_.clearFaults();
  ASSERT_TRUE(base->lockBase());
  EXPECT_TRUE(base->unlockBase());
  EXPECT_FALSE(base->unlockBase());
}

const FormatUnderTest kFormats[] = {
    {.name = "Fido",
     .identifier = [](const std::string& dir) { return "F" + dir; },
     .timeAtNineOhFive = "09:05",
     .keepsIsReceipt = true,
     .endsLastLine = false,
     // Each message is a file of its own: there is no base-wide lock.
     .holdsLock = false},
    {.name = "Jam",
     .identifier = [](const std::string& dir) { return "J" + dir + "CONTRACT"; },
     .timeAtNineOhFive = " 9:05",
     .keepsIsReceipt = false,
     .endsLastLine = true},
    {.name = "Squish",
     .identifier = [](const std::string& dir) { return "S" + dir + "CONTRACT"; },
     .timeAtNineOhFive = "09:05:00",
     .keepsIsReceipt = true,
     .endsLastLine = false,
     .keepsCost = false,
     .marksRemoved = false},
    {.name = "Ezycom",
     .identifier = [](const std::string& dir) { return "E0101" + dir + "MSGS"; },
     .timeAtNineOhFive = "09:05",
     .keepsIsReceipt = true,
     .endsLastLine = true,
     // The last-read marks live in the BBS's own file, which the format
     // never creates.
     .prepare =
         [](MessageBase& base, const std::string& dir) {
           auto& ezycom = dynamic_cast<EzycomBase&>(base);
           ezycom.setSystemDirectory(ShortText(dir));
           ezycom.setLastReadRecordSize(2048);
           if (!systemHost().fileExists(dir + "LASTCOMB.BBS")) {
             ASSERT_EQ(writeWholeFile(systemHost(), dir + "LASTCOMB.BBS", ""), 0);
           }
         },
     .removedStayInScans = true,
     .dropsAuditRequest = true},
    {.name = "Hudson",
     .identifier = [](const std::string& dir) { return "H005" + dir; },
     .timeAtNineOhFive = "09:05",
     .keepsIsReceipt = true,
     .endsLastLine = true},
};

INSTANTIATE_TEST_SUITE_P(AllFormats, MessageBaseContract, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatUnderTest>& format) {
                           return std::string(format.param.name);
                         });

// The shared line reader, over an in-memory text, for each way in which a
// format may report the end of its text and number its positions.
struct EndStyle {
  const char* name;
  // The end shows as a flag set by the first read past the last character;
  // otherwise the position is compared with the end.
  bool flagOnReadPastEnd;
  // Position of the first character.
  std::int32_t firstPosition;

  friend void PrintTo(const EndStyle& style, std::ostream* out) { *out << style.name; }
};

// JamBase only fills in the rest of the interface; every operation the
// line reader uses is replaced.
class InMemoryText final : public JamBase {
 public:
  InMemoryText(Host& host, const EndStyle& style, std::string text)
      : JamBase(host), style_(style), text_(std::move(text)) {}

  ShortText nextTextLine(std::uint16_t maxLen) override {
    return MessageBase::nextTextLine(maxLen);
  }
  std::string_view nextTextSpan() override { return MessageBase::nextTextSpan(); }
  char nextTextChar() override {
    const std::int64_t at = static_cast<std::int64_t>(pos_) - style_.firstPosition;
    if (at >= 0 && at < static_cast<std::int64_t>(text_.size())) {
      ++pos_;
      return text_[static_cast<std::size_t>(at)];
    }
    ended_ = true;
    return '\0';
  }
  bool textEnded() override {
    if (style_.flagOnReadPastEnd) return ended_;
    return static_cast<std::int64_t>(pos_) - style_.firstPosition >=
           static_cast<std::int64_t>(text_.size());
  }
  void restartText() override {
    pos_ = style_.firstPosition;
    ended_ = false;
    lineWrapped_ = false;
  }
  std::int32_t tellTextPosition() override { return pos_; }
  void seekTextPosition(std::int32_t position) override { pos_ = position; }

 private:
  EndStyle style_;
  std::string text_;
  std::int32_t pos_ = 0;
  bool ended_ = false;
};

class DefaultLineReader : public ::testing::TestWithParam<EndStyle> {
 protected:
  FaultHost host_{systemHost()};
};

TEST_P(DefaultLineReader, WrapsAlikeWhateverTheEndStyle) {
  std::vector<WrapCase> cases = wrapCases();
  cases.push_back({"a last line without a carriage return", 79, "one\rtwo",
                   {{"one", false}, {"two", true}}});
  // Nothing follows the last word, so there is nothing to carry over.
  cases.push_back({"a full last line without a carriage return is kept whole", 6, "abc de",
                   {{"abc de", true}}});
  cases.push_back({"a last line that wraps", 6, "abc defgh",
                   {{"abc ", true}, {"defgh", true}}});
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryText base(host_, GetParam(), c.text);
    EXPECT_EQ(readLines(base, c.maxLen), c.lines);
    ASSERT_TRUE(base.textEnded());
    // At the end the reader returns nothing and leaves the wrap flag alone.
    const bool wrapped = base.lineWasWrapped();
    EXPECT_EQ(base.nextTextLine(c.maxLen).str(), "");
    EXPECT_EQ(base.lineWasWrapped(), wrapped);
  }
}

const EndStyle kEndStyles[] = {
    {"FlagOnReadPastEnd", true, 0},
    {"PositionPastEnd", false, 0},
    {"NegativePositions", false, -10000},
};

INSTANTIATE_TEST_SUITE_P(EndStyles, DefaultLineReader, ::testing::ValuesIn(kEndStyles),
                         [](const ::testing::TestParamInfo<EndStyle>& style) {
                           return std::string(style.param.name);
                         });

}  // namespace
}  // namespace tavrino
