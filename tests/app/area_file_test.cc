// The tosser's area file: appending records with their connections, loading
// the known tags and Hudson boards, and rebuilding the index, including what
// a failing write leaves behind.

#include "app/area_file.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/area_record.h"
#include "app/run.h"
#include "base/coding.h"
#include "base/crc32.h"
#include "tests/support/hex.h"
#include "tests/support/node_fixture.h"

namespace tavrino {
namespace {

using testing::AreaSpec;
using testing::Fault;
using testing::FaultKind;
using testing::FaultOp;
using testing::NodeFixture;
using testing::fromHex;
using testing::hexDump;

std::size_t spanOf(std::size_t maxConnections) { return 244 + 9 * maxConnections; }

// The tag field of the record at offset: its bytes up to the first byte 0.
std::string tagAt(const std::string& file, std::size_t offset) {
  const std::string field = file.substr(offset, 51);
  return field.substr(0, field.find('\0'));
}

// A configuration with one passthru uplink for 2:450/1.
std::string passthruConfig(std::string_view extra = "") {
  return NodeFixture::baseConfig(std::string("UPLINK 2:450/1\nENDUPLINK\n") + std::string(extra));
}

// A run context working on the node's area file, for calling the area-file
// operations directly.
struct DirectRun {
  explicit DirectRun(NodeFixture& node) : run(node.host()) {
    run.settings.areaFilePath = node.dir().file("areafile.ge");
  }
  Run run;
};

TEST(AreaFileAppendTest, RecordIsFollowedByExactlyMaxConnectionsEntries) {
  // Sender 2:450/1; every case appends one record with these subscribers and
  // then a second record, which must start right after the first one.
  struct Case {
    const char* name;
    std::uint16_t maxConnections;
    std::vector<NetAddress> subscribers;
    const char* entries;  // the entries that are not zero, in order
  };
  const Case cases[] = {
      {"sender first, a subscriber equal to the sender dropped, zeros after",
       10,
       {{2, 450, 1, 0}, {2, 450, 2, 0}},
       "02 00 C2 01 01 00 00 00 00   02 00 C2 01 02 00 00 00 00"},
      {"a point of the sender is another system",
       3,
       {{2, 450, 1, 7}},
       "02 00 C2 01 01 00 00 00 00   02 00 C2 01 01 00 07 00 00"},
      {"more subscribers than room: the first ones while room remains",
       3,
       {{2, 450, 2, 0}, {2, 450, 1, 0}, {2, 450, 3, 0}, {2, 450, 4, 0}, {2, 450, 5, 0}},
       "02 00 C2 01 01 00 00 00 00   02 00 C2 01 02 00 00 00 00   02 00 C2 01 03 00 00 00 00"},
      {"room for the sender only", 1, {{2, 450, 2, 0}}, "02 00 C2 01 01 00 00 00 00"},
      {"no connection entries at all", 0, {{2, 450, 2, 0}}, ""},
  };
  const NetAddress sender{2, 450, 1, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeAreaFile(c.maxConnections, {{"OLD.ECHO", 1, 3}});
    const std::string before = node.file("areafile.ge");
    DirectRun direct(node);
    tavrino::Run& run = direct.run;
    ASSERT_TRUE(openAreaFile(run));
    EXPECT_EQ(run.areaFile.maxConnections, c.maxConnections);

    AreaRecord first;
    setPaddedField(first.tag, "NEW.ECHO");
    UplinkEntry entry;
    entry.subscribers = c.subscribers;
    ASSERT_TRUE(appendAreaRecord(run, first, sender, entry));
    AreaRecord second;
    setPaddedField(second.tag, "TWO.ECHO");
    ASSERT_TRUE(appendAreaRecord(run, second, sender, UplinkEntry{}));
    ASSERT_TRUE(closeAreaFile(run));

    const std::string after = node.file("areafile.ge");
    const std::size_t span = spanOf(c.maxConnections);
    ASSERT_EQ(after.size(), before.size() + 2 * span);
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(tagAt(after, before.size()), "NEW.ECHO");
    std::string expected = fromHex(c.entries);
    expected.resize(9 * c.maxConnections, '\0');
    EXPECT_EQ(hexDump(after.substr(before.size() + 244, 9 * c.maxConnections)), hexDump(expected));
    EXPECT_EQ(tagAt(after, before.size() + span), "TWO.ECHO");
  }
}

// Existing records OLD.ONE and OLD.TWO, then three messages for new areas;
// a write of a record fails.  The file must hold whole records only: the
// old ones byte for byte, and the new ones written before the failure.
TEST(AreaFileAppendTest, FailedAppendIsCutBackAndEndsTheRun) {
  struct Case {
    const char* name;
    FaultOp op;
    FaultKind kind;
    int nth;
    std::size_t recordsKept;
  };
  const Case cases[] = {
      {"disk full on the second record", FaultOp::kWrite, FaultKind::kNoSpace, 2, 1},
      {"I/O error on the second record", FaultOp::kWrite, FaultKind::kIoError, 2, 1},
      {"short write of the second record", FaultOp::kWrite, FaultKind::kShortWrite, 2, 1},
      {"short write of the first record", FaultOp::kWrite, FaultKind::kShortWrite, 1, 0},
      {"the end of the file cannot be found", FaultOp::kSeek, FaultKind::kIoError, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeConfig(passthruConfig("CHECKDUPES\n"));
    node.writeAreaFile(3, {{"OLD.ONE"}, {"OLD.TWO", 1, 4}});
    node.writeBadEcho("1.msg", NodeFixture::badEchoText("NEW.ONE", "2:450/1"));
    node.writeBadEcho("2.msg", NodeFixture::badEchoText("NEW.TWO", "2:450/1"));
    node.writeBadEcho("3.msg", NodeFixture::badEchoText("NEW.THREE", "2:450/1"));
    const std::string before = node.file("areafile.ge");
    node.host().addFault({c.op, "areafile.ge", c.nth, false, c.kind});

    EXPECT_EQ(node.run(), 255);
    EXPECT_NE(node.console().find("\nError updating AREAFILE.GE\n  areafile.ge: "),
              std::string::npos);
    const std::string log = node.file("TAVRINO.LOG");
    EXPECT_NE(log.find("! 09:05:30  Error updating AREAFILE.GE\n! 09:05:30    areafile.ge: "),
              std::string::npos);
    // The index is rebuilt for the record that stays.
    const std::string ending =
        c.recordsKept == 1
            ? "! 09:05:30    AREAFILE.GE index rebuilt for the areas that stay\n"
              ". 09:05:30  Exiting with errorlevel 255.\n\n"
            : ". 09:05:30  Exiting with errorlevel 255.\n\n";
    ASSERT_GE(log.size(), ending.size());
    EXPECT_EQ(log.substr(log.size() - ending.size()), ending);

    const std::size_t span = spanOf(3);
    const std::string after = node.file("areafile.ge");
    ASSERT_EQ(after.size(), before.size() + c.recordsKept * span);
    EXPECT_EQ(after.substr(0, before.size()), before);
    if (c.recordsKept == 1) {
      EXPECT_EQ(tagAt(after, before.size()), "NEW.ONE");
    }
    EXPECT_EQ(node.exists("areafile.gex") ? node.file("areafile.gex").size() : 0u,
              c.recordsKept == 1 ? 3u * 10 : 0u);

    // The file is still a valid area file: the next run reads it and
    // creates the areas that are missing.
    node.host().clearFaults();
    EXPECT_EQ(node.run(), 2);
    const std::string repaired = node.file("areafile.ge");
    ASSERT_EQ(repaired.size(), before.size() + 3 * span);
    EXPECT_EQ(repaired.substr(0, after.size()), after);
    EXPECT_EQ(node.file("areafile.gex").size(), 5u * 10);
  }
}

TEST(AreaFileLoadTest, KnownTagsAndBoardsInUse) {
  NodeFixture node;
  node.writeAreaFile(2, {
                            {"HUD.THREE", 1, 3},
                            {"HUD.DELETED", 1, 5, 0x10},     // a deleted area frees its board
                            {"HUD.OTHER.BITS", 1, 6, 0xEF},  // every option bit but DELETED
                            {"JAM.NINE", 3, 9},              // only Hudson areas take boards
                            {"PASS.TEN", 0, 10},
                            // Boards outside 1 to 200 are nobody's.
                            {"HUD.ZERO", 1, 0},
                            {"HUD.BIG", 1, 201},
                            {"HUD.HUGE", 1, 0xFFFF},
                            {"PADDED  ", 0, 0},
                        });
  DirectRun direct(node);
  tavrino::Run& run = direct.run;
  run.settings.excludedBoards[7] = true;
  run.settings.excludedBoards[200] = true;
  ASSERT_TRUE(loadKnownAreas(run));

  std::vector<int> used;
  for (int board = 0; board <= kHudsonBoards; ++board) {
    if (run.areaFile.boardUsed[board]) used.push_back(board);
  }
  EXPECT_EQ(used, (std::vector<int>{3, 6, 7, 200}));
  for (const char* tag : {"HUD.THREE", "HUD.DELETED", "JAM.NINE", "HUD.HUGE", "PADDED"}) {
    EXPECT_TRUE(run.areaFile.knownTags.contains(tag)) << tag;
  }
  EXPECT_EQ(run.areaFile.knownTags.size(), 9u);
}

TEST(AreaFileLoadTest, UnreadableAreaFileEndsTheRunAndStaysAsItWas) {
  struct Case {
    const char* name;
    std::string bytes;  // "" for no file at all
    const char* message;
  };
  std::string threeRecords;
  {
    NodeFixture scratch;
    scratch.writeAreaFile(2, {{"ONE"}, {"TWO"}, {"THREE"}});
    threeRecords = scratch.file("areafile.ge");
  }
  const Case cases[] = {
      {"no area file", "", "Could not open GEcho areas file areafile.ge"},
      {"header cut short", threeRecords.substr(0, 5), "Error reading GEcho areas file areafile.ge"},
      {"last record cut short", threeRecords.substr(0, threeRecords.size() - 1),
       "Error reading areafile.ge"},
      {"connection entries of the last record missing",
       threeRecords.substr(0, threeRecords.size() - 18), "Error reading areafile.ge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeConfig(passthruConfig());
    if (!c.bytes.empty()) node.dir().write("areafile.ge", c.bytes);
    node.writeBadEcho("1.msg", NodeFixture::badEchoText("NEW.ECHO", "2:450/1"));

    EXPECT_EQ(node.run(), 255);
    EXPECT_NE(node.console().find(std::string("\n") + c.message + "\n"), std::string::npos);
    EXPECT_NE(node.file("TAVRINO.LOG").find(std::string("! 09:05:30  ") + c.message + "\n"),
              std::string::npos);
    EXPECT_EQ(node.file("areafile.ge"), c.bytes);
    EXPECT_EQ(node.exists("areafile.ge"), !c.bytes.empty());
  }
}

TEST(AreaFileIndexTest, KnownAnswerForThreeRecords) {
  NodeFixture node;
  // A tag of 51 characters fills its field and has no byte 0 after it.
  node.writeAreaFile(5, {{"ABC"}, {"HUD.BOARD", 1, 7}, {std::string(51, 'A')}});
  DirectRun direct(node);
  ASSERT_TRUE(writeAreaIndex(direct.run));

  // Entries: CRC-32 of the tag, board number, offset of the record.  The
  // third offset is 6 + 2 * (244 + 9 * 5) = 584.
  const std::string expected = fromHex(
      "48 03 83 A3  00 00  06 00 00 00"
      "D5 63 47 7A  07 00  27 01 00 00"
      "C7 24 35 F2  00 00  48 02 00 00");
  EXPECT_EQ(hexDump(node.file("areafile.gex")), hexDump(expected));
  EXPECT_FALSE(node.exists("areafile.gex.new"));
  EXPECT_NE(node.console().find("Indexing AREAFILE.GE...\n"), std::string::npos);
}

// Area files far larger than one read block, with records that straddle
// block boundaries (244 bytes each) or are larger than a block (65535
// connections): every tag is loaded and every index entry is right.
TEST(AreaFileIndexTest, LargeAreaFiles) {
  struct Case {
    std::uint16_t maxConnections;
    std::size_t records;
  };
  for (const Case& c : {Case{0, 30000}, Case{65535, 3}}) {
    SCOPED_TRACE(c.maxConnections);
    NodeFixture node;
    std::vector<AreaSpec> existing;
    for (std::size_t i = 0; i < c.records; ++i) existing.push_back({"AREA." + std::to_string(i)});
    node.writeAreaFile(c.maxConnections, existing);
    node.writeConfig(passthruConfig("CHECKDUPES\n"));
    const std::string lastTag = "AREA." + std::to_string(c.records - 1);
    node.writeBadEcho("1.msg", NodeFixture::badEchoText(lastTag, "2:450/1"));
    node.writeBadEcho("2.msg", NodeFixture::badEchoText("NEW.ECHO", "2:450/1"));
    ASSERT_EQ(node.run(), 2);

    const std::size_t span = spanOf(c.maxConnections);
    const std::string areas = node.file("areafile.ge");
    ASSERT_EQ(areas.size(), 6 + (c.records + 1) * span);
    EXPECT_EQ(tagAt(areas, 6 + c.records * span), "NEW.ECHO");
    const std::string index = node.file("areafile.gex");
    ASSERT_EQ(index.size(), (c.records + 1) * 10);
    for (std::size_t i = 0; i <= c.records; ++i) {
      const auto* entry = reinterpret_cast<const std::uint8_t*>(index.data() + 10 * i);
      const std::string tag = tagAt(areas, 6 + i * span);
      const std::uint32_t crc = crc32Finish(
          crc32Update(kCrc32Start, reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()));
      if (decodeFixed32(entry) != crc || decodeFixed32(entry + 6) != 6 + i * span) {
        ADD_FAILURE() << "index entry " << i << " of " << tag;
        break;
      }
    }
  }
}

TEST(AreaFileIndexTest, IndexNameFollowsTheAreaFileAndReplacesTheOldIndex) {
  struct Case {
    const char* areaFile;
    const char* oldIndex;  // "" for none
    const char* index;     // where the index must be afterwards
    const char* absent;    // a name that must not have been made
  };
  const Case cases[] = {
      {"areafile.ge", "", "areafile.gex", "areafile.geX"},
      {"AREAFILE.GE", "", "AREAFILE.GEX", "AREAFILE.GEx"},
      {"areafile.ge", "areafile.gex", "areafile.gex", "areafile.gex.new"},
      // An old index under another case is the index and keeps its name.
      {"areafile.ge", "AREAFILE.GEX", "AREAFILE.GEX", "areafile.gex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.areaFile) + " / " + c.oldIndex);
    NodeFixture node;
    node.writeAreaFile(1, {{"ABC"}}, c.areaFile);
    if (*c.oldIndex != '\0') node.dir().write(c.oldIndex, std::string(40, '\xEE'));
    DirectRun direct(node);
    direct.run.settings.areaFilePath = node.dir().file(c.areaFile);
    ASSERT_TRUE(writeAreaIndex(direct.run));
    EXPECT_EQ(hexDump(node.file(c.index)), hexDump(fromHex("48 03 83 A3 00 00 06 00 00 00")));
    EXPECT_FALSE(node.exists(c.absent));
    EXPECT_FALSE(node.exists(std::string(c.index) + ".new"));
  }
}

// A run that created an area over an old index; writing the new one fails
// at some step.  The old index must survive byte for byte and the
// temporary file must be gone.
TEST(AreaFileIndexTest, FailedIndexWriteKeepsTheOldIndex) {
  struct Case {
    const char* name;
    Fault fault;
  };
  const Case cases[] = {
      {"temporary index cannot be created",
       {FaultOp::kOpen, ".gex.new", 1, false, FaultKind::kNoSpace}},
      {"disk full while writing", {FaultOp::kWrite, ".gex.new", 1, false, FaultKind::kNoSpace}},
      {"I/O error while writing", {FaultOp::kWrite, ".gex.new", 1, false, FaultKind::kIoError}},
      {"short write", {FaultOp::kWrite, ".gex.new", 1, false, FaultKind::kShortWrite}},
      {"closing the temporary index fails",
       {FaultOp::kClose, ".gex.new", 1, false, FaultKind::kIoError}},
      {"renaming it into place fails", {FaultOp::kRename, ".gex", 1, false, FaultKind::kIoError}},
  };
  const std::string oldIndex = NodeFixture::areaIndex({"OLD.ECHO"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeConfig(passthruConfig("USEBSY\n"));
    node.writeAreaFile(2, {{"OLD.ECHO"}});
    node.dir().write("areafile.gex", oldIndex);
    node.writeBadEcho("1.msg", NodeFixture::badEchoText("NEW.ECHO", "2:450/1"));
    node.host().addFault(c.fault);

    EXPECT_EQ(node.run(), 101);
    EXPECT_NE(node.console().find("Indexing AREAFILE.GE...\nRuntime error 101: "),
              std::string::npos);
    EXPECT_EQ(node.console().find("Done!"), std::string::npos);
    EXPECT_EQ(node.file("areafile.gex"), oldIndex);
    EXPECT_FALSE(node.exists("areafile.gex.new"));
    EXPECT_FALSE(node.exists("tavrino.BSY"));
    // The area itself was created before the index was due.
    EXPECT_EQ(node.file("areafile.ge").size(), 6 + 2 * spanOf(2));
  }
}

TEST(AreaFileIndexTest, FailedReadWhileIndexingKeepsTheOldIndex) {
  struct Case {
    const char* name;
    Fault fault;  // op kFindFiles: no fault
    bool cutLastRecord;
    int exitCode;
    const char* console;
    // Grown (sparsely) to this size: records past the 32-bit offsets.
    std::uintmax_t growTo = 0;
  };
  const Fault none{FaultOp::kFindFiles, "never", 1, false, FaultKind::kIoError};
  const Case cases[] = {
      {"area file cannot be opened",
       {FaultOp::kOpen, "areafile.ge", 1, false, FaultKind::kIoError},
       false,
       255,
       "Cannot open the file %s for indexing"},
      {"header cannot be read",
       {FaultOp::kRead, "areafile.ge", 1, false, FaultKind::kIoError},
       false,
       100,
       "Runtime error 100: "},
      {"records cannot be read",
       {FaultOp::kRead, "areafile.ge", 2, false, FaultKind::kIoError},
       false,
       255,
       "Read error while indexing file %s"},
      {"last record cut short", none, true, 255, "Read error while indexing file %s"},
      {"records past 4 GiB", none, false, 101, "Runtime error 101: writing %sx failed (disk full)",
       6 + spanOf(4) * ((std::uintmax_t{1} << 32) / spanOf(4) + 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeAreaFile(4, {{"ONE"}, {"TWO"}});
    if (c.cutLastRecord) {
      const std::string bytes = node.file("areafile.ge");
      node.dir().write("areafile.ge", bytes.substr(0, bytes.size() - 1));
    }
    if (c.growTo != 0) node.dir().resize("areafile.ge", c.growTo);
    node.dir().write("areafile.gex", "old index");
    node.host().addFault(c.fault);
    DirectRun direct(node);
    EXPECT_FALSE(writeAreaIndex(direct.run));
    EXPECT_EQ(direct.run.state.exitCode, c.exitCode);

    std::string message = c.console;
    if (const std::size_t at = message.find("%s"); at != std::string::npos) {
      message.replace(at, 2, direct.run.settings.areaFilePath.str());
    }
    EXPECT_NE(node.console().find(message), std::string::npos) << node.console();
    EXPECT_EQ(node.file("areafile.gex"), "old index");
    EXPECT_FALSE(node.exists("areafile.gex.new"));
  }
}

}  // namespace
}  // namespace tavrino
