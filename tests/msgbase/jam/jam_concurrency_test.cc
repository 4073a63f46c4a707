// Two processes writing into one base at once, on the real host with real
// byte-range locks and real waits.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <string>

#include "base/host.h"
#include "msgbase/jam/jam_base.h"
#include "tests/msgbase/jam/jam_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace tavrino::testing {
namespace {

// Child processes made with fork compete with each other, or with the test itself, for the lock on
// one base. In the first test two writers save 40 messages each, and the parent opens the base
// after both have ended to check numbers, counts, subjects and texts. In the second a child holds
// the lock for a while and the parent has to wait for it. Children report through their exit
// status, since a failed expectation inside them would not reach the parent's test run.
constexpr int kMessagesPerWriter = 40;

std::string textOf(char writer, int i) {
  // The text follows from writer and number alone, so the parent can rebuild it. Lengths vary to
  // make wrong offsets visible: 3 adds 111 letters, 6 adds 22. The longest, number 27 with 199,
  // comes to 212 characters and still fits one line of 255.
  return std::string("Message ") + writer + "-" + std::to_string(i) + " " +
         std::string(static_cast<std::size_t>(i * 37 % 200), writer);
}

// Runs in the child: saves kMessagesPerWriter messages; the exit status is
// the number of failures.
[[noreturn]] void writeMessages(const std::string& path, char writer) {
  int failures = 0;
  {
    JamBase base(systemHost());
    base.setLocation(ShortText(path));
    // 100 cannot be mistaken for a failure count, which is at most 41: 40 saves and the close.
    if (base.openBase() != 0) _exit(100);
    for (int i = 0; i < kMessagesPerWriter; ++i) {
      base.beginNewMessage();
      base.setRecipientName("All");
      base.setSubject(ShortText(std::string(1, writer) + "-" + std::to_string(i)));
      base.appendLine(ShortText(textOf(writer, i)));
      if (base.saveMessage() != 0) ++failures;
    }
    if (base.closeBase() != 0) ++failures;
  }
  // _exit skips the exit handlers and buffered output inherited from the parent. It runs no
  // destructors either, so the block above ends first to destroy the base.
  _exit(failures);
}

TEST(JamConcurrency, TwoProcessesSavingAtOnceGetDistinctNumbersAndConsistentCounts) {
  ScratchDir dir;
  const std::string path = dir.file("SHARED");
  {
    JamBase base(systemHost());
    base.setLocation(ShortText(path));
    ASSERT_EQ(base.createBase(0, 0), 0);
  }
  const pid_t a = fork();
  ASSERT_GE(a, 0);
  if (a == 0) writeMessages(path, 'A');
  const pid_t b = fork();
  ASSERT_GE(b, 0);
  if (b == 0) writeMessages(path, 'B');
  EXPECT_EQ(waitFor(a), 0);
  EXPECT_EQ(waitFor(b), 0);

  JamBase base(systemHost());
  base.setLocation(ShortText(path));
  ASSERT_EQ(base.openBase(), 0);
  EXPECT_EQ(base.getHighestNumber(), 2 * kMessagesPerWriter);
  EXPECT_EQ(base.countMessages(), 2 * kMessagesPerWriter);
  // Each save raises the counter by one, so 80 shows that no writer overwrote the other's update.
  EXPECT_EQ(le32At(dir.read("SHARED.jhr"), 8), 2u * kMessagesPerWriter) << "modification counter";

  std::set<std::string> subjects;
  std::int32_t expectedNumber = 1;
  for (base.scanFrom(1); base.scanFound(); base.scanForward(), ++expectedNumber) {
    base.loadHeader();
    // Numbers must run from 1 to 80 without gap or repeat, however the two writers took turns.
    EXPECT_EQ(base.getMessageNumber(), expectedNumber);
    const std::string subject = base.getSubject().str();
    EXPECT_TRUE(subjects.insert(subject).second) << subject << " stored twice";
    // The text each header points at is the one saved with it.
    base.restartText();
    // The order of the writers is not known, so the subject tells which text to expect: "B-12"
    // gives writer B and number 12.
    const std::string expected = textOf(subject[0], std::stoi(subject.substr(2)));
    EXPECT_EQ(base.nextTextLine(255).str(), expected);
  }
  EXPECT_EQ(subjects.size(), 2u * kMessagesPerWriter);
}

TEST(JamConcurrency, ALockReleasedSoonIsWaitedFor) {
  ScratchDir dir;
  const std::string path = dir.file("WAIT");
  JamBase base(systemHost());
  base.setLocation(ShortText(path));
  ASSERT_EQ(base.createBase(0, 0), 0);
  ASSERT_EQ(base.openBase(), 0);

  // The child sends a byte once it has the lock. Without it the parent might lock first and the
  // test would measure nothing.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    std::unique_ptr<File> file;
    if (systemHost().openFile(path + ".jhr", OpenMode::kReadWrite, file) != 0) _exit(1);
    if (file->lockRange(0, 1) != 0) _exit(2);
    const char go = 1;
    if (write(ready[1], &go, 1) != 1) _exit(3);
    usleep(400 * 1000);
    // Each exit code from 1 to 4 names the step that failed.
    _exit(file->unlockRange(0, 1) == 0 ? 0 : 4);
  }
  char go = 0;
  ASSERT_EQ(read(ready[0], &go, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(base.lockBase());
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lock is held for 400 ms, but the parent starts its clock only after the byte arrives. The
  // lower bound leaves 100 ms for that delay.
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_TRUE(base.unlockBase());
  EXPECT_EQ(waitFor(holder), 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
}  // namespace tavrino::testing
