// The contract every message-base format keeps, run over each format through
// the factory: save, scan, load, read text lines, mark received, remove and
// last-read marks.  Each format adds itself to the instantiation at the end
// with the identifier of a base in a scratch directory.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/host.h"
#include "msgbase/factory.h"
#include "msgbase/message_base.h"
#include "tests/support/fault_host.h"
#include "tests/support/scratch_dir.h"

namespace tavrino {
namespace {

using testing::FaultHost;
using testing::ScratchDir;

struct FormatUnderTest {
  const char* name;
  // The area identifier of a base that lives in the directory dir.
  std::string (*identifier)(const std::string& dir);
};

struct Message {
  std::string from = "Sysop";
  std::string to = "All";
  std::string subject = "Subject";
  std::string text = "Body\r";
  bool privateFlag = false;
};

class MessageBaseContract : public ::testing::TestWithParam<FormatUnderTest> {
 protected:
  MessageBaseContract() {
    LocalTime now;
    now.parts = DateTimeParts{2026, 3, 7, 10, 11, 12};
    host_.setTime(now);
  }

  BaseHandle open() {
    BaseHandle handle;
    const ShortText identifier(GetParam().identifier(dir_.path()));
    EXPECT_TRUE(makeMessageBase(host_, handle, identifier));
    if (!handle) return handle;
    if (!handle->baseExists()) {
      EXPECT_EQ(handle->createBase(0, 0), 0);
    }
    EXPECT_EQ(handle->openBase(), 0);
    return handle;
  }

  // Saves the message and returns its number (0 when it was not stored).
  std::int32_t save(MessageBase& base, const Message& m) {
    base.beginNewMessage();
    base.appendControlLine("\x01PID: contract test");
    for (std::size_t at = 0; at < m.text.size(); at += 200) base.appendText(m.text.substr(at, 200));
    base.setSenderName(m.from);
    base.setRecipientName(m.to);
    base.setSubject(m.subject);
    base.setDateText("03-07-26");
    base.setTimeText("09:05:30");
    base.setPrivateFlag(m.privateFlag);
    base.setLocalFlag(true);
    base.setOriginAddress(NetAddress{2, 5020, 1, 0});
    base.setDestinationAddress(NetAddress{2, 250, 7, 0});
    base.setAreaKind(kAreaKindNetmail);
    if (base.saveMessage() != 0) return 0;
    return base.getMessageNumber();
  }

  std::int32_t saveText(const std::string& text) {
    BaseHandle base = open();
    Message m;
    m.text = text;
    return save(*base, m);
  }

  // The lines of the current message's text and whether each was wrapped.
  // A last empty line read only to run into the end is not kept: formats
  // differ in whether the end shows before or after that read.
  static std::vector<std::pair<std::string, bool>> readLines(MessageBase& base,
                                                             std::uint16_t maxLen) {
    std::vector<std::pair<std::string, bool>> lines;
    base.restartText();
    while (!base.textEnded()) {
      const ShortText line = base.nextTextLine(maxLen);
      if (line.empty() && base.textEnded()) break;
      lines.emplace_back(line.str(), base.lineWasWrapped());
    }
    return lines;
  }

  FaultHost host_{systemHost()};
  ScratchDir dir_;
};

TEST_P(MessageBaseContract, SavesScansAndLoads) {
  std::vector<std::int32_t> numbers;
  {
    BaseHandle base = open();
    numbers.push_back(save(*base, Message{"Sysop", "Alice", "first", "One\r", true}));
    numbers.push_back(save(*base, Message{"Sysop", "Bob", "second", "Two\r", false}));
    numbers.push_back(save(*base, Message{"Sysop", "Carol", "third", "Three\r", false}));
    ASSERT_TRUE(closeMessageBase(base));
  }
  ASSERT_NE(numbers[0], 0);
  ASSERT_LT(numbers[0], numbers[1]);
  ASSERT_LT(numbers[1], numbers[2]);

  BaseHandle base = open();
  EXPECT_EQ(base->countMessages(), 3);
  EXPECT_EQ(base->getHighestNumber(), numbers[2]);
  const char* const subjects[] = {"first", "second", "third"};
  const char* const recipients[] = {"Alice", "Bob", "Carol"};
  const char* const texts[] = {"One", "Two", "Three"};
  int seen = 0;
  for (base->scanFrom(1); base->scanFound(); base->scanForward()) {
    SCOPED_TRACE(seen);
    ASSERT_LT(seen, 3);
    EXPECT_EQ(base->getMessageNumber(), numbers[seen]);
    base->loadHeader();
    EXPECT_EQ(base->getSenderName(), ShortText("Sysop"));
    EXPECT_EQ(base->getRecipientName(), ShortText(recipients[seen]));
    EXPECT_EQ(base->getSubject(), ShortText(subjects[seen]));
    EXPECT_EQ(base->getDateText(), ShortText("03-07-26"));
    EXPECT_EQ(base->getTimeText().substr(0, 5), ShortText("09:05"));
    EXPECT_EQ(base->hasPrivateFlag(), seen == 0);
    EXPECT_TRUE(base->hasLocalFlag());
    EXPECT_FALSE(base->hasCrashFlag());
    EXPECT_FALSE(base->hasReceivedFlag());
    NetAddress orig, dest;
    base->getOriginAddress(orig);
    base->getDestinationAddress(dest);
    EXPECT_EQ(orig.net, 5020);
    EXPECT_EQ(orig.node, 1);
    EXPECT_EQ(dest.net, 250);
    EXPECT_EQ(dest.node, 7);
    base->restartText();
    EXPECT_EQ(base->nextVisibleLine(79), ShortText(texts[seen]));
    ++seen;
  }
  EXPECT_EQ(seen, 3);

  base->setScanPosition(numbers[2]);
  base->scanBackward();
  EXPECT_EQ(base->getScanPosition(), numbers[1]);
  base->scanFrom(numbers[2] + 1);
  EXPECT_FALSE(base->scanFound());
}

TEST_P(MessageBaseContract, ReadsWrappedTextLines) {
  struct Case {
    const char* name;
    std::uint16_t maxLen;
    std::string text;
    std::vector<std::pair<std::string, bool>> lines;  // text, wrapped
  };
  const Case cases[] = {
      {"a line of exactly maxLen with a blank is cut at the blank", 10, "abcd efghi\rnext\r",
       {{"abcd ", true}, {"efghi", false}, {"next", false}}},
      {"a line of exactly maxLen without a blank leaves its carriage return", 10,
       "abcdefghij\rnext\r", {{"abcdefghij", true}, {"", false}, {"next", false}}},
      {"a word longer than maxLen is split hard", 10, "abcdefghijklmno\r",
       {{"abcdefghij", true}, {"klmno", false}}},
      {"one blank is dropped after a wrapped line", 4, "abcd  ef\r",
       {{"abcd", true}, {" ef", false}}},
      {"blanks after a carriage return are kept", 79, "x\r  y\r", {{"x", false}, {"  y", false}}},
      {"words wrap at the last blank that fits", 18,
       "The quick brown fox jumps over the lazy dog\r",
       {{"The quick brown ", true}, {"fox jumps over ", true}, {"the lazy dog", false}}},
      {"line feeds and soft carriage returns are dropped", 79, "a\nb\x8D" "c\r\nd\r",
       {{"abc", false}, {"d", false}}},
      {"a last line without a carriage return", 79, "one\rtwo", {{"one", false}, {"two", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    BaseHandle base;
    ASSERT_TRUE(makeMessageBase(host_, base, GetParam().identifier(dir.path())));
    if (!base->baseExists()) {
      ASSERT_EQ(base->createBase(0, 0), 0);
    }
    ASSERT_EQ(base->openBase(), 0);
    base->beginNewMessage();
    base->appendText(c.text);
    ASSERT_EQ(base->saveMessage(), 0);
    base->scanFrom(1);
    ASSERT_TRUE(base->scanFound());
    base->loadHeader();
    EXPECT_EQ(readLines(*base, c.maxLen), c.lines);
    // Once the text has ended, the reader returns nothing.
    EXPECT_EQ(base->nextTextLine(c.maxLen), ShortText(""));
    EXPECT_TRUE(base->textEnded());
  }
}

TEST_P(MessageBaseContract, VisibleLinesSkipControlLines) {
  ASSERT_NE(saveText("Hello\r\x01Via: somewhere\rWorld\r"), 0);
  BaseHandle base = open();
  base->scanFrom(1);
  base->loadHeader();
  base->restartText();
  EXPECT_EQ(base->nextVisibleLine(79), ShortText("Hello"));  // after the PID line
  EXPECT_EQ(base->nextVisibleLine(79), ShortText("World"));

  base->restartText();
  EXPECT_EQ(base->nextTextLine(79), ShortText("\x01PID: contract test"));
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
  EXPECT_EQ(base->getSubject(), ShortText("Subject"));
  base->scanForward();
  base->loadHeader();
  EXPECT_FALSE(base->hasReceivedFlag());
}

TEST_P(MessageBaseContract, RemovesMessages) {
  BaseHandle base = open();
  const std::int32_t first = save(*base, Message{});
  const std::int32_t second = save(*base, Message{});
  const std::int32_t third = save(*base, Message{});
  ASSERT_NE(third, 0);

  base->setScanPosition(second);
  base->loadHeader();
  EXPECT_FALSE(base->isMessageDeleted());
  EXPECT_EQ(base->removeMessage(), 0);
  EXPECT_TRUE(base->isMessageDeleted());
  EXPECT_EQ(base->countMessages(), 2);

  std::vector<std::int32_t> left;
  for (base->scanFrom(1); base->scanFound(); base->scanForward()) {
    left.push_back(base->getMessageNumber());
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
    ASSERT_TRUE(closeMessageBase(base));
  }
  BaseHandle base = open();
  EXPECT_EQ(base->readLastReadMark(0), 5);
  EXPECT_EQ(base->readLastReadMark(1), 0);
  EXPECT_EQ(base->readLastReadMark(2), 7);
  EXPECT_EQ(base->readLastReadMark(40), 0);
}

const FormatUnderTest kFormats[] = {
    {"Fido", [](const std::string& dir) { return "F" + dir; }},
};

INSTANTIATE_TEST_SUITE_P(AllFormats, MessageBaseContract, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatUnderTest>& format) {
                           return std::string(format.param.name);
                         });

}  // namespace
}  // namespace tavrino
