// Writing Fido *.MSG messages: the stored bytes, the numbering, and what
// happens when the temporary file cannot be made or written, or the number
// is taken by another writer.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/host.h"
#include "msgbase/fido/fido_base.h"
#include "tests/msgbase/fido/fido_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/scratch_dir.h"

namespace tavrino {
namespace {

using testing::Fault;
using testing::FaultHost;
using testing::FaultKind;
using testing::FaultOp;
using testing::fromHex;
using testing::hexDump;
using testing::ScratchDir;

// Every entry of a directory, sorted, blank-separated.
std::string listing(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : " ") + name;
  return out;
}

class FidoWrite : public ::testing::Test {
 protected:
  FidoWrite() {
    LocalTime now;
    now.parts = DateTimeParts{2026, 3, 7, 10, 11, 12};
    host_.setTime(now);
  }

  std::unique_ptr<FidoBase> open() {
    auto base = std::make_unique<FidoBase>(host_);
    base->setLocation(dir_.path());
    return base;
  }

  // Saves a plain message with the subject and text; returns the result.
  ResultCode save(FidoBase& base, const std::string& subject,
                  const std::string& text = "Body\r") {
    base.beginNewMessage();
    base.appendText(text);
    base.setSubject(subject);
    return base.saveMessage();
  }

  ScratchDir dir_;
  FaultHost host_{systemHost()};
};

TEST_F(FidoWrite, StoresHeaderAndTextByteForByte) {
  auto base = open();
  base->beginNewMessage();
  // Text first, header afterwards, as the driver does it.
  base->appendLine("Hello");
  base->appendText("Bye");
  base->setSenderName("Sysop");
  base->setRecipientName("All");
  base->setSubject("Test");
  base->setDateText("03-07-26");
  base->setTimeText("09:05:30");
  base->setMessageCost(0x1234);
  base->setReplyToNumber(0x10005);  // only the low 16 bits are kept
  base->setFirstReplyNumber(7);
  base->setPrivateFlag(true);
  base->setLocalFlag(true);
  base->setKillSentFlag(true);
  base->setCrashFlag(true);
  base->setCrashFlag(false);
  base->setExportPending(true);
  base->setAreaKind(kAreaKindNetmail);
  base->setOriginAddress(NetAddress{2, 5020, 1, 5});
  base->setDestinationAddress(NetAddress{2, 250, 0, 0});
  ASSERT_EQ(base->saveMessage(), 0);
  EXPECT_EQ(base->getMessageNumber(), 2);

  const std::string header = fromHex(R"(
      53 79 73 6f 70 00 00 00 00 00 00 00 00 00 00 00
      00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
      00 00 00 00 41 6c 6c 00 00 00 00 00 00 00 00 00
      00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
      00 00 00 00 00 00 00 00 54 65 73 74 00 00 00 00
      00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
      00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
      00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
      00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
      30 37 20 4d 61 72 20 32 36 20 20 30 39 3a 30 35
      3a 30 30 00 00 00 00 00 01 00 34 12 9c 13 fa 00
      a0 48 67 5c 66 51 67 5c 05 00 81 01 07 00)");
  //  a0 48 67 5c: written 2026-03-07 09:05:00; 66 51 67 5c: arrived
  //  2026-03-07 10:11:12 (the clock); 81 01: Private, Kill/Sent, Local.
  ASSERT_EQ(header.size(), 190u);
  const std::string text =
      "Hello\rBye\r"
      "\x01" "FMPT 5\r"
      "\x01" "INTL 2:250/0 2:5020/1.5\r";
  EXPECT_EQ(hexDump(dir_.read("2.msg")), hexDump(header + text + std::string(1, '\0')));
  EXPECT_EQ(listing(dir_), "2.msg");
}

TEST_F(FidoWrite, CutsNamesAndSubjectAndEndsThemWithZero) {
  const std::string longName(40, 'N');
  const std::string longSubject(80, 'S');
  auto base = open();
  base->beginNewMessage();
  base->setSenderName(longName);
  base->setRecipientName(longName);
  base->setSubject(longSubject);
  ASSERT_EQ(base->saveMessage(), 0);
  const std::string bytes = dir_.read("2.msg");
  EXPECT_EQ(bytes.substr(0, 36), std::string(35, 'N') + '\0');
  EXPECT_EQ(bytes.substr(36, 36), std::string(35, 'N') + '\0');
  EXPECT_EQ(bytes.substr(72, 72), std::string(71, 'S') + '\0');
  EXPECT_EQ(bytes[144], '\0');  // the date field is next and untouched
}

TEST_F(FidoWrite, DateAndTimeTextsAndDateWritten) {
  struct Case {
    const char* date;
    const char* time;
    const char* field;    // the 20 bytes at 144 (the last one is 0)
    const char* written;  // the stamp at 176, little-endian
  };
  const Case cases[] = {
      {"03-07-26", "09:05:30", "07 Mar 26  09:05:00", "a0 48 67 5c"},
      {"12-31-80", "23:59", "31 Dec 80  23:59:00", "60 bf 9f 01"},  // 80 is 1980
      {"01-01-79", "00:00", "01 Jan 79  00:00:00", "00 00 21 c6"},  // 79 is 2079
      {"13-01-99", "12:00", "01 ??? 99  12:00:00", nullptr},        // no month 13
      {"xx-02-00", "07:08:09", "02 ??? 00  07:08:00", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time);
    ScratchDir dir;
    FidoBase base(host_);
    base.setLocation(dir.path());
    base.beginNewMessage();
    base.setDateText(c.date);
    base.setTimeText(c.time);
    ASSERT_EQ(base.saveMessage(), 0);
    const std::string bytes = dir.read("2.msg");
    EXPECT_EQ(bytes.substr(144, 20), std::string(c.field) + '\0');
    if (c.written != nullptr) {
      EXPECT_EQ(hexDump(bytes.substr(176, 4)), hexDump(fromHex(c.written)));
    }
  }
}

TEST_F(FidoWrite, AddressControlLines) {
  struct Case {
    const char* name;
    const char* body;
    bool originFirst;
    bool setOrigin, setDestination;
    NetAddress origin, destination;
    const char* text;  // after the header, without the terminator
  };
  const NetAddress pointOrigin{2, 5020, 1, 5};
  const NetAddress nodeOrigin{2, 5020, 1, 0};
  const NetAddress hub{2, 250, 0, 0};
  const Case cases[] = {
      {"netmail from a point, text without a final carriage return", "Body", true, true, true,
       pointOrigin, hub, "Body\r\x01" "FMPT 5\r\x01" "INTL 2:250/0 2:5020/1.5\r"},
      {"echomail from a node: no control line", "Body\r", true, true, false, nodeOrigin, {},
       "Body\r"},
      {"echomail from a point: FMPT only", "Body\r", true, true, false, pointOrigin, {},
       "Body\r\x01" "FMPT 5\r"},
      {"destination first, to a point, empty text", "", false, true, true, nodeOrigin,
       NetAddress{1, 2, 3, 3}, "\x01" "TOPT 3\r\x01" "INTL 1:2/3.3 2:5020/1\r"},
      {"zone 0 on one side: no INTL", "Body\r", true, true, true, NetAddress{0, 1, 2, 0}, hub,
       "Body\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FidoBase base(host_);
    base.setLocation(dir.path());
    base.beginNewMessage();
    base.appendText(c.body);
    if (c.originFirst) {
      if (c.setOrigin) base.setOriginAddress(c.origin);
      if (c.setDestination) base.setDestinationAddress(c.destination);
    } else {
      if (c.setDestination) base.setDestinationAddress(c.destination);
      if (c.setOrigin) base.setOriginAddress(c.origin);
    }
    ASSERT_EQ(base.saveMessage(), 0);
    const std::string bytes = dir.read("2.msg");
    EXPECT_EQ(hexDump(bytes.substr(190)), hexDump(std::string(c.text) + '\0'));
    // Nets and nodes land in the header whichever setter came first.
    EXPECT_EQ(static_cast<unsigned char>(bytes[172]) | static_cast<unsigned char>(bytes[173]) << 8,
              c.origin.net);
    EXPECT_EQ(static_cast<unsigned char>(bytes[168]), c.origin.node);
    EXPECT_EQ(static_cast<unsigned char>(bytes[174]), c.destination.net & 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[166]), c.destination.node);
  }
}

TEST_F(FidoWrite, TextLongerThanTheWindowWithHeaderSetAfterIt) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "Line " + std::to_string(i) + " of a long message\r";
  ASSERT_GT(text.size(), 8000u);
  auto base = open();
  base->beginNewMessage();
  base->appendText(text.substr(0, 255));
  for (std::size_t at = 255; at < text.size(); at += 255) base->appendText(text.substr(at, 255));
  base->setSenderName("After");
  base->setReceivedFlag(true);
  ASSERT_EQ(base->saveMessage(), 0);
  const std::string bytes = dir_.read("2.msg");
  EXPECT_EQ(bytes.substr(0, 6), std::string("After") + '\0');
  EXPECT_EQ(bytes[186], '\x04');
  EXPECT_TRUE(bytes.substr(190) == text + '\0') << "text of " << bytes.size() - 190 << " bytes";
}

TEST_F(FidoWrite, NumbersAboveTheHighestMessage) {
  {
    SCOPED_TRACE("empty directory");
    auto base = open();
    EXPECT_EQ(base->getHighestNumber(), 1);
    ASSERT_EQ(save(*base, "first"), 0);
    EXPECT_EQ(base->getMessageNumber(), 2);
    EXPECT_EQ(listing(dir_), "2.msg");
  }
  {
    SCOPED_TRACE("1.MSG, 7.MSG and files that are no messages");
    ScratchDir dir;
    dir.write("1.MSG", "one");
    dir.write("7.MSG", "seven");
    dir.write("README.MSG", "not a number");
    dir.write("70000.MSG", "beyond 16 bits");
    dir.write(".9.MSG", "hidden");
    dir.write("9.txt", "other extension");
    dir.makeDir("9.MSG");
    FidoBase base(host_);
    base.setLocation(dir.path());
    EXPECT_EQ(base.getHighestNumber(), 7);
    ASSERT_EQ(save(base, "next"), 0);
    EXPECT_EQ(base.getMessageNumber(), 8);
    EXPECT_TRUE(dir.exists("8.msg"));
  }
}

TEST_F(FidoWrite, AbandonedMessageLeavesNothing) {
  {
    auto base = open();
    base->beginNewMessage();
    base->appendLine("first draft");
    EXPECT_EQ(listing(dir_), "");  // a draft lives in memory only
    base->beginNewMessage();       // abandons the first
    base->appendLine("second draft");
  }  // the destructor abandons the second
  EXPECT_EQ(listing(dir_), "");
}

// A message that cannot be stored is reported and leaves no file behind;
// the same object then stores the next message normally.
TEST_F(FidoWrite, ReportsMessageThatCouldNotBeStored) {
  struct Case {
    const char* name;
    FaultOp op;
    FaultKind kind;
    ResultCode expected;
    // The file system makes no unnamed files: a named temporary file is used.
    bool named = false;
  };
  const Case cases[] = {
      {"no unnamed file", FaultOp::kCreateUnnamed, FaultKind::kNoSpace, kFidoNoTempName},
      {"not linked", FaultOp::kLink, FaultKind::kIoError, kIoWriteFault},
      {"no temporary name", FaultOp::kCreateUnique, FaultKind::kNoSpace, kFidoNoTempName, true},
      {"temporary file not opened", FaultOp::kOpen, FaultKind::kNoSpace, kFidoTempOpenFailed,
       true},
      {"not renamed", FaultOp::kRename, FaultKind::kIoError, kIoWriteFault, true},
      {"not written out: disk full", FaultOp::kWrite, FaultKind::kNoSpace, kIoDiskFull},
      {"not written out: short write", FaultOp::kWrite, FaultKind::kShortWrite, kIoDiskFull},
      {"not written out: I/O error", FaultOp::kWrite, FaultKind::kIoError, kIoWriteFault},
      {"named, not written out: disk full", FaultOp::kWrite, FaultKind::kNoSpace, kIoDiskFull,
       true},
      {"named, not written out: short write", FaultOp::kWrite, FaultKind::kShortWrite,
       kIoDiskFull, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    host_.clearFaults();
    if (c.named) {
      host_.addFault(Fault{FaultOp::kCreateUnnamed, "", 1, true, FaultKind::kNotSupported});
    }
    host_.addFault(Fault{c.op, dir.path(), 1, /*persistent=*/true, c.kind});
    FidoBase base(host_);
    base.setLocation(dir.path());
    EXPECT_EQ(save(base, "lost?"), c.expected);
    EXPECT_EQ(listing(dir), "") << "no message and no temporary file";

    host_.clearFaults();
    ASSERT_EQ(save(base, "stored"), 0);
    EXPECT_EQ(base.getMessageNumber(), 2);
    EXPECT_EQ(listing(dir), "2.msg");
  }
}

// A text longer than the write window goes out in several flushes; when one
// of the early ones fails, text is missing and the save must not succeed,
// even though the final close works.
TEST_F(FidoWrite, LostWindowOfTextFailsTheSave) {
  host_.addFault(Fault{FaultOp::kWrite, dir_.path(), 1, /*persistent=*/false,
                       FaultKind::kNoSpace});
  auto base = open();
  base->beginNewMessage();
  base->setSubject("long");
  for (int i = 0; i < 9000; ++i) base->appendChar('x');
  base->appendChar('\r');
  EXPECT_EQ(base->saveMessage(), kIoDiskFull);
  EXPECT_EQ(listing(dir_).find(".msg"), std::string::npos) << listing(dir_);
  ASSERT_EQ(save(*base, "next"), 0);
  EXPECT_EQ(listing(dir_), "2.msg");
}

TEST_F(FidoWrite, NoNumberAfter65535) {
  dir_.write("65535.msg", "the last number there is");
  auto base = open();
  EXPECT_EQ(save(*base, "one too many"), kFidoNoFreeNumber);
  EXPECT_EQ(listing(dir_).find("65536"), std::string::npos) << listing(dir_);
  EXPECT_EQ(dir_.read("65535.msg"), "the last number there is");
  EXPECT_EQ(listing(dir_), "65535.msg") << "no temporary file is left";
}

TEST_F(FidoWrite, SaveWithoutMessageIsRefused) {
  auto base = open();
  EXPECT_NE(base->saveMessage(), 0);
  ASSERT_EQ(save(*base, "once"), 0);
  EXPECT_NE(base->saveMessage(), 0);  // already stored
  EXPECT_EQ(listing(dir_), "2.msg");
}

// Another writer takes the number this process would use next: the message
// goes under the next free number and the other file is left as it was.
TEST_F(FidoWrite, NumberTakenMeanwhileMovesOnWithoutReplacing) {
  // A number held under another case when the directory is listed counts
  // as taken: the listing matches names without regard to case.
  dir_.write("3.MSG", "taken by another writer");
  auto first = open();
  ASSERT_EQ(save(*first, "first"), 0);
  EXPECT_EQ(first->getMessageNumber(), 4);

  // Taken after the listing: the link refuses the name, and the next
  // number is used.
  dir_.write("5.msg", "taken meanwhile");
  ASSERT_EQ(save(*first, "second"), 0);
  EXPECT_EQ(first->getMessageNumber(), 6);

  auto other = open();  // a new object of the same process remembers 6
  dir_.write("7.msg", "taken as well");
  ASSERT_EQ(save(*other, "third"), 0);
  EXPECT_EQ(other->getMessageNumber(), 8);

  EXPECT_EQ(listing(dir_), "3.MSG 4.msg 5.msg 6.msg 7.msg 8.msg");
  EXPECT_EQ(dir_.read("3.MSG"), "taken by another writer");
  EXPECT_EQ(dir_.read("5.msg"), "taken meanwhile");
  EXPECT_EQ(dir_.read("7.msg"), "taken as well");
  EXPECT_EQ(dir_.read("4.msg").substr(72, 6), std::string("first") + '\0');
  EXPECT_EQ(dir_.read("6.msg").substr(72, 7), std::string("second") + '\0');
  EXPECT_EQ(dir_.read("8.msg").substr(72, 6), std::string("third") + '\0');
}

TEST_F(FidoWrite, ScansTheDirectoryOncePerProcess) {
  dir_.write("10.msg", "old");
  host_.addFault(Fault{FaultOp::kFindFiles, dir_.path(), 1 << 30});  // counts, never fires
  for (int i = 0; i < 20; ++i) {
    auto base = open();  // one object per message, as the driver does it
    ASSERT_EQ(save(*base, "message " + std::to_string(i)), 0);
    EXPECT_EQ(base->getMessageNumber(), 11 + i);
  }
  EXPECT_EQ(host_.callsSeen(0), 1);

  // getHighestNumber reports the directory as it is ...
  std::filesystem::remove(dir_.file("30.msg"));
  auto base = open();
  EXPECT_EQ(base->getHighestNumber(), 29);
  // ... while a new message never takes a number this process handed out.
  ASSERT_EQ(save(*base, "after removal"), 0);
  EXPECT_EQ(base->getMessageNumber(), 31);
}

// Two processes save into one directory at the same moment.  Each has its
// own memory of the highest number, so they keep choosing the same numbers;
// every message must still arrive whole under a number of its own.
TEST(FidoConcurrency, TwoProcessesSaveFiftyEachUnderDistinctNumbers) {
  constexpr int kPerProcess = 50;
  ScratchDir dir;
  const auto subjectOf = [](int process, int i) {
    return "P" + std::to_string(process) + " #" + std::to_string(i);
  };
  const auto textOf = [](int process, int i) {
    std::string text;
    // Longer than the 4000-byte window, so each save takes a while.
    for (int line = 0; line < 120; ++line) {
      text += "process " + std::to_string(process) + " message " + std::to_string(i) + " line " +
              std::to_string(line) + "\r";
    }
    return text;
  };

  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  pid_t children[2];
  for (int process = 0; process < 2; ++process) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      char go;
      const ssize_t got = ::read(start[0], &go, 1);  // returns when the parent closes
      int failures = got == 0 ? 0 : 1;
      for (int i = 0; i < kPerProcess; ++i) {
        FidoBase base(systemHost());
        base.setLocation(dir.path());
        base.beginNewMessage();
        base.setSubject(subjectOf(process, i));
        const std::string text = textOf(process, i);
        for (std::size_t at = 0; at < text.size(); at += 200) base.appendText(text.substr(at, 200));
        if (base.saveMessage() != 0) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children[process] = pid;
  }
  ::close(start[0]);
  ::close(start[1]);
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  std::set<std::string> expected;
  for (int process = 0; process < 2; ++process) {
    for (int i = 0; i < kPerProcess; ++i) expected.insert(subjectOf(process, i));
  }
  std::set<std::string> found;
  std::set<int> numbers;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    ASSERT_EQ(name.substr(name.size() - 4), ".msg") << "left over: " << name;
    numbers.insert(std::stoi(name));
    const std::string bytes = dir.read(name);
    const std::string subject = bytes.substr(72, bytes.find('\0', 72) - 72);
    const int process = subject[1] - '0';
    const int i = std::stoi(subject.substr(4));
    EXPECT_TRUE(bytes.substr(190) == textOf(process, i) + '\0') << name << " is not intact";
    EXPECT_TRUE(found.insert(subject).second) << subject << " stored twice";
  }
  EXPECT_EQ(found, expected);
  // Each collision moved on to the next free number: no gaps either.
  ASSERT_EQ(numbers.size(), 2u * kPerProcess);
  EXPECT_EQ(*numbers.begin(), 2);
  EXPECT_EQ(*numbers.rbegin(), 2 * kPerProcess + 1);
}

}  // namespace
}  // namespace tavrino
