// tavmsg through its command line: the output on the known-answer bases of
// each format, check on bases damaged byte by byte, --json read back, the
// formats not built yet, and how an area argument finds its base.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/host.h"
#include "msgbase/factory.h"
#include "msgbase/inspect.h"
#include "tests/msgbase/fido/fido_fixture.h"
#include "tests/msgbase/jam/jam_known_base.h"
#include "tests/msgbase/squish/squish_known_base.h"
#include "tests/support/fault_host.h"
#include "tests/support/hex.h"
#include "tests/support/scratch_dir.h"
#include "tests/tools/tavmsg/json_reader.h"
#include "tools/tavmsg/tavmsg.h"

namespace tavrino::testing {
namespace {

using tavmsg::runTavmsg;
using tavmsg::Terminal;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TavmsgTest : public ::testing::Test {
 protected:
  TavmsgTest() : host_(systemHost()) { host_.setTime(LocalTime{{2024, 5, 6, 7, 8, 10}, 0}); }

  // Runs tavmsg; the scratch directory shows as "<dir>/" in the output.
  Outcome run(const std::vector<std::string>& args, bool utf8 = false) {
    std::ostringstream out;
    std::ostringstream err;
    Terminal terminal{out, err, utf8};
    Outcome result;
    result.code = runTavmsg(host_, args, terminal);
    result.out = replaceAll(out.str(), dir_.path(), "<dir>/");
    result.err = replaceAll(err.str(), dir_.path(), "<dir>/");
    return result;
  }

  // The known-answer JAM base as AREA.*.
  void writeKnownJam() {
    dir_.write("AREA.JHR", kFixedHeader + kHeader5 + kHeader7);
    dir_.write("AREA.JDT", kText);
    dir_.write("AREA.JDX", kIndex);
    dir_.write("AREA.JLR", kLastRead);
  }
  std::string jam() const { return "J" + dir_.file("AREA"); }

  // A Fido directory of two messages: a private netmail with its zones and
  // points in control lines and a code page 437 letter, and a local
  // echomail whose text has no terminating zero byte.
  void writeKnownFido() {
    dir_.makeDir("fido");
    RawMessage net;
    net.from = "Ann Smith";
    net.to = "Bob J\x84ger";
    net.subject = "Netmail";
    net.dateText = "02 Jan 24  03:04:05";
    net.origNet = 450;
    net.origNode = 1;
    net.destNet = 5020;
    net.destNode = 2;
    net.attributes = 0x0001;  // private
    net.text = std::string(
                   "\x01INTL 2:5020/2 2:450/1\r\x01"
                   "FMPT 3\r\x01MSGID: 2:450/1.3 abcd\r") +
               "Hello Bob,\r\rsee you.\r" + '\0';
    dir_.write("fido/1.msg", rawMessageBytes(net));
    RawMessage echo;
    echo.from = "Carl";
    echo.to = "All";
    echo.subject = "Echo";
    echo.dateText = "Tue 14 Mar 23 17:30";
    echo.attributes = 0x0100;  // local
    echo.text = "AREA:TEST\rJust text.\r--- \r";
    dir_.write("fido/3.msg", rawMessageBytes(echo));
  }
  std::string fido() const { return "F" + dir_.file("fido"); }

  ScratchDir dir_;
  FaultHost host_;
};

// ---------------------------------------------------------------------------
// Output on the known-answer bases.

TEST_F(TavmsgTest, ListsTheKnownJamBase) {
  writeKnownJam();
  const Outcome r = run({"list", jam()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"(JAM base <dir>/AREA: 2 messages, highest number 8
   NUM DATE             FLAGS   SIZE FROM                 TO                   SUBJECT
     5 2024-01-02 03:04 P---E     24 Ann Smith            Bob Jones            Greetings
     7 2079-01-02 23:59 ----E      8 Carl                 Sysop                NODELIST.ZIP
)");
}

// Every control subfield as a control line, before the text.
TEST_F(TavmsgTest, ShowsTheKnownJamBase) {
  writeKnownJam();
  const Outcome r = run({"show", jam(), "5", "7"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"(Message 5
From:    Ann Smith, 2:450/1
To:      Bob Jones, 2:450/2.5
Subject: Greetings
Date:    2024-01-02 03:04
Flags:   private export-pending crash
Replies: to 0, first 7, next 0
^AMSGID: 2:450/1 12ab34cd
^AREPLY: 2:450/2 00ff00ff
^APID: Other 1.0
^AVia 2:450/2 Tosser
^ACHRS: CP437 2
^ASEEN-BY: 450/1 2
^APATH: 450/2
^AFLAGS: DIR

Hello Bob.

Second line

Message 7
From:    Carl
To:      Sysop
Subject: NODELIST.ZIP
Date:    2079-01-02 23:59
Flags:   export-pending file-request

Send it

)");
}

TEST_F(TavmsgTest, ChecksAndCountsTheKnownJamBase) {
  writeKnownJam();
  const Outcome check = run({"check", jam()});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_EQ(check.out, "JAM base <dir>/AREA: no inconsistencies\n");
  const Outcome stat = run({"stat", jam()});
  EXPECT_EQ(stat.code, 0) << stat.err;
  EXPECT_EQ(stat.out, R"(JAM base <dir>/AREA
oldest                  2024-01-02 03:04
newest                  2079-01-02 23:59
messages                2
highest number          8
text bytes shown        32
index records           4
active messages         2
active count            2
removed messages        0
empty index records     2
base message number     5
header file bytes       1482
text file bytes         32
index file bytes        32
last-read records       2
active text bytes       32
free text bytes         0
free header bytes       0
inconsistencies         0
)");
}

// Zones and points from the control lines; on a UTF-8 terminal the code
// page 437 letter shows as itself.
TEST_F(TavmsgTest, ListsShowsChecksAndCountsTheKnownFidoBase) {
  writeKnownFido();
  const Outcome list = run({"list", fido()});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, "Fido base <dir>/fido: 2 messages, highest number 3\n"
                      "   NUM DATE             FLAGS   SIZE FROM                 TO"
                      "                   SUBJECT\n"
                      "     1 2024-01-02 03:04 P---E     21 Ann Smith            Bob J\x84ger"
                      "            Netmail\n"
                      "     3 2023-03-14 17:30 --L-E     26 Carl                 All"
                      "                  Echo\n");
  const Outcome show = run({"show", fido(), "--all"}, /*utf8=*/true);
  EXPECT_EQ(show.code, 0) << show.err;
  EXPECT_EQ(show.out, R"(Message 1
From:    Ann Smith, 2:450/1.3
To:      Bob Jäger, 2:5020/2
Subject: Netmail
Date:    2024-01-02 03:04
Flags:   private export-pending
^AINTL 2:5020/2 2:450/1
^AFMPT 3
^AMSGID: 2:450/1.3 abcd

Hello Bob,

see you.

Message 3
From:    Carl
To:      All
Subject: Echo
Date:    2023-03-14 17:30
Flags:   local export-pending

AREA:TEST
Just text.
--- 

)");
  const Outcome check = run({"check", fido()});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_EQ(check.out, "Fido base <dir>/fido: no inconsistencies\n");
  const Outcome stat = run({"stat", fido()});
  EXPECT_EQ(stat.out, R"(Fido base <dir>/fido
oldest                  2023-03-14 17:30
newest                  2024-01-02 03:04
messages                2
highest number          3
text bytes shown        47
message files           2
highest file number     3
message file bytes      482
stored text bytes       102
last-read slots         0
inconsistencies         0
)");
}

// ---------------------------------------------------------------------------
// check on bases damaged byte by byte.

// A finding as expected: the end of the file's name, the message, the
// offset and the text.
struct Expected {
  std::string file;
  std::int64_t record;
  std::int64_t offset;
  std::string text;
};

std::vector<Expected> found(const InspectReport& report, const std::string& dir) {
  std::vector<Expected> out;
  for (const InspectFinding& f : report.findings) {
    out.push_back({replaceAll(f.file, dir, ""), f.record, f.offset, f.text});
  }
  return out;
}

void PrintTo(const Expected& e, std::ostream* os) {
  *os << "{" << e.file << ", " << e.record << ", " << e.offset << ", \"" << e.text << "\"}";
}
bool operator==(const Expected& a, const Expected& b) {
  return a.file == b.file && a.record == b.record && a.offset == b.offset && a.text == b.text;
}

// A test name made of a case name: letters and digits, the rest "_".
template <typename Case>
std::string testNameOf(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Overwrites bytes given as hex at offset.
void patch(std::string& bytes, std::size_t offset, std::string_view hex) {
  const std::string with = fromHex(hex);
  bytes.replace(offset, with.size(), with);
}

// The files of the known JAM base, to be damaged before they are written.
struct JamFiles {
  std::string jhr = kFixedHeader + kHeader5 + kHeader7;
  std::string jdt = kText;
  std::string jdx = kIndex;
  std::string jlr = kLastRead;
  bool withLastRead = true;
};

// Offsets in the known base: header 5 at 1024, header 7 at 1361; index
// record of message n at 8 * (n - 5).
constexpr std::size_t kAt5 = 1024;
constexpr std::size_t kAt7 = 1361;
const std::string kActive1 = "active count is 2, the index holds 1 active message";

struct JamDamage {
  const char* name;
  void (*damage)(JamFiles&);
  std::vector<Expected> expected;
};

const JamDamage kJamDamages[] = {
    {"fixed header signature",
     [](JamFiles& f) { patch(f.jhr, 0, "4A414E00"); },
     {{"AREA.JHR", -1, 0, "fixed header signature is 4A 41 4E 00, not 4A 41 4D 00"}}},
    {"active count",
     [](JamFiles& f) { patch(f.jhr, 12, "03"); },
     {{"AREA.JHR", -1, 12, "active count is 3, the index holds 2 active messages"}}},
    {"index record outside the header file",
     [](JamFiles& f) { patch(f.jdx, 4, "F0FF0000"); },
     {{"AREA.JDX", 5, 0,
       "index record points outside the header file (offset 65520, the file has 1482 bytes)"},
      {"AREA.JHR", -1, 12, kActive1}}},
    {"index record in the fixed header",
     [](JamFiles& f) { patch(f.jdx, 4, "64000000"); },
     {{"AREA.JDX", 5, 0, "index record points into the fixed header (offset 100)"},
      {"AREA.JHR", -1, 12, kActive1}}},
    {"header signature",
     [](JamFiles& f) { patch(f.jhr, kAt7, "00000000"); },
     {{"AREA.JHR", 7, kAt7, "header signature is 00 00 00 00, not 4A 41 4D 00"},
      {"AREA.JHR", -1, 12, kActive1}}},
    {"header revision",
     [](JamFiles& f) { patch(f.jhr, kAt5 + 4, "02"); },
     {{"AREA.JHR", 5, kAt5 + 4, "header revision is 2, not 1"}}},
    {"header message number",
     [](JamFiles& f) { patch(f.jhr, kAt5 + 48, "06"); },
     {{"AREA.JHR", 5, kAt5 + 48, "header holds message number 6, its index record number 5"}}},
    {"bytes left after the subfields",
     [](JamFiles& f) { patch(f.jhr, kAt5 + 8, "06010000"); },
     {{"AREA.JHR", 5, kAt7, "1 byte after the last subfield, too few for a subfield"}}},
    {"subfield longer than the subfields",
     [](JamFiles& f) { patch(f.jhr, kAt7 + 76 + 25 + 4, "0D"); },
     {{"AREA.JHR", 7, kAt7 + 76 + 25,
       "subfield 11 claims 13 data bytes, 12 are left in the subfields"}}},
    {"subfields past the end of the file",
     [](JamFiles& f) { patch(f.jhr, kAt7 + 8, "2E"); },
     {{"AREA.JHR", 7, kAt7 + 8, "subfield length 46 runs past the end of the header file"}}},
    {"text past the end of the text file",
     [](JamFiles& f) { f.jdt.resize(30); },
     {{"AREA.JHR", 7, kAt7 + 60,
       "text of 8 bytes at offset 24 runs past the end of the text file (30 bytes)"}}},
    {"index recipient CRC",
     [](JamFiles& f) { patch(f.jdx, 0, "00000000"); },
     {{"AREA.JDX", 5, 0,
       "index recipient CRC 00000000 does not match the header's recipient (CRC 5A257969)"}}},
    {"torn index record",
     [](JamFiles& f) { f.jdx += fromHex("010203"); },
     {{"AREA.JDX", -1, 32, "index file ends in a torn record of 3 bytes"}}},
    {"two records for one header",
     [](JamFiles& f) { patch(f.jdx, 24, "6979255A 00040000"); },
     {{"AREA.JHR", 8, kAt5 + 48, "header holds message number 5, its index record number 8"},
      {"AREA.JDX", 8, 24, "index record points at the header of message 5 too"},
      {"AREA.JHR", -1, 12, "active count is 2, the index holds 3 active messages"}}},
    {"last-read file missing",
     [](JamFiles& f) { f.withLastRead = false; },
     {{"AREA.jlr", -1, -1, "last-read file is missing"}}},
    {"torn last-read record",
     [](JamFiles& f) { f.jlr += '\0'; },
     {{"AREA.JLR", -1, 32, "last-read file ends in a torn record of 1 byte"}}},
};

class JamDamageTest : public TavmsgTest, public ::testing::WithParamInterface<JamDamage> {};

TEST_P(JamDamageTest, EachDamageIsFoundWhereItIs) {
  JamFiles files;
  GetParam().damage(files);
  dir_.write("AREA.JHR", files.jhr);
  dir_.write("AREA.JDT", files.jdt);
  dir_.write("AREA.JDX", files.jdx);
  if (files.withLastRead) dir_.write("AREA.JLR", files.jlr);
  InspectReport report;
  EXPECT_EQ(inspectBase(host_, ShortText(jam()), report), InspectOutcome::kInconsistent);
  EXPECT_EQ(found(report, dir_.path()), GetParam().expected);
  EXPECT_EQ(run({"check", jam()}).code, 1);
  // What can be read of a damaged base is still listed and shown.
  EXPECT_EQ(run({"list", jam()}).code, 0);
  EXPECT_EQ(run({"show", jam(), "--all"}).code, 0);
}

INSTANTIATE_TEST_SUITE_P(Damages, JamDamageTest, ::testing::ValuesIn(kJamDamages),
                         testNameOf<JamDamage>);

// A base that cannot be read at all is exit code 2, with the reason.
TEST_F(TavmsgTest, AJamBaseThatCannotBeReadEndsWithTwo) {
  struct Case {
    const char* name;
    void (*damage)(JamFiles&);
    bool withIndex;
    std::string reason;
  };
  const Case cases[] = {
      {"short fixed header", [](JamFiles& f) { f.jhr.resize(1000); }, true,
       "fewer than its 1024-byte fixed header"},
      {"index missing", [](JamFiles&) {}, false,
       "index file <dir>/AREA.jdx: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JamFiles files;
    c.damage(files);
    dir_.write("AREA.JHR", files.jhr);
    dir_.write("AREA.JDT", files.jdt);
    if (c.withIndex) {
      dir_.write("AREA.JDX", files.jdx);
    } else {
      std::remove(dir_.file("AREA.JDX").c_str());
    }
    for (const char* command : {"check", "stat"}) {
      const Outcome r = run({command, jam()});
      EXPECT_EQ(r.code, 2);
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(run({"list", "J" + dir_.file("NONE")}).code, 2);
}

// A base written, changed and removed from by this library itself shows no
// inconsistency: removed messages, a message without recipient (its index
// CRC is that of "no message" too), a text long enough to spill.
TEST_F(TavmsgTest, NoFindingOnABaseThisLibraryWrote) {
  BaseHandle base;
  ASSERT_TRUE(makeMessageBase(host_, base, ShortText(jam())));
  ASSERT_EQ(base->createBase(0, 0), 0);
  ASSERT_EQ(base->openBase(), 0);
  const auto save = [&](const char* to, std::size_t textBytes) {
    base->beginNewMessage();
    base->setSenderName("Writer");
    base->setRecipientName(to);
    base->setSubject("Subject");
    base->appendControlLine("\x01MSGID: 2:450/1 00000001");
    base->appendLine(ShortText(std::string(std::min<std::size_t>(textBytes, 200), 'x')));
    for (std::size_t n = 200; n < textBytes; n += 200) base->appendLine(std::string(200, 'y'));
    ASSERT_EQ(base->saveMessage(), 0);
  };
  save("All", 10);
  save("Sysop", 9000);
  save("", 10);
  save("Bob", 10);
  base->scanFrom(2);
  base->loadHeader();
  ASSERT_EQ(base->removeMessage(), 0);
  base->scanFrom(4);
  base->loadHeader();
  base->setReceivedFlag(true);
  base->updateHeader();
  ASSERT_TRUE(closeMessageBase(base));

  const Outcome check = run({"check", jam()});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_EQ(check.out, "JAM base <dir>/AREA: no inconsistencies\n");
  InspectReport report;
  ASSERT_EQ(inspectBase(host_, ShortText(jam()), report), InspectOutcome::kClean);
  const auto figure = [&](const std::string& name) {
    for (const InspectFigure& f : report.figures) {
      if (f.name == name) return f.value;
    }
    return std::int64_t{-1};
  };
  EXPECT_EQ(figure("active messages"), 3);
  EXPECT_EQ(figure("removed messages"), 1);
  EXPECT_GE(figure("free text bytes"), 9000);
}

struct FidoDamage {
  const char* name;
  void (*damage)(ScratchDir&);
  std::vector<Expected> expected;
};

const FidoDamage kFidoDamages[] = {
    {"short header", [](ScratchDir& d) { d.write("fido/4.msg", std::string(100, 'a')); },
     {{"fido/4.msg", 4, 0, "header is 100 bytes, shorter than the 190 of a message header"}}},
    {"two files for one number",
     [](ScratchDir& d) { d.write("fido/01.msg", rawMessageBytes(RawMessage{})); },
     {{"fido/1.msg", 1, -1, "a second file for message 1 (also 01.msg)"}}},
    {"subject without its zero byte",
     [](ScratchDir& d) {
       RawMessage m;
       m.subject = std::string(72, 's');
       d.write("fido/5.msg", rawMessageBytes(m));
     },
     {{"fido/5.msg", 5, 72, "subject has no terminating zero byte"}}},
    {"number beyond 16 bits",
     [](ScratchDir& d) { d.write("fido/70000.msg", rawMessageBytes(RawMessage{})); },
     {{"fido/70000.msg", 70000, -1,
       "message number is beyond 65535, the largest this format numbers"}}},
    {"odd last-read file", [](ScratchDir& d) { d.write("fido/lastread", "abc"); },
     {{"fido/lastread", -1, 2, "last-read file ends in half a word"}}},
};

class FidoDamageTest : public TavmsgTest, public ::testing::WithParamInterface<FidoDamage> {};

TEST_P(FidoDamageTest, EachDamageIsFoundWhereItIs) {
  writeKnownFido();
  GetParam().damage(dir_);
  InspectReport report;
  EXPECT_EQ(inspectBase(host_, ShortText(fido()), report), InspectOutcome::kInconsistent);
  EXPECT_EQ(found(report, dir_.path()), GetParam().expected);
  EXPECT_EQ(run({"check", fido()}).code, 1);
  EXPECT_EQ(run({"list", fido()}).code, 0);
  EXPECT_EQ(run({"show", fido(), "--all"}).code, 0);
}

INSTANTIATE_TEST_SUITE_P(Damages, FidoDamageTest, ::testing::ValuesIn(kFidoDamages),
                         testNameOf<FidoDamage>);

// A message file that refuses to be read is a finding of its own; the
// other messages are still checked.
TEST_F(TavmsgTest, AnUnreadableFidoMessageIsAFinding) {
  writeKnownFido();
  host_.addFault({FaultOp::kRead, "fido/1.msg", 1, true, FaultKind::kIoError});
  InspectReport report;
  EXPECT_EQ(inspectBase(host_, ShortText(fido()), report), InspectOutcome::kInconsistent);
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].record, 1);
  EXPECT_EQ(report.findings[0].text.rfind("cannot be read: ", 0), 0u) << report.findings[0].text;
  EXPECT_EQ(run({"check", "F" + dir_.file("missing")}).code, 2);
}

// ---------------------------------------------------------------------------
// Squish: the known-answer base and its damages.

// The files of the known Squish base (published lengths: frames at 256,
// 529 (free) and 857, end of data 1175), to be damaged before they are
// written as SQ.SQD, SQ.SQI and SQ.SQL.
struct SquishFiles {
  HandBase hand{kLayouts[0]};
  std::string sqd = hand.sqd;
  std::string sqi = hand.sqi;
  std::string sql = le32(3) + le32(1);
};

class SquishTavmsgTest : public TavmsgTest {
 protected:
  void writeSquish(const SquishFiles& files) {
    dir_.write("SQ.SQD", files.sqd);
    dir_.write("SQ.SQI", files.sqi);
    dir_.write("SQ.SQL", files.sql);
  }
  std::string squish() const { return "S" + dir_.file("SQ"); }
};

TEST_F(SquishTavmsgTest, ListsShowsChecksAndCountsTheKnownBase) {
  writeSquish(SquishFiles{});
  const Outcome list = run({"list", squish()});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, R"(Squish base <dir>/SQ: 2 messages, highest number 3
   NUM DATE             FLAGS   SIZE FROM                 TO                   SUBJECT
     1 1999-12-31 23:59 --L-E      6 Sysop                All                  First
     3 2024-05-06 07:08 P---E     10 Other                Sysop                Third
)");
  // The control information of the frame shows as control lines.
  const Outcome show = run({"show", squish(), "--all"});
  EXPECT_EQ(show.code, 0) << show.err;
  EXPECT_EQ(show.out, R"(Message 1
From:    Sysop
To:      All
Subject: First
Date:    1999-12-31 23:59
Flags:   local export-pending

Hello

Message 3
From:    Other
To:      Sysop
Subject: Third
Date:    2024-05-06 07:08
Flags:   private export-pending
Replies: to 1, first 0, next 0
^AMSGID: 2:5020/1 12345678
^APID: Other 1.0

Body text

)");
  const Outcome check = run({"check", squish()});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_EQ(check.out, "Squish base <dir>/SQ: no inconsistencies\n");
  const Outcome stat = run({"stat", squish()});
  EXPECT_EQ(stat.code, 0) << stat.err;
  EXPECT_EQ(stat.out, R"(Squish base <dir>/SQ
oldest                  1999-12-31 23:59
newest                  2024-05-06 07:08
messages                2
highest number          3
text bytes shown        16
message count           2
index records           2
message frames          2
free frames             1
free bytes              300
highest identifier      3
next identifier         4
maximum messages        0
end of data             1175
data file bytes         1175
index file bytes        24
last-read slots         2
inconsistencies         0
)");
}

// Offsets in the known Squish base: message 1's frame, the free frame,
// message 3's frame; index record k (from 0) at 12 k.
constexpr std::size_t kFrame1 = 256;
constexpr std::size_t kFreeFrame = 529;
constexpr std::size_t kFrame3 = 857;
const std::string kOutside = "outside the data file (1175 bytes)";

struct SquishDamage {
  const char* name;
  void (*damage)(SquishFiles&);
  std::vector<Expected> expected;
  // The library still opens the base, so list and show work.
  bool opens = true;
};

const SquishDamage kSquishDamages[] = {
    // The base header.
    {"base header length",
     [](SquishFiles& f) { patch(f.sqd, 0, "9001"); },
     {{"SQ.SQD", -1, 0, "base header length is 400, not between 132 and 356"}},
     false},
    {"frame header length",
     [](SquishFiles& f) { patch(f.sqd, 130, "1400"); },
     {{"SQ.SQD", -1, 130, "frame header length is 20, less than the 28 bytes of a frame header"}},
     false},
    {"message count",
     [](SquishFiles& f) { patch(f.sqd, 4, "03000000 03000000"); },
     {{"SQ.SQD", -1, 4, "message count is 3, the index holds 2 records"}}},
    {"highest message",
     [](SquishFiles& f) { patch(f.sqd, 8, "01"); },
     {{"SQ.SQD", -1, 8, "highest message is 1, the message count 2"}}},
    {"next message identifier",
     [](SquishFiles& f) { patch(f.sqd, 20, "03"); },
     {{"SQ.SQD", -1, 20,
       "next message identifier is 3, not above the highest of the index (3)"}}},
    {"first frame in the base header",
     [](SquishFiles& f) { patch(f.sqd, 104, "64000000"); },
     {{"SQ.SQD", -1, 104, "first frame of the message chain is 100, inside the base header"}}},
    {"last frame outside the file",
     [](SquishFiles& f) { patch(f.sqd, 108, "00000100"); },
     {{"SQ.SQD", -1, 108, "last frame of the message chain is 65536, " + kOutside}}},
    {"last frame not the end of the chain",
     [](SquishFiles& f) { patch(f.sqd, 108, "00010000"); },
     {{"SQ.SQD", -1, 108, "last frame of the message chain is 256, the chain ends at frame 857"}}},
    {"first free frame outside the file",
     [](SquishFiles& f) { patch(f.sqd, 112, "00000100"); },
     {{"SQ.SQD", -1, 112, "first frame of the free chain is 65536, " + kOutside}}},
    {"free chain enters the message chain",
     [](SquishFiles& f) { patch(f.sqd, 112, "00010000 00010000"); },
     {{"SQ.SQD", -1, 112, "first frame of the free chain is 256, a frame of the other chain"}}},
    {"end of data past the file",
     [](SquishFiles& f) { patch(f.sqd, 120, "D0070000"); },
     {{"SQ.SQD", -1, 120, "end of data is 2000, past the end of the data file (1175 bytes)"}}},
    {"end of data inside a frame",
     [](SquishFiles& f) { patch(f.sqd, 120, "E8030000"); },
     {{"SQ.SQD", -1, 120, "end of data is 1000, before the end (1175) of the frame at 857"}}},
    // The frames.
    {"next link outside the file",
     [](SquishFiles& f) { patch(f.sqd, kFrame1 + 4, "00000100"); },
     {{"SQ.SQD", 1, kFrame1 + 4, "next link is 65536, " + kOutside}}},
    {"chain loops",
     [](SquishFiles& f) { patch(f.sqd, kFrame3 + 4, "00010000"); },
     {{"SQ.SQD", 3, kFrame3 + 4,
       "next link is 256, a frame met before in this chain: the chain loops"}}},
    {"previous link",
     [](SquishFiles& f) { patch(f.sqd, kFrame3 + 8, "00000000"); },
     {{"SQ.SQD", 3, kFrame3 + 8, "previous link is 0, the frame before it in the chain is 256"}}},
    {"frame identifier",
     [](SquishFiles& f) { patch(f.sqd, kFrame3, "53 44 AE 00"); },
     {{"SQ.SQD", 3, kFrame3, "frame identifier is 53 44 AE 00, not 53 44 AE AF"}}},
    {"frame type",
     [](SquishFiles& f) { patch(f.sqd, kFrame3 + 24, "0100"); },
     {{"SQ.SQD", 3, kFrame3 + 24, "frame of the message chain has frame type 1, not 0"}}},
    {"free frame type",
     [](SquishFiles& f) { patch(f.sqd, kFreeFrame + 24, "0000"); },
     {{"SQ.SQD", -1, kFreeFrame + 24, "frame of the free chain has frame type 0, not 1"}}},
    {"frame length past the file",
     [](SquishFiles& f) { patch(f.sqd, kFrame3 + 12, "E8030000"); },
     {{"SQ.SQD", 3, kFrame3 + 12,
       "frame length 1000 runs past the end of the data file (1175 bytes)"}}},
    {"frames overlap",
     [](SquishFiles& f) { patch(f.sqd, kFrame1 + 12, "2C010000"); },
     {{"SQ.SQD", 1, kFrame1 + 12, "frame of 300 bytes overlaps the frame at 529"}}},
    {"message longer than its frame",
     [](SquishFiles& f) { patch(f.sqd, kFrame1 + 16, "F6000000"); },
     {{"SQ.SQD", 1, kFrame1 + 16, "message length 246 is more than the frame length 245"}}},
    {"message shorter than its header",
     [](SquishFiles& f) { patch(f.sqd, kFrame1 + 16, "C8000000"); },
     {{"SQ.SQD", 1, kFrame1 + 16,
       "message length 200 is less than the 238 bytes of a message header"}}},
    {"control information length",
     [](SquishFiles& f) { patch(f.sqd, kFrame3 + 20, "3C000000"); },
     {{"SQ.SQD", 3, kFrame3 + 20,
       "control information length 60 is more than the 52 bytes after the message header"}}},
    {"message header identifier",
     [](SquishFiles& f) { patch(f.sqd, kFrame1 + 28 + 214, "09000000"); },
     {{"SQ.SQD", 1, kFrame1 + 28 + 214, "message header holds identifier 9, its index record 1"}}},
    // The index against the frames.
    {"index record outside the file",
     [](SquishFiles& f) { patch(f.sqi, 12, "70110100"); },
     {{"SQ.SQI", 3, 12, "index record points at offset 70000, " + kOutside},
      {"SQ.SQD", -1, kFrame3, "message frame has no index record"}}},
    {"index record at a free frame",
     [](SquishFiles& f) { patch(f.sqi, 12, "11020000"); },
     {{"SQ.SQI", 3, 12, "index record points at frame 529 of the free chain"},
      {"SQ.SQD", -1, kFrame3, "message frame has no index record"}}},
    {"index record at no frame",
     [](SquishFiles& f) { patch(f.sqi, 0, "2C010000"); },
     {{"SQ.SQI", 1, 0, "index record points at offset 300, which holds no frame (00 00 00 00)"},
      {"SQ.SQD", -1, kFrame1, "message frame has no index record"}}},
    {"two records for one frame",
     [](SquishFiles& f) { patch(f.sqi, 12, "00010000"); },
     {{"SQ.SQI", 3, 12, "index record points at the frame of message 1 too"},
      {"SQ.SQD", -1, kFrame3, "message frame has no index record"}}},
    {"identifiers out of order",
     [](SquishFiles& f) { patch(f.sqi, 16, "01000000"); },
     {{"SQ.SQI", 1, 16, "message identifier 1 is not above the 1 of the record before it"}}},
    {"recipient hash",
     [](SquishFiles& f) { patch(f.sqi, 8, "34120000"); },
     {{"SQ.SQI", 1, 8,
       "recipient hash 00001234 does not match the message's recipient (hash 0000682C)"}}},
    {"torn index record",
     [](SquishFiles& f) { f.sqi += fromHex("010203"); },
     {{"SQ.SQI", -1, 24, "index file ends in a torn record of 3 bytes"}}},
    {"torn last-read slot",
     [](SquishFiles& f) { f.sql.resize(6); },
     {{"SQ.SQL", -1, 4, "last-read file ends in a torn slot of 2 bytes"}}},
};

class SquishDamageTest : public SquishTavmsgTest,
                         public ::testing::WithParamInterface<SquishDamage> {};

TEST_P(SquishDamageTest, EachDamageIsFoundWhereItIs) {
  SquishFiles files;
  GetParam().damage(files);
  writeSquish(files);
  InspectReport report;
  EXPECT_EQ(inspectBase(host_, ShortText(squish()), report), InspectOutcome::kInconsistent);
  EXPECT_EQ(found(report, dir_.path()), GetParam().expected);
  EXPECT_EQ(run({"check", squish()}).code, 1);
  // What can be read of a damaged base is still listed and shown.
  const int listed = GetParam().opens ? 0 : 2;
  EXPECT_EQ(run({"list", squish()}).code, listed);
  EXPECT_EQ(run({"show", squish(), "--all"}).code, listed);
}

INSTANTIATE_TEST_SUITE_P(Damages, SquishDamageTest, ::testing::ValuesIn(kSquishDamages),
                         testNameOf<SquishDamage>);

// The known base in each stored shape (lengths stored as 0, a 32-byte frame
// header) is clean too.
TEST_F(SquishTavmsgTest, EveryShapeOfTheKnownBaseIsClean) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const HandBase hand(layout);
    dir_.write("SHAPE.SQD", hand.sqd);
    dir_.write("SHAPE.SQI", hand.sqi);
    InspectReport report;
    EXPECT_EQ(inspectBase(host_, ShortText("S" + dir_.file("SHAPE")), report),
              InspectOutcome::kClean);
    EXPECT_EQ(found(report, dir_.path()), std::vector<Expected>{});
  }
}

// A base that cannot be read at all is exit code 2, with the reason.
TEST_F(SquishTavmsgTest, ABaseThatCannotBeReadEndsWithTwo) {
  struct Case {
    const char* name;
    void (*damage)(SquishFiles&);
    bool withIndex;
    std::string reason;
  };
  const Case cases[] = {
      {"short data file", [](SquishFiles& f) { f.sqd.resize(100); }, true,
       "data file <dir>/SQ.SQD has 100 bytes, too few for a base header"},
      {"header longer than the file", [](SquishFiles& f) { f.sqd.resize(200); }, true,
       "data file <dir>/SQ.SQD has 200 bytes, fewer than its 256-byte base header"},
      {"index missing", [](SquishFiles&) {}, false,
       "index file <dir>/SQ.sqi: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SquishFiles files;
    c.damage(files);
    writeSquish(files);
    if (!c.withIndex) std::remove(dir_.file("SQ.SQI").c_str());
    for (const char* command : {"check", "stat"}) {
      const Outcome r = run({command, squish()});
      EXPECT_EQ(r.code, 2);
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  for (const char* command : {"list", "check", "stat"}) {
    const Outcome r = run({command, "S" + dir_.file("NONE")});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.find("not built"), std::string::npos) << r.err;
  }
}

// A base written, removed from, purged and updated by this library itself
// shows no inconsistency: a free frame reused, a received message's hash
// 0, the oldest messages purged to the maximum.
TEST_F(SquishTavmsgTest, NoFindingOnABaseThisLibraryWrote) {
  BaseHandle base;
  ASSERT_TRUE(makeMessageBase(host_, base, ShortText(squish())));
  ASSERT_EQ(base->createBase(5, 0), 0);
  ASSERT_EQ(base->openBase(), 0);
  const auto save = [&](const char* to, std::size_t textBytes) {
    base->beginNewMessage();
    base->setSenderName("Writer");
    base->setRecipientName(to);
    base->setSubject("Subject");
    base->setDateText("01-02-24");
    base->setTimeText("03:04");
    base->appendControlLine("\x01MSGID: 2:450/1 00000001");
    base->appendLine(ShortText(std::string(textBytes, 'x')));
    ASSERT_EQ(base->saveMessage(), 0);
  };
  for (const char* to : {"All", "Sysop", "", "Bob", "Carl"}) save(to, 200);
  base->scanFrom(2);
  base->loadHeader();
  ASSERT_EQ(base->removeMessage(), 0);
  save("Dave", 100);  // into the free frame of message 2
  save("Eve", 200);
  save("Fred", 200);  // the maximum of 5 purges the oldest
  base->scanFrom(4);
  base->loadHeader();
  base->setReceivedFlag(true);
  base->updateHeader();
  ASSERT_TRUE(closeMessageBase(base));

  const Outcome check = run({"check", squish()});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_EQ(check.out, "Squish base <dir>/SQ: no inconsistencies\n");
  InspectReport report;
  ASSERT_EQ(inspectBase(host_, ShortText(squish()), report), InspectOutcome::kClean);
  const auto figure = [&](const std::string& name) {
    for (const InspectFigure& f : report.figures) {
      if (f.name == name) return f.value;
    }
    return std::int64_t{-1};
  };
  EXPECT_EQ(figure("index records"), 5);
  EXPECT_EQ(figure("message frames"), 5);
  EXPECT_EQ(figure("free frames"), 2);
  EXPECT_EQ(figure("highest identifier"), 8);
  EXPECT_EQ(figure("next identifier"), 9);
}

// A base larger than one read of the checker is walked whole: frames and
// message headers across the edges of its reads.  A message frame too short
// for its header, claiming a long message, is found without reading past
// the file.
TEST_F(SquishTavmsgTest, ABaseLargerThanOneReadIsCheckedWhole) {
  BaseHandle base;
  ASSERT_TRUE(makeMessageBase(host_, base, ShortText(squish())));
  ASSERT_EQ(base->createBase(0, 0), 0);
  ASSERT_EQ(base->openBase(), 0);
  for (int n = 1; n <= 450; ++n) {
    base->beginNewMessage();
    base->setRecipientName(n % 2 == 0 ? "All" : "Sysop");
    base->appendLine(ShortText(std::string(200, static_cast<char>('a' + n % 26))));
    for (int line = 0; line < 4; ++line) base->appendLine(std::string(200, 'z'));
    ASSERT_EQ(base->saveMessage(), 0);
  }
  for (int n = 7; n <= 450; n += 7) {
    base->scanFrom(n);
    base->loadHeader();
    ASSERT_EQ(base->removeMessage(), 0);
  }
  ASSERT_TRUE(closeMessageBase(base));
  ASSERT_GT(host_.fileSize(dir_.file("SQ.sqd")), 2 * 256 * 1024);
  InspectReport report;
  EXPECT_EQ(inspectBase(host_, ShortText(squish()), report), InspectOutcome::kClean);
  EXPECT_EQ(found(report, dir_.path()), std::vector<Expected>{});
  ASSERT_GE(report.figures.size(), 4u);
  EXPECT_EQ(report.figures[1].value, 450 - 64);  // index records
  EXPECT_EQ(report.figures[3].value, 64);        // free frames

  // The last frame shrunk to 10 bytes at the very end of the file.
  std::string sqd = dir_.read("SQ.sqd");
  const std::uint32_t last = le32At(sqd, 108);
  sqd.resize(last + 28 + 10);
  patch(sqd, last + 12, "0A000000");
  sqd.replace(120, 4, le32(static_cast<std::uint32_t>(sqd.size())));
  dir_.write("SQ.sqd", sqd);
  EXPECT_EQ(inspectBase(host_, ShortText(squish()), report), InspectOutcome::kInconsistent);
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].offset, last + 16);
  EXPECT_NE(report.findings[0].text.find("is more than the frame length 10"), std::string::npos)
      << report.findings[0].text;
}

// ---------------------------------------------------------------------------
// --json read back.

std::vector<JsonValue> jsonLines(const std::string& out) {
  std::vector<JsonValue> values;
  for (const std::string& line : linesOf(out)) {
    JsonValue value;
    EXPECT_TRUE(JsonReader::parse(line, value)) << line;
    EXPECT_EQ(value.kind, JsonValue::Kind::kObject) << line;
    values.push_back(value);
  }
  return values;
}

std::vector<std::string> textsOf(const JsonValue& array) {
  std::vector<std::string> texts;
  for (const JsonValue& item : array.items) texts.push_back(item.text);
  return texts;
}

TEST_F(TavmsgTest, JsonListAndShowReadBackAsTheMessages) {
  writeKnownFido();
  const std::vector<JsonValue> list = jsonLines(run({"list", "--json", fido()}).out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["number"].number, 1);
  EXPECT_EQ(list[0]["to"].text, "Bob J\xC3\xA4ger");  // code page 437 0x84 as UTF-8
  EXPECT_EQ(list[0]["date"].text, "2024-01-02");
  EXPECT_EQ(list[0]["time"].text, "03:04");
  EXPECT_EQ(textsOf(list[0]["flags"]), (std::vector<std::string>{"private", "export-pending"}));
  EXPECT_EQ(list[0]["size"].number, 21);
  EXPECT_EQ(list[1]["subject"].text, "Echo");

  const std::vector<JsonValue> show = jsonLines(run({"show", fido(), "1", "--json"}).out);
  ASSERT_EQ(show.size(), 1u);
  EXPECT_EQ(show[0]["origin"].text, "2:450/1.3");
  EXPECT_EQ(show[0]["destination"].text, "2:5020/2");
  EXPECT_EQ(textsOf(show[0]["control"]),
            (std::vector<std::string>{"INTL 2:5020/2 2:450/1", "FMPT 3", "MSGID: 2:450/1.3 abcd"}));
  EXPECT_EQ(textsOf(show[0]["text"]), (std::vector<std::string>{"Hello Bob,", "", "see you."}));
}

// Quotes, backslashes and control bytes of a stored text survive the trip.
TEST_F(TavmsgTest, JsonKeepsEveryByteOfAText) {
  dir_.makeDir("fido");
  RawMessage m;
  m.from = "Quote \" and \\";
  m.subject = "Tab\there";
  m.text = std::string("Escape \x1b[2J bell \x07 del \x7f end\r") + '\0';
  dir_.write("fido/2.msg", rawMessageBytes(m));
  const std::vector<JsonValue> show = jsonLines(run({"show", "--json", fido(), "2"}).out);
  ASSERT_EQ(show.size(), 1u);
  EXPECT_EQ(show[0]["from"].text, "Quote \" and \\");
  EXPECT_EQ(show[0]["subject"].text, "Tab\there");
  EXPECT_EQ(textsOf(show[0]["text"]),
            (std::vector<std::string>{"Escape \x1b[2J bell \x07 del \x7f end"}));
  // On a terminal no control byte gets through: ESC shows as its graphic.
  const Outcome text = run({"show", fido(), "2"}, /*utf8=*/true);
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  EXPECT_NE(text.out.find("Escape \xE2\x86\x90[2J"), std::string::npos) << text.out;
}

TEST_F(TavmsgTest, JsonCheckAndStatReadBack) {
  JamFiles files;
  patch(files.jhr, 12, "03");
  patch(files.jdx, 0, "00000000");
  dir_.write("AREA.JHR", files.jhr);
  dir_.write("AREA.JDT", files.jdt);
  dir_.write("AREA.JDX", files.jdx);
  dir_.write("AREA.JLR", files.jlr);
  const Outcome check = run({"check", "--json", jam()});
  EXPECT_EQ(check.code, 1);
  const std::vector<JsonValue> findings = jsonLines(check.out);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0]["file"].text, "<dir>/AREA.JDX");
  EXPECT_EQ(findings[0]["record"].number, 5);
  EXPECT_EQ(findings[0]["offset"].number, 0);
  EXPECT_EQ(findings[1]["record"].kind, JsonValue::Kind::kNull);
  EXPECT_EQ(findings[1]["offset"].number, 12);
  EXPECT_EQ(findings[1]["text"].text, "active count is 3, the index holds 2 active messages");

  const std::vector<JsonValue> stat = jsonLines(run({"stat", "--json", jam()}).out);
  ASSERT_EQ(stat.size(), 1u);
  EXPECT_EQ(stat[0]["format"].text, "JAM");
  EXPECT_EQ(stat[0]["messages"].number, 2);
  EXPECT_EQ(stat[0]["oldest"].text, "2024-01-02 03:04");
  EXPECT_EQ(stat[0]["free_text_bytes"].number, 0);
  EXPECT_EQ(stat[0]["inconsistencies"].number, 2);
}

// Read only: no command writes, creates, removes or locks anything.
TEST_F(TavmsgTest, NoCommandWritesOrLocks) {
  writeKnownJam();
  writeKnownFido();
  const std::vector<FaultOp> changes = {FaultOp::kWrite, FaultOp::kLock, FaultOp::kCreateUnique,
                                        FaultOp::kTruncate, FaultOp::kRemove, FaultOp::kRename,
                                        FaultOp::kMakeDirectory, FaultOp::kSync};
  for (const FaultOp op : changes) host_.addFault({op, "", 1, true});
  for (const std::string& area : {jam(), fido()}) {
    for (const char* command : {"list", "check", "stat"}) {
      SCOPED_TRACE(std::string(command) + " " + area);
      EXPECT_LT(run({command, area}).code, 2);
    }
    EXPECT_EQ(run({"show", area, "--all"}).code, 0);
  }
  for (std::size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(host_.callsSeen(i), 0) << i;
}

// A base this process may not write (another user's, a read-only copy) is
// listed, shown and checked all the same.
TEST_F(TavmsgTest, ReadsABaseItMayNotWrite) {
  writeKnownJam();
  writeKnownFido();
  std::vector<std::string> expected;
  const std::vector<std::vector<std::string>> commands = {
      {"list", jam()}, {"show", jam(), "--all"}, {"check", jam()},
      {"list", fido()}, {"show", fido(), "--all"}, {"check", fido()}};
  for (const auto& args : commands) expected.push_back(run(args).out);
  host_.addFault({FaultOp::kOpenWritable, "", 1, true, FaultKind::kAccessDenied});
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i][0] + " " + commands[i][1]);
    const Outcome r = run(commands[i]);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, expected[i]);
  }
  EXPECT_GT(host_.callsSeen(0), 0);
}

TEST_F(SquishTavmsgTest, JsonListCheckAndStatReadBack) {
  SquishFiles files;
  patch(files.sqd, 4, "03000000 03000000");
  patch(files.sqi, 8, "34120000");
  writeSquish(files);
  const std::vector<JsonValue> list = jsonLines(run({"list", "--json", squish()}).out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["number"].number, 3);
  EXPECT_EQ(list[1]["to"].text, "Sysop");
  EXPECT_EQ(textsOf(list[1]["flags"]), (std::vector<std::string>{"private", "export-pending"}));

  const Outcome check = run({"check", "--json", squish()});
  EXPECT_EQ(check.code, 1);
  const std::vector<JsonValue> findings = jsonLines(check.out);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0]["file"].text, "<dir>/SQ.SQI");
  EXPECT_EQ(findings[0]["record"].number, 1);
  EXPECT_EQ(findings[0]["offset"].number, 8);
  EXPECT_EQ(findings[1]["record"].kind, JsonValue::Kind::kNull);
  EXPECT_EQ(findings[1]["offset"].number, 4);
  EXPECT_EQ(findings[1]["text"].text, "message count is 3, the index holds 2 records");

  const std::vector<JsonValue> stat = jsonLines(run({"stat", "--json", squish()}).out);
  ASSERT_EQ(stat.size(), 1u);
  EXPECT_EQ(stat[0]["format"].text, "Squish");
  EXPECT_EQ(stat[0]["message_count"].number, 3);
  EXPECT_EQ(stat[0]["free_bytes"].number, 300);
  EXPECT_EQ(stat[0]["last_read_slots"].number, 2);
  EXPECT_EQ(stat[0]["inconsistencies"].number, 2);
}

// Read only: no command writes, creates, removes or locks anything.
TEST_F(SquishTavmsgTest, NoCommandWritesOrLocks) {
  writeSquish(SquishFiles{});
  const std::vector<FaultOp> changes = {FaultOp::kWrite, FaultOp::kLock, FaultOp::kCreateUnique,
                                        FaultOp::kTruncate, FaultOp::kRemove, FaultOp::kRename,
                                        FaultOp::kMakeDirectory, FaultOp::kSync};
  for (const FaultOp op : changes) host_.addFault({op, "", 1, true});
  for (const char* command : {"list", "check", "stat"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(run({command, squish()}).code, 0);
  }
  EXPECT_EQ(run({"show", squish(), "--all"}).code, 0);
  for (std::size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(host_.callsSeen(i), 0) << i;
}

// A base this process may not write is listed, shown and checked all the
// same.
TEST_F(SquishTavmsgTest, ReadsABaseItMayNotWrite) {
  writeSquish(SquishFiles{});
  const std::vector<std::vector<std::string>> commands = {
      {"list", squish()}, {"show", squish(), "--all"}, {"check", squish()}, {"stat", squish()}};
  std::vector<std::string> expected;
  for (const auto& args : commands) expected.push_back(run(args).out);
  host_.addFault({FaultOp::kOpenWritable, "", 1, true, FaultKind::kAccessDenied});
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i][0]);
    const Outcome r = run(commands[i]);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, expected[i]);
  }
  EXPECT_GT(host_.callsSeen(0), 0);
}

// ---------------------------------------------------------------------------
// The command line.

TEST_F(TavmsgTest, MissingBasesOfEveryFormatEndWithTwo) {
  // Squish: SquishTavmsgTest.ABaseThatCannotBeReadEndsWithTwo.
  for (const char* area : {"H001/var/spool/fido/hudson", "E0001/var/spool/fido/ezycom"}) {
    for (const char* command : {"list", "check", "stat"}) {
      SCOPED_TRACE(std::string(command) + " " + area);
      const Outcome r = run({command, area});
      EXPECT_EQ(r.code, 2);
      // A format whose checker is not in the library yet says so for the
      // commands that need it.
      const bool checked = std::string_view(command) != "list";
      EXPECT_TRUE(checked ? r.err.find("format is not built yet") != std::string::npos
                          : r.err.starts_with("tavmsg: no "))
          << r.err;
    }
  }
}

TEST_F(TavmsgTest, WrongCommandLinesEndWithTwoAndMissingMessagesWithOne) {
  writeKnownJam();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{}, 2, "Usage: tavmsg"},
      {{"dump", jam()}, 2, "tavmsg: unknown command dump"},
      {{"list"}, 2, "tavmsg: no area given"},
      {{"list", jam(), jam()}, 2, "tavmsg: one area only"},
      {{"list", "--fast", jam()}, 2, "tavmsg: unknown option --fast"},
      {{"show", jam()}, 2, "tavmsg: no message numbers given"},
      {{"show", jam(), "five"}, 2, "tavmsg: not a message number: five"},
      {{"list", "7/no/such/place"}, 2, "tavmsg: no message base at 7/no/such/place"},
      {{"show", jam(), "6", "7"}, 1, "tavmsg: no message 6 in the JAM base <dir>/AREA"},
      {{"--version"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
  EXPECT_EQ(run({"show", jam(), "6", "7"}).out.rfind("Message 7\n", 0), 0u);
}

// How a plain path finds its base; names under any case.
TEST_F(TavmsgTest, APlainPathFindsItsFormat) {
  writeKnownJam();
  dir_.makeDir("fido");
  dir_.makeDir("hudson");
  dir_.write("hudson/MsgInfo.Bbs", "");
  dir_.makeDir("ezy");
  dir_.makeDir("ezy/AREA1");
  dir_.write("ezy/AREA1/MSGH001.BBS", "");
  dir_.makeDir("ezy2");
  dir_.write("ezy2/msgcount.bbs", "");
  dir_.write("SQ.sqd", "");
  const std::string d = dir_.path();
  const std::pair<std::string, std::string> cases[] = {
      {d + "AREA", "J" + d + "AREA"},
      {d + "AREA.JHR", "J" + d + "AREA"},
      {d + "AREA.jdx", "J" + d + "AREA"},
      {d + "SQ", "S" + d + "SQ"},
      {d + "SQ.sqd", "S" + d + "SQ"},
      {d + "fido", "F" + d + "fido/"},
      {d + "fido/", "F" + d + "fido/"},
      {d + "hudson", "H" + d + "hudson/"},
      {d + "ezy", "E" + d + "ezy/"},
      {d + "ezy2", "E" + d + "ezy2/"},
  };
  for (const auto& [path, identifier] : cases) {
    SCOPED_TRACE(path);
    ShortText found;
    ASSERT_TRUE(identifierForPath(host_, path, found));
    EXPECT_EQ(found.str(), identifier);
  }
  ShortText none;
  EXPECT_FALSE(identifierForPath(host_, d + "nothing", none));
  // An identifier that is no path is taken as an identifier.
  EXPECT_EQ(run({"list", jam()}).code, 0);
  EXPECT_EQ(run({"list", d + "AREA.JHR"}).out, run({"list", jam()}).out);
}

}  // namespace
}  // namespace tavrino::testing
