// Notifications end to end: the announcement of a new area in a Fido
// directory and in a JAM base, the netmail notice to the sysop, the report of
// unknown uplinks, the message identifiers of one run, template expansion,
// and how a notification that cannot be written ends the run.

#include "app/notify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/run.h"
#include "app/settings.h"
#include "base/host.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/ezycom/ezycom_format.h"
#include "msgbase/hudson/hudson_base.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/message_base.h"
#include "msgbase/squish/squish_base.h"
#include "tests/support/hex.h"
#include "tests/support/node_fixture.h"

namespace tavrino {
namespace {

using testing::Fault;
using testing::FaultKind;
using testing::FaultOp;
using testing::NodeFixture;
using testing::fromHex;
using testing::hexDump;

// The fixture clock, 2026-03-07 09:05:30, as a DOS stamp: the first serial of
// every run below.
constexpr std::uint32_t kNowStamp = 0x5C6748AF;

const std::string kPid = "\x01PID: Tavrino 1.31.Z0614/LNX+\r";
const std::string kTear = "--- Tavrino 1.31.Z0614/LNX+\r";

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

bool endsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A zero-padded text field of a stored message header.
std::string field(std::string_view text, std::size_t width) {
  std::string bytes(text.substr(0, width - 1));
  bytes.resize(width, '\0');
  return bytes;
}

std::string le16(std::uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

struct HeaderFields {
  std::string from, to, subject;
  std::uint16_t destNode = 0, origNode = 0, origNet = 0, destNet = 0;
  std::uint16_t attributes = 0;
};

// The 190-byte header a notification written at the fixture clock holds:
// the minute in the date text and in the date written, the whole clock
// reading (to two seconds) as the date arrived.
std::string storedHeader(const HeaderFields& h) {
  std::string bytes = field(h.from, 36) + field(h.to, 36) + field(h.subject, 72);
  bytes += std::string("07 Mar 26  09:05:00") + '\0';
  bytes += le16(0);  // times read
  bytes += le16(h.destNode) + le16(h.origNode) + le16(0) + le16(h.origNet) + le16(h.destNet);
  bytes += fromHex("A0 48 67 5C") + fromHex("AF 48 67 5C");
  bytes += le16(0) + le16(h.attributes) + le16(0);
  EXPECT_EQ(bytes.size(), 190u);
  return bytes;
}

std::string msgid(std::string_view address, std::uint32_t serial) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", serial);
  return "\x01MSGID: " + std::string(address) + " " + hex + "\r";
}

// The names in a directory of the node, sorted.
std::vector<std::string> filesIn(const NodeFixture& node, std::string_view dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(node.dir().file(dir))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The contents of the message files of a directory, in ascending number.
// (Which number a message gets is the message base's matter.)
std::vector<std::string> messagesIn(const NodeFixture& node, std::string_view dir) {
  std::vector<std::pair<int, std::string>> numbered;
  for (const std::string& name : filesIn(node, dir)) {
    EXPECT_TRUE(name.ends_with(".msg")) << name;
    numbered.emplace_back(std::stoi(name), name);
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> messages;
  for (const auto& [number, name] : numbered) {
    messages.push_back(node.file(std::string(dir) + "/" + name));
  }
  return messages;
}

std::string withoutCr(const std::string& line) { return line.substr(0, line.find('\r')); }

// The lines of the current message's text.  A last empty line read only to
// run into the end is not kept: formats differ in whether the end shows
// before or after that read.
std::vector<std::string> textLines(MessageBase& base) {
  std::vector<std::string> lines;
  base.restartText();
  while (!base.textEnded()) {
    const ShortText line = base.nextTextLine(255);
    if (line.empty() && base.textEnded()) break;
    lines.push_back(line.str());
  }
  return lines;
}

// The text of the announcement of SOME.ECHO from 2:450/10.5 with new.tpl.
std::vector<std::string> announcementLines() {
  return {
      withoutCr(msgid("2:450/10.5", kNowStamp)),
      withoutCr(kPid),
      "New area SOME.ECHO from 2:450/1, moderated by John Smith",
      "",
      "Group C, written by 2:450/10.5 for All.",
      withoutCr(kTear),
      " * Origin: Test Node (2:450/10.5)",
  };
}

// The records of the area file: whole, and their tags.
std::vector<std::string> areaTags(const NodeFixture& node) {
  const std::string bytes = node.file("areafile.ge");
  const std::size_t span = 244 + 9 * (static_cast<unsigned char>(bytes[4]) |
                                      static_cast<unsigned char>(bytes[5]) << 8);
  EXPECT_EQ((bytes.size() - 6) % span, 0u) << "a record is cut";
  std::vector<std::string> tags;
  for (std::size_t at = 6; at + span <= bytes.size(); at += span) {
    const std::string tag = bytes.substr(at, 51);
    tags.push_back(tag.substr(0, tag.find('\0')));
  }
  return tags;
}

const char* const kTemplate =
    "; Announcement of a new area\r\n"
    "New area %7 from %6, moderated by %1 %2\r\n"
    "\r\n"
    ";%7 is not copied\r\n"
    "Group %8, written by %3 for %4%5.\n";

// An empty area file, the announcement directory "echo" and the template
// new.tpl.
void prepare(NodeFixture& node, std::string_view templ = kTemplate) {
  node.writeAreaFile(2, {});
  node.dir().makeDir("echo");
  node.dir().write("new.tpl", templ);
}

// An empty JAM base ann/NEWS.
void makeJamBase(NodeFixture& node) {
  node.dir().makeDir("ann");
  JamBase empty(systemHost());
  empty.setLocation(ShortText(node.dir().file("ann/NEWS")));
  ASSERT_EQ(empty.createBase(0, 0), 0);
}

// An uplink 2:450/1 section with the given lines.
std::string uplink(std::string_view lines) {
  return "UPLINK 2:450/1\n" + std::string(lines) + "ENDUPLINK\n";
}

// Announcements in the Fido directory "echo".
std::string fidoAnnouncements(std::string_view fromAddr = "2:450/10") {
  return "ECHONOTIFY\nFIDO\nPATH echo\nTEMPLATE new.tpl\nGROUP C\nORIGIN Test Node\n"
         "FROMNAME John Smith\nTONAME All Readers\nFROMADDR " +
         std::string(fromAddr) + "\n";
}

class NotifyTest : public ::testing::Test {
 protected:
  NotifyTest() { prepare(node); }

  void message(std::string_view name, std::string_view tag, std::string_view from = "2:450/1") {
    node.writeBadEcho(name, NodeFixture::badEchoText(tag, from));
  }

  NodeFixture node;
};

TEST(NotifyAnnounceTest, FidoDirectoryByteByByte) {
  struct Case {
    const char* name;
    const char* fromAddr;
    const char* templ;
    std::string body;   // what the template gives
    std::string after;  // control lines after the origin line
  };
  const Case cases[] = {
      {"own address without point", "2:450/10", nullptr,
       "New area SOME.ECHO from 2:450/1, moderated by John Smith\r"
       "\r"
       "Group C, written by 2:450/10 for AllReaders.\r",
       ""},
      {"point address: FMPT after the origin", "2:450/10.5", nullptr,
       "New area SOME.ECHO from 2:450/1, moderated by John Smith\r"
       "\r"
       "Group C, written by 2:450/10.5 for AllReaders.\r",
       "\x01" "FMPT 5\r"},
      {"template of comments only", "2:450/10", "; one\n;two %7\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture fresh;
    prepare(fresh, c.templ != nullptr ? c.templ : kTemplate);
    fresh.writeConfig(NodeFixture::baseConfig(uplink(fidoAnnouncements(c.fromAddr))));
    fresh.writeBadEcho("1.msg", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));

    ASSERT_EQ(fresh.run(), 2) << fresh.console();
    // One message and no temporary file; no netmail was asked for.
    const std::vector<std::string> stored = messagesIn(fresh, "echo");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(filesIn(fresh, "net").empty());

    HeaderFields h{"John Smith", "All Readers", "New areas"};
    h.origNode = 10;
    h.origNet = 450;
    h.attributes = 0x0100;  // Local only
    const std::string expected = storedHeader(h) + msgid(c.fromAddr, kNowStamp) + kPid + c.body +
                                 kTear + " * Origin: Test Node (" + c.fromAddr + ")\r" + c.after +
                                 '\0';
    EXPECT_EQ(hexDump(stored[0]), hexDump(expected));
  }
}

// The announcement of tag by the uplink of the tests below (From John
// Smith, FROMADDR 2:450/10.5, subject "Fresh areas"), loaded from a base:
// its header and its text line by line, with the lines a format adds after
// the origin line (the point of the origin, where the header has no field
// for it).
void expectAnnouncement(MessageBase& base, const std::string& tag, std::uint32_t serial,
                        const std::vector<std::string>& after = {}) {
  SCOPED_TRACE(tag);
  EXPECT_EQ(base.getSenderName(), ShortText("John Smith"));
  EXPECT_EQ(base.getRecipientName(), ShortText("All"));
  EXPECT_EQ(base.getSubject(), ShortText("Fresh areas"));
  EXPECT_EQ(base.getDateText(), ShortText("03-07-26"));
  EXPECT_TRUE(base.hasLocalFlag());
  EXPECT_FALSE(base.hasPrivateFlag());
  NetAddress origin;
  base.getOriginAddress(origin);
  EXPECT_EQ(origin, (NetAddress{2, 450, 10, 5}));

  std::vector<std::string> lines;
  base.restartText();
  while (!base.textEnded()) {
    const ShortText line = base.nextTextLine(255);
    // An empty line read only to run into the end is no line.
    if (line.empty() && base.textEnded()) break;
    lines.push_back(line.str());
  }
  std::vector<std::string> expected = {
      withoutCr(msgid("2:450/10.5", serial)),
      withoutCr(kPid),
      "New area " + tag + " from 2:450/1, moderated by John Smith",
      "",
      "Group C, written by 2:450/10.5 for All.",
      withoutCr(kTear),
      " * Origin: Test Node (2:450/10.5)",
  };
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_EQ(lines, expected);
}

TEST_F(NotifyTest, AnnouncementInAJamBaseReadsBack) {
  makeJamBase(node);
  node.writeConfig(NodeFixture::baseConfig(uplink(
      "ECHONOTIFY\nJAM\nPATH ann/NEWS\nTEMPLATE new.tpl\nGROUP C\nORIGIN Test Node\n"
      "FROMNAME John Smith\nSUBJ Fresh areas\nFROMADDR 2:450/10.5\n")));
  message("1.msg", "SOME.ECHO");
  ASSERT_EQ(node.run(), 2) << node.console();

  JamBase base(systemHost());
  base.setLocation(ShortText(node.dir().file("ann/NEWS")));
  ASSERT_EQ(base.openBase(), 0);
  EXPECT_EQ(base.countMessages(), 1);
  base.scanFrom(1);
  ASSERT_TRUE(base.scanFound());
  base.loadHeader();
  expectAnnouncement(base, "SOME.ECHO", kNowStamp);
  EXPECT_EQ(base.closeBase(), 0);
}

TEST_F(NotifyTest, AnnouncementInAnEzycomAreaReadsBack) {
  // Area 112 of a message directory that does not exist yet: the area's
  // directory (the second group of 100) and files are made on the way.
  node.writeConfig(NodeFixture::baseConfig(uplink(
      "ECHONOTIFY\nEZYCOM\nBOARD 112\nPATH ezy\nTEMPLATE new.tpl\nGROUP C\nORIGIN Test Node\n"
      "FROMNAME John Smith\nSUBJ Fresh areas\nFROMADDR 2:450/10.5\n")));
  message("1.msg", "SOME.ECHO");
  ASSERT_EQ(node.run(), 2) << node.console();

  EzycomBase base(systemHost());
  base.setLocation(ShortText("0112" + node.dir().file("ezy")));
  ASSERT_EQ(base.openBase(), 0);
  EXPECT_EQ(base.countMessages(), 1);
  base.scanFrom(1);
  ASSERT_TRUE(base.scanFound());
  base.loadHeader();
  expectAnnouncement(base, "SOME.ECHO", kNowStamp);
  EXPECT_EQ(base.getTimeText(), ShortText("09:05"));
  base.setAreaKind(kAreaKindEchomail);
  EXPECT_TRUE(base.isExportPending());
  EXPECT_EQ(base.closeBase(), 0);

  // The shared files tell other programs about it: area 112 has one
  // message, waits for export, and has new mail for All.
  EXPECT_TRUE(node.exists("ezy/AREA2/MSGH112.BBS"));
  EXPECT_EQ(hexDump(node.file("ezy/MSGCOUNT.BBS").substr(222, 2)), hexDump(fromHex("0100")));
  EXPECT_EQ(node.file("ezy/MSGEXPRT.BBS")[111], 1);
  EXPECT_EQ(hexDump(node.file("ezy/MSGFAST.BBS")), hexDump(fromHex("A8CC4052 7000 0100")));
}

TEST_F(NotifyTest, AnnouncementInASquishBaseThroughTheProgram) {
  node.dir().makeDir("sq");
  {
    SquishBase empty(systemHost());
    empty.setLocation(ShortText(node.dir().file("sq/NEWS")));
    ASSERT_EQ(empty.createBase(0, 0), 0);
  }
  node.writeConfig(NodeFixture::baseConfig(uplink(
      "ECHONOTIFY\nSQUISH\nPATH sq/NEWS\nTEMPLATE new.tpl\nGROUP C\nORIGIN Test Node\n"
      "FROMNAME John Smith\nSUBJ Fresh areas\nFROMADDR 2:450/10.5\n")));
  message("1.msg", "SOME.ECHO");
  ASSERT_EQ(node.run(), 2) << node.console();

  SquishBase base(systemHost());
  base.setLocation(ShortText(node.dir().file("sq/NEWS")));
  ASSERT_EQ(base.openBase(), 0);
  EXPECT_EQ(base.countMessages(), 1);
  base.scanFrom(1);
  ASSERT_TRUE(base.scanFound());
  base.loadHeader();
  expectAnnouncement(base, "SOME.ECHO", kNowStamp);
  EXPECT_EQ(base.closeBase(), 0);
}

// Announcements on board 7 of a Hudson directory that does not exist yet.
std::string hudsonAnnouncements() {
  return "ECHONOTIFY\nQBBS\nBOARD 7\nPATH bbs/msgs\nTEMPLATE new.tpl\nGROUP C\n"
         "ORIGIN Test Node\nFROMNAME John Smith\nSUBJ Fresh areas\nFROMADDR 2:450/10.5\n";
}

TEST_F(NotifyTest, AnnouncementsOnAHudsonBoardReadBack) {
  node.writeConfig(NodeFixture::baseConfig(uplink(hudsonAnnouncements())));
  message("1.msg", "SOME.ECHO");
  message("2.msg", "NEXT.ECHO");
  ASSERT_EQ(node.run(), 2) << node.console();

  HudsonBase base(systemHost());
  base.setLocation(ShortText("007" + node.dir().file("bbs/msgs")));
  ASSERT_EQ(base.openBase(), 0);
  EXPECT_EQ(base.countMessages(), 2);
  EXPECT_EQ(base.checkFileSet(), kHudsonFilesConsistent);
  base.scanFrom(1);
  for (const auto& [tag, serial] : {std::pair{"SOME.ECHO", kNowStamp},
                                    std::pair{"NEXT.ECHO", kNowStamp + 1}}) {
    ASSERT_TRUE(base.scanFound());
    base.loadHeader();
    EXPECT_EQ(base.getTimeText(), ShortText("09:05"));
    expectAnnouncement(base, tag, serial, {"\x01" "FMPT 5"});
    base.scanForward();
  }
  EXPECT_FALSE(base.scanFound());
  // Both wait for export as echomail: header records 0 and 1.
  EXPECT_EQ(hexDump(node.file("bbs/msgs/echomail.bbs")), hexDump(fromHex("0000 0100")));
  EXPECT_EQ(base.closeBase(), 0);
}

TEST_F(NotifyTest, AHudsonAnnouncementThatCannotBeWrittenLeavesTheBoardAsItWas) {
  node.writeConfig(NodeFixture::baseConfig(uplink(hudsonAnnouncements())));
  message("1.msg", "SOME.ECHO");
  node.host().addFault(Fault{FaultOp::kWrite, "msghdr", 1});
  EXPECT_EQ(node.run(), 255);
  EXPECT_TRUE(contains(node.console(), "\nError saving notify message\n")) << node.console();
  // The area is taken back, to be announced by the next run.
  EXPECT_TRUE(contains(node.console(), "  The area SOME.ECHO was taken back")) << node.console();
  // Created, and empty again: every program can go on using it.
  HudsonBase base(systemHost());
  base.setLocation(ShortText("007" + node.dir().file("bbs/msgs")));
  EXPECT_EQ(base.checkFileSet(), kHudsonFilesConsistent);
  ASSERT_EQ(base.openBase(), 0);
  EXPECT_EQ(base.countMessages(), 0);
  EXPECT_EQ(base.indexRecordCount(), 0u);
  EXPECT_EQ(node.file("bbs/msgs/msgtxt.bbs"), "");
  EXPECT_EQ(node.file("bbs/msgs/echomail.bbs"), "");
}

TEST_F(NotifyTest, NetmailNoticeToTheSysopByteByByte) {
  node.writeConfig(NodeFixture::baseConfig("SYSOPNAME Sam Sysop\n" +
                                           uplink("NETMAILNOTIFY\nFROMNAME John Smith\n")));
  message("1.msg", "SOME.ECHO");
  ASSERT_EQ(node.run(), 2) << node.console();
  const std::vector<std::string> stored = messagesIn(node, "net");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(filesIn(node, "echo").empty());

  HeaderFields h{"Tavrino", "Sam Sysop", "New area notification"};
  h.destNode = h.origNode = 10;
  h.destNet = h.origNet = 450;
  h.attributes = 0x0101;  // Private, Local; not Received, not Sent
  const std::string expected = storedHeader(h) + msgid("2:450/10", kNowStamp) + kPid +
                               "Area SOME.ECHO received from 2:450/1\r"
                               "\x01INTL 2:450/10 2:450/10\r" +
                               '\0';
  EXPECT_EQ(hexDump(stored[0]), hexDump(expected));
}

TEST(NotifyReportTest, UnknownUplinksReportByteByByte) {
  for (const bool check : {true, false}) {
    SCOPED_TRACE(check ? "CHECKBADUPLINKS" : "unknown senders not checked");
    NodeFixture fresh;
    prepare(fresh);
    fresh.writeConfig(NodeFixture::baseConfig(std::string(check ? "CHECKBADUPLINKS\n" : "") +
                                              "SYSOPNAME Sam Sysop\nUPLINK 2:450/3\nENDUPLINK\n"));
    fresh.writeBadEcho("1.msg", NodeFixture::badEchoText("FIRST.ECHO", "2:450/1"));
    fresh.writeBadEcho("2.msg", NodeFixture::badEchoText("SECOND.ECHO", "2:450/3"));
    fresh.writeBadEcho("3.msg", NodeFixture::badEchoText("THIRD.ECHO", "2:451/9"));
    ASSERT_EQ(fresh.run(), 2) << fresh.console();
    EXPECT_EQ(areaTags(fresh), std::vector<std::string>{"SECOND.ECHO"});
    if (!check) {
      EXPECT_TRUE(filesIn(fresh, "net").empty());
      EXPECT_FALSE(contains(fresh.console(), "unknown uplinks"));
      continue;
    }
    const std::vector<std::string> stored = messagesIn(fresh, "net");
    ASSERT_EQ(stored.size(), 1u);
    HeaderFields h{"Tavrino", "Sam Sysop", "Unknown uplinks notification"};
    h.destNode = h.origNode = 10;
    h.destNet = h.origNet = 450;
    h.attributes = 0x0101;
    const std::string expected = storedHeader(h) + msgid("2:450/10", kNowStamp) + kPid +
                                 "Received message(s) in badecho from unknown uplink 2:450/1.0\r"
                                 "Received message(s) in badecho from unknown uplink 2:451/9.0\r"
                                 "\x01INTL 2:450/10 2:450/10\r" +
                                 '\0';
    EXPECT_EQ(hexDump(stored[0]), hexDump(expected));
    EXPECT_TRUE(contains(fresh.console(), "\nNotificating sysop about unknown uplinks...\n"));
    EXPECT_TRUE(contains(fresh.file("TAVRINO.LOG"),
                         "\n# 09:05:30  Making notification about unknown uplinks\n"));
  }
}

TEST_F(NotifyTest, EveryMessageIdentifierOfARunIsDistinct) {
  // Three areas announced and notified, and the report, all at one clock
  // value: every serial is the one before it plus one, in the order written.
  node.writeConfig(NodeFixture::baseConfig(
      "CHECKBADUPLINKS\n" + uplink(fidoAnnouncements() + "NETMAILNOTIFY\n")));
  message("1.msg", "FIRST.ECHO");
  message("2.msg", "SECOND.ECHO");
  message("3.msg", "STRAY.ECHO", "2:451/9");
  message("4.msg", "THIRD.ECHO");
  ASSERT_EQ(node.run(), 2) << node.console();
  const std::vector<std::string> echo = messagesIn(node, "echo");
  const std::vector<std::string> net = messagesIn(node, "net");
  ASSERT_EQ(echo.size(), 3u);
  ASSERT_EQ(net.size(), 4u);
  // In the order written: announcement and notice of each area, the report.
  const std::string* const written[] = {&echo[0], &net[0], &echo[1], &net[1],
                                        &echo[2], &net[2], &net[3]};
  for (std::uint32_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const std::string text = written[i]->substr(190);
    EXPECT_EQ(text.substr(0, text.find('\r') + 1), msgid("2:450/10", kNowStamp + i));
  }
  EXPECT_TRUE(contains(net[3], "Unknown uplinks notification"));
}

TEST(NotifyTemplateTest, Placeholders) {
  UplinkEntry entry;
  entry.fromName = "John Smith";
  entry.toName = "All";
  entry.fromAddressText = "2:450/10";
  entry.group = 'C';
  BadEchoFacts facts;
  facts.areaTag = "SOME.ECHO";
  facts.senderText = "2:450/1";

  struct Case {
    const char* line;
    const char* fromName;  // nullptr: John Smith
    const char* expanded;
  };
  const Case cases[] = {
      {"New area %7 from %6, moderated by %1 %2", nullptr,
       "New area SOME.ECHO from 2:450/1, moderated by John Smith"},
      {"%7 and again %7", nullptr, "SOME.ECHO and again SOME.ECHO"},
      {"%1|%2|%3|%4|%5|%6|%7|%8", nullptr, "John|Smith|2:450/10|All||2:450/1|SOME.ECHO|C"},
      {"[%1] [%2]", "Sysop", "[Sysop] []"},
      {"", nullptr, ""},
      {"100%", nullptr, "100%"},
      {"%", nullptr, "%"},
      {"%0 %9 %a", nullptr, "%0 %9 %a"},
      {"%%1", nullptr, "%John"},
      {"%1%2", nullptr, "JohnSmith"},
      // Values are copied as they are, placeholders in them included.
      {"by %1 %2", "Bob %7", "by Bob %7"},
      {"by %2", "Bob %", "by %"},
      {"by %1", "%1", "by %1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    UplinkEntry e = entry;
    if (c.fromName != nullptr) e.fromName = c.fromName;
    EXPECT_EQ(expandTemplate(c.line, e, facts), ShortText(c.expanded));
  }

  // An area tag holding placeholders, and a line that grows past 255
  // characters: cut there.
  BadEchoFacts odd = facts;
  odd.areaTag = "A%7%6";
  EXPECT_EQ(expandTemplate("[%7]", entry, odd), ShortText("[A%7%6]"));
  std::string placeholders;
  for (int i = 0; i < 25; ++i) placeholders += "%7";
  const ShortText longLine = expandTemplate(std::string(60, 'x') + placeholders, entry, facts);
  EXPECT_EQ(longLine.size(), 255u);
  EXPECT_TRUE(longLine.startsWith(std::string(60, 'x') + "SOME.ECHOSOME.ECHO"));
}

TEST(NotifyTemplateTest, GroupWithoutAGroupLetterIsEmpty) {
  // No GROUP line leaves the group at byte 0; a 0 byte in the text would end
  // a stored message before its tearline and origin.
  UplinkEntry entry;
  BadEchoFacts facts;
  EXPECT_EQ(expandTemplate("group [%8]", entry, facts), ShortText("group []"));
}

TEST(NotifyAddressTest, FullAddressTextAlwaysShowsThePoint) {
  struct Case {
    NetAddress address;
    const char* text;
  };
  const Case cases[] = {
      {{2, 450, 1, 0}, "2:450/1.0"},
      {{2, 451, 9, 3}, "2:451/9.3"},
      {{0, 0, 0, 0}, "0:0/0.0"},
      {{65535, 32768, 32767, 65534}, "-1:-32768/32767.-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fullAddressText(c.address), ShortText(c.text));
  }
}

TEST(NotifyAnnounceTest, AreaIdentifiers) {
  struct Case {
    const char* lines;
    const char* identifier;
    const char* location;  // in the message when the area cannot be opened
    // Only the identifier is checked: whether the area opens depends on
    // which formats the library holds.
    bool identifierOnly = false;
  };
  const Case cases[] = {
      {"QBBS\nBOARD 7\nPATH hudson/\n", "H007hudson/", nullptr},
      {"QBBS\nBOARD 42\nPATH hudson\n", "H042hudson", nullptr},
      // A directory that cannot be made.
      {"QBBS\nBOARD 123\nPATH /dev/null/msgs/\n", "H123/dev/null/msgs/", "/dev/null/msgs/"},
      {"FIDO\nPATH echo\n", "Fecho", nullptr},
      {"JAM\nPATH ann/NEWS\n", "Jann/NEWS", nullptr},
      {"SQUISH\nPATH squish/NEWS\n", "Ssquish/NEWS", nullptr, true},
      // An Ezycom area keeps its number beyond 8 bits.
      {"EZYCOM\nBOARD 7\nPATH ezy/\n", "E0007ezy/", nullptr},
      {"BOARD 300\nEZYCOM\nPATH ezy\n", "E0300ezy", nullptr},
      {"EZYCOM\nBOARD 999\nPATH ezy\n", "E0999ezy", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    NodeFixture node;
    prepare(node);
    makeJamBase(node);
    node.writeConfig(NodeFixture::baseConfig(
        "DEBUG\n" +
        uplink(std::string("ECHONOTIFY\nTEMPLATE new.tpl\nFROMADDR 2:450/10\n") + c.lines)));
    node.writeBadEcho("1.msg", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
    const int code = node.run();
    const std::string debugLog = node.file("TAVRINO.DBG");
    EXPECT_TRUE(contains(debugLog, std::string("\nMsgAreaId: ") + c.identifier + "\n")) << debugLog;
    if (c.identifierOnly) continue;
    if (c.location == nullptr) {
      EXPECT_EQ(code, 2) << node.console();
      EXPECT_EQ(areaTags(node), std::vector<std::string>{"SOME.ECHO"});
    } else {
      EXPECT_EQ(code, 255);
      EXPECT_TRUE(contains(node.console(),
                           std::string("\nCould not open msgarea at ") + c.location + "\n"))
          << node.console();
      // The area that could not be announced is taken back.
      EXPECT_EQ(areaTags(node), std::vector<std::string>{});
    }
  }
}

TEST(NotifyFailureTest, NotificationThatCannotBeWrittenEndsTheRun) {
  struct Case {
    const char* name;
    std::string lines;  // of the uplink section
    // nth 0: the last matching call that the first area's notifications
    // make without the fault; for writes and closes in a message directory
    // it is the one that stores the message's bytes.
    std::optional<Fault> fault;
    const char* message;
    const char* dir;  // where no message nor temporary file may be left
    bool announced = false;  // the announcement was stored before
  };
  const std::string fido = fidoAnnouncements();
  const std::string both = fido + "NETMAILNOTIFY\n";
  const Case cases[] = {
      {"template missing",
       "ECHONOTIFY\nFIDO\nPATH echo\nTEMPLATE missing.tpl\nFROMADDR 2:450/10\n", {},
       "Error opening template missing.tpl", "echo"},
      {"template cannot be read", fido, Fault{FaultOp::kRead, "new.tpl", 1, true},
       "Error reading template new.tpl", "echo"},
      // Missing ones are created; these cannot be.
      {"JAM announcement base that cannot be made",
       "ECHONOTIFY\nJAM\nPATH /dev/null/NEWS\nTEMPLATE new.tpl\nFROMADDR 2:450/10\n", {},
       "Could not open msgarea at /dev/null/NEWS", "echo"},
      {"announcement directory that cannot be made",
       "ECHONOTIFY\nFIDO\nPATH /dev/null/gone\nTEMPLATE new.tpl\nFROMADDR 2:450/10\n", {},
       "Could not open msgarea at /dev/null/gone", "echo"},
      {"no file for the announcement", fido,
       Fault{FaultOp::kCreateUnnamed, "echo", 1, true}, "Error saving notify message", "echo"},
      {"announcement text cannot be written", fido, Fault{FaultOp::kWrite, "echo/", 0},
       "Error saving notify message", "echo"},
      {"announcement cut short", fido,
       Fault{FaultOp::kWrite, "echo/", 0, false, FaultKind::kShortWrite},
       "Error saving notify message", "echo"},
      {"no file for the notice", "NETMAILNOTIFY\n",
       Fault{FaultOp::kCreateUnnamed, "net", 1, true}, "Error saving netmail notify message", "net"},
      {"notice cannot be written", "NETMAILNOTIFY\n", Fault{FaultOp::kWrite, "net/", 0},
       "Error saving netmail notify message", "net"},
      {"notice cannot be closed", "NETMAILNOTIFY\n",
       Fault{FaultOp::kClose, "net/", 0, false, FaultKind::kIoError},
       "Error saving netmail notify message", "net"},
      {"notice cannot be linked under its number", "NETMAILNOTIFY\n",
       Fault{FaultOp::kLink, "net/", 1, true, FaultKind::kIoError},
       "Error saving netmail notify message", "net"},
      {"notice after a stored announcement", both, Fault{FaultOp::kWrite, "net/", 0},
       "Error saving netmail notify message", "net", true},
  };
  const auto setUp = [](NodeFixture& node, const Case& c, bool second = true) {
    prepare(node);
    node.writeConfig(NodeFixture::baseConfig(uplink(c.lines)));
    node.writeBadEcho("1.msg", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
    if (second) node.writeBadEcho("2.msg", NodeFixture::badEchoText("NEXT.ECHO", "2:450/1"));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    setUp(node, c);
    if (c.fault) {
      Fault fault = *c.fault;
      if (fault.nth == 0) {
        // Counted on the first area alone: its calls come first.
        NodeFixture clean;
        setUp(clean, c, false);
        Fault counter = fault;
        counter.nth = 1 << 30;
        clean.host().addFault(counter);
        ASSERT_EQ(clean.run(), 2) << clean.console();
        fault.nth = clean.host().callsSeen(0);
        ASSERT_GT(fault.nth, 0);
      }
      node.host().addFault(fault);
    }

    EXPECT_EQ(node.run(), 255);
    EXPECT_TRUE(contains(node.console(), std::string("\n") + c.message + "\n")) << node.console();
    const std::string log = node.file("TAVRINO.LOG");
    EXPECT_TRUE(contains(log, std::string("\n! 09:05:30  ") + c.message + "\n")) << log;
    EXPECT_TRUE(endsWith(log, "\n. 09:05:30  Exiting with errorlevel 255.\n\n")) << log;
    // An area whose announcement could not be stored is taken back, so that
    // the next run creates and announces it; once the announcement is stored
    // (or none is asked for), a failed notice loses only the notice.  The
    // run went no further.
    const bool stays = std::string_view(c.message) == "Error saving netmail notify message";
    EXPECT_EQ(areaTags(node), stays ? std::vector<std::string>{"SOME.ECHO"}
                                    : std::vector<std::string>{});
    EXPECT_TRUE(contains(log, stays ? "  The area SOME.ECHO stays; the next run posts its netmail notice\n"
                                    : "  The area SOME.ECHO was taken back; the next run creates "
                                      "it again\n"))
        << log;
    EXPECT_EQ(node.exists("areafile.gex"), stays);
    // Nothing half written is left as a message, nor as a temporary file.
    const std::vector<std::string> left = filesIn(node, c.dir);
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_EQ(messagesIn(node, "echo").size(), c.announced ? 1u : 0u);
  }
}

// An announcement area named by an "S" identifier: the announcement goes
// into the Squish base through the factory and reads back whole.
TEST(NotifyAnnounceTest, AnnouncementInASquishBaseReadsBack) {
  NodeFixture node;
  prepare(node);
  node.dir().makeDir("ann");
  {
    SquishBase empty(systemHost());
    empty.setLocation(ShortText(node.dir().file("ann/NEWS")));
    ASSERT_EQ(empty.createBase(0, 0), 0);
  }
  tavrino::Run run(node.host());
  UplinkEntry entry;
  entry.echoNotify = true;
  entry.notifyFormat = kNotifySquish;
  entry.notifyPath = node.dir().file("ann/NEWS");
  entry.templateFile = node.dir().file("new.tpl");
  entry.group = 'C';
  entry.origin = "Test Node";
  entry.fromName = "John Smith";
  entry.toName = "All";
  entry.subject = "Fresh areas";
  entry.fromAddress = NetAddress{2, 450, 10, 5};
  entry.fromAddressText = "2:450/10.5";
  BadEchoFacts facts;
  facts.areaTag = "SOME.ECHO";
  facts.senderText = "2:450/1";
  run.journalPath = node.dir().file("tavrino.PND");
  for (int i = 0; i < 2; ++i) {
    ShortText msgid;
    ASSERT_TRUE(nextAnnouncementMsgid(run, entry, msgid)) << node.console();
    ASSERT_TRUE(announceArea(run, entry, facts, msgid)) << node.console();
  }

  SquishBase base(systemHost());
  base.setLocation(ShortText(node.dir().file("ann/NEWS")));
  ASSERT_EQ(base.openBase(), 0);
  EXPECT_EQ(base.countMessages(), 2);
  base.scanFrom(1);
  ASSERT_TRUE(base.scanFound());
  base.loadHeader();
  EXPECT_EQ(base.getMessageNumber(), 1);
  EXPECT_EQ(base.getSenderName(), ShortText("John Smith"));
  EXPECT_EQ(base.getRecipientName(), ShortText("All"));
  EXPECT_EQ(base.getSubject(), ShortText("Fresh areas"));
  EXPECT_EQ(base.getDateText(), ShortText("03-07-26"));
  EXPECT_TRUE(base.hasLocalFlag());
  EXPECT_TRUE(base.isExportPending());
  NetAddress origin;
  base.getOriginAddress(origin);
  EXPECT_EQ(origin, (NetAddress{2, 450, 10, 5}));
  EXPECT_EQ(textLines(base), announcementLines());
  base.scanForward();
  ASSERT_TRUE(base.scanFound());
  EXPECT_EQ(base.getMessageNumber(), 2);
}

}  // namespace
}  // namespace tavrino
