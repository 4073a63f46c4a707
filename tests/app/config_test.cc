/*
 * Checks how configuration text turns into settings and uplink entries, and which message and exit
 * code a refused text gives. The ConfigErrors and ConfigRun tests go through a whole run of a
 * NodeFixture, so they see the exit code, the console and the log. The ConfigRead tests call
 * readConfiguration directly on a Run held by their fixture and then look at its settings, uplinks
 * and state. That Run keeps what an earlier read left in it, so tests that read several texts
 * reset the parts they compare. The last test covers how one path is derived from another by its
 * extension.
 */
#include "app/config.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/run.h"
#include "tests/support/fault_host.h"
#include "tests/support/node_fixture.h"
#include "tests/support/scratch_dir.h"

namespace tavrino {
namespace {

using testing::Fault;
using testing::FaultHost;
using testing::FaultKind;
using testing::FaultOp;
using testing::lastConsoleLine;
using testing::NodeFixture;
using testing::ScratchDir;

// The last line written to the console.
// n comment and blank lines, for moving a line to a known line number.
std::string filler(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += i % 2 ? "\n" : "; filler\n";
  return text;
}

// ---------------------------------------------------------------------------
// Errors, through a whole run: exit code 255, the message on the console
// only (the logs open after the configuration).

TEST(ConfigErrors, EndTheRunWithTheirMessage) {
  // The message is compared with the whole last console line, so it holds the line number in front
  // where the reader gives one.
  struct Case {
    const char* name;
    std::string config;
    std::string message;
  };
  const std::string base = NodeFixture::baseConfig();  // four lines
  // Some cases depend on details of their text. 2:450/2.0 is the same address as 2:450/2, since a
  // missing point counts as 0, but the message quotes it as written. "BADECHO " and 250 letters
  // make 258 characters, over the limit of 255. The cases without the base lines leave out a
  // mandatory keyword, and the last three fix the order of those checks: BADECHO comes before
  // AREAFILE.
  const Case cases[] = {
      {"unknown keyword", base + "FOO bar\n", "Unknown keyword FOO in config"},
      {"unknown keyword shown upper-cased", base + "frobnicate Value\n",
       "Unknown keyword FROBNICATE in config"},
      {"uplink keyword outside a section", base + "AKA 1\n", "Unknown keyword AKA in config"},
      {"ENDUPLINK outside a section", base + "ENDUPLINK\n", "Unknown keyword ENDUPLINK in config"},
      {"EXCLUDE not a number", base + filler(2) + "EXCLUDE 12x\n",
       "(7) Invalid value in Exclude keyword - 12x"},
      {"EXCLUDE without a value", base + "EXCLUDE\n", "(5) Invalid value in Exclude keyword - "},
      {"MAXMSGS not a number, lines inside the section count",
       base + filler(8) + "UPLINK 2:450/1 2:450/2\n  ; comment\n\nGROUP A\nMAXMSGS abc\nENDUPLINK\n",
       "(17) Invalid value of Maxmsgs in 2:450/1 2:450/2 definition"},
      {"AKA", base + "UPLINK Default\nAKA one\nENDUPLINK\n",
       "(6) Invalid aka number in Default definition"},
      {"SETORIGIN", base + "UPLINK 2:450/1\nSETORIGIN 1.5\nENDUPLINK\n",
       "(6) Invalid origin number in 2:450/1 definition"},
      {"DAYSOLD", base + "UPLINK 2:450/1\nDAYSOLD\nENDUPLINK\n",
       "(6) Invalid value of Daysold in 2:450/1 definition"},
      {"DAYSRCVD", base + "UPLINK 2:450/1\nDAYSRCVD 9999999999\nENDUPLINK\n",
       "(6) Invalid value of Daysrcvd in 2:450/1 definition"},
      {"BOARD", base + "UPLINK 2:450/1\nBOARD $G\nENDUPLINK\n",
       "(6) Invalid board number in 2:450/1 definition"},
      {"second section counts on", base + "UPLINK 1:1/1\nENDUPLINK\nUPLINK 1:1/2\nBOARD x\nENDUPLINK\n",
       "(8) Invalid board number in 1:1/2 definition"},
      // Keywords a section does not know would change what is created.
      {"misspelt section keyword", base + "UPLINK 2:450/1\nSELECTYPE JAM\nENDUPLINK\n",
       "(6) Unknown keyword SELECTYPE in 2:450/1 definition"},
      {"misspelt end of the section", base + "UPLINK 2:450/1\nENDUPLNK\nUPLINK 2:450/2\nENDUPLINK\n",
       "(6) Unknown keyword ENDUPLNK in 2:450/1 definition"},
      {"global keyword inside a section", base + "UPLINK 2:450/1\nDEBUG\nENDUPLINK\n",
       "(6) Unknown keyword DEBUG in 2:450/1 definition"},
      {"SELECTTYPE in lower case", base + "UPLINK 2:450/1\nSELECTTYPE jam\nENDUPLINK\n",
       "(6) SELECTTYPE jam in 2:450/1 definition is neither JAM nor QBBS"},
      {"SELECTTYPE of another kind", base + "UPLINK 2:450/1\nSELECTTYPE PASSTHRU\nENDUPLINK\n",
       "(6) SELECTTYPE PASSTHRU in 2:450/1 definition is neither JAM nor QBBS"},
      {"GROUP of two letters", base + "UPLINK 2:450/1\nGROUP AB\nENDUPLINK\n",
       "(6) Invalid group AB in 2:450/1 definition: one letter expected"},
      {"GROUP empty", base + "UPLINK 2:450/1\nGROUP\nENDUPLINK\n",
       "(6) Invalid group  in 2:450/1 definition: one letter expected"},
      {"GROUP not a letter", base + "UPLINK 2:450/1\nGROUP 1\nENDUPLINK\n",
       "(6) Invalid group 1 in 2:450/1 definition: one letter expected"},
      {"second DEFAULT section",
       base + "UPLINK DEFAULT\nENDUPLINK\nUPLINK 2:450/1\nENDUPLINK\nUPLINK default\nENDUPLINK\n",
       "(9) Second UPLINK DEFAULT section: the first is on line 5"},
      {"an address in two sections",
       base + "UPLINK 2:450/1 2:450/2\nENDUPLINK\nUPLINK 2:450/3 2:450/2.0\nENDUPLINK\n",
       "(7) Address 2:450/2.0 is in the uplink section of line 5 already"},
      {"a line cut at 255 characters", base + "BADECHO " + std::string(250, 'b') + "\n",
       "(5) Line longer than 255 characters"},
      {"ADDRESS with a letter O", "ADDRESS 2:5O20/1234\n" + base,
       "(1) Address \"2:5O20/1234\" is not zone:net/node[.point]"},
      {"UPLINK with a letter O", base + "UPLINK 2:5O20/1\nENDUPLINK\n",
       "(5) Address \"2:5O20/1\" is not zone:net/node[.point]"},
      {"FROMADDR without a node", base + "UPLINK 2:450/1\nFROMADDR 2:5020\nENDUPLINK\n",
       "(6) Address \"2:5020\" is not zone:net/node[.point]"},
      {"SUBSCRIBE that is no address", base + "UPLINK 2:450/1\nSUBSCRIBE all\nENDUPLINK\n",
       "(6) Address \"all\" is not zone:net/node[.point]"},
      {"end of file right after a keyword line", base + "UPLINK 2:450/1\nAKA 1\n",
       "Missed EndUplink in Uplink section"},
      {"end of file right after the UPLINK line", base + "UPLINK 2:450/1",
       "Missed EndUplink in Uplink section"},
      {"ENDUPLINK commented out", base + "UPLINK DEFAULT\n;ENDUPLINK\n\n",
       "Missed EndUplink in Uplink section"},
      {"ENDUPLINK after the end-of-file byte", base + "UPLINK 2:450/1\n\x1A" "ENDUPLINK\n",
       "Missed EndUplink in Uplink section"},
      {"BADECHO missing", "AREAFILE a\nNETMAIL n\nADDRESS 2:450/10\n",
       "BadEcho directory not defined"},
      {"AREAFILE missing", "BADECHO b\nNETMAIL n\nADDRESS 2:450/10\n",
       "Path to AREAFILE.GE not defined"},
      {"NETMAIL missing", "AREAFILE a\nBADECHO b\nADDRESS 2:450/10\n",
       "Netmail directory not defined"},
      {"ADDRESS missing", "AREAFILE a\nBADECHO b\nNETMAIL n\n",
       "You haven't defined your main address"},
      {"checks in order", "ADDRESS 2:450/10\n", "BadEcho directory not defined"},
      {"checks in order, second", "BADECHO b\n", "Path to AREAFILE.GE not defined"},
      {"empty file", "", "BadEcho directory not defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeConfig(c.config);
    // With an area file in place, its absence cannot be what ends the run.
    node.writeAreaFile(0, {});
    EXPECT_EQ(node.run(), 255);
    // All the cases share exit code 255, so it is the message that shows which check refused the
    // text.
    EXPECT_EQ(lastConsoleLine(node.console()), c.message);
    EXPECT_FALSE(node.exists("TAVRINO.LOG"));
  }
}

// Line numbers count lines whatever ends them.
TEST(ConfigErrors, LineNumbersWithEveryLineEnd) {
  for (const std::string_view end : {"\n", "\r\n", "\r"}) {
    // PrintToString shows the control characters as escapes, so the trace of a failure tells the
    // three line ends apart.
    SCOPED_TRACE(::testing::PrintToString(std::string(end)));
    std::string config;
    // The empty entries put two line ends next to each other, which must still count as separate
    // lines. The faulty EXCLUDE is the sixth entry, hence the (6) in the message.
    for (const char* line : {"; node", "", "AREAFILE areafile.ge", "BADECHO bad", "", "EXCLUDE x"}) {
      config += line;
      config += end;
    }
    NodeFixture node;
    node.writeConfig(config);
    EXPECT_EQ(node.run(), 255);
    EXPECT_EQ(lastConsoleLine(node.console()), "(6) Invalid value in Exclude keyword - x");
  }
}

// No configuration is written, neither beside the program nor at the installed path, so the search
// ends at the installed path and the message names that one.
TEST(ConfigErrors, MissingFile) {
  NodeFixture node;
  EXPECT_EQ(node.run(), 255);
  const std::string console = node.console();
  // The heading is printed before the file is opened, so it is on the console although there is
  // nothing to read.
  EXPECT_NE(console.find("\x10 Reading Tavrino configuration...\n"), std::string::npos);
  // ConfigPathTest expects an indented line with the system's reason below this message. The
  // comparison here is with the message line itself.
  EXPECT_EQ(lastConsoleLine(console),
            "Could not open configuration file " + node.systemConfigPath());
  EXPECT_FALSE(node.exists("TAVRINO.LOG"));
}

// The limit applies to the numbered uplinks. The DEFAULT section in front of them does not use up
// a place: with it and 24 others the file is accepted, and the 25th numbered one is refused.
TEST(ConfigErrors, TwentyFourUplinksAndNoMore) {
  const auto uplinks = [](int count) {
    std::string text = "UPLINK DEFAULT\nENDUPLINK\n";
    for (int i = 1; i <= count; ++i) {
      text += "UPLINK 2:450/" + std::to_string(i) + "\nENDUPLINK\n";
    }
    return text;
  };
  NodeFixture accepted;
  accepted.writeConfig(NodeFixture::baseConfig(uplinks(24)));
  accepted.writeAreaFile(0, {});
  // Exit code 1 is that of a run which read its configuration and found no messages to work on.
  EXPECT_EQ(accepted.run(), 1);

  NodeFixture refused;
  refused.writeConfig(NodeFixture::baseConfig(uplinks(25)));
  refused.writeAreaFile(0, {});
  EXPECT_EQ(refused.run(), 255);
  EXPECT_EQ(lastConsoleLine(refused.console()),
            "Too many uplinks in config. Seems like time to inform author.");
}

// A read error between lines is the reader's own message; inside an uplink
// section it is the unmessaged read check (exit code 100).  The text is
// read in blocks of 15000 bytes, so the second read fails behind the
// first block.
TEST(ConfigErrors, ReadErrors) {
  // Grows to 527 lines of 38 bytes, 20,026 bytes in all, which is more than one block. In the
  // section case the UPLINK line therefore lies in the first block and ENDUPLINK in the second, so
  // the failing read comes while the section is still open.
  std::string longComments;
  while (longComments.size() < 20000) longComments += "; a comment line of the configuration\n";
  struct Case {
    const char* name;
    std::string config;
    // Which read of the file fails, counted from 1: 1 stops the run before any text is seen, 2
    // after the first block has been handed out as lines.
    int nth;
    int exitCode;
    // Just the start of the expected line, as the rest holds the path of the scratch directory,
    // which is known only once the node exists.
    std::string message;
  };
  const Case cases[] = {
      {"first read", NodeFixture::baseConfig(), 1, 255, "Error while reading configuration file "},
      {"later read, global lines", NodeFixture::baseConfig(longComments), 2, 255,
       "Error while reading configuration file "},
      {"later read, inside a section",
       NodeFixture::baseConfig("UPLINK 2:450/1\n" + longComments + "ENDUPLINK\n"), 2, 100,
       "Runtime error 100: "},
  };
  for (const Case& c : cases) {
    // The kind of failure must not change the outcome, so each case runs with both kinds and the
    // same expectations.
    for (const FaultKind kind : {FaultKind::kIoError, FaultKind::kNoSpace}) {
      SCOPED_TRACE(c.name);
      NodeFixture node;
      node.writeConfig(c.config);
      node.writeAreaFile(0, {});
      node.host().addFault(Fault{FaultOp::kRead, "tavrino.", c.nth, false, kind});
      EXPECT_EQ(node.run(), c.exitCode);
      const std::string line = lastConsoleLine(node.console());
      EXPECT_EQ(line.substr(0, c.message.size()), c.message) << line;
      // The name stops at the dot, so the check holds whatever the case of the extension in the
      // message.
      EXPECT_NE(line.find(node.dir().file("tavrino.")), std::string::npos) << line;
      EXPECT_FALSE(node.exists("TAVRINO.LOG"));
    }
  }
}

// ---------------------------------------------------------------------------
// Accepted files, through a whole run.

TEST(ConfigRun, CommentsBlankLinesCaseAndLineEnds) {
  NodeFixture node;
  // One file mixes all three line ends. The areafile line ends in a lone CR after trailing blanks:
  // without that line end BadEcho would run into the path, and the run would end for want of a bad
  // echo directory. The text behind the end-of-file byte would be an unknown keyword if it were
  // read.
  node.writeConfig(
      "; Tavrino configuration\r\n"
      "\r\n"
      "   \t \n"
      ";NETMAIL nowhere\n"
      "  areafile   areafile.ge  \r"
      "BadEcho bad\n"
      "\tnetmail net\t\n"
      "Address 2:450/10\n"
      "uplink 2:450/1\n"
      "  ; inside the section\n"
      "\tAKA\t3\n"
      "\n"
      "EndUplink\n"
      "shortlog\n"
      "\x1A"
      "GARBAGE after the end-of-file byte\n");
  node.writeAreaFile(0, {});
  // A refused configuration would give 255, so 1 shows that all lines up to the end-of-file byte
  // were accepted.
  EXPECT_EQ(node.run(), 1);
  // SHORTLOG was read: no totals.
  EXPECT_EQ(node.file("TAVRINO.LOG").find("Total:"), std::string::npos);
  // Finding this text also shows that the log was written, without which the missing totals above
  // would prove nothing.
  EXPECT_NE(node.file("TAVRINO.LOG").find("Nothing to do"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The values read, straight from the reader.

class ConfigRead : public ::testing::Test {
 protected:
  ConfigRead() : host_(systemHost()), run_(host_) {
    // No driver looks for the file in these tests, so the path is set by hand and points into the
    // scratch directory.
    run_.configPath = dir_.file("t.cfg");
    // Set before the read, not by it: the test of the defaults expects a text without LOGNAME to
    // leave this name alone. Tests that assign a new Settings lose it, which does not matter as
    // they do not look at the log name.
    run_.settings.logName = "TAVRINO.LOG";
  }

  // Reads the four mandatory lines followed by extra.
  bool read(std::string_view extra) {
    // Replaces the file but leaves run_ as it is. Flags and uplinks from an earlier call stay, so
    // a test that calls this in a loop resets them first.
    dir_.write("t.cfg", NodeFixture::baseConfig(extra));
    return readConfiguration(run_);
  }

  const Settings& settings() const { return run_.settings; }
  // Numbered sections start at index 1 in the order of the file. The DEFAULT section has its own
  // place at kDefaultUplink.
  const UplinkEntry& uplink(int i) const { return run_.uplinks[i]; }

  // The order of these members matters: run_ is built from host_ and so must come after it. Being
  // last, run_ is also destroyed first, while the host and the directory still exist.
  ScratchDir dir_;
  FaultHost host_;
  // The qualified name is needed because the base class ::testing::Test has a member function
  // called Run, which hides the type inside this class.
  tavrino::Run run_;
};

TEST_F(ConfigRead, DefaultsOfTheGlobalSettings) {
  ASSERT_TRUE(read(""));
  const Settings& s = settings();
  EXPECT_EQ(s.areaFilePath, "areafile.ge");
  EXPECT_EQ(s.badEchoPath, "bad");
  EXPECT_EQ(s.netmailPath, "net");
  EXPECT_EQ(s.mainAddressText, "2:450/10");
  // An address written without a point gets point 0.
  EXPECT_EQ(s.mainAddress, (NetAddress{2, 450, 10, 0}));
  EXPECT_EQ(s.logName, "TAVRINO.LOG");
  EXPECT_EQ(s.sysopName, "Anonymous Sysop");
  // The text "none" stands for no summary, which is what hasSummary() tests for.
  EXPECT_EQ(s.summaryName, "none");
  EXPECT_FALSE(s.hasSummary());
  for (const bool flag : {s.useBusyFlag, s.shortLog, s.checkBadUplinks, s.killBadMessages,
                          s.checkIllegal, s.killIllegal, s.checkDupes, s.writeComment,
                          s.binkleyStyle, s.debugLog, s.defaultUplinkDefined}) {
    EXPECT_FALSE(flag);
  }
  for (const bool excluded : s.excludedBoards) EXPECT_FALSE(excluded);
  EXPECT_EQ(s.uplinkCount, 0);
  // The heading is all the reader prints for an accepted file, so any warning or stray message
  // would show up here.
  EXPECT_EQ(host_.console(), "\x10 Reading Tavrino configuration...\n");
}

TEST_F(ConfigRead, GlobalKeywords) {
  // The text also covers values a keyword does not need or cannot use: SHORTLOG takes no value and
  // passes over "yes", while EXCLUDE takes 0, 201 and -3 as numbers without an error although no
  // board has them.
  ASSERT_TRUE(read(
      "LOGNAME Logs/Node.Log\n"
      "SYSOPNAME   John   Smith  \n"
      "SUMMARY NONE\n"
      "ADDRESS 2:5020/52.3\n"
      "USEBSY\nSHORTLOG yes\nCHECKBADUPLINKS\nKILLBADMSG\nCHECKDUPES\nCOMMENT\nBINKSTYLE\n"
      "DEBUG\n"
      "EXCLUDE 1\nEXCLUDE $C8\nEXCLUDE +17\nEXCLUDE 0\nEXCLUDE 201\nEXCLUDE -3\n"
      "BADECHO /var/spool/Fido/Bad Echo\n"));
  const Settings& s = settings();
  EXPECT_EQ(s.logName, "Logs/Node.Log");
  // Blanks around the value are cut off, those inside it are kept.
  EXPECT_EQ(s.sysopName, "John   Smith");
  EXPECT_EQ(s.summaryName, "NONE");  // only "none" means no summary
  EXPECT_TRUE(s.hasSummary());
  EXPECT_EQ(s.mainAddressText, "2:5020/52.3");  // a later line wins
  EXPECT_EQ(s.mainAddress, (NetAddress{2, 5020, 52, 3}));
  for (const bool flag : {s.useBusyFlag, s.shortLog, s.checkBadUplinks, s.killBadMessages,
                          s.checkDupes, s.writeComment, s.binkleyStyle, s.debugLog}) {
    EXPECT_TRUE(flag);
  }
  EXPECT_FALSE(s.checkIllegal);
  // The value runs to the end of the line, so a path may contain a blank. This line also replaces
  // the BADECHO of the base lines.
  EXPECT_EQ(s.badEchoPath, "/var/spool/Fido/Bad Echo");
  // The loop starts at 0 to show that EXCLUDE 0 marks nothing. Of the six values given, 1, 17 and
  // 200 are marked: $C8 is hexadecimal, 12 * 16 + 8 = 200, and the plus sign of +17 is accepted.
  for (int board = 0; board <= kHudsonBoards; ++board) {
    SCOPED_TRACE(board);
    EXPECT_EQ(s.excludedBoards[board], board == 1 || board == 17 || board == 200);
  }
}

TEST_F(ConfigRead, CheckIllegalAndKill) {
  struct Case {
    const char* line;
    bool kill;
  };
  // KILL and AutoKill turn killing on without regard to case. Another word, or the letters parted
  // by blanks, is no error but leaves it off.
  const Case cases[] = {{"CHECKILLEGAL", false},       {"CHECKILLEGAL KILL", true},
                        {"CHECKILLEGAL kill", true},   {"checkillegal AutoKill", true},
                        {"CHECKILLEGAL keep", false},  {"CHECKILLEGAL K I L L", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Without this, killIllegal set by one case would still be true in a later case that expects
    // false.
    run_.settings = Settings{};
    ASSERT_TRUE(read(std::string(c.line) + "\n"));
    EXPECT_TRUE(settings().checkIllegal);
    EXPECT_EQ(settings().killIllegal, c.kill);
  }
}

TEST_F(ConfigRead, UplinkLineAndItsDefaults) {
  ASSERT_TRUE(read(
      "UPLINK 2:450/1  2:450/2.5 1:2/3\nENDUPLINK\n"
      "UPLINK\nENDUPLINK\n"
      "UPLINK DEFAULT\nENDUPLINK\n"));
  // Three sections are read but two are counted, since DEFAULT is kept apart. An UPLINK line
  // without an address still counts and takes index 2.
  EXPECT_EQ(settings().uplinkCount, 2);
  EXPECT_TRUE(settings().defaultUplinkDefined);

  const UplinkEntry& first = uplink(1);
  // The definition is the value as written, with its double blank, because the error messages
  // quote it. The addresses are parsed from it separately.
  EXPECT_EQ(first.definition, "2:450/1  2:450/2.5 1:2/3");
  ASSERT_EQ(first.addresses.size(), 3u);
  EXPECT_EQ(first.addresses[0], (NetAddress{2, 450, 1, 0}));
  EXPECT_EQ(first.addresses[1], (NetAddress{2, 450, 2, 5}));
  EXPECT_EQ(first.addresses[2], (NetAddress{1, 2, 3, 0}));

  EXPECT_TRUE(uplink(2).addresses.empty());  // matches no sender
  EXPECT_TRUE(uplink(kDefaultUplink).addresses.empty());
  EXPECT_EQ(uplink(kDefaultUplink).definition, "DEFAULT");

  // An empty section has the same defaults whether it has addresses, has none or is the DEFAULT
  // one.
  for (const int i : {1, 2, kDefaultUplink}) {
    SCOPED_TRACE(i);
    const UplinkEntry& e = uplink(i);
    EXPECT_EQ(e.origin, "---> Tavrino Default Origin <---");
    EXPECT_EQ(e.fromName, "Sysop");
    EXPECT_EQ(e.toName, "All");
    EXPECT_EQ(e.subject, "New areas");
    EXPECT_EQ(e.newAreaType, kNewAreaPassthru);
    EXPECT_EQ(e.areaList, "");
    // The values are joined with OR, so the result is 0 exactly when all of them are 0.
    EXPECT_EQ(e.options1 | e.options2 | e.extraOptions | e.akaIndex | e.originIndex, 0);
    EXPECT_EQ(e.maxMsgs | e.daysOld | e.daysRcvd, 0);
    EXPECT_TRUE(e.subscribers.empty());
    EXPECT_FALSE(e.echoNotify || e.netmailNotify || e.allowCreate || e.allowDelete ||
                 e.allowCreateUnsecured);
  }
}

TEST_F(ConfigRead, UplinkKeywords) {
  // Several values are deliberately too big or too long for where they are stored: numbers lose
  // their high bits and texts are cut at the end, neither of which is an error. ECHONOTIFY comes
  // with TEMPLATE, FROMADDR and a format, without which the section would be refused. BOARD 300
  // passes because the format is FIDO, which has no board range to check.
  ASSERT_TRUE(read(
      "UPLINK 2:450/1\n"
      "AKA 3\nSETORIGIN $1FF\nGROUP b\n"
      "MAXMSGS 70000\nDAYSOLD -1\nDAYSRCVD 14\n"
      "TEMPLATE new.tpl\nAREALIST Lists/Uplink.Na\n"
      "ALLOWDELETE\nALLOWCREATE\nALLOWCREATEUNSECURED\n"
      "SUBSCRIBE 2:450/20\nSUBSCRIBE 2:450/21.1\n"
      "ECHONOTIFY\nNETMAILNOTIFY\nFIDO\nBOARD 300\nPATH /fido/Announce\n"
      "JAMPATH /fido/Jam\n"
      "ORIGIN " + std::string(70, 'o') + "\n"
      "SUBJ " + std::string(80, 's') + "\n"
      "FROMNAME " + std::string(40, 'f') + "\n"
      "TONAME " + std::string(40, 't') + "\n"
      "FROMADDR 2:450/10.1\n"
      "SELECTTYPE JAM\n"
      "ENDUPLINK\n"));
  const UplinkEntry& e = uplink(1);
  EXPECT_EQ(e.akaIndex, 3);
  // $1FF is 511, and 511 - 256 leaves 255.
  EXPECT_EQ(e.originIndex, 0xFF);    // low 8 bits
  EXPECT_EQ(e.group, 'b');
  // Gives 4464: the number wraps and is not held at the largest value.
  EXPECT_EQ(e.maxMsgs, 70000 - 65536);  // low 16 bits
  // A negative number is accepted and wraps as well, so -1 becomes 65535.
  EXPECT_EQ(e.daysOld, 0xFFFF);
  EXPECT_EQ(e.daysRcvd, 14);
  EXPECT_EQ(e.templateFile, "new.tpl");
  EXPECT_EQ(e.areaList, "Lists/Uplink.Na");
  EXPECT_TRUE(e.allowDelete && e.allowCreate && e.allowCreateUnsecured);
  ASSERT_EQ(e.subscribers.size(), 2u);
  EXPECT_EQ(e.subscribers[0], (NetAddress{2, 450, 20, 0}));
  EXPECT_EQ(e.subscribers[1], (NetAddress{2, 450, 21, 1}));
  EXPECT_TRUE(e.echoNotify && e.netmailNotify);
  EXPECT_EQ(e.notifyFormat, kNotifyFido);
  // The same BOARD line is kept twice, here as the low 8 bits, 44, and below as the whole number.
  EXPECT_EQ(e.notifyBoard, 300 - 256);
  EXPECT_EQ(e.notifyAreaNumber, 300);  // what an Ezycom area takes
  EXPECT_EQ(e.notifyPath, "/fido/Announce");
  EXPECT_EQ(e.jamPath, "/fido/Jam");
  // Origin, subject and the two names each have their own limit: 70, 80, 40 and 40 characters go
  // in, and 60, 72, 36 and 36 are kept.
  EXPECT_EQ(e.origin, std::string(60, 'o'));
  EXPECT_EQ(e.subject, std::string(72, 's'));
  EXPECT_EQ(e.fromName, std::string(36, 'f'));
  EXPECT_EQ(e.toName, std::string(36, 't'));
  EXPECT_EQ(e.fromAddressText, "2:450/10.1");
  EXPECT_EQ(e.fromAddress, (NetAddress{2, 450, 10, 1}));
  EXPECT_EQ(e.newAreaType, kNewAreaJam);
}

TEST_F(ConfigRead, NotifyFormatAndAreaType) {
  struct Case {
    const char* lines;
    std::uint8_t format;
    std::uint8_t areaType;
  };
  // The format of the announcement area and the type of new areas are separate choices: a bare JAM
  // or QBBS sets the first, SELECTTYPE the second. For both, the last line wins. A section that
  // names no format reads as kNotifyHudson, which is accepted here because there is no ECHONOTIFY.
  const Case cases[] = {
      {"JAM\nSELECTTYPE QBBS\n", kNotifyJam, kNewAreaHudson},
      {"FIDO\nQBBS\n", kNotifyHudson, kNewAreaPassthru},
      {"SELECTTYPE JAM\nSELECTTYPE QBBS\n", kNotifyHudson, kNewAreaHudson},
      {"SELECTTYPE   JAM   \n", kNotifyHudson, kNewAreaJam},
      {"SELECTTYPE\tJAM\n", kNotifyHudson, kNewAreaJam},
      {"SQUISH\n", kNotifySquish, kNewAreaPassthru},
      {"JAM\nEZYCOM\n", kNotifyEzycom, kNewAreaPassthru},
      {"EZYCOM\nSQUISH\n", kNotifySquish, kNewAreaPassthru},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // Both resets are needed, as the count of uplinks is part of the settings. If they stayed,
    // 2:450/1 would already belong to a section and the next read would be refused.
    run_.uplinks = UplinkTable{};
    run_.settings = Settings{};
    ASSERT_TRUE(read(std::string("UPLINK 2:450/1\n") + c.lines + "ENDUPLINK\n"));
    EXPECT_EQ(uplink(1).notifyFormat, c.format);
    EXPECT_EQ(uplink(1).newAreaType, c.areaType);
  }
}

TEST_F(ConfigRead, OptionWords) {
  struct Case {
    const char* words;
    std::uint8_t options1;
    std::uint8_t options2;
    std::uint8_t extra;
  };
  // A word is looked for anywhere in the value and in any case, so commas or letters around it do
  // not matter. Bits add up within a line and over several lines: PASSTHRU 0x04 and SECURITY 0x02
  // give 0x06. A word the keyword does not know sets nothing and is no error.
  const Case cases[] = {
      {"OPTIONS ALLOWPVT", 0x80, 0, 0},
      {"OPTIONS TINYSB", 0x40, 0, 0},
      {"OPTIONS MANDATORY", 0x20, 0, 0},
      {"OPTIONS DELETED", 0x10, 0, 0},
      {"OPTIONS VISIBLE", 0x08, 0, 0},
      {"OPTIONS PASSTHRU", 0x04, 0, 0},
      {"OPTIONS SECURITY", 0x02, 0, 0},
      {"OPTIONS IMPORTSB", 0x01, 0, 0},
      {"OPTIONS DISCONNECTED", 0, 0x80, 0},
      {"OPTIONS NOTIFIED", 0, 0x40, 0},
      {"OPTIONS DELFUTURE", 0, 0x20, 0},
      {"OPTIONS READONLY", 0, 0x10, 0},
      {"OPTIONS HIDESB", 0, 0x08, 0},
      {"OPTIONS NOPASSIVE", 0, 0x02, 0},
      {"OPTIONS CHECKSB", 0, 0x01, 0},
      {"EXTRAOPT NODUPECHK", 0, 0, 0x01},
      {"EXTRAOPT NOLINKING", 0, 0, 0x02},
      {"EXTRAOPT HIDDEN", 0, 0, 0x04},
      {"OPTIONS passthru,security", 0x06, 0, 0},
      {"OPTIONS xxPassThruxx", 0x04, 0, 0},
      {"OPTIONS PASSTHRU\nOPTIONS SECURITY\nEXTRAOPT HIDDEN\nEXTRAOPT NOLINKING", 0x06, 0, 0x06},
      {"OPTIONS HIDDEN NODUPECHK", 0, 0, 0},      // extra words are not OPTIONS words
      {"EXTRAOPT PASSTHRU CHECKSB", 0, 0, 0},     // and the other way round
      {"OPTIONS ALLOWPVT TINYSB MANDATORY DELETED VISIBLE PASSTHRU SECURITY IMPORTSB "
       "DISCONNECTED NOTIFIED DELFUTURE READONLY HIDESB NOPASSIVE CHECKSB",
       0xFF, 0xFB, 0},  // bit 0x04 of the second byte is never set
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    run_.uplinks = UplinkTable{};
    run_.settings = Settings{};
    ASSERT_TRUE(read(std::string("UPLINK 2:450/1\n") + c.words + "\nENDUPLINK\n"));
    // All three bytes are compared in each case, so a word that set a bit in the wrong byte would
    // be noticed.
    EXPECT_EQ(uplink(1).options1, c.options1);
    EXPECT_EQ(uplink(1).options2, c.options2);
    EXPECT_EQ(uplink(1).extraOptions, c.extra);
  }
}

// Keyword and value may be parted by TABs, and a byte-order mark before the
// first keyword is passed over.
TEST_F(ConfigRead, TabsAndByteOrderMark) {
  // Written without read(), which would put the base lines in front and so move the mark away from
  // the start of the file.
  dir_.write("t.cfg",
             "\xEF\xBB\xBF" "AREAFILE\tareafile.ge\n"
             "BADECHO\t \tbad dir\n"
             "NETMAIL net\n"
             "ADDRESS\t2:450/10\n"
             "UPLINK\t2:450/1\t 2:450/2\n"
             "\tGROUP\tC\n"
             "\tMAXMSGS\t\t500\n"
             "ENDUPLINK\n");
  ASSERT_TRUE(readConfiguration(run_)) << host_.console();
  EXPECT_EQ(settings().areaFilePath, "areafile.ge");
  EXPECT_EQ(settings().badEchoPath, "bad dir");
  EXPECT_EQ(settings().mainAddress, (NetAddress{2, 450, 10, 0}));
  ASSERT_EQ(uplink(1).addresses.size(), 2u);
  EXPECT_EQ(uplink(1).addresses[0], (NetAddress{2, 450, 1, 0}));
  EXPECT_EQ(uplink(1).addresses[1], (NetAddress{2, 450, 2, 0}));
  EXPECT_EQ(uplink(1).group, 'C');
  EXPECT_EQ(uplink(1).maxMsgs, 500);
}

// The mark only counts at the very start of the file.
TEST_F(ConfigRead, ByteOrderMarkLaterIsPartOfTheLine) {
  EXPECT_FALSE(read("\xEF\xBB\xBF" "DEBUG\n"));
  EXPECT_EQ(lastConsoleLine(host_.console()), "Unknown keyword \xEF\xBB\xBF" "DEBUG in config");
}

// What an announcement needs is checked at the end of its section: the
// line named is the one of the keyword that is wrong or missing its partner.
TEST_F(ConfigRead, AnnouncementsNeedWhatTheyAreMadeOf) {
  struct Case {
    const char* lines;  // after "UPLINK 2:450/1" on line 5
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      // ECHONOTIFY on line 6, TEMPLATE and FROMADDR on 7 and 8.
      {"", "(6) ECHONOTIFY in 2:450/1 definition names no format of the announcement area "
           "(JAM, SQUISH, FIDO, QBBS or EZYCOM)"},
      {"QBBS\n", "(9) QBBS in 2:450/1 definition names no BOARD"},
      {"QBBS\nBOARD 0\n", "(10) Invalid board number in 2:450/1 definition: 0 is not 1 to 200"},
      {"QBBS\nBOARD 201\n", "(10) Invalid board number in 2:450/1 definition: 201 is not 1 to 200"},
      {"BOARD 456\nQBBS\n", "(9) Invalid board number in 2:450/1 definition: 456 is not 1 to 200"},
      {"QBBS\nBOARD 200\n", nullptr},
      {"QBBS\nBOARD 1\n", nullptr},
      {"EZYCOM\n", "(9) EZYCOM in 2:450/1 definition names no BOARD"},
      {"EZYCOM\nBOARD 1000\n",
       "(10) Invalid board number in 2:450/1 definition: 1000 is not 1 to 999"},
      {"EZYCOM\nBOARD 999\n", nullptr},
      {"FIDO\n", nullptr},
      {"JAM\nBOARD 5000\n", nullptr},  // a JAM area has no board
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    run_.uplinks = UplinkTable{};
    run_.settings = Settings{};
    // A refused text leaves its exit code in the state, so the state is renewed along with the
    // uplinks and settings.
    run_.state = RunState{};
    const bool accepted = read(std::string("UPLINK 2:450/1\nECHONOTIFY\nTEMPLATE t.tpl\n"
                                           "FROMADDR 2:450/10\n") +
                               c.lines + "ENDUPLINK\n");
    EXPECT_EQ(accepted, c.error == nullptr);
    if (c.error != nullptr) {
      EXPECT_EQ(lastConsoleLine(host_.console()), c.error);
    }
  }
  // Without a template or a FROMADDR (or with an empty one) the text and
  // the MSGID would be made up.
  const Case incomplete[] = {
      {"ECHONOTIFY\nFIDO\nFROMADDR 2:450/10\n",
       "(6) ECHONOTIFY in 2:450/1 definition names no TEMPLATE"},
      {"ECHONOTIFY\nFIDO\nTEMPLATE t.tpl\n",
       "(6) ECHONOTIFY in 2:450/1 definition names no FROMADDR for the announcement's MSGID"},
      {"ECHONOTIFY\nFIDO\nTEMPLATE t.tpl\nFROMADDR\n",
       "(9) ECHONOTIFY in 2:450/1 definition names no FROMADDR for the announcement's MSGID"},
      // Without ECHONOTIFY none of it is used.
      {"FROMADDR\nQBBS\n", nullptr},
  };
  for (const Case& c : incomplete) {
    SCOPED_TRACE(c.lines);
    run_.uplinks = UplinkTable{};
    run_.settings = Settings{};
    run_.state = RunState{};
    const bool accepted = read(std::string("UPLINK 2:450/1\n") + c.lines + "ENDUPLINK\n");
    EXPECT_EQ(accepted, c.error == nullptr);
    if (c.error != nullptr) {
      EXPECT_EQ(lastConsoleLine(host_.console()), c.error);
    }
  }
}

// A JAM base path is stored in 50 characters: the JAMPATH must leave room
// for a base name of 8.
TEST_F(ConfigRead, JamPathLeavesRoomForABaseName) {
  // The two lengths lie on either side of the limit: 41 characters, a separator and a name of 8
  // make exactly 50, while 42 would make 51.
  for (const std::size_t length : {41u, 42u}) {
    SCOPED_TRACE(length);
    run_.uplinks = UplinkTable{};
    run_.settings = Settings{};
    const std::string path(length, 'j');
    const bool accepted =
        read("UPLINK 2:450/1\nSELECTTYPE JAM\nJAMPATH " + path + "\nENDUPLINK\n");
    EXPECT_EQ(accepted, length == 41u);
    if (length == 42u) {
      EXPECT_EQ(lastConsoleLine(host_.console()),
                "(7) JAMPATH " + path + " in 2:450/1 definition leaves no room for a base name "
                "of 8 characters in the 50 characters of AREAFILE.GE");
    }
  }
}

TEST_F(ConfigRead, ErrorLeavesExitCode) {
  EXPECT_FALSE(read("UPLINK 2:450/1\nAKA x\nENDUPLINK\n"));
  // The result of the read just says that it failed. The exit code comes from the run state, where
  // the reader has to store it.
  EXPECT_EQ(run_.state.exitCode, 255);
  EXPECT_EQ(lastConsoleLine(host_.console()), "(6) Invalid aka number in 2:450/1 definition");
}

// ---------------------------------------------------------------------------

TEST(ConfigPaths, ReplaceExtension) {
  struct Case {
    const char* path;
    const char* ext;
    const char* expected;
  };
  // The extension starts at the last dot of the last path component. Dots in directory names do
  // not count, nor does a dot that begins the component, so .tavrino gets the new extension added
  // while .tavrino.cfg has its own replaced. Of two extensions, as in tavrino.tar.gz, the last one
  // is replaced.
  const Case cases[] = {
      {"/usr/local/bin/tavrino", ".CFG", "/usr/local/bin/tavrino.CFG"},
      {"/usr/local/bin/tavrino.exe", ".CFG", "/usr/local/bin/tavrino.CFG"},
      {"/opt/tavrino-1.31/bin/tavrino", ".CFG", "/opt/tavrino-1.31/bin/tavrino.CFG"},
      {"tavrino", ".CFG", "tavrino.CFG"},
      {"./tavrino", ".CFG", "./tavrino.CFG"},
      {"tavrino.tar.gz", ".CFG", "tavrino.tar.CFG"},
      {"/etc/fido/tavrino.cfg", ".BSY", "/etc/fido/tavrino.BSY"},
      {"/etc/fido.d/node", ".BSY", "/etc/fido.d/node.BSY"},
      {"/home/fido/.tavrino", ".BSY", "/home/fido/.tavrino.BSY"},
      {".tavrino", ".BSY", ".tavrino.BSY"},
      {"/home/fido/.tavrino.cfg", ".BSY", "/home/fido/.tavrino.BSY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(replaceExtension(c.path, c.ext), c.expected);
  }
  // The configuration path keeps the directory and the case of the program's name, and the
  // extension is set in capitals.
  EXPECT_EQ(defaultConfigPath("/usr/bin/Tavrino.Exe"), "/usr/bin/Tavrino.CFG");
  EXPECT_EQ(defaultConfigPath("/usr/v2.0/tavrino"), "/usr/v2.0/tavrino.CFG");
}

}  // namespace
}  // namespace tavrino
