// The program as a sysop runs it unattended: set-up mistakes found before
// they cost an announcement, errors that name the file and the reason, a
// run that ends half-way leaving nothing the next run cannot repair, the
// busy flag and the journal of unannounced areas, and the check and dry-run
// modes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/host.h"
#include "tests/support/node_fixture.h"
#include "tests/support/text_checks.h"

namespace tavrino {
namespace {

using testing::Fault;
using testing::FaultKind;
using testing::FaultOp;
using testing::NodeFixture;
using testing::contains;
using testing::lastConsoleLine;
using testing::countOf;



// The names of the regular files of a directory of the node, sorted.
std::vector<std::string> filesIn(const NodeFixture& node, std::string_view dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(node.dir().file(dir))) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The tags of the records of areafile.ge (no connections).
std::vector<std::string> areaTags(const NodeFixture& node, std::size_t connections = 0) {
  const std::string bytes = node.file("areafile.ge");
  std::vector<std::string> tags;
  const std::size_t span = 244 + 9 * connections;
  for (std::size_t at = 6; at + span <= bytes.size(); at += span) {
    std::string tag = bytes.substr(at, 51);
    tag.resize(tag.find('\0') == std::string::npos ? tag.size() : tag.find('\0'));
    tags.push_back(tag);
  }
  return tags;
}

std::string uplink(std::string_view lines, std::string_view address = "2:450/1") {
  return "UPLINK " + std::string(address) + "\n" + std::string(lines) + "ENDUPLINK\n";
}

// The lines of the journal of the node's run, each with its line feed.
std::vector<std::string> journalLines(const NodeFixture& node) {
  const std::string text = node.file("tavrino.PND");
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1);
    lines.push_back(text.substr(at, end + 1 - at));
    at = end + 1;
  }
  return lines;
}

// Announcements into the Fido directory "echo" and netmail notices.
constexpr std::string_view kNotifying =
    "ECHONOTIFY\nFIDO\nPATH echo\nTEMPLATE new.tpl\nFROMADDR 2:450/10\nNETMAILNOTIFY\n";

void prepareNotifying(NodeFixture& node) {
  node.writeAreaFile(0, {});
  node.dir().makeDir("echo");
  node.dir().write("new.tpl", "New area %7 from %6\n");
  node.writeConfig(NodeFixture::baseConfig(uplink(kNotifying)));
}

TEST(OperationBadEchoTest, MissingOrWrongDirectoryIsFatal) {
  struct Case {
    const char* name;
    bool makeFile;  // a file where the directory should be
    const char* reason;
  };
  for (const Case& c : {Case{"missing", false, "No such file or directory"},
                        Case{"a file, not a directory", true, "Not a directory"}}) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeAreaFile(0, {});
    node.writeConfig(
        "AREAFILE areafile.ge\nBADECHO inbound/bad\nNETMAIL net\nADDRESS 2:450/10\n");
    if (c.makeFile) {
      node.dir().makeDir("inbound");
      node.dir().write("inbound/bad", "x");
    }
    EXPECT_EQ(node.run(), 255);
    EXPECT_TRUE(node.console().ends_with("\nCannot read BadEcho directory inbound/bad\n"
                                         "  inbound/bad: " + std::string(c.reason) + "\n"))
        << node.console();
    EXPECT_TRUE(contains(node.file("TAVRINO.LOG"), "! 09:05:30  Cannot read BadEcho directory"));
  }
}

// The tosser on another line takes a message between the listing and its
// open: it is passed over, and the run goes on to its normal end.
TEST(OperationBadEchoTest, MessageRemovedDuringTheRunIsPassedOver) {
  NodeFixture node;
  node.writeAreaFile(0, {});
  node.writeConfig(NodeFixture::baseConfig(uplink("")));
  node.writeBadEcho("1.msg", NodeFixture::badEchoText("ONE.ECHO", "2:450/1"));
  node.writeBadEcho("2.msg", NodeFixture::badEchoText("TWO.ECHO", "2:450/1"));
  node.writeBadEcho("3.msg", NodeFixture::badEchoText("THREE.ECHO", "2:450/1"));
  node.host().addFault({FaultOp::kOpen, "bad/2.msg", 1, false, FaultKind::kNotFound});
  EXPECT_EQ(node.run(), 2) << node.console();
  EXPECT_EQ(areaTags(node), (std::vector<std::string>{"ONE.ECHO", "THREE.ECHO"}));
  EXPECT_TRUE(contains(node.file("TAVRINO.LOG"), "Total: 2 msgs scanned, 2 areas created\n"));
  EXPECT_EQ(node.file("areafile.gex").size(), 20u);
}

TEST(OperationJamNameTest, TwoSpellingsOfOneDirectoryNeverShareABase) {
  NodeFixture node;
  node.dir().makeDir("jam");
  node.writeAreaFile(0, {});
  // The same directory as "jam", "./jam" and absolute.
  node.writeConfig(NodeFixture::baseConfig(
      uplink("SELECTTYPE JAM\nJAMPATH jam\n", "2:450/1") +
      uplink("SELECTTYPE JAM\nJAMPATH ./jam\n", "2:450/2") +
      uplink("SELECTTYPE JAM\nJAMPATH " + node.dir().file("jam") + "\n", "2:450/3")));
  node.writeBadEcho("1.msg", NodeFixture::badEchoText("NET.ADMIN.ONE", "2:450/1"));
  node.writeBadEcho("2.msg", NodeFixture::badEchoText("NET.ADMIN.TWO", "2:450/2"));
  node.writeBadEcho("3.msg", NodeFixture::badEchoText("NET.ADMIN.THREE", "2:450/3"));
  ASSERT_EQ(node.run(), 2) << node.console();
  EXPECT_EQ(filesIn(node, "jam"),
            (std::vector<std::string>{"NETADMI1.jdt", "NETADMI1.jdx", "NETADMI1.jhr",
                                      "NETADMI1.jlr", "NETADMI2.jdt", "NETADMI2.jdx",
                                      "NETADMI2.jhr", "NETADMI2.jlr", "NETADMIN.jdt",
                                      "NETADMIN.jdx", "NETADMIN.jhr", "NETADMIN.jlr"}));
}

// More areas with one 8-character name than there are suffixes: every one
// gets a base of its own, the later ones named by stamps that move on.
TEST(OperationJamNameTest, StampNamesNeverRepeat) {
  NodeFixture node;
  node.dir().makeDir("jam");
  node.writeAreaFile(0, {});
  node.writeConfig(NodeFixture::baseConfig(uplink("SELECTTYPE JAM\nJAMPATH jam\n")));
  for (int i = 1; i <= 45; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    node.writeBadEcho(std::to_string(i) + ".msg",
                      NodeFixture::badEchoText("COMP.LANG.X" + n, "2:450/1"));
  }
  ASSERT_EQ(node.run(), 2) << node.console();
  EXPECT_EQ(areaTags(node).size(), 45u);
  EXPECT_EQ(filesIn(node, "jam").size(), 45u * 4);
  // Every header file is the empty base's 1024 bytes: none was emptied
  // again by a later creation under its name.
  std::set<std::string> paths;
  const std::string bytes = node.file("areafile.ge");
  for (std::size_t at = 6; at < bytes.size(); at += 244) {
    paths.insert(bytes.substr(at + 112, 51));
  }
  EXPECT_EQ(paths.size(), 45u);
}

TEST(OperationJamNameTest, AnExistingFileIsNeverWrittenOver) {
  NodeFixture node;
  node.dir().makeDir("jam");
  node.writeAreaFile(0, {});
  node.writeConfig(NodeFixture::baseConfig(uplink("SELECTTYPE JAM\nJAMPATH jam\n")));
  node.writeBadEcho("1.msg", NodeFixture::badEchoText("NET.ADMIN", "2:450/1"));
  // A text file of that name under another case, without its header file.
  node.dir().write("jam/netadmin.JDT", "somebody's texts");
  ASSERT_EQ(node.run(), 2) << node.console();
  EXPECT_EQ(node.file("jam/netadmin.JDT"), "somebody's texts");
  EXPECT_TRUE(node.exists("jam/NETADMI1.jhr"));
  EXPECT_FALSE(node.exists("jam/NETADMIN.jhr"));
}

// A run killed while it made a JAM base leaves files of an empty base that
// no area uses: the next run takes them over for the area. A base that an
// area uses, or that holds anything, keeps its name.
TEST(OperationJamNameTest, FilesOfAnInterruptedCreationAreTakenOver) {
  const std::string emptyHeader = [] {
    NodeFixture node;
    node.dir().makeDir("jam");
    node.writeAreaFile(0, {});
    node.writeConfig(NodeFixture::baseConfig(uplink("SELECTTYPE JAM\nJAMPATH jam\n")));
    node.writeBadEcho("1.msg", NodeFixture::badEchoText("NET.ADMIN", "2:450/1"));
    EXPECT_EQ(node.run(), 2);
    return node.file("jam/NETADMIN.jhr");
  }();
  ASSERT_EQ(emptyHeader.size(), 1024u);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // in jam/
    bool usedByAnArea;
    const char* base;  // the name the new area gets
  };
  const Case cases[] = {
      {"an empty header file", {{"NETADMIN.jhr", ""}}, false, "NETADMIN"},
      {"header and an empty text file", {{"NETADMIN.jhr", emptyHeader}, {"NETADMIN.jdt", ""}},
       false, "NETADMIN"},
      {"all four, the record not appended",
       {{"NETADMIN.jhr", emptyHeader}, {"NETADMIN.jdt", ""}, {"NETADMIN.jlr", ""},
        {"NETADMIN.jdx", ""}},
       false, "NETADMIN"},
      {"an empty base that an area uses",
       {{"NETADMIN.jhr", emptyHeader}, {"NETADMIN.jdt", ""}, {"NETADMIN.jlr", ""},
        {"NETADMIN.jdx", ""}},
       true, "NETADMI1"},
      {"a base with texts", {{"NETADMIN.jhr", emptyHeader}, {"NETADMIN.jdt", "text"}}, false,
       "NETADMI1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.dir().makeDir("jam");
    std::vector<testing::AreaSpec> areas;
    if (c.usedByAnArea) areas.push_back({"OTHER.ECHO", 3});
    node.writeAreaFile(0, areas);
    if (c.usedByAnArea) {
      // Its path, "jam/NETADMIN", in the record's path field.
      std::string bytes = node.file("areafile.ge");
      bytes.replace(6 + 112, 12, "jam/NETADMIN");
      node.dir().write("areafile.ge", bytes);
    }
    for (const auto& [name, bytes] : c.files) node.dir().write("jam/" + name, bytes);
    node.writeConfig(NodeFixture::baseConfig(uplink("SELECTTYPE JAM\nJAMPATH jam\n")));
    node.writeBadEcho("1.msg", NodeFixture::badEchoText("NET.ADMIN", "2:450/1"));
    ASSERT_EQ(node.run(), 2) << node.console();
    const std::string base = std::string("jam/") + c.base;
    EXPECT_TRUE(contains(node.console(), "JAM, " + base + "\n")) << node.console();
    EXPECT_EQ(node.file(base + ".jhr").size(), 1024u);
    for (const char* extension : {".jdt", ".jlr", ".jdx"}) {
      EXPECT_TRUE(node.exists(base + extension)) << extension;
    }
    if (std::string(c.base) != "NETADMIN") {
      for (const auto& [name, bytes] : c.files) EXPECT_EQ(node.file("jam/" + name), bytes);
    }
  }
}

// An announcement that cannot be stored takes its area back: the record is
// cut off, the JAM files removed, the index rebuilt for the areas that
// stay; after the mistake is mended the next run creates and announces it.
TEST(OperationTakeBackTest, AreaWithoutItsAnnouncementIsTakenBackAndMadeNextTime) {
  NodeFixture node;
  node.writeAreaFile(0, {});
  node.dir().makeDir("jam");
  node.dir().write("new.tpl", "New area %7\n");
  node.writeConfig(NodeFixture::baseConfig(
      "CHECKDUPES\n" + uplink("SELECTTYPE JAM\nJAMPATH jam\n", "2:450/2") +
      uplink("SELECTTYPE JAM\nJAMPATH jam\nECHONOTIFY\nFIDO\nPATH echo\nTEMPLATE new.tpl\n"
             "FROMADDR 2:450/10\n")));
  node.writeBadEcho("1.msg", NodeFixture::badEchoText("QUIET.ECHO", "2:450/2"));
  node.writeBadEcho("2.msg", NodeFixture::badEchoText("LOUD.ECHO", "2:450/1"));
  // The announcement directory "echo" cannot be made: a file has its name.
  node.dir().write("echo", "");
  ASSERT_EQ(node.run(), 255);
  const std::string console = node.console();
  EXPECT_TRUE(contains(console, "\nCould not open msgarea at echo\n")) << console;
  EXPECT_TRUE(contains(console, "\n  The area LOUD.ECHO was taken back; the next run creates it "
                                "again\n"));
  EXPECT_EQ(areaTags(node), std::vector<std::string>{"QUIET.ECHO"});
  EXPECT_EQ(filesIn(node, "jam"), (std::vector<std::string>{"QUIETECH.jdt", "QUIETECH.jdx",
                                                             "QUIETECH.jhr", "QUIETECH.jlr"}));
  EXPECT_EQ(node.file("areafile.gex").size(), 10u);
  const std::string log = node.file("TAVRINO.LOG");
  EXPECT_TRUE(contains(log, "! 09:05:30    AREAFILE.GE index rebuilt for the areas that stay\n"));

  std::filesystem::remove(node.dir().file("echo"));
  ASSERT_EQ(node.run(), 2) << node.console();
  EXPECT_EQ(areaTags(node), (std::vector<std::string>{"QUIET.ECHO", "LOUD.ECHO"}));
  EXPECT_EQ(filesIn(node, "echo").size(), 1u);
  EXPECT_TRUE(node.exists("jam/LOUDECHO.jhr"));
}

TEST(OperationTakeBackTest, FailedJamCreationRemovesWhatItMade) {
  NodeFixture node;
  node.writeAreaFile(0, {});
  node.dir().makeDir("jam");
  node.writeConfig(NodeFixture::baseConfig(uplink("SELECTTYPE JAM\nJAMPATH jam\n")));
  node.writeBadEcho("1.msg", NodeFixture::badEchoText("NET.ADMIN", "2:450/1"));
  node.host().addFault({FaultOp::kOpen, "NETADMIN.jlr", 1, false, FaultKind::kNoSpace});
  ASSERT_EQ(node.run(), 255);
  EXPECT_TRUE(contains(node.console(), "\nError while creating jam/NETADMIN.jlr\n"
                                       "  jam/NETADMIN.jlr: No space left on device\n"))
      << node.console();
  EXPECT_TRUE(filesIn(node, "jam").empty());
  EXPECT_TRUE(areaTags(node).empty());
}

// ---------------------------------------------------------------------------
// The journal of areas appended but not yet announced.

TEST(OperationJournalTest, RunThatCannotTakeBackLeavesTheAnnouncementToTheNextRun) {
  NodeFixture node;
  prepareNotifying(node);
  node.writeConfig(NodeFixture::baseConfig("CHECKDUPES\n" + uplink(kNotifying)));
  node.writeBadEcho("1.msg", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
  // The announcement fails (a file has taken the name of its directory),
  // and so does cutting the record off again: as for a run killed between
  // the record and the announcement, the journal keeps the area.
  std::filesystem::remove(node.dir().file("echo"));
  node.dir().write("echo", "");
  node.host().addFault({FaultOp::kTruncate, "areafile.ge", 1, true});
  ASSERT_EQ(node.run(), 255);
  EXPECT_TRUE(contains(node.console(), "  The area SOME.ECHO could not be taken back from "
                                       "areafile.ge: "));
  EXPECT_TRUE(contains(node.console(), "; the next run posts its notifications\n"));
  EXPECT_EQ(areaTags(node), std::vector<std::string>{"SOME.ECHO"});
  // The journal names the area and the MSGIDs planned for its posts.
  const std::vector<std::string> lines = journalLines(node);
  ASSERT_EQ(lines.size(), 2u) << node.file("tavrino.PND");
  EXPECT_EQ(lines[0], "JOURNAL 6\n");
  EXPECT_TRUE(lines[1].starts_with("AREA SOME.ECHO 2:450/1 2:450/10%20")) << lines[1];
  EXPECT_EQ(countOf(lines[1], " 2:450/10%20"), 2u) << lines[1];

  node.host().clearFaults();
  std::filesystem::remove(node.dir().file("echo"));
  node.dir().makeDir("echo");
  // The next run posts what the journal names, once, and removes it; the
  // message of the area, still in the bad-echo directory, is a duplicate now.
  ASSERT_EQ(node.run(), 1) << node.console();
  EXPECT_TRUE(contains(node.console(), "Posting the notifications of SOME.ECHO from 2:450/1, left "
                                       "by an earlier run\n"));
  EXPECT_EQ(filesIn(node, "echo").size(), 1u);
  EXPECT_EQ(filesIn(node, "net").size(), 1u);
  EXPECT_FALSE(node.exists("tavrino.PND"));
  EXPECT_EQ(areaTags(node), std::vector<std::string>{"SOME.ECHO"});
  // And a third run finds nothing left to post.
  ASSERT_EQ(node.run(), 1) << node.console();
  EXPECT_EQ(filesIn(node, "echo").size(), 1u);
  EXPECT_EQ(filesIn(node, "net").size(), 1u);
}

// A journal of an older version names areas without the area file's size:
// those that the area file holds are posted.
TEST(OperationJournalTest, OlderJournalIsPostedForAreasOfTheAreaFile) {
  NodeFixture node;
  prepareNotifying(node);
  node.writeAreaFile(0, {{"KNOWN.ECHO"}});
  // A run killed before the record was appended, one after, and a line cut
  // by the crash.
  node.dir().write("tavrino.PND",
                   "AREA NEVER.APPENDED 2:450/1\nAREA known.echo 2:450/1\nAREA CUT");
  ASSERT_EQ(node.run(), 1) << node.console();
  EXPECT_EQ(countOf(node.console(), "Posting the notifications of"), 1u);
  EXPECT_TRUE(contains(node.console(), "Posting the notifications of known.echo from 2:450/1"));
  EXPECT_EQ(filesIn(node, "echo").size(), 1u);
  EXPECT_EQ(filesIn(node, "net").size(), 1u);
  EXPECT_FALSE(node.exists("tavrino.PND"));
}

// The journal names only what its run appended (the records beyond the size
// it gives), and of that only what is not stored under the MSGID it planned.
TEST(OperationJournalTest, OnlyWhatIsMissingIsPosted) {
  struct Case {
    const char* name;
    bool announcementStored;
    bool noticeStored;
    bool postLine;
    const char* console;  // "" when nothing is posted
  };
  const Case cases[] = {
      {"killed before the MSGIDs were planned", false, false, false,
       "Posting the notifications of NEW.ECHO"},
      {"killed before the announcement", false, false, true, "Posting the notifications of NEW.ECHO"},
      {"killed before the notice", true, false, true, "Posting the netmail notice of NEW.ECHO"},
      {"killed before the journal went", true, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    prepareNotifying(node);
    // OLD.ECHO was there before the run that left the journal; NEW.ECHO it
    // appended (the file had 6 + 244 bytes then).
    node.writeAreaFile(0, {{"OLD.ECHO"}, {"NEW.ECHO"}});
    node.dir().write("new.tpl", "New area %7 from %6\n");
    // The MSGIDs planned with the area, or (after a replan) on a POST line.
    std::string journal = "JOURNAL 250\nAREA OLD.ECHO 2:450/1 - -\nAREA NEW.ECHO 2:450/1";
    journal += c.postLine ? " 2:450/10%20000000A1 -\nPOST NEW.ECHO 2:450/10%200000ABCD "
                            "2:450/10%200000ABCE\n"
                          : "\n";
    node.dir().write("tavrino.PND", journal);
    // What the run stored before it was killed, as the earlier run wrote it.
    const auto stored = [&](const char* dir, const char* serial) {
      node.dir().write(std::string(dir) + "/1.msg",
                       std::string(190, '\0') + "\x01MSGID: 2:450/10 " + serial + "\rtext\r" +
                           '\0');
    };
    if (c.announcementStored) stored("echo", "0000ABCD");
    if (c.noticeStored) stored("net", "0000ABCE");
    ASSERT_EQ(node.run(), 1) << node.console();
    if (*c.console == '\0') {
      EXPECT_FALSE(contains(node.console(), "Posting")) << node.console();
    } else {
      EXPECT_EQ(countOf(node.console(), "Posting"), 1u) << node.console();
      EXPECT_TRUE(contains(node.console(), c.console)) << node.console();
    }
    EXPECT_FALSE(contains(node.console(), "OLD.ECHO")) << node.console();
    // One announcement and one notice in all, whatever was stored before.
    EXPECT_EQ(filesIn(node, "echo").size(), 1u);
    EXPECT_EQ(filesIn(node, "net").size(), 1u);
    // One that was planned keeps its MSGID.
    if (c.postLine) {
      EXPECT_TRUE(contains(node.file("echo/" + filesIn(node, "echo")[0]),
                           "\x01MSGID: 2:450/10 0000ABCD\r"));
      EXPECT_TRUE(contains(node.file("net/" + filesIn(node, "net")[0]),
                           "\x01MSGID: 2:450/10 0000ABCE\r"));
    }
    EXPECT_FALSE(node.exists("tavrino.PND"));
  }
}

TEST(OperationJournalTest, NamesTheAreasBeforeTheirRecordsAndIsGoneAfterTheRun) {
  NodeFixture node;
  prepareNotifying(node);
  node.writeBadEcho("1.msg", NodeFixture::badEchoText("ODD TAG%", "2:450/1"));
  node.writeBadEcho("2.msg", NodeFixture::badEchoText("SECOND.ECHO", "2:450/1"));
  node.writeBadEcho("3.msg", NodeFixture::badEchoText("THIRD.ECHO", "2:450/9"));
  // The record write fails: the journal was written and forced to disk just
  // before it, naming every area of the run that notifies (not the one of
  // the sender without an uplink), and stays for the next run.
  node.host().addFault({FaultOp::kWrite, "areafile.ge", 1, false, FaultKind::kNoSpace});
  node.host().addFault({FaultOp::kSync, "tavrino.PND", 1000});
  ASSERT_EQ(node.run(), 255);
  EXPECT_EQ(node.host().callsSeen(1), 1);
  const std::vector<std::string> lines = journalLines(node);
  ASSERT_EQ(lines.size(), 3u) << node.file("tavrino.PND");
  EXPECT_EQ(lines[0], "JOURNAL 6\n");
  EXPECT_TRUE(lines[1].starts_with("AREA ODD%20TAG%25 2:450/1 ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("AREA SECOND.ECHO 2:450/1 ")) << lines[2];
  // The record was cut off again: the next run posts nothing from the
  // journal, creates both areas from their messages and announces each once.
  node.host().clearFaults();
  ASSERT_EQ(node.run(), 2) << node.console();
  EXPECT_FALSE(contains(node.console(), "left by an earlier run"));
  EXPECT_EQ(filesIn(node, "echo").size(), 2u);
  EXPECT_FALSE(node.exists("tavrino.PND"));
}

// The run makes what it wrote durable once, at its end, and reports a
// flush that fails; the journal then stays for the next run.
TEST(OperationJournalTest, FailedFlushAtTheEndIsReportedAndKeepsTheJournal) {
  NodeFixture node;
  prepareNotifying(node);
  node.writeConfig(NodeFixture::baseConfig("CHECKDUPES\n" + uplink(kNotifying)));
  node.writeBadEcho("1.msg", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
  node.host().addFault({FaultOp::kSync, "(sync point)", 1, false, FaultKind::kIoError});
  ASSERT_EQ(node.run(), 101);
  EXPECT_TRUE(contains(node.console(), "Runtime error 101: flushing the files written by this "
                                       "run to the disk failed"))
      << node.console();
  EXPECT_EQ(node.host().callsSeen(0), 1);
  EXPECT_TRUE(node.exists("tavrino.PND"));
  // The next run finds both messages stored under the MSGIDs the journal
  // names, posts nothing, and removes it.
  node.host().clearFaults();
  ASSERT_EQ(node.run(), 1) << node.console();
  EXPECT_FALSE(contains(node.console(), "Posting"));
  EXPECT_EQ(filesIn(node, "echo").size(), 1u);
  EXPECT_EQ(filesIn(node, "net").size(), 1u);
  EXPECT_FALSE(node.exists("tavrino.PND"));
}

// The index of the area file is made whole at the start of a run when an
// interrupted run left it behind, whether or not the run creates an area;
// a check notes it.
TEST(OperationIndexTest, IndexLeftBehindIsRebuiltAtTheStart) {
  const auto indexOf = NodeFixture::areaIndex;
  const std::string whole = indexOf({"ONE.ECHO", "TWO.ECHO"});
  struct Case {
    const char* name;
    std::string index;    // "" for none
    bool temporaryLeft;   // areafile.gex.new beside it
    const char* why;      // "" when it is left as it is
  };
  const Case cases[] = {
      {"whole", whole, false, ""},
      {"none at all", "", false, ""},
      {"a rebuild killed before its rename", indexOf({"ONE.ECHO"}), true,
       "was being rebuilt when a run ended (areafile.gex.new is left)"},
      {"the last area missing", indexOf({"ONE.ECHO"}), false, "holds 1 entries for 2 areas"},
      {"right size, other bytes", indexOf({"ONE.ECHO", "SIX.ECHO"}), false,
       "does not end with the last area"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeAreaFile(0, {{"ONE.ECHO"}, {"TWO.ECHO"}});
    node.writeConfig(NodeFixture::baseConfig(uplink("")));
    if (!c.index.empty()) node.dir().write("areafile.gex", c.index);
    if (c.temporaryLeft) node.dir().write("areafile.gex.new", "half");
    const bool stale = *c.why != '\0';
    // The run puts it right by itself: a note, not a problem.
    ASSERT_EQ(node.run({"--check"}), 0) << node.console();
    EXPECT_EQ(contains(node.console(), "(1) Note: AREAFILE areafile.ge: its index areafile.gex " +
                                           std::string(c.why) +
                                           "; the next run rebuilds it"),
              stale)
        << node.console();
    ASSERT_EQ(node.run(), 1) << node.console();
    EXPECT_EQ(contains(node.file("TAVRINO.LOG"),
                       "Rebuilding the index areafile.gex, which " + std::string(c.why) + "\n"),
              stale);
    EXPECT_EQ(node.exists("areafile.gex") ? node.file("areafile.gex") : "",
              c.index.empty() ? "" : whole);
    EXPECT_FALSE(node.exists("areafile.gex.new"));
  }
}

// ---------------------------------------------------------------------------
// Logs and the busy flag.

TEST(OperationLogTest, ControlBytesFromOutsideCannotForgeLogLines) {
  NodeFixture node;
  node.writeAreaFile(0, {});
  node.writeConfig(NodeFixture::baseConfig("SUMMARY summary.log\nDEBUG\n" + uplink("")));
  // A tag with a line feed and an ESC: without CHECKILLEGAL it is created.
  node.writeBadEcho("1.msg",
                    NodeFixture::badEchoText("EVIL\n# 09:05:30  Adding area FAKE\x1b[2J", "2:450/1"));
  ASSERT_EQ(node.run(), 2);
  const std::string forged = "EVIL^J# 09:05:30  Adding area FAKE^[[2J";
  for (const char* log : {"TAVRINO.LOG", "summary.log", "TAVRINO.DBG"}) {
    SCOPED_TRACE(log);
    const std::string text = node.file(log);
    EXPECT_TRUE(contains(text, forged)) << text;
    EXPECT_FALSE(contains(text, "\n# 09:05:30  Adding area FAKE"));
    EXPECT_FALSE(contains(text, "\x1b"));
  }
  // The record keeps the bytes as they came.
  EXPECT_EQ(areaTags(node)[0], "EVIL\n# 09:05:30  ADDING AREA FAKE\x1b[2J");
}

TEST(OperationLogTest, TwoRunsAppendToOneLog) {
  NodeFixture node;
  node.writeAreaFile(0, {});
  node.writeConfig(NodeFixture::baseConfig(uplink("")));
  node.dir().write("TAVRINO.LOG", "earlier line\n");
  // Another run appends while this one has the log open: both keep their
  // lines (every write goes to the end of the file).
  std::unique_ptr<File> other;
  ASSERT_EQ(systemHost().openFile(node.dir().file("TAVRINO.LOG"), OpenMode::kAppendOrCreate,
                                  other),
            kIoOk);
  ASSERT_EQ(node.run(), 1);
  ASSERT_EQ(other->write("other run\n", 10), kIoOk);
  ASSERT_EQ(node.run(), 1);
  const std::string log = node.file("TAVRINO.LOG");
  EXPECT_TRUE(log.starts_with("earlier line\n----------  07 Mar 2026")) << log;
  EXPECT_TRUE(contains(log, "\n\nother run\n----------  07 Mar 2026")) << log;
}

TEST(OperationBusyFlagTest, FlagHoldsTheOwnerAndAStaleOneIsRemoved) {
  const std::string thisHost = systemHost().hostName();
  struct Case {
    const char* name;
    std::string flag;
    bool stale;
  };
  const Case cases[] = {
      {"a process of this host that no longer runs", "999999999 " + thisHost + "\n", true},
      {"a process that still runs", std::to_string(systemHost().processId()) + " " + thisHost + "\n",
       false},
      {"another host", "999999999 other.host.example\n", false},
      {"an empty flag (older copies)", "", false},
      {"unreadable words", "pid host\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeAreaFile(0, {});
    node.writeConfig(NodeFixture::baseConfig("USEBSY\n" + uplink("")));
    node.writeBadEcho("1.msg", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
    node.dir().write("tavrino.BSY", c.flag);
    const int code = node.run();
    if (c.stale) {
      EXPECT_EQ(code, 2);
      const std::string notice = "Removed the stale busy flag " + node.dir().file("tavrino.BSY") +
                                 " of process 999999999, which no longer runs";
      EXPECT_TRUE(contains(node.console(), "\n" + notice + "\n"));
      EXPECT_TRUE(contains(node.file("TAVRINO.LOG"), "# 09:05:30  " + notice + "\n"));
      EXPECT_FALSE(node.exists("tavrino.BSY"));
    } else {
      EXPECT_EQ(code, 255);
      EXPECT_EQ(node.file("tavrino.BSY"), c.flag);
    }
  }
}

TEST(OperationBusyFlagTest, FlagNamesThisProcessWhileItRuns) {
  NodeFixture node;
  node.writeAreaFile(0, {});
  node.writeConfig(NodeFixture::baseConfig("USEBSY\nDEBUG\n" + uplink("")));
  node.writeBadEcho("1.msg", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
  // Stop the run while the flag is held and look at it.
  node.host().addFault({FaultOp::kWrite, "TAVRINO.DBG", 1, false, FaultKind::kNoSpace});
  // The flag exists only during the run: keep it by failing its removal.
  node.host().addFault({FaultOp::kRemove, "tavrino.BSY", 1, true, FaultKind::kIoError});
  ASSERT_EQ(node.run(), 101);
  EXPECT_EQ(node.file("tavrino.BSY"), std::to_string(systemHost().processId()) + " " + systemHost().hostName() + "\n");
}

// ---------------------------------------------------------------------------
// The command line.

TEST(OperationCommandLineTest, OptionsAfterTheCommandAreRefused) {
  for (const char* option : {"-c", "--dry-run", "-"}) {
    SCOPED_TRACE(option);
    NodeFixture node;
    node.writeAreaFile(0, {});
    node.writeConfig(NodeFixture::baseConfig());
    EXPECT_EQ(node.run({"SCAN", option, "other.cfg"}), 255);
    EXPECT_TRUE(node.console().ends_with("\nOptions go before the command: " +
                                         std::string(option) + "\n"))
        << node.console();
    EXPECT_FALSE(node.exists("TAVRINO.LOG"));
  }
}

// ---------------------------------------------------------------------------
// Mistakes of the configuration that would change what is created.

TEST(OperationConfigTest, LinesThatWouldChangeWhatIsCreatedAreErrors) {
  const std::string addresses = [] {
    std::string text;
    for (int i = 1; i <= 40; ++i) text += " 2:5020/" + std::to_string(1000 + i);
    return text;
  }();
  const std::string config = NodeFixture::baseConfig(  // lines 1 to 4
      "UPLINK 2:450/1\n"                               // 5
      "SELECTYPE JAM\n"                                // 6: misspelt
      "SELECTTYPE jam\n"                               // 7: lower case is not JAM
      "ENDUPLINK\n"                                    // 8
      "UPLINK" + addresses + "\n"                      // 9: longer than 255 characters
      "ENDUPLINK\n"
      "; " + std::string(300, 'c') + "\n");            // 11: a long comment is fine
  NodeFixture node;
  node.writeAreaFile(0, {});
  node.writeConfig(config);
  node.writeBadEcho("1.msg", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
  const auto before = node.snapshot();
  // The run ends at the first of them, before it writes anything.
  ASSERT_EQ(node.run(), 255);
  EXPECT_EQ(lastConsoleLine(node.console()), "(6) Unknown keyword SELECTYPE in 2:450/1 definition");
  EXPECT_EQ(node.snapshot(), before);
  // The check names each of them.
  ASSERT_EQ(node.run({"--check"}), 255);
  for (const char* error : {"\n(6) Unknown keyword SELECTYPE in 2:450/1 definition\n",
                            "\n(7) SELECTTYPE jam in 2:450/1 definition is neither JAM nor QBBS\n",
                            "\n(9) Line longer than 255 characters\n",
                            "\nConfiguration check: 3 problems found\n"}) {
    EXPECT_TRUE(contains(node.console(), error)) << error << node.console();
  }
}

// ---------------------------------------------------------------------------
// --check and --dry-run.

TEST(OperationCheckTest, ExampleNodeIsClean) {
  NodeFixture node;
  node.copyExampleNode();
  const auto before = node.snapshot();
  EXPECT_EQ(node.run({"--check", "-c", "tavrino.cfg"}), 0) << node.console();
  EXPECT_TRUE(node.console().ends_with("\nConfiguration check: no problems found\n"))
      << node.console();
  EXPECT_EQ(node.snapshot(), before);
}

TEST(OperationCheckTest, EveryMistakeIsReportedWithItsLine) {
  NodeFixture node;
  node.dir().makeDir("echo");
  node.dir().write("list.na", "SOME.ECHO Something\n");
  // 30 bytes of a record: not a whole number of records.
  node.dir().write("areafile.ge", std::string("\x06\x00\xF4\x00\x00\x00", 6) + std::string(30, 'x'));
  node.writeConfig(
      "AREAFILE areafile.ge\n"                    // 1
      "BADECHO nowhere\n"                         // 2
      "NETMAIL net\n"                             // 3
      "ADDRESS 2:45O/10\n"                        // 4: a letter O
      "EXCLUDE x\n"                               // 5
      "USEBUSY\n"                                 // 6: unknown
      "UPLINK 2:450/1 2:450/x\n"                  // 7
      "  SELECTTYPE JAM\n"                        // 8
      "  JAMPATH jam\n"                           // 9: missing
      "  AREALIST missing.na\n"                   // 10
      "  ECHONOTIFY\n"                            // 11
      "  JAM\n"                                   // 12
      "  PATH ann/NEWS\n"                         // 13: made by the first post
      "  TEMPLATE missing.tpl\n"                  // 14
      "  FROMADDR 2:450/10\n"                     // 15
      "  MAXMSGS many\n"                          // 16
      "  FLAVOUR crash\n"                         // 17: unknown
      "ENDUPLINK\n"                               // 18
      "UPLINK DEFAULT\n"                          // 19
      "  ECHONOTIFY\n"                            // 20: no TEMPLATE, no FROMADDR
      "  FIDO\n"                                  // 21
      "  PATH echo\n"                             // 22
      "  AREALIST list.na\n"                      // 23
      "  SUBSCRIBE 2:450/1.O\n"                   // 24
      "ENDUPLINK\n");
  EXPECT_EQ(node.run({"--check"}), 255);
  const std::string console = node.console();
  const std::vector<std::string> problems = {
      "(4) Address \"2:45O/10\" is not zone:net/node[.point]",
      "(5) Invalid value in Exclude keyword - x",
      "(6) Unknown keyword USEBUSY in config",
      "(7) Address \"2:450/x\" is not zone:net/node[.point]",
      "(16) Invalid value of Maxmsgs in 2:450/1 2:450/x definition",
      "(17) Unknown keyword FLAVOUR in 2:450/1 2:450/x definition",
      "(24) Address \"2:450/1.O\" is not zone:net/node[.point]",
      "(2) BADECHO directory nowhere: No such directory",
      "(1) AREAFILE areafile.ge: ends 30 bytes into a record of 244 bytes (not a whole number of "
      "records)",
      "(9) JAMPATH in 2:450/1 2:450/x definition jam: No such directory",
      "(10) AREALIST in 2:450/1 2:450/x definition missing.na: No such file or directory",
      "(14) TEMPLATE in 2:450/1 2:450/x definition missing.tpl: No such file or directory",
      "(20) ECHONOTIFY in DEFAULT definition names no TEMPLATE",
      "(20) ECHONOTIFY in DEFAULT definition names no FROMADDR for the announcement's MSGID",
  };
  for (const std::string& problem : problems) {
    EXPECT_TRUE(contains(console, "\n" + problem + "\n")) << problem << "\n" << console;
  }
  EXPECT_TRUE(console.ends_with("\nConfiguration check: " + std::to_string(problems.size()) +
                                " problems found\n"))
      << console;
  // What the first announcement creates is no problem.
  EXPECT_TRUE(contains(console, "\n(13) Note: the JAM announcement area ann/NEWS does not exist "
                                "yet; the first announcement creates it\n"))
      << console;
  EXPECT_FALSE(node.exists("TAVRINO.LOG"));
}

TEST(OperationDryRunTest, DecidesEverythingAndWritesNothing) {
  NodeFixture dry;
  dry.copyExampleNode();
  const auto before = dry.snapshot();
  const int dryCode = dry.run({"--dry-run", "-c", "tavrino.cfg", "SCAN"});
  EXPECT_EQ(dry.snapshot(), before);
  const std::string console = dry.console();
  for (const char* action : {
           "\nDry run: nothing was written. A real run would:\n",
           "\n   append the area NEW.PASSTHRU to AREAFILE.GE\n",
           "\n   announce the area NEW.PASSTHRU in Fannounce\n",
           "\n   send the sysop a netmail notice about NEW.PASSTHRU\n",
           "\n   create the JAM base jam/LINUXJAM\n",
           "\n   announce the area LINUX.JAM in Jjam/NODEJAM\n",
           "\n   rebuild the index AREAFILE.GEX\n",
       }) {
    EXPECT_TRUE(contains(console, action)) << action << "\n" << console;
  }
  // The same console lines of the decision as the real run, and its code.
  NodeFixture real;
  real.copyExampleNode();
  EXPECT_EQ(real.run({"-c", "tavrino.cfg", "SCAN"}), dryCode);
  EXPECT_EQ(dryCode, 2);
  for (const char* line : {"NEW.PASSTHRU (2:5020/100) \xCD\xCD\x10 Passthru\n",
                           "FIDO.HUDSON (2:5020/201) \xCD\xCD\x10 QBBS, board 4\n",
                           "LINUX.JAM (2:463/55) \xCD\xCD\x10 JAM, jam/LINUXJAM\n"}) {
    EXPECT_TRUE(contains(real.console(), line)) << line;
    EXPECT_TRUE(contains(console, line)) << line;
  }
}

TEST(OperationDryRunTest, RespectsABusyFlag) {
  NodeFixture node;
  node.copyExampleNode();
  node.dir().write("tavrino.cfg", node.file("tavrino.cfg") + "USEBSY\n");
  node.dir().write("tavrino.BSY", "");
  const auto before = node.snapshot();
  EXPECT_EQ(node.run({"-n", "-c", "tavrino.cfg", "SCAN"}), 255);
  EXPECT_TRUE(contains(node.console(), "\nOther line running Tavrino on your node. Aborted.\n"));
  EXPECT_EQ(node.snapshot(), before);
}

}  // namespace
}  // namespace tavrino
