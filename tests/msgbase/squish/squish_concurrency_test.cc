// Two processes saving into one base at once, on the real host with real
// byte-range locks and real waits.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "base/host.h"
#include "msgbase/squish/squish_base.h"
#include "tests/msgbase/squish/squish_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace tavrino::testing {
namespace {

// Forks two children that each save this many messages into one shared base, then reads the result
// in the parent. Each text can be rebuilt from its subject, so a lost, doubled or mixed-up message
// can be told from the content alone. The last part walks the frame chain in the raw .sqd bytes
// and compares it with the .sqi records.
constexpr int kMessagesPerWriter = 200;

std::string textOf(char writer, int i) {
  // The tail length varies so that frames differ in size: i = 10 gives 370 % 200 = 170 letters.
  // The whole line stays below the 255 characters read back later.
  return std::string("Message ") + writer + "-" + std::to_string(i) + " " +
         std::string(static_cast<std::size_t>(i * 37 % 200), writer);
}

// Runs in the child: saves kMessagesPerWriter messages; the exit status is
// the number of failures.
[[noreturn]] void writeMessages(const std::string& path, char writer) {
  int failures = 0;
  {
    // The inner block destroys the base before _exit, which runs no destructors for locals.
    SquishBase base(systemHost());
    base.setLocation(ShortText(path));
    if (base.openBase() != 0) _exit(100);
    for (int i = 0; i < kMessagesPerWriter; ++i) {
      base.beginNewMessage();
      base.setRecipientName("All");
      base.setSubject(ShortText(std::string(1, writer) + "-" + std::to_string(i)));
      base.setDateText("03-07-26");
      base.setTimeText("10:11");
      base.appendLine(ShortText(textOf(writer, i)));
      if (base.saveMessage() != 0) ++failures;
    }
    if (base.closeBase() != 0) ++failures;
  }
  // At most 201 failures can be counted, which fits the 8-bit exit status, so the count cannot
  // wrap to 0. _exit also keeps the child out of the parent's test run and exit handlers.
  _exit(failures);
}

TEST(SquishConcurrency, TwoProcessesSavingAtOnceGetDistinctIdentifiersAndConsistentCounts) {
  ScratchDir dir;
  const std::string path = dir.file("SHARED");
  {
    // The creating object is gone before the forks, so each child opens the base for itself.
    SquishBase base(systemHost());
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

  SquishBase base(systemHost());
  base.setLocation(ShortText(path));
  ASSERT_EQ(base.openBase(), 0);
  const std::int32_t total = 2 * kMessagesPerWriter;
  EXPECT_EQ(base.countMessages(), total);
  EXPECT_EQ(base.getHighestNumber(), total);
  EXPECT_EQ(dir.read("SHARED.sqi").size(), static_cast<std::size_t>(total) * 12) << "index";

  std::set<std::string> subjects;
  std::set<std::int32_t> ids;
  std::int32_t previous = 0;
  for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
    base.loadHeader();
    ASSERT_EQ(base.lastError(), 0);
    const std::int32_t id = base.getMessageNumber();
    EXPECT_GT(id, previous) << "identifiers grow in index order";
    previous = id;
    ids.insert(id);
    const std::string subject = base.getSubject().str();
    EXPECT_TRUE(subjects.insert(subject).second) << subject << " stored twice";
    base.restartText();
    // Subject "A-17" gives writer A and number 17, from which the expected text is rebuilt.
    EXPECT_EQ(base.nextTextLine(255).str(), textOf(subject[0], std::stoi(subject.substr(2))));
  }
  EXPECT_EQ(subjects.size(), static_cast<std::size_t>(total));
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(total));

  // The message chain holds every frame once, in index order.
  const std::string sqd = dir.read("SHARED.sqd");
  const std::string sqi = dir.read("SHARED.sqi");
  std::uint32_t frame = le32At(sqd, 104);
  std::uint32_t back = 0;
  for (std::int32_t i = 0; i < total; ++i) {
    // A zero offset ends the chain, so meeting one here means that frames are missing.
    ASSERT_NE(frame, 0u);
    EXPECT_EQ(frame, le32At(sqi, static_cast<std::size_t>(i) * 12));
    EXPECT_EQ(le32At(sqd, frame + 8), back);
    back = frame;
    frame = le32At(sqd, frame + 4);
  }
  EXPECT_EQ(frame, 0u);
  EXPECT_EQ(le32At(sqd, 108), back);
}

}  // namespace
}  // namespace tavrino::testing
