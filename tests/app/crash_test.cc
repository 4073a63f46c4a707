// A SCAN killed at every call in turn, and failed at every call in turn, for
// announcements into each format: the run that follows repairs what it
// finds, and in the end every area is in the area file once, announced
// once and notified once, every base checks clean and the index agrees
// with the area file.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/area_file.h"
#include "base/host.h"
#include "msgbase/checking.h"
#include "msgbase/factory.h"
#include "tests/support/child_process.h"
#include "tests/support/node_fixture.h"
#include "tests/support/power_loss_host.h"
#include "tests/support/text_checks.h"

namespace tavrino {
namespace {

using testing::Fault;
using testing::FaultKind;
using testing::FaultOp;
using testing::NodeFixture;
using testing::contains;
using testing::countOf;

constexpr const char* kTags[] = {"ONE.ECHO", "TWO.ECHO", "THREE.ECHO"};

struct Target {
  const char* name;
  const char* formatLines;  // after ECHONOTIFY
  const char* identifier;   // of the announcement area, relative to the node
  bool existsBefore;        // made before the run (not by the first announcement)
};

const Target kTargets[] = {
    {"Fido", "FIDO\nPATH echo\n", "Fecho", true},
    {"JAM", "JAM\nPATH echo/NEWS\n", "Jecho/NEWS", true},
    {"Squish", "SQUISH\nPATH echo/NEWS\n", "Secho/NEWS", true},
    {"Hudson", "QBBS\nBOARD 7\nPATH echo\n", "H007echo", false},
    {"Ezycom", "EZYCOM\nBOARD 3\nPATH echo\n", "E0003echo", false},
    // Made by the first announcement, with the directory of its path.
    {"NewJam", "JAM\nPATH echo/new/NEWS\n", "Jecho/new/NEWS", false},
    {"NewSquish", "SQUISH\nPATH echo/new/NEWS\n", "Secho/new/NEWS", false},
};

std::string config(const Target& target) {
  // The second area gets a JAM base of its own, the others are passthru.
  return NodeFixture::baseConfig(
      "CHECKDUPES\nUSEBSY\n"
      "UPLINK 2:450/1\nECHONOTIFY\n" + std::string(target.formatLines) +
      "TEMPLATE new.tpl\nFROMADDR 2:450/10\nNETMAILNOTIFY\nENDUPLINK\n"
      "UPLINK 2:450/2\nSELECTTYPE JAM\nJAMPATH jam\nECHONOTIFY\n" +
      std::string(target.formatLines) +
      "TEMPLATE new.tpl\nFROMADDR 2:450/10\nNETMAILNOTIFY\nENDUPLINK\n");
}

void prepare(NodeFixture& node, const Target& target) {
  node.writeAreaFile(0, {{"OLD.ECHO"}});
  node.dir().write("areafile.gex", NodeFixture::areaIndex({"OLD.ECHO"}));
  node.dir().makeDir("echo");
  node.dir().makeDir("jam");
  node.dir().write("new.tpl", "New area %7 from %6\n");
  node.writeConfig(config(target));
  if (target.existsBefore && target.identifier[0] != 'F') {
    BaseHandle base;
    ASSERT_TRUE(makeMessageBase(systemHost(), base,
                                ShortText(std::string(1, target.identifier[0]) +
                                          node.dir().file(target.identifier + 1))));
    ASSERT_EQ(base->createBase(0, 0), 0);
  }
  node.writeBadEcho("1.msg", NodeFixture::badEchoText(kTags[0], "2:450/1"));
  node.writeBadEcho("2.msg", NodeFixture::badEchoText(kTags[1], "2:450/2"));
  node.writeBadEcho("3.msg", NodeFixture::badEchoText(kTags[2], "2:450/1"));
}

// The announcement area's identifier with the node's path.
ShortText announcementArea(const NodeFixture& node, const Target& target) {
  const std::string id = target.identifier;
  const std::size_t digits = id[0] == 'H' ? 3 : id[0] == 'E' ? 4 : 0;
  return ShortText(id.substr(0, 1 + digits) + node.dir().file(id.substr(1 + digits)));
}

// How many messages of the area have a text line that contains text.
int messagesWith(const ShortText& id, const std::string& text) {
  BaseHandle base;
  if (!openMessageBase(systemHost(), base, id)) return 0;
  int found = 0;
  for (base->scanFrom(0); base->scanFound(); base->scanForward()) {
    base->loadHeader();
    base->restartText();
    while (!base->textEnded()) {
      if (contains(base->nextTextLine(255).str(), text)) {
        ++found;
        break;
      }
    }
  }
  (void)closeMessageBase(base);
  return found;
}

// What must hold after a killed or failed run and one normal run after it.
// After a power cut a Fido directory may hold a message file whose name
// reached the disk and whose bytes did not (empty): readers pass over it,
// the checker names it, and nothing else may be wrong.
// A message whose read failed is passed over, so the areas after it may come
// first (anyOrder).
void expectWhole(NodeFixture& node, const Target& target, bool powerCut = false,
                 bool anyOrder = false) {
  std::vector<std::string> tags = node.areaTags();
  if (anyOrder && !tags.empty()) std::sort(tags.begin() + 1, tags.end());
  std::vector<std::string> expected{"OLD.ECHO", kTags[0], kTags[1], kTags[2]};
  if (anyOrder) std::sort(expected.begin() + 1, expected.end());
  EXPECT_EQ(tags, expected);
  const ShortText area = announcementArea(node, target);
  const ShortText netmail = ShortText("F" + node.dir().file("net"));
  for (const char* tag : kTags) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(messagesWith(area, std::string("New area ") + tag + " from"), 1);
    EXPECT_EQ(messagesWith(netmail, std::string("Area ") + tag + " received from"), 1);
  }
  for (const ShortText& id : {area, netmail, ShortText("J" + node.dir().file("jam/TWOECHO"))}) {
    SCOPED_TRACE(id.str());
    InspectReport report;
    const InspectOutcome outcome = inspectBase(systemHost(), id, report);
    std::erase_if(report.findings, [&](const InspectFinding& finding) {
      return powerCut && id[0] == 'F' && contains(finding.text, "header is 0 bytes");
    });
    EXPECT_TRUE(outcome == InspectOutcome::kClean ||
                (outcome == InspectOutcome::kInconsistent && report.findings.empty()))
        << report.unreadable << (report.findings.empty() ? "" : report.findings[0].text);
  }
  EXPECT_EQ(areaIndexMismatch(systemHost(), node.dir().file("areafile.ge")), "");
  EXPECT_EQ(node.file("areafile.gex").size(), 40u);
  EXPECT_FALSE(node.exists("tavrino.PND"));
  EXPECT_FALSE(node.exists("tavrino.BSY"));
  EXPECT_FALSE(node.exists("areafile.gex.new"));
}

class ScanCrashTest : public ::testing::TestWithParam<Target> {};

// The run is killed before its n-th call (kill -9: nothing more is
// written, no destructor runs), for every n until a run gets through.
TEST_P(ScanCrashTest, KilledAtEveryCallThenRunAgain) {
  const Target& target = GetParam();
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(::testing::Message() << "killed before call " << nth);
    NodeFixture node;
    prepare(node, target);
    if (::testing::Test::HasFatalFailure()) return;
    node.host().addFault({.op = FaultOp::kAny, .pathPart = "", .nth = nth, .kind = FaultKind::kKill});
    const int status = testing::waitFor(testing::runInChild([&] { return node.run(); }));
    node.host().clearFaults();
    ASSERT_TRUE(status == testing::kKilledExitCode || status == 2) << status;
    const int again = node.run();
    ASSERT_TRUE(again == 1 || again == 2) << again << node.console();
    expectWhole(node, target);
    if (::testing::Test::HasFailure() || status == 2) break;
  }
}

// Each call fails in turn (an I/O error from then on, or a full disk
// once): the run ends with its message or exit code, and the next run
// completes the work.
TEST_P(ScanCrashTest, FailedAtEveryCallThenRunAgain) {
  const Target& target = GetParam();
  for (const FaultKind kind : {FaultKind::kIoError, FaultKind::kNoSpace}) {
    const bool persistent = kind == FaultKind::kIoError;
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(::testing::Message() << (persistent ? "EIO from call " : "ENOSPC at call ")
                                        << nth);
      NodeFixture node;
      prepare(node, target);
      if (::testing::Test::HasFatalFailure()) return;
      node.host().addFault(
          {.op = FaultOp::kAny, .pathPart = "", .nth = nth, .persistent = persistent, .kind = kind});
      const int status = node.run();
      const bool reached = node.host().callsSeen(0) >= nth;
      node.host().clearFaults();
      if (status == 2 && !reached) break;
      // A stale flag of this process would stop the next run: a failure
      // that could not remove it says so, and the sysop removes it.
      if (node.exists("tavrino.BSY")) {
        EXPECT_TRUE(contains(node.console(), "Could not remove the busy flag")) << node.console();
        std::filesystem::remove(node.dir().file("tavrino.BSY"));
      }
      const int again = node.run();
      ASSERT_TRUE(again == 1 || again == 2) << again << node.console();
      expectWhole(node, target, false, true);
      if (::testing::Test::HasFailure()) break;
    }
  }
}

// The machine stops at the n-th call of the run (every call from there on
// fails, so nothing more reaches the files) and the power goes: what was
// not flushed is dropped, or its last write torn.  The next run repairs
// what it finds.
class ScanPowerLossTest : public ScanCrashTest {};

TEST_P(ScanPowerLossTest, PowerLostAtEveryCallThenRunAgain) {
  const Target& target = GetParam();
  for (const testing::PowerLoss mode : {testing::PowerLoss::kDropUnflushed,
                                         testing::PowerLoss::kTearWrite}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(::testing::Message() << "power lost at call " << nth << ", mode "
                                        << static_cast<int>(mode));
      testing::PowerLossHost power(systemHost());
      NodeFixture node(power);
      prepare(node, target);
      if (::testing::Test::HasFatalFailure()) return;
      node.host().addFault(
          {.op = FaultOp::kAny, .pathPart = "", .nth = nth, .persistent = true, .kind = FaultKind::kIoError});
      const int status = node.run();
      const bool reached = node.host().callsSeen(0) >= nth;
      node.host().clearFaults();
      if (!reached) {
        EXPECT_EQ(status, 2);
        break;
      }
      // The run named its files relative to the node, as the power cut does.
      const std::filesystem::path previous = std::filesystem::current_path();
      std::filesystem::current_path(node.dir().path());
      const bool lost = power.losePower(mode, static_cast<std::uint32_t>(nth));
      std::filesystem::current_path(previous);
      ASSERT_TRUE(lost) << power.lossReport();
      // The flag of this process, which the stopped machine could not take
      // away, is the sysop's to remove after the power cut.
      std::filesystem::remove(node.dir().file("tavrino.BSY"));
      const int again = node.run();
      ASSERT_TRUE(again == 1 || again == 2) << again << node.console() << power.lossReport();
      expectWhole(node, target, true);
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << power.lossReport();
        return;
      }
    }
  }
}

std::string targetName(const ::testing::TestParamInfo<Target>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Formats, ScanCrashTest, ::testing::ValuesIn(kTargets), targetName);
INSTANTIATE_TEST_SUITE_P(Formats, ScanPowerLossTest, ::testing::ValuesIn(kTargets), targetName);

}  // namespace
}  // namespace tavrino
