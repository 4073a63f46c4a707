// Which configuration file a run reads: the one beside the program (under any
// case of its name), else the installed one, and never a fallback for a file
// named with --config.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/node_fixture.h"

namespace tavrino::testing {
namespace {

std::string configWithLog(const std::string& logName) {
  return NodeFixture::baseConfig("LOGNAME " + logName + "\n");
}

TEST(ConfigPathTest, BesideTheProgramElseTheInstalledOne) {
  struct Case {
    const char* name;
    std::optional<std::string> beside;  // name of the file beside the program
    bool besideIsDirectory;
    bool installed;                     // a configuration at the installed path
    std::vector<std::string> args;
    int exitCode;
    const char* logWritten;  // nullptr: the run ends before any log
    // The file the message of a failed run names; "" the installed one.
    const char* missing = nullptr;
  };
  const std::vector<Case> cases = {
      {"beside wins", "tavrino.cfg", false, true, {"SCAN"}, 1, "beside.log"},
      {"beside under another case", "TAVRINO.CFG", false, true, {"SCAN"}, 1, "beside.log"},
      {"beside alone", "Tavrino.Cfg", false, false, {"SCAN"}, 1, "beside.log"},
      {"installed one", std::nullopt, false, true, {"SCAN"}, 1, "installed.log"},
      {"a directory is no configuration", "tavrino.cfg", true, true, {"SCAN"}, 1, "installed.log"},
      {"installed one checked", std::nullopt, false, true, {"--check"}, 0, nullptr},
      {"neither: the message names the installed one", std::nullopt, false, false, {"SCAN"},
       255, nullptr, ""},
      {"--config wins", std::nullopt, false, true, {"-c", "named.cfg", "SCAN"}, 1, "named.log"},
      {"--config is never replaced", "tavrino.cfg", false, true,
       {"-c", "absent.cfg", "SCAN"}, 255, nullptr, "absent.cfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeAreaFile(1, {});
    node.dir().makeDir("etc");
    node.dir().write("named.cfg", configWithLog("named.log"));
    if (c.beside && c.besideIsDirectory) node.dir().makeDir(*c.beside);
    if (c.beside && !c.besideIsDirectory) node.dir().write(*c.beside, configWithLog("beside.log"));
    if (c.installed) {
      node.dir().write("etc/tavrino.cfg", configWithLog("installed.log"));
      ASSERT_EQ(node.dir().file("etc/tavrino.cfg"), node.systemConfigPath());
    }
    EXPECT_EQ(node.run(c.args), c.exitCode) << node.console();
    for (const char* log : {"beside.log", "installed.log", "named.log"}) {
      const bool expected = c.logWritten != nullptr && std::string(log) == c.logWritten;
      EXPECT_EQ(node.exists(log), expected) << log;
    }
    if (c.missing != nullptr) {
      const std::string path = *c.missing == '\0' ? node.systemConfigPath() : c.missing;
      const std::string end = "\nCould not open configuration file " + path + "\n  " + path +
                              ": No such file or directory\n";
      const std::string console = node.console();
      EXPECT_EQ(console.substr(console.size() - std::min(console.size(), end.size())), end);
    }
  }
}

// The busy flag and the journal live beside the configuration that is read,
// so an installed configuration keeps them in its own directory.
TEST(ConfigPathTest, BusyFlagBesideTheInstalledConfiguration) {
  NodeFixture node;
  node.writeAreaFile(1, {});
  node.dir().makeDir("etc");
  node.dir().write("etc/tavrino.cfg", NodeFixture::baseConfig("USEBSY\n"));
  node.dir().write("etc/tavrino.BSY", "");  // an empty flag always stops a run
  node.writeBadEcho("1.msg", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
  EXPECT_EQ(node.run(), 255);
  EXPECT_NE(node.console().find("  Busy flag " + node.dir().file("etc/tavrino.BSY")),
            std::string::npos)
      << node.console();
  EXPECT_FALSE(node.exists("tavrino.BSY"));
}

}  // namespace
}  // namespace tavrino::testing
