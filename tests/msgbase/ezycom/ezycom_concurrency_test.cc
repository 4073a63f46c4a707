// Two processes saving into one Ezycom area at once, on the real host with
// real deny-write turns and real waits.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "base/host.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/ezycom/ezycom_format.h"
#include "tests/support/scratch_dir.h"

namespace tavrino::testing {
namespace {

// With two writers at this count, a complete run leaves messages numbered 1 to 400.
constexpr int kMessagesPerWriter = 200;

// The filler length runs through 0 to 199 once each, as 37 and 200 share no factor: i = 6 gives
// 222 % 200 = 22 letters. Neighbouring texts so differ in length, and the longest stays below the
// 255 characters the check reads as one line.
std::string textOf(char writer, int i) {
  return std::string("Message ") + writer + "-" + std::to_string(i) + " " +
         std::string(static_cast<std::size_t>(i * 37 % 200), writer);
}

// Runs in the child: saves kMessagesPerWriter messages; the exit status is
// the number of failures.
[[noreturn]] void writeMessages(const std::string& location, char writer) {
  int failures = 0;
  {
    EzycomBase base(systemHost());
    base.setLocation(ShortText(location));
    if (base.openBase() != 0) _exit(100);
    base.setAreaKind(kAreaKindEchomail);
    base.setDateText("03-07-26");
    base.setTimeText("09:05");
    for (int i = 0; i < kMessagesPerWriter; ++i) {
      base.beginNewMessage();
      base.setRecipientName("All");
      base.setSubject(ShortText(std::string(1, writer) + "-" + std::to_string(i)));
      base.setExportPending(true);
      base.appendLine(ShortText(textOf(writer, i)));
      if (base.saveMessage() != 0) ++failures;
    }
    if (base.closeBase() != 0) ++failures;
  }
  // _exit runs no destructors, so the block above ends the base first. The cap keeps a failure
  // count apart from 100, which means the base did not open.
  _exit(failures > 99 ? 99 : failures);
}

// A child killed by a signal gives -1, so it cannot pass for the expected 0.
int waitFor(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(EzycomConcurrency, TwoProcessesSavingAtOnceGetDistinctNumbersAndTheRightCount) {
  ScratchDir dir;
  const std::string location = "0042" + dir.path();
  {
    // The area is created and this object destroyed before the forks, so both children find the
    // files and inherit no open base.
    EzycomBase base(systemHost());
    base.setLocation(ShortText(location));
    ASSERT_EQ(base.createBase(0, 0), 0);
  }
  const pid_t a = fork();
  ASSERT_GE(a, 0);
  if (a == 0) writeMessages(location, 'A');
  // The second child starts before the first is waited for, so that their saves can overlap.
  const pid_t b = fork();
  ASSERT_GE(b, 0);
  if (b == 0) writeMessages(location, 'B');
  EXPECT_EQ(waitFor(a), 0);
  EXPECT_EQ(waitFor(b), 0);

  constexpr int kTotal = 2 * kMessagesPerWriter;
  EzycomBase base(systemHost());
  base.setLocation(ShortText(location));
  ASSERT_EQ(base.openBase(), 0);
  EXPECT_EQ(base.countMessages(), kTotal);
  const std::string count = dir.read("MSGCOUNT.BBS");
  // Each area has a 16-bit count, low byte first: area 42 is at (42 - 1) * 2 = 82, and 400 is
  // stored as 90 01 hex.
  EXPECT_EQ(static_cast<unsigned char>(count[82]) | static_cast<unsigned char>(count[83]) << 8,
            kTotal);
  EXPECT_EQ(dir.read("MSGEXPRT.BBS")[41], 1);

  // One fast record per message, each naming its own number.
  const std::string fast = dir.read("MSGFAST.BBS");
  ASSERT_EQ(fast.size(), kTotal * ezycom::FastRecord::kEncodedSize);
  std::set<int> fastNumbers;
  for (std::size_t at = 0; at < fast.size(); at += ezycom::FastRecord::kEncodedSize) {
    ezycom::FastRecord record;
    record.decodeFrom(reinterpret_cast<const std::uint8_t*>(fast.data() + at));
    EXPECT_EQ(record.area, 42);
    EXPECT_EQ(record.recipientCrc, ezycom::recipientCrc("ALL"));
    fastNumbers.insert(record.messageNumber);
  }
  // The set drops repeats, so 400 entries from 400 records mean no number was given twice.
  EXPECT_EQ(fastNumbers.size(), static_cast<std::size_t>(kTotal));

  std::set<std::string> subjects;
  std::int32_t expectedNumber = 1;
  std::int64_t textEnd = 0;
  for (base.scanFrom(1); base.scanFound(); base.scanForward(), ++expectedNumber) {
    base.loadHeader();
    EXPECT_EQ(base.getMessageNumber(), expectedNumber);
    const std::string subject = base.getSubject().str();
    EXPECT_TRUE(subjects.insert(subject).second) << subject << " stored twice";
    // The text each header points at is the one saved with it, and the
    // texts follow each other without a gap or an overlap.
    base.restartText();
    EXPECT_EQ(base.nextTextLine(255).str(), textOf(subject[0], std::stoi(subject.substr(2))));
    // Headers lie in number order, 186 bytes each: message 3 starts at 372. Its text offset is at
    // byte 4, the length at byte 8.
    const std::string header =
        dir.read("AREA1/MSGH042.BBS").substr((expectedNumber - 1) * 186, 12);
    const auto le32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[at + i])) << (8 * i);
      }
      return static_cast<std::int64_t>(v);
    };
    EXPECT_EQ(le32(4), textEnd);
    textEnd += le32(8);
  }
  EXPECT_EQ(subjects.size(), static_cast<std::size_t>(kTotal));
  // The file must end where the last text does, with no stray bytes behind it.
  EXPECT_EQ(static_cast<std::int64_t>(dir.read("AREA1/MSGT042.BBS").size()), textEnd);
}

}  // namespace
}  // namespace tavrino::testing
