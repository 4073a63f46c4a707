// A JAM base at the limits of its stored offsets, under failing count
// writes, and with its writer killed at random points.

#include <gtest/gtest.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/checking.h"
#include "msgbase/factory.h"
#include "msgbase/jam/jam_base.h"
#include "tests/msgbase/jam/jam_test_util.h"
#include "tests/support/bounded_memory.h"
#include "tests/support/killed_writer.h"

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

// A save is done only with its count on disk, and its index record goes
// out after the count.  A failed count write leaves no record at all; a
// failed record is taken back, by cutting the index or, where that fails,
// by clearing the record: nothing is indexed or counted for the message.
TEST_F(JamLimitsTest, AFailedCountOrRecordWriteLeavesNothingIndexedOrCounted) {
  const struct {
    const char* what;
    std::vector<Fault> faults;
    std::string secondRecord;  // what the index holds after the first record
  } cases[] = {
      {"count write", {{FaultOp::kWrite, ".jhr", 2, false, FaultKind::kNoSpace}}, ""},
      {"record write, index cut back",
       {{FaultOp::kWrite, ".jdx", 1, false, FaultKind::kShortWrite}}, ""},
      {"record write, index not cut",
       {{FaultOp::kWrite, ".jdx", 1, false, FaultKind::kShortWrite},
        {FaultOp::kTruncate, ".jdx", 1, false, FaultKind::kIoError}},
       fromHex("ffffffff ffffffff")},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "COUNT" + std::to_string(n++);
    auto base = createAndOpen(name);
    ASSERT_EQ(saveSimple(*base, "All", "First"), 0);
    const std::string jhr = readFile(name + ".jhr");
    auto reader = openExisting(name);
    ASSERT_TRUE(reader->lockBase());
    EXPECT_EQ(reader->countMessages(), 1) << "the count is on disk once the save returns";
    ASSERT_TRUE(reader->unlockBase());

    for (const Fault& fault : c.faults) host_.addFault(fault);
    EXPECT_EQ(saveSimple(*base, "All", "Lost"), kIoDiskFull);
    host_.clearFaults();
    EXPECT_EQ(hexDump(readFile(name + ".jdx").substr(8)), hexDump(c.secondRecord));
    EXPECT_EQ(readFile(name + ".jhr"), jhr) << "counts as before, the header taken back";
    EXPECT_EQ(textsOf(*reader), (std::vector<ShortText>{"Text"}));

    ASSERT_EQ(saveSimple(*base, "All", "Third", "Again"), 0);
    EXPECT_EQ(base->getMessageNumber(), c.secondRecord.empty() ? 2 : 3);
    EXPECT_EQ(le32At(readFile(name + ".jhr"), 12), 2u);
  }
}

// While a cache of open files lives, the handles of one base open its files
// once.  Another program that replaces the base between two messages (a new
// base renamed over the old files) gets the next message in its new files.
TEST_F(JamLimitsTest, KeptFilesFollowABaseReplacedBetweenTwoMessages) {
  ASSERT_EQ(makeBase("SWAP")->createBase(0, 0), 0);
  ASSERT_EQ(makeBase("NEWB")->createBase(0, 0), 0);
  host_.addFault({FaultOp::kOpen, "SWAP.j", 1000000, false, FaultKind::kIoError});  // counts
  OpenFileCache cache;
  for (const char* subject : {"one", "two"}) {
    auto base = makeBase("SWAP");
    ASSERT_EQ(base->openBase(), 0);
    ASSERT_EQ(saveSimple(*base, "All", subject), 0);
    ASSERT_EQ(base->closeBase(), 0);
  }
  EXPECT_EQ(host_.callsSeen(0), 3) << "three files opened once for both handles";
  EXPECT_EQ(readFile("SWAP.jdx").size(), 16u);

  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    std::filesystem::rename(pathOf(std::string("NEWB") + ext), pathOf(std::string("SWAP") + ext));
  }
  auto base = makeBase("SWAP");
  ASSERT_EQ(base->openBase(), 0);
  ASSERT_EQ(saveSimple(*base, "All", "three", "In the new base"), 0);
  EXPECT_EQ(base->getMessageNumber(), 1) << "the first message of the new base";
  ASSERT_EQ(base->closeBase(), 0);
  EXPECT_EQ(host_.callsSeen(0), 6) << "the replaced files were opened again";
  EXPECT_EQ(readFile("SWAP.jdx").size(), 8u);
  EXPECT_EQ(le32At(readFile("SWAP.jhr"), 12), 1u);
  auto reader = openExisting("SWAP");
  EXPECT_EQ(textsOf(*reader), (std::vector<ShortText>{"In the new base"}));
}

// A header or index file of gigabytes (damaged, or made so on purpose: a
// sparse file costs no disk) is read through windows: the reader and the
// checker work with a few megabytes, and the base is repaired, read and
// checked as far as it holds anything.
TEST_F(JamLimitsTest, FilesOfGigabytesAreReadThroughWindows) {
  constexpr std::uint64_t k3GiB = std::uint64_t{3} << 30;
  const struct {
    const char* what;
    const char* file;
    std::uint64_t size;
    // Message 2's subfield length, 0 to keep it.
    std::uint32_t subfieldLength;
  } cases[] = {
      // The subfields the file holds (a header whose subfields run past the
      // end of the file is no whole message: jam_power_loss_test).
      {"a header file whose last header claims gigabytes of subfields", ".jhr",
       k3GiB, 0xB0000000u},
      {"an index of gigabytes of zeros", ".jdx", k3GiB, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "HUGE" + std::to_string(n++);
    {
      auto base = createAndOpen(name);
      ASSERT_EQ(saveSimple(*base, "All", "one", "first text"), 0);
      ASSERT_EQ(saveSimple(*base, "All", "two", "second text"), 0);
      ASSERT_EQ(base->closeBase(), 0);
    }
    const std::string jdx = readFile(name + ".jdx");
    if (c.subfieldLength != 0) {
      const std::uint32_t at = le32At(jdx, 12) + 8;
      std::string field(4, '\0');
      for (int i = 0; i < 4; ++i) field[i] = static_cast<char>(c.subfieldLength >> (8 * i));
      dir_.writeAt(name + ".jhr", at, field);
    }
    dir_.resize(name + c.file, c.size);
    const std::string path = pathOf(name);
    const int status = runWithBoundedMemory(64u << 20, [&] {
      JamBase base(systemHost());
      base.setLocation(ShortText(path));
      if (base.openBase() != 0) return 1;
      base.scanFrom(1);
      base.loadHeader();
      base.restartText();
      if (base.nextTextLine(79) != ShortText("first text")) return 2;
      base.scanForward();
      base.loadHeader();
      if (base.getSubject() != ShortText("two")) return 3;
      InspectReport report;
      if (inspectBase(systemHost(), ShortText("J" + path), report) !=
          InspectOutcome::kInconsistent) {
        return 4;
      }
      if (report.findings.size() > 1001) return 5;
      return base.closeBase() == 0 ? 0 : 6;
    });
    EXPECT_EQ(status, 0);
    dir_.resize(name + c.file, 0);
  }
}

// The writer is killed at random points of its saves.  Every message it
// reported as saved is in the base, at most one more per kill, the active
// count is exact once the base is opened again, the base checks clean, and
// no temporary file is left.
TEST(JamKilledWriter, KilledSavesLoseNoAcknowledgedMessageAndLeaveNoFile) {
  ScratchDir dir;
  const std::string path = dir.file("KILLED");
  {
    JamBase base(systemHost());
    base.setLocation(ShortText(path));
    ASSERT_EQ(base.createBase(0, 0), 0);
  }
  constexpr int kKills = 100;
  // One base object per child, made at its first save.
  std::unique_ptr<JamBase> writer;
  const int acknowledged = killWriterRepeatedly(kKills, 20261225, [&](int i) {
    if (!writer) {
      writer = std::make_unique<JamBase>(systemHost());
      writer->setLocation(ShortText(path));
      if (writer->openBase() != 0) return false;
    }
    writer->beginNewMessage();
    writer->setRecipientName("All");
    // Every third text spills.
    const std::size_t length = i % 3 == 0 ? 6000 : 40;
    for (std::size_t k = 0; k < length; ++k) writer->appendChar('k');
    return writer->saveMessage() == 0;
  });
  ASSERT_GE(acknowledged, 0) << "a writer failed on its own";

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
  EXPECT_EQ(base.countMessages(), stored);
  InspectReport report;
  EXPECT_EQ(inspectBase(systemHost(), ShortText("J" + path), report), InspectOutcome::kClean);
  for (const InspectFinding& f : report.findings) ADD_FAILURE() << f.file << ": " << f.text;
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"KILLED.jdt", "KILLED.jdx", "KILLED.jhr",
                                                    "KILLED.jlr"}));
}

}  // namespace
}  // namespace tavrino::testing
