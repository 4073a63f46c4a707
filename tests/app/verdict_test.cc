// Every mistake of the set-up gets one verdict from --check, --dry-run SCAN
// and SCAN: each case runs through all three on a fresh node.  A mistake
// ends every one of them with exit code 255 and the same message with its
// configuration line, and none of them writes anything (no log, area
// record, base, netmail or flag); a set-up without mistakes passes the
// check, and the dry run gives the exit code of the real run.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/factory.h"
#include "tests/support/node_fixture.h"
#include "tests/support/text_checks.h"

namespace tavrino {
namespace {

using testing::Fault;
using testing::FaultKind;
using testing::FaultOp;
using testing::NodeFixture;
using testing::contains;

// Lines 1 to 4.
const std::string kGlobal =
    "AREAFILE areafile.ge\n"
    "BADECHO bad\n"
    "NETMAIL net\n"
    "ADDRESS 2:450/10\n";

// An uplink section on line 5 that announces in the area the format lines
// name (line 7 on) and sends netmail notices.
std::string announcing(const std::string& formatLines, const std::string& more = "") {
  return kGlobal +
         "UPLINK 2:450/1\n"  // 5
         "ECHONOTIFY\n" +    // 6
         formatLines +
         "TEMPLATE new.tpl\n"
         "FROMADDR 2:450/10\n"
         "NETMAILNOTIFY\n" +
         more + "ENDUPLINK\n";
}

struct Case {
  const char* name;
  std::string config;
  int scanCode;         // of the dry run and the real run; 255 for a mistake
  std::string message;  // of every run, for a mistake; of the check for a note
  // What the dry run lists, or what the real run leaves, for a set-up
  // without mistakes.
  std::string planned = "";
  std::string made = "";
  std::function<void(NodeFixture&)> setUp = nullptr;
};

// A message of the area NEW.ECHO from 2:450/1, an echo directory for Fido
// announcements and the template.
void prepare(NodeFixture& node, const Case& c) {
  node.writeAreaFile(0, {{"OLD.ECHO"}});
  node.dir().makeDir("echo");
  node.dir().write("new.tpl", "New area %7 from %6\n");
  node.writeConfig(c.config);
  node.writeBadEcho("1.msg", NodeFixture::badEchoText("NEW.ECHO", "2:450/1"));
  if (c.setUp) c.setUp(node);
}

// The number of messages of a base.
int messagesIn(const NodeFixture& node, char format, const std::string& location) {
  BaseHandle base;
  if (!openMessageBase(systemHost(), base, ShortText(format + node.dir().file(location)))) return -1;
  int count = 0;
  for (base->scanFrom(0); base->scanFound(); base->scanForward()) ++count;
  (void)closeMessageBase(base);
  return count;
}

TEST(VerdictTest, CheckDryRunAndScanAgree) {
  const std::string fido = "FIDO\nPATH echo\n";
  const std::string longJamPath(42, 'j');
  const auto unwritableNode = [](NodeFixture& node) {
    // The directory of the configuration takes no new file.
    std::string dir = node.dir().path();
    while (dir.ends_with('/')) dir.pop_back();
    node.host().addFault(Fault{FaultOp::kOpenWritable, dir, 1, true, FaultKind::kAccessDenied});
  };
  const Case cases[] = {
      // Set-ups without mistakes.
      {"clean", announcing(fido), 2, ""},
      {"tabs and a byte-order mark",
       "\xEF\xBB\xBF" + kGlobal + "UPLINK\t2:450/1\n\tECHONOTIFY\n\tFIDO\n\tPATH\techo\n"
       "\tTEMPLATE\tnew.tpl\n\tFROMADDR\t2:450/10\nENDUPLINK\n",
       2, ""},
      {"JAM announcement base not there yet", announcing("JAM\nPATH ann/NEWS\n"), 2,
       "(8) Note: the JAM announcement area ann/NEWS does not exist yet; the first announcement "
       "creates it",
       "create the announcement area Jann/NEWS", "Jann/NEWS"},
      {"Squish announcement base not there yet", announcing("SQUISH\nPATH sq/NEWS\n"), 2,
       "(8) Note: the Squish announcement area sq/NEWS does not exist yet; the first "
       "announcement creates it",
       "create the announcement area Ssq/NEWS", "Ssq/NEWS"},
      {"Fido announcement directory not there yet", announcing("FIDO\nPATH ann/echo\n"), 2,
       "(8) Note: the Fido announcement area ann/echo does not exist yet; the first "
       "announcement creates it",
       "create the announcement area Fann/echo", "Fann/echo"},
      // Mistakes of the announcement.
      {"ECHONOTIFY without a format line", announcing(""), 255,
       "(6) ECHONOTIFY in 2:450/1 definition names no format of the announcement area (JAM, "
       "SQUISH, FIDO, QBBS or EZYCOM)"},
      {"QBBS without BOARD", announcing("QBBS\nPATH hudson\n"), 255,
       "(7) QBBS in 2:450/1 definition names no BOARD"},
      {"Hudson BOARD beyond 200", announcing("QBBS\nBOARD 201\nPATH hudson\n"), 255,
       "(8) Invalid board number in 2:450/1 definition: 201 is not 1 to 200"},
      {"Ezycom BOARD beyond 999", announcing("EZYCOM\nBOARD 1000\nPATH ezy\n"), 255,
       "(8) Invalid board number in 2:450/1 definition: 1000 is not 1 to 999"},
      {"empty FROMADDR", announcing(fido, "FROMADDR\n"), 255,
       "(12) ECHONOTIFY in 2:450/1 definition names no FROMADDR for the announcement's MSGID"},
      {"FROMADDR without a node", announcing(fido, "FROMADDR 2:5020\n"), 255,
       "(12) Address \"2:5020\" is not zone:net/node[.point]"},
      // Mistakes of the node and the uplinks.
      {"ADDRESS with a letter O",
       "AREAFILE areafile.ge\nBADECHO bad\nNETMAIL net\nADDRESS 2:5O20/1234\n", 255,
       "(4) Address \"2:5O20/1234\" is not zone:net/node[.point]"},
      {"UPLINK with a letter O", kGlobal + "UPLINK 2:5O20/1\nENDUPLINK\n", 255,
       "(5) Address \"2:5O20/1\" is not zone:net/node[.point]"},
      {"SUBSCRIBE that does not parse", kGlobal + "UPLINK 2:450/1\nSUBSCRIBE 2:450/x\nENDUPLINK\n",
       255, "(6) Address \"2:450/x\" is not zone:net/node[.point]"},
      {"misspelt SELECTTYPE", kGlobal + "UPLINK 2:450/1\nSELECTYPE JAM\nENDUPLINK\n", 255,
       "(6) Unknown keyword SELECTYPE in 2:450/1 definition"},
      {"misspelt ENDUPLINK",
       kGlobal + "UPLINK 2:450/1\nENDUPLNK\nUPLINK DEFAULT\nSELECTTYPE JAM\nENDUPLINK\n", 255,
       "(6) Unknown keyword ENDUPLNK in 2:450/1 definition"},
      {"an address in two sections",
       kGlobal + "UPLINK 2:450/1\nENDUPLINK\nUPLINK 2:450/2 2:450/1\nGROUP B\nENDUPLINK\n", 255,
       "(7) Address 2:450/1 is in the uplink section of line 5 already"},
      {"two DEFAULT sections",
       kGlobal + "UPLINK DEFAULT\nENDUPLINK\nUPLINK DEFAULT\nSELECTTYPE JAM\nENDUPLINK\n", 255,
       "(7) Second UPLINK DEFAULT section: the first is on line 5"},
      // The message of a run keeps its text without the line; the check
      // puts the line in front.
      {"misspelt global keyword", kGlobal + "USEBUSY\n", 255, "Unknown keyword USEBUSY in config"},
      {"a line longer than 255 characters", kGlobal + "LOGNAME " + std::string(300, 'l') + "\n",
       255, "(5) Line longer than 255 characters"},
      {"GROUP of more than one letter", kGlobal + "UPLINK 2:450/1\nGROUP AB\nENDUPLINK\n", 255,
       "(6) Invalid group AB in 2:450/1 definition: one letter expected"},
      {"JAM path without room for a base name",
       kGlobal + "UPLINK 2:450/1\nSELECTTYPE JAM\nJAMPATH " + longJamPath + "\nENDUPLINK\n", 255,
       "(7) JAMPATH " + longJamPath + " in 2:450/1 definition leaves no room for a base name of "
       "8 characters in the 50 characters of AREAFILE.GE"},
      {"USEBSY where the configuration's directory takes no file",
       kGlobal + "USEBSY\nUPLINK 2:450/1\nENDUPLINK\n", 255, "(5) Could not create ",
       "", "", unwritableNode},
      {"CHECKBADUPLINKS with a serial file that takes no writes",
       kGlobal + "CHECKBADUPLINKS\nUPLINK 2:450/1\nENDUPLINK\n", 255, "(5) Could not write ", "", "",
       [](NodeFixture& node) {
         node.dir().write("tavrino.SER", "00000010\n");
         node.host().addFault(Fault{FaultOp::kOpenWritable, node.dir().file("tavrino.SER"), 1,
                                    true, FaultKind::kAccessDenied});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool mistake = c.scanCode == 255;
    struct Mode {
      const char* name;
      std::vector<std::string> args;
    };
    for (const Mode& mode : {Mode{"check", {"--check"}}, Mode{"dry run", {"--dry-run", "SCAN"}},
                             Mode{"scan", {"SCAN"}}}) {
      SCOPED_TRACE(mode.name);
      const bool check = mode.args[0] == "--check";
      const bool real = mode.args[0] == "SCAN";
      NodeFixture node;
      prepare(node, c);
      const auto before = node.snapshot();
      const int code = node.run(mode.args);
      const std::string console = node.console();
      EXPECT_EQ(code, check ? (mistake ? 255 : 0) : c.scanCode) << console;
      if (!c.message.empty() && (mistake || check)) {
        EXPECT_TRUE(contains(console, c.message)) << console;
      }
      if (mistake || !real) {
        // Nothing written at all: no log, record, base, netmail or flag.
        EXPECT_EQ(node.snapshot(), before) << console;
      }
      if (mistake && check) {
        EXPECT_TRUE(contains(console, " found\n")) << console;
      }
      if (mistake || check) continue;
      if (!real) {
        if (!c.planned.empty()) {
          EXPECT_TRUE(contains(console, "\n   " + c.planned + "\n")) << console;
        }
        continue;
      }
      // The real run created the area, announced it and sent the notice.
      EXPECT_TRUE(contains(node.file("TAVRINO.LOG"), "Adding area NEW.ECHO"));
      if (!c.made.empty()) {
        EXPECT_EQ(messagesIn(node, c.made[0], c.made.substr(1)), 1) << console;
      } else {
        EXPECT_EQ(messagesIn(node, 'F', "echo"), 1) << console;
      }
    }
  }
}

}  // namespace
}  // namespace tavrino
