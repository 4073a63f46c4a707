// tavmsg through its command line: the output on the known-answer bases of
// each format, check on bases damaged byte by byte, --json read back, the
// formats not built yet, and how an area argument finds its base.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/host.h"
#include "msgbase/factory.h"
#include "msgbase/inspect.h"
#include "tests/msgbase/fido/fido_fixture.h"
#include "tests/msgbase/jam/jam_known_base.h"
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
    net.text = std::string("\x01INTL 2:5020/2 2:450/1\r\x01" "FMPT 3\r\x01MSGID: 2:450/1.3 abcd\r") +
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

}  // namespace
}  // namespace tavrino::testing
