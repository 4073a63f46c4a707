// Two runs of the program on one node at once: the area file's lock lets
// one in at a time, whatever USEBSY says, and a run that finds it held
// waits a bounded time and then ends with a message naming the file.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/driver.h"
#include "base/host.h"
#include "msgbase/factory.h"
#include "tests/support/child_process.h"
#include "tests/support/node_fixture.h"
#include "tests/support/text_checks.h"

namespace tavrino {
namespace {

using testing::NodeFixture;
using testing::contains;

// How often each text line that starts with prefix occurs in the area's
// messages.
std::map<std::string, int> linesIn(const ShortText& id, const std::string& prefix) {
  std::map<std::string, int> lines;
  BaseHandle base;
  if (!openMessageBase(systemHost(), base, id)) return lines;
  for (base->scanFrom(0); base->scanFound(); base->scanForward()) {
    base->loadHeader();
    base->restartText();
    while (!base->textEnded()) {
      const std::string line = base->nextTextLine(255).str();
      if (line.starts_with(prefix)) ++lines[line];
    }
  }
  (void)closeMessageBase(base);
  return lines;
}

// Two SCAN processes (each with the host of this machine, no USEBSY) on one
// node with 2,000 new areas: one creates, announces and notifies them all,
// the other waits for it and then finds them made.
TEST(ConcurrentRuns, TwoScansCreateEveryAreaOnce) {
  constexpr int kAreas = 2000;
  NodeFixture node;
  node.dir().makeDir("echo");
  node.dir().write("new.tpl", "New area %7 from %6\n");
  node.writeAreaFile(0, {{"OLD.ECHO"}});
  node.writeConfig(NodeFixture::baseConfig(
      "CHECKDUPES\n"
      "UPLINK 2:450/1\nECHONOTIFY\nJAM\nPATH echo/NEWS\nTEMPLATE new.tpl\nFROMADDR 2:450/10\n"
      "NETMAILNOTIFY\nENDUPLINK\n"));
  {
    BaseHandle base;
    ASSERT_TRUE(makeMessageBase(systemHost(), base, ShortText("J" + node.dir().file("echo/NEWS"))));
    ASSERT_EQ(base->createBase(0, 0), 0);
  }
  for (int i = 1; i <= kAreas; ++i) {
    node.writeBadEcho(std::to_string(i) + ".msg",
                      NodeFixture::badEchoText("AREA" + std::to_string(i), "2:450/1"));
  }
  const auto scan = [&](int id) {
    return [&, id] {
      if (chdir(node.dir().path().c_str()) != 0) return 200;
      const int out = ::open(("console" + std::to_string(id)).c_str(), O_WRONLY | O_CREAT, 0644);
      if (out < 0 || dup2(out, STDOUT_FILENO) < 0) return 201;
      // Long enough for the other run to end, however slow the build.
      ProgramSetup setup;
      setup.lockWaitMs = 120'000;
      const int code = runProgram({"-c", node.dir().file("tavrino.cfg"), "SCAN"}, systemHost(), setup);
      std::fflush(stdout);
      return code;
    };
  };
  const auto start = std::chrono::steady_clock::now();
  const pid_t first = testing::runInChild(scan(1));
  const pid_t second = testing::runInChild(scan(2));
  const int codes[] = {testing::waitFor(first), testing::waitFor(second)};
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("two runs side by side, %d new areas: %.2f s\n", kAreas, seconds);
  EXPECT_EQ(std::multiset<int>(std::begin(codes), std::end(codes)), (std::multiset<int>{1, 2}))
      << node.file("console1") << node.file("console2");

  // Every area once, in the order of the messages.
  const std::vector<std::string> tags = node.areaTags();
  ASSERT_EQ(tags.size(), 1u + kAreas);
  EXPECT_EQ(tags.front(), "OLD.ECHO");
  for (int i = 1; i <= kAreas; ++i) ASSERT_EQ(tags[i], "AREA" + std::to_string(i)) << i;
  // Announced once and notified once each.
  const std::map<std::string, int> announced =
      linesIn(ShortText("J" + node.dir().file("echo/NEWS")), "New area ");
  const std::map<std::string, int> notified =
      linesIn(ShortText("F" + node.dir().file("net")), "Area ");
  EXPECT_EQ(announced.size(), static_cast<std::size_t>(kAreas));
  EXPECT_EQ(notified.size(), static_cast<std::size_t>(kAreas));
  for (const auto& [line, count] : announced) EXPECT_EQ(count, 1) << line;
  for (const auto& [line, count] : notified) EXPECT_EQ(count, 1) << line;
  EXPECT_EQ(node.file("areafile.gex").size(), 10u * (1 + kAreas));
  EXPECT_FALSE(node.exists("tavrino.PND"));
  const std::string log = node.file("TAVRINO.LOG");
  EXPECT_TRUE(contains(log, "Total: " + std::to_string(kAreas) + " msgs scanned, " +
                                std::to_string(kAreas) + " areas created\n"))
      << log;
  EXPECT_TRUE(contains(log, "Total: " + std::to_string(kAreas) + " msgs scanned, 0 areas created\n"))
      << log;
}

// A run that finds the area file locked waits (10 seconds of the test
// host's clock, which does not really sleep) and then ends with the
// message, the file named, exit code 255, and nothing written.  A dry run
// takes a shared lock: it waits for a run that writes, and another dry run
// does not keep it out.
TEST(ConcurrentRuns, HeldLockEndsTheRunAfterTheWait) {
  struct Case {
    const char* name;
    OpenMode holder;  // read-write: a run that writes; read-only: a dry run
    bool dryRun;
    int exitCode;
  };
  const Case cases[] = {
      {"a run beside a run", OpenMode::kReadWrite, false, 255},
      {"a dry run beside a run", OpenMode::kReadWrite, true, 255},
      {"a run beside a dry run", OpenMode::kReadOnly, false, 255},
      {"a dry run beside a dry run", OpenMode::kReadOnly, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeAreaFile(0, {{"OLD.ECHO"}});
    node.writeConfig(NodeFixture::baseConfig("UPLINK 2:450/1\nNETMAILNOTIFY\nENDUPLINK\n"));
    node.writeBadEcho("1.msg", NodeFixture::badEchoText("NEW.ECHO", "2:450/1"));
    const std::string before = node.file("areafile.ge");
    std::unique_ptr<File> holder;
    ASSERT_EQ(systemHost().openFile(node.dir().file("areafile.ge"), c.holder, holder), kIoOk);
    ASSERT_EQ(holder->lockRange(kDenyWriteSentinel, 1), kIoOk);

    const int code = node.run(c.dryRun ? std::vector<std::string>{"--dry-run", "SCAN"}
                                       : std::vector<std::string>{"SCAN"});
    EXPECT_EQ(code, c.exitCode) << node.console();
    EXPECT_EQ(node.file("areafile.ge"), before);
    EXPECT_FALSE(node.exists("tavrino.PND"));
    EXPECT_FALSE(node.exists("tavrino.SER"));
    EXPECT_TRUE(node.dir().names("net").empty());
    if (c.exitCode != 255) {
      EXPECT_EQ(node.host().sleptMilliseconds(), 0u);
      continue;
    }
    EXPECT_EQ(node.host().sleptMilliseconds(), 10'000u);
    EXPECT_TRUE(contains(node.console(), "\nOther line running Tavrino on your node. Aborted.\n"
                                         "  areafile.ge: in use by another run of Tavrino "
                                         "(waited 10 seconds)\n"))
        << node.console();
    if (!c.dryRun) {
      EXPECT_TRUE(contains(node.file("TAVRINO.LOG"),
                           "! 09:05:40    areafile.ge: in use by another run of Tavrino"))
          << node.file("TAVRINO.LOG");
    }
    // Once the other run lets go, the next run goes ahead.
    holder.reset();
    EXPECT_EQ(node.run(), 2) << node.console();
  }
}

}  // namespace
}  // namespace tavrino
