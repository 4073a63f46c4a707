// Writers of a Hudson directory killed or failed at every call in turn: a
// save, a save under a lock the caller holds, the first save into an empty
// directory, a removal, a header update and a last-read mark.  After each,
// the directory is opened with the real host (which repairs what was left),
// checked by the library's checker, and read back: every change that was
// reported done is there, the interrupted one wholly or not at all, nothing
// else changed, and the next save succeeds into a base that checks clean.
// Then a writer killed at random moments, again and again.

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "msgbase/checking.h"
#include "tests/msgbase/hudson/hudson_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/killed_writer.h"

namespace tavrino::testing {
namespace {

using Ack = std::function<void()>;

// More calls than any of the operations makes.
constexpr int kMostCalls = 80;

std::string locationOf(int board, const std::string& dir) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", board);
  return digits + dir;
}

// Two blocks of text, unique to the subject.
std::string textOf(const std::string& subject) {
  std::string text = subject + ":";
  while (text.size() < 300) text += " " + subject;
  return text + "\r";
}

ResultCode save(HudsonBase& base, const std::string& subject, std::uint16_t kind) {
  base.beginNewMessage();
  base.setRecipientName("All");
  base.setSubject(ShortText(subject));
  const std::string text = textOf(subject);
  for (std::size_t at = 0; at < text.size(); at += 200) {
    base.appendText(ShortText(text.substr(at, 200)));
  }
  base.setAreaKind(kind);
  base.setExportPending(kind != kAreaKindLocal);
  return base.saveMessage();
}

// Stands on the message of that subject; false when the board has none.
bool find(HudsonBase& base, const std::string& subject) {
  for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
    base.loadHeader();
    if (base.getSubject().str() == subject) return true;
  }
  return false;
}

// Board 4: "first" (echomail waiting for export) and a deleted message;
// board 5: "neighbour" (netmail waiting); a last-read record.
void prepare(const std::string& dir) {
  HudsonBase four(systemHost());
  four.setLocation(ShortText(locationOf(4, dir)));
  HudsonBase five(systemHost());
  five.setLocation(ShortText(locationOf(5, dir)));
  ASSERT_EQ(four.openBase(), 0);
  ASSERT_EQ(five.openBase(), 0);
  ASSERT_EQ(save(four, "first", kAreaKindEchomail), 0);
  ASSERT_EQ(save(five, "neighbour", kAreaKindNetmail), 0);
  ASSERT_EQ(save(four, "gone", kAreaKindLocal), 0);
  ASSERT_EQ(four.removeMessage(), 0);
  four.writeLastReadMark(0, 1);
}

// A message that must (or may) be found on a board.
struct Expected {
  int board;
  // The subjects it may show (a header update changes it).
  std::vector<std::string> subjects;
  std::string text;
  bool required;
  // Its header index is in that export list.
  const char* exportList = nullptr;
};

std::vector<Expected> prepared() {
  return {{4, {"first"}, textOf("first"), true, "echomail.bbs"},
          {5, {"neighbour"}, textOf("neighbour"), true, "netmail.bbs"}};
}

struct Seen {
  int board;
  std::string subject;
  std::string text;
  std::int32_t headerIndex;
};

std::vector<Seen> contents(const std::string& dir) {
  std::vector<Seen> seen;
  for (const int board : {1, 4, 5}) {
    HudsonBase base(systemHost());
    base.setLocation(ShortText(locationOf(board, dir)));
    if (base.openBase() != 0) {
      ADD_FAILURE() << "board " << board << " does not open";
      continue;
    }
    for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
      base.loadHeader();
      EXPECT_EQ(base.lastError(), 0);
      seen.push_back({board, base.getSubject().str(), wholeText(base), base.getScanPosition()});
    }
  }
  return seen;
}

std::set<std::int32_t> exportRecords(const std::string& dir, const char* name) {
  std::string bytes;
  std::set<std::int32_t> records;
  if (readWholeFile(systemHost(), dir + name, bytes) != 0) return records;
  for (std::size_t at = 0; at + 2 <= bytes.size(); at += 2) records.insert(le16At(bytes, at));
  return records;
}

// The checker of the library finds nothing in the directory.
void expectClean(const std::string& dir) {
  InspectReport report;
  EXPECT_EQ(inspectBase(systemHost(), ShortText("H004" + dir), report), InspectOutcome::kClean)
      << report.unreadable;
  for (const InspectFinding& finding : report.findings) {
    ADD_FAILURE() << finding.file << " at " << finding.offset << ": " << finding.text;
  }
}

void expectMessages(const std::string& dir, const std::vector<Expected>& expected) {
  const std::vector<Seen> seen = contents(dir);
  std::vector<bool> claimed(seen.size(), false);
  for (const Expected& e : expected) {
    int found = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const Seen& s = seen[i];
      if (s.board != e.board ||
          std::find(e.subjects.begin(), e.subjects.end(), s.subject) == e.subjects.end()) {
        continue;
      }
      ++found;
      claimed[i] = true;
      EXPECT_EQ(s.text, e.text) << s.subject << " is not whole";
      if (e.exportList != nullptr) {
        EXPECT_EQ(exportRecords(dir, e.exportList).count(s.headerIndex), 1u)
            << s.subject << " is not in " << e.exportList;
      }
    }
    if (e.required) {
      EXPECT_EQ(found, 1) << e.subjects.front() << " on board " << e.board;
    } else {
      EXPECT_LE(found, 1) << e.subjects.front() << " on board " << e.board;
    }
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(claimed[i]) << "unexpected message " << seen[i].subject << " on board "
                            << seen[i].board;
  }
}

// One writer's work on the prepared directory: ack() after each change
// reported done; 0 when all of it was.
struct Operation {
  const char* name;
  bool emptyDirectory;  // runs on an empty directory instead
  std::function<int(Host&, const std::string&, const Ack&)> run;
  // What must be found after it, by the number of changes reported done.
  std::function<std::vector<Expected>(int acks)> expected;
  // What else must hold (the last-read file).
  std::function<void(const std::string&, int acks)> alsoCheck;
};

int openAndDo(Host& host, const std::string& dir, int board,
              const std::function<int(HudsonBase&)>& work) {
  HudsonBase base(host);
  base.setLocation(ShortText(locationOf(board, dir)));
  if (base.openBase() != 0) return 1;
  const int result = work(base);
  if (base.closeBase() != 0 && result == 0) return 2;
  return result;
}

// Opens the board, saves one message, closes the base.
std::function<int(Host&, const std::string&, const Ack&)> savingOne(int board,
                                                                    const char* subject,
                                                                    std::uint16_t kind) {
  return [=](Host& host, const std::string& dir, const Ack& ack) {
    return openAndDo(host, dir, board, [&](HudsonBase& base) {
      if (save(base, subject, kind) != 0) return 3;
      ack();
      return 0;
    });
  };
}

const std::vector<Operation>& operations() {
  static const std::vector<Operation> ops = {
      {"an echomail save", false, savingOne(4, "second", kAreaKindEchomail),
       [](int acks) {
         auto e = prepared();
         e.push_back({4, {"second"}, textOf("second"), acks >= 1, "echomail.bbs"});
         return e;
       },
       nullptr},
      {"two netmail saves under the caller's lock", false,
       [](Host& host, const std::string& dir, const Ack& ack) {
         return openAndDo(host, dir, 5, [&](HudsonBase& base) {
           if (!base.lockBase()) return 3;
           for (const char* subject : {"third", "fourth"}) {
             if (save(base, subject, kAreaKindNetmail) != 0) return 4;
             ack();
           }
           return base.unlockBase() ? 0 : 5;
         });
       },
       [](int acks) {
         auto e = prepared();
         e.push_back({5, {"third"}, textOf("third"), acks >= 1, "netmail.bbs"});
         // The second only ever after the first.
         e.push_back({5, {"fourth"}, textOf("fourth"), acks >= 2, "netmail.bbs"});
         return e;
       },
       nullptr},
      {"the first save into an empty directory", true, savingOne(1, "only", kAreaKindLocal),
       [](int acks) {
         return std::vector<Expected>{{1, {"only"}, textOf("only"), acks >= 1}};
       },
       nullptr},
      {"a removal", false,
       [](Host& host, const std::string& dir, const Ack& ack) {
         return openAndDo(host, dir, 4, [&](HudsonBase& base) {
           if (!find(base, "first")) return 3;
           if (base.removeMessage() != 0) return 4;
           ack();
           return 0;
         });
       },
       [](int acks) {
         auto e = prepared();
         e[0].required = false;
         if (acks >= 1) e.erase(e.begin());
         return e;
       },
       nullptr},
      {"a header update", false,
       [](Host& host, const std::string& dir, const Ack& ack) {
         return openAndDo(host, dir, 4, [&](HudsonBase& base) {
           if (!find(base, "first")) return 3;
           base.setSubject("first, read");
           base.setRecipientName("Sysop");
           base.setReceivedFlag(true);
           base.updateHeader();
           if (base.lastError() != 0) return 4;
           ack();
           return 0;
         });
       },
       [](int acks) {
         auto e = prepared();
         e[0].subjects = acks >= 1 ? std::vector<std::string>{"first, read"}
                                   : std::vector<std::string>{"first", "first, read"};
         return e;
       },
       nullptr},
      {"a last-read mark past the end of the file", false,
       [](Host& host, const std::string& dir, const Ack& ack) {
         return openAndDo(host, dir, 4, [&](HudsonBase& base) {
           base.writeLastReadMark(3, 77);
           if (base.lastError() != 0) return 3;
           ack();
           return 0;
         });
       },
       [](int) { return prepared(); },
       [](const std::string& dir, int acks) {
         HudsonBase base(systemHost());
         base.setLocation(ShortText(locationOf(4, dir)));
         ASSERT_EQ(base.openBase(), 0);
         const std::int32_t mark = base.readLastReadMark(3);
         if (acks >= 1) {
           EXPECT_EQ(mark, 77);
         } else {
           EXPECT_TRUE(mark == 0 || mark == 77) << mark;
         }
         EXPECT_EQ(base.readLastReadMark(0), 1);
       }},
  };
  return ops;
}

// After the writer: opened (and repaired) with the real host, clean, as
// expected, and the next save works.
void verify(const Operation& op, const std::string& dir, int acks) {
  {
    HudsonBase base(systemHost());
    base.setLocation(ShortText(locationOf(4, dir)));
    ASSERT_EQ(base.openBase(), 0);
    // Nothing is left for a second open to repair.
    HudsonBase again(systemHost());
    again.setLocation(ShortText(locationOf(5, dir)));
    ASSERT_EQ(again.openBase(), 0);
    EXPECT_EQ(again.repairs(), std::vector<std::string>{});
  }
  expectClean(dir);
  std::vector<Expected> expected = op.expected(acks);
  expectMessages(dir, expected);
  if (op.alsoCheck) op.alsoCheck(dir, acks);
  ASSERT_EQ(openAndDo(systemHost(), dir, 4,
                      [](HudsonBase& base) { return save(base, "after", kAreaKindLocal); }),
            0);
  expectClean(dir);
  // What was optional has been decided: it stays as it is now.
  expected.push_back({4, {"after"}, textOf("after"), true});
  expectMessages(dir, expected);
}

std::string directoryFor(const Operation& op, const ScratchDir& scratch) {
  const std::string dir = scratch.path() + "base/";
  if (op.emptyDirectory) return dir;
  scratch.makeDir("base");
  prepare(dir);
  return dir;
}

TEST(HudsonCrash, EveryCallOfEveryWriterKilledInTurn) {
  for (const Operation& op : operations()) {
    bool completed = false;
    for (int call = 1; call <= kMostCalls && !completed; ++call) {
      SCOPED_TRACE(::testing::Message() << op.name << ", killed at call " << call);
      ScratchDir scratch;
      const std::string dir = directoryFor(op, scratch);
      int pipeFds[2];
      ASSERT_EQ(::pipe(pipeFds), 0);
      const pid_t child = runInChild([&] {
        ::close(pipeFds[0]);
        FaultHost host(systemHost());
        host.addFault({.op = FaultOp::kAny, .pathPart = "", .nth = call, .kind = FaultKind::kKill});
        return op.run(host, dir, [&] {
          const char ack = 'A';
          if (::write(pipeFds[1], &ack, 1) != 1) _exit(3);
        });
      });
      ::close(pipeFds[1]);
      const int status = waitFor(child);
      char acks[16];
      const ssize_t got = ::read(pipeFds[0], acks, sizeof acks);
      ::close(pipeFds[0]);
      ASSERT_TRUE(status == kKilledExitCode || status == 0) << "the writer failed: " << status;
      completed = status == 0;
      verify(op, dir, static_cast<int>(std::max<ssize_t>(got, 0)));
    }
    EXPECT_TRUE(completed) << op.name << " makes more than " << kMostCalls << " calls";
  }
}

struct FailureKind {
  const char* name;
  FaultKind kind;
  bool persistent;
};

TEST(HudsonCrash, EveryCallOfEveryWriterFailedInTurn) {
  const FailureKind kinds[] = {{"I/O error from then on", FaultKind::kIoError, true},
                               {"disk full once", FaultKind::kNoSpace, false},
                               {"a short write once", FaultKind::kShortWrite, false}};
  for (const Operation& op : operations()) {
    for (const FailureKind& kind : kinds) {
      bool completed = false;
      for (int call = 1; call <= kMostCalls && !completed; ++call) {
        SCOPED_TRACE(::testing::Message() << op.name << ", " << kind.name << " at call " << call);
        ScratchDir scratch;
        const std::string dir = directoryFor(op, scratch);
        int acks = 0;
        int result = 0;
        {
          FaultHost host(systemHost());
          host.addFault({.op = FaultOp::kAny, .pathPart = "", .nth = call,
                         .persistent = kind.persistent, .kind = kind.kind});
          result = op.run(host, dir, [&] { ++acks; });
          completed = host.callsSeen(0) < call;
        }
        // Every change reported done is there, and one that was not
        // reported done failed at the call that failed.
        if (completed) {
          EXPECT_EQ(result, 0);
        }
        verify(op, dir, acks);
      }
      EXPECT_TRUE(completed) << op.name << " makes more than " << kMostCalls << " calls";
    }
  }
}

// A writer of announcements killed at random moments, a hundred times; each
// opens the base, saves one message and closes it, as the area manager does.
TEST(HudsonCrash, AWriterKilledAtRandomLosesNothingItReported) {
  ScratchDir scratch;
  const std::string dir = scratch.path();
  constexpr int kKills = 100;
  const int acknowledged = killWriterRepeatedly(kKills, 20260307, [&](int i) {
    const std::string subject = std::to_string(::getpid()) + "-" + std::to_string(i);
    return openAndDo(systemHost(), dir, 1 + i % 3, [&](HudsonBase& base) {
             return save(base, subject, i % 2 == 0 ? kAreaKindEchomail : kAreaKindLocal);
           }) == 0;
  });
  ASSERT_GE(acknowledged, 0) << "a writer failed on its own";
  {
    HudsonBase base(systemHost());
    base.setLocation(ShortText(locationOf(1, dir)));
    ASSERT_EQ(base.openBase(), 0);
  }
  InspectReport report;
  EXPECT_EQ(inspectBase(systemHost(), ShortText("H001" + dir), report), InspectOutcome::kClean);
  for (const InspectFinding& finding : report.findings) ADD_FAILURE() << finding.text;
  // Each writer's messages are its first ones, whole and in order: none it
  // reported is missing, and at most the one it was saving is there too.
  std::map<std::string, std::set<int>> byWriter;
  int stored = 0;
  for (const int board : {1, 2, 3}) {
    HudsonBase base(systemHost());
    base.setLocation(ShortText(locationOf(board, dir)));
    ASSERT_EQ(base.openBase(), 0);
    for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
      base.loadHeader();
      const std::string subject = base.getSubject().str();
      EXPECT_EQ(wholeText(base), textOf(subject));
      const std::size_t dash = subject.find('-');
      ASSERT_NE(dash, std::string::npos) << subject;
      const int i = std::stoi(subject.substr(dash + 1));
      EXPECT_EQ(1 + i % 3, board) << subject;
      EXPECT_TRUE(byWriter[subject.substr(0, dash)].insert(i).second) << subject << " twice";
      ++stored;
    }
  }
  for (const auto& [writer, saved] : byWriter) {
    EXPECT_EQ(*saved.rbegin() + 1, static_cast<int>(saved.size())) << "writer " << writer;
  }
  EXPECT_GE(stored, acknowledged);
  EXPECT_LE(stored, acknowledged + kKills);
  EXPECT_GT(acknowledged, kKills) << "the writers hardly saved anything";
}

}  // namespace
}  // namespace tavrino::testing
