// What a power cut leaves of a JAM base, state by state: each file keeps
// any part of the writes made since the last flush.  Readers never show a
// message that is not whole, and the next lock puts the base right: the
// records of lost saves cut or cleared, the headers they left cut, the
// count set from what the index holds; the base checks clean and takes a
// message whose text is its own.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "msgbase/checking.h"
#include "msgbase/jam/jam_base.h"
#include "tests/msgbase/jam/jam_test_util.h"
#include "tests/support/fault_walks.h"

namespace tavrino::testing {
namespace {

constexpr const char* kExtensions[] = {".jhr", ".jdt", ".jdx", ".jlr"};
const std::vector<std::string> kSubjects = {"First", "Second", "Third", "Fourth"};

using Files = std::map<std::string, std::string>;

ResultCode saveNumbered(JamBase& base, const std::string& subject) {
  base.beginNewMessage();
  base.setSenderName("Tester");
  base.setRecipientName("All");
  base.setSubject(ShortText(subject));
  base.appendLine(ShortText("Text of " + subject));
  return base.saveMessage();
}

// Where message n of the files lies.
struct Placed {
  std::size_t record, header, headerBytes, text, textBytes;
};

Placed placeOf(const Files& files, int n) {
  Placed p;
  p.record = static_cast<std::size_t>(n - 1) * 8;
  p.header = le32At(files.at(".jdx"), p.record + 4);
  const std::string& jhr = files.at(".jhr");
  p.headerBytes = 76 + le32At(jhr, p.header + 8);
  p.text = le32At(jhr, p.header + 60);
  p.textBytes = le32At(jhr, p.header + 64);
  return p;
}

class JamPowerLossTest : public JamFixture {
 protected:
  JamPowerLossTest() {
    auto base = createAndOpen("BASE");
    states_.push_back(files());
    for (const std::string& subject : kSubjects) {
      EXPECT_EQ(saveNumbered(*base, subject), 0);
      states_.push_back(files());
    }
    EXPECT_EQ(base->closeBase(), 0);
  }

  Files files() const {
    Files f;
    for (const char* ext : kExtensions) f[ext] = readFile(std::string("BASE") + ext);
    return f;
  }
  void write(const Files& f) const {
    for (const auto& [ext, bytes] : f) dir_.write("BASE" + ext, bytes);
  }

  // The subjects a number scan stops on, through host.
  std::vector<std::string> subjects(JamBase& base) {
    std::vector<std::string> found;
    for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
      base.loadHeader();
      EXPECT_EQ(base.lastError(), 0);
      found.push_back(base.getSubject().str());
      base.restartText();
      EXPECT_EQ(base.nextVisibleLine(79).str(), "Text of " + found.back());
    }
    return found;
  }

  void expectClean(const char* name = "BASE") {
    InspectReport report;
    EXPECT_EQ(inspectBase(systemHost(), ShortText("J" + pathOf(name)), report),
              InspectOutcome::kClean);
    for (const InspectFinding& f : report.findings) ADD_FAILURE() << f.file << ": " << f.text;
  }

  // The files after n saves.
  std::vector<Files> states_;
};

TEST_F(JamPowerLossTest, WhatAPowerCutLeavesIsHiddenFromReadersAndRepairedByTheNextLock) {
  const Files full = states_[4];
  const auto damaged = [&](auto&& change) {
    Files f = full;
    change(f);
    return f;
  };
  const std::string countSet = "BASE.jhr: active count 4 set to 3, the messages the index holds";
  const std::string cleared =
      "BASE.jdx: 1 index record of messages that never reached the disk whole cleared";
  const std::string cutRecord =
      "BASE.jdx: 1 index record at the end cut off (their messages never reached the disk whole)";
  const Placed third = placeOf(full, 3);
  const Placed fourth = placeOf(full, 4);
  const std::string cutHeader = "BASE.jhr: " + std::to_string(fourth.headerBytes) +
                                " bytes after the last message header cut off (left by an "
                                "interrupted save)";
  const std::vector<std::string> withoutThird = {"First", "Second", "Fourth"};
  const std::vector<std::string> withoutFourth = {"First", "Second", "Third"};
  const struct {
    const char* name;
    Files files;
    std::vector<std::string> visible;
    std::vector<std::string> repairs;
  } cases[] = {
      {"an index record of zeros before a kept one",
       damaged([&](Files& f) { f[".jdx"].replace(third.record, 8, zeros(8)); }), withoutThird,
       {countSet, cleared}},
      {"a header of zeros",
       damaged([&](Files& f) {
         f[".jhr"].replace(third.header, third.headerBytes, zeros(third.headerBytes));
       }),
       withoutThird, {countSet, cleared}},
      {"a text of zeros before a kept one",
       damaged([&](Files& f) {
         f[".jdt"].replace(third.text, third.textBytes, zeros(third.textBytes));
       }),
       withoutThird, {countSet, cleared}},
      {"the last text lost",
       damaged([&](Files& f) { f[".jdt"].resize(fourth.text); }), withoutFourth,
       {countSet, cutRecord, cutHeader}},
      {"the last header cut short",
       damaged([&](Files& f) { f[".jhr"].resize(fourth.header + 40); }), withoutFourth,
       {countSet, cutRecord,
        "BASE.jhr: 40 bytes after the last message header cut off (left by an interrupted "
        "save)"}},
      {"the last fixed header lost",
       damaged([&](Files& f) {
         f[".jhr"].replace(0, 1024, states_[3].at(".jhr").substr(0, 1024));
       }),
       kSubjects, {"BASE.jhr: active count 3 set to 4, the messages the index holds"}},
      {"only the last fixed header kept",
       damaged([&](Files& f) {
         f[".jhr"].resize(fourth.header);
         f[".jdx"].resize(fourth.record);
       }),
       withoutFourth, {countSet}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.files);
    {
      // A reader that cannot take the lock repairs nothing, and shows only
      // whole messages.
      host_.addFault({FaultOp::kLock, "BASE", 1, true, FaultKind::kIoError});
      auto reader = openExisting("BASE");
      EXPECT_EQ(subjects(*reader), c.visible);
      EXPECT_TRUE(reader->repairs().empty());
      host_.clearFaults();
      EXPECT_EQ(files(), c.files) << "nothing written";
    }
    auto base = openExisting("BASE");
    EXPECT_EQ(base->repairs(), c.repairs);
    EXPECT_EQ(base->countMessages(), static_cast<std::int32_t>(c.visible.size()));
    EXPECT_EQ(subjects(*base), c.visible);
    expectClean();
    ASSERT_EQ(saveNumbered(*base, "Later"), 0);
    std::vector<std::string> after = c.visible;
    after.push_back("Later");
    EXPECT_EQ(subjects(*base), after) << "the new message shows once, with its own text";
    EXPECT_EQ(base->countMessages(), static_cast<std::int32_t>(after.size()));
    ASSERT_EQ(base->closeBase(), 0);
    expectClean();
  }
}

// The repair killed before each of its calls in turn (a record cleared in
// the middle, one cut at the end, a header cut, the count set): the next
// opening finishes it.
TEST_F(JamPowerLossTest, ARepairCutShortIsFinishedByTheNextOpening) {
  Files damaged = states_[4];
  const Placed second = placeOf(damaged, 2);
  const Placed fourth = placeOf(damaged, 4);
  damaged[".jdx"].replace(second.record, 8, zeros(8));
  damaged[".jdt"].resize(fourth.text);
  const std::vector<std::string> left = {"First", "Third"};
  const int killed = walkKills(
      [&](int nth) {
        write(damaged);
        FaultHost host(systemHost());
        host.addFault(killBeforeCall(nth));
        JamBase base(host);
        base.setLocation(ShortText(pathOf("BASE")));
        return base.openBase() == 0 && base.repairs().size() == 4 ? 0 : 1;
      },
      [&](int nth, bool) {
        SCOPED_TRACE("killed before call " + std::to_string(nth));
        auto base = openExisting("BASE");
        EXPECT_EQ(subjects(*base), left);
        EXPECT_EQ(base->countMessages(), 2);
        expectClean();
        EXPECT_EQ(readFile("BASE.jdx").size(), 24u);
        EXPECT_EQ(readFile("BASE.jhr").size(), fourth.header);
      },
      [&] { return HasFailure(); });
  EXPECT_GE(killed, 4);
}

// Beyond the window of records the check of the counts reads, the count
// check in the fixed header vouches for the count: a fixed header older
// than the index is found by it, another writer's saves (which leave the
// check as it was) are counted from the window, and the bytes of other
// software in the check's place are never written.
TEST_F(JamPowerLossTest, TheCountCheckVouchesForCountsBeyondTheWindow) {
  auto base = createAndOpen("BIG");
  for (int i = 0; i < 501; ++i) ASSERT_EQ(saveSimple(*base, "All", "Old"), 0);
  const std::string before = readFile("BIG.jhr").substr(0, 1024);
  ASSERT_EQ(saveSimple(*base, "All", "Last"), 0);
  ASSERT_EQ(base->closeBase(), 0);
  const std::string jhr = readFile("BIG.jhr");
  EXPECT_EQ(hexDump(jhr.substr(1008, 12)), hexDump(fromHex("F6010000 F6010000 F6010000")))
      << "502 records, counter 502, count 502";

  // The fixed header of the last save lost.
  dir_.write("BIG.jhr", before + jhr.substr(1024));
  {
    auto reopened = openExisting("BIG");
    EXPECT_EQ(reopened->repairs(),
              (std::vector<std::string>{
                  "BIG.jhr: active count 501 set to 502, the messages the index holds"}));
  }
  // Another writer's save: the counts grown by one, the check as it was.
  std::string other = before;
  other.replace(8, 8, fromHex("F6010000 F6010000"));
  dir_.write("BIG.jhr", other + jhr.substr(1024));
  {
    auto reopened = openExisting("BIG");
    EXPECT_TRUE(reopened->repairs().empty());
    EXPECT_EQ(reopened->countMessages(), 502);
  }
  EXPECT_EQ(readFile("BIG.jhr").substr(0, 1024), other) << "nothing written";
  expectClean("BIG");

  // Bytes of other software where the check goes stay as they are.
  std::string foreign = jhr.substr(0, 1024);
  foreign.replace(1008, 16, std::string(16, '\x5A'));
  dir_.write("BIG.jhr", foreign + jhr.substr(1024));
  base = openExisting("BIG");
  ASSERT_EQ(saveSimple(*base, "All", "After"), 0);
  EXPECT_EQ(readFile("BIG.jhr").substr(1008, 16), std::string(16, '\x5A'));
  EXPECT_EQ(le32At(readFile("BIG.jhr"), 12), 503u);
}

}  // namespace
}  // namespace tavrino::testing
