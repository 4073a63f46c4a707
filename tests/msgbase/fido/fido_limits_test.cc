// A Fido directory at its limits and shared with other programs: a message
// larger than 2 GiB, messages removed while they are scanned, and the cost
// of a scan in directory listings.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/host.h"
#include "msgbase/checking.h"
#include "msgbase/fido/fido_base.h"
#include "tests/msgbase/fido/fido_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/killed_writer.h"
#include "tests/support/scratch_dir.h"

namespace tavrino {
namespace {

using testing::Fault;
using testing::FaultHost;
using testing::FaultKind;
using testing::FaultOp;
using testing::killWriterRepeatedly;
using testing::RawMessage;
using testing::rawMessageBytes;
using testing::ScratchDir;

constexpr int kNever = 1'000'000;

class FidoLimits : public ::testing::Test {
 protected:
  std::unique_ptr<FidoBase> open() {
    auto base = std::make_unique<FidoBase>(host_);
    base->setLocation(dir_.path());
    return base;
  }

  void put(int number, const std::string& to, const std::string& text) {
    RawMessage message;
    message.to = to;
    message.text = text;
    dir_.write(std::to_string(number) + ".msg", rawMessageBytes(message));
  }

  std::vector<std::int32_t> scanned(FidoBase& base) {
    std::vector<std::int32_t> numbers;
    for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
      base.loadHeader();
      numbers.push_back(base.getMessageNumber());
    }
    return numbers;
  }

  ScratchDir dir_;
  FaultHost host_{systemHost()};
};

// A message file beyond 2 GiB (sparse) is read up to the largest text
// position: its text, and reads placed near the end, stay within it.
TEST_F(FidoLimits, AMessageBeyond2GiBIsReadWithinTheLargestPosition) {
  constexpr std::int32_t kLast = std::numeric_limits<std::int32_t>::max();
  RawMessage message;
  message.to = "Sysop";
  message.text = "First line\r\x01INTL 2:5020/1 1:2/3\rSecond";
  dir_.write("2.msg", rawMessageBytes(message));
  dir_.resize("2.msg", (std::uintmax_t{1} << 31) + 4096);
  dir_.writeAt("2.msg", kLast - 4, "tail line\r");
  auto base = open();
  base->scanFrom(1);
  base->loadHeader();
  EXPECT_EQ(base->getRecipientName(), ShortText("Sysop"));
  NetAddress dest;
  base->getDestinationAddress(dest);
  EXPECT_EQ(dest.zone, 2);
  EXPECT_EQ(base->nextTextLine(79), ShortText("First line"));

  base->seekTextPosition(kLast - 4);
  std::string tail;
  while (!base->textEnded()) tail += base->nextTextChar();
  EXPECT_EQ(tail, std::string("tail", 4) + '\0');
  EXPECT_EQ(base->readHeaderString(kLast - 4, 255), ShortText("tail"));
  EXPECT_EQ(base->readHeaderWord(kLast - 1), 'l') << "the byte at the largest position reads as 0";
}

// Another program removes a message after the scan listed it: loading it
// finds nothing, makes no file, and the scan moves on to what is left.
TEST_F(FidoLimits, AMessageRemovedAfterTheListingIsNotFoundAndNotMadeAgain) {
  for (int n : {1, 2, 3, 4}) put(n, "All", "Text " + std::to_string(n) + "\r");
  auto base = open();
  base->scanFrom(1);
  base->loadHeader();
  std::remove(dir_.file("2.msg").c_str());
  std::remove(dir_.file("3.msg").c_str());
  base->scanForward();
  EXPECT_EQ(base->getMessageNumber(), 2);
  base->loadHeader();
  EXPECT_TRUE(base->isMessageDeleted());
  EXPECT_EQ(base->getRecipientName(), ShortText(""));
  EXPECT_FALSE(dir_.exists("2.msg")) << "reading made no file";
  base->scanForward();
  EXPECT_EQ(base->getMessageNumber(), 4) << "3 went with the new listing";
  base->loadHeader();
  EXPECT_EQ(base->getRecipientName(), ShortText("All"));
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"1.msg", "4.msg"}));
}

// A scan, and an addressee search, list the directory once, however many
// messages it holds; the object's own saves and removals keep the listing.
// A scan lists the directory when it starts, and once more where it runs
// out of listed messages (to reach messages stored meanwhile): a few
// listings per walk, never one per message.
TEST_F(FidoLimits, AScanListsTheDirectoryAtItsStartAndEnd) {
  for (int n = 1; n <= 60; ++n) put(n, n % 7 == 0 ? "Sysop" : "All", "Text\r");
  host_.addFault(Fault{FaultOp::kFindFiles, "", kNever});
  auto base = open();
  std::vector<std::int32_t> numbers = scanned(*base);
  EXPECT_EQ(numbers.size(), 60u);
  EXPECT_EQ(host_.callsSeen(0), 2);

  int found = 0;
  for (base->startAddresseeScan("Sysop", ""); base->addresseeFound();
       base->continueAddresseeScan()) {
    ++found;
  }
  EXPECT_EQ(found, 8);
  EXPECT_EQ(host_.callsSeen(0), 4);

  base->scanFrom(10);
  ASSERT_EQ(base->removeMessage(), 0);
  base->scanForward();
  EXPECT_EQ(base->getMessageNumber(), 11);
  base->scanBackward();
  EXPECT_EQ(base->getMessageNumber(), 9);
  EXPECT_EQ(host_.callsSeen(0), 5);
}

// A packer removes messages while this reader scans the directory over and
// over, in another process: every file left is one the packer did not
// remove, and the reader never made an empty one.
TEST(FidoSharedDirectory, AReaderNeverBringsBackMessagesRemovedMeanwhile) {
  ScratchDir dir;
  constexpr int kMessages = 300;
  RawMessage message;
  message.to = "All";
  message.text = "Some text\r";
  for (int n = 1; n <= kMessages; ++n) {
    dir.write(std::to_string(n) + ".msg", rawMessageBytes(message));
  }
  const pid_t packer = ::fork();
  ASSERT_GE(packer, 0);
  if (packer == 0) {
    for (int n = 1; n <= kMessages; n += 2) {
      if (::unlink(dir.file(std::to_string(n) + ".msg").c_str()) != 0) _exit(1);
      ::usleep(100);
    }
    _exit(0);
  }
  FidoBase base(systemHost());
  base.setLocation(dir.path());
  int status = 0;
  for (int round = 0; round < 200; ++round) {
    for (base.scanFrom(1); base.scanFound(); base.scanForward()) base.loadHeader();
    if (::waitpid(packer, &status, WNOHANG) == packer) break;
  }
  for (base.scanFrom(1); base.scanFound(); base.scanForward()) base.loadHeader();
  if (!WIFEXITED(status)) {
    ASSERT_EQ(::waitpid(packer, &status, 0), packer);
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<std::string> left = dir.names();
  EXPECT_EQ(left.size(), static_cast<std::size_t>(kMessages / 2));
  for (const std::string& name : left) {
    EXPECT_EQ(std::stoi(name) % 2, 0) << name;
    EXPECT_EQ(dir.read(name).size(), 200u) << name;
  }
}

// Where the file system makes no unnamed files (or cannot link an open
// one), messages go through a named file renamed without replacing: stored
// whole, under free numbers, with no temporary file left.
TEST_F(FidoLimits, WithoutUnnamedFilesMessagesGoThroughNamedOnes) {
  const Fault refusals[] = {
      {FaultOp::kCreateUnnamed, "", 1, true, FaultKind::kNotSupported},
      {FaultOp::kLink, "", 1, true, FaultKind::kNotSupported},
  };
  int n = 0;
  for (const Fault& refusal : refusals) {
    SCOPED_TRACE(n);
    ScratchDir dir;
    host_.clearFaults();
    host_.addFault(refusal);
    host_.addFault(Fault{FaultOp::kRename, "", kNever});  // counts
    dir.write("2.msg", "taken");
    for (int i = 0; i < 3; ++i) {
      FidoBase base(host_);
      base.setLocation(dir.path());
      base.beginNewMessage();
      base.setSubject(ShortText("named " + std::to_string(i)));
      base.appendLine("Text");
      ASSERT_EQ(base.saveMessage(), 0);
      EXPECT_EQ(base.getMessageNumber(), 3 + i);
    }
    EXPECT_EQ(host_.callsSeen(1), 3);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"2.msg", "3.msg", "4.msg", "5.msg"}));
    EXPECT_EQ(dir.read("4.msg").substr(72, 8), std::string("named 1") + '\0');
    ++n;
  }
}

// Named temporary files that saves of killed processes left are removed
// by the first named save of a process, and noted as repairs; the file of
// a save at work (its lock held) and files of other names are left alone.
TEST_F(FidoLimits, NamedTemporaryFilesOfKilledSavesAreSweptAway) {
  host_.addFault(Fault{FaultOp::kCreateUnnamed, "", 1, true, FaultKind::kNotSupported});
  dir_.write("tv123456", "left by a killed save");
  dir_.write("tv654321", "being written");
  dir_.write("tv12345", "another name");
  dir_.write("notes.txt", "kept");
  std::unique_ptr<File> writer;
  ASSERT_EQ(systemHost().openFile(dir_.file("tv654321"), OpenMode::kReadWrite, writer), kIoOk);
  ASSERT_EQ(writer->lockRange(0, 1), kIoOk);
  for (int i = 0; i < 2; ++i) {
    auto base = open();
    base->beginNewMessage();
    base->appendLine("Text");
    ASSERT_EQ(base->saveMessage(), 0);
    EXPECT_EQ(base->repairs(),
              i == 0 ? std::vector<std::string>{dir_.file("tv123456") +
                                                ": removed, the temporary file of a save that "
                                                "was interrupted"}
                     : std::vector<std::string>{})
        << "once per process and directory";
  }
  EXPECT_EQ(dir_.names(),
            (std::vector<std::string>{"2.msg", "3.msg", "notes.txt", "tv12345", "tv654321"}));
}

// Entries named like messages that are no regular files: a link that leads
// nowhere, a directory (also one spelt in capitals), a named pipe, a link
// to a directory.  Saves pass their numbers over and leave them alone;
// readers never list them, and loading one by its number neither blocks
// (a named pipe would, opened for reading) nor finds a message.
TEST_F(FidoLimits, EntriesThatAreNoFilesArePassedOverAndNeverOpened) {
  struct Case {
    const char* name;
    const char* entry;
    void (*make)(const ScratchDir& dir, const std::string& path);
  };
  const Case cases[] = {
      {"link that leads nowhere", "4.msg",
       [](const ScratchDir& d, const std::string& p) {
         ASSERT_EQ(::symlink(d.file("gone").c_str(), p.c_str()), 0);
       }},
      {"directory", "4.msg", [](const ScratchDir&, const std::string& p) {
         ASSERT_EQ(::mkdir(p.c_str(), 0777), 0);
       }},
      {"directory in capitals", "4.MSG", [](const ScratchDir&, const std::string& p) {
         ASSERT_EQ(::mkdir(p.c_str(), 0777), 0);
       }},
      {"named pipe", "4.msg", [](const ScratchDir&, const std::string& p) {
         ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0);
       }},
      {"named pipe this process may not write", "4.msg",
       [](const ScratchDir&, const std::string& p) {
         ASSERT_EQ(::mkfifo(p.c_str(), 0444), 0);
       }},
      {"link to a directory", "4.msg", [](const ScratchDir& d, const std::string& p) {
         ASSERT_EQ(::symlink(d.path().c_str(), p.c_str()), 0);
       }},
  };
  ::alarm(60);  // a reader that blocks on the pipe ends the test here
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    RawMessage message;
    message.to = "All";
    message.text = std::string("Three\r") + '\0';
    dir.write("3.msg", rawMessageBytes(message));
    c.make(dir, dir.file(c.entry));
    FidoBase base(host_);
    base.setLocation(dir.path());
    EXPECT_EQ(base.getHighestNumber(), 3);
    for (const int expected : {5, 6}) {
      base.beginNewMessage();
      base.appendLine("Text");
      ASSERT_EQ(base.saveMessage(), 0);
      EXPECT_EQ(base.getMessageNumber(), expected);
    }
    EXPECT_EQ(scanned(base), (std::vector<std::int32_t>{3, 5, 6}));
    EXPECT_EQ(base.countMessages(), 3);
    base.setScanPosition(4);
    base.loadHeader();
    EXPECT_TRUE(base.isMessageDeleted());
    EXPECT_EQ(base.getRecipientName(), ShortText(""));
    EXPECT_TRUE(base.textEnded() || base.nextTextChar() == '\0');
    struct stat st;
    EXPECT_EQ(::lstat(dir.file(c.entry).c_str(), &st), 0) << "left alone";
    EXPECT_EQ(dir.read("3.msg"), rawMessageBytes(message));
  }
  ::alarm(0);
}

// Such entries made after this process knew the directory: the link that
// refuses the name finds them, and the next free number is used.
TEST_F(FidoLimits, EntriesMadeMeanwhileArePassedOver) {
  auto base = open();
  base->beginNewMessage();
  ASSERT_EQ(base->saveMessage(), 0);
  EXPECT_EQ(base->getMessageNumber(), 2);
  ASSERT_EQ(::symlink(dir_.file("gone").c_str(), dir_.file("3.msg").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir_.file("4.msg").c_str(), 0666), 0);
  dir_.makeDir("5.msg");
  base->beginNewMessage();
  ASSERT_EQ(base->saveMessage(), 0);
  EXPECT_EQ(base->getMessageNumber(), 6);
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"2.msg", "3.msg", "4.msg", "5.msg", "6.msg"}));
  EXPECT_EQ(scanned(*base), (std::vector<std::int32_t>{2, 6}));
}

// A directory whose path is longer than any the old limits kept is checked
// where it is, not at a path cut short.
TEST_F(FidoLimits, ALongDirectoryPathIsCheckedWhole) {
  const std::string sub = std::string(120, 'd');
  dir_.makeDir(sub);
  dir_.write(sub + "/2.msg", "short");
  InspectReport report;
  EXPECT_EQ(inspectBase(host_, ShortText("F" + dir_.file(sub)), report),
            InspectOutcome::kInconsistent)
      << report.unreadable;
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].file, dir_.file(sub + "/2.msg"));
}

// A writer killed at random points of its saves, again and again: every
// message it reported as stored is there whole, and no temporary file is
// ever left in the directory.
TEST(FidoKilledWriter, KilledSavesLeaveNoTemporaryFile) {
  ScratchDir dir;
  constexpr int kKills = 25;
  const int acknowledged = killWriterRepeatedly(kKills, 20261225, [&](int i) {
    FidoBase base(systemHost());
    base.setLocation(dir.path());
    base.beginNewMessage();
    base.setSubject("Killed writer");
    for (int line = 0; line < 1 + i % 50; ++line) base.appendLine("A line of the text");
    return base.saveMessage() == 0;
  });
  ASSERT_GE(acknowledged, 0) << "a writer failed on its own";
  const std::vector<std::string> names = dir.names();
  EXPECT_GE(static_cast<int>(names.size()), acknowledged);
  EXPECT_LE(static_cast<int>(names.size()), acknowledged + kKills);
  for (const std::string& name : names) {
    ASSERT_TRUE(name.ends_with(".msg")) << "left over: " << name;
    const std::string bytes = dir.read(name);
    EXPECT_EQ(bytes.substr(72, 14), std::string("Killed writer") + '\0') << name;
    EXPECT_EQ(bytes.back(), '\0') << name << " is whole";
  }
}

}  // namespace
}  // namespace tavrino
