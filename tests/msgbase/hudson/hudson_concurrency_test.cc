// Two processes saving into one Hudson directory at once, each on its own
// board, on the real host with real byte-range locks and real waits.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/host.h"
#include "msgbase/hudson/hudson_base.h"
#include "tests/msgbase/hudson/hudson_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace tavrino::testing {
namespace {

constexpr int kMessagesPerWriter = 200;

// Of varying length, up to a few blocks.
std::string textOf(int board, int i) {
  return "Board " + std::to_string(board) + " message " + std::to_string(i) + " " +
         std::string(static_cast<std::size_t>(i * 53 % 700), static_cast<char>('a' + board));
}

// Runs in the child: the number of failed saves.
int writeMessages(const std::string& dir, int board) {
  int failures = 0;
  HudsonBase base(systemHost());
  base.setLocation(ShortText("00" + std::to_string(board) + dir));
  if (base.openBase() != 0) return 100;
  for (int i = 0; i < kMessagesPerWriter; ++i) {
    base.beginNewMessage();
    base.setRecipientName("All");
    base.setSubject(ShortText(std::to_string(i)));
    // The text goes in pieces of at most 255 characters.
    const std::string text = textOf(board, i);
    for (std::size_t at = 0; at < text.size(); at += 200) {
      base.appendText(ShortText(text.substr(at, 200)));
    }
    base.setAreaKind(kAreaKindEchomail);
    base.setExportPending(true);
    if (base.saveMessage() != 0) ++failures;
  }
  if (base.closeBase() != 0) ++failures;
  return failures;
}

class HudsonConcurrency : public HudsonFixture {};

TEST_F(HudsonConcurrency, TwoWritersOnTwoBoardsKeepNumbersCountersAndTexts) {
  {
    HudsonBase base(systemHost());
    base.setLocation(ShortText("001" + dir_.path()));
    ASSERT_EQ(base.openBase(), 0);
    ASSERT_EQ(base.closeBase(), 0);
  }
  const pid_t a = runInChild([&] { return writeMessages(dir_.path(), 1); });
  const pid_t b = runInChild([&] { return writeMessages(dir_.path(), 2); });
  EXPECT_EQ(waitFor(a), 0);
  EXPECT_EQ(waitFor(b), 0);

  expectConsistent();
  const std::string info = readFile("msginfo.bbs");
  EXPECT_EQ(le16At(info, 2), 2 * kMessagesPerWriter);
  EXPECT_EQ(le16At(info, 6), kMessagesPerWriter);
  EXPECT_EQ(le16At(info, 8), kMessagesPerWriter);
  EXPECT_EQ(readFile("echomail.bbs").size(), 2u * 2 * kMessagesPerWriter);

  std::set<int> numbers;
  for (int board = 1; board <= 2; ++board) {
    SCOPED_TRACE(board);
    auto base = openBoard(board);
    int i = 0;
    for (base->scanFrom(1); base->scanFound(); base->scanForward(), ++i) {
      base->loadHeader();
      ASSERT_LT(i, kMessagesPerWriter);
      // In the order each writer saved them, with the whole text.
      EXPECT_EQ(base->getSubject().str(), std::to_string(i));
      EXPECT_TRUE(numbers.insert(base->getMessageNumber()).second);
      EXPECT_EQ(wholeText(*base), textOf(board, i) + "\r");
    }
    EXPECT_EQ(i, kMessagesPerWriter);
  }
  EXPECT_EQ(numbers.size(), 2u * kMessagesPerWriter);
}

}  // namespace
}  // namespace tavrino::testing
