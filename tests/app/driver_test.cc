// The program driver end to end: command line and host options, the busy
// flag, the totals and exit codes, the order of the bad-echo messages, and
// how every failing step ends the run.

#include "app/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/node_fixture.h"
#include "tests/support/text_checks.h"

namespace tavrino {
namespace {

using testing::Fault;
using testing::FaultKind;
using testing::FaultOp;
using testing::NodeFixture;
using testing::contains;
using testing::endsWith;

// Runs the whole driver against a throwaway node and judges it from outside: by exit code, console
// text, log and the files left behind. A test writes a configuration, an area file and, where
// needed, bad-echo messages into a NodeFixture, may add faults to its host, then calls run().
// Table-driven tests build a new node for each case, so no flag, log or index carries over from
// one case to the next. Faults and call counters are addressed by the order in which they were
// added. Expected log text is compared literally, which works because the node's clock stands at
// 07 Mar 2026 09:05:30.
const std::string kBanner =
    "Tavrino 1.31.Z0614/LNX \x04 GEcho Foremost New Area Manager \x04 Beta version";



// Splits at line feeds and drops only the one empty piece after a final line end. "a\n" gives
// {"a"}, while "a\n\n" gives {"a", ""}, so a blank last line stays visible to the caller.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // Text after the last line feed is kept, so output that lacks its final line end still shows up
  // as a line.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Puts extra in front of the UPLINK line, so its settings stand outside the uplink block. Each
// setting in extra must bring its own "\n", or it would run into the keyword that follows.
std::string uplinkConfig(std::string_view extra = "") {
  return NodeFixture::baseConfig(std::string(extra) + "UPLINK 2:450/1\nENDUPLINK\n");
}

TEST(DriverUsageTest, UsageScreenWithoutCommand) {
  // The first element names its type because a bare {"-h"} gives the loop nothing to deduce the
  // element type from. The last entry shows that -h wins over a command given after it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-h"}, {"--help"}, {"-h", "SCAN"}}) {
    // The empty parameter list has no args[0] to name, hence the separate label.
    SCOPED_TRACE(args.empty() ? "no parameter" : args[0]);
    NodeFixture node;  // no configuration at all: none is read
    EXPECT_EQ(node.run(args), 0);
    const std::vector<std::string> lines = linesOf(node.console());
    // Fatal on purpose: the indexing and the iterator range up to begin() + 12 below would run
    // past the end of a shorter list.
    ASSERT_GT(lines.size(), 12u) << node.console();
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], kBanner);
    EXPECT_FALSE(lines[2].empty());  // the notice of rights
    // Takes the nine lines with index 3 to 11, directly after the blank line, the banner and the
    // notice.
    const std::vector<std::string> rest(lines.begin() + 3, lines.begin() + 12);
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "", "Usage:", "", "   Tavrino <command> [logfilename]", "", "Commands:", "",
                        "   Scan      Scan BadEcho directory and autocreate unknown areas", ""}));
    // Then the host options and the exit codes.
    for (const char* part : {"   -c, --config FILE ", "   --check ", "   -n, --dry-run ",
                             "   -h, --help ", "   -V, --version ", "   0    ", "   1    ",
                             "   2    ", "   100  ", "   101  ", "   255  "}) {
      // The leading line feed ties each part to the start of a line, so the same words inside a
      // description do not count as a match.
      EXPECT_TRUE(contains(node.console(), std::string("\n") + part)) << part;
    }
    // linesOf drops the piece after the final line end, so an empty last element means that the
    // screen closes with a blank line.
    EXPECT_EQ(lines.back(), "");
    EXPECT_FALSE(node.exists("TAVRINO.LOG"));
  }
}

// The console is compared as a whole: unlike the usage screen, the version output has no blank
// line before the banner and no notice after it.
TEST(DriverUsageTest, VersionPrintsTheBannerAlone) {
  for (const char* option : {"-V", "--version"}) {
    SCOPED_TRACE(option);
    NodeFixture node;
    EXPECT_EQ(node.run({option}), 0);
    EXPECT_EQ(node.console(), kBanner + "\n");
  }
}

// SCANNER shows that a command must match in full and not just begin with SCAN. A missing file
// name is reported under the long option name, even when -c was typed.
TEST(DriverUsageTest, BadCommandLineEndsWithItsMessageOnly) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"FOO"}, "Invalid command given"},
      {{"SCANNER"}, "Invalid command given"},
      {{"-x", "SCAN"}, "Unknown option -x"},
      {{"--verbose"}, "Unknown option --verbose"},
      {{"--config"}, "Missing file name after --config"},
      {{"-c"}, "Missing file name after --config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    NodeFixture node;
    // A usable configuration and area file are in place, so exit code 255 can only come from the
    // command line.
    node.writeConfig(uplinkConfig());
    node.writeAreaFile(1, {});
    EXPECT_EQ(node.run(c.args), 255);
    // The line feed in front and endsWith together require the message to be a line of its own and
    // the last one printed.
    EXPECT_TRUE(endsWith(node.console(), std::string("\n") + c.message + "\n")) << node.console();
    // The configuration is not read and no log is opened.
    EXPECT_FALSE(contains(node.console(), "Reading Tavrino configuration"));
    EXPECT_FALSE(node.exists("TAVRINO.LOG"));
  }
}

// With no bad-echo message the run must end with 1 and touch nothing but its log. Command case
// does not matter, and SHORTLOG replaces the totals and the exit line with a single "Nothing to
// do".
TEST(DriverRunTest, NothingToDo) {
  struct Case {
    const char* name;
    const char* settings;
    std::vector<std::string> args;
    const char* log;
  };
  const Case cases[] = {
      {"totals",
       "",
       {"SCAN"},
       "----------  07 Mar 2026, Tavrino 1.31.Z0614/LNX\n"
       "# 09:05:30  Total: 0 msgs scanned, 0 areas created\n"
       "# 09:05:30         0 illegal names cleaned\n"
       ". 09:05:30  Exiting with errorlevel 1\n"
       "\n"},
      {"command in lower case",
       "",
       {"scan"},
       "----------  07 Mar 2026, Tavrino 1.31.Z0614/LNX\n"
       "# 09:05:30  Total: 0 msgs scanned, 0 areas created\n"
       "# 09:05:30         0 illegal names cleaned\n"
       ". 09:05:30  Exiting with errorlevel 1\n"
       "\n"},
      {"SHORTLOG",
       "SHORTLOG\n",
       {"Scan"},
       "----------  07 Mar 2026, Tavrino 1.31.Z0614/LNX\n"
       "# 09:05:30  Nothing to do\n"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeConfig(uplinkConfig(c.settings));
    node.writeAreaFile(1, {{"OLD.ECHO"}});
    // Taken before the run, to prove below that the area file stays the same byte for byte.
    const std::string areas = node.file("areafile.ge");
    EXPECT_EQ(node.run(c.args), 1);
    // Equality instead of a search, so an additional or missing log line fails as well.
    EXPECT_EQ(node.file("TAVRINO.LOG"), c.log);
    EXPECT_TRUE(
        endsWith(node.console(), "\n\x10 Reading Tavrino configuration...\nNo new areas found\n"))
        << node.console();
    EXPECT_EQ(node.file("areafile.ge"), areas);
    EXPECT_FALSE(node.exists("areafile.gex"));
  }
}

// The plain successful path: one message from a known uplink yields one passthru area, a rebuilt
// index and exit code 2.
TEST(DriverRunTest, AreasCreated) {
  NodeFixture node;
  node.writeConfig(uplinkConfig());
  node.writeAreaFile(1, {});
  node.writeBadEcho("1.msg", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
  EXPECT_EQ(node.run(), 2);
  EXPECT_TRUE(endsWith(node.console(), "\nIndexing AREAFILE.GE...\nDone!\n"));
  EXPECT_EQ(node.file("TAVRINO.LOG"),
            "----------  07 Mar 2026, Tavrino 1.31.Z0614/LNX\n"
            "# 09:05:30  Adding area SOME.ECHO from 2:450/1 (Passthru)\n"
            "# 09:05:30  Total: 1 msgs scanned, 1 areas created\n"
            "# 09:05:30         0 illegal names cleaned\n"
            ". 09:05:30  Exiting with errorlevel 2\n"
            "\n");
  // The index takes 10 bytes per area, so one area gives 10; the four areas of the crash tests
  // give 40 in the same way.
  EXPECT_EQ(node.file("areafile.gex").size(), 10u);
  // The message of a created area stays for the tosser.
  EXPECT_TRUE(node.exists("bad/1.msg"));
}

// Pins the precedence of the log name: LOGNAME in the configuration beats the name on the command
// line, which beats the default TAVRINO.LOG.
TEST(DriverRunTest, LogName) {
  struct Case {
    std::vector<std::string> args;
    const char* settings;
    const char* log;
    // The log name that loses in this case; it must not be created even for a moment that leaves a
    // file behind.
    const char* notMade;
  };
  const Case cases[] = {
      {{"SCAN", "node.log"}, "", "node.log", "TAVRINO.LOG"},
      {{"SCAN", "node.log"}, "LOGNAME config.log\n", "config.log", "node.log"},
      {{"SCAN"}, "LOGNAME config.log\n", "config.log", "TAVRINO.LOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    NodeFixture node;
    node.writeConfig(uplinkConfig(c.settings));
    node.writeAreaFile(1, {});
    EXPECT_EQ(node.run(c.args), 1);
    EXPECT_TRUE(contains(node.file(c.log), "Exiting with errorlevel 1\n"));
    EXPECT_FALSE(node.exists(c.notMade));
  }
}

// Files shorter than a header may still be written by the tosser: they are
// counted as scanned and left alone, not cleaned.
TEST(DriverRunTest, ShortMessagesAreLeftAlone) {
  NodeFixture node;
  node.writeConfig(uplinkConfig());
  node.writeAreaFile(1, {});
  // One byte below the 190-byte header, the largest size that still counts as short.
  node.dir().write("bad/1.msg", std::string(189, '\0'));
  node.dir().write("bad/2.msg", std::string(190, '\0'));  // a header alone is read
  node.dir().write("bad/3.msg", "");
  EXPECT_EQ(node.run(), 1);
  EXPECT_TRUE(node.exists("bad/1.msg"));
  EXPECT_TRUE(node.exists("bad/2.msg"));
  EXPECT_TRUE(node.exists("bad/3.msg"));
  const std::string log = node.file("TAVRINO.LOG");
  // All three files are counted, the empty one included, although none of them yields an area.
  EXPECT_TRUE(contains(log, "  Total: 3 msgs scanned, 0 areas created\n"));
  EXPECT_TRUE(contains(log, "         0 illegal names cleaned\n"));
}

// Numbered messages come first in numeric order, then the others by name:
// the first one decides which uplink creates the area.
TEST(DriverRunTest, MessagesInNumericOrder) {
  // The three uplinks differ in their group letter, so the letter stored in the new record tells
  // whose message created the area.
  NodeFixture node;
  node.writeConfig(
      NodeFixture::baseConfig("UPLINK 2:450/1\nGROUP A\nENDUPLINK\n"
                              "UPLINK 2:450/2\nGROUP B\nENDUPLINK\n"
                              "UPLINK 2:450/3\nGROUP C\nENDUPLINK\n"));
  node.writeAreaFile(1, {});
  node.writeBadEcho("a.msg", NodeFixture::badEchoText("SOME.ECHO", "2:450/3"));
  // As text "10" sorts before "9", so a plain name sort would take this message first and store
  // group B. Numeric order takes 9.msg first and stores A.
  node.writeBadEcho("10.MSG", NodeFixture::badEchoText("SOME.ECHO", "2:450/2"));
  node.writeBadEcho("9.msg", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
  // Not a .msg file, so it is neither counted nor turned into an area, although its uplink is
  // known.
  node.writeBadEcho("b.txt", NodeFixture::badEchoText("OTHER.ECHO", "2:450/1"));
  EXPECT_EQ(node.run(), 2);
  const std::string areas = node.file("areafile.ge");
  // The 6 bytes before the first record plus one record of 253. The check is fatal because the
  // next line reads the byte at 6 + 226 = 232.
  ASSERT_EQ(areas.size(), 6u + 253);
  EXPECT_EQ(areas[6 + 226], 'A');
  // Three of the four files count: the later two messages for SOME.ECHO are scanned but create no
  // second area, and b.txt is passed over.
  EXPECT_TRUE(contains(node.file("TAVRINO.LOG"), "Total: 3 msgs scanned, 1 areas created\n"));
}

// A waiting message makes the refusal meaningful: without the flag this run would create an area
// and end with 2.
TEST(DriverBusyFlagTest, FlagOfAnotherRunStopsThisOne) {
  // The flag is found under any case of its name.
  for (const char* flag : {"tavrino.BSY", "TAVRINO.bsy"}) {
    SCOPED_TRACE(flag);
    NodeFixture node;
    node.writeConfig(uplinkConfig("USEBSY\n"));
    node.writeAreaFile(1, {});
    node.writeBadEcho("1.msg", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
    node.dir().write(flag, "");
    const std::string areas = node.file("areafile.ge");
    EXPECT_EQ(node.run(), 255);
    // The refusal names the flag file and says when to remove it.
    const std::string detail = "  Busy flag " + node.dir().file("tavrino.BSY") +
                               ": remove it if no other copy of Tavrino runs";
    // The text names tavrino.BSY in both cases, even when the file found is spelled TAVRINO.bsy.
    EXPECT_TRUE(endsWith(node.console(),
                         "\nOther line running Tavrino on your node. Aborted.\n" + detail + "\n"))
        << node.console();
    // The flag belongs to the other run, so a run that refuses to start must not remove it on its
    // way out.
    EXPECT_TRUE(node.exists(flag));
    // Error exits write a full stop after the errorlevel; the normal exits 1 and 2 do not. The
    // blank line after it closes the log entry.
    EXPECT_TRUE(endsWith(node.file("TAVRINO.LOG"),
                         "! 09:05:30  Other line running Tavrino on your node. Aborted.\n"
                         "! 09:05:30  " + detail + "\n"
                         ". 09:05:30  Exiting with errorlevel 255.\n\n"));
    EXPECT_EQ(node.file("areafile.ge"), areas);
  }
}

// The flag must be created once and removed once however the run ends: normally, after a fatal
// message, or after a failed I/O check that carries no message of its own.
TEST(DriverBusyFlagTest, RunHoldsItsFlagAndRemovesItAtTheEnd) {
  struct Case {
    const char* name;
    const char* settings;
    bool withMessage;
    Fault fault;  // a fault on "never" does not fire
    int exitCode;
  };
  // The fields are operation, part of the path, number of the call, whether the fault persists,
  // and kind.
  const Fault none{FaultOp::kOpen, "never", 1, false, FaultKind::kIoError};
  const Case cases[] = {
      {"nothing to do", "", false, none, 1},
      {"area created", "", true, none, 2},
      {"fatal error",
       "",
       true,
       {FaultOp::kOpen, "areafile.ge", 1, false, FaultKind::kIoError},
       255},
      {"unmessaged I/O check",
       "DEBUG\n",
       true,
       {FaultOp::kWrite, "TAVRINO.DBG", 1, false, FaultKind::kNoSpace},
       101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeConfig(uplinkConfig(std::string("USEBSY\n") + c.settings));
    node.writeAreaFile(1, {});
    if (c.withMessage) node.writeBadEcho("1.msg", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
    // Added in each case, even as the idle "never" fault, so that the two counters below keep the
    // indexes 1 and 2 which callsSeen is asked for.
    node.host().addFault(c.fault);
    // Count the flag's creation (its name given to the written file) and
    // removal without failing them.
    node.host().addFault({FaultOp::kLink, "/tavrino.BSY", 1000});
    // The thousandth matching call is not reached, as the counts of 1 below show, so this entry
    // only counts.
    node.host().addFault({FaultOp::kRemove, "/tavrino.BSY", 1000});
    EXPECT_EQ(node.run(), c.exitCode);
    EXPECT_EQ(node.host().callsSeen(1), 1);
    EXPECT_EQ(node.host().callsSeen(2), 1);
    EXPECT_FALSE(node.exists("tavrino.BSY"));
  }
}

// The flag is whole before its name appears, and a removal that fails is
// reported, on the console and in the log.
TEST(DriverBusyFlagTest, FlagIsWholeWhenItAppearsAndAFailedRemovalIsReported) {
  NodeFixture node;
  node.writeConfig(uplinkConfig("USEBSY\n"));
  node.writeAreaFile(1, {});
  node.host().addFault({FaultOp::kRemove, "/tavrino.BSY", 1, false, FaultKind::kAccessDenied});
  // A flag that cannot be removed does not change the result: with nothing to do, the exit code
  // stays 1.
  EXPECT_EQ(node.run(), 1);
  const std::string flag = node.dir().file("tavrino.BSY");
  const std::string line = "Could not remove the busy flag " + flag + ": Permission denied\n";
  EXPECT_TRUE(contains(node.console(), line)) << node.console();
  EXPECT_TRUE(contains(node.file("TAVRINO.LOG"), "! 09:05:30  " + line));
  // What is left names the process, so a later run can tell it is stale.
  EXPECT_EQ(node.file("tavrino.BSY"),
            std::to_string(node.host().processId()) + " " + node.host().hostName() + "\n");
}

TEST(DriverBusyFlagTest, FlagThatCannotBeCreated) {
  NodeFixture node;
  node.writeConfig(uplinkConfig("USEBSY\n"));
  node.writeAreaFile(1, {});
  // The link step gives the finished flag its name, so failing it stands for a flag that could not
  // be put in place.
  node.host().addFault({FaultOp::kLink, ".BSY", 1, false, FaultKind::kNoSpace});
  EXPECT_EQ(node.run(), 255);
  const std::string message = "Could not create " + node.dir().file("tavrino.BSY");
  // The message is followed by an indented detail line with the path and the system's reason, here
  // from kNoSpace.
  EXPECT_TRUE(endsWith(node.console(), "\n" + message + "\n  " + node.dir().file("tavrino.BSY") +
                                           ": No space left on device\n"))
      << node.console();
  EXPECT_TRUE(contains(node.file("TAVRINO.LOG"), "! 09:05:30  " + message + "\n"));
}

TEST(DriverBusyFlagTest, ConfigurationNamedOnTheCommandLine) {
  NodeFixture node;
  node.dir().makeDir("etc");
  node.dir().write("etc/node.conf", uplinkConfig("USEBSY\n"));
  node.writeAreaFile(1, {});
  // The flag is named after the configuration that is read, not the program.
  node.dir().write("tavrino.BSY", "");
  // The tavrino.BSY written above would stop a run that took its flag name from the program.
  // Ending with 1 shows that etc/node.conf leads to a different flag.
  EXPECT_EQ(node.run({"-c", "etc/node.conf", "SCAN"}), 1);
  EXPECT_TRUE(node.exists("tavrino.BSY"));

  // The counterpart: a flag beside the named configuration, with the same base name, does stop the
  // run.
  node.dir().write("etc/node.BSY", "");
  EXPECT_EQ(node.run({"--config", "etc/node.conf", "SCAN"}), 255);
  EXPECT_TRUE(node.exists("etc/node.BSY"));

  // etc/node.BSY still exists here, but a missing configuration ends the run with its own message,
  // not with the busy refusal.
  EXPECT_EQ(node.run({"-c", "etc/missing.conf", "SCAN"}), 255);
  EXPECT_TRUE(endsWith(node.console(), "\nCould not open configuration file etc/missing.conf\n"
                                       "  etc/missing.conf: No such file or directory\n"));
}

// Every failing step ends the run with its message or its exit code, and
// the area file holds whole records only: those it had, and those created
// before the failure.
TEST(DriverFaultTest, EveryFailureEndsTheRunAndKeepsTheAreaFileWhole) {
  // One row per failing step. For exit codes 100 and 101 the console text is only the fixed start
  // of the runtime error line, since the detail after it varies.
  struct Case {
    const char* name;
    Fault fault;
    int exitCode;
    const char* console;  // for 255, the message, which is also logged
    // 1 when the fault strikes after the record for 1.msg has been appended, otherwise 0. It also
    // decides whether the index and the JAM files must exist at the end.
    std::size_t recordsAdded;
  };
  constexpr FaultKind kIo = FaultKind::kIoError;
  constexpr FaultKind kFull = FaultKind::kNoSpace;
  // clang-format off
  const Case cases[] = {
      {"main log cannot be created", {FaultOp::kOpen, "TAVRINO.LOG", 1, false, kFull},
       255, "Could not create log file - Disk full ?!", 0},
      {"log header cannot be written", {FaultOp::kWrite, "TAVRINO.LOG", 1, false, kFull},
       101, "Runtime error 101: ", 0},
      {"debug log cannot be created", {FaultOp::kOpen, "TAVRINO.DBG", 1, false, kFull},
       101, "Runtime error 101: ", 0},
      {"debug log cannot be written", {FaultOp::kWrite, "TAVRINO.DBG", 3, false, kFull},
       101, "Runtime error 101: ", 0},
      {"area file cannot be opened", {FaultOp::kOpen, "areafile.ge", 1, false, kIo},
       255, "Could not open GEcho areas file areafile.ge", 0},
      {"area file header cannot be read", {FaultOp::kRead, "areafile.ge", 1, false, kIo},
       255, "Error reading GEcho areas file areafile.ge", 0},
      {"tags cannot be loaded", {FaultOp::kOpen, "areafile.ge", 2, false, kIo},
       255, "Cannot open areafile.ge", 0},
      {"records cannot be read", {FaultOp::kRead, "areafile.ge", 3, false, kIo},
       255, "Error reading areafile.ge", 0},
      {"message cannot be opened", {FaultOp::kOpen, "bad/", 1, false, kIo},
       255, "Could not open message in badecho directory", 0},
      {"message size unknown", {FaultOp::kSize, "bad/", 1, false, kIo},
       100, "Runtime error 100: ", 0},
      {"area list cannot be opened", {FaultOp::kOpen, "areas.lst", 1, false, kIo},
       255, "Cannot open arealist file areas.lst", 0},
      {"area list cannot be read", {FaultOp::kRead, "areas.lst", 1, false, kIo},
       255, "Cannot read arealist file areas.lst", 0},
      {"JAM header file cannot be created", {FaultOp::kOpen, ".jhr", 1, false, kFull},
       255, "Error while creating jam/NETADMIN.jhr", 0},
      {"JAM header cannot be written", {FaultOp::kWrite, ".jhr", 1, false, FaultKind::kShortWrite},
       255, "Error while creating jam/NETADMIN.jhr", 0},
      {"JAM text file cannot be created", {FaultOp::kOpen, ".jdt", 1, false, kFull},
       255, "Error while creating jam/NETADMIN.jdt", 0},
      {"JAM lastread file cannot be created", {FaultOp::kOpen, ".jlr", 1, false, kFull},
       255, "Error while creating jam/NETADMIN.jlr", 0},
      {"JAM index file cannot be created", {FaultOp::kOpen, ".jdx", 1, false, kFull},
       255, "Error while creating jam/NETADMIN.jdx", 0},
      {"JAM file cannot be closed", {FaultOp::kClose, ".jdt", 1, false, kIo},
       101, "Runtime error 101: ", 0},
      {"record cannot be appended", {FaultOp::kWrite, "areafile.ge", 1, false, kFull},
       255, "Error updating AREAFILE.GE", 0},
      {"message cannot be closed", {FaultOp::kClose, "bad/", 1, false, kIo},
       101, "Runtime error 101: ", 1},
      // The 4th close: the run closes the area file (and gives up its lock) last.
      {"area file cannot be closed", {FaultOp::kClose, "areafile.ge", 4, false, kIo},
       101, "Runtime error 101: ", 1},
      {"unknown uplink's message not deleted", {FaultOp::kRemove, "bad/2.msg", 1, false, kIo},
       101, "Runtime error 101: ", 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.dir().makeDir("jam");
    // Lists the tag that 1.msg carries, so that the run has a reason to open and read the area
    // list.
    node.dir().write("areas.lst", "NET.ADMIN.TALK Administration\n");
    // One configuration that leads through all the steps in the table: DEBUG opens the debug log,
    // SELECTTYPE JAM creates the base files, AREALIST reads areas.lst, and the other two settings
    // make the run delete the message of an unknown uplink. Dropping one leaves its faults with no
    // call to hit.
    node.writeConfig(NodeFixture::baseConfig(
        "DEBUG\nCHECKBADUPLINKS\nKILLBADMSG\n"
        "UPLINK 2:450/1\nSELECTTYPE JAM\nJAMPATH jam\nAREALIST areas.lst\nENDUPLINK\n"));
    node.writeAreaFile(3, {{"OLD.ONE"}, {"OLD.TWO", 1, 1}});
    node.writeBadEcho("1.msg", NodeFixture::badEchoText("NET.ADMIN.TALK", "2:450/1"));
    // No uplink has the address 9:9/9. As message 2 it comes after the area of 1.msg is complete,
    // which is why a failed deletion still leaves one added record.
    node.writeBadEcho("2.msg", NodeFixture::badEchoText("OTHER.ECHO", "9:9/9"));
    const std::string before = node.file("areafile.ge");
    node.host().addFault(c.fault);

    EXPECT_EQ(node.run(), c.exitCode);
    // Only the start of the line is fixed, because a detail with the path or the system error may
    // follow.
    EXPECT_TRUE(contains(node.console(), std::string("\n") + c.console)) << node.console();
    EXPECT_FALSE(contains(node.console(), "Done!"));
    const std::string log = node.file("TAVRINO.LOG");
    // Once the header is in the log, the message and the exit line follow it.
    if (contains(log, "Tavrino 1.31.Z0614/LNX\n")) {
      EXPECT_TRUE(contains(log, std::string("! 09:05:30  ") + c.console)) << log;
      EXPECT_TRUE(endsWith(log, ". 09:05:30  Exiting with errorlevel " +
                                    std::to_string(c.exitCode) + ".\n\n"))
          << log;
    }
    const std::string after = node.file("areafile.ge");
    // With writeAreaFile(3, ...) a record is 244 + 27 = 271 bytes, against 244 + 9 = 253 in the
    // tests that pass 1. The file must grow by exactly 0 or 271, so a partly written record fails
    // here.
    ASSERT_EQ(after.size(), before.size() + c.recordsAdded * (244 + 27));
    // The bytes from before the run, header and both old records, must be untouched.
    EXPECT_EQ(after.substr(0, before.size()), before);
    // The index is rebuilt for a record that stays; an area that could not
    // be made whole leaves none of its JAM files behind.
    EXPECT_EQ(node.exists("areafile.gex"), c.recordsAdded == 1);
    // The expected name is NET.ADMIN.TALK without its dots, cut to eight characters.
    EXPECT_EQ(node.exists("jam/NETADMIN.jhr"), c.recordsAdded == 1);
    EXPECT_EQ(node.exists("jam/NETADMIN.jdt"), c.recordsAdded == 1);
  }
}

// A short message is left alone, but its close is checked all the same.
TEST(DriverFaultTest, ShortMessageThatCannotBeClosed) {
  NodeFixture node;
  node.writeConfig(uplinkConfig());
  node.writeAreaFile(1, {});
  // 100 bytes is below the 190-byte header, so the run only opens, measures and closes this file.
  node.dir().write("bad/1.msg", std::string(100, '\0'));
  // A message that would create an area if the run went on past the failed close.
  node.writeBadEcho("2.msg", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
  const std::string areas = node.file("areafile.ge");
  node.host().addFault({FaultOp::kClose, "bad/1.msg", 1, false, FaultKind::kIoError});
  EXPECT_EQ(node.run(), 101);
  EXPECT_TRUE(contains(node.console(), "\nRuntime error 101: ")) << node.console();
  // The runtime error has to name the file, as the number 101 alone does not tell which close
  // failed.
  EXPECT_TRUE(contains(node.console(), "bad/1.msg"));
  // The run ended at once: the next message was not looked at.
  EXPECT_EQ(node.file("areafile.ge"), areas);
  EXPECT_EQ(node.file("bad/1.msg"), std::string(100, '\0'));
}

}  // namespace
}  // namespace tavrino
