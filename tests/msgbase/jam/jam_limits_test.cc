// A JAM base at the limits of its stored offsets, under failing count
// writes, and with its writer killed at random points.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "msgbase/jam/jam_base.h"
#include "tests/msgbase/jam/jam_test_util.h"

namespace tavrino::testing {
namespace {

using JamLimitsTest = JamFixture;

constexpr std::uintmax_t k4GiB = std::uintmax_t{1} << 32;
constexpr std::uintmax_t k2GiB = std::uintmax_t{1} << 31;

// The first bytes of a file that may be huge.
std::string headOf(const std::string& path, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::vector<ShortText> textsOf(JamBase& base) {
  std::vector<ShortText> texts;
  for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
    base.loadHeader();
    base.restartText();
    texts.push_back(base.nextTextLine(79));
  }
  return texts;
}

// Files grown (sparsely) past the width of the offsets that would point
// into them: the save is refused as a full base before anything is written,
// and the stored messages keep their texts.
TEST_F(JamLimitsTest, AFileGrownPastItsOffsetWidthRefusesTheSave) {
  const struct {
    const char* file;
    std::uintmax_t size;
  } cases[] = {
      {".jdt", k4GiB + 10},
      {".jdt", k4GiB - 3},  // the text would end past the last 32-bit offset
      {".jhr", k2GiB + 10},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.size));
    const std::string name = "BIG" + std::to_string(n++);
    auto base = createAndOpen(name);
    for (const char* text : {"one", "two", "three"}) {
      ASSERT_EQ(saveSimple(*base, "All", "Subject", text), 0);
    }
    dir_.resize(name + c.file, c.size);
    const std::string jhr = headOf(pathOf(name + ".jhr"), 4096);
    const std::string jdx = readFile(name + ".jdx");

    EXPECT_EQ(saveSimple(*base, "All", "Fourth", "four"), kIoDiskFull);
    EXPECT_EQ(readFile(name + ".jdx"), jdx) << "no index record";
    EXPECT_EQ(headOf(pathOf(name + ".jhr"), 4096), jhr) << "counts and headers unchanged";
    EXPECT_EQ(std::filesystem::file_size(pathOf(name + c.file)), c.size);
    EXPECT_EQ(base->countMessages(), 3);
    EXPECT_EQ(textsOf(*base), (std::vector<ShortText>{"one", "two", "three"}));
    ASSERT_EQ(base->closeBase(), 0);
    dir_.resize(name + ".jdt", 0);
    dir_.resize(name + ".jhr", 0);
  }
}

// A save is done only with its count on disk.  When the count cannot be
// written and the index cannot be cut back either, the record is cleared:
// nothing is indexed for the failed message.
TEST_F(JamLimitsTest, AFailedCountWriteTakesTheIndexRecordBack) {
  auto base = createAndOpen("COUNT");
  ASSERT_EQ(saveSimple(*base, "All", "First"), 0);
  auto reader = openExisting("COUNT");
  ASSERT_TRUE(reader->lockBase());
  EXPECT_EQ(reader->countMessages(), 1) << "the count is on disk once the save returns";
  ASSERT_TRUE(reader->unlockBase());

  host_.addFault({FaultOp::kWrite, ".jhr", 3, false, FaultKind::kNoSpace});
  host_.addFault({FaultOp::kTruncate, ".jdx", 1, false, FaultKind::kIoError});
  EXPECT_EQ(saveSimple(*base, "All", "Lost"), kIoDiskFull);
  host_.clearFaults();
  const std::string jdx = readFile("COUNT.jdx");
  ASSERT_EQ(jdx.size(), 16u);
  EXPECT_EQ(jdx.substr(8), fromHex("ffffffff ffffffff")) << "the second record is cleared";
  EXPECT_EQ(le32At(readFile("COUNT.jhr"), 12), 1u) << "active count";
  EXPECT_EQ(textsOf(*reader), (std::vector<ShortText>{"Text"}));

  ASSERT_EQ(saveSimple(*base, "All", "Third", "Again"), 0);
  EXPECT_EQ(base->getMessageNumber(), 3);
  EXPECT_EQ(le32At(readFile("COUNT.jhr"), 12), 2u);
}

// The writer is killed at random points of its saves.  Every message it
// reported as saved is in the base, the active count lags the index by at
// most one per kill, and no temporary file is left.
TEST(JamKilledWriter, KilledSavesLoseNoAcknowledgedMessageAndLeaveNoFile) {
  ScratchDir dir;
  const std::string path = dir.file("KILLED");
  {
    JamBase base(systemHost());
    base.setLocation(ShortText(path));
    ASSERT_EQ(base.createBase(0, 0), 0);
  }
  std::mt19937 random(20261225);
  constexpr int kKills = 25;
  int acknowledged = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      JamBase base(systemHost());
      base.setLocation(ShortText(path));
      if (base.openBase() != 0) _exit(1);
      for (int i = 0;; ++i) {
        base.beginNewMessage();
        base.setRecipientName("All");
        // Every third text spills.
        const std::size_t length = i % 3 == 0 ? 6000 : 40;
        for (std::size_t k = 0; k < length; ++k) base.appendChar('k');
        if (base.saveMessage() != 0) _exit(2);
        const char ack = 'A';
        if (::write(pipeFds[1], &ack, 1) != 1) _exit(3);
      }
    }
    ::close(pipeFds[1]);
    std::uniform_int_distribution<int> delay(200, 3000);
    ::usleep(static_cast<useconds_t>(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own: " << status;
    char acks[4096];
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], acks, sizeof acks)) > 0) acknowledged += static_cast<int>(got);
    ::close(pipeFds[0]);
  }

  JamBase base(systemHost());
  base.setLocation(ShortText(path));
  ASSERT_EQ(base.openBase(), 0);
  int stored = 0;
  for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
    base.loadHeader();
    ASSERT_EQ(base.lastError(), 0);
    ++stored;
  }
  EXPECT_GE(stored, acknowledged);
  EXPECT_LE(stored, acknowledged + kKills);
  EXPECT_LE(base.countMessages(), stored);
  EXPECT_GE(base.countMessages(), stored - kKills);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"KILLED.jdt", "KILLED.jdx", "KILLED.jhr",
                                                    "KILLED.jlr"}));
}

}  // namespace
}  // namespace tavrino::testing
