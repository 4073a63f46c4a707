#include "app/console.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "tests/support/fault_host.h"
#include "tests/support/node_fixture.h"

namespace tavrino {
namespace {

using testing::FaultHost;
using testing::NodeFixture;

// The console bytes split at "\n" (the last, empty piece after the final
// line end is dropped).
std::vector<std::string> consoleLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

TEST(ConsoleTerminalText, ConvertsCodePageBytesAndKeepsUtf8) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain ASCII", "Reading config 1.2", "Reading config 1.2"},
      {"diamond 0x04", "\x04", "\xE2\x99\xA6"},                 // U+2666
      {"triangle 0x10", "\x10 Reading", "\xE2\x96\xBA Reading"},  // U+25BA
      {"double bar 0xCD", "\xCD", "\xE2\x95\x90"},              // U+2550
      {"a umlaut 0x84", "\x84", "\xC3\xA4"},                    // U+00E4
      {"last byte 0xFF", "\xFF", "\xC2\xA0"},                   // U+00A0
      {"DEL 0x7F", "\x7F", "\xE2\x8C\x82"},                     // U+2302
      {"smiley 0x01", "\x01", "\xE2\x98\xBA"},                  // U+263A
      {"0x1F", "\x1F", "\xE2\x96\xBC"},                         // U+25BC
      {"ESC cannot start a sequence", "\x1B[2J", "\xE2\x86\x90[2J"},  // U+2190
      {"CR and LF are glyphs too", "a\rb\n", "a\xE2\x99\xAA" "b\xE2\x97\x99"},
      {"TAB kept", "a\tb", "a\tb"},
      {"arrow of the area lines", "\xCD\xCD\x10", "\xE2\x95\x90\xE2\x95\x90\xE2\x96\xBA"},
      {"two-byte UTF-8 kept", "K\xC3\xA4se", "K\xC3\xA4se"},
      {"three-byte UTF-8 kept", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"four-byte UTF-8 kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"highest code point kept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"UTF-8 and code page side by side", "\xC3\xA4\x84", "\xC3\xA4\xC3\xA4"},
      // Not UTF-8: each byte is a code page 437 character.
      {"overlong two-byte form", "\xC0\x80", "\xE2\x94\x94\xC3\x87"},     // U+2514 U+00C7
      {"overlong three-byte form", "\xE0\x80\x80", "\xCE\xB1\xC3\x87\xC3\x87"},
      {"surrogate", "\xED\xA0\x80", "\xCF\x86\xC3\xA1\xC3\x87"},          // U+03C6 U+00E1 U+00C7
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xE2\x8C\xA0\xC3\x89\xC3\x87\xC3\x87"},
      {"sequence cut by the end", "\xE2\x82", "\xCE\x93\xC3\xA9"},        // U+0393 U+00E9
      {"lead byte before ASCII", "\xC3" "A", "\xE2\x94\x9C" "A"},          // U+251C
      {"lone continuation byte", "\x80", "\xC3\x87"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toTerminalText(c.in), c.out);
  }
}

// The upper half of the code page against the host's own conversion table.
TEST(ConsoleTerminalText, UpperHalfMatchesCodePage437) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 conversion on this host";
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    SCOPED_TRACE(byte);
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* inPtr = in;
    char* outPtr = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<std::size_t>(-1));
    const std::string expected(out, sizeof out - outLeft);
    // A byte after which no continuation byte follows is never UTF-8.
    EXPECT_EQ(toTerminalText(std::string(1, static_cast<char>(byte))), expected);
    EXPECT_EQ(toTerminalText(std::string(1, static_cast<char>(byte)) + "x"), expected + "x");
  }
  iconv_close(cd);
}

// Every control byte but TAB becomes a distinct visible character, so no
// byte from a message can act on the terminal.
TEST(ConsoleTerminalText, NoControlByteReachesTheTerminal) {
  std::vector<std::string> seen;
  for (int byte = 0x01; byte <= 0x7F; ++byte) {
    if (byte >= 0x20 && byte < 0x7F) continue;
    if (byte == '\t') continue;
    SCOPED_TRACE(byte);
    const std::string out = toTerminalText(std::string(1, static_cast<char>(byte)));
    ASSERT_GE(out.size(), 2u);
    for (const char c : out) EXPECT_GE(static_cast<unsigned char>(c), 0x80);
    for (const std::string& other : seen) EXPECT_NE(out, other);
    seen.push_back(out);
  }
}

class ConsoleOutput : public ::testing::Test {
 protected:
  ConsoleOutput() : host_(systemHost()), console_(host_) {}

  void start(bool terminal, bool utf8) {
    host_.setConsoleTerminal(terminal, utf8);
    console_.initConsole();
  }

  FaultHost host_;
  Console console_;
};

TEST_F(ConsoleOutput, Utf8LocaleConvertsEachLine) {
  start(false, true);
  console_.consoleLine("\x10 Reading Tavrino configuration...");
  console_.consoleLine("");
  console_.consoleLine("SOME.ECHO (2:450/1) \xCD\xCD\x10 Passthru");
  EXPECT_EQ(host_.console(),
            "\xE2\x96\xBA Reading Tavrino configuration...\n"
            "\n"
            "SOME.ECHO (2:450/1) \xE2\x95\x90\xE2\x95\x90\xE2\x96\xBA Passthru\n");
}

TEST_F(ConsoleOutput, OtherLocaleWritesBytesUnchanged) {
  start(true, false);
  console_.consoleLine("\x10 \x84\x1B[0m");
  EXPECT_EQ(host_.console(), "\x10 \x84\x1B[0m\n");
}

TEST_F(ConsoleOutput, ColourResetOnlyOnATerminal) {
  start(false, true);
  console_.resetTextColour();
  EXPECT_EQ(host_.console(), "");

  start(true, true);
  console_.resetTextColour();
  // A real escape sequence, not converted like the bytes of a line.
  EXPECT_EQ(host_.console(), "\x1B[22;39m");
}

// A whole run on a UTF-8 terminal: the banner's diamonds and the notice
// triangles are converted, the colour is reset before the last line, and
// the log gets the code page bytes unchanged.
TEST(ConsoleRun, Utf8TerminalTranscript) {
  NodeFixture node;
  node.host().setConsoleTerminal(true, true);
  node.writeConfig(NodeFixture::baseConfig("UPLINK DEFAULT\nENDUPLINK\n"));
  node.writeAreaFile(0, {});
  node.writeBadEcho("1.MSG", NodeFixture::badEchoText("K\x84SE", "2:450/1"));
  ASSERT_EQ(node.run(), 2);

  const std::vector<std::string> lines = consoleLines(node.console());
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1],
            "Tavrino 1.31.Z0614/LNX \xE2\x99\xA6 GEcho Foremost New Area Manager \xE2\x99\xA6 "
            "Beta version");
  EXPECT_FALSE(lines[2].empty());  // the notice of rights
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "\xE2\x96\xBA Reading Tavrino configuration...");
  // The colour reset comes right after the configuration line (the logs are
  // open by then) and again before the closing message.
  EXPECT_EQ(lines[5],
            "\x1B[22;39mK\xC3\xA4SE (2:450/1) \xE2\x95\x90\xE2\x95\x90\xE2\x96\xBA Passthru");
  EXPECT_EQ(lines.back(), "\x1B[22;39m" "Done!");

  EXPECT_NE(node.file("TAVRINO.LOG").find("Adding area K\x84SE from 2:450/1 (Passthru)\n"),
            std::string::npos);
}

TEST(ConsoleRun, PlainOutputHasNoEscapes) {
  NodeFixture node;
  node.host().setConsoleTerminal(false, false);
  node.writeConfig(NodeFixture::baseConfig());
  node.writeAreaFile(0, {});
  ASSERT_EQ(node.run(), 1);
  const std::vector<std::string> lines = consoleLines(node.console());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1],
            "Tavrino 1.31.Z0614/LNX \x04 GEcho Foremost New Area Manager \x04 Beta version");
  EXPECT_EQ(lines[4], "\x10 Reading Tavrino configuration...");
  EXPECT_EQ(lines[5], "No new areas found");
  EXPECT_EQ(node.console().find('\x1B'), std::string::npos);
}

}  // namespace
}  // namespace tavrino
