// A save, a removal, a header rewrite and a last-read write stopped at every
// call in turn: killed there (in a child process, as kill -9 would), or
// failed there (EIO from then on, a full disk once, a short write once).
// After each: readers of the base see either the base as it was or the
// operation done, whole; the next writer's lock repairs what was left
// (noting each repair) so that the checker finds nothing; another save
// works and the base stays clean.  Then a writer killed at random moments,
// again and again.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/checking.h"
#include "msgbase/squish/squish_base.h"
#include "tests/msgbase/squish/squish_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/killed_writer.h"

namespace tavrino::testing {
namespace {

using Operation = std::function<ResultCode(SquishBase&)>;

struct Files {
  std::string sqd, sqi, sql;
};

// A base as a case needs it, and the operation stopped at each call.
struct Case {
  const char* name;
  std::uint16_t maximum;           // messages kept; 0: no limit
  std::vector<const char*> saved;  // subjects saved first, texts from textOf
  std::vector<int> removed;        // identifiers removed after
  std::uint32_t protectedCount;    // written into the base header
  std::uint16_t lowerMaximumTo;    // 0: the maximum stays
  bool warm;                       // the object saves once before it is stopped
  Operation operation;
};

std::string textOf(const std::string& subject) {
  // "L..." subjects carry a text too long for any free frame of the cases.
  const std::size_t length = subject[0] == 'L' ? 700 : subject[0] == 'B' ? 400 : 40;
  return subject + std::string(length, '.') + "\r";
}

ResultCode save(SquishBase& base, const std::string& subject) {
  return saveTestMessage(base, "All", ShortText(subject), textOf(subject));
}

Operation saving(const char* subject) {
  return [subject](SquishBase& base) { return save(base, subject); };
}

// Stands on the message with this identifier.
bool standOn(SquishBase& base, std::int32_t id) {
  base.scanFrom(id);
  if (!base.scanFound() || base.getMessageNumber() != id) return false;
  base.loadHeader();
  return base.lastError() == 0;
}

Operation removing(std::int32_t id) {
  return [id](SquishBase& base) {
    return standOn(base, id) ? base.removeMessage() : ResultCode{kIoFileNotFound};
  };
}

const Operation kRewrite = [](SquishBase& base) {
  if (!standOn(base, 3)) return ResultCode{kIoFileNotFound};
  base.setReceivedFlag(true);
  base.updateHeader();
  return base.lastError();
};

const Operation kLastRead = [](SquishBase& base) {
  base.writeLastReadMark(6, 77);
  return base.lastError();
};

// Identifiers: A 1, B 2, C 3, D 4; B's 400-byte text leaves the free frame
// that "S" fits and "L" does not.
const Case kCases[] = {
    {"save, new frame", 0, {"A", "B", "C", "D"}, {2}, 0, 0, false, saving("L")},
    {"save, new frame, warm", 0, {"A", "B", "C", "D"}, {2}, 0, 0, true, saving("L")},
    {"save, reused frame", 0, {"A", "B", "C", "D"}, {2}, 0, 0, false, saving("S")},
    {"save, new frame, purge", 3, {"A", "B", "C", "D"}, {2}, 0, 0, false, saving("L")},
    {"save, reused frame, purge", 3, {"A", "B", "C", "D"}, {2}, 0, 0, false, saving("S")},
    {"save, reused frame, purge, warm", 4, {"A", "B", "C", "D"}, {2}, 0, 0, true, saving("S")},
    {"save, purge past a protected message", 3, {"A", "B", "C", "D"}, {2}, 1, 0, false,
     saving("L")},
    {"save, purge of two (maximum lowered)", 4, {"A", "B", "C", "D"}, {2}, 0, 2, false,
     saving("L")},
    {"save, the only message purged", 1, {"A"}, {}, 0, 0, false, saving("L")},
    {"save into an empty base", 0, {}, {}, 0, 0, false, saving("S")},
    {"save into an empty base with a free frame", 0, {"B"}, {1}, 0, 0, false, saving("S")},
    {"removal of the first message", 0, {"A", "B", "C", "D"}, {2}, 0, 0, false, removing(1)},
    {"removal of a middle message", 0, {"A", "B", "C", "D"}, {2}, 0, 0, false, removing(3)},
    {"removal of the last message", 0, {"A", "B", "C", "D"}, {2}, 0, 0, false, removing(4)},
    {"removal with an empty free chain", 0, {"A", "C", "D"}, {}, 0, 0, false, removing(2)},
    {"removal of the only message", 0, {"A"}, {}, 0, 0, false, removing(1)},
    {"header rewrite", 0, {"A", "B", "C", "D"}, {2}, 0, 0, false, kRewrite},
    {"last-read write", 0, {"A", "B", "C", "D"}, {2}, 0, 0, false, kLastRead},
};

class SquishCrashTest : public SquishFixture {
 protected:
  Files snapshot(const std::string& name) const {
    return {readFile(name + ".sqd"), readFile(name + ".sqi"), readFile(name + ".sql")};
  }
  void restore(const std::string& name, const Files& files) const {
    dir_.write(name + ".sqd", files.sqd);
    dir_.write(name + ".sqi", files.sqi);
    dir_.write(name + ".sql", files.sql);
  }

  // Builds the case's base; its files.
  Files prepare(const std::string& name, const Case& c) {
    {
      auto base = createAndOpen(name, c.maximum);
      for (const char* subject : c.saved) EXPECT_EQ(save(*base, subject), 0);
      for (const int id : c.removed) {
        EXPECT_TRUE(standOn(*base, id));
        EXPECT_EQ(base->removeMessage(), 0);
      }
      base->writeLastReadMark(1, 2);
    }
    std::string sqd = readFile(name + ".sqd");
    if (c.protectedCount != 0) sqd.replace(12, 4, le32(c.protectedCount));
    if (c.lowerMaximumTo != 0) sqd.replace(124, 4, le32(c.lowerMaximumTo));
    dir_.write(name + ".sqd", sqd);
    return snapshot(name);
  }

  // The text of the message loaded.
  static std::string wholeText(SquishBase& base) {
    base.restartText();
    std::string text;
    while (!base.textEnded()) {
      if (const char c = base.nextTextChar(); c != '\0') text += c;
    }
    return text;
  }

  // The number and subject of each message of contents.
  static std::vector<std::string> messagesOf(const std::vector<std::string>& contents) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < contents.size(); ++i) {
      out.push_back(contents[i].substr(0, contents[i].find(':')));
    }
    return out;
  }

  // What readers see: every message in order (its number, subject, text
  // and received flag), then the last-read slot the cases write.
  std::vector<std::string> contents(const std::string& name) {
    auto base = openExisting(name);
    std::vector<std::string> seen;
    for (base->scanFrom(1); base->scanFound(); base->scanForward()) {
      base->loadHeader();
      EXPECT_EQ(base->lastError(), 0) << "message " << base->getMessageNumber();
      const std::string text = wholeText(*base);
      seen.push_back(std::to_string(base->getMessageNumber()) + " " + base->getSubject().str() +
                     (base->hasReceivedFlag() ? " received: " : ": ") + text);
    }
    seen.push_back("last read " + std::to_string(base->readLastReadMark(6)));
    return seen;
  }

  std::vector<std::string> findings(const std::string& name) {
    InspectReport report;
    (void)inspectBase(host_, ShortText("S" + pathOf(name)), report);
    std::vector<std::string> out;
    if (!report.unreadable.empty()) out.push_back("unreadable: " + report.unreadable);
    for (const InspectFinding& f : report.findings) {
      out.push_back(f.file + " @" + std::to_string(f.offset) + ": " + f.text);
    }
    return out;
  }

  // What the case's operation does: the base as it was (before), with the
  // operation done (after), and the calls the operation makes.
  struct Expected {
    std::vector<std::string> before, after;
    int calls = 0;
  };
  Expected expected(const std::string& name, const Case& c, const Files& prepared) {
    Expected e;
    restore(name, prepared);
    auto base = openExisting(name);
    if (c.warm) {
      EXPECT_EQ(save(*base, "W"), 0);
    }
    e.before = contents(name);
    host_.addFault({FaultOp::kAny, "", 1 << 30, false, FaultKind::kIoError});
    EXPECT_EQ(c.operation(*base), 0);
    e.calls = host_.callsSeen(0);
    host_.clearFaults();
    e.after = contents(name);
    EXPECT_NE(e.before, e.after);
    return e;
  }

  // A state between before and after that a purge of more than one message
  // passes through: it removes them one at a time, oldest first, once the
  // new message is there.  So the messages seen are after's, led by the
  // last few of the messages that after no longer has.
  static bool halfwayPurged(const Expected& e, const std::vector<std::string>& seen) {
    const std::vector<std::string> before = messagesOf(e.before);
    const std::vector<std::string> after = messagesOf(e.after);
    const std::vector<std::string> now = messagesOf(seen);
    std::vector<std::string> dropped;
    for (const std::string& m : before) {
      if (std::find(after.begin(), after.end(), m) == after.end()) dropped.push_back(m);
    }
    if (now.size() < after.size() || now.size() - after.size() > dropped.size()) return false;
    const std::size_t lead = now.size() - after.size();
    return std::equal(after.begin(), after.end(), now.begin() + static_cast<std::ptrdiff_t>(lead)) &&
           std::equal(dropped.end() - static_cast<std::ptrdiff_t>(lead), dropped.end(), now.begin());
  }

  // The checks after an operation was stopped: readers see one of the two
  // states whole (or a purge halfway done); the next writer's lock repairs
  // the rest, noting it; the base is clean; a save works.  mustBe, when
  // given, is the state readers must see.
  void expectSound(const std::string& name, const Expected& e,
                   const std::vector<std::string>* mustBe = nullptr) {
    const std::vector<std::string> seen = contents(name);
    if (mustBe != nullptr) {
      EXPECT_EQ(seen, *mustBe);
    } else {
      EXPECT_TRUE(seen == e.before || seen == e.after || halfwayPurged(e, seen))
          << ::testing::PrintToString(seen);
    }
    const std::vector<std::string> damage = findings(name);
    std::vector<std::string> repairs;
    {
      auto writer = openExisting(name);
      ASSERT_TRUE(writer->lockBase());
      EXPECT_TRUE(writer->unlockBase());
      repairs = writer->repairs();
    }
    EXPECT_EQ(findings(name), std::vector<std::string>{}) << "damage was "
                                                          << ::testing::PrintToString(damage);
    EXPECT_EQ(damage.empty(), repairs.empty()) << ::testing::PrintToString(damage) << "\n"
                                               << ::testing::PrintToString(repairs);
    EXPECT_EQ(contents(name), seen) << "the repair changes nothing a reader sees";

    auto base = openExisting(name);
    EXPECT_EQ(base->countMessages(), static_cast<std::int32_t>(seen.size() - 1));
    ASSERT_EQ(save(*base, "Z"), 0) << "the next save works";
    EXPECT_EQ(findings(name), std::vector<std::string>{});
    const std::vector<std::string> more = contents(name);
    ASSERT_GE(more.size(), 2u);
    EXPECT_NE(more[more.size() - 2].find(" Z: Z."), std::string::npos);
  }

  // Runs operation in a child on the files start, killed before its call
  // nth (the warm save W before it is not counted); the exit status: 0
  // when the operation ran to its end.
  int killedAt(const std::string& name, const Files& start, bool warm, const Operation& operation,
               int nth) {
    restore(name, start);
    return waitFor(runInChild([&] {
      auto base = makeBase(name);
      if (base->openBase() != 0) return 3;
      if (warm && save(*base, "W") != 0) return 4;
      host_.addFault({FaultOp::kAny, "", nth, false, FaultKind::kKill});
      return operation(*base) == 0 ? 0 : 5;
    }));
  }

  // Kills the operation before each of its calls in turn, from the files
  // start, and checks the base after each.
  void killEveryCall(const std::string& name, const Files& start, bool warm,
                     const Operation& operation, const Expected& e, const std::string& what) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(what + ", killed before call " + std::to_string(nth));
      ASSERT_LE(nth, e.calls + 1);
      const int status = killedAt(name, start, warm, operation, nth);
      if (status == 0) {
        // Past the last call: the operation ran to its end.
        EXPECT_EQ(nth, e.calls + 1);
        EXPECT_EQ(contents(name), e.after);
        EXPECT_EQ(findings(name), std::vector<std::string>{});
        return;
      }
      ASSERT_EQ(status, kKilledExitCode);
      expectSound(name, e);
    }
  }
};

TEST_F(SquishCrashTest, AnOperationKilledAtAnyCallCostsAtMostItself) {
  int run = 0;
  for (const Case& c : kCases) {
    const std::string name = "K" + std::to_string(run++);
    const Files prepared = prepare(name, c);
    killEveryCall(name, prepared, c.warm, c.operation, expected(name, c, prepared), c.name);
  }
}

TEST_F(SquishCrashTest, AnOperationFailedAtAnyCallReportsItAndStoresNothing) {
  const struct {
    const char* name;
    FaultKind kind;
    bool persistent;
  } faults[] = {
      {"EIO from then on", FaultKind::kIoError, true},
      {"disk full once", FaultKind::kNoSpace, false},
      {"short write once", FaultKind::kShortWrite, false},
  };
  int run = 0;
  for (const Case& c : kCases) {
    for (const auto& fault : faults) {
      const std::string name = "F" + std::to_string(run++);
      const Files prepared = prepare(name, c);
      const Expected e = expected(name, c, prepared);
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(std::string(c.name) + ", " + fault.name + " at call " + std::to_string(nth));
        ASSERT_LT(nth, 100);
        restore(name, prepared);
        ResultCode result = 0;
        bool fired = false;
        {
          auto base = openExisting(name);
          if (c.warm) {
            ASSERT_EQ(save(*base, "W"), 0);
          }
          host_.addFault({FaultOp::kAny, "", nth, fault.persistent, fault.kind});
          result = c.operation(*base);
          fired = host_.callsSeen(0) >= nth;
          host_.clearFaults();
        }
        if (!fired) {
          EXPECT_EQ(result, 0);
          EXPECT_EQ(contents(name), e.after);
          break;
        }
        // A reported operation is done; a failed one is undone, unless the
        // failures go on so that nothing can be written back, or the call
        // that failed was the last (a close: what was written is there).
        if (result == 0) {
          expectSound(name, e, &e.after);
        } else if (!fault.persistent && nth < e.calls) {
          expectSound(name, e, &e.before);
        } else {
          expectSound(name, e);
        }
      }
    }
  }
}

// A writer that repairs what another left can be killed too: the writer
// after it repairs again, and nothing reported is lost.
TEST_F(SquishCrashTest, ARepairKilledAtAnyCallIsDoneByTheNextWriter) {
  const char* const damaging[] = {"save, reused frame, purge", "removal of a middle message",
                                  "save, purge of two (maximum lowered)"};
  int run = 0;
  for (const char* which : damaging) {
    const Case& c = *std::find_if(std::begin(kCases), std::end(kCases),
                                  [&](const Case& k) { return std::string(k.name) == which; });
    const std::string name = "R" + std::to_string(run++);
    const Files prepared = prepare(name, c);
    // The bases this case's operation leaves when killed after its index
    // was written: the first and the last of them.
    std::vector<Files> damaged;
    for (int nth = 1; killedAt(name, prepared, false, c.operation, nth) == kKilledExitCode; ++nth) {
      if (!findings(name).empty()) damaged.push_back(snapshot(name));
    }
    ASSERT_GE(damaged.size(), 2u) << which;
    for (const Files& start : {damaged.front(), damaged.back()}) {
      Expected e;
      restore(name, start);
      e.before = contents(name);
      {
        auto base = openExisting(name);
        host_.addFault({FaultOp::kAny, "", 1 << 30, false, FaultKind::kIoError});
        ASSERT_EQ(save(*base, "Z"), 0);
        e.calls = host_.callsSeen(0);
        host_.clearFaults();
      }
      e.after = contents(name);
      killEveryCall(name, start, false, saving("Z"), e,
                    std::string(which) + ", the repairing save");
    }
  }
}

// Damage as other programs leave it, with the order of their writes: the
// next save repairs it, says so, and stores its message.
TEST_F(SquishCrashTest, DamageLeftByOtherWritersIsRepairedByTheNextSave) {
  const Case& c = kCases[0];
  const Files prepared = prepare("OTHER", c);
  // The files after a save of X: the frame written past the end of data
  // and linked, its index record written; then the base header, which a
  // writer killed before its last write would not have written.
  restore("OTHER", prepared);
  {
    auto base = openExisting("OTHER");
    ASSERT_EQ(save(*base, "X"), 0);
  }
  const Files saved = snapshot("OTHER");
  const std::string oldHeader = prepared.sqd.substr(0, 256);
  const auto withOldHeader = [&](Files f) {
    f.sqd.replace(0, 256, oldHeader);
    return f;
  };
  const std::uint32_t lastFree = le32At(prepared.sqd, 116);
  const std::uint32_t frameOfC = le32At(prepared.sqi, 12);
  const struct {
    const char* name;
    Files files;
    std::vector<std::string> messages;  // after the save of Z
  } cases[] = {
      {"a frame linked past the last frame, without its index record",
       [&] {
         Files f = withOldHeader(saved);
         f.sqi = prepared.sqi;
         return f;
       }(),
       {"1 A", "3 C", "4 D", "5 Z"}},
      {"a frame linked past the last frame, with its index record", withOldHeader(saved),
       {"1 A", "3 C", "4 D", "5 X", "6 Z"}},
      {"the last free frame linked on to a message frame",
       [&] {
         Files f = prepared;
         f.sqd.replace(lastFree + 4, 4, le32(frameOfC));
         return f;
       }(),
       {"1 A", "3 C", "4 D", "5 Z"}},
      {"counts one ahead",
       [&] {
         Files f = prepared;
         f.sqd.replace(4, 8, le32(4) + le32(4));
         return f;
       }(),
       {"1 A", "3 C", "4 D", "5 Z"}},
      {"a torn index record",
       [&] {
         Files f = prepared;
         f.sqi += "\x01\x02\x03";
         return f;
       }(),
       {"1 A", "3 C", "4 D", "5 Z"}},
  };
  for (const auto& damage : cases) {
    SCOPED_TRACE(damage.name);
    restore("OTHER", damage.files);
    EXPECT_NE(findings("OTHER"), std::vector<std::string>{});
    auto base = openExisting("OTHER");
    ASSERT_EQ(save(*base, "Z"), 0);
    EXPECT_FALSE(base->repairs().empty());
    EXPECT_EQ(findings("OTHER"), std::vector<std::string>{});
    EXPECT_EQ(messagesOf(contents("OTHER")), damage.messages);
  }
}

// Writers killed at random moments, a hundred times: every save that was
// reported is there, whole, and the base is clean once a writer took its
// lock.
TEST_F(SquishCrashTest, AWriterKilledAtRandomLosesNoReportedSave) {
  const struct {
    const char* name;
    std::uint16_t maximum;
  } variants[] = {{"no limit", 0}, {"purged to 30", 30}};
  for (const auto& variant : variants) {
    SCOPED_TRACE(variant.name);
    const std::string name = std::string("RANDOM") + std::to_string(variant.maximum);
    createAndOpen(name, variant.maximum);
    constexpr int kKills = 50;
    std::unique_ptr<SquishBase> writer;
    const int acknowledged =
        killWriterRepeatedly(kKills, 20261225u + variant.maximum, [&](int i) {
          if (i == 0) {
            writer = makeBase(name);
            if (writer->openBase() != 0) return false;
          }
          // A subject no other child uses, and a text of varying length
          // that tells whether the message is whole.
          const std::string subject = std::to_string(::getpid()) + "-" + std::to_string(i);
          return saveSimple(*writer, "All", ShortText(subject),
                            subject + std::string(static_cast<std::size_t>(i * 37 % 500), '+') +
                                "\r") == 0;
        });
    ASSERT_GT(acknowledged, 0);
    {
      auto base = openExisting(name);
      ASSERT_TRUE(base->lockBase());
      EXPECT_TRUE(base->unlockBase());
    }
    EXPECT_EQ(findings(name), std::vector<std::string>{});
    auto base = openExisting(name);
    std::int32_t previous = 0;
    int stored = 0;
    for (base->scanFrom(1); base->scanFound(); base->scanForward(), ++stored) {
      EXPECT_GT(base->getMessageNumber(), previous);
      previous = base->getMessageNumber();
      base->loadHeader();
      const std::string subject = base->getSubject().str();
      const int i = std::stoi(subject.substr(subject.find('-') + 1));
      EXPECT_EQ(wholeText(*base),
                subject + std::string(static_cast<std::size_t>(i * 37 % 500), '+') + "\r");
    }
    EXPECT_EQ(base->countMessages(), stored);
    if (variant.maximum == 0) {
      EXPECT_GE(stored, acknowledged);
      EXPECT_LE(stored, acknowledged + kKills);
    } else {
      EXPECT_EQ(stored, std::min<int>(variant.maximum, acknowledged));
    }
  }
}

}  // namespace
}  // namespace tavrino::testing
