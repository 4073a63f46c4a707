// What a power cut and a creation cut short leave of an Ezycom area, state
// by state: each file keeps any part of the writes made since the last
// flush, and a creation may have made only some of its files.  Readers give
// no text that is not whole, and the next opening puts the area right: the
// missing files made, the records of lost saves cut or marked deleted, the
// count word set from the records, the export byte set where a message
// waits, the fast records of lost messages taken out; the area checks
// clean and takes a message whose text is its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "msgbase/checking.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "tests/msgbase/ezycom/ezycom_test_util.h"

namespace tavrino::testing {
namespace {

using Files = std::map<std::string, std::string>;

constexpr const char* kHeaders = "AREA1/MSGH001.BBS";
constexpr const char* kTexts = "AREA1/MSGT001.BBS";
constexpr std::size_t kRecord = 186;

class EzycomPowerLossTest : public EzycomFixture {
 protected:
  EzycomPowerLossTest() {
    auto base = openArea(1);
    for (int n = 1; n <= 4; ++n) {
      EXPECT_EQ(save(*base, {.text = "Text of " + std::to_string(n) + "\r"}), 0);
    }
    EXPECT_EQ(base->closeBase(), 0);
    stored_ = snapshot();
  }

  // Where the text of message n lies.
  std::size_t textOffsetOf(int n) const {
    return le32At(stored_.at(kHeaders), (n - 1) * kRecord + 4);
  }
  std::size_t textLengthOf(int n) const {
    return le32At(stored_.at(kHeaders), (n - 1) * kRecord + 8);
  }

  // The first line of every message's text ("" where it gives none), and
  // whether it is deleted ("-" in front).
  std::vector<std::string> texts(EzycomBase& base) {
    std::vector<std::string> found;
    for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
      base.loadHeader();
      base.restartText();
      found.push_back((base.isMessageDeleted() ? "-" : "") + base.nextTextLine(79).str());
    }
    return found;
  }

  void expectClean() {
    InspectReport report;
    EXPECT_EQ(inspectBase(systemHost(), ShortText("E" + location(1)), report),
              InspectOutcome::kClean);
    for (const InspectFinding& f : report.findings) ADD_FAILURE() << f.file << ": " << f.text;
  }

  Files stored_;
};

TEST_F(EzycomPowerLossTest, WhatAPowerCutLeavesGivesNoTextAndIsRepairedByTheNextOpening) {
  const auto damaged = [&](auto&& change) {
    Files f = stored_;
    change(f);
    return f;
  };
  const std::string markedDeleted =
      "MSGH001.BBS: 1 message whose text never reached the disk whole marked deleted";
  const std::string fastOut = "MSGFAST.BBS: 1 fast record of messages that are not there taken out";
  const std::string cutRecord =
      "MSGH001.BBS: 1 header record at the end cut off (their messages never reached the disk "
      "whole)";
  const std::string countSet =
      "MSGCOUNT.BBS: count of area 1 4 set to 3, the records of its header file";
  const std::vector<std::string> all = {"Text of 1", "Text of 2", "Text of 3", "Text of 4"};
  // A record without a text in the text file is passed over; a text of
  // zeros reads as none.
  const std::vector<std::string> withoutThird = {"Text of 1", "Text of 2", "Text of 4"};
  const std::vector<std::string> thirdEmpty = {"Text of 1", "Text of 2", "", "Text of 4"};
  const std::vector<std::string> thirdDeleted = {"Text of 1", "Text of 2", "-", "Text of 4"};
  const std::vector<std::string> three = {"Text of 1", "Text of 2", "Text of 3"};
  // A fast record of another area, which no repair of this one touches.
  const std::string otherArea = fromHex("11223344 0700 0100");
  const struct {
    const char* name;
    Files files;
    std::vector<std::string> before, after, repairs;
  } cases[] = {
      {"a header record of zeros before a kept one",
       damaged([&](Files& f) { f[kHeaders].replace(2 * kRecord, kRecord, zeros(kRecord)); }),
       withoutThird,
       thirdDeleted, {markedDeleted, fastOut}},
      {"a text of zeros before a kept one",
       damaged([&](Files& f) {
         f[kTexts].replace(textOffsetOf(3), textLengthOf(3), zeros(textLengthOf(3)));
       }),
       thirdEmpty, thirdDeleted, {markedDeleted, fastOut}},
      {"the last text lost", damaged([&](Files& f) { f[kTexts].resize(textOffsetOf(4)); }),
       three, three, {cutRecord, countSet, fastOut}},
      {"the last header record lost, its count word and fast record kept",
       damaged([&](Files& f) { f[kHeaders].resize(3 * kRecord); }), three, three,
       {countSet, fastOut}},
      {"a fast record of zeros and a torn one",
       damaged([&](Files& f) {
         f["MSGFAST.BBS"].replace(8, 8, zeros(8));
         f["MSGFAST.BBS"] += otherArea + "\x01\x02\x03";
       }),
       all, all,
       {"MSGFAST.BBS: a torn fast record of 3 bytes at the end cut off", fastOut}},
      {"the export byte lost", damaged([&](Files& f) { f["MSGEXPRT.BBS"][0] = '\0'; }), all, all,
       {"MSGEXPRT.BBS: export byte of area 1 set, as its messages wait for export"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restore(c.files);
    {
      // A reader that cannot take the writers' turn repairs nothing.
      host_.addFault({FaultOp::kLock, "MSGT001", 1, true, FaultKind::kIoError});
      auto reader = openArea(1);
      EXPECT_EQ(texts(*reader), c.before);
      host_.clearFaults();
      EXPECT_EQ(snapshot(), c.files) << "nothing written";
    }
    auto base = openArea(1);
    EXPECT_EQ(base->repairs(), c.repairs);
    EXPECT_EQ(texts(*base), c.after);
    expectClean();
    if (c.files.at("MSGFAST.BBS").find(otherArea) != std::string::npos) {
      EXPECT_NE(dir_.read("MSGFAST.BBS").find(otherArea), std::string::npos);
    }
    ASSERT_EQ(save(*base, {.text = "Later\r"}), 0);
    std::vector<std::string> after = c.after;
    after.push_back("Later");
    EXPECT_EQ(texts(*base), after) << "the new message has its own text";
    ASSERT_EQ(base->closeBase(), 0);
    expectClean();
  }
}

// A creation that made only some of the area's files (one could not be
// made, or the area's creation was cut short): the next opening makes the
// missing one as the creation makes it, and the area checks clean.
TEST_F(EzycomPowerLossTest, TheNextOpeningMakesWhatACreationLeftMissing) {
  const std::string made = ": made, as the area's creation makes it (it had not been made)";
  const struct {
    const char* file;
    std::vector<std::string> repairs;
    std::vector<std::string> after;
  } cases[] = {
      {"MSGFAST.BBS", {"MSGFAST.BBS" + made},
       {"Text of 1", "Text of 2", "Text of 3", "Text of 4"}},
      {"MSGEXPRT.BBS",
       {"MSGEXPRT.BBS" + made,
        "MSGEXPRT.BBS: export byte of area 1 set, as its messages wait for export"},
       {"Text of 1", "Text of 2", "Text of 3", "Text of 4"}},
      {"MSGCOUNT.BBS",
       {"MSGCOUNT.BBS" + made,
        "MSGCOUNT.BBS: count of area 1 0 set to 4, the records of its header file"},
       {"Text of 1", "Text of 2", "Text of 3", "Text of 4"}},
      // The headers lost their texts: they go, as a power cut's.
      {kTexts,
       {"MSGT001.BBS" + made,
        "MSGH001.BBS: 4 header records at the end cut off (their messages never reached the "
        "disk whole)",
        "MSGCOUNT.BBS: count of area 1 4 set to 0, the records of its header file",
        "MSGFAST.BBS: 4 fast records of messages that are not there taken out"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    restore(stored_);
    std::filesystem::remove(dir_.file(c.file));
    auto base = openArea(1);
    EXPECT_EQ(base->repairs(), c.repairs);
    EXPECT_EQ(texts(*base), c.after);
    expectClean();
    ASSERT_EQ(save(*base, {.text = "Later\r"}), 0);
    ASSERT_EQ(base->closeBase(), 0);
    expectClean();
    auto again = openArea(1);
    EXPECT_TRUE(again->repairs().empty());
  }
}

}  // namespace
}  // namespace tavrino::testing
