/*
 * Checks the text the program leaves in its main log, area summary and debug log, mostly by
 * running it whole and comparing files. Such a test sets up a NodeFixture with an area file, a
 * config and perhaps messages, sets the clock or adds faults, then calls run() and reads the
 * results, so the setup has to come before the run it is meant for. In these tests run() gives 1
 * when no area was created, 2 when some were, 101 for a runtime error and 255 for a fatal one.
 * Unless a test sets its own time, the expected stamps are 07 Mar 2026, 09:05:30.
 */
#include "app/logs.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fault_host.h"
#include "tests/support/node_fixture.h"

namespace tavrino {
namespace {

using testing::Fault;
using testing::FaultKind;
using testing::FaultOp;
using testing::lastConsoleLine;
using testing::NodeFixture;

// An uplink that takes every sender, so that a message creates a
// passthru area.
const std::string kAnyUplink = "UPLINK DEFAULT\nENDUPLINK\n";

// Builds a clock value for setTime. The hundredths are nonzero, and no expected log line shows
// them, so the stamps have to stop at whole seconds.
LocalTime at(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
             std::uint16_t minute, std::uint16_t second) {
  LocalTime time;
  time.parts = {year, month, day, hour, minute, second};
  time.hundredths = 7;
  return time;
}

// The zero goes in front of a string of exactly one character. An empty string stays empty, and
// longer ones come back whole rather than cut to two characters.
TEST(LogsTwoDigits, PadsOneCharacterOnly) {
  EXPECT_EQ(twoDigits("5"), "05");
  EXPECT_EQ(twoDigits("0"), "00");
  EXPECT_EQ(twoDigits("12"), "12");
  EXPECT_EQ(twoDigits("123"), "123");
  EXPECT_EQ(twoDigits(""), "");
}

TEST(LogsMain, NothingToDoRunInBothStyles) {
  NodeFixture node;
  node.writeAreaFile(0, {});

  node.writeConfig(NodeFixture::baseConfig());
  ASSERT_EQ(node.run(), 1);
  // Comparing the whole file also fixes the order of the lines and the empty line that closes a
  // run. In this style the date with its year stands once in the header, and later lines carry the
  // time alone.
  EXPECT_EQ(node.file("TAVRINO.LOG"),
            "----------  07 Mar 2026, Tavrino 1.31.Z0614/LNX\n"
            "# 09:05:30  Total: 0 msgs scanned, 0 areas created\n"
            "# 09:05:30         0 illegal names cleaned\n"
            ". 09:05:30  Exiting with errorlevel 1\n"
            "\n");

  NodeFixture bink;
  bink.writeAreaFile(0, {});
  bink.writeConfig(NodeFixture::baseConfig("BINKSTYLE\n"));
  ASSERT_EQ(bink.run(), 1);
  // With BINKSTYLE each line carries day, month and time but no year. The closing line is not
  // empty here either: it is a stamped "+" line whose text is blank.
  EXPECT_EQ(bink.file("TAVRINO.LOG"),
            "+ 07 Mar 09:05:30 TV  Tavrino 1.31.Z0614/LNX started\n"
            "# 07 Mar 09:05:30 TV   Total: 0 msgs scanned, 0 areas created\n"
            "# 07 Mar 09:05:30 TV          0 illegal names cleaned\n"
            ". 07 Mar 09:05:30 TV   Exiting with errorlevel 1\n"
            "+ 07 Mar 09:05:30 TV    \n");
}

TEST(LogsMain, ClockFields) {
  struct Case {
    LocalTime time;
    const char* header;
    const char* line;
    const char* binkHeader;
    const char* binkLine;
  };
  // The first case has one digit in day, hour, minute and second, so each needs padding: 3 and
  // 9:5:7 become "03 May" and "09:05:07". The second sits on the last second of a year, and the
  // third shows that midnight prints as "00:00:00" and that a year past 2100 keeps its four
  // digits.
  const Case cases[] = {
      {at(2026, 5, 3, 9, 5, 7), "----------  03 May 2026, Tavrino 1.31.Z0614/LNX",
       ". 09:05:07  Exiting with errorlevel 1",
       "+ 03 May 09:05:07 TV  Tavrino 1.31.Z0614/LNX started",
       ". 03 May 09:05:07 TV   Exiting with errorlevel 1"},
      {at(1999, 12, 31, 23, 59, 59), "----------  31 Dec 1999, Tavrino 1.31.Z0614/LNX",
       ". 23:59:59  Exiting with errorlevel 1",
       "+ 31 Dec 23:59:59 TV  Tavrino 1.31.Z0614/LNX started",
       ". 31 Dec 23:59:59 TV   Exiting with errorlevel 1"},
      {at(2107, 1, 10, 0, 0, 0), "----------  10 Jan 2107, Tavrino 1.31.Z0614/LNX",
       ". 00:00:00  Exiting with errorlevel 1",
       "+ 10 Jan 00:00:00 TV  Tavrino 1.31.Z0614/LNX started",
       ". 10 Jan 00:00:00 TV   Exiting with errorlevel 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    for (const bool bink : {false, true}) {
      NodeFixture node;
      node.host().setTime(c.time);
      node.writeAreaFile(0, {});
      node.writeConfig(NodeFixture::baseConfig(bink ? "BINKSTYLE\n" : ""));
      ASSERT_EQ(node.run(), 1);
      const std::string log = node.file("TAVRINO.LOG");
      const std::string header = bink ? c.binkHeader : c.header;
      const std::string line = bink ? c.binkLine : c.line;
      // One character more than the header is taken so that the line break is compared too;
      // without it, extra text after the header would go unnoticed.
      EXPECT_EQ(log.substr(0, header.size() + 1), header + "\n");
      // The break on either side makes this match a complete line. The lines between header and
      // exit line are left out, as NothingToDoRunInBothStyles covers them.
      EXPECT_NE(log.find("\n" + line + "\n"), std::string::npos) << log;
    }
  }
}

// The log grows from run to run; a log found under another case of its
// name is the one appended to.
TEST(LogsMain, LaterRunsAppend) {
  NodeFixture node;
  node.writeAreaFile(0, {});
  // With SHORTLOG a run that finds nothing writes the single line "Nothing to do" in place of the
  // totals and the exit line.
  node.writeConfig(NodeFixture::baseConfig("SHORTLOG\n"));
  node.dir().write("tavrino.log", "earlier text\n");
  ASSERT_EQ(node.run(), 1);
  // Moving the clock between the runs gives the second block its own date and time, so the
  // expected text shows which run wrote which block.
  node.host().setTime(at(2026, 3, 8, 10, 0, 1));
  ASSERT_EQ(node.run(), 1);
  // Checks that the runs did not start a second log under the default spelling beside the
  // lower-case one.
  EXPECT_FALSE(node.exists("TAVRINO.LOG"));
  EXPECT_EQ(node.file("tavrino.log"),
            "earlier text\n"
            "----------  07 Mar 2026, Tavrino 1.31.Z0614/LNX\n"
            "# 09:05:30  Nothing to do\n"
            "\n"
            "----------  08 Mar 2026, Tavrino 1.31.Z0614/LNX\n"
            "# 10:00:01  Nothing to do\n"
            "\n");
}

TEST(LogsMain, NameFromCommandLineAndLogname) {
  NodeFixture node;
  node.writeAreaFile(0, {});
  node.writeConfig(NodeFixture::baseConfig());
  // Without LOGNAME in the config, the argument after "scan" names the log, and the default name
  // is not used at all.
  ASSERT_EQ(node.run({"scan", "node.log"}), 1);
  EXPECT_TRUE(node.exists("node.log"));
  EXPECT_FALSE(node.exists("TAVRINO.LOG"));

  // The same node runs again with LOGNAME set. The configured name wins over the argument and
  // keeps its mixed case, and the command word is accepted in capitals as well.
  node.writeConfig(NodeFixture::baseConfig("LOGNAME Config.Log\n"));
  ASSERT_EQ(node.run({"SCAN", "node.log"}), 1);
  EXPECT_TRUE(node.exists("Config.Log"));
  // A run ends with an empty line and the next one opens with dashes, so a second block would put
  // "\n\n-" in the file. Its absence shows that the second run left this log alone.
  EXPECT_EQ(node.file("node.log").find("\n\n-"), std::string::npos);  // one run only
}

// The lines of a run that creates areas, with and without SHORTLOG, and the
// summary line of each area.
TEST(LogsMain, AreasCreated) {
  for (const bool shortLog : {false, true}) {
    SCOPED_TRACE(shortLog);
    NodeFixture node;
    node.writeAreaFile(0, {});
    node.writeConfig(NodeFixture::baseConfig(kAnyUplink + "SUMMARY areas.sum\n" +
                                             (shortLog ? "SHORTLOG\n" : "")));
    node.writeBadEcho("1.MSG", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
    // The second message has a mixed-case area name and a sender with a point number, 2:450/2.7.
    // Both must reach the log and the summary unchanged.
    node.writeBadEcho("2.MSG", NodeFixture::badEchoText("Other.Echo", "2:450/2.7"));
    // Text already in the summary file has to survive, since new lines are appended to it.
    node.dir().write("areas.sum", "old\n");
    ASSERT_EQ(node.run(), 2);
    const std::string adding =
        "# 09:05:30  Adding area SOME.ECHO from 2:450/1 (Passthru)\n"
        "# 09:05:30  Adding area Other.Echo from 2:450/2.7 (Passthru)\n";
    // SHORTLOG drops the totals and the exit line but keeps the line for each new area, so both
    // variants share the same middle part.
    EXPECT_EQ(node.file("TAVRINO.LOG"),
              "----------  07 Mar 2026, Tavrino 1.31.Z0614/LNX\n" + adding +
                  (shortLog ? std::string()
                            : "# 09:05:30  Total: 2 msgs scanned, 2 areas created\n"
                              "# 09:05:30         0 illegal names cleaned\n"
                              ". 09:05:30  Exiting with errorlevel 2\n") +
                  "\n");
    EXPECT_EQ(node.file("areas.sum"),
              "old\n"
              "07 Mar 09:05:30 Added area SOME.ECHO from 2:450/1 (Passthru)\n"
              "07 Mar 09:05:30 Added area Other.Echo from 2:450/2.7 (Passthru)\n");
  }
}

TEST(LogsSummary, StyleDoesNotChangeTheSummary) {
  NodeFixture node;
  node.writeAreaFile(0, {});
  node.writeConfig(NodeFixture::baseConfig(kAnyUplink + "SUMMARY areas.sum\nBINKSTYLE\n"));
  node.writeBadEcho("1.MSG", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
  ASSERT_EQ(node.run(), 2);
  // The exact comparison shows that the summary keeps its own form under BINKSTYLE: no leading
  // mark and no "TV" after the time.
  EXPECT_EQ(node.file("areas.sum"), "07 Mar 09:05:30 Added area SOME.ECHO from 2:450/1 (Passthru)\n");
  EXPECT_NE(node.file("TAVRINO.LOG").find(
                "\n# 07 Mar 09:05:30 TV   Adding area SOME.ECHO from 2:450/1 (Passthru)\n"),
            std::string::npos);
}

TEST(LogsSummary, CreatedEmptyOrNotAtAll) {
  struct Case {
    const char* line;
    const char* file;  // the summary file expected, or nullptr
  };
  // The word that turns the summary off is matched by case: "none" gives no file, while "NONE" is
  // taken as an ordinary file name.
  const Case cases[] = {{"", nullptr},
                        {"SUMMARY none\n", nullptr},
                        {"SUMMARY NONE\n", "NONE"},
                        {"SUMMARY areas.sum\n", "areas.sum"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    NodeFixture node;
    node.writeAreaFile(0, {});
    node.writeConfig(NodeFixture::baseConfig(c.line));
    ASSERT_EQ(node.run(), 1);
    // This holds for the "NONE" case too, because the check asks for the lower-case spelling.
    EXPECT_FALSE(node.exists("none"));
    if (c.file != nullptr) {
      EXPECT_EQ(node.file(c.file), "");  // opened, nothing written
    }
  }
}

// A fatal error after the logs are open: the message with "!", the exit
// line with ".", then the footer.
TEST(LogsMain, FatalErrorAfterTheLogsOpen) {
  for (const bool bink : {false, true}) {
    SCOPED_TRACE(bink);
    NodeFixture node;  // no area file
    node.writeConfig(NodeFixture::baseConfig(bink ? "BINKSTYLE\n" : ""));
    ASSERT_EQ(node.run(), 255);
    EXPECT_EQ(lastConsoleLine(node.console()), "Could not open GEcho areas file areafile.ge");
    // The reason follows the message on a line of its own, indented two columns further. The exit
    // line of a failed run ends with a full stop, "errorlevel 255.", which the one of a normal run
    // lacks.
    EXPECT_EQ(node.file("TAVRINO.LOG"),
              bink ? "+ 07 Mar 09:05:30 TV  Tavrino 1.31.Z0614/LNX started\n"
                     "! 07 Mar 09:05:30 TV   Could not open GEcho areas file areafile.ge\n"
                     "! 07 Mar 09:05:30 TV     areafile.ge: No such file or directory\n"
                     ". 07 Mar 09:05:30 TV   Exiting with errorlevel 255.\n"
                     "+ 07 Mar 09:05:30 TV    \n"
                   : "----------  07 Mar 2026, Tavrino 1.31.Z0614/LNX\n"
                     "! 09:05:30  Could not open GEcho areas file areafile.ge\n"
                     "! 09:05:30    areafile.ge: No such file or directory\n"
                     ". 09:05:30  Exiting with errorlevel 255.\n"
                     "\n");
  }
}

// The logs cannot be opened: the message reaches the console only.
TEST(LogsOpen, FailuresEndTheRun) {
  struct Case {
    const char* name;
    const char* existing;  // a file made before the run, or nullptr
    const char* pathPart;
    const char* message;
  };
  // The message depends on whether the file was there before the run: a missing file reports a
  // failed creation, a present one a failed opening. Both logs are tried both ways.
  const Case cases[] = {
      {"main log missing", nullptr, "TAVRINO.LOG", "Could not create log file - Disk full ?!"},
      {"main log present", "TAVRINO.LOG", "TAVRINO.LOG", "Could not open existing log file"},
      {"summary missing", nullptr, "areas.sum",
       "Could not create summary log file - Disk full ?!"},
      {"summary present", "areas.sum", "areas.sum", "Could not open existing summary log file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeAreaFile(0, {});
    // DEBUG is on so that the missing TAVRINO.DBG at the end means something: the run stopped
    // before it made the debug log.
    node.writeConfig(NodeFixture::baseConfig("SUMMARY areas.sum\nDEBUG\n"));
    if (c.existing != nullptr) node.dir().write(c.existing, "kept\n");
    // The number picks which matching call fails, as nth does in the table of
    // FailuresAreRuntimeErrors; here it is the first open of that file.
    node.host().addFault(Fault{FaultOp::kOpen, c.pathPart, 1, false, FaultKind::kIoError});
    EXPECT_EQ(node.run(), 255);
    EXPECT_EQ(lastConsoleLine(node.console()), c.message);
    if (c.existing != nullptr) {
      // A failed open must not empty or alter a log that was already there.
      EXPECT_EQ(node.file(c.existing), "kept\n");
    }
    // Nothing of the failed run reached a log.
    if (std::string_view(c.pathPart) == "areas.sum") {
      // Fatal messages are marked "!" in the log, so this looks for that mark alone; a header in
      // the main log would not fail the check.
      EXPECT_EQ(node.file("TAVRINO.LOG").find("!"), std::string::npos);
    }
    EXPECT_FALSE(node.exists("TAVRINO.DBG"));
  }
}

TEST(LogsOpen, HeaderWriteFailureIsARuntimeError) {
  NodeFixture node;
  node.writeAreaFile(0, {});
  node.writeConfig(NodeFixture::baseConfig());
  // The first write to the main log is its header. Losing it ends the run with 101, unlike the
  // failed opens above, which give 255.
  node.host().addFault(Fault{FaultOp::kWrite, "TAVRINO.LOG", 1, false, FaultKind::kNoSpace});
  EXPECT_EQ(node.run(), 101);
  const std::string line = lastConsoleLine(node.console());
  // The 19 characters are the length of "Runtime error 101: ", with the space at its end. The text
  // after it is left open apart from the file name.
  EXPECT_EQ(line.substr(0, 19), "Runtime error 101: ") << line;
  EXPECT_NE(line.find("TAVRINO.LOG"), std::string::npos) << line;
}

// Failing writes of ordinary log and summary lines change nothing else.
TEST(LogsMain, LineWriteFailuresAreIgnored) {
  NodeFixture node;
  node.writeAreaFile(0, {});
  node.writeConfig(NodeFixture::baseConfig(kAnyUplink + "SUMMARY areas.sum\n"));
  node.writeBadEcho("1.MSG", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
  // Counting from the second write lets the header through, as a failure there would end the run.
  // The ordinary lines after it are the ones that fail.
  node.host().addFault(Fault{FaultOp::kWrite, "TAVRINO.LOG", 2, true, FaultKind::kShortWrite});
  node.host().addFault(Fault{FaultOp::kWrite, "areas.sum", 1, true, FaultKind::kIoError});
  // The area is still created and counted, so the code stays 2 and the console ends as after a
  // normal run.
  EXPECT_EQ(node.run(), 2);
  EXPECT_EQ(lastConsoleLine(node.console()), "Done!");
  const std::string log = node.file("TAVRINO.LOG");
  // The header with its line break is 48 characters long. The rest of the log is not compared,
  // since a short write may leave part of a line behind it.
  EXPECT_EQ(log.substr(0, 48), "----------  07 Mar 2026, Tavrino 1.31.Z0614/LNX\n");
  EXPECT_EQ(node.file("areas.sum"), "");
}

// ---------------------------------------------------------------------------
// The debug log.

TEST(LogsDebug, TracesEveryMessage) {
  NodeFixture node;
  node.writeAreaFile(0, {{"KNOWN.ECHO"}});
  // The config has one uplink, 2:450/1, so a message from 1:2/3 has no match. The area file
  // already lists KNOWN.ECHO for message 5.
  node.writeConfig(NodeFixture::baseConfig("DEBUG\nCHECKDUPES\nUPLINK 2:450/1\nENDUPLINK\n"));
  node.writeBadEcho("1.MSG", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
  node.writeBadEcho("2.MSG", NodeFixture::badEchoText("DUPE.ECHO", "2:450/1", "Duplicate"));
  node.writeBadEcho("3.MSG", NodeFixture::badEchoText("STRAY.ECHO", "1:2/3", "Unknown area"));
  // Repeats the area of the first message, so by the time it is read that area has been created in
  // this same run.
  node.writeBadEcho("4.MSG", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
  node.writeBadEcho("5.MSG", NodeFixture::badEchoText("KNOWN.ECHO", "2:450/1", "Security"));
  node.writeBadEcho("6.MSG", NodeFixture::badEchoText("SAFE.ECHO", "2:450/1", "Security"));
  node.dir().write("TAVRINO.DBG", "last run's trace\n");
  ASSERT_EQ(node.run(), 2);
  // Each message gives four lines of facts, then its verdict. Message 2 is dropped for its reason
  // before any parsing. Messages 4 and 5 end on an area that exists already, with no uplink line,
  // so that check comes before the uplink search. Messages 1 and 6 both find the uplink, but 6 was
  // refused for security and stops. The creation from message 1 adds no line here.
  EXPECT_EQ(node.file("TAVRINO.DBG"),
            "Reading message bad/1.MSG\n"
            "Reason why in badecho : TYPE: Unknown area\n"
            "Echoarea : SOME.ECHO\n"
            "From : 2:450/1\n"
            "* Parsing message...\n"
            "Uplink found in uplink list... Continuing...\n"
            "Reading message bad/2.MSG\n"
            "Reason why in badecho : TYPE: Duplicate\n"
            "Echoarea : DUPE.ECHO\n"
            "From : 2:450/1\n"
            "Neither an unknown area nor a security refusal. Message skipped.\n"
            "Reading message bad/3.MSG\n"
            "Reason why in badecho : TYPE: Unknown area\n"
            "Echoarea : STRAY.ECHO\n"
            "From : 1:2/3\n"
            "* Parsing message...\n"
            "Unknown uplink. Message stopped.\n"
            "Reading message bad/4.MSG\n"
            "Reason why in badecho : TYPE: Unknown area\n"
            "Echoarea : SOME.ECHO\n"
            "From : 2:450/1\n"
            "* Parsing message...\n"
            "This area was already created at this session\n"
            "Reading message bad/5.MSG\n"
            "Reason why in badecho : TYPE: Security\n"
            "Echoarea : KNOWN.ECHO\n"
            "From : 2:450/1\n"
            "* Parsing message...\n"
            "Already in AREAFILE.GE\n"
            "Reading message bad/6.MSG\n"
            "Reason why in badecho : TYPE: Security\n"
            "Echoarea : SAFE.ECHO\n"
            "From : 2:450/1\n"
            "* Parsing message...\n"
            "Uplink found in uplink list... Continuing...\n"
            "Refused for security, and the uplink does not allow creating it. Message stopped.\n");
  // No debug line in the main log.
  EXPECT_EQ(node.file("TAVRINO.LOG").find("Reading message"), std::string::npos);
}

TEST(LogsDebug, OnlyWithDebug) {
  NodeFixture node;
  node.writeAreaFile(0, {});
  node.writeConfig(NodeFixture::baseConfig());
  // Gives the run a message that would be traced if DEBUG were on.
  node.writeBadEcho("1.MSG", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
  ASSERT_EQ(node.run(), 1);
  EXPECT_FALSE(node.exists("TAVRINO.DBG"));

  // Rewritten even when no message is read: a file shorter than a header
  // leaves no trace.
  node.writeConfig(NodeFixture::baseConfig("DEBUG\n"));
  node.dir().write("TAVRINO.DBG", "old\n");
  // Replaces the earlier message with an empty file, since a readable one would put lines in the
  // trace. The old text must then vanish through the opening of the log alone.
  node.dir().write("bad/1.MSG", "");
  ASSERT_EQ(node.run(), 1);
  EXPECT_EQ(node.file("TAVRINO.DBG"), "");
}

// A debug log under another case of its name is the one rewritten.
TEST(LogsDebug, ExistingFileUnderAnotherCase) {
  NodeFixture node;
  node.writeAreaFile(0, {});
  node.writeConfig(NodeFixture::baseConfig("DEBUG\n"));
  node.writeBadEcho("1.MSG", NodeFixture::badEchoText("SOME.ECHO", "2:450/1", "Duplicate"));
  // The old text is 501 bytes and the new trace 167, so a file overwritten from the start without
  // being emptied would still show a tail of "o" characters.
  node.dir().write("tavrino.dbg", std::string(500, 'o') + "\n");
  ASSERT_EQ(node.run(), 1);
  EXPECT_FALSE(node.exists("TAVRINO.DBG"));
  EXPECT_EQ(node.file("tavrino.dbg"),
            "Reading message bad/1.MSG\n"
            "Reason why in badecho : TYPE: Duplicate\n"
            "Echoarea : SOME.ECHO\n"
            "From : 2:450/1\n"
            "Neither an unknown area nor a security refusal. Message skipped.\n");
}

TEST(LogsDebug, FailuresAreRuntimeErrors) {
  struct Case {
    const char* name;
    FaultOp op;
    int nth;
  };
  // Unlike ordinary lines of the main log, whose write failures are ignored, a debug log that
  // cannot be created or written ends the run, whichever line it fails on.
  const Case cases[] = {{"create", FaultOp::kOpen, 1},
                        {"first line", FaultOp::kWrite, 1},
                        {"a later line", FaultOp::kWrite, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeAreaFile(0, {});
    node.writeConfig(NodeFixture::baseConfig("DEBUG\nUSEBSY\n"));
    node.writeBadEcho("1.MSG", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
    // The fault names the debug log alone, so the main log can still take the report checked
    // below.
    node.host().addFault(Fault{c.op, "TAVRINO.DBG", c.nth, false, FaultKind::kNoSpace});
    EXPECT_EQ(node.run(), 101);
    const std::string line = lastConsoleLine(node.console());
    EXPECT_EQ(line.substr(0, 19), "Runtime error 101: ") << line;
    EXPECT_NE(line.find("TAVRINO.DBG"), std::string::npos) << line;
    // The report and the file's reason reach the main log too, so that an
    // unattended run leaves a trace; the busy flag of the run is gone.
    const std::string log = node.file("TAVRINO.LOG");
    EXPECT_NE(log.find("! 09:05:30  Runtime error 101: "), std::string::npos) << log;
    EXPECT_NE(log.find("! 09:05:30    TAVRINO.DBG: No space left on device\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(". 09:05:30  Exiting with errorlevel 101.\n"), std::string::npos) << log;
    EXPECT_FALSE(node.exists("tavrino.BSY"));
  }
}

// ---------------------------------------------------------------------------
// The busy flag goes with the logs.

TEST(LogsBusyFlag, RemovedOnlyWhenThisRunMadeIt) {
  {
    // A normal run leaves no flag behind.
    NodeFixture node;
    node.writeAreaFile(0, {});
    node.writeConfig(NodeFixture::baseConfig("USEBSY\n"));
    ASSERT_EQ(node.run(), 1);
    EXPECT_FALSE(node.exists("tavrino.BSY"));
  }
  {
    // The flag must go after a fatal error too. One left over would make the next run stop, as the
    // last case shows.
    NodeFixture node;  // no area file: a fatal error after the flag is made
    node.writeConfig(NodeFixture::baseConfig("USEBSY\n"));
    ASSERT_EQ(node.run(), 255);
    EXPECT_FALSE(node.exists("tavrino.BSY"));
  }
  {
    NodeFixture node;
    node.writeAreaFile(0, {});
    node.writeConfig(NodeFixture::baseConfig("USEBSY\n"));
    // A flag that exists before the run stands for another running copy, even when the file is
    // empty. This run must stop and leave the flag, which is not its own to remove.
    node.dir().write("tavrino.BSY", "");
    ASSERT_EQ(node.run(), 255);
    EXPECT_TRUE(node.exists("tavrino.BSY"));
    // The refusal is written to the main log, so that log is opened even when the flag stops the
    // run. The second line names the flag by its path in the test directory, which is why the
    // expected text is put together here.
    EXPECT_EQ(node.file("TAVRINO.LOG"),
              "----------  07 Mar 2026, Tavrino 1.31.Z0614/LNX\n"
              "! 09:05:30  Other line running Tavrino on your node. Aborted.\n"
              "! 09:05:30    Busy flag " + node.dir().file("tavrino.BSY") +
                  ": remove it if no other copy of Tavrino runs\n"
              ". 09:05:30  Exiting with errorlevel 255.\n"
              "\n");
  }
}

}  // namespace
}  // namespace tavrino
