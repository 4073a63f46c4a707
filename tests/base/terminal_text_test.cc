// Code page 437 made UTF-8: for a terminal the control bytes become their
// graphics, for an escaping format they stay; the rest is alike.

#include "base/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrino {
namespace {

TEST(TerminalTextTest, ControlBytesBecomeGraphicsOnlyForTheTerminal) {
  struct Case {
    std::string in;
    std::string graphics;
    std::string kept;
  };
  const Case cases[] = {
      {"\x01MSGID", "\xE2\x98\xBAMSGID", "\x01MSGID"},
      {"\x1b[2J", "\xE2\x86\x90[2J", "\x1b[2J"},
      {"a\tb\x7f", "a\tb\xE2\x8C\x82", "a\tb\x7f"},
      {"J\x84ger", "J\xC3\xA4ger", "J\xC3\xA4ger"},          // code page 437
      {"J\xC3\xA4ger", "J\xC3\xA4ger", "J\xC3\xA4ger"},      // UTF-8 kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(utf8FromCodePage437(c.in, ControlBytes::kGraphics), c.graphics);
    EXPECT_EQ(toTerminalText(c.in), c.graphics);
    EXPECT_EQ(utf8FromCodePage437(c.in, ControlBytes::kKept), c.kept);
  }
}

}  // namespace
}  // namespace tavrino
