// The power-loss test host itself: what survives a cut is what was flushed,
// and of the rest only what a disk could have kept.

#include "tests/support/power_loss_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/fault_host.h"
#include "tests/support/scratch_dir.h"

namespace tavrino {
namespace {

using testing::Fault;
using testing::FaultHost;
using testing::FaultKind;
using testing::FaultOp;
using testing::FlushCounts;
using testing::PowerLoss;
using testing::PowerLossHost;
using testing::ScratchDir;

// The modes the seeded loops step through. A mode added to the enumeration is covered by those
// loops once it is listed here, and modeName needs a case for it too.
constexpr PowerLoss kModes[] = {PowerLoss::kDropUnflushed, PowerLoss::kKeepSomeWrites,
                                PowerLoss::kTearWrite};

// Labels a mode in failure traces. The switch has no default, so a value outside the three cases
// falls through to the empty string.
std::string modeName(PowerLoss mode) {
  switch (mode) {
    case PowerLoss::kDropUnflushed: return "drop unflushed";
    case PowerLoss::kKeepSomeWrites: return "keep some writes";
    case PowerLoss::kTearWrite: return "tear a write";
  }
  return {};
}

// Every entry under a directory: files with their contents, directories
// as "/".
using Tree = std::map<std::string, std::string>;

// The test framework builds a new fixture for each test, so a test starts with its own scratch
// directory and a host with no recorded history. Writes through dir_ go around host_ and set up
// the durable starting point, while writes through host_ are the ones a power loss may undo.
class PowerLossHostTest : public ::testing::Test {
 protected:
  std::string path(std::string_view name) const { return dir_.file(name); }

  // Returns a value, so it cannot use the ASSERT macros, which return from a void function. A
  // failed open is reported here and the pointer handed back as it is, so callers that go on to
  // use it should check it first.
  std::unique_ptr<File> open(std::string_view name, OpenMode mode) {
    std::unique_ptr<File> file;
    EXPECT_EQ(host_.openFile(path(name), mode, file), kIoOk) << name;
    return file;
  }

  // Writes a whole file through the host, without a flush.
  void put(std::string_view name, std::string_view bytes) {
    std::unique_ptr<File> file = open(name, OpenMode::kCreate);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->write(bytes.data(), bytes.size()), kIoOk);
    // Closed explicitly so that an error from the close fails the test; leaving it to the
    // destructor would lose the result. A failed ASSERT here returns from this helper, not from
    // the test that called it.
    ASSERT_EQ(file->close(), kIoOk);
  }

  // The handle is closed by its destructor on return. That matters because losePower refuses to
  // run while a file is open.
  void append(std::string_view name, std::string_view bytes) {
    std::unique_ptr<File> file = open(name, OpenMode::kAppend);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->write(bytes.data(), bytes.size()), kIoOk);
  }

  Tree tree() const {
    Tree out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      // The directory path ends in a separator, so cutting off its length leaves a relative name
      // such as "sub/name-flushed", which dir_.read accepts and the expected trees use.
      const std::string name = entry.path().string().substr(dir_.path().size());
      out[name] = entry.is_directory() ? std::string("/") : dir_.read(name);
    }
    return out;
  }

  void losePower(PowerLoss mode, std::uint32_t seed) {
    // The host returns false instead of cutting the power when a file is still open, so handles
    // must be closed before this call. The loss report then tells which file was in the way.
    ASSERT_TRUE(host_.losePower(mode, seed)) << host_.lossReport();
  }

  ScratchDir dir_;
  // Declared after dir_, so it is destroyed first, while the directory it has been working in
  // still exists.
  PowerLossHost host_{systemHost()};
};

// Runs 3 ways of flushing by 3 modes by 8 seeds, 72 cuts in all, on the same file name. Flushed
// data must come back whole whatever the mode and seed choose for unflushed work.
TEST_F(PowerLossHostTest, FlushedWorkSurvivesEveryMode) {
  // Each way of flushing a new file: its data and its name.
  struct Flush {
    const char* name;
    std::function<void(PowerLossHost&, File&, const std::string& dir)> flush;
  };
  const Flush flushes[] = {
      {"sync and the directory",
       [](PowerLossHost& host, File& file, const std::string& dir) {
         EXPECT_EQ(file.sync(), kIoOk);
         EXPECT_EQ(host.syncDirectory(dir), kIoOk);
       }},
      {"syncData and the directory without its last separator",
       [](PowerLossHost& host, File& file, const std::string& dir) {
         EXPECT_EQ(file.syncData(), kIoOk);
         // Drops the trailing separator to check that both spellings of the path are taken as the
         // same directory. If they were not, the name would stay unflushed and the file could
         // vanish.
         EXPECT_EQ(host.syncDirectory(dir.substr(0, dir.size() - 1)), kIoOk);
       }},
      {"a sync point", [](PowerLossHost& host, File&, const std::string&) {
         // Ignores the file and the directory it is given: one call on the host must cover both
         // the data and the name.
         EXPECT_EQ(host.syncWritten(), kIoOk);
       }},
  };
  for (const Flush& flush : flushes) {
    for (const PowerLoss mode : kModes) {
      for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(std::string(flush.name) + ", " + modeName(mode) + ", seed " +
                     std::to_string(seed));
        std::unique_ptr<File> file = open("kept", OpenMode::kCreate);
        ASSERT_TRUE(file);
        ASSERT_EQ(file->write("durable", 7), kIoOk);
        flush.flush(host_, *file, dir_.path());
        // The file must be closed after the flush and before the cut, or losePower would refuse.
        file.reset();
        losePower(mode, seed);
        EXPECT_EQ(dir_.read("kept"), "durable");
        ASSERT_EQ(host_.removeFile(path("kept")), kIoOk);
        // Makes the removal durable. Without it the removal would still be pending in the next
        // round, and a cut there could bring back this round's file and hide a failed flush.
        ASSERT_EQ(host_.syncWritten(), kIoOk);
      }
    }
  }
}

TEST_F(PowerLossHostTest, DroppingTheUnflushedRestoresTheLastFlush) {
  // Files that were there before the host met them count as durable.
  for (const char* name : {"appended", "overwritten", "cut", "removed", "renamed", "Mixed.Txt"}) {
    // Written around the host, so there is no history for these files and "base" is what a full
    // drop has to restore.
    dir_.write(name, "base");
  }
  dir_.write("replaced", "old");
  dir_.write("replacer", "new");
  dir_.makeDir("sub");

  append("appended", "more");
  {
    // Mixes a positioned write, a truncation and a write beyond the end: "base" becomes "baXYZ",
    // then "b", then "b" with two zero bytes and "!". Undoing it has to restore both the bytes and
    // the length.
    std::unique_ptr<File> file = open("overwritten", OpenMode::kReadWrite);
    ASSERT_EQ(file->writeAt(2, "XYZ", 3), kIoOk);
    ASSERT_EQ(file->truncate(1), kIoOk);
    ASSERT_EQ(file->seek(3), kIoOk);
    ASSERT_EQ(file->write("!", 1), kIoOk);
  }
  open("cut", OpenMode::kCreate).reset();  // cut to nothing
  // Found under another case: the change is the existing file's.
  append("MIXED.TXT", "more");
  ASSERT_EQ(host_.removeFile(path("removed")), kIoOk);
  ASSERT_EQ(host_.renameFile(path("renamed"), path("renamed.new"), true), kIoOk);
  // Unlike the rename above, this one lands on an existing file and passes false. Undoing it must
  // bring back two files: "replacer" under its old name and the overwritten "replaced" with its
  // old contents.
  ASSERT_EQ(host_.renameFile(path("replacer"), path("replaced"), false), kIoOk);
  put("created", "data");
  ASSERT_EQ(host_.makeDirectory(path("made")), kIoOk);
  put("made/inside", "data");
  {
    // Its data flushed, its name not: the file still vanishes.
    std::unique_ptr<File> file = open("data-flushed", OpenMode::kCreateNew);
    ASSERT_EQ(file->write("data", 4), kIoOk);
    ASSERT_EQ(file->syncData(), kIoOk);
  }
  // Its name flushed, its data not: the file is there, empty.
  put("sub/name-flushed", "data");
  // Flushing the directory records the name alone. The file's bytes were never flushed, and the
  // rewrite that follows adds more unflushed data without changing the directory.
  ASSERT_EQ(host_.syncDirectory(path("sub")), kIoOk);
  put("sub/name-flushed", "more data");

  const SyncBacklog backlog = host_.syncBacklog();
  // The seven are appended, overwritten, cut, Mixed.Txt, created, made/inside and
  // sub/name-flushed. Files that were just renamed or removed have no unflushed data and count
  // towards their directory instead.
  EXPECT_EQ(backlog.files, 7u);        // all written but data-flushed
  // sub/ is missing from the count because its one new name was flushed, and rewriting a file that
  // already exists leaves its directory unchanged.
  EXPECT_EQ(backlog.directories, 2u);  // the scratch directory and made/
  losePower(PowerLoss::kDropUnflushed, 1);
  // Comparing the whole tree also proves what is absent: created, made/, made/inside, data-flushed
  // and renamed.new must all be gone.
  const Tree expected = {
      {"appended", "base"}, {"overwritten", "base"}, {"cut", "base"},    {"removed", "base"},
      {"renamed", "base"},  {"Mixed.Txt", "base"},   {"replaced", "old"}, {"replacer", "new"},
      {"sub", "/"},         {"sub/name-flushed", ""},
  };
  EXPECT_EQ(tree(), expected) << host_.lossReport();
  // A cut settles the history: what is left on disk is the new durable state, with nothing waiting
  // for a flush.
  EXPECT_EQ(host_.syncBacklog().files, 0u);
  EXPECT_EQ(host_.syncBacklog().directories, 0u);
}

// Every result of applying a subset of the changes in their order to base.
std::set<std::string> subsetResults(const std::string& base,
                                    const std::vector<std::function<void(std::string&)>>& changes) {
  // Each bit of mask decides whether one change is applied, so n changes give 2^n runs, from none
  // of them to all. With the four changes used below, mask 5 applies the first and third and gives
  // "AA....". Different masks can give equal bytes, which the set merges. The shift needs fewer
  // changes than unsigned has bits.
  std::set<std::string> results;
  for (unsigned mask = 0; mask < (1u << changes.size()); ++mask) {
    std::string bytes = base;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      if ((mask >> i) & 1u) changes[i](bytes);
    }
    results.insert(bytes);
  }
  return results;
}

TEST_F(PowerLossHostTest, KeepingSomeWritesKeepsASubsetInOrder) {
  // Overlapping writes and a truncation: their order shows in the result.
  const auto history = [&] {
    // The handle is local to the lambda, so the file is closed again before the caller cuts the
    // power.
    std::unique_ptr<File> file = open("file", OpenMode::kReadWrite);
    ASSERT_EQ(file->writeAt(0, "AA", 2), kIoOk);
    ASSERT_EQ(file->writeAt(1, "BB", 2), kIoOk);
    ASSERT_EQ(file->truncate(6), kIoOk);
    // After the truncation to 6 bytes this write starts one past the end, so byte 6 reads as zero.
    // If the truncation is dropped, byte 6 is still a dot, which makes the two histories tell
    // apart.
    ASSERT_EQ(file->writeAt(7, "C", 1), kIoOk);
  };
  const std::set<std::string> possible = subsetResults(
      "........", {[](std::string& s) { s.replace(0, 2, "AA"); },
                   [](std::string& s) { s.replace(1, 2, "BB"); },
                   [](std::string& s) { s.resize(6); },
                   [](std::string& s) {
                     // Models a write past the end: a file shortened to 6 grows to 8 with zero
                     // bytes, while one still 8 long keeps its contents. The size must be set
                     // before s[7] is assigned.
                     s.resize(std::max<std::size_t>(s.size(), 8), '\0');
                     s[7] = 'C';
                   }});
  std::set<std::string> seen;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::string first;
    // The same history is replayed with the same seed, so a failing seed can be run again and give
    // the same result. Round 0 sets the reference and round 1 is compared with it.
    for (int round = 0; round < 2; ++round) {
      dir_.write("file", "........");
      history();
      losePower(PowerLoss::kKeepSomeWrites, seed);
      const std::string got = dir_.read("file");
      EXPECT_EQ(possible.count(got), 1u) << got << "\n" << host_.lossReport();
      if (round == 0) first = got;
      EXPECT_EQ(got, first) << "the same seed gives the same result";
    }
    seen.insert(first);
  }
  // The seeds reach many of the subsets, the empty and the whole among them.
  EXPECT_GE(seen.size(), 8u);
  // The untouched contents stand for the empty subset and the next string for the whole one. That
  // string is built with an explicit length because it holds a zero byte, where a plain literal
  // would end early.
  EXPECT_EQ(seen.count("........"), 1u);
  EXPECT_EQ(seen.count(std::string("ABB...\0C", 8)), 1u);
}

TEST_F(PowerLossHostTest, TearingKeepsAPrefixOfTheWrites) {
  // With sectors of one byte: two appends and an overwrite of part of the
  // first.  Whatever survives is the durable contents with a prefix of the
  // history on top, the last change of it possibly cut short.
  const std::string base = "0123";
  // Offsets and bytes in the order written. The first two offsets must equal where the appends
  // land: 4 after the four base bytes, then 12 after eight more.
  const std::vector<std::pair<std::uint64_t, std::string>> writes = {
      {4, "abcdefgh"}, {12, "ijkl"}, {6, "XYZ"}};
  std::set<std::string> possible = {base};
  std::string whole = base;
  for (const auto& [offset, bytes] : writes) {
    // Adds the state with this write cut after each of its lengths, on top of all earlier writes
    // in full. For the third write cut after 2 bytes that is "0123abXYefghijkl". The full length
    // is included, so a prefix that ends between two writes is accepted as well.
    for (std::size_t part = 1; part <= bytes.size(); ++part) {
      std::string torn = whole;
      // The string is grown first because replace needs its offset within the string. An overwrite
      // inside the file leaves the size as it is.
      torn.resize(std::max<std::size_t>(torn.size(), offset + part));
      torn.replace(offset, part, bytes.substr(0, part));
      possible.insert(torn);
    }
    whole.resize(std::max<std::size_t>(whole.size(), offset + bytes.size()));
    whole.replace(offset, bytes.size(), bytes);
  }
  // With one-byte sectors a write may be cut after any byte, which is what the set of possible
  // results assumes.
  host_.setSectorSize(1);
  int torn = 0;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    dir_.write("file", base);
    {
      std::unique_ptr<File> file = open("file", OpenMode::kAppend);
      ASSERT_EQ(file->write(writes[0].second.data(), writes[0].second.size()), kIoOk);
      ASSERT_EQ(file->write(writes[1].second.data(), writes[1].second.size()), kIoOk);
      ASSERT_EQ(file->close(), kIoOk);
      // The overwrite goes through a second handle and a seek, so the host has to keep one ordered
      // history per file across handles and work out the offset itself.
      file = open("file", OpenMode::kReadWrite);
      ASSERT_EQ(file->seek(writes[2].first), kIoOk);
      ASSERT_EQ(file->write(writes[2].second.data(), writes[2].second.size()), kIoOk);
    }
    losePower(PowerLoss::kTearWrite, seed);
    const std::string got = dir_.read("file");
    EXPECT_EQ(possible.count(got), 1u) << got << "\n" << host_.lossReport();
    // The contents alone cannot always show a tear, since a prefix may end exactly between two
    // writes. The mark in the loss report tells that a write was really cut short, and the count
    // after the loop makes sure the seeds reach that case.
    if (host_.lossReport().find(" ~w@") != std::string::npos) ++torn;
  }
  EXPECT_GE(torn, 5);
}

TEST_F(PowerLossHostTest, AWriteIsTornOnlyAtASectorBoundary) {
  // One write across three sector boundaries, then one inside a sector.
  const std::string base(2000, '.');
  // Covers bytes 100 to 1599, crossing the boundaries at 512, 1024 and 1536. The second write, at
  // 1800 to 1819, lies within one sector and so can only be there whole or not at all.
  const std::string across(1500, 'a');
  const std::string inside(20, 'b');
  std::set<std::size_t> kept;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    dir_.write("file", base);
    {
      std::unique_ptr<File> file = open("file", OpenMode::kReadWrite);
      ASSERT_EQ(file->writeAt(100, across.data(), across.size()), kIoOk);
      ASSERT_EQ(file->writeAt(1800, inside.data(), inside.size()), kIoOk);
    }
    losePower(PowerLoss::kTearWrite, seed);
    const std::string got = dir_.read("file");
    ASSERT_EQ(got.size(), base.size());
    // Counts how many bytes of the first write survived. The base is all dots, so the search stops
    // at the first byte that was not kept, at the latest at 1600.
    const std::size_t a = got.find_first_not_of('a', 100) - 100;
    // Past the cut the old bytes must be intact: a tear leaves what was there before, not zeros or
    // a shorter file.
    EXPECT_EQ(got.substr(100 + a, 1500 - a), base.substr(100 + a, 1500 - a));
    const std::string tail = got.substr(1800, 20);
    EXPECT_TRUE(tail == inside || tail == base.substr(1800, 20)) << host_.lossReport();
    if (tail == inside) {
      // Writes survive in order, so the later one may be present only if the earlier one was kept
      // in full.
      EXPECT_EQ(a, across.size()) << "kept after a torn write";
    }
    kept.insert(a);
  }
  // Up to 512, 1024 or 1536 of the file, or all of it: with nothing kept
  // before it, the first write is the torn one.
  EXPECT_EQ(kept, (std::set<std::size_t>{412, 924, 1436, 1500}));
}

TEST_F(PowerLossHostTest, ARenameIsUndoneOrKeptWhole) {
  // One set of outcomes for each scenario: a rename to a free name, a rename over an existing
  // file, and a file removed, remade and renamed.
  std::set<Tree> seen[3];
  for (std::uint32_t seed = 1; seed <= 32; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (const std::string& name : dir_.names()) {
      // Clears the last round's leftovers around the host, since which names remain depends on the
      // seed.
      std::filesystem::remove_all(dir_.file(name));
    }
    dir_.write("a", "A");
    dir_.write("x", "X");
    dir_.write("y", "Y");
    put("t", "T");
    // Makes the first t durable, so the removal below has something to bring back.
    ASSERT_EQ(host_.syncWritten(), kIoOk);
    ASSERT_EQ(host_.renameFile(path("a"), path("c"), true), kIoOk);
    ASSERT_EQ(host_.renameFile(path("x"), path("y"), false), kIoOk);
    // A file removed, made again and renamed: the new one's creation may
    // vanish, and its rename with it.
    ASSERT_EQ(host_.removeFile(path("t")), kIoOk);
    put("t", "new T");
    ASSERT_EQ(host_.renameFile(path("t"), path("u"), true), kIoOk);
    losePower(PowerLoss::kKeepSomeWrites, seed);
    const Tree got = tree();
    // Picks the named entries that exist out of the tree. A missing name is left out, so comparing
    // the result checks presence and contents together.
    const auto part = [&](std::initializer_list<const char*> names) {
      Tree out;
      for (const char* name : names) {
        if (got.count(name) != 0) out[name] = got.at(name);
      }
      return out;
    };
    const Tree moved = part({"a", "c"});
    // Exactly one of the two names must hold the contents. Both at once, or neither, would be a
    // rename half done.
    EXPECT_TRUE(moved == Tree({{"a", "A"}}) || moved == Tree({{"c", "A"}})) << host_.lossReport();
    const Tree replacing = part({"x", "y"});
    // y must exist in either outcome, with its old contents or with those of x. A cut may not
    // leave a gap where the target was replaced.
    EXPECT_TRUE(replacing == Tree({{"x", "X"}, {"y", "Y"}}) || replacing == Tree({{"y", "X"}}))
        << host_.lossReport();
    // The old t may come back; the new one under either name, with its
    // contents or any part of them.
    const Tree remade = part({"t", "u"});
    // The remade file may also be missing altogether, when the removal was kept and the new
    // creation was not. Old and new together would mean the changes were kept out of order.
    EXPECT_LE(remade.size(), 1u) << host_.lossReport();
    if (!remade.empty()) {
      const std::string& bytes = remade.begin()->second;
      const bool old = remade.begin()->first == "t" && bytes == "T";
      // put writes the contents in a single write and this mode does not tear writes, so the new
      // file is either empty or complete.
      const bool fresh = bytes.empty() || bytes == "new T";
      EXPECT_TRUE(old || fresh) << bytes << "\n" << host_.lossReport();
    }
    seen[0].insert(moved);
    seen[1].insert(replacing);
    seen[2].insert(remade);
  }
  EXPECT_EQ(seen[0].size(), 2u);
  EXPECT_EQ(seen[1].size(), 2u);
  // Asks for at least three different endings, so the seeds must reach more than the old file and
  // one form of the new one.
  EXPECT_GE(seen[2].size(), 3u);
}

TEST_F(PowerLossHostTest, AnUnnamedFileAppearsOnlyWithItsLink) {
  // Flushes the data before the link and the name after it, each on request, so the two can be
  // tested apart. The handle closes when the lambda returns, which the cut needs.
  const auto make = [&](bool syncData, bool syncName) {
    std::unique_ptr<File> file;
    ASSERT_EQ(host_.createUnnamedFile(dir_.path(), file), kIoOk);
    ASSERT_EQ(file->write("U", 1), kIoOk);
    if (syncData) {
      ASSERT_EQ(file->sync(), kIoOk);
    }
    ASSERT_EQ(file->linkAs(path("u")), kIoOk);
    if (syncName) {
      ASSERT_EQ(host_.syncDirectory(dir_.path()), kIoOk);
    }
  };
  make(true, false);
  losePower(PowerLoss::kDropUnflushed, 1);
  // Flushed data does not help a file whose name was not flushed: the link is undone and nothing
  // can be found under u.
  EXPECT_FALSE(dir_.exists("u"));
  make(false, true);
  losePower(PowerLoss::kDropUnflushed, 1);
  // The opposite case: the name was flushed and the data was not, so the file is there but empty.
  EXPECT_EQ(dir_.read("u"), "");
  // Frees the name for the last link. The directory flush in the next call then makes both the
  // removal and the new link durable.
  ASSERT_EQ(host_.removeFile(path("u")), kIoOk);
  make(true, true);
  losePower(PowerLoss::kDropUnflushed, 1);
  EXPECT_EQ(dir_.read("u"), "U");
}

TEST_F(PowerLossHostTest, ASyncPointMakesEverythingDurable) {
  dir_.write("old", "old");
  dir_.write("gone", "gone");
  put("new", "new");
  append("old", " and more");
  ASSERT_EQ(host_.renameFile(path("new"), path("renamed"), true), kIoOk);
  ASSERT_EQ(host_.removeFile(path("gone")), kIoOk);
  ASSERT_EQ(host_.makeDirectory(path("made")), kIoOk);
  put("made/inside", "inside");
  std::unique_ptr<File> unnamed;
  ASSERT_EQ(host_.createUnnamedFile(path("made"), unnamed), kIoOk);
  ASSERT_EQ(unnamed->write("linked", 6), kIoOk);
  ASSERT_EQ(unnamed->linkAs(path("made/linked")), kIoOk);
  // Still open at the sync point, written again after it.
  std::unique_ptr<File> open = this->open("old", OpenMode::kReadWrite);
  ASSERT_EQ(host_.syncWritten(), kIoOk);
  EXPECT_EQ(host_.syncBacklog().files, 0u);
  EXPECT_EQ(host_.syncBacklog().directories, 0u);
  // Taken after the sync point and before the later writes, so it holds the state that must
  // survive.
  const Tree durable = tree();
  ASSERT_EQ(open->writeAt(0, "OLD", 3), kIoOk);
  ASSERT_EQ(unnamed->writeAt(0, "LINKED", 6), kIoOk);
  // Both handles were open across the sync point. Writing through them again must put their files
  // back in the backlog, the one linked from an unnamed file included.
  EXPECT_EQ(host_.syncBacklog().files, 2u);
  open.reset();
  unnamed.reset();
  for (const PowerLoss mode : kModes) {
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE(modeName(mode) + ", seed " + std::to_string(seed));
      losePower(mode, seed);
      const Tree got = tree();
      for (const auto& [name, bytes] : durable) {
        SCOPED_TRACE(name);
        ASSERT_EQ(got.count(name), 1u);
        if (name == "old" || name == "made/linked") {
          // The one unflushed write of each: kept, dropped or torn.
          const std::string upper = name == "old" ? "OLD" : "LINKED";
          bool prefix = false;
          for (std::size_t part = 0; part <= upper.size(); ++part) {
            // Tries each length of the new write over the durable bytes: 0 is a dropped write, the
            // full length a kept one. For "old and more", a length of 2 gives "OLd and more".
            prefix |= got.at(name) == upper.substr(0, part) + bytes.substr(part);
          }
          EXPECT_TRUE(prefix) << got.at(name);
        } else {
          EXPECT_EQ(got.at(name), bytes);
        }
      }
      // With every durable name already found, equal sizes mean that nothing extra has appeared,
      // such as the removed "gone" or the earlier name "new".
      EXPECT_EQ(got.size(), durable.size());
    }
  }
  EXPECT_EQ(host_.flushCounts().syncPoints, 1);
}

TEST_F(PowerLossHostTest, AFlushTheRealHostRefusesMakesNothingDurable) {
  // Here the fault host sits below the power-loss host, the reverse of the next test, so the
  // failure comes from the host that would do the real flush. The fault is persistent and so hits
  // all three kinds of flush that follow.
  FaultHost faulty(systemHost());
  PowerLossHost host(faulty);
  faulty.addFault({.op = FaultOp::kSync, .pathPart = "", .nth = 1, .persistent = true,
                   .kind = FaultKind::kIoError});
  std::unique_ptr<File> file;
  ASSERT_EQ(host.openFile(path("file"), OpenMode::kCreate, file), kIoOk);
  ASSERT_EQ(file->write("data", 4), kIoOk);
  EXPECT_NE(file->sync(), kIoOk);
  file.reset();
  EXPECT_NE(host.syncDirectory(dir_.path()), kIoOk);
  EXPECT_NE(host.syncWritten(), kIoOk);
  // The counters record attempts, so a refused flush is counted even though it made nothing
  // durable.
  EXPECT_EQ(host.flushCounts().files, 1);
  EXPECT_EQ(host.flushCounts().directories, 1);
  EXPECT_EQ(host.flushCounts().syncPoints, 1);
  ASSERT_TRUE(host.losePower(PowerLoss::kDropUnflushed, 1)) << host.lossReport();
  EXPECT_FALSE(dir_.exists("file"));
}

// A fault host on top gives the tests above it its clock and faults; the
// power-loss host below it sees what the fault host lets through.
TEST_F(PowerLossHostTest, ServesUnderAFaultHost) {
  FaultHost faulty(host_);
  faulty.addFault({.op = FaultOp::kWrite, .pathPart = "torn", .nth = 1,
                   .kind = FaultKind::kShortWrite});
  std::unique_ptr<File> file;
  ASSERT_EQ(faulty.openFile(path("torn"), OpenMode::kCreate, file), kIoOk);
  // The short write stores the first 4 of the 8 bytes and still reports an error. Those 4 bytes
  // reached the host below and belong to the file's history.
  EXPECT_NE(file->write("12345678", 8), kIoOk);
  file.reset();
  ASSERT_EQ(faulty.syncWritten(), kIoOk);
  ASSERT_EQ(faulty.openFile(path("torn"), OpenMode::kAppend, file), kIoOk);
  // The fault was set for the first matching write and is not persistent, so this one goes
  // through. It comes after the sync point and is lost in the cut.
  ASSERT_EQ(file->write("more", 4), kIoOk);
  file.reset();
  losePower(PowerLoss::kDropUnflushed, 1);
  EXPECT_EQ(dir_.read("torn"), "1234");
  // Shows that the fault host passes the sync point on to the power-loss host, which is what made
  // "1234" durable.
  EXPECT_EQ(host_.flushCounts().syncPoints, 1);
}

TEST_F(PowerLossHostTest, RefusesWhileAFileIsOpen) {
  std::unique_ptr<File> file = open("open", OpenMode::kCreate);
  ASSERT_EQ(file->write("x", 1), kIoOk);
  EXPECT_FALSE(host_.losePower(PowerLoss::kDropUnflushed, 1));
  // The path is searched for without its first character, so the match does not depend on how the
  // report writes the start of it.
  EXPECT_NE(host_.lossReport().find(path("open").substr(1)), std::string::npos)
      << host_.lossReport();
  EXPECT_EQ(dir_.read("open"), "x");  // nothing changed
  EXPECT_EQ(host_.openFiles(), 1);
  // A closed file counts as gone, though its object still lives.
  ASSERT_EQ(file->close(), kIoOk);
  EXPECT_EQ(host_.openFiles(), 0);
  losePower(PowerLoss::kDropUnflushed, 1);
  EXPECT_FALSE(dir_.exists("open"));
}

TEST_F(PowerLossHostTest, CountsEveryFlush) {
  std::unique_ptr<File> file = open("file", OpenMode::kCreate);
  ASSERT_EQ(file->sync(), kIoOk);
  // Both kinds of file flush go into the same counter, hence 2 for files below.
  ASSERT_EQ(file->syncData(), kIoOk);
  ASSERT_EQ(host_.syncDirectory(dir_.path()), kIoOk);
  ASSERT_EQ(host_.syncWritten(), kIoOk);
  // Nothing was written since the previous sync point, yet the call is counted: the counters tell
  // how often a flush was asked for, not whether there was work to do.
  ASSERT_EQ(host_.syncWritten(), kIoOk);
  const FlushCounts counts = host_.flushCounts();
  EXPECT_EQ(counts.files, 2);
  EXPECT_EQ(counts.directories, 1);
  EXPECT_EQ(counts.syncPoints, 2);
  // The counts above were copied out before this, so they are unaffected by the reset.
  host_.resetFlushCounts();
  EXPECT_EQ(host_.flushCounts().files + host_.flushCounts().directories +
                host_.flushCounts().syncPoints,
            0);
}

}  // namespace
}  // namespace tavrino
