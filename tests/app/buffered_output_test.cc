// The console, the main log and the summary log are written in large
// blocks during a SCAN; a run that ends early, by a fatal error or by an
// I/O check, still leaves every line it wrote before, in order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/node_fixture.h"

namespace tavrino {
namespace {

using testing::Fault;
using testing::FaultKind;
using testing::FaultOp;
using testing::NodeFixture;

// The positions of each part in text, or npos for the first missing one.
bool inOrder(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const std::string& part : parts) {
    at = text.find(part, at);
    if (at == std::string::npos) return false;
    at += part.size();
  }
  return true;
}

TEST(BufferedOutput, LinesBeforeAnEarlyEndAreAllWritten) {
  const struct {
    const char* name;
    Fault fault;
    int exitCode;
    const char* lastConsoleLine;
    bool fatalInLog;
  } cases[] = {
      // The third announcement cannot be stored: a fatal error.
      {"fatal error", {FaultOp::kCreateUnnamed, "echo", 3, true, FaultKind::kNoSpace}, 255,
       "Error saving notify message", true},
      // The third message cannot be closed: an I/O check, no log line of its own.
      {"I/O check", {FaultOp::kClose, "bad/3.msg", 1, false, FaultKind::kIoError}, 101,
       "Runtime error 101: closing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeAreaFile(2, {});
    node.dir().makeDir("echo");
    node.dir().write("new.tpl", "New area %7\n");
    node.writeConfig(NodeFixture::baseConfig(
        "SUMMARY summary.log\nUPLINK 2:450/1\nECHONOTIFY\nFIDO\nPATH echo\nTEMPLATE new.tpl\n"
        "FROMADDR 2:450/10\nENDUPLINK\n"));
    for (int n = 1; n <= 4; ++n) {
      node.writeBadEcho(std::to_string(n) + ".msg",
                        NodeFixture::badEchoText("AREA.NUMBER" + std::to_string(n), "2:450/1"));
    }
    node.host().addFault(c.fault);
    EXPECT_EQ(node.run(), c.exitCode);

    const std::string console = node.console();
    EXPECT_TRUE(inOrder(console, {"AREA.NUMBER1", "AREA.NUMBER2", "AREA.NUMBER3",
                                  c.lastConsoleLine}))
        << console;
    EXPECT_EQ(console.find("AREA.NUMBER4"), std::string::npos) << console;
    const std::string log = node.file("TAVRINO.LOG");
    EXPECT_TRUE(inOrder(log, {"AREA.NUMBER1", "AREA.NUMBER2", "AREA.NUMBER3"})) << log;
    if (c.fatalInLog) {
      EXPECT_TRUE(inOrder(log, {"AREA.NUMBER3", "Error saving notify message",
                                "Exiting with errorlevel 255."}))
          << log;
    }
    const std::string summary = node.file("summary.log");
    EXPECT_TRUE(inOrder(summary, {"AREA.NUMBER1", "AREA.NUMBER2"})) << summary;
  }
}

}  // namespace
}  // namespace tavrino
