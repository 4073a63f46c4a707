// Every format after a power cut.  Messages are saved through a host that
// keeps apart what has not reached a flush, the base is flushed at a sync
// point (flushBase), more messages are saved, and the power goes: what was
// not flushed is dropped, or a random part of it is kept, or a write is
// torn.  Then, on the real host, the base opens, every message saved before
// the sync point is there and reads as it was saved, and one save puts
// right whatever the checker found: after it the base checks clean.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/host.h"
#include "msgbase/checking.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/factory.h"
#include "msgbase/message_base.h"
#include "tests/support/power_loss_host.h"
#include "tests/support/scratch_dir.h"

namespace tavrino {
namespace {

using testing::FlushCounts;
using testing::PowerLoss;
using testing::PowerLossHost;
using testing::ScratchDir;

struct FormatUnderTest {
  const char* name;
  // The area identifier of a base that lives in the directory dir.
  std::string (*identifier)(const std::string& dir);
  // Settings a format needs beside its identifier, before it is opened.
  void (*prepare)(MessageBase& base, const std::string& dir) = nullptr;
  // What the format is held to under the partial losses, where only some
  // of the unflushed writes reach the disk or one of them is torn (every
  // format is held to both when all of them are lost): its base opens
  // with every message saved before the sync point, as it was saved;
  // and one save afterwards leaves it clean, that message shown once.
  bool opensAfterPartialLoss = false;
  bool repairsPartialLoss = false;

  friend void PrintTo(const FormatUnderTest& format, std::ostream* out) { *out << format.name; }
};

struct Loss {
  PowerLoss mode;
  const char* name;
  // Seeds tried; dropping all that was not flushed draws nothing.
  std::uint32_t seeds;
  bool partial;
};

constexpr Loss kLosses[] = {
    {PowerLoss::kDropUnflushed, "drop unflushed", 1, false},
    {PowerLoss::kKeepSomeWrites, "keep some writes", 20, true},
    {PowerLoss::kTearWrite, "tear a write", 20, true},
};

// The visible text of message n: a few lines, longer for some messages so
// that texts cross the block and buffer sizes of the formats.
std::vector<std::string> linesOf(int n) {
  std::vector<std::string> lines;
  const int count = 1 + (n * 7) % 23;
  for (int i = 0; i < count; ++i) {
    lines.push_back("Message " + std::to_string(n) + ", line " + std::to_string(i) +
                    ": the quick brown fox jumps over the lazy dog");
  }
  return lines;
}

std::string subjectOf(int n) { return "Message " + std::to_string(n); }

// What a scan of the base finds: for each subject, its number and text.
struct Found {
  std::int32_t number = 0;
  std::vector<std::string> lines;
  int copies = 0;
};

std::vector<std::string> visibleLines(MessageBase& base) {
  std::vector<std::string> lines;
  base.restartText();
  while (!base.textEnded() && lines.size() < 1000) {
    const ShortText line = base.nextVisibleLine(79);
    if (line.empty() && base.textEnded()) break;
    lines.push_back(line.str());
  }
  return lines;
}

std::map<std::string, Found> scanAll(MessageBase& base) {
  std::map<std::string, Found> found;
  int steps = 0;
  for (base.scanFrom(1); base.scanFound() && steps < 10000; base.scanForward(), ++steps) {
    base.loadHeader();
    if (base.isMessageDeleted()) continue;
    Found& f = found[base.getSubject().str()];
    f.number = base.getMessageNumber();
    f.lines = visibleLines(base);
    ++f.copies;
  }
  return found;
}

std::string describe(const InspectReport& report) {
  std::string text = report.unreadable.empty() ? "" : "unreadable: " + report.unreadable + "\n";
  for (const InspectFinding& f : report.findings) {
    text += f.file + " record " + std::to_string(f.record) + " at " + std::to_string(f.offset) +
            ": " + f.text + "\n";
  }
  return text;
}

std::string describe(const std::vector<std::string>& repairs) {
  std::string text;
  for (const std::string& line : repairs) text += "  repaired: " + line + "\n";
  return text;
}

class PowerLossTest : public ::testing::TestWithParam<FormatUnderTest> {
 protected:
  ShortText identifier() const { return ShortText(GetParam().identifier(dir_->path())); }

  // The base through host: made, created when missing, opened.
  BaseHandle open(Host& host) {
    BaseHandle handle;
    EXPECT_TRUE(makeMessageBase(host, handle, identifier()));
    if (!handle) return handle;
    if (GetParam().prepare != nullptr) GetParam().prepare(*handle, dir_->path());
    if (!handle->baseExists()) {
      EXPECT_EQ(handle->createBase(0, 0), 0);
    }
    const ResultCode opened = handle->openBase();
    EXPECT_EQ(opened, 0);
    if (opened != 0) handle.reset();
    return handle;
  }

  // Saves message n as the area manager does, header after the text;
  // returns its number (0 when it was not stored).
  static std::int32_t save(MessageBase& base, int n, ResultCode* result = nullptr) {
    base.beginNewMessage();
    base.appendControlLine("\x01PID: power loss test");
    for (const std::string& line : linesOf(n)) base.appendLine(ShortText(line));
    base.setSenderName("Sysop");
    base.setRecipientName("All");
    base.setSubject(ShortText(subjectOf(n)));
    base.setDateText("03-07-26");
    base.setTimeText("09:05:30");
    base.setLocalFlag(true);
    base.setOriginAddress({2, 5020, 1, 0});
    base.setDestinationAddress({2, 250, 7, 0});
    base.setAreaKind(kAreaKindEchomail);
    const ResultCode saved = base.saveMessage();
    if (result != nullptr) *result = saved;
    return saved == 0 ? base.getMessageNumber() : 0;
  }

  // Every message of durable is in the base, once, under its number and
  // with its text.
  static void expectMessages(MessageBase& base, const std::map<int, std::int32_t>& durable) {
    const std::map<std::string, Found> found = scanAll(base);
    for (const auto& [n, number] : durable) {
      SCOPED_TRACE(subjectOf(n));
      const auto it = found.find(subjectOf(n));
      ASSERT_NE(it, found.end()) << "lost";
      EXPECT_EQ(it->second.copies, 1);
      EXPECT_EQ(it->second.number, number);
      EXPECT_EQ(it->second.lines, linesOf(n));
    }
  }

  // After the power cut, on the real host: the base opens with every
  // durable message; where the format is held to it, one save puts right
  // what the cut left, and then the base checks clean and holds the new
  // message once besides the durable ones.
  void expectRecovered(const Loss& loss, const std::map<int, std::int32_t>& durable, int next) {
    InspectReport before;
    const InspectOutcome outcome = inspectBase(systemHost(), identifier(), before);
    SCOPED_TRACE("found by the checker after the cut:\n" + describe(before));
    EXPECT_NE(outcome, InspectOutcome::kUnknownFormat);
    const bool repairs = !loss.partial || GetParam().repairsPartialLoss;
    std::int32_t number = 0;
    {
      BaseHandle base = open(systemHost());
      ASSERT_TRUE(base) << "the base does not open after the cut";
      SCOPED_TRACE("open:\n" + describe(base->repairs()));
      expectMessages(*base, durable);
      if (!repairs) return;
      ResultCode result = 0;
      number = save(*base, next, &result);
      SCOPED_TRACE("save:\n" + describe(base->repairs()));
      ASSERT_NE(number, 0) << "the save after the cut failed with " << result;
      ASSERT_TRUE(closeMessageBase(base));
    }
    InspectReport after;
    EXPECT_EQ(inspectBase(systemHost(), identifier(), after), InspectOutcome::kClean)
        << "after the save:\n" << describe(after);
    BaseHandle base = open(systemHost());
    ASSERT_TRUE(base) << "the base does not open after the save";
    {
      SCOPED_TRACE("after the save");
      expectMessages(*base, durable);
    }
    SCOPED_TRACE("the message saved after the cut");
    expectMessages(*base, {{next, number}});
  }

  // For every loss the format is held to and every seed of it, in a fresh
  // directory through a fresh host: work saves messages from number n on,
  // notes in durable those saved before its last sync point and leaves n
  // at the next number; then the power goes and the base is looked at.
  using Work = std::function<void(PowerLossHost& host, std::map<int, std::int32_t>& durable,
                                  int& n)>;
  void forEachCut(const Work& work) {
    for (const Loss& loss : losses()) {
      for (std::uint32_t seed = 1; seed <= loss.seeds; ++seed) {
        SCOPED_TRACE(std::string(loss.name) + ", seed " + std::to_string(seed));
        dir_ = std::make_unique<ScratchDir>();
        PowerLossHost host(systemHost());
        std::map<int, std::int32_t> durable;
        int n = 1;
        work(host, durable, n);
        if (HasFatalFailure()) return;
        ASSERT_EQ(host.openFiles(), 0);
        ASSERT_TRUE(host.losePower(loss.mode, seed)) << host.lossReport();
        SCOPED_TRACE("power cut:\n" + host.lossReport());
        expectRecovered(loss, durable, n);
        if (HasFatalFailure()) return;
      }
    }
  }

  std::vector<Loss> losses() const {
    std::vector<Loss> held;
    for (const Loss& loss : kLosses) {
      if (!loss.partial || GetParam().opensAfterPartialLoss) held.push_back(loss);
    }
    return held;
  }

  std::unique_ptr<ScratchDir> dir_;
};

TEST_P(PowerLossTest, MessagesBeforeTheSyncPointSurvive) {
  forEachCut([&](PowerLossHost& host, std::map<int, std::int32_t>& durable, int& n) {
    BaseHandle base = open(host);
    ASSERT_TRUE(base);
    for (; n <= 5; ++n) {
      durable[n] = save(*base, n);
      ASSERT_NE(durable[n], 0);
    }
    // A save never flushes; the sync point flushes once.
    EXPECT_EQ(host.flushCounts().files, 0);
    EXPECT_EQ(host.flushCounts().directories, 0);
    EXPECT_EQ(host.flushCounts().syncPoints, 0);
    ASSERT_EQ(base->flushBase(), 0);
    EXPECT_EQ(host.flushCounts().syncPoints, 1);
    for (; n <= 9; ++n) ASSERT_NE(save(*base, n), 0);
    ASSERT_TRUE(closeMessageBase(base));
    const FlushCounts counts = host.flushCounts();
    EXPECT_EQ(counts.files + counts.directories, 0);
    EXPECT_EQ(counts.syncPoints, 1);
  });
}

// The area manager's way: every message in a handle of its own, opened,
// saved into and closed, and one sync point at the end of the run, which
// the power cut comes before.
TEST_P(PowerLossTest, ARunCutBeforeItsSyncPointLeavesABaseThatTakesASave) {
  forEachCut([&](PowerLossHost& host, std::map<int, std::int32_t>& durable, int& n) {
    {
      // An earlier run, flushed at its end.
      BaseHandle base = open(host);
      ASSERT_TRUE(base);
      for (; n <= 3; ++n) durable[n] = save(*base, n);
      ASSERT_EQ(base->flushBase(), 0);
      ASSERT_TRUE(closeMessageBase(base));
    }
    host.resetFlushCounts();
    for (; n <= 30; ++n) {
      BaseHandle base = open(host);
      ASSERT_TRUE(base);
      ASSERT_NE(save(*base, n), 0);
      ASSERT_TRUE(closeMessageBase(base));
    }
    const FlushCounts counts = host.flushCounts();
    EXPECT_EQ(counts.files + counts.directories + counts.syncPoints, 0);
  });
}

const FormatUnderTest kFormats[] = {
    {.name = "Fido",
     .identifier = [](const std::string& dir) { return "F" + dir; },
     .opensAfterPartialLoss = true},
    {.name = "Jam",
     .identifier = [](const std::string& dir) { return "J" + dir + "POWER"; },
     .opensAfterPartialLoss = true,
     .repairsPartialLoss = true},
    {.name = "Squish",
     .identifier = [](const std::string& dir) { return "S" + dir + "POWER"; },
     .opensAfterPartialLoss = true,
     .repairsPartialLoss = true},
    {.name = "Hudson",
     .identifier = [](const std::string& dir) { return "H001" + dir; },
     .opensAfterPartialLoss = true,
     .repairsPartialLoss = true},
    {.name = "Ezycom",
     .identifier = [](const std::string& dir) { return "E0001" + dir; },
     // The last-read marks live in the BBS's own file, which the format
     // never creates.
     .prepare =
         [](MessageBase& base, const std::string& dir) {
           auto& ezycom = dynamic_cast<EzycomBase&>(base);
           ezycom.setSystemDirectory(ShortText(dir));
           ezycom.setLastReadRecordSize(2048);
           if (!systemHost().fileExists(dir + "LASTCOMB.BBS")) {
             ASSERT_EQ(writeWholeFile(systemHost(), dir + "LASTCOMB.BBS", ""), 0);
           }
         },
     .opensAfterPartialLoss = true,
     .repairsPartialLoss = true},
};

INSTANTIATE_TEST_SUITE_P(AllFormats, PowerLossTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatUnderTest>& format) {
                           return std::string(format.param.name);
                         });

}  // namespace
}  // namespace tavrino
