// tavmsg through its command line: the output on the known-answer bases of
// each format, check on bases damaged byte by byte, --json read back, bases
// that are missing, and how an area argument finds its base.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/host.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/factory.h"
#include "msgbase/checking.h"
#include "tests/msgbase/ezycom/ezycom_known_base.h"
#include "tests/msgbase/fido/fido_fixture.h"
#include "tests/msgbase/hudson/hudson_known_base.h"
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

// What one run of tavmsg leaves behind: the exit code and both output streams, kept apart so a
// test can ask that a failure writes its reason to err and nothing to out. The starting -1 is none
// of the codes the tests expect: 0 for success, 1 for findings or a missing message, 2 for a base
// or command line that cannot be used.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Works on its own copy of text and returns it, so the caller's string stays as it was. from must
// not be empty: an empty string is found at each position, and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the text just put in, so a replacement that contains from is not
  // replaced again. Replacing "a" by "aa" in "ba" gives "baa" and stops.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Splits at newlines. A newline at the end adds no empty last line, while blank lines in between
// are kept: "a\n\nb\n" gives three lines, the second one empty, and an empty text gives none.
// Tests rely on this when they count the lines of a command's output.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The fixture under the tests of all formats. Known or damaged files are written into dir_, then
// run() or inspectBase() reads them through host_, which works on the system's files but can be
// told to fail chosen calls and to count them. GoogleTest builds a new fixture object for each
// test, so a fault added in one test does not reach the next.
class TavmsgTest : public ::testing::Test {
 protected:
  // The clock of the host is pinned, so a result that takes the time from the host does not change
  // from run to run.
  TavmsgTest() : host_(systemHost()) { host_.setTime(LocalTime{{2024, 5, 6, 7, 8, 10}, 0}); }

  // Runs tavmsg; the scratch directory shows as "<dir>/" in the output.
  Outcome run(const std::vector<std::string>& args, bool utf8 = false) {
    // The terminal writes into these two local streams, so they have to live until their text is
    // taken below. Only after runTavmsg has returned is the output complete.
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
    // The header file is the 1024-byte fixed header, then header 5 with 337 bytes and header 7
    // with 121: 1482 bytes in all, the size the stat test expects. The damage table counts on this
    // order, as header 5 starts at 1024 and header 7 at 1361.
    dir_.write("AREA.JHR", kFixedHeader + kHeader5 + kHeader7);
    dir_.write("AREA.JDT", kText);
    // Four index records of 8 bytes stand for messages 5 to 8, since the base message number is 5.
    // Those of 6 and 8 are empty, which is why the base has two messages but 8 as its highest
    // number.
    dir_.write("AREA.JDX", kIndex);
    dir_.write("AREA.JLR", kLastRead);
  }
  // An area argument is a format letter followed by the path of the base. For JAM the path has no
  // extension; the library adds those of the four files.
  std::string jam() const { return "J" + dir_.file("AREA"); }

  // A Fido directory of two messages: a private netmail with its zones and
  // points in control lines and a code page 437 letter, and a local
  // echomail whose text has no terminating zero byte.
  void writeKnownFido() {
    // The file name carries the message number. Number 2 is left out on purpose: two messages with
    // highest number 3 show that count and highest number are not mixed up.
    dir_.makeDir("fido");
    RawMessage net;
    net.from = "Ann Smith";
    // The byte 0x84 is the code page 437 letter. The escape ends where it should because the g
    // after it is not a hexadecimal digit.
    net.to = "Bob J\x84ger";
    net.subject = "Netmail";
    // The two messages use two forms of the date: this one with seconds, the one of the echomail
    // with a weekday and without seconds. Both have to be read into the same kind of date and
    // time.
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
    // The text runs to the end of the file, as no zero byte ends it. The AREA line begins without
    // byte 1, so it is shown as text and counted: 10 + 11 + 5 = 26 bytes.
    echo.text = "AREA:TEST\rJust text.\r--- \r";
    dir_.write("fido/3.msg", rawMessageBytes(echo));
  }
  std::string fido() const { return "F" + dir_.file("fido"); }

  ScratchDir dir_;
  // Tests ask callsSeen() with the position of a fault in the order in which the faults were
  // added, so that order matters to them.
  FaultHost host_;
};

// ---------------------------------------------------------------------------
// Output on the known-answer bases.

TEST_F(TavmsgTest, ListsTheKnownJamBase) {
  // The sizes follow from the texts, each line end counted as one byte: "Hello Bob.", a blank line
  // and "Second line" make 11 + 1 + 12 = 24, "Send it" makes 8. The crash and file-request marks
  // of these messages have no letter in the list; show names them.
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
  // The "^A" in the expected text is two printed characters standing for the byte 1 that starts a
  // control line. The Replies line is printed for message 5, which has a first reply, and is
  // absent for message 7. The raw string has to match in each blank and in its last blank line.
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

// The figures have to agree with one another: 24 + 8 bytes of text fill the 32-byte text file, so
// no text byte is free; 32 index bytes at 8 a record are four records, two active and two empty;
// the highest number is 5 + 4 - 1 = 8; and 1024 + 337 + 121 = 1482 header bytes leave none free.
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
  // Without UTF-8 the stored byte 0x84 goes out unchanged, so the expected text is written as
  // ordinary literals with an escape; a raw string could not hold it. The point of the sender's
  // address has no column in the list and appears in show.
  const Outcome list = run({"list", fido()});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, "Fido base <dir>/fido: 2 messages, highest number 3\n"
                      "   NUM DATE             FLAGS   SIZE FROM                 TO"
                      "                   SUBJECT\n"
                      "     1 2024-01-02 03:04 P---E     21 Ann Smith            Bob J\x84ger"
                      "            Netmail\n"
                      "     3 2023-03-14 17:30 --L-E     26 Carl                 All"
                      "                  Echo\n");
  // The same message on a UTF-8 terminal shows the letter itself. The sender's address gets its
  // zone 2 from the INTL line and its point 3 from FMPT, as the header fields hold just net 450
  // and node 1.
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
  // How the figures come about: the first text is stored in 76 bytes (54 of control lines, 21 of
  // body, the zero byte), the second in 26, together 102. With a 190-byte header for each message
  // the files have 2 * 190 + 102 = 482 bytes. Shown text counts the bodies alone: 21 + 26 = 47.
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
  // Relative to the directory the test passes to found(), so "AREA.JHR" or "fido/4.msg". The case
  // of the letters counts: a file that exists is named as it is on the disk, while a missing one
  // bears the name the library would look for.
  std::string file;
  // The number of the message, not the place of its record, or -1 when the finding concerns the
  // file as a whole. The JSON output gives null in that case.
  std::int64_t record;
  // Counted in bytes from the start of the file, mostly to the field that is wrong, or -1 when
  // there is no place to point at, as with a missing file.
  std::int64_t offset;
  std::string text;
};

// Turns a report into values that can be compared in one step. Order and number are kept, so a
// test fails on a finding too many as well as on one too few or in another place. A report without
// findings gives an empty vector.
std::vector<Expected> found(const InspectReport& report, const std::string& dir) {
  std::vector<Expected> out;
  for (const InspectFinding& f : report.findings) {
    out.push_back({replaceAll(f.file, dir, ""), f.record, f.offset, f.text});
  }
  return out;
}

// GoogleTest finds this through the namespace of Expected and uses it when a comparison fails.
// Without it the failure would show the bytes of the struct instead of file, message, offset and
// text.
void PrintTo(const Expected& e, std::ostream* os) {
  *os << "{" << e.file << ", " << e.record << ", " << e.offset << ", \"" << e.text << "\"}";
}
// EXPECT_EQ on two vectors compares them element by element and needs this operator. All four
// fields take part, the wording of the text included, so a changed message in the checker has to
// be changed in the tables here too.
bool operator==(const Expected& a, const Expected& b) {
  return a.file == b.file && a.record == b.record && a.offset == b.offset && a.text == b.text;
}

// A test name made of a case name: letters and digits, the rest "_".
template <typename Case>
std::string testNameOf(const ::testing::TestParamInfo<Case>& info) {
  // "index record points" would become "index_record_points". GoogleTest accepts just letters,
  // digits and underscores in such names and wants them unique within one suite, so two rows of a
  // table must not differ in punctuation alone.
  std::string name = info.param.name;
  for (char& c : name) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // have for bytes above 127.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Overwrites bytes given as hex at offset.
void patch(std::string& bytes, std::size_t offset, std::string_view hex) {
  // The replacement is as long as what it covers, so the bytes behind it keep their offsets. The
  // range has to lie inside the string: a patch that reaches over the end would lengthen the file,
  // and an offset beyond the end throws. Numbers are given as they are stored, low byte first:
  // "06010000" is 262. Blanks between the digits are allowed.
  const std::string with = fromHex(hex);
  bytes.replace(offset, with.size(), with);
}

// The files of the known JAM base, to be damaged before they are written.
struct JamFiles {
  // The defaults are the undamaged base, on which check finds nothing. A row of the table changes
  // one thing in its own copy, so what is found afterwards comes from that change.
  std::string jhr = kFixedHeader + kHeader5 + kHeader7;
  std::string jdt = kText;
  std::string jdx = kIndex;
  std::string jlr = kLastRead;
  // Set to false to leave the file out altogether, which is another finding than a file that is
  // there but empty or torn.
  bool withLastRead = true;
};

// Offsets in the known base: header 5 at 1024, header 7 at 1361; index
// record of message n at 8 * (n - 5).
constexpr std::size_t kAt5 = 1024;
// Header 5 takes 1361 - 1024 = 337 bytes: 76 fixed ones and 261 of subfields. Raising its subfield
// length to 262 leaves one byte after the last subfield, and that byte is at this offset.
constexpr std::size_t kAt7 = 1361;
// A follow-up finding. When damage makes one of the two messages unreachable, the count stored at
// offset 12 of the fixed header still says 2, so the same row has to expect this text as well.
const std::string kActive1 = "active count is 2, the index holds 1 active message";

// One row of the table below: a name that becomes the test name, the change, and the complete list
// of findings it must lead to.
struct JamDamage {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; what they
  // change is reached through the argument.
  void (*damage)(JamFiles&);
  // In the order in which the checker reports: what it meets on its walk through the records
  // first, the active count after it. A row whose damage has consequences lists those too.
  std::vector<Expected> expected;
};

// Some of the numbers: an index record keeps the header offset in its bytes 4 to 7, so "F0FF0000"
// is 65520, far past 1482, and "64000000" is 100, inside the fixed header. Header 7 has 45 bytes
// of subfields; 46 therefore runs over the end of the file, and a subfield starting 25 bytes in
// has 45 - 25 - 8 = 12 left for data, so 13 is too much. With the text file cut to 30 bytes, the 8
// bytes at offset 24 no longer fit.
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

// Joins the fixture with a row of the table, which GetParam() returns.
class JamDamageTest : public TavmsgTest, public ::testing::WithParamInterface<JamDamage> {};

// The report is compared first, through the library's own call, as it gives findings as values;
// the command is run after that for its exit code. Both have to see the same files, so nothing is
// written between them.
TEST_P(JamDamageTest, EachDamageIsFoundWhereItIs) {
  JamFiles files;
  GetParam().damage(files);
  dir_.write("AREA.JHR", files.jhr);
  dir_.write("AREA.JDT", files.jdt);
  dir_.write("AREA.JDX", files.jdx);
  // The other three files are needed to read the base at all; this one may be missing, which is a
  // finding and no reason to give up.
  if (files.withLastRead) dir_.write("AREA.JLR", files.jlr);
  InspectReport report;
  EXPECT_EQ(inspectBase(host_, ShortText(jam()), report), InspectOutcome::kInconsistent);
  EXPECT_EQ(found(report, dir_.path()), GetParam().expected);
  // Exit code 1 says the base was read and found inconsistent, in contrast to 2 for a base that
  // could not be read.
  EXPECT_EQ(run({"check", jam()}).code, 1);
  // What can be read of a damaged base is still listed and shown.
  EXPECT_EQ(run({"list", jam()}).code, 0);
  // Exit code 0 is asked of show even where one of the messages cannot be reached any more, as
  // --all takes those that can be read and names no number that could be missing.
  EXPECT_EQ(run({"show", jam(), "--all"}).code, 0);
}

// Makes one test of each row, named by testNameOf, so a failure names the damage and a single row
// can be run on its own.
INSTANTIATE_TEST_SUITE_P(Damages, JamDamageTest, ::testing::ValuesIn(kJamDamages),
                         testNameOf<JamDamage>);

// A base that cannot be read at all is exit code 2, with the reason.
TEST_F(TavmsgTest, AJamBaseThatCannotBeReadEndsWithTwo) {
  // Unlike the rows above, these cases give no findings but a reason, searched for inside the
  // error output because the command puts its own words before it.
  struct Case {
    const char* name;
    void (*damage)(JamFiles&);
    bool withIndex;
    std::string reason;
  };
  // Cut to 1000 bytes, the header file is shorter than the fixed header, so nothing in it can be
  // relied on. The missing index is named in lower case, the form looked for when no file is
  // there.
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
      // The cases share one scratch directory, and the case before has written this file. Merely
      // not writing it again would leave a complete base.
      std::remove(dir_.file("AREA.JDX").c_str());
    }
    for (const char* command : {"check", "stat"}) {
      const Outcome r = run({command, jam()});
      EXPECT_EQ(r.code, 2);
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      // The reason belongs to the error stream; a script that reads the output must not find half
      // a report there.
      EXPECT_EQ(r.out, "");
    }
  }
  // A base with no file at all ends with the same code for list.
  EXPECT_EQ(run({"list", "J" + dir_.file("NONE")}).code, 2);
}

// A base written, changed and removed from by this library itself shows no
// inconsistency: removed messages, a message without recipient (its index
// CRC is that of "no message" too), a text long enough to spill.
TEST_F(TavmsgTest, NoFindingOnABaseThisLibraryWrote) {
  // Saves four messages, removes the second and marks the fourth received, then checks the result.
  // This guards the checker against calling something wrong that the library itself writes in
  // normal use.
  BaseHandle base;
  // The leading letter of the identifier chooses the format; from here on the test works through
  // the common interface.
  ASSERT_TRUE(makeMessageBase(host_, base, ShortText(jam())));
  ASSERT_EQ(base->createBase(0, 0), 0);
  ASSERT_EQ(base->openBase(), 0);
  // Fills and saves one message. A failed ASSERT_EQ in a lambda leaves the lambda, not the test,
  // and it compiles just because the lambda returns nothing.
  const auto save = [&](const char* to, std::size_t textBytes) {
    base->beginNewMessage();
    base->setSenderName("Writer");
    base->setRecipientName(to);
    base->setSubject("Subject");
    base->appendControlLine("\x01MSGID: 2:450/1 00000001");
    // The first line takes up to 200 characters, and the loop below adds lines of 200 until
    // textBytes is reached. For 9000 that is one line of x and 44 of y, 9000 characters without
    // the line ends; for 10 the loop does not run.
    base->appendLine(ShortText(std::string(std::min<std::size_t>(textBytes, 200), 'x')));
    for (std::size_t n = 200; n < textBytes; n += 200) base->appendLine(std::string(200, 'y'));
    ASSERT_EQ(base->saveMessage(), 0);
  };
  save("All", 10);
  save("Sysop", 9000);
  save("", 10);
  save("Bob", 10);
  // scanFrom() moves to the message and loadHeader() reads it before it is removed. Message 2 is
  // the long one, so its removal leaves a large unused stretch in the text file.
  base->scanFrom(2);
  base->loadHeader();
  ASSERT_EQ(base->removeMessage(), 0);
  // The header has to be loaded before the flag is changed, since updateHeader() writes back the
  // message the base currently holds.
  base->scanFrom(4);
  base->loadHeader();
  base->setReceivedFlag(true);
  base->updateHeader();
  // Closed before tavmsg looks at the files, so that the check sees a finished base and not one
  // still in use.
  ASSERT_TRUE(closeMessageBase(base));

  const Outcome check = run({"check", jam()});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_EQ(check.out, "JAM base <dir>/AREA: no inconsistencies\n");
  InspectReport report;
  ASSERT_EQ(inspectBase(host_, ShortText(jam()), report), InspectOutcome::kClean);
  // Looks a figure up by name, so the test does not depend on the order of the list. A name that
  // is not there gives -1, which no expectation below accepts.
  const auto figure = [&](const std::string& name) {
    for (const InspectFigure& f : report.figures) {
      if (f.name == name) return f.value;
    }
    return std::int64_t{-1};
  };
  // Four messages saved, one removed.
  EXPECT_EQ(figure("active messages"), 3);
  EXPECT_EQ(figure("removed messages"), 1);
  // The removed text has 9000 characters and its line ends on top, hence "at least" and not an
  // exact number.
  EXPECT_GE(figure("free text bytes"), 9000);
}

// The damage gets the directory rather than strings of bytes, because here the trouble lies in
// additional files, links and directories and not in changed bytes of the two known messages.
struct FidoDamage {
  const char* name;
  void (*damage)(ScratchDir&);
  std::vector<Expected> expected;
};

// Each row adds one entry next to the two good messages and expects one finding. "01.msg" and
// "1.msg" both mean message 1, so the second is reported with the name of the other. A last-read
// file of three bytes holds one whole word and half of another, which starts at offset 2.
const FidoDamage kFidoDamages[] = {
    {"short header", [](ScratchDir& d) { d.write("fido/4.msg", std::string(100, 'a')); },
     {{"fido/4.msg", 4, 0, "header is 100 bytes, shorter than the 190 of a message header"}}},
    {"two files for one number",
     [](ScratchDir& d) { d.write("fido/01.msg", rawMessageBytes(RawMessage{})); },
     {{"fido/1.msg", 1, -1, "a second file for message 1 (also 01.msg)"}}},
    {"subject without its zero byte",
     [](ScratchDir& d) {
       // The subject field is 72 bytes long and starts at offset 72, behind two names of 36 bytes.
       // A subject of 72 characters fills it to the last byte and leaves no room for the zero that
       // should end it.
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
    // Entries named like messages that are no files: never opened (a
    // named pipe would block every reader), each named with its kind.
    {"named pipe", [](ScratchDir& d) { ::mkfifo(d.file("fido/2.msg").c_str(), 0666); },
     {{"fido/2.msg", 2, -1, "is a named pipe, not a message file"}}},
    {"link that leads nowhere",
     [](ScratchDir& d) { ::symlink(d.file("gone.msg").c_str(), d.file("fido/4.msg").c_str()); },
     {{"fido/4.msg", 4, -1, "is a symbolic link that leads nowhere, not a message file"}}},
    {"directory", [](ScratchDir& d) { d.makeDir("fido/5.MSG"); },
     {{"fido/5.MSG", 5, -1, "is a directory, not a message file"}}},
    {"link to a directory",
     [](ScratchDir& d) { ::symlink(d.file("fido").c_str(), d.file("fido/6.msg").c_str()); },
     {{"fido/6.msg", 6, -1, "is a symbolic link to a directory, not a message file"}}},
};

// Adds the rows of the Fido table to the common fixture.
class FidoDamageTest : public TavmsgTest, public ::testing::WithParamInterface<FidoDamage> {};

// The known messages are written first and the damage comes on top, so a row can refer to message
// 1, as the case of two files for one number does.
TEST_P(FidoDamageTest, EachDamageIsFoundWhereItIs) {
  writeKnownFido();
  GetParam().damage(dir_);
  InspectReport report;
  EXPECT_EQ(inspectBase(host_, ShortText(fido()), report), InspectOutcome::kInconsistent);
  EXPECT_EQ(found(report, dir_.path()), GetParam().expected);
  EXPECT_EQ(run({"check", fido()}).code, 1);
  // list and show have to pass over entries that are not regular files just as the checker does.
  // If one of them opened the named pipe, this test would hang instead of failing.
  EXPECT_EQ(run({"list", fido()}).code, 0);
  EXPECT_EQ(run({"show", fido(), "--all"}).code, 0);
}

INSTANTIATE_TEST_SUITE_P(Damages, FidoDamageTest, ::testing::ValuesIn(kFidoDamages),
                         testNameOf<FidoDamage>);

// A message file that refuses to be read is a finding of its own; the
// other messages are still checked.
TEST_F(TavmsgTest, AnUnreadableFidoMessageIsAFinding) {
  // The files are in order here; the trouble comes from the host, which answers reads of one
  // message with an error.
  writeKnownFido();
  host_.addFault({FaultOp::kRead, "fido/1.msg", 1, true, FaultKind::kIoError});
  InspectReport report;
  EXPECT_EQ(inspectBase(host_, ShortText(fido()), report), InspectOutcome::kInconsistent);
  // An ASSERT, because the lines below take the first element and must not do so on an empty
  // vector.
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].record, 1);
  // rfind with position 0 asks whether the text starts with these words. What follows them is the
  // host's own wording of the error and is left open.
  EXPECT_EQ(report.findings[0].text.rfind("cannot be read: ", 0), 0u) << report.findings[0].text;
  // A missing directory leaves nothing to check, so the code is 2; one unreadable file among
  // others was a finding.
  EXPECT_EQ(run({"check", "F" + dir_.file("missing")}).code, 2);
}

// ---------------------------------------------------------------------------
// Squish: the known-answer base and its damages.

// The files of the known Squish base (published lengths: frames at 256,
// 529 (free) and 857, end of data 1175), to be damaged before they are
// written as SQ.SQD, SQ.SQI and SQ.SQL.
struct SquishFiles {
  // Has to stay before the two members below: they are initialised from it, and members are
  // initialised in the order of their declaration.
  HandBase hand{kLayouts[0]};
  std::string sqd = hand.sqd;
  std::string sqi = hand.sqi;
  // Two slots of four bytes, holding 3 and 1. Cut to six bytes by a damage row, the file keeps one
  // whole slot and two bytes of the next, which starts at offset 4.
  std::string sql = le32(3) + le32(1);
};

// Kept apart from the common fixture so that the files and the area argument of the Squish tests
// have short names of their own.
class SquishTavmsgTest : public TavmsgTest {
 protected:
  // Writes all three files each time, so a test that loops over cases gets back what an earlier
  // case has changed or removed.
  void writeSquish(const SquishFiles& files) {
    dir_.write("SQ.SQD", files.sqd);
    dir_.write("SQ.SQI", files.sqi);
    dir_.write("SQ.SQL", files.sql);
  }
  std::string squish() const { return "S" + dir_.file("SQ"); }
};

// Message 3 keeps its number although the message before it is gone: the list goes from 1 to 3,
// and the highest number is 3 with two messages. "Hello" and "Body text" with one line end each
// give the sizes 6 and 10.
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
  // The frames explain the numbers. Each has a 28-byte header: message 1 runs from 256 over 28 +
  // 245 to 529, the free frame over 28 + 300 to 857, message 3 over 28 + 290 to 1175, the end of
  // data and of the file. Free bytes are counted without the frame header, hence 300. Two index
  // records of 12 bytes make 24, and 6 + 10 bytes of text make 16.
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
// 256 + 28 + 245: it begins right behind the frame of message 1, so a longer length in that frame
// overlaps it.
constexpr std::size_t kFreeFrame = 529;
// 529 + 28 + 300. Its message is 290 bytes long, 238 of header and 52 of control information and
// text, the limit that one of the rows goes over.
constexpr std::size_t kFrame3 = 857;
// Shared by the rows whose link or record points past the end; each puts the wrong offset before
// it.
const std::string kOutside = "outside the data file (1175 bytes)";

// A row like that of the JAM table, with one more field for bases the library refuses to open.
struct SquishDamage {
  const char* name;
  void (*damage)(SquishFiles&);
  // An index record turned away from message 3 brings a second finding, since the frame at 857 is
  // then a message without a record. The finding of the index file comes first. Both are listed,
  // as the comparison allows no extra one.
  std::vector<Expected> expected;
  // The library still opens the base, so list and show work.
  bool opens = true;
};

// Numbers are stored low byte first: "9001" is 400, above the 356 allowed, "2C010000" is 300, and
// 256 + 28 + 300 = 584 reaches into the frame at 529. "70110100" is 70000, "11020000" is 529, the
// free frame. The message count row sets both the count and the highest message to 3, and the free
// chain row sets both ends to 256; with one of the two changed alone, the fields would contradict
// each other and another finding would come up.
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

// Same steps as for JAM: report as values, then the exit codes of the commands on the same files.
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
  // A base header with an impossible length cannot be opened for reading messages, so list and
  // show end with 2 there, although check can still say what is wrong and ends with 1.
  EXPECT_EQ(run({"list", squish()}).code, listed);
  EXPECT_EQ(run({"show", squish(), "--all"}).code, listed);
}

INSTANTIATE_TEST_SUITE_P(Damages, SquishDamageTest, ::testing::ValuesIn(kSquishDamages),
                         testNameOf<SquishDamage>);

// A base the library refuses with a code of its format's own is named with
// the format's text for the code, not a host's generic one.
TEST_F(SquishTavmsgTest, ABaseThatDoesNotOpenIsRefusedWithTheFormatsReason) {
  // The base header length of 400 is the value the checker reports as a finding. Here the subject
  // is what list says when opening fails for it.
  SquishFiles files;
  patch(files.sqd, 0, "9001");
  writeSquish(files);
  const Outcome list = run({"list", squish()});
  EXPECT_EQ(list.code, 2);
  EXPECT_EQ(list.err, "tavmsg: cannot open the Squish base <dir>/SQ: the base header gives a "
                      "length it cannot have\n");
}

// The known base in each stored shape (lengths stored as 0, a 32-byte frame
// header) is clean too.
TEST_F(SquishTavmsgTest, EveryShapeOfTheKnownBaseIsClean) {
  // The files are written under the same names in each round, so a shape replaces the one before
  // it. No last-read file is written, and the base must still be clean: for Squish a missing one
  // is no finding, while for JAM it is.
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const HandBase hand(layout);
    dir_.write("SHAPE.SQD", hand.sqd);
    dir_.write("SHAPE.SQI", hand.sqi);
    InspectReport report;
    EXPECT_EQ(inspectBase(host_, ShortText("S" + dir_.file("SHAPE")), report),
              InspectOutcome::kClean);
    // Looks redundant after the outcome, but on a failure it prints the findings themselves.
    EXPECT_EQ(found(report, dir_.path()), std::vector<Expected>{});
  }
}

// A base that cannot be read at all is exit code 2, with the reason.
TEST_F(SquishTavmsgTest, ABaseThatCannotBeReadEndsWithTwo) {
  // The cases in which there is no sound starting point: a data file too short for its header, or
  // no index.
  struct Case {
    const char* name;
    void (*damage)(SquishFiles&);
    bool withIndex;
    std::string reason;
  };
  // With 100 bytes not even the start of the base header is complete. With 200 its stored length
  // can be read, and the 256 found there is more than the file has; so the two cases give
  // different reasons.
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
    // The index has just been written with the other files, so it is taken away again for the one
    // case that needs it missing.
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
    // Whatever the reason given for a base that is not there, it must not be the answer "not
    // built".
    EXPECT_EQ(r.err.find("not built"), std::string::npos) << r.err;
  }
}

// A base written, removed from, purged and updated by this library itself
// shows no inconsistency: a free frame reused, a received message's hash
// 0, the oldest messages purged to the maximum.
TEST_F(SquishTavmsgTest, NoFindingOnABaseThisLibraryWrote) {
  // Eight messages are saved into a base that keeps at most five. Five come first, the second is
  // removed, and three more follow, so the test passes through reuse of a free frame, purging and
  // a header update before the check.
  BaseHandle base;
  ASSERT_TRUE(makeMessageBase(host_, base, ShortText(squish())));
  // The first argument is the maximum number of messages; the other Squish test here passes 0 and
  // keeps several hundred.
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
  // By now 1 and 3 have been purged and 2 was removed, so message 4, to Bob, is the oldest left.
  // Marking it received changes its index record too, and the checker has to accept the hash 0 it
  // gets.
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
  // Eight saved, less one removed and two purged, leaves five. Message identifiers are not given
  // out twice, so the highest is 8 and the next 9 although five messages remain.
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
  // Builds a base big enough that records lie across the borders of the checker's reads, checks
  // it, and then damages its very last frame.
  BaseHandle base;
  ASSERT_TRUE(makeMessageBase(host_, base, ShortText(squish())));
  ASSERT_EQ(base->createBase(0, 0), 0);
  ASSERT_EQ(base->openBase(), 0);
  // A message has five lines of 200 characters. With line ends, a 238-byte message header and a
  // 28-byte frame header it takes about 1271 bytes, so 450 of them give some 570,000, above the
  // 524,288 asserted further down.
  for (int n = 1; n <= 450; ++n) {
    base->beginNewMessage();
    base->setRecipientName(n % 2 == 0 ? "All" : "Sysop");
    base->appendLine(ShortText(std::string(200, static_cast<char>('a' + n % 26))));
    for (int line = 0; line < 4; ++line) base->appendLine(std::string(200, 'z'));
    ASSERT_EQ(base->saveMessage(), 0);
  }
  // Removes 7, 14 and so on up to 448, which is 64 messages. No two of them are neighbours, so the
  // free frames lie scattered among those of the messages. Removing one does not renumber the
  // rest, so n can go on counting by sevens.
  for (int n = 7; n <= 450; n += 7) {
    base->scanFrom(n);
    base->loadHeader();
    ASSERT_EQ(base->removeMessage(), 0);
  }
  ASSERT_TRUE(closeMessageBase(base));
  // Makes sure the base really is larger than the reads. Should the messages be made smaller one
  // day, this fails instead of letting the test pass without testing its subject.
  ASSERT_GT(host_.fileSize(dir_.file("SQ.sqd")), 2 * 256 * 1024);
  InspectReport report;
  EXPECT_EQ(inspectBase(host_, ShortText(squish()), report), InspectOutcome::kClean);
  EXPECT_EQ(found(report, dir_.path()), std::vector<Expected>{});
  // The figures are taken by position below, in the order stat prints them: message count, index
  // records, message frames, free frames.
  ASSERT_GE(report.figures.size(), 4u);
  EXPECT_EQ(report.figures[1].value, 450 - 64);  // index records
  EXPECT_EQ(report.figures[3].value, 64);        // free frames

  // The last frame shrunk to 10 bytes at the very end of the file.
  std::string sqd = dir_.read("SQ.sqd");
  // Offset 108 of the base header holds the last frame of the message chain, which is also the
  // last in the file, as message 450 was added at the end and not removed.
  const std::uint32_t last = le32At(sqd, 108);
  // Keeps the 28-byte frame header and 10 bytes behind it, too few for the 238 bytes of a message
  // header.
  sqd.resize(last + 28 + 10);
  // Sets the frame length to the 10 bytes really there. The message length, four bytes further on,
  // keeps its old large value; that contradiction is what has to be found.
  patch(sqd, last + 12, "0A000000");
  // The end of data moves with the shortened file. Otherwise it would point past the end and add a
  // finding of its own, and the test expects exactly one.
  sqd.replace(120, 4, le32(static_cast<std::uint32_t>(sqd.size())));
  dir_.write("SQ.sqd", sqd);
  EXPECT_EQ(inspectBase(host_, ShortText(squish()), report), InspectOutcome::kInconsistent);
  ASSERT_EQ(report.findings.size(), 1u);
  // Offset 16 in the frame is the message length. The finding points there and not at the frame
  // length, which is right for the bytes that are left.
  EXPECT_EQ(report.findings[0].offset, last + 16);
  EXPECT_NE(report.findings[0].text.find("is more than the frame length 10"), std::string::npos)
      << report.findings[0].text;
}

// ---------------------------------------------------------------------------
// --json read back.

std::vector<JsonValue> jsonLines(const std::string& out) {
  // The JSON output is one object to a line, so each line has to parse alone. The function returns
  // a value and so cannot use ASSERT; a line that fails is reported and still added, which keeps
  // the count equal to the number of lines.
  std::vector<JsonValue> values;
  for (const std::string& line : linesOf(out)) {
    JsonValue value;
    EXPECT_TRUE(JsonReader::parse(line, value)) << line;
    EXPECT_EQ(value.kind, JsonValue::Kind::kObject) << line;
    values.push_back(value);
  }
  return values;
}

// Takes the text of each item and leaves its kind unchecked; it is meant for arrays of strings
// such as flags, control lines and text lines.
std::vector<std::string> textsOf(const JsonValue& array) {
  std::vector<std::string> texts;
  for (const JsonValue& item : array.items) texts.push_back(item.text);
  return texts;
}

// Reads the output with a separate JSON reader and compares values, so neither the order of the
// fields nor the spacing matters.
TEST_F(TavmsgTest, JsonListAndShowReadBackAsTheMessages) {
  writeKnownFido();
  const std::vector<JsonValue> list = jsonLines(run({"list", "--json", fido()}).out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["number"].number, 1);
  // JSON text is UTF-8 whatever the terminal: this run did not ask for a UTF-8 terminal, yet the
  // code page letter comes out converted.
  EXPECT_EQ(list[0]["to"].text, "Bob J\xC3\xA4ger");  // code page 437 0x84 as UTF-8
  EXPECT_EQ(list[0]["date"].text, "2024-01-02");
  EXPECT_EQ(list[0]["time"].text, "03:04");
  EXPECT_EQ(textsOf(list[0]["flags"]), (std::vector<std::string>{"private", "export-pending"}));
  EXPECT_EQ(list[0]["size"].number, 21);
  EXPECT_EQ(list[1]["subject"].text, "Echo");

  // The option stands behind the number here and before the area in other calls; both places have
  // to work.
  const std::vector<JsonValue> show = jsonLines(run({"show", fido(), "1", "--json"}).out);
  ASSERT_EQ(show.size(), 1u);
  EXPECT_EQ(show[0]["origin"].text, "2:450/1.3");
  EXPECT_EQ(show[0]["destination"].text, "2:5020/2");
  // The control lines come without their leading byte 1, and the array keeps their stored order.
  EXPECT_EQ(textsOf(show[0]["control"]),
            (std::vector<std::string>{"INTL 2:5020/2 2:450/1", "FMPT 3", "MSGID: 2:450/1.3 abcd"}));
  // The text is an array of lines without line ends. The blank line stays as an empty string, so
  // the text can be put together again.
  EXPECT_EQ(textsOf(show[0]["text"]), (std::vector<std::string>{"Hello Bob,", "", "see you."}));
}

// Quotes, backslashes and control bytes of a stored text survive the trip.
TEST_F(TavmsgTest, JsonKeepsEveryByteOfAText) {
  // The message holds the characters JSON has to escape: quote, backslash, tab, and control bytes
  // in the text. After parsing they must be the same bytes as before.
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
  // A stored escape sequence such as this one, which clears a screen, must not act on the terminal
  // of whoever reads the message. JSON keeps the byte, since it is escaped there.
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  // The three bytes are the UTF-8 form of the left arrow, the graphic of byte 0x1B in code page
  // 437.
  EXPECT_NE(text.out.find("Escape \xE2\x86\x90[2J"), std::string::npos) << text.out;
}

// Two independent damages, so that one finding belongs to a message and the other to the file as a
// whole.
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
  // The file is given with its path, unlike in the tables of this test, where found() has cut the
  // directory off.
  EXPECT_EQ(findings[0]["file"].text, "<dir>/AREA.JDX");
  EXPECT_EQ(findings[0]["record"].number, 5);
  EXPECT_EQ(findings[0]["offset"].number, 0);
  // The active count belongs to no message, so the record is null. Zero would not do, because a
  // number there would read as a message.
  EXPECT_EQ(findings[1]["record"].kind, JsonValue::Kind::kNull);
  EXPECT_EQ(findings[1]["offset"].number, 12);
  EXPECT_EQ(findings[1]["text"].text, "active count is 3, the index holds 2 active messages");

  const std::vector<JsonValue> stat = jsonLines(run({"stat", "--json", jam()}).out);
  ASSERT_EQ(stat.size(), 1u);
  EXPECT_EQ(stat[0]["format"].text, "JAM");
  EXPECT_EQ(stat[0]["messages"].number, 2);
  EXPECT_EQ(stat[0]["oldest"].text, "2024-01-02 03:04");
  // In JSON the names of the figures have underscores for blanks: "free text bytes" becomes
  // free_text_bytes.
  EXPECT_EQ(stat[0]["free_text_bytes"].number, 0);
  // stat counts the same inconsistencies that check lists.
  EXPECT_EQ(stat[0]["inconsistencies"].number, 2);
}

// Read only: no command writes, creates, removes or locks anything.
TEST_F(TavmsgTest, NoCommandWritesOrLocks) {
  // The test adds a fault for each operation that changes something, runs the commands, and asks
  // at the end that none of these operations was called.
  writeKnownJam();
  writeKnownFido();
  const std::vector<FaultOp> changes = {FaultOp::kWrite, FaultOp::kLock, FaultOp::kCreateUnique,
                                        FaultOp::kTruncate, FaultOp::kRemove, FaultOp::kRename,
                                        FaultOp::kMakeDirectory, FaultOp::kSync};
  // Added after the base has been written and in the order of changes, so that callsSeen(i)
  // belongs to changes[i].
  for (const FaultOp op : changes) host_.addFault({op, "", 1, true});
  for (const std::string& area : {jam(), fido()}) {
    for (const char* command : {"list", "check", "stat"}) {
      SCOPED_TRACE(std::string(command) + " " + area);
      // Less than 2 means the base could be read; whether there are findings is not the question
      // here.
      EXPECT_LT(run({command, area}).code, 2);
    }
    EXPECT_EQ(run({"show", area, "--all"}).code, 0);
  }
  // This is the real proof. The exit codes alone would also be right if a command tried to write
  // and passed over the failure.
  for (std::size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(host_.callsSeen(i), 0) << i;
}

// A base this process may not write (another user's, a read-only copy) is
// listed, shown and checked all the same.
TEST_F(TavmsgTest, ReadsABaseItMayNotWrite) {
  // The output of a run without the fault serves as the expectation, so the comparison also
  // notices a command that ends with 0 but shows less.
  writeKnownJam();
  writeKnownFido();
  std::vector<std::string> expected;
  const std::vector<std::vector<std::string>> commands = {
      {"list", jam()}, {"show", jam(), "--all"}, {"check", jam()},
      {"list", fido()}, {"show", fido(), "--all"}, {"check", fido()}};
  // Has to come before the fault is added, or both runs would go the same restricted way.
  for (const auto& args : commands) expected.push_back(run(args).out);
  host_.addFault({FaultOp::kOpenWritable, "", 1, true, FaultKind::kAccessDenied});
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i][0] + " " + commands[i][1]);
    const Outcome r = run(commands[i]);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, expected[i]);
  }
  // Shows that opening for writing was tried and refused at least once. Without this the test
  // would pass even if the fault never took effect.
  EXPECT_GT(host_.callsSeen(0), 0);
}

// Setting both the count and the highest message to 3 keeps those two in step, so the header gives
// one finding; the changed recipient hash in the index gives the other.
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
  // The index comes before the base header here although its damage was applied second: the order
  // is that of the checker.
  EXPECT_EQ(findings[0]["file"].text, "<dir>/SQ.SQI");
  EXPECT_EQ(findings[0]["record"].number, 1);
  EXPECT_EQ(findings[0]["offset"].number, 8);
  EXPECT_EQ(findings[1]["record"].kind, JsonValue::Kind::kNull);
  EXPECT_EQ(findings[1]["offset"].number, 4);
  EXPECT_EQ(findings[1]["text"].text, "message count is 3, the index holds 2 records");

  const std::vector<JsonValue> stat = jsonLines(run({"stat", "--json", squish()}).out);
  ASSERT_EQ(stat.size(), 1u);
  EXPECT_EQ(stat[0]["format"].text, "Squish");
  // The figure is the count stored in the base header, so it shows the damaged 3 and not the two
  // messages that exist.
  EXPECT_EQ(stat[0]["message_count"].number, 3);
  EXPECT_EQ(stat[0]["free_bytes"].number, 300);
  EXPECT_EQ(stat[0]["last_read_slots"].number, 2);
  EXPECT_EQ(stat[0]["inconsistencies"].number, 2);
}

// Read only: no command writes, creates, removes or locks anything.
TEST_F(SquishTavmsgTest, NoCommandWritesOrLocks) {
  // The Squish counterpart of the JAM and Fido test above; this base has no findings, so the codes
  // have to be 0.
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
  // As for JAM and Fido: outputs are recorded first, then opening for writing is refused and the
  // same commands are compared, stat among them.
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
// Ezycom: the known-answer message directory (areas 1 and 101).

class EzycomTavmsgTest : public TavmsgTest {
 protected:
  // The known directory, changed by damage before it is written.
  void writeEzycom(const EzycomFiles& files = knownEzycomFiles()) {
    // The files go under "ezy" so that a test can speak of the directory itself as well as of what
    // is in it.
    dir_.makeDir("ezy");
    for (const auto& [name, bytes] : files) {
      // A name such as "AREA1/MsgH001.Bbs" needs its directory first. The part before the slash is
      // made for each such file, also when an earlier one has already brought it into being.
      if (name.find('/') != std::string::npos) dir_.makeDir("ezy/" + name.substr(0, name.find('/')));
      dir_.write("ezy/" + name, bytes);
    }
  }
  // Area 1 of it, or the whole directory.
  std::string area1() const { return "E0001" + dir_.file("ezy/"); }
  // The letter directly followed by the path, without the four digits of an area, stands for the
  // whole directory.
  std::string whole() const { return "E" + dir_.file("ezy/"); }
};

// Area 1 is taken through the four commands, then the directory as a whole is checked and counted.
TEST_F(EzycomTavmsgTest, ListsShowsChecksAndCountsTheKnownArea) {
  writeEzycom();
  const Outcome list = run({"list", area1()});
  EXPECT_EQ(list.code, 0) << list.err;
  // The deleted message is still listed, with a D among its flags, and shown as well. Two lines of
  // 8 characters with their ends give the size 18.
  EXPECT_EQ(list.out, R"(Ezycom base 0001<dir>/ezy/: 2 messages, highest number 2
   NUM DATE             FLAGS   SIZE FROM                 TO                   SUBJECT
     1 2026-03-07 09:05 --LD-      6 Ann                  All                  Hi
     2 1999-12-31 23:59 PR---     18 Bob                  Sysop                Re: Hi
)");
  const Outcome show = run({"show", area1(), "--all"});
  EXPECT_EQ(show.code, 0) << show.err;
  EXPECT_EQ(show.out, R"(Message 1
From:    Ann, 2:450/1
To:      All
Subject: Hi
Date:    2026-03-07 09:05
Flags:   local deleted
Replies: to 0, first 2, next 0

First

Message 2
From:    Bob, 2:450/1
To:      Sysop, 2:450/10
Subject: Re: Hi
Date:    1999-12-31 23:59
Flags:   private received crash kill-sent
Replies: to 1, first 0, next 0

Line one
Line two

)");
  const Outcome check = run({"check", area1()});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_EQ(check.out, "Ezycom base 0001<dir>/ezy/: no inconsistencies\n");
  // Each stored text has a byte 0 at its end that is not shown: 18 + 1 = 19 active bytes and 6 + 1
  // = 7 deleted ones fill the 26 bytes of the text file, while 24 are shown. Two header records of
  // 186 bytes make 372.
  const Outcome stat = run({"stat", area1()});
  EXPECT_EQ(stat.code, 0) << stat.err;
  EXPECT_EQ(stat.out, R"(Ezycom base 0001<dir>/ezy/
oldest                  1999-12-31 23:59
newest                  2026-03-07 09:05
messages                2
highest number          2
text bytes shown        24
areas                   1
header records          2
deleted messages        1
active text bytes       19
deleted text bytes      7
unreferenced text bytes 0
header file bytes       372
text file bytes         26
counted messages        2
areas marked for export 0
fast records            0
inconsistencies         0
)");

  // The directory alone (as a plain path gives it) is checked whole: both
  // areas, and the fast record of area 101 against that area.
  InspectReport report;
  EXPECT_EQ(inspectBase(host_, ShortText(whole()), report), InspectOutcome::kClean);
  // The plain path has no slash at its end and gives the same name as the identifier, with the
  // slash added.
  EXPECT_EQ(run({"check", dir_.file("ezy")}).out, "Ezycom base <dir>/ezy/: no inconsistencies\n");
  // Name and value are joined into one string each, so a single comparison covers the list, its
  // order and its completeness. Area 101 adds one header record (558 = 3 * 186) and 5 text bytes
  // (31 = 26 + 5).
  std::vector<std::string> figures;
  for (const InspectFigure& f : report.figures) {
    figures.push_back(f.name + " " + std::to_string(f.value));
  }
  EXPECT_EQ(figures, (std::vector<std::string>{
                         "areas 2", "header records 3", "deleted messages 1",
                         "active text bytes 24", "deleted text bytes 7",
                         "unreferenced text bytes 0", "header file bytes 558",
                         "text file bytes 31", "counted messages 3",
                         "areas marked for export 1", "fast records 1"}));
  // Messages are listed an area at a time.
  const Outcome many = run({"list", dir_.file("ezy")});
  // A list needs a single area, so the directory alone is refused with code 2, and the message
  // gives an example that can be typed in.
  EXPECT_EQ(many.code, 2);
  EXPECT_EQ(many.err, "tavmsg: the Ezycom base <dir>/ezy/ holds many areas: name one, as in "
                      "E0001<dir>/ezy/\n");
}

TEST_F(EzycomTavmsgTest, JsonCheckAndStatReadBack) {
  EzycomFiles files = knownEzycomFiles();
  // The count file has a two-byte word for each area, that of area 1 first. Stored low byte first,
  // "0300" is 3.
  patch(files["MsgCount.Bbs"], 0, "0300");
  writeEzycom(files);
  const Outcome check = run({"check", "--json", area1()});
  EXPECT_EQ(check.code, 1);
  const std::vector<JsonValue> findings = jsonLines(check.out);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]["file"].text, "<dir>/ezy/MsgCount.Bbs");
  EXPECT_EQ(findings[0]["record"].kind, JsonValue::Kind::kNull);
  EXPECT_EQ(findings[0]["offset"].number, 0);
  EXPECT_EQ(findings[0]["text"].text, "count of area 1 is 3, its header file holds 2 messages");
  const std::vector<JsonValue> stat = jsonLines(run({"stat", "--json", area1()}).out);
  ASSERT_EQ(stat.size(), 1u);
  EXPECT_EQ(stat[0]["format"].text, "Ezycom");
  EXPECT_EQ(stat[0]["messages"].number, 2);
  EXPECT_EQ(stat[0]["deleted_messages"].number, 1);
  // The word from the count file, shown as stored, next to the 2 messages really in the header
  // file.
  EXPECT_EQ(stat[0]["counted_messages"].number, 3);
  EXPECT_EQ(stat[0]["inconsistencies"].number, 1);
}

// A row like those of the other formats. The damage gets the files by name and can change, add or
// erase them.
struct EzycomDamage {
  const char* name;
  void (*damage)(EzycomFiles&);
  // Offsets count from the start of the file, not of the record: text offset and length of message
  // 2 are at 186 + 4 = 190 and 186 + 8 = 194.
  std::vector<Expected> expected;
  // Checked as the whole directory rather than as area 1.
  bool whole = false;
};

// Header record r of area 1 starts at 186 * r; its text offset is at +4,
// its length at +8.
constexpr std::size_t kEzyAt2 = 186;
// Most rows concern the header file of area 1, so its name is written once.
const char* const kH1 = "ezy/AREA1/MsgH001.Bbs";

// Worked numbers: "14000000" is 20, and 20 bytes from offset 7 end at 27, past the 26 of the text
// file. Byte 25 is the last of that file and has to be 0. The count words are two bytes each, so
// that of area 7 is at 2 * 6 = 12. The fast file holds one good record of 8 bytes, which is why
// added ones are reported from offset 8 on. Its CRC and numbers are stored low byte first.
const EzycomDamage kEzycomDamages[] = {
    {"torn header record",
     [](EzycomFiles& f) { f["AREA1/MsgH001.Bbs"] += "abcde"; },
     {{kH1, -1, 372, "header file ends in a torn record of 5 bytes"}}},
    {"negative text offset",
     [](EzycomFiles& f) { patch(f["AREA1/MsgH001.Bbs"], kEzyAt2 + 4, "FFFFFFFF"); },
     {{kH1, 2, 190, "text offset -1 is negative"}}},
    {"text length without its byte 0",
     [](EzycomFiles& f) { patch(f["AREA1/MsgH001.Bbs"], kEzyAt2 + 8, "00000000"); },
     {{kH1, 2, 194, "text length 0 leaves no room for the ending byte 0"}}},
    {"text past the end of the text file",
     [](EzycomFiles& f) { patch(f["AREA1/MsgH001.Bbs"], kEzyAt2 + 8, "14000000"); },
     {{kH1, 2, 190,
       "text of 20 bytes at offset 7 runs past the end of the text file (26 bytes)"}}},
    {"text not ended by its byte 0",
     [](EzycomFiles& f) { patch(f["AREA1/MsgT001.Bbs"], 25, "21"); },
     {{"ezy/AREA1/MsgT001.Bbs", 2, 25, "text does not end in a byte 0 (its last byte is 21)"}}},
    {"two headers for one text",
     [](EzycomFiles& f) { patch(f["AREA1/MsgH001.Bbs"], kEzyAt2 + 4, "00000000 07000000"); },
     {{kH1, 2, 190, "text at offset 0 overlaps the text of message 1"}}},
    {"name and subject lengths beyond their room",
     [](EzycomFiles& f) {
       // 48 in a field with room for 35, in the first record, so the offset in the file is that in
       // the record.
       patch(f["AREA1/MsgH001.Bbs"], 41, "30");
       // 80 in a field with room for 72, in the second record: 186 + 113 = 299.
       patch(f["AREA1/MsgH001.Bbs"], kEzyAt2 + 113, "50");
     },
     {{kH1, 1, 41, "recipient name length 48 is beyond its room of 35"},
      {kH1, 2, 299, "subject length 80 is beyond its room of 72"}}},
    {"reply numbers beyond the area",
     [](EzycomFiles& f) {
       // The first reply of message 1 becomes 3, one more than the area holds. The other patch
       // makes the reply-to number of message 2 a 9, at the start of its record.
       patch(f["AREA1/MsgH001.Bbs"], 2, "0300");
       patch(f["AREA1/MsgH001.Bbs"], kEzyAt2, "0900");
     },
     {{kH1, 1, 2, "first reply number 3 names no message (the area holds 2)"},
      {kH1, 2, 186, "reply-to number 9 names no message (the area holds 2)"}}},
    {"dates that are none",
     [](EzycomFiles& f) {
       // Low byte first this is 5DA748A0: the upper half is the date, with the year from 1980 on
       // in its top seven bits, then four bits of month and five of day. 5DA7 gives year 46, month
       // 13, day 7.
       patch(f["AREA1/MsgH001.Bbs"], 33, "A048A75D");        // month 13
       // 285D is the year 20 after 1980, month 2, day 29. 2000 was a leap year, so this field must
       // not be reported, and the row expects no finding for it.
       patch(f["AREA1/MsgH001.Bbs"], kEzyAt2 + 37, "00005D28");  // 02-29-2000 is one
       // 265D is the same day one year earlier, which does not exist. The pair shows that the
       // checker knows leap years and does not merely allow 29 days in February.
       patch(f["AREA1/MsgH001.Bbs"], kEzyAt2 + 33, "00005D26");  // 02-29-1999 is none
     },
     {{kH1, 1, 33, "date written 5DA748A0 is no valid date and time"},
      {kH1, 2, 219, "date written 265D0000 is no valid date and time"}}},
    {"count word against the headers",
     [](EzycomFiles& f) { patch(f["MsgCount.Bbs"], 0, "0300"); },
     {{"ezy/MsgCount.Bbs", -1, 0, "count of area 1 is 3, its header file holds 2 messages"}}},
    {"count file without the area's word",
     [](EzycomFiles& f) { f["MsgCount.Bbs"] = "\x02"; },
     {{"ezy/MsgCount.Bbs", -1, 1, "count file has no word for area 1 (it holds 1 byte)"}}},
    {"export pending with the export byte 0",
     [](EzycomFiles& f) { patch(f["AREA1/MsgH001.Bbs"], kEzyAt2 + 30, "38"); },
     {{"ezy/MsgExprt.Bbs", -1, 0,
       "message 2 of area 1 waits for export, but the export byte of the area is 0"}}},
    {"export byte neither 0 nor 1",
     [](EzycomFiles& f) { patch(f["MsgExprt.Bbs"], 0, "07"); },
     {{"ezy/MsgExprt.Bbs", -1, 0, "export byte of area 1 is 7, not 0 or 1"}}},
    {"fast records for messages that are not there",
     [](EzycomFiles& f) {
       // Two records of CRC, area and message: one names message 5 and lies at offset 8, one names
       // message 0 at offset 16. Messages count from 1, so both are outside an area of two.
       f["MsgFast.Bbs"] += fromHex("066F1B82 0100 0500  066F1B82 0100 0000");
     },
     {{"ezy/MsgFast.Bbs", 5, 8, "fast record names message 5 of area 1, which holds 2 messages"},
      {"ezy/MsgFast.Bbs", 0, 16, "fast record names message 0 of area 1, which holds 2 messages"}}},
    {"fast record for another recipient",
     [](EzycomFiles& f) { f["MsgFast.Bbs"] += fromHex("066F1B82 0100 0100"); },
     {{"ezy/MsgFast.Bbs", 1, 8,
       "fast record's recipient CRC 821B6F06 does not match message 1 of area 1 (CRC 5240CCA8)"}}},
    {"torn fast record",
     [](EzycomFiles& f) { f["MsgFast.Bbs"] += "abc"; },
     {{"ezy/MsgFast.Bbs", -1, 8, "fast file ends in a torn record of 3 bytes"}}},
    {"fast records of areas without files",
     [](EzycomFiles& f) { f["MsgFast.Bbs"] += fromHex("066F1B82 0700 0100  066F1B82 0000 0100"); },
     {{"ezy/MsgFast.Bbs", 1, 8, "fast record names area 7, which has no header file"},
      {"ezy/MsgFast.Bbs", 1, 16, "fast record names area 0, outside 1 to 999"}},
     true},
    {"count of an area without files",
     [](EzycomFiles& f) { patch(f["MsgCount.Bbs"], 12, "0400"); },
     {{"ezy/MsgCount.Bbs", -1, 12, "count of area 7 is 4, but the area has no header file"}},
     true},
    {"header file in another group's directory",
     [](EzycomFiles& f) { f["AREA1/MSGH150.BBS"] = ""; },
     {{"ezy/AREA1/MSGH150.BBS", -1, -1, "header file of area 150 lies in AREA1, not in AREA2"}},
     true},
    {"missing export file",
     [](EzycomFiles& f) { f.erase("MsgExprt.Bbs"); },
     {{"ezy/MSGEXPRT.BBS", -1, -1, "shared file is missing"}}},
};

class EzycomDamageTest : public EzycomTavmsgTest,
                         public ::testing::WithParamInterface<EzycomDamage> {};

// The files are copied from the known ones for each row, changed in memory and then written.
TEST_P(EzycomDamageTest, EachDamageIsFoundWhereItIs) {
  EzycomFiles files = knownEzycomFiles();
  GetParam().damage(files);
  writeEzycom(files);
  // Findings about other areas, such as a fast record for area 7, come up when the directory is
  // checked whole; those rows say so.
  const std::string area = GetParam().whole ? whole() : area1();
  InspectReport report;
  EXPECT_EQ(inspectBase(host_, ShortText(area), report), InspectOutcome::kInconsistent);
  EXPECT_EQ(found(report, dir_.path()), GetParam().expected);
  EXPECT_EQ(run({"check", area}).code, 1);
  // What can be read of a damaged area is still listed and shown.
  EXPECT_EQ(run({"list", area1()}).code, 0);
  // Uses area 1 even for rows that check the whole directory, since messages are shown an area at
  // a time.
  EXPECT_EQ(run({"show", area1(), "--all"}).code, 0);
}

INSTANTIATE_TEST_SUITE_P(Damages, EzycomDamageTest, ::testing::ValuesIn(kEzycomDamages),
                         testNameOf<EzycomDamage>);

// The path of an area's header or text file names that area; a header
// file in another group's directory names none.
TEST_F(EzycomTavmsgTest, AnAreaFilePathNamesTheArea) {
  // Besides the known areas 1 and 101 there is one empty header file of area 150 in the wrong
  // directory, which must not be taken for an area.
  writeEzycom();
  dir_.write("ezy/AREA1/MSGH150.BBS", "");
  // An empty identifier means the path must name no area: area 150 lies in the wrong directory,
  // and area 2 has no file at all. The path for area 101 differs from the stored names in the case
  // of its letters.
  const std::pair<std::string, std::string> cases[] = {
      {"ezy/AREA1/MsgH001.Bbs", "E0001<dir>/ezy/"},
      {"ezy/AREA1/MsgT001.Bbs", "E0001<dir>/ezy/"},
      {"ezy/area2/msgh101.bbs", "E0101<dir>/ezy/"},
      {"ezy/AREA1/MSGH150.BBS", ""},
      {"ezy/AREA1/MSGH002.BBS", ""},
  };
  for (const auto& [file, identifier] : cases) {
    SCOPED_TRACE(file);
    // This local name hides the helper function found() for the rest of the loop.
    ShortText found;
    EXPECT_EQ(identifierForPath(host_, dir_.file(file), found), !identifier.empty());
    EXPECT_EQ(replaceAll(found.str(), dir_.path(), "<dir>/"), identifier);
  }
  // A file path must lead to exactly what the identifier of the area gives.
  EXPECT_EQ(run({"list", dir_.file("ezy/AREA1/MsgH001.Bbs")}).out, run({"list", area1()}).out);
  const Outcome check = run({"check", dir_.file("ezy/area2/msgt101.bbs")});
  EXPECT_EQ(check.code, 0) << check.err;
  EXPECT_EQ(check.out, "Ezycom base 0101<dir>/ezy/: no inconsistencies\n");
}

// An area whose files are not all there, or a number no area has, cannot
// be checked: exit code 2 and the reason.
TEST_F(EzycomTavmsgTest, AnAreaThatCannotBeReadEndsWithTwo) {
  // Compares complete error messages, since each reason names the part that is missing: text file,
  // header file, area number or directory.
  writeEzycom();
  // A header file without its text file; an area needs both, so this one is incomplete.
  dir_.write("ezy/area2/MSGH102.BBS", "");
  const std::pair<std::string, std::string> cases[] = {
      {"E0102" + dir_.file("ezy/"),
       "tavmsg: cannot check the Ezycom base 0102<dir>/ezy/: text file "
       "<dir>/ezy/area2/MSGT102.BBS: not found\n"},
      {"E0005" + dir_.file("ezy/"),
       "tavmsg: cannot check the Ezycom base 0005<dir>/ezy/: header file "
       "<dir>/ezy/AREA1/MSGH005.BBS: not found\n"},
      {"E1000" + dir_.file("ezy/"),
       "tavmsg: cannot check the Ezycom base 1000<dir>/ezy/: area number 1000 is outside 1 to "
       "999\n"},
      {"E0001" + dir_.file("none/"),
       "tavmsg: cannot check the Ezycom base 0001<dir>/none/: message directory <dir>/none/: "
       "not found\n"},
  };
  for (const auto& [area, err] : cases) {
    SCOPED_TRACE(area);
    const Outcome r = run({"check", area});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, err);
  }
  // A header file that refuses to be read.
  host_.addFault({FaultOp::kRead, "MsgH001.Bbs", 1, true, FaultKind::kIoError});
  InspectReport report;
  // An error in reading the header file makes the area unreadable as a whole. For Fido, where a
  // message is a file of its own, the same error was one finding among others.
  EXPECT_EQ(inspectBase(host_, ShortText(area1()), report), InspectOutcome::kUnreadable);
  // The report holds the real path and has not gone through run(), so the expectation is built
  // with dir_ and not with "<dir>/".
  EXPECT_EQ(report.unreadable.rfind("cannot read " + dir_.file("ezy/AREA1/MsgH001.Bbs"), 0), 0u)
      << report.unreadable;
}

// Areas written, removed from and received into by the library itself, in
// two groups, check clean one by one and whole; and no command writes or
// locks anything.
TEST_F(EzycomTavmsgTest, NoFindingOnAreasThisLibraryWroteAndNothingWritten) {
  // Writes three areas with the library, then lets all faults loose and reads them back in every
  // way the tool offers.
  dir_.makeDir("ezy");
  // Areas 1 and 2 share a directory, and 150 belongs in the next one, so the whole check crosses
  // groups.
  for (const int area : {1, 2, 150}) {
    EzycomBase base(host_);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", area);
    // setLocation() takes what follows the format letter: four digits, then the directory, as
    // "0001" and the path.
    base.setLocation(ShortText(digits + dir_.file("ezy/")));
    ASSERT_EQ(base.openBase(), 0);
    // The three messages differ in what could upset the checker: the first has an empty text, the
    // second no recipient and 100 characters, the third is received and has 200.
    for (int i = 0; i < 3; ++i) {
      base.beginNewMessage();
      base.setSenderName("Ann");
      base.setRecipientName(i == 1 ? "" : "Sysop");
      base.setSubject("Note");
      base.setDateText("03-07-26");
      base.setTimeText("09:05");
      base.setReceivedFlag(i == 2);
      base.setAreaKind(area == 2 ? kAreaKindNetmail : kAreaKindEchomail);
      base.setExportPending(true);
      base.appendText(ShortText(std::string(static_cast<std::size_t>(100 * i), 'x')));
      ASSERT_EQ(base.saveMessage(), 0);
    }
    base.scanFrom(2);
    // The second of the three goes, so each area has a deleted message between two others.
    ASSERT_EQ(base.removeMessage(), 0);
    ASSERT_EQ(base.closeBase(), 0);
  }
  const std::vector<FaultOp> changes = {FaultOp::kWrite, FaultOp::kLock, FaultOp::kCreateUnique,
                                        FaultOp::kTruncate, FaultOp::kRemove, FaultOp::kRename,
                                        FaultOp::kMakeDirectory, FaultOp::kSync};
  // After the writing is done; added earlier, these faults would hit the library's own saves.
  for (const FaultOp op : changes) host_.addFault({op, "", 1, true});
  for (const std::string& area : {area1(), "E0002" + dir_.file("ezy/"),
                                  "E0150" + dir_.file("ezy/"), whole()}) {
    SCOPED_TRACE(area);
    InspectReport report;
    EXPECT_EQ(inspectBase(host_, ShortText(area), report), InspectOutcome::kClean);
    // The outcome alone would not say what was found, so each finding becomes a failure with its
    // text.
    for (const InspectFinding& f : report.findings) ADD_FAILURE() << f.file << ": " << f.text;
    EXPECT_EQ(run({"stat", area}).code, 0);  // the whole directory too: its figures
  }
  for (const char* command : {"list", "check"}) EXPECT_EQ(run({command, area1()}).code, 0);
  EXPECT_EQ(run({"show", area1(), "--all"}).code, 0);
  for (std::size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(host_.callsSeen(i), 0) << i;
}

// Hudson: the known directory of boards 3 and 7 (tests/msgbase/hudson).

class HudsonTavmsgTest : public TavmsgTest {
 protected:
  void writeKnown() {
    dir_.makeDir("hudson");
    writeKnownHudson(dir_, "hudson/");
  }
  // Board board of the directory, or the directory as a plain path.
  std::string board(int number) const {
    // Board 3 becomes "H003" before the path. The eight bytes hold the letter, three digits and
    // the ending zero.
    char digits[8];
    std::snprintf(digits, sizeof digits, "H%03d", number);
    return digits + dir_.file("hudson/");
  }
  // Without a slash at the end and without a letter, as a user would type it.
  std::string plain() const { return dir_.file("hudson"); }
};

// Board 3 lists without its deleted record and without record 4, whose
// number does not rise; check names that record.
TEST_F(HudsonTavmsgTest, ListsShowsChecksAndCountsTheKnownBase) {
  writeKnown();
  // The heading counts the whole directory (5 messages, highest number 7), while the lines below
  // it are those of board 3.
  const Outcome list = run({"list", board(3)});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, R"(Hudson base 003<dir>/hudson/: 5 messages, highest number 7
   NUM DATE             FLAGS   SIZE FROM                 TO                   SUBJECT
     1 2026-12-24 10:30 --L--      6 Alice                Sysop                first
     6 2027-01-02 23:59 PRL--      3 Dave                 Sysop                received
)");
  const Outcome show = run({"show", board(3), "6"});
  EXPECT_EQ(show.code, 0) << show.err;
  // The text ends at its 0: the bytes after it are not shown.
  EXPECT_EQ(show.out, R"(Message 6
From:    Dave, 2:5020/1
To:      Sysop, 2:250/7
Subject: received
Date:    2027-01-02 23:59
Flags:   private received local crash kill-sent
Replies: to 1, first 0, next 0

Hi

)");
  // Header record 4 has number 5 but follows record 3 with number 6. Index records are 3 bytes
  // long, so the finding points at 4 * 3 = 12.
  const Outcome check = run({"check", board(3)});
  EXPECT_EQ(check.code, 1);
  EXPECT_EQ(check.out, R"(Hudson base 003<dir>/hudson/: 1 inconsistency
<dir>/hudson/MSGIDX.BBS: message 5, offset 12: message number 5 is not above 6, the number of header record 3 before it: numbers rise through the files
)");
  // stat succeeds with 0 even though it counts an inconsistency; the exit code 1 for findings
  // belongs to check. Six header records give 6 * 3 = 18 index, 6 * 36 = 216 to-index and 6 * 187
  // = 1122 header bytes, and 7 text blocks of 256 give 1792. The board has 3 messages by its
  // counter but 2 that list reaches, because number 5 lies behind 6.
  const Outcome stat = run({"stat", board(3)});
  EXPECT_EQ(stat.code, 0) << stat.err;
  // The board's own figures, then the directory's.
  EXPECT_EQ(stat.out, R"(Hudson base 003<dir>/hudson/
oldest                  2026-12-24 10:30
newest                  2027-01-02 23:59
messages                2
highest number          7
text bytes shown        9
board                   3
board messages          3
board deleted messages  1
board highest number    6
board text blocks       4
board deleted blocks    1
header records          6
directory messages      5
deleted messages        1
info message count      5
info lowest number      1
info highest number     7
boards in use           2
messages on board 3     3
messages on board 7     2
text blocks             7
used text blocks        6
deleted text blocks     1
free text blocks        1
info file bytes         406
index file bytes        18
to-index file bytes     216
header file bytes       1122
text file bytes         1792
echomail export records 0
netmail export records  0
last-read records       0
inconsistencies         1
)");
}

// The plain directory is the whole base: check and stat take every board,
// list and show ask for one.  An identifier without a board is the same.
TEST_F(HudsonTavmsgTest, APlainDirectoryIsTheWholeBase) {
  // Goes through the ways to name the directory without a board: plain path, letter and path, and
  // a relative path.
  writeKnown();
  const Outcome list = run({"list", plain()});
  EXPECT_EQ(list.code, 2);
  EXPECT_EQ(list.err, "tavmsg: the Hudson base <dir>/hudson/ holds many boards: name one, as in "
                      "H001<dir>/hudson/\n");
  const Outcome check = run({"check", plain()});
  EXPECT_EQ(check.code, 1);
  // A heading and one finding, the same one that a check of a single board reports.
  EXPECT_EQ(linesOf(check.out).size(), 2u) << check.out;
  // The second line is compared with that of board 7, although the message at fault is on board 3:
  // a check covers the shared files whichever board is named.
  EXPECT_EQ(linesOf(check.out)[1], linesOf(run({"check", board(7)}).out)[1]);
  const std::string noBoard = "H" + dir_.file("hudson/");
  EXPECT_EQ(run({"check", noBoard}).out, check.out);
  EXPECT_EQ(run({"list", noBoard}).err, list.err);
  const Outcome stat = run({"stat", plain()});
  EXPECT_EQ(stat.code, 0) << stat.err;
  const std::vector<std::string> lines = linesOf(stat.out);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Hudson base <dir>/hudson/");
  EXPECT_EQ(lines[1], "header records          6");
  EXPECT_EQ(lines[3], "deleted messages        1");
  // Figures of one board, and dates that come from reading its messages, make no sense for the
  // directory and are left out.
  EXPECT_EQ(stat.out.find("board messages"), std::string::npos);
  EXPECT_EQ(stat.out.find("oldest"), std::string::npos);
  EXPECT_EQ(run({"stat", noBoard}).out, stat.out);

  // A relative directory whose name starts with digits stays a directory.
  dir_.makeDir("123");
  writeKnownHudson(dir_, "123/");
  // The working directory belongs to the whole process, so it is kept here and set back right
  // after the two calls that need it, before other tests can see it changed.
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  ShortText identifier;
  EXPECT_TRUE(identifierForPath(host_, "123", identifier));
  const Outcome relative = run({"check", "123"});
  std::filesystem::current_path(here);
  // The "./" keeps the digits of the name from being read as a board: "H123/" would look like
  // board 123.
  EXPECT_EQ(identifier.str(), "H./123/");
  EXPECT_EQ(relative.code, 1) << relative.err;
  EXPECT_EQ(linesOf(relative.out)[0], "Hudson base ./123/: 1 inconsistency");
}

// Board 7 is listed and board 3 checked and counted, so the output of both boards is read back.
TEST_F(HudsonTavmsgTest, JsonListCheckAndStatReadBack) {
  writeKnown();
  const std::vector<JsonValue> list = jsonLines(run({"list", "--json", board(7)}).out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["number"].number, 2);
  EXPECT_EQ(list[0]["subject"].text, "other board");
  EXPECT_EQ(list[1]["number"].number, 7);
  EXPECT_EQ(list[1]["from"].text, "Frank");

  const std::vector<JsonValue> check = jsonLines(run({"check", "--json", board(3)}).out);
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(check[0]["file"].text, "<dir>/hudson/MSGIDX.BBS");
  EXPECT_EQ(check[0]["record"].number, 5);
  EXPECT_EQ(check[0]["offset"].number, 12);

  const std::vector<JsonValue> stat = jsonLines(run({"stat", "--json", board(3)}).out);
  ASSERT_EQ(stat.size(), 1u);
  EXPECT_EQ(stat[0]["format"].text, "Hudson");
  EXPECT_EQ(stat[0]["messages"].number, 2);
  EXPECT_EQ(stat[0]["board_messages"].number, 3);
  // The number of the board is part of the name of the figure, which makes these keys depend on
  // the boards in use.
  EXPECT_EQ(stat[0]["messages_on_board_7"].number, 2);
  EXPECT_EQ(stat[0]["deleted_text_blocks"].number, 1);
  EXPECT_EQ(stat[0]["to_index_file_bytes"].number, 216);
  const std::vector<JsonValue> whole = jsonLines(run({"stat", "--json", plain()}).out);
  ASSERT_EQ(whole.size(), 1u);
  // The text form leaves the line out; in JSON the key stays and its value is null, so a reader
  // finds the same keys for dates.
  EXPECT_EQ(whole[0]["oldest"].kind, JsonValue::Kind::kNull);
  EXPECT_EQ(whole[0]["directory_messages"].number, 5);
}

// The files of the known directory with the numbers of records 3 and 4
// swapped, so that they rise: a base without inconsistencies, to be damaged
// before it is written.  Header record n is at 187 * n, its index record at
// 3 * n, its to-index record at 36 * n.
struct HudsonFiles {
  // These five files are written in any case. Their default is the known directory, put in order
  // by the constructor.
  std::string info = kKnownInfo;
  std::string index = kKnownIndex;
  std::string toIndex = kKnownToIndex;
  std::string headers = kKnownHeaders;
  std::string text = kKnownText;
  std::string echomail;  // written when not empty, as the last-read file
  std::string netmail;
  std::string lastRead;
  // The known directory has one inconsistency, the numbers 6 and 5 in the wrong order. It is
  // removed here, since otherwise each row of the table would have to expect it too.
  HudsonFiles() {
    // Index record 3 at 3 * 3 = 9, three bytes of number and board: number 5, board 3, then the
    // start of record 4 with number 6.
    patch(index, 9, "0500 03 0600");
    // The headers hold the number as well and must follow the index, or the checker would report
    // that the two differ.
    patch(headers, 3 * 187, "0500");
    patch(headers, 4 * 187, "0600");
  }
  // Writes the names in mixed case as they stand here, and the table expects them in that form.
  // Run again, it restores files a case has changed or removed.
  void writeTo(const ScratchDir& dir) const {
    dir.makeDir("hudson");
    dir.write("hudson/MSGINFO.BBS", info);
    dir.write("hudson/MSGIDX.BBS", index);
    dir.write("hudson/MSGTOIDX.BBS", toIndex);
    dir.write("hudson/MsgHdr.Bbs", headers);
    dir.write("hudson/msgtxt.BBS", text);
    // Pointers to the members, so the loop can treat the three alike without copying their
    // contents.
    const std::pair<const char*, const std::string*> optional[] = {
        {"hudson/ECHOMAIL.BBS", &echomail}, {"hudson/NETMAIL.BBS", &netmail},
        {"hudson/LASTREAD.BBS", &lastRead}};
    for (const auto& [name, bytes] : optional) {
      // An empty string means the file does not exist, which is how a damage row or test chooses
      // whether to have these lists.
      if (!bytes->empty()) dir.write(name, *bytes);
    }
  }
};

// Header record 5 is the last of the six and holds message 7 of board 7. Its index record is at 5
// * 3 = 15, with the board in byte 17.
constexpr std::size_t kHdr5 = 5 * 187;
// A follow-up finding of rows in which one message drops out of the index while the stored count
// stays at 5.
const std::string kCount54 = "message count is 5, the index holds 4 messages";

// One row: name, change and the findings in the order of the checker, those of the info file last.
struct HudsonDamage {
  const char* name;
  void (*damage)(HudsonFiles&);
  std::vector<Expected> expected;
  // The library opens the base all the same (it refuses files whose sizes
  // disagree by more than one interrupted save leaves, and repairs those).
  bool opens = true;
};

// The counters of the boards are words from offset 6 of the info file: board 3 at 6 + 2 * 2 = 10,
// board 7 at 6 + 2 * 6 = 18. A message that changes board in the index thus upsets two counters,
// and one that drops out upsets its counter and the count at 4. The text row asks for two blocks
// from block 6 on, and a file of seven blocks ends with block 6.
const HudsonDamage kHudsonDamages[] = {
    {"info longer than its record", [](HudsonFiles& f) { f.info += '\0'; },
     {{"MSGINFO.BBS", -1, 406, "info file has 407 bytes, more than its 406-byte record"}},
     false},
    {"torn index record", [](HudsonFiles& f) { f.index += '\x01'; },
     {{"MSGIDX.BBS", -1, 18, "index file ends in a torn record of 1 byte"}}},
    {"index a record short", [](HudsonFiles& f) { f.index.resize(15); },
     {{"MSGIDX.BBS", -1, 15, "index file holds 5 records, the header file 6"},
      {"MSGINFO.BBS", -1, 4, kCount54},
      {"MSGINFO.BBS", -1, 18, "board 7 counter is 2, the index holds 1 message of the board"}}},
    {"to-index a record long", [](HudsonFiles& f) { f.toIndex += counted(36, "x"); },
     {{"MSGTOIDX.BBS", -1, 216, "to-index file holds 7 records, the header file 6"}}},
    {"torn header", [](HudsonFiles& f) { f.headers += zeros(5); },
     {{"MsgHdr.Bbs", -1, 1122, "header file ends in a torn record of 5 bytes"}}},
    {"torn text block", [](HudsonFiles& f) { f.text += "abc"; },
     {{"msgtxt.BBS", -1, 1792, "text file ends in a torn block of 3 bytes"}}},
    {"index marks a message deleted", [](HudsonFiles& f) { patch(f.index, 0, "FFFF"); },
     {{"MSGIDX.BBS", 1, 0, "index record marks the message deleted (FFFF), its header does not"},
      {"MSGINFO.BBS", -1, 4, kCount54},
      {"MSGINFO.BBS", -1, 10, "board 3 counter is 3, the index holds 2 messages of the board"}}},
    {"index keeps a deleted message's number", [](HudsonFiles& f) { patch(f.index, 6, "0300"); },
     {{"MSGIDX.BBS", 3, 6, "index record holds number 3 for a deleted message, not FFFF"},
      {"MSGINFO.BBS", -1, 4, "message count is 5, the index holds 6 messages"},
      {"MSGINFO.BBS", -1, 10, "board 3 counter is 3, the index holds 4 messages of the board"}}},
    {"index number not the header's", [](HudsonFiles& f) { patch(f.index, 15, "0900"); },
     {{"MSGIDX.BBS", 7, 15, "index record holds number 9, the header number 7"},
      {"MSGINFO.BBS", -1, 2,
       "highest number is 7, below message 9: the next save would take a number in use"}}},
    {"index board not the header's", [](HudsonFiles& f) { patch(f.index, 5, "03"); },
     {{"MSGIDX.BBS", 2, 5, "index record gives board 3, the header board 7"},
      {"MSGINFO.BBS", -1, 10, "board 3 counter is 3, the index holds 4 messages of the board"},
      {"MSGINFO.BBS", -1, 18, "board 7 counter is 2, the index holds 1 message of the board"}}},
    {"header board 0", [](HudsonFiles& f) { patch(f.headers, kHdr5 + 26, "00"); },
     {{"MsgHdr.Bbs", 7, kHdr5 + 26, "board 0 is outside 1 to 200"},
      {"MSGIDX.BBS", 7, 17, "index record gives board 7, the header board 0"}}},
    {"board above 200",
     [](HudsonFiles& f) {
       // Header and index both get board 201, so they agree and the range is what is found. The
       // counter of board 7 misses its message as a consequence.
       patch(f.headers, kHdr5 + 26, "C9");
       patch(f.index, 17, "C9");
     },
     {{"MsgHdr.Bbs", 7, kHdr5 + 26, "board 201 is outside 1 to 200"},
      {"MSGINFO.BBS", -1, 18, "board 7 counter is 2, the index holds 1 message of the board"}}},
    {"message number 0",
     [](HudsonFiles& f) {
       // Number 0 in both places, again to keep index and header in step. The stored lowest number
       // 1 is then above a message that exists, the second finding.
       patch(f.index, 0, "0000");
       patch(f.headers, 0, "0000");
     },
     {{"MsgHdr.Bbs", 0, 0, "message number 0: numbers start at 1"},
      {"MSGINFO.BBS", -1, 0, "lowest number is 1, above message 0"}}},
    {"two messages of one number",
     [](HudsonFiles& f) {
       // Message 7 becomes a second 6 in index and header alike. Numbers have to rise strictly, so
       // an equal one is reported as well as a smaller one.
       patch(f.index, 15, "0600");
       patch(f.headers, kHdr5, "0600");
     },
     {{"MSGIDX.BBS", 6, 15,
       "message number 6 is not above 6, the number of header record 4 before it: numbers "
       "rise through the files"}}},
    {"to-index not the recipient",
     [](HudsonFiles& f) { f.toIndex.replace(0, 36, counted(36, "Alice")); },
     {{"MSGTOIDX.BBS", 1, 0, "to-index record reads \"Alice\", the header's recipient is \"Sysop\""}}},
    {"to-index received, the message not",
     [](HudsonFiles& f) { f.toIndex.replace(0, 36, counted(36, "* Received *")); },
     {{"MSGTOIDX.BBS", 1, 0,
       "to-index record reads \"* Received *\", the header's recipient is \"Sysop\""}}},
    {"to-index of a deleted message",
     [](HudsonFiles& f) { f.toIndex.replace(72, 36, counted(36, "Sysop")); },
     {{"MSGTOIDX.BBS", 3, 72,
       "to-index record of a deleted message reads \"Sysop\", not \"* Deleted *\""}}},
    {"to-index longer than its record", [](HudsonFiles& f) { patch(f.toIndex, 36, "24"); },
     {{"MSGTOIDX.BBS", 2, 36, "to-index length 36 is beyond the 35 characters of its record"},
      {"MSGTOIDX.BBS", 2, 36,
       std::string("to-index record reads \"Sysop") + std::string(30, '\0') +
           "\", the header's recipient is \"Sysop\""}}},
    {"subject longer than its field", [](HudsonFiles& f) { patch(f.headers, 114, "50"); },
     {{"MsgHdr.Bbs", 1, 114, "subject length 80 is beyond the 72 characters of its field"}}},
    {"text outside the text file", [](HudsonFiles& f) { patch(f.headers, kHdr5 + 10, "0200"); },
     {{"MsgHdr.Bbs", 7, kHdr5 + 8, "text blocks 6 to 7 lie outside the text file (7 blocks)"}}},
    {"text blocks of two messages", [](HudsonFiles& f) { patch(f.headers, 187 + 8, "0000"); },
     {{"MsgHdr.Bbs", 2, 187 + 8,
       "text block 0 is claimed by message 1 too (text block 0, header record 0)"}}},
    {"message count", [](HudsonFiles& f) { patch(f.info, 4, "0600"); },
     {{"MSGINFO.BBS", -1, 4, "message count is 6, the index holds 5 messages"}}},
    {"board counter", [](HudsonFiles& f) { patch(f.info, 18, "0300"); },
     {{"MSGINFO.BBS", -1, 18, "board 7 counter is 3, the index holds 2 messages of the board"}}},
    {"highest number below a message", [](HudsonFiles& f) { patch(f.info, 2, "0600"); },
     {{"MSGINFO.BBS", -1, 2,
       "highest number is 6, below message 7: the next save would take a number in use"}}},
    {"lowest number above a message", [](HudsonFiles& f) { patch(f.info, 0, "0200"); },
     {{"MSGINFO.BBS", -1, 0, "lowest number is 2, above message 1"}}},
    {"export record past the headers", [](HudsonFiles& f) { f.echomail = fromHex("0500 0900"); },
     {{"ECHOMAIL.BBS", -1, 2,
       "export record names header record 9, the header file holds 6 records"}}},
    {"torn export list", [](HudsonFiles& f) { f.netmail = fromHex("0100 05"); },
     {{"NETMAIL.BBS", -1, 2, "export list ends in a torn record of 1 byte"}}},
    {"torn last-read record", [](HudsonFiles& f) { f.lastRead = zeros(401); },
     {{"LASTREAD.BBS", -1, 400, "last-read file ends in a torn record of 1 byte"}}},
};

class HudsonDamageTest : public HudsonTavmsgTest,
                         public ::testing::WithParamInterface<HudsonDamage> {};

// The report is taken for board 3 and the command run on board 7, whatever board the damage is on:
// both have to find it, as the files are shared.
TEST_P(HudsonDamageTest, EachDamageIsFoundWhereItIs) {
  HudsonFiles files;
  GetParam().damage(files);
  files.writeTo(dir_);
  InspectReport report;
  EXPECT_EQ(inspectBase(host_, ShortText(board(3)), report), InspectOutcome::kInconsistent);
  // Cut off at "hudson/" and not at the scratch directory, so the table can give bare file names.
  EXPECT_EQ(found(report, dir_.file("hudson/")), GetParam().expected);
  EXPECT_EQ(run({"check", board(7)}).code, 1);
  // What can be read of a damaged base is still listed and shown.
  const int opened = GetParam().opens ? 0 : 2;
  // 2 for the one row whose info file is too long for the library to open. The others can be
  // opened, and both boards can still be read.
  EXPECT_EQ(run({"list", board(3)}).code, opened);
  EXPECT_EQ(run({"show", board(7), "--all"}).code, opened);
}

INSTANTIATE_TEST_SUITE_P(Damages, HudsonDamageTest, ::testing::ValuesIn(kHudsonDamages),
                         testNameOf<HudsonDamage>);

// Confirms the starting point of the damage table: without a change there is nothing to find. It
// also adds valid lists, so their mere presence is shown to be no finding.
TEST_F(HudsonTavmsgTest, TheBaseInOrderHasNoInconsistency) {
  HudsonFiles files;
  // Names header record 5. Records count from 0, so this is the last one that exists, right at the
  // limit the damage row steps over.
  files.echomail = fromHex("0500");
  // Two whole records of 400 bytes.
  files.lastRead = zeros(800);
  files.writeTo(dir_);
  for (const std::string& area : {board(3), board(7), plain()}) {
    const Outcome check = run({"check", area});
    EXPECT_EQ(check.code, 0) << check.out;
    // The heading differs between the boards and the directory, so the common end of the line is
    // looked for.
    EXPECT_NE(check.out.find(": no inconsistencies\n"), std::string::npos) << check.out;
  }
  // Numbers 1, 5 and 6: the scan sees every message of board 3 now.
  EXPECT_EQ(linesOf(run({"list", board(3)}).out).size(), 2u + 3u);
}

// A base that cannot be read at all is exit code 2, with the reason.
TEST_F(HudsonTavmsgTest, ABaseThatCannotBeReadEndsWithTwo) {
  // Damages here act on the written directory, because some of them remove a file.
  struct Case {
    const char* name;
    void (*damage)(ScratchDir&);
    // May hold "<dir>/", which is replaced by the real path in the loop.
    std::string area;  // board 3 of the directory when empty
    std::string reason;
  };
  const Case cases[] = {
      {"info file missing", [](ScratchDir& d) { std::remove(d.file("hudson/MSGINFO.BBS").c_str()); },
       "", "info file <dir>/hudson/msginfo.bbs: No such file or directory"},
      {"info record short", [](ScratchDir& d) { d.write("hudson/MSGINFO.BBS", zeros(400)); }, "",
       "info file <dir>/hudson/MSGINFO.BBS has 400 bytes, fewer than its 406-byte record"},
      {"text file missing", [](ScratchDir& d) { std::remove(d.file("hudson/msgtxt.BBS").c_str()); },
       "", "text file <dir>/hudson/msgtxt.bbs: No such file or directory"},
      {"no directory", [](ScratchDir&) {}, "H003<dir>/none", "directory <dir>/none/: not found"},
      {"board above 200", [](ScratchDir&) {}, "H201<dir>/hudson", "board 201 is outside 1 to 200"},
      {"board 0", [](ScratchDir&) {}, "H000<dir>/hudson", "board 0 is outside 1 to 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the whole base anew for each case, which brings back the file that the case before
    // removed or cut.
    HudsonFiles().writeTo(dir_);
    c.damage(dir_);
    const std::string area = c.area.empty() ? board(3) : replaceAll(c.area, "<dir>/", dir_.path());
    for (const char* command : {"check", "stat"}) {
      const Outcome r = run({command, area});
      EXPECT_EQ(r.code, 2);
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      // As for the other formats, nothing but the error stream is used when there is nothing to
      // report on.
      EXPECT_EQ(r.out, "");
    }
  }
  // A header file that refuses to be read in the middle of the walk.
  HudsonFiles().writeTo(dir_);
  host_.addFault({FaultOp::kRead, "MsgHdr.Bbs", 1, true, FaultKind::kIoError});
  const Outcome r = run({"check", board(3)});
  // All messages share one header file, so a read error there ends the check with 2 and is no
  // finding.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("tavmsg: cannot check the Hudson base 003<dir>/hudson/: cannot read "
                        "<dir>/hudson/MsgHdr.Bbs: ", 0), 0u) << r.err;
}

// A base written, removed from and updated by this library shows no
// inconsistency: two boards, a text of several blocks, export lists, a
// removed message (its blocks count as deleted) and a received one.
TEST_F(HudsonTavmsgTest, NoFindingOnABaseThisLibraryWrote) {
  // Both boards write into the same files, one after the other: board 1 gets numbers 1 to 3, board
  // 2 numbers 4 to 6.
  dir_.makeDir("hudson");
  for (const int b : {1, 2}) {
    BaseHandle base;
    ASSERT_TRUE(makeMessageBase(host_, base, ShortText(board(b))));
    ASSERT_EQ(base->openBase(), 0);
    const auto save = [&](const char* to, std::size_t textBytes, std::uint16_t kind) {
      base->beginNewMessage();
      base->setSenderName("Writer");
      base->setRecipientName(to);
      base->setSubject("Subject");
      base->setAreaKind(kind);
      // Local messages go nowhere; the others are entered in the export list of their kind. Over
      // both boards that is two of echomail and one of netmail, as the figures below say.
      base->setExportPending(kind != kAreaKindLocal);
      // 1000 characters become one line of 200 x and four lines of 200 y, so five line ends come
      // on top.
      base->appendLine(ShortText(std::string(std::min<std::size_t>(textBytes, 200), 'x')));
      for (std::size_t n = 200; n < textBytes; n += 200) base->appendLine(std::string(200, 'y'));
      ASSERT_EQ(base->saveMessage(), 0);
    };
    save("All", 10, kAreaKindEchomail);
    // The long message is local on board 1 and netmail on board 2, which puts one entry into the
    // netmail list.
    save("Sysop", 1000, b == 1 ? kAreaKindLocal : kAreaKindNetmail);
    save("Bob", 10, kAreaKindLocal);
    // The mark is for record 2, counted from 0, so the last-read file grows to three records.
    base->writeLastReadMark(2, 3);
    // Board 1 alone loses message 2 and has message 3 received; board 2 stays as written, so its
    // messages are checked next to changed ones.
    if (b == 1) {
      base->scanFrom(2);
      base->loadHeader();
      ASSERT_EQ(base->removeMessage(), 0);
      base->scanFrom(3);
      base->loadHeader();
      base->setReceivedFlag(true);
      base->updateHeader();
    }
    ASSERT_TRUE(closeMessageBase(base));
  }
  const Outcome check = run({"check", plain()});
  EXPECT_EQ(check.code, 0) << check.out;
  InspectReport report;
  ASSERT_EQ(inspectBase(host_, ShortText(board(1)), report), InspectOutcome::kClean);
  std::vector<std::string> figures;
  for (const InspectFigure& f : report.figures) {
    // Leaves out the file sizes and keeps the counts, which can be worked out from the messages
    // saved above. Each board uses 1 + 4 + 1 text blocks: 12 in all, 4 of them deleted with
    // message 2 and 8 in use.
    if (f.name.find("bytes") == std::string::npos) {
      figures.push_back(f.name + " " + std::to_string(f.value));
    }
  }
  // Message 2 of board 1 had 1000 characters and 5 line ends: 4 blocks.
  EXPECT_EQ(figures, (std::vector<std::string>{
                         "board 1", "board messages 2", "board deleted messages 1",
                         "board highest number 3", "board text blocks 2",
                         "board deleted blocks 4", "header records 6", "directory messages 5",
                         "deleted messages 1", "info message count 5", "info lowest number 1",
                         "info highest number 6", "boards in use 2", "messages on board 1 2",
                         "messages on board 2 3", "text blocks 12", "used text blocks 8",
                         "deleted text blocks 4", "free text blocks 4",
                         "echomail export records 2", "netmail export records 1",
                         "last-read records 3"}));
}

// Read only: no command on a board or on the directory writes or locks.
TEST_F(HudsonTavmsgTest, NoCommandWritesOrLocks) {
  // The known directory with its one finding, read by board and as a whole.
  writeKnown();
  const std::vector<FaultOp> changes = {FaultOp::kWrite, FaultOp::kLock, FaultOp::kCreateUnique,
                                        FaultOp::kTruncate, FaultOp::kRemove, FaultOp::kRename,
                                        FaultOp::kMakeDirectory, FaultOp::kSync};
  for (const FaultOp op : changes) host_.addFault({op, "", 1, true});
  for (const std::string& area : {board(3), plain()}) {
    for (const char* command : {"list", "check", "stat"}) {
      SCOPED_TRACE(std::string(command) + " " + area);
      // Allows 2 because list refuses a directory without a board. What counts is that refusing
      // writes nothing either; the last loop looks at that.
      EXPECT_LE(run({command, area}).code, 2);
    }
  }
  // Two runs that have to succeed, so the test does not rest on commands that gave up early.
  EXPECT_EQ(run({"show", board(7), "--all"}).code, 0);
  EXPECT_EQ(run({"stat", plain()}).code, 0);
  for (std::size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(host_.callsSeen(i), 0) << i;
}

// ---------------------------------------------------------------------------
// The command line.

TEST_F(TavmsgTest, MissingBasesOfEveryFormatEndWithTwo) {
  // Hudson: HudsonTavmsgTest.ABaseThatCannotBeReadEndsWithTwo; Squish:
  // SquishTavmsgTest.ABaseThatCannotBeReadEndsWithTwo.
  for (const char* area : {"E0001/var/spool/fido/ezycom"}) {
    for (const char* command : {"list", "check", "stat"}) {
      SCOPED_TRACE(std::string(command) + " " + area);
      const Outcome r = run({command, area});
      // Commands that meet no base at all share one exit code, while their first words differ, as
      // checked below.
      EXPECT_EQ(r.code, 2);
      // The checker cannot read it; list finds no base.
      const bool checked = std::string_view(command) != "list";
      EXPECT_TRUE(r.err.starts_with(checked ? "tavmsg: cannot " : "tavmsg: no ")) << r.err;
    }
  }
}

TEST_F(TavmsgTest, WrongCommandLinesEndWithTwoAndMissingMessagesWithOne) {
  // The JAM base is there so that the cases fail for their wrong arguments and not for a missing
  // base.
  writeKnownJam();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // The expected text is the beginning of the error output. Asking for messages 6 and 7 gives 1,
  // since 6 is an empty place in the index; the remaining failures are 2, as nothing could be
  // done.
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
    // The arguments joined into one line, which names the case when it fails.
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
  // A missing number does not stop the command: message 7 is still shown after 6 was reported.
  EXPECT_EQ(run({"show", jam(), "6", "7"}).out.rfind("Message 7\n", 0), 0u);
}

// How a plain path finds its base; names under any case.
TEST_F(TavmsgTest, APlainPathFindsItsFormat) {
  // Lays out one example of each format. Mostly empty files are enough, because a path finds its
  // format by the names that lie there and not by their contents.
  writeKnownJam();
  // Stays empty: a directory with none of the marks of Hudson or Ezycom is taken as Fido.
  dir_.makeDir("fido");
  dir_.makeDir("hudson");
  // Marks the directory as Hudson, in another case than the known files use.
  dir_.write("hudson/MsgInfo.Bbs", "");
  dir_.makeDir("ezy");
  dir_.makeDir("ezy/AREA1");
  // An area's header file in its group directory is one mark of Ezycom; the count file written
  // below, without any area, is the other.
  dir_.write("ezy/AREA1/MSGH001.BBS", "");
  dir_.makeDir("ezy2");
  dir_.write("ezy2/msgcount.bbs", "");
  dir_.write("SQ.sqd", "");
  const std::string d = dir_.path();
  // Paths with and without extension lead to the same base, whose identifier has none. Directories
  // get a slash at the end whether or not it was typed.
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
    // Stops at a path that finds nothing, as there would be no identifier to compare.
    ASSERT_TRUE(identifierForPath(host_, path, found));
    EXPECT_EQ(found.str(), identifier);
  }
  ShortText none;
  // A path at which nothing lies is refused here, so the caller can go on and try the argument as
  // an identifier.
  EXPECT_FALSE(identifierForPath(host_, d + "nothing", none));
  // An identifier that is no path is taken as an identifier.
  EXPECT_EQ(run({"list", jam()}).code, 0);
  // The path of one of the files and the identifier must give the same list.
  EXPECT_EQ(run({"list", d + "AREA.JHR"}).out, run({"list", jam()}).out);
}

}  // namespace
}  // namespace tavrino::testing
