/*
 * Checks a text type that holds at most 255 characters, and the free functions that convert, trim,
 * pad, split and read such texts. The tests share no state, so they can run in any order. Results
 * are mostly compared as std::string, which counts the length and keeps a byte 0 inside the text.
 * The larger tests walk a table of inputs and expected results, with SCOPED_TRACE naming the row
 * that failed.
 */
#include "base/short_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

namespace tavrino {
namespace {

// Texts with embedded byte 0 need their length given.
ShortText bytes(const char* text, std::size_t n) { return ShortText(std::string_view(text, n)); }

TEST(ShortTextTest, EveryBuildKeepsAtMost255Characters) {
  const std::string a(200, 'a');
  const std::string b(200, 'b');
  // 200 + 200 characters exceed the limit by 145, and the tail is what gets cut: all 200 a's stay
  // and 55 b's fill the rest.
  const std::string expected = a + std::string(55, 'b');

  EXPECT_EQ(ShortText(std::string(300, 'x')).size(), 255u);
  EXPECT_EQ(ShortText(std::string(300, 'x').c_str()).size(), 255u);
  EXPECT_EQ((ShortText(a) + ShortText(b)).str(), expected);
  ShortText appended(a);
  appended += ShortText(b);
  EXPECT_EQ(appended.str(), expected);
  // The text is full here, so one more character changes nothing and reports nothing.
  appended += 'z';
  EXPECT_EQ(appended.str(), expected);
  EXPECT_EQ((appended + 'z').str(), expected);
  // With the character in front, the excess still falls off the end: 'z' takes the first place and
  // the last 'b' is lost.
  EXPECT_EQ(('z' + appended).str(), "z" + expected.substr(0, 254));
}

TEST(ShortTextTest, SubstrIsClippedToTheText) {
  const ShortText s("abcdef");
  EXPECT_EQ(s.substr(2).str(), std::string("cdef"));
  EXPECT_EQ(s.substr(4, 10).str(), std::string("ef"));
  // A start at or past the end gives an empty text, unlike std::string::substr, which throws for a
  // start past the end.
  EXPECT_EQ(s.substr(6).str(), std::string(""));
  EXPECT_EQ(s.substr(100, 3).str(), std::string(""));
}

TEST(ShortTextTest, AsciiCaseChangesOnlyAsciiLetters) {
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    // Where char is signed, the values from 128 up become negative here, so the loop also shows
    // that such characters come back unchanged.
    const char ch = static_cast<char>(c);
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    EXPECT_EQ(asciiUpper(ch), lower ? static_cast<char>(c - 32) : ch);
    EXPECT_EQ(asciiLower(ch), upper ? static_cast<char>(c + 32) : ch);
  }
  EXPECT_EQ(upperCased(ShortText("Area\x84x1")).str(), std::string("AREA\x84X1"));
}

TEST(ShortTextTest, NationalUpperFollowsCodePage437) {
  // Every byte from 0x81 to 0xA7 with its upper-case form; letters without a
  // capital of their own fold to the plain ASCII capital.
  const std::pair<int, int> mapped[] = {
      {0x81, 0x9A}, {0x82, 0x90}, {0x83, 'A'},  {0x84, 0x8E}, {0x85, 'A'},  {0x86, 0x8F},
      {0x87, 0x80}, {0x88, 'E'},  {0x89, 'E'},  {0x8A, 'E'},  {0x8B, 'I'},  {0x8C, 'I'},
      {0x8D, 'I'},  {0x8E, 0x8E}, {0x8F, 0x8F}, {0x90, 0x90}, {0x91, 0x92}, {0x92, 0x92},
      {0x93, 'O'},  {0x94, 0x99}, {0x95, 'O'},  {0x96, 'U'},  {0x97, 'U'},  {0x98, 'Y'},
      {0x99, 0x99}, {0x9A, 0x9A}, {0x9B, 0x9B}, {0x9C, 0x9C}, {0x9D, 0x9D}, {0x9E, 0x9E},
      {0x9F, 0x9F}, {0xA0, 'A'},  {0xA1, 'I'},  {0xA2, 'O'},  {0xA3, 'U'},  {0xA4, 0xA5},
      {0xA5, 0xA5}, {0xA6, 'A'},  {0xA7, 'O'},
  };
  // Filled in two steps: the ASCII rule for all 256 bytes first, then the table on top. A byte in
  // neither, such as 0x80 or 0xA8, is thus expected to map to itself.
  int expected[256];
  for (int c = 0; c < 256; ++c) expected[c] = c >= 'a' && c <= 'z' ? c - 32 : c;
  for (const auto& [in, out] : mapped) expected[in] = out;
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    // Without the cast a signed char would compare as a negative number, 0x9A as -102, and not
    // match the table.
    EXPECT_EQ(static_cast<unsigned char>(nationalUpper(static_cast<char>(c))), expected[c]);
  }
}

TEST(ShortTextTest, NationalLowerFollowsCodePage437) {
  // The way back is shorter than the way up: letters that lost their accent do not regain it. 0x83
  // goes up to 'A', and 'A' comes down as plain 'a'.
  const std::pair<int, int> mapped[] = {
      {0x80, 0x87}, {0x8E, 0x84}, {0x8F, 0x86}, {0x90, 0x82},
      {0x92, 0x91}, {0x99, 0x94}, {0x9A, 0x81}, {0xA5, 0xA4},
  };
  int expected[256];
  for (int c = 0; c < 256; ++c) expected[c] = c >= 'A' && c <= 'Z' ? c + 32 : c;
  for (const auto& [in, out] : mapped) expected[in] = out;
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(static_cast<unsigned char>(nationalLower(static_cast<char>(c))), expected[c]);
  }
}

TEST(ShortTextTest, NationalTextsMapEveryCharacterAndKeepTheLength) {
  EXPECT_EQ(nationalUpperText(ShortText("k\x84se\xA4o")).str(), std::string("K\x8ESE\xA5O"));
  EXPECT_EQ(nationalLowerText(ShortText("K\x8ESE\xA5O")).str(), std::string("k\x84se\xA4o"));
  // A byte 0 in the middle does not end the text.
  EXPECT_EQ(nationalUpperText(bytes("a\0b", 3)).size(), 3u);
}

TEST(ShortTextTest, TrimmingAndDropping) {
  // Space, tab and byte 0 all count as blanks for the trim functions, in whatever order they are
  // mixed.
  const ShortText blanks = bytes(" \t\0 \0\t", 6);
  const ShortText padded = bytes("\0\t a b \t\0", 9);
  EXPECT_EQ(trimBoth(blanks).str(), std::string(""));
  EXPECT_EQ(trimStart(blanks).str(), std::string(""));
  EXPECT_EQ(trimEnd(blanks).str(), std::string(""));
  EXPECT_EQ(trimStart(padded).str(), std::string("a b \t\0", 6));
  EXPECT_EQ(trimEnd(padded).str(), std::string("\0\t a b", 6));
  EXPECT_EQ(trimBoth(padded).str(), std::string("a b"));
  // Only the given character is dropped, and only at the ends.
  EXPECT_EQ(dropAround(ShortText("***x**"), '*').str(), std::string("x"));
  EXPECT_EQ(dropLeading(ShortText("**x*"), '*').str(), std::string("x*"));
  EXPECT_EQ(dropTrailing(ShortText("**x*"), '*').str(), std::string("**x"));
  // The tabs at the ends shield the spaces behind them, because the drop stops at the first
  // character that is not the given one.
  EXPECT_EQ(dropAround(ShortText("\t x \t"), ' ').str(), std::string("\t x \t"));
  EXPECT_EQ(dropAround(ShortText("***"), '*').str(), std::string(""));
}

// Stricter than trimming: a tab or a byte 0 counts as content here, although trimBoth would remove
// it.
TEST(ShortTextTest, HasContentCountsAnythingButSpace) {
  EXPECT_TRUE(hasContent(ShortText("\t")));
  EXPECT_TRUE(hasContent(ShortText("  x ")));
  EXPECT_TRUE(hasContent(bytes("\0", 1)));
  EXPECT_FALSE(hasContent(ShortText("   ")));
  EXPECT_FALSE(hasContent(ShortText("")));
}

TEST(ShortTextTest, AlignmentAndPadding) {
  EXPECT_EQ(rightAlign(ShortText("7"), '0', 2).str(), std::string("07"));
  // A text too long for the width loses its end even when aligned right, so a number loses its low
  // digits: 12345 becomes 1234.
  EXPECT_EQ(rightAlign(ShortText("12345"), '0', 4).str(), std::string("1234"));
  EXPECT_EQ(rightAlign(ShortText("12"), '0', 2).str(), std::string("12"));
  EXPECT_EQ(leftAlign(ShortText("abc"), ' ', 5).str(), std::string("abc  "));
  EXPECT_EQ(leftAlign(ShortText("abcdef"), ' ', 3).str(), std::string("abc"));
  EXPECT_EQ(leftAlign(ShortText("abc"), ' ', 0).str(), std::string(""));
  // Differs from leftAlign in two ways: a longer text is left whole, and the width comes before
  // the fill character.
  EXPECT_EQ(extendTo(ShortText("ab"), 4, '.').str(), std::string("ab.."));
  EXPECT_EQ(extendTo(ShortText("abcdef"), 3, '.').str(), std::string("abcdef"));
  EXPECT_EQ(leftAlign(ShortText("x"), '-', 255).size(), 255u);
  EXPECT_EQ(repeated('-', 3).str(), std::string("---"));
  EXPECT_EQ(repeated('-', 0).str(), std::string(""));
  EXPECT_EQ(repeated('-', -4).str(), std::string(""));
  EXPECT_EQ(repeated('-', 300).size(), 255u);
}

// The grammar is leading spaces, at most one sign, then decimal digits or '$' with hex digits. The
// error position counts from 1 and names the first character that does not fit, or the place just
// past the end when the text stops too early, as 2 for "-".
TEST(ShortTextTest, ReadNumberFollowsTheGrammar) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
    std::size_t errorPos;  // checked only on failure
  };
  // Hex digits fill the 32 bits as a pattern, so $FFFFFFFF is -1, while decimals must stay in the
  // signed range. Overflow is reported at the digit that causes it: in 99999999999 nine digits
  // still fit, so the position is 10.
  const Case cases[] = {
      {"42", true, 42, 0},
      {"   42", true, 42, 0},
      {"+7", true, 7, 0},
      {"-7", true, -7, 0},
      {"007", true, 7, 0},
      {"2147483647", true, 2147483647, 0},
      {"-2147483648", true, INT32_MIN, 0},
      {"$1F", true, 31, 0},
      {"$1f", true, 31, 0},
      {"-$1F", true, -31, 0},
      {"$FFFFFFFF", true, -1, 0},
      {"$80000000", true, INT32_MIN, 0},
      {"$000000001", true, 1, 0},  // leading zeros shift nothing out
      {"", false, 0, 1},
      {"x", false, 0, 1},
      {"42 ", false, 0, 3},  // a trailing space is not skipped
      {"4 2", false, 0, 2},
      {"12x4", false, 0, 3},
      {"-", false, 0, 2},
      {"  +", false, 0, 4},
      {"$", false, 0, 2},
      {"$G", false, 0, 2},
      {"+-1", false, 0, 2},
      {"2147483648", false, 0, 10},
      {"-2147483649", false, 0, 11},
      {"99999999999", false, 0, 10},
      {"$100000000", false, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Start values that no row expects show that a failure really stores 0 and sets the position.
    std::int32_t value = 12345;
    std::size_t errorPos = 999;
    EXPECT_EQ(readNumber(ShortText(c.text), value, &errorPos), c.ok);
    EXPECT_EQ(value, c.value);
    if (!c.ok) {
      EXPECT_EQ(errorPos, c.errorPos);
    }
  }
}

// Spaces are stripped at both ends before reading, so " 42 " works here though readNumber refuses
// a trailing space. Tabs are not stripped. A result of 0 does not tell a caller whether the text
// was "0" or unreadable.
TEST(ShortTextTest, ParseNumberStripsSpacesAndTurnsFailureIntoZero) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {" 42 ", 42},   {"4 2", 0},        {"", 0},          {"x", 0},
      {"2147483648", 0}, {"-2147483648", INT32_MIN}, {"$1F", 31}, {"\t42", 0},
      {"42\t", 0},    {"   ", 0},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseNumber(ShortText(text)), value);
  }
}

TEST(ShortTextTest, NumberAndHexTexts) {
  EXPECT_EQ(formatNumber(-5).str(), std::string("-5"));
  EXPECT_EQ(formatNumber(0).str(), std::string("0"));
  // The lowest value has no positive counterpart in 32 bits, so negating it before printing would
  // overflow.
  EXPECT_EQ(formatNumber(INT32_MIN).str(), std::string("-2147483648"));
  EXPECT_EQ(formatNumber(INT32_MAX).str(), std::string("2147483647"));
  // The hex texts have a fixed width, 4 or 8 digits, filled with zeros: 175 is 10 * 16 + 15, hence
  // 00AF.
  EXPECT_EQ(hexOf16(175).str(), std::string("00AF"));
  EXPECT_EQ(hexOf16(0xFFFF).str(), std::string("FFFF"));
  EXPECT_EQ(hexOf32(255).str(), std::string("000000FF"));
  EXPECT_EQ(hexOf32(0x89ABCDEFu).str(), std::string("89ABCDEF"));
}

TEST(ShortTextTest, NthTokenKeepsOneSemicolonInFront) {
  struct Case {
    const char* text;
    int n;
    const char* token;
  };
  // Blanks and semicolons both separate tokens, but a semicolon directly before a token stays as
  // its first character. Of several in a row just the last is kept, and one followed by a blank is
  // dropped. Counting starts at 1, and a number outside the text's tokens gives an empty text.
  const Case cases[] = {
      {"AREA ;comment text", 1, "AREA"},
      {"AREA ;comment text", 2, ";comment"},
      {"AREA ;comment text", 3, "text"},
      {"AREA ;comment text", 4, ""},
      {"a;b", 2, ";b"},
      {"a;;;b", 2, ";b"},
      {";x", 1, ";x"},
      {"; x", 1, "x"},
      {" \t2:450/1 \t 2:450/2", 2, "2:450/2"},
      {"a b", 3, ""},
      {"a b", 0, ""},
      {"a b", -1, ""},
      {"", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.n));
    EXPECT_EQ(nthToken(ShortText(c.text), c.n).str(), std::string(c.token));
  }
}

TEST(ShortTextTest, FieldsAreRunsBetweenDelimiters) {
  const DelimiterSet comma(",");
  const ShortText s(",,a,,b,");
  // Delimiters in a row count as one and those at the ends open no field, so the five commas leave
  // two fields, not six.
  EXPECT_EQ(fieldCount(s, comma), 2);
  EXPECT_EQ(fieldAt(s, 1, comma).str(), std::string("a"));
  EXPECT_EQ(fieldAt(s, 2, comma).str(), std::string("b"));
  EXPECT_EQ(fieldAt(s, 0, comma).str(), std::string(""));
  EXPECT_EQ(fieldAt(s, 3, comma).str(), std::string(""));
  EXPECT_EQ(fieldCount(ShortText(""), comma), 0);
  EXPECT_EQ(fieldCount(ShortText(",,,"), comma), 0);
  // With no delimiters the whole text is one field.
  EXPECT_EQ(fieldCount(ShortText("abc"), DelimiterSet()), 1);

  // Members above 127 and byte 0 are ordinary members of the set.
  const DelimiterSet high(std::string_view("\xFF\0", 2));
  EXPECT_TRUE(high.has(0xFF));
  EXPECT_TRUE(high.has(0));
  // 0x7F is 0xFF without its top bit, so a set that mixed up the two would fail here and in the
  // field count below.
  EXPECT_FALSE(high.has(0x7F));
  const ShortText mixed = bytes("x\xFFy\0\0z\x7F", 7);
  EXPECT_EQ(fieldCount(mixed, high), 3);
  EXPECT_EQ(fieldAt(mixed, 3, high).str(), std::string("z\x7F"));
}

// Position 0 is free to mean "not found". The result is also the length of the part up to and
// including the character: 4 for "a/b/" in "a/b/c".
TEST(ShortTextTest, LastIndexOfIsOneBased) {
  EXPECT_EQ(lastIndexOf(ShortText("a/b/c"), '/'), 4u);
  EXPECT_EQ(lastIndexOf(ShortText("/"), '/'), 1u);
  EXPECT_EQ(lastIndexOf(ShortText("abc"), '/'), 0u);
  EXPECT_EQ(lastIndexOf(ShortText(""), '/'), 0u);
}

TEST(ShortTextTest, FixedTextFieldsWriteTerminatorAndNothingBehind) {
  struct Case {
    const char* text;
    std::size_t n;
    std::string expected;  // the 8 bytes after the call
  };
  // The size includes the terminator, so 4 bytes take three characters and "abcd" loses its 'd'.
  // Size 0 has no room even for the terminator, and nothing is written.
  const std::string untouched(8, '\xEE');
  const Case cases[] = {
      {"abcdef", 4, std::string("abc\0\xEE\xEE\xEE\xEE", 8)},
      {"abcd", 4, std::string("abc\0\xEE\xEE\xEE\xEE", 8)},
      {"ab", 6, std::string("ab\0\xEE\xEE\xEE\xEE\xEE", 8)},
      {"", 6, std::string("\0\xEE\xEE\xEE\xEE\xEE\xEE\xEE", 8)},
      {"abc", 0, untouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " into " + std::to_string(c.n));
    std::uint8_t field[8];
    std::fill(std::begin(field), std::end(field), 0xEE);
    toFixedText(ShortText(c.text), field, c.n);
    // Comparing all 8 bytes shows that the rest of the field is not cleared: after "ab" into 6,
    // bytes 3 to 5 keep their old content.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(field), 8), c.expected);
  }
}

TEST(ShortTextTest, FromFixedTextCutsAtTheFirstZero) {
  std::uint8_t field[36];
  for (std::size_t i = 0; i < sizeof field; ++i) field[i] = static_cast<std::uint8_t>(0x80 + i);
  // A field filled to its last byte needs no terminator; the given size ends the text.
  EXPECT_EQ(fromFixedText(field, sizeof field).size(), 36u);
  EXPECT_EQ(fromFixedText(field, sizeof field).byteAt(35), 0x80 + 35);
  field[3] = 0;
  field[5] = 0;
  EXPECT_EQ(fromFixedText(field, sizeof field).str(), std::string("\x80\x81\x82"));
  EXPECT_EQ(fromFixedText(field, 0).str(), std::string(""));
}

// An empty text stays empty, as a lone "/" would name the root directory. The copying and the
// in-place form must agree on each row.
TEST(ShortTextTest, SeparatorIsAppendedOnceAndNeverToEmptyText) {
  const std::pair<const char*, const char*> cases[] = {
      {"/var/mail", "/var/mail/"},
      {"/var/mail/", "/var/mail/"},
      {"", ""},
      {"MAIL\\", "MAIL\\/"},  // a backslash is an ordinary character here
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(withSeparator(ShortText(in)).str(), std::string(out));
    ShortText changed(in);
    ensureSeparator(changed);
    EXPECT_EQ(changed.str(), std::string(out));
  }
}

}  // namespace
}  // namespace tavrino
