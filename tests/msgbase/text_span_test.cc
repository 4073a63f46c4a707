// nextTextSpan over every format: the spans of a stored text, put together,
// are exactly the characters nextTextChar gives, for texts empty, short,
// longer than each format's buffer, window or block, and with soft returns
// and control lines; spans mix with character reads and start again after
// restartText.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/host.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/factory.h"
#include "msgbase/message_base.h"
#include "tests/support/scratch_dir.h"

namespace tavrino {
namespace {

using testing::ScratchDir;

struct SpanFormat {
  const char* name;
  std::string (*identifier)(const std::string& dir);
  void (*prepare)(MessageBase& base, const std::string& dir) = nullptr;

  friend void PrintTo(const SpanFormat& format, std::ostream* out) { *out << format.name; }
};

// More than any format holds at hand: JAM's and Ezycom's 64 KiB buffers,
// Fido's 64 KiB read, Squish's 1 MiB text in memory (beyond it a window),
// Hudson's 255-character blocks.
std::string longText() {
  std::string text;
  for (int line = 0; text.size() < (1u << 20) + 70'000; ++line) {
    text += "Line " + std::to_string(line) + " of a long text, with some words to wrap";
    text += line % 7 == 0 ? "\x8d" : "";
    text += line % 11 == 0 ? "\n\r" : "\r";
  }
  return text;
}

struct SpanText {
  const char* name;
  std::string body;
  // What the characters read must hold (formats put the control lines
  // where they keep them).
  std::string expectedPart;
};

const SpanText& textCase(int which) {
  static const SpanText kTexts[] = {
      {"empty", "", ""},
      {"short", "Hello\r", "Hello\r"},
      {"soft_returns_and_control_lines",
       "\x01MSGID: 2:5020/1 1234abcd\r\x01TOPT 3\rFirst\x8d line\rSecond\n\rlast, no end",
       "First\x8d line\rSecond\n\rlast, no end"},
      {"long", longText(), longText().substr(0, 200'000)},
  };
  return kTexts[which];
}

class TextSpan : public ::testing::TestWithParam<SpanFormat> {
 protected:
  BaseHandle open() {
    BaseHandle handle;
    EXPECT_TRUE(makeMessageBase(systemHost(), handle, ShortText(GetParam().identifier(dir_.path()))));
    if (!handle) return handle;
    if (GetParam().prepare != nullptr) GetParam().prepare(*handle, dir_.path());
    if (!handle->baseExists()) {
      EXPECT_EQ(handle->createBase(0, 0), 0);
    }
    EXPECT_EQ(handle->openBase(), 0);
    return handle;
  }

  static void save(MessageBase& base, const std::string& body) {
    base.beginNewMessage();
    for (std::size_t at = 0; at < body.size(); at += 200) base.appendText(body.substr(at, 200));
    base.setSenderName("Sysop");
    base.setRecipientName("All");
    base.setSubject("spans");
    base.setDateText("03-07-26");
    base.setTimeText("09:05:30");
    base.setOriginAddress({2, 5020, 1, 0});
    base.setDestinationAddress({2, 250, 7, 0});
    base.setAreaKind(kAreaKindLocal);
    ASSERT_EQ(base.saveMessage(), 0);
  }

  // The text a character at a time, as the interface always gave it.
  static std::string byCharacters(MessageBase& base) {
    base.restartText();
    std::string text;
    while (!base.textEnded()) {
      const char c = base.nextTextChar();
      if (c == '\0' && base.textEnded()) break;
      text += c;
    }
    return text;
  }

  // The rest of the text a span at a time.
  static std::string bySpans(MessageBase& base) {
    std::string text;
    for (std::string_view span = base.nextTextSpan(); !span.empty(); span = base.nextTextSpan()) {
      text += span;
    }
    EXPECT_TRUE(base.textEnded());
    EXPECT_TRUE(base.nextTextSpan().empty());
    return text;
  }

  ScratchDir dir_;
};

TEST_P(TextSpan, SpansGiveTheStoredTextAndMixWithCharacterReads) {
  {
    BaseHandle base = open();
    ASSERT_TRUE(base);
    for (int which = 0; which < 4; ++which) save(*base, textCase(which).body);
    ASSERT_EQ(base->closeBase(), 0);
  }
  BaseHandle base = open();
  ASSERT_TRUE(base);
  base->scanFrom(1);
  for (int which = 0; which < 4; ++which) {
    const SpanText& text = textCase(which);
    SCOPED_TRACE(text.name);
    ASSERT_TRUE(base->scanFound());
    base->loadHeader();
    const std::string stored = byCharacters(*base);
    EXPECT_NE(stored.find(text.expectedPart), std::string::npos);

    base->restartText();
    EXPECT_EQ(bySpans(*base), stored);

    // A span read, then restartText: the spans start from the beginning.
    base->restartText();
    static_cast<void>(base->nextTextSpan());
    base->restartText();
    EXPECT_EQ(bySpans(*base), stored);

    // Characters first, then spans: they go on where the characters stopped.
    base->restartText();
    std::string mixed;
    for (int i = 0; i < 3 && !base->textEnded(); ++i) {
      const char c = base->nextTextChar();
      if (c == '\0' && base->textEnded()) break;
      mixed += c;
    }
    mixed += bySpans(*base);
    EXPECT_EQ(mixed, stored);
    base->scanForward();
  }
}

const SpanFormat kSpanFormats[] = {
    {.name = "Fido", .identifier = [](const std::string& dir) { return "F" + dir; }},
    {.name = "Jam", .identifier = [](const std::string& dir) { return "J" + dir + "SPANS"; }},
    {.name = "Squish", .identifier = [](const std::string& dir) { return "S" + dir + "SPANS"; }},
    {.name = "Ezycom",
     .identifier = [](const std::string& dir) { return "E0101" + dir + "MSGS"; },
     .prepare =
         [](MessageBase& base, const std::string& dir) {
           dynamic_cast<EzycomBase&>(base).setSystemDirectory(ShortText(dir));
         }},
    {.name = "Hudson", .identifier = [](const std::string& dir) { return "H005" + dir; }},
};

INSTANTIATE_TEST_SUITE_P(AllFormats, TextSpan, ::testing::ValuesIn(kSpanFormats),
                         [](const ::testing::TestParamInfo<SpanFormat>& format) {
                           return std::string(format.param.name);
                         });

}  // namespace
}  // namespace tavrino
