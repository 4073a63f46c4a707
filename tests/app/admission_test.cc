// Admission and creation of new areas: which messages create an area, the
// record built from the uplink section, Hudson boards, JAM bases and the
// lines written for each new area.

#include "app/admission.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/run.h"
#include "tests/support/hex.h"
#include "tests/support/node_fixture.h"
#include "tests/support/text_checks.h"

namespace tavrino {
namespace {

using testing::AreaSpec;
using testing::NodeFixture;
using testing::lastConsoleLine;
using testing::contains;
using testing::countOf;
using testing::fromHex;
using testing::hexDump;



// A text field: its bytes up to the first byte 0.
std::string fieldText(const std::string& record, std::size_t offset, std::size_t width) {
  // A field without a byte 0 comes back at its full width: find then gives npos, and substr takes
  // that as the whole field. An offset past the end of the record throws instead of reading
  // outside it.
  const std::string field = record.substr(offset, width);
  return field.substr(0, field.find('\0'));
}

// Reads the records of an area file written by the program.
class AreaFileView {
 public:
  // The view owns its copy of the file's bytes, so it shows the file as it was when read. A test
  // that runs the program again needs a new view.
  explicit AreaFileView(std::string bytes) : bytes_(std::move(bytes)) {}

  // The count is in bytes 4 and 5 of the six-byte file header, low byte first. The casts to
  // unsigned char keep a byte of 0x80 or more from turning negative before the shift.
  std::size_t maxConnections() const {
    return static_cast<unsigned char>(bytes_[4]) | static_cast<unsigned char>(bytes_[5]) << 8;
  }
  // A record is 244 fixed bytes and then 9 bytes for each connection slot, used or not. With four
  // slots that is 244 + 36 = 280 bytes, the length of the expected record in the first test.
  std::size_t span() const { return 244 + 9 * maxConnections(); }
  // The division drops a partial record at the end, so a torn file still gives a plausible count;
  // whole() is what tells the two apart. The six header bytes must be there, as the subtraction is
  // unsigned.
  std::size_t count() const { return (bytes_.size() - 6) / span(); }
  // The size is compared first because span() reads header bytes 4 and 5, and because the unsigned
  // subtraction would wrap for a shorter file.
  bool whole() const { return bytes_.size() >= 6 && (bytes_.size() - 6) % span() == 0; }
  // On a whole file an index equal to count() gives an empty string, and a larger one throws. Most
  // callers therefore assert the count or the exit code first, before the accessors below index
  // into the record.
  std::string record(std::size_t i) const { return bytes_.substr(6 + i * span(), span()); }

  std::string tag(std::size_t i) const { return fieldText(record(i), 0, 51); }
  std::string path(std::size_t i) const { return fieldText(record(i), 112, 51); }
  // The board number is two bytes, low byte first, at 224. It is 0 in records of areas that take
  // no Hudson board.
  int board(std::size_t i) const {
    const std::string r = record(i);
    return static_cast<unsigned char>(r[224]) | static_cast<unsigned char>(r[225]) << 8;
  }
  char group(std::size_t i) const { return record(i)[226]; }
  // The values met in these tests are 0 for passthru, 1 for Hudson (SELECTTYPE QBBS) and 3 for
  // JAM.
  int type(std::size_t i) const { return static_cast<unsigned char>(record(i)[242]); }

 private:
  std::string bytes_;
};

// The file is read at the moment of the call, so this belongs after node.run(); a view taken
// earlier would still show the old records.
AreaFileView areasOf(const NodeFixture& node) { return AreaFileView(node.file("areafile.ge")); }

// A node with an empty area file of four connections per record.
class AdmissionTest : public ::testing::Test {
 protected:
  // Each test gets its own node with a header and no records, so the first area created is record
  // 0. The configuration is left to the test, which has to write it before it runs the node.
  AdmissionTest() { node.writeAreaFile(4, {}); }

  // The defaults describe a message that creates an area once 2:450/1 is a configured uplink.
  // Tests that want a refusal change the sender or the reason.
  void message(std::string_view name, std::string_view tag, std::string_view from = "2:450/1",
               std::string_view type = "Unknown area") {
    node.writeBadEcho(name, NodeFixture::badEchoText(tag, from, type));
  }
  AreaFileView areas() const { return areasOf(node); }

  NodeFixture node;
};

// Compares a whole new record byte by byte, so that a setting stored in the wrong place, or a byte
// left unset, shows up. The four connection slots take the sender first and then the SUBSCRIBE
// addresses in their order. 2:450/1 is subscribed too but is entered once, and 2:450/3, the other
// address of the UPLINK line, is not entered. The fourth slot stays zero.
TEST_F(AdmissionTest, NewJamRecordHoldsTheUplinkSettings) {
  node.dir().makeDir("jam");
  // DAYSRCVD $E is hexadecimal and must end up as 14 (0E). The four names on the two OPTIONS
  // lines, one separated by a blank and one by a comma, end as four set bits in the two option
  // bytes, 0A and 09.
  node.writeConfig(
      NodeFixture::baseConfig("COMMENT\n"
                              "UPLINK 2:450/1 2:450/3\n"
                              "AKA 3\n"
                              "SETORIGIN 2\n"
                              "OPTIONS VISIBLE SECURITY\n"
                              "OPTIONS checksb,hidesb\n"
                              "EXTRAOPT HIDDEN NODUPECHK\n"
                              "GROUP B\n"
                              "MAXMSGS 500\n"
                              "DAYSOLD 30\n"
                              "DAYSRCVD $E\n"
                              "SUBSCRIBE 2:450/2\n"
                              "SUBSCRIBE 2:450/1\n"
                              "SUBSCRIBE 1:1/1.5\n"
                              "SELECTTYPE JAM\n"
                              "JAMPATH jam\n"
                              "ENDUPLINK\n"));
  message("1.msg", "NET.ADMIN.TALK");
  // The exit code is 2 when a run created at least one area and 1 when it created none. Asserting
  // it stops the test before it picks apart a record that was not written.
  ASSERT_EQ(node.run(), 2);

  // A connection is zone, net, node and point as two-byte numbers with the low byte first, and one
  // more byte. For 2:450/1 that is 02 00, C2 01 (450 is 0x01C2), 01 00, 00 00 and then 00.
  const std::string expected = fromHex(
      "4E 45 54 2E 41 44 4D 49 4E 2E 54 41 4C 4B 00 00"  // 000 tag
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // 016
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // 032
      "00 00 00 41 75 74 6F 2D 61 64 64 65 64 20 62 79"  // 048 comment at 051
      "20 54 61 76 72 69 6E 6F 20 6F 6E 20 30 37 20 4D"  // 064
      "61 72 20 32 30 32 36 00 00 00 00 00 00 00 00 00"  // 080
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // 096
      "6A 61 6D 2F 4E 45 54 41 44 4D 49 4E 00 00 00 00"  // 112 path
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // 128
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // 144
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // 160
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // 176
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // 192
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // 208
      // 224 board 0, group B, options 0A 09, origin 2, aka 3, 235 maxMsgs 500,
      // daysOld 30, daysRcvd 14
      "00 00 42 0A 09 02 03 00 00 00 00 F4 01 1E 00 0E"
      // 240, 242 type JAM, 243 extra options; then the connections: sender
      // 2:450/1, 2:450/2, 1:1/1.5, one zero entry
      "00 00 03 05 02 00 C2 01 01 00 00 00 00 02 00 C2"
      "01 02 00 00 00 00 01 00 01 00 01 00 05 00 00 00"
      "00 00 00 00 00 00 00 00");
  const std::string file = node.file("areafile.ge");
  // Six header bytes and one record of 280 make 286, so this also shows that exactly one area was
  // added.
  ASSERT_EQ(file.size(), 6 + expected.size());
  EXPECT_EQ(hexDump(file.substr(6)), hexDump(expected));
}

// JAMPATH ends in a slash here and has none in the test before. The stored path must have a single
// slash either way.
TEST_F(AdmissionTest, NewJamBaseFiles) {
  node.dir().makeDir("jam");
  node.writeConfig(
      NodeFixture::baseConfig("UPLINK 2:450/1\nSELECTTYPE JAM\nJAMPATH jam/\nENDUPLINK\n"));
  message("1.msg", "NET.ADMIN.TALK");
  ASSERT_EQ(node.run(), 2);

  // Signature, creation time 2026-03-07 09:05:30 as seconds since 1970
  // (0x69ABEA5A), modification counter 1, no active messages, no password,
  // base number 1, then byte 24 set and the rest 0.
  std::string header = fromHex(
      "4A 41 4D 00  5A EA AB 69  01 00 00 00  00 00 00 00"
      "FF FF FF FF  01 00 00 00  01");
  // The literal covers the first 25 bytes; the rest of the 1024-byte header has to be zero, and
  // the comparison below checks its length as well.
  header.resize(1024, '\0');
  EXPECT_EQ(hexDump(node.file("jam/NETADMIN.jhr")), hexDump(header));
  // A JAM base consists of four files, and the three besides the header must be there from the
  // start although they hold nothing yet.
  for (const char* empty : {"jam/NETADMIN.jdt", "jam/NETADMIN.jlr", "jam/NETADMIN.jdx"}) {
    EXPECT_TRUE(node.exists(empty)) << empty;
    EXPECT_EQ(node.file(empty), "") << empty;
  }
  EXPECT_EQ(areas().path(0), "jam/NETADMIN");
}

// Names of new JAM bases, with the jam directory holding some bases.
TEST(AdmissionJamNameTest, NameFromTagAndFreeSuffix) {
  // The order in which suffixes are tried: 1 to 9, then 0, then A to Z, 36 in all. The list is
  // written out here because the cases below depend on 0 coming after 9 and not before 1.
  const std::string suffixes = "1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Lists the header files that block every name up to and including the suffix upTo. For NETADMI
  // and 9 these are NETADMIN and NETADMI1 to NETADMI9, which leaves NETADMI0 as the next one. The
  // unsuffixed name is formed with a fixed N, so the helper fits only tags whose eight characters
  // end in that letter.
  auto taken = [&](std::string_view base, std::string_view upTo) {
    std::vector<std::string> names{std::string(base) + "N.jhr"};
    for (const char s : suffixes) {
      names.push_back(std::string(base) + s + ".jhr");
      if (s == upTo.front()) break;
    }
    return names;
  };
  struct Case {
    const char* name;
    const char* tag;
    std::vector<std::string> existing;  // files in jam/
    const char* expected;               // base name in jam/
  };
  // Dots go first, then slashes and control bytes become underscores, and the cut to eight comes
  // last: ../../ETC/PASSWD gives //ETC/PASSWD, then __ETC_PASSWD, then __ETC_PA. A suffix takes
  // the eighth place, so AB is filled to AB00000 before the 1. In the stamp 5C6748AF, 5C67 is the
  // date (46 years after 1980, month 3, day 7) and 48AF the time (9 hours, 5 minutes, 15
  // two-second units).
  const Case cases[] = {
      {"dots removed, cut to 8", "NET.ADMIN.TALK", {}, "NETADMIN"},
      {"the name made from a tag is upper-cased", "net.admin.talk", {}, "NETADMIN"},
      {"taken: first suffix", "NET.ADMIN.TALK", {"NETADMIN.jhr"}, "NETADMI1"},
      {"taken under another case", "NET.ADMIN.TALK", {"netadmin.JHR"}, "NETADMI1"},
      // A stray file of a base is somebody's data too: never written over.
      {"any file of the base counts", "NET.ADMIN.TALK", {"NETADMIN.jdt"}, "NETADMI1"},
      {"other extensions do not", "NET.ADMIN.TALK", {"NETADMIN.bak", "NETADMIN"}, "NETADMIN"},
      {"after 9 comes 0", "NET.ADMIN.TALK", taken("NETADMI", "9"), "NETADMI0"},
      {"after 0 comes A", "NET.ADMIN.TALK", taken("NETADMI", "0"), "NETADMIA"},
      {"the last suffix", "NET.ADMIN.TALK", taken("NETADMI", "Y"), "NETADMIZ"},
      // 2026-03-07 09:05:30 as a packed DOS stamp.
      {"every suffix taken: the clock", "NET.ADMIN.TALK", taken("NETADMI", "Z"), "5C6748AF"},
      {"short name padded with 0 before the suffix", "AB", {"AB.jhr"}, "AB000001"},
      {"slash", "A/B.C", {}, "A_BC"},
      {"backslash", "A\\B", {}, "A_B"},
      {"control bytes", "X\x01Y\x1F", {}, "X_Y_"},
      {"a climb out of the directory", "../../ETC/PASSWD", {}, "__ETC_PA"},
      {"a tag of dots alone still names a file", "...", {}, "_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new node for each case keeps the files of one case from occupying names in the next.
    NodeFixture node;
    node.dir().makeDir("jam");
    for (const std::string& name : c.existing) node.dir().write("jam/" + name, "x");
    tavrino::Run run(node.host());
    const std::string jam = node.dir().file("jam");
    // The directory is passed as a full path and must come back unchanged in front of the name;
    // only the part after the slash is made from the tag.
    EXPECT_EQ(makeJamBaseName(run, c.tag, jam).str(), jam + "/" + c.expected);
  }
}

// Only the part made from the tag is upper-cased. A slash is put in between when the setting lacks
// one, and none is added to an empty setting, which would otherwise turn a relative name into one
// at the root.
TEST(AdmissionJamNameTest, DirectoryKeepsItsSpelling) {
  NodeFixture node;
  tavrino::Run run(node.host());
  EXPECT_EQ(makeJamBaseName(run, "SOME.ECHO", "Msg/Jam").str(), "Msg/Jam/SOMEECHO");
  EXPECT_EQ(makeJamBaseName(run, "SOME.ECHO", "Msg/Jam/").str(), "Msg/Jam/SOMEECHO");
  // An empty directory setting is the current directory.
  EXPECT_EQ(makeJamBaseName(run, "SOME.ECHO", "").str(), "SOMEECHO");
}

TEST_F(AdmissionTest, TagCannotPlaceJamFilesOutsideTheJamPath) {
  node.dir().makeDir("base/jam");
  node.writeConfig(
      NodeFixture::baseConfig("UPLINK 2:450/1\nSELECTTYPE JAM\nJAMPATH base/jam\nENDUPLINK\n"));
  // Without its dots the tag is ///X, and each slash becomes an underscore, hence ___X. Neither a
  // parent directory nor a separator is left in the name.
  message("1.msg", "../../../X");
  ASSERT_EQ(node.run(), 2);
  EXPECT_EQ(areas().path(0), "base/jam/___X");

  // Every JAM file of the node, wherever it is.
  const std::filesystem::path root = std::filesystem::path(node.dir().path()).parent_path();
  std::set<std::string> made;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".jhr") != std::string::npos || name.find(".jdt") != std::string::npos ||
        name.find(".jlr") != std::string::npos || name.find(".jdx") != std::string::npos) {
      made.insert(entry.path().lexically_relative(root).string());
    }
  }
  // The full set is compared. A base made elsewhere leaves these four names missing, and a further
  // JAM file found under root fails the test too.
  EXPECT_EQ(made, (std::set<std::string>{"base/jam/___X.jdt", "base/jam/___X.jdx",
                                         "base/jam/___X.jhr", "base/jam/___X.jlr"}));
}

TEST(AdmissionRulesTest, JamBasePathMustFitItsField) {
  // The field has 51 bytes and needs a byte 0: 50 characters fit.
  for (const std::size_t dirLength : {41u, 42u}) {
    SCOPED_TRACE(dirLength);
    NodeFixture node;
    // The old record gives the refused run something to damage, and shows in the accepted run that
    // the new record goes behind it, at index 1.
    node.writeAreaFile(4, {{"OLD.ECHO"}});
    const std::string dir(dirLength, 'j');
    const std::string base = dir + "/NETADMIN";
    node.dir().makeDir(dir);
    node.writeConfig(NodeFixture::baseConfig("UPLINK 2:450/1\nSELECTTYPE JAM\nJAMPATH " + dir +
                                             "\nENDUPLINK\n"));
    node.writeBadEcho("1.msg", NodeFixture::badEchoText("NET.ADMIN.TALK", "2:450/1"));
    const std::string before = node.file("areafile.ge");

    const int code = node.run();
    const AreaFileView after(node.file("areafile.ge"));
    if (base.size() <= 50) {
      EXPECT_EQ(code, 2);
      ASSERT_EQ(after.count(), 2u);
      EXPECT_EQ(after.path(1), base);
      // This is byte 162, the last of the path field. It must be 0 even when the 50 characters
      // before it are all in use.
      EXPECT_EQ(after.record(1)[112 + 50], '\0');
      EXPECT_TRUE(node.exists(base + ".jhr"));
    } else {
      // A JAMPATH that leaves no room for a base name of 8 characters is an
      // error of the configuration: the run ends before it writes anything.
      EXPECT_EQ(code, 255);
      EXPECT_EQ(lastConsoleLine(node.console()),
                "(7) JAMPATH " + dir + " in 2:450/1 definition leaves no room for a base name of "
                "8 characters in the 50 characters of AREAFILE.GE");
      EXPECT_FALSE(node.exists("TAVRINO.LOG"));
      EXPECT_EQ(node.file("areafile.ge"), before);
      EXPECT_FALSE(node.exists(base + ".jhr"));
    }
  }
}

// The comment comes from the last matching line of the area list, or else from COMMENT with the
// date of the run. A match decides even when it brings no description, so the field is then empty.
TEST(AdmissionRulesTest, CommentFromAreaListOrAutoAdded) {
  struct Case {
    const char* name;
    std::string list;  // "": no AREALIST
    bool commentSetting;
    const char* tag;
    std::string expected;
  };
  const std::string longText(70, 'x');
  const std::string autoAdded = "Auto-added by Tavrino on 07 Mar 2026";
  // The tag is compared as it arrived, while the first word of each list line is upper-cased. A
  // message for some.echo therefore finds no line, although its record stores SOME.ECHO. In the
  // case with a tab, the text up to the first space is the whole line, which equals no tag.
  const Case cases[] = {
      {"description of the area", "OTHER.ECHO Other\nSOME.ECHO Discussion of things\n", false,
       "SOME.ECHO", "Discussion of things"},
      {"last matching line wins", "SOME.ECHO First\nSOME.ECHO Second\nOTHER Third\n", false,
       "SOME.ECHO", "Second"},
      {"first word upper-cased before the comparison", "some.echo Lower case list\n", false,
       "SOME.ECHO", "Lower case list"},
      {"a tag received in lower case never matches", "SOME.ECHO Upper case list\n", false,
       "some.echo", ""},
      {"blanks around the line and the description", "  \tSOME.ECHO     spaced out  \t\r\n", false,
       "SOME.ECHO", "spaced out"},
      {"only a space separates", "SOME.ECHO\tTabbed\n", false, "SOME.ECHO", ""},
      {"description cut to the field", "SOME.ECHO " + longText + "\n", false, "SOME.ECHO",
       longText.substr(0, 61)},
      {"no list, COMMENT", "", true, "SOME.ECHO", autoAdded},
      {"no match, COMMENT", "OTHER.ECHO Other\n", true, "SOME.ECHO", autoAdded},
      {"a match beats COMMENT", "SOME.ECHO From the list\n", true, "SOME.ECHO", "From the list"},
      {"a match without description clears COMMENT", "SOME.ECHO\n", true, "SOME.ECHO", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeAreaFile(1, {});
    std::string config = c.commentSetting ? "COMMENT\n" : "";
    config += "UPLINK 2:450/1\n";
    if (!c.list.empty()) {
      node.dir().write("areas.lst", c.list);
      config += "AREALIST areas.lst\n";
    }
    config += "ENDUPLINK\n";
    node.writeConfig(NodeFixture::baseConfig(config));
    node.writeBadEcho("1.msg", NodeFixture::badEchoText(c.tag, "2:450/1"));
    ASSERT_EQ(node.run(), 2);
    // The comment, then bytes 0 to the end of its 61 bytes.
    std::string field = c.expected;
    // A description of 61 characters fills the field completely and leaves no byte 0, unlike a
    // path. The 70-character case expects exactly that, so nothing is padded there.
    field.resize(61, '\0');
    // The raw bytes are taken instead of fieldText, which would stop at the first byte 0 and hide
    // leftovers behind the text.
    EXPECT_EQ(areasOf(node).record(0).substr(51, 61), field);
  }
}

// CHECKDUPES compares the incoming tag with the stored ones regardless of letter case, national
// letters included, and ignores trailing blanks and whatever follows a byte 0. Without it the same
// tag gets a second record.
TEST(AdmissionRulesTest, ExistingAreasAndDuplicateCheck) {
  struct Case {
    const char* name;
    bool checkDupes;
    const char* incoming;
    bool created;
  };
  const Case cases[] = {
      {"CHECKDUPES stops an existing area", true, "SOME.ECHO", false},
      {"without CHECKDUPES it is created again", false, "SOME.ECHO", true},
      // The record stores the tag upper-cased: another case is the same area.
      {"letter case makes no other area", true, "Some.Echo", false},
      {"nor does it for national letters", true, "SOME.ECHO\x84", false},
      {"blanks after the stored tag do not count", true, "PADDED", false},
      {"bytes after the stored tag's byte 0 do not count", true, "TAIL", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    // The length 12 is given because a plain literal would end at its byte 0 and lose OLD.TAG. The
    // last record is partly in lower case, so the match for national letters requires both sides
    // to be folded: 0x84 and 0x8E are the same letter in two cases.
    node.writeAreaFile(2, {{"SOME.ECHO"}, {"PADDED   "}, {std::string("TAIL\0OLD.TAG", 12)},
                           {"some.echo\x8E"}});
    node.writeConfig(NodeFixture::baseConfig(std::string(c.checkDupes ? "CHECKDUPES\n" : "") +
                                             "DEBUG\nUPLINK 2:450/1\nENDUPLINK\n"));
    node.writeBadEcho("1.msg", NodeFixture::badEchoText(c.incoming, "2:450/1"));
    EXPECT_EQ(node.run(), c.created ? 2 : 1);
    EXPECT_EQ(areasOf(node).count(), c.created ? 5u : 4u);
    EXPECT_EQ(contains(node.file("TAVRINO.DBG"), "\nAlready in AREAFILE.GE\n"), !c.created);
    EXPECT_TRUE(node.exists("bad/1.msg"));
  }
}

// CHECKDUPES is not set here, so what stops the repeats is the run's own memory of the areas it
// created, not a look at the area file.
TEST_F(AdmissionTest, AreaIsCreatedOncePerRun) {
  node.writeConfig(NodeFixture::baseConfig("DEBUG\nUPLINK 2:450/1\nENDUPLINK\n"));
  message("1.msg", "SOME.ECHO");
  message("2.msg", "SOME.ECHO");
  message("3.msg", "some.echo");  // the same tag as the record stores it
  message("4.msg", "New.Mixed");
  message("5.msg", "NEW.MIXED");
  ASSERT_EQ(node.run(), 2);
  const AreaFileView after = areas();
  ASSERT_EQ(after.count(), 2u);
  // Tags are stored upper-cased.
  EXPECT_EQ(after.tag(0), "SOME.ECHO");
  EXPECT_EQ(after.tag(1), "NEW.MIXED");
  // Messages 2 and 3 repeat the first tag and message 5 repeats the fourth, which makes three
  // notices for two areas.
  EXPECT_EQ(countOf(node.file("TAVRINO.DBG"), "\nThis area was already created at this session\n"),
            3u);
  EXPECT_TRUE(contains(node.file("TAVRINO.LOG"), "Total: 5 msgs scanned, 2 areas created\n"));
  for (const char* name : {"bad/1.msg", "bad/2.msg", "bad/3.msg"}) EXPECT_TRUE(node.exists(name));
}

TEST(AdmissionRulesTest, UnknownUplink) {
  struct Case {
    const char* settings;
    bool deleted;
  };
  // KILLBADMSG alone decides whether the message file goes; CHECKBADUPLINKS does not remove it. A
  // stopped message still counts as scanned.
  const Case cases[] = {{"", false},
                        {"CHECKBADUPLINKS\n", false},
                        {"KILLBADMSG\n", true},
                        {"CHECKBADUPLINKS\nKILLBADMSG\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    NodeFixture node;
    node.writeAreaFile(1, {});
    node.writeConfig(
        NodeFixture::baseConfig(std::string(c.settings) + "DEBUG\nUPLINK 2:450/1\nENDUPLINK\n"));
    // The same address with a point is another system.
    node.writeBadEcho("1.msg", NodeFixture::badEchoText("SOME.ECHO", "2:450/1.1"));
    EXPECT_EQ(node.run(), 1);
    EXPECT_EQ(areasOf(node).count(), 0u);
    EXPECT_EQ(node.exists("bad/1.msg"), !c.deleted);
    EXPECT_TRUE(contains(node.file("TAVRINO.DBG"), "\nUnknown uplink. Message stopped.\n"));
    EXPECT_TRUE(contains(node.file("TAVRINO.LOG"), "Total: 1 msgs scanned, 0 areas created\n"));
  }
}

TEST_F(AdmissionTest, RefusedMessageDoesNotBlockTheAreaForLaterMessages) {
  // The first two messages are stopped; the third creates the area.
  node.writeConfig(NodeFixture::baseConfig("UPLINK 2:450/1\nENDUPLINK\n"));
  message("1.msg", "SOME.ECHO", "9:9/9");
  message("2.msg", "SOME.ECHO", "2:450/1", "Security violation");
  message("3.msg", "SOME.ECHO", "2:450/1");
  ASSERT_EQ(node.run(), 2);
  ASSERT_EQ(areas().count(), 1u);
  const std::string record = areas().record(0);
  // The single connection slot must hold 2:450/1. Had the first message created the area, its
  // sender 9:9/9 would be here.
  EXPECT_EQ(hexDump(record.substr(244, 9)), hexDump(fromHex("02 00 C2 01 01 00 00 00 00")));
}

// Calls admitArea directly on a run without a configured uplink, so every sender is unknown. With
// checkBadUplinks set, each refused message leaves an entry.
TEST(AdmissionUnknownUplinkTest, EveryUnknownSenderIsKept) {
  NodeFixture node;
  tavrino::Run run(node.host());
  run.settings.checkBadUplinks = true;
  for (std::uint16_t i = 0; i < 40; ++i) {
    BadEchoFacts facts;
    facts.areaTag = "SOME.ECHO";
    facts.reasonLine = "TYPE: Unknown area";
    // Forty messages come from thirty nodes, 100 to 129, and the last ten repeat the first ten:
    // entry 29 is node 129, and entry 39 is 100 + 39 % 30 = 109. The cast is needed because the
    // sum is an int, which braces do not narrow.
    facts.sender = {2, 450, static_cast<std::uint16_t>(100 + i % 30), 0};
    facts.senderText = addressText(facts.sender);
    // A true result does not mean that an area was made: createdCount is still 0 at the end. The
    // assertion stops the loop at the first message for which admitArea gives false.
    ASSERT_TRUE(admitArea(run, facts));
  }
  // One entry per message, repeats included, in order of arrival.
  ASSERT_EQ(run.state.unknownUplinks.size(), 40u);
  EXPECT_EQ(run.state.unknownUplinks[29].node, 129);
  EXPECT_EQ(run.state.unknownUplinks[39].node, 109);
  EXPECT_EQ(run.state.createdCount, 0);
  EXPECT_TRUE(run.state.sessionAreas.empty());
}

// The reason line of the message decides. A security violation creates an area only when the
// uplink section has ALLOWCREATEUNSECURED, while an unknown area needs no permission.
TEST(AdmissionRulesTest, SecurityRefusal) {
  struct Case {
    bool allowUnsecured;
    const char* reason;
    bool created;
  };
  const Case cases[] = {
      {false, "Security violation", false},
      {true, "Security violation", true},
      {false, "Unknown area", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reason) + (c.allowUnsecured ? " allowed" : ""));
    NodeFixture node;
    node.writeAreaFile(1, {});
    node.writeConfig(NodeFixture::baseConfig(std::string("UPLINK 2:450/1\n") +
                                             (c.allowUnsecured ? "ALLOWCREATEUNSECURED\n" : "") +
                                             "ENDUPLINK\n"));
    node.writeBadEcho("1.msg", NodeFixture::badEchoText("SOME.ECHO", "2:450/1", c.reason));
    EXPECT_EQ(node.run(), c.created ? 2 : 1);
    EXPECT_EQ(areasOf(node).count(), c.created ? 1u : 0u);
    EXPECT_TRUE(node.exists("bad/1.msg"));
    EXPECT_TRUE(
        contains(node.file("TAVRINO.LOG"), c.created ? "Total: 1 msgs scanned, 1 areas created\n"
                                                     : "Total: 1 msgs scanned, 0 areas created\n"));
  }
}

TEST(AdmissionRulesTest, UplinkSectionChosenForTheSender) {
  struct Case {
    const char* name;
    const char* config;
    const char* sender;
    char group;  // 0: no area created
  };
  // Each section sets its own GROUP, so the letter in the new record tells which section was
  // applied. The last case uses 0:0/0 because an address list left at zero could match that sender
  // by mistake.
  const Case cases[] = {
      {"a named uplink beats DEFAULT written before it",
       "UPLINK DEFAULT\nGROUP D\nENDUPLINK\nUPLINK 2:450/1\nGROUP B\nENDUPLINK\n", "2:450/1", 'B'},
      {"DEFAULT takes an unknown sender",
       "UPLINK DEFAULT\nGROUP D\nENDUPLINK\nUPLINK 2:450/1\nGROUP B\nENDUPLINK\n", "3:1/1", 'D'},
      {"every address of the UPLINK line counts",
       "UPLINK 2:450/5 2:450/6 2:450/7\nGROUP C\nENDUPLINK\n", "2:450/7", 'C'},
      {"an empty UPLINK line matches nobody", "UPLINK\nGROUP E\nENDUPLINK\n", "0:0/0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeAreaFile(1, {});
    node.writeConfig(NodeFixture::baseConfig(c.config));
    node.writeBadEcho("1.msg", NodeFixture::badEchoText("SOME.ECHO", c.sender));
    EXPECT_EQ(node.run(), c.group ? 2 : 1);
    const AreaFileView after(node.file("areafile.ge"));
    // An assertion, since group(0) below may only be read when the record exists.
    ASSERT_EQ(after.count(), c.group ? 1u : 0u);
    if (c.group) {
      EXPECT_EQ(after.group(0), c.group);
    }
  }
}

// A new Hudson area gets the lowest board that is neither excluded nor held by a live Hudson
// record. In the last case 2 is taken and 3 excluded, so three messages get 1, 4 and 5; each board
// handed out counts as taken for the next message.
TEST(AdmissionRulesTest, HudsonBoardNumbers) {
  struct Case {
    const char* name;
    std::vector<AreaSpec> existing;
    const char* exclude;
    std::vector<int> boards;  // of the new areas, in message order
  };
  // The numbers after a tag are the type, the board and, in the deleted area, the option value
  // 0x10 that marks it as deleted.
  const Case cases[] = {
      {"boards 1 to 3 taken, 4 excluded",
       {{"A", 1, 1}, {"B", 1, 2}, {"C", 1, 3}},
       "EXCLUDE 4\n",
       {5}},
      {"a deleted Hudson area frees its board", {{"A", 1, 1, 0x10}, {"B", 1, 2}}, "", {1}},
      {"JAM and passthru records take no board", {{"A", 3, 1}, {"B", 0, 2}}, "", {1, 2}},
      {"each new area takes its own board", {{"A", 1, 2}}, "EXCLUDE 3\n", {1, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeAreaFile(1, c.existing);
    node.writeConfig(NodeFixture::baseConfig(std::string(c.exclude) +
                                             "UPLINK 2:450/1\nSELECTTYPE QBBS\nENDUPLINK\n"));
    // One message is written for each board expected, so the length of boards also sets how many
    // areas the run has to create.
    for (std::size_t i = 0; i < c.boards.size(); ++i) {
      node.writeBadEcho(std::to_string(i + 1) + ".msg",
                        NodeFixture::badEchoText("NEW." + std::to_string(i + 1), "2:450/1"));
    }
    ASSERT_EQ(node.run(), 2);
    const AreaFileView after(node.file("areafile.ge"));
    ASSERT_EQ(after.count(), c.existing.size() + c.boards.size());
    for (std::size_t i = 0; i < c.boards.size(); ++i) {
      // New records follow the existing ones in the order of the messages, so the i-th new area is
      // found at the old count plus i.
      const std::size_t r = c.existing.size() + i;
      EXPECT_EQ(after.tag(r), "NEW." + std::to_string(i + 1));
      EXPECT_EQ(after.type(r), 1);
      EXPECT_EQ(after.board(r), c.boards[i]);
    }
  }
}

// With boards 1 to 200 all taken, the area is still created, but as passthru with board 0. It gets
// no line on the console, in the log or in the summary; only the total at the end of the log
// counts it.
TEST_F(AdmissionTest, NoFreeHudsonBoardGivesASilentPassthruArea) {
  std::vector<AreaSpec> full;
  for (std::uint16_t board = 1; board <= 200; ++board) {
    full.push_back({"HUD." + std::to_string(board), 1, board});
  }
  node.writeAreaFile(1, full);
  node.writeConfig(
      NodeFixture::baseConfig("SUMMARY summary.log\nUPLINK 2:450/1\nSELECTTYPE QBBS\nENDUPLINK\n"));
  message("1.msg", "SOME.ECHO");
  ASSERT_EQ(node.run(), 2);
  const AreaFileView after = areas();
  ASSERT_EQ(after.count(), 201u);
  EXPECT_EQ(after.tag(200), "SOME.ECHO");
  EXPECT_EQ(after.type(200), 0);
  EXPECT_EQ(after.board(200), 0);
  EXPECT_FALSE(contains(node.console(), "SOME.ECHO"));
  EXPECT_FALSE(contains(node.file("TAVRINO.LOG"), "Adding area"));
  EXPECT_EQ(node.file("summary.log"), "");
  EXPECT_TRUE(contains(node.file("TAVRINO.LOG"), "Total: 1 msgs scanned, 1 areas created\n"));
}

TEST(AdmissionRulesTest, LinesWrittenForEachKind) {
  struct Case {
    const char* selectType;  // "" for passthru
    const char* console;
    const char* log;
    const char* summary;
  };
  // The same kind goes by two names: a Hudson area is QBBS on the console and in the log, but
  // Hudson in the summary. The console line also tells where the messages go, by board number or
  // base path, which a passthru area does not have.
  const Case cases[] = {
      {"QBBS", "SOME.ECHO (2:450/1) \xCD\xCD\x10 QBBS, board 1",
       "# 09:05:30  Adding area SOME.ECHO from 2:450/1 (QBBS)",
       "07 Mar 09:05:30 Added area SOME.ECHO from 2:450/1 (Hudson)"},
      {"JAM", "SOME.ECHO (2:450/1) \xCD\xCD\x10 JAM, jam/SOMEECHO",
       "# 09:05:30  Adding area SOME.ECHO from 2:450/1 (JAM)",
       "07 Mar 09:05:30 Added area SOME.ECHO from 2:450/1 (JAM)"},
      {"", "SOME.ECHO (2:450/1) \xCD\xCD\x10 Passthru",
       "# 09:05:30  Adding area SOME.ECHO from 2:450/1 (Passthru)",
       "07 Mar 09:05:30 Added area SOME.ECHO from 2:450/1 (Passthru)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    NodeFixture node;
    node.dir().makeDir("jam");
    node.writeAreaFile(1, {});
    std::string uplink = "SUMMARY summary.log\nUPLINK 2:450/1\nJAMPATH jam\n";
    // A section without SELECTTYPE gives a passthru area, although JAMPATH is set in every case; a
    // path alone does not select JAM.
    if (*c.selectType != '\0') uplink += std::string("SELECTTYPE ") + c.selectType + "\n";
    node.writeConfig(NodeFixture::baseConfig(uplink + "ENDUPLINK\n"));
    node.writeBadEcho("1.msg", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
    ASSERT_EQ(node.run(), 2);
    // The expected text runs on into the indexing line, so the area's line must come directly
    // before the index is built.
    EXPECT_TRUE(
        contains(node.console(), std::string("\n") + c.console + "\nIndexing AREAFILE.GE...\n"))
        << node.console();
    EXPECT_TRUE(contains(node.file("TAVRINO.LOG"), std::string("\n") + c.log + "\n"));
    // An exact comparison: one area leaves one line in the summary and nothing else.
    EXPECT_EQ(node.file("summary.log"), std::string(c.summary) + "\n");
  }
}

// The byte 0x84 must become 0x8E in the record, which plain ASCII upper-casing would leave alone.
TEST_F(AdmissionTest, NationalLettersAreUpperCasedInTheStoredTag) {
  node.writeConfig(NodeFixture::baseConfig("UPLINK 2:450/1\nENDUPLINK\n"));
  message("1.msg", "K\x84se");
  ASSERT_EQ(node.run(), 2);
  EXPECT_EQ(areas().tag(0), std::string("K\x8E") + "SE");
  // The log keeps the tag as it arrived; the index hashes the stored tag.
  EXPECT_TRUE(contains(node.file("TAVRINO.LOG"), "Adding area K\x84se from 2:450/1 (Passthru)"));
  EXPECT_EQ(hexDump(node.file("areafile.gex")), hexDump(fromHex("22 8D DA 11 00 00 06 00 00 00")));
}

// Messages are handled by the number in their names, neither in the order written nor in text
// order, which would put 10.msg before 2.msg. Area i + 1 must therefore be record i and hold board
// i + 1.
TEST_F(AdmissionTest, ManyAreasInOneRun) {
  node.writeConfig(NodeFixture::baseConfig("UPLINK 2:450/1\nSELECTTYPE QBBS\nENDUPLINK\n"));
  // Named 1.msg to 150.msg, written in an order unlike the numeric one.
  for (int i = 150; i >= 1; --i) {
    message(std::to_string(i) + ".msg", "AREA." + std::to_string(i));
  }
  ASSERT_EQ(node.run(), 2);
  const AreaFileView after = areas();
  // A whole file here is 6 + 150 * 280 = 42006 bytes; this is checked before the records are read
  // one by one.
  ASSERT_TRUE(after.whole());
  ASSERT_EQ(after.count(), 150u);
  for (std::size_t i = 0; i < 150; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after.tag(i), "AREA." + std::to_string(i + 1));
    EXPECT_EQ(after.board(i), static_cast<int>(i + 1));
  }
  // The index has 10 bytes for each area, so 150 areas make 1500.
  EXPECT_EQ(node.file("areafile.gex").size(), 1500u);
  EXPECT_TRUE(contains(node.file("TAVRINO.LOG"), "Total: 150 msgs scanned, 150 areas created\n"));
}

}  // namespace
}  // namespace tavrino
