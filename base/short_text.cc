/*
 * Implements a length-limited text value and the helpers that fold case, trim, align, split and
 * convert it. The constructors and append operators shown here cut at kShortTextMax without
 * reporting it, so other code can combine texts without testing lengths. Most helpers leave their
 * argument alone and build a new text, scanning through a string_view to avoid copies. The number
 * reader, the case tables and the field walker hold the shared logic, with thin functions layered
 * on top of them.
 */
#include "base/short_text.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace tavrino {

namespace {

// The national case tables cover code page 437: ASCII letters plus the
// accented letters from 0x80 to 0xA7.  Accented letters without a capital of
// their own in the code page fold to the plain ASCII capital.
struct CaseTables {
  // Both tables are indexed by byte value 0 to 255, so a char has to be cast to unsigned char
  // before the lookup.
  std::array<unsigned char, 256> upper{};
  std::array<unsigned char, 256> lower{};
};

// Runs at compile time. The identity mapping is laid down first and the letters overwrite it, so
// bytes without a case partner, such as digits, come back unchanged.
constexpr CaseTables makeCaseTables() {
  CaseTables t;
  for (int c = 0; c < 256; ++c) {
    t.upper[c] = static_cast<unsigned char>(c);
    t.lower[c] = static_cast<unsigned char>(c);
  }
  for (int c = 'a'; c <= 'z'; ++c) t.upper[c] = static_cast<unsigned char>(c - 'a' + 'A');
  for (int c = 'A'; c <= 'Z'; ++c) t.lower[c] = static_cast<unsigned char>(c - 'A' + 'a');
  // Entry i belongs to byte 0x81 + i, so position matters: bytes that map to themselves still need
  // their entry, and inserting one would shift all that follow.
  constexpr unsigned char kUpper81[] = {
      0x9A, 0x90, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45,  // 0x81-0x8A
      0x49, 0x49, 0x49, 0x8E, 0x8F, 0x90, 0x92, 0x92, 0x4F, 0x99,  // 0x8B-0x94
      0x4F, 0x55, 0x55, 0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E,  // 0x95-0x9E
      0x9F, 0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5, 0x41, 0x4F,        // 0x9F-0xA7
  };
  for (int i = 0; i < static_cast<int>(sizeof kUpper81); ++i) t.upper[0x81 + i] = kUpper81[i];
  // Lowering can't be derived by inverting the other table, because several bytes share one
  // capital: 0x83 and 0x85 both become 0x41, which lowers to plain 0x61. Raising and then lowering
  // a text therefore need not restore it.
  constexpr unsigned char kLowerPairs[][2] = {
      {0x80, 0x87}, {0x8E, 0x84}, {0x8F, 0x86}, {0x90, 0x82},
      {0x92, 0x91}, {0x99, 0x94}, {0x9A, 0x81}, {0xA5, 0xA4},
  };
  for (const auto& pair : kLowerPairs) t.lower[pair[0]] = pair[1];
  return t;
}

constexpr CaseTables kCase = makeCaseTables();

std::string_view clipped(std::string_view text) { return text.substr(0, kShortTextMax); }

// A zero byte counts as blank here, unlike in hasContent and dropAround(s, ' '), which look at
// spaces alone.
bool isTrimBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\0'; }
bool isTokenSeparator(char ch) { return ch == ' ' || ch == '\t' || ch == ';'; }

template <typename Map>
ShortText mapped(const ShortText& s, Map map) {
  std::string out(s.view());
  for (char& ch : out) ch = map(ch);
  return ShortText(std::move(out));
}

// The -1 for any other character is what ends the digit loop in readNumber.
int hexDigitValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// Width or count as the alignment operations use it; negative means none.
std::size_t widthOf(int width) { return width > 0 ? static_cast<std::size_t>(width) : 0; }

}  // namespace

// A null pointer becomes the empty text; building a string_view from null would be undefined.
ShortText::ShortText(const char* text) : text_(clipped(text != nullptr ? text : "")) {}
ShortText::ShortText(std::string_view text) : text_(clipped(text)) {}
ShortText::ShortText(const std::string& text) : text_(clipped(text)) {}
// Takes over the caller's buffer and shortens it in place, so a temporary costs no second copy.
ShortText::ShortText(std::string&& text) : text_(std::move(text)) {
  if (text_.size() > kShortTextMax) text_.resize(kShortTextMax);
}

// The subtraction can't wrap because the size stays within the limit. With 250 of 255 characters
// used, only the first 5 of more are taken.
ShortText& ShortText::operator+=(const ShortText& more) {
  text_.append(more.text_, 0, kShortTextMax - text_.size());
  return *this;
}

ShortText& ShortText::append(std::string_view more) {
  text_.append(more.substr(0, kShortTextMax - text_.size()));
  return *this;
}

ShortText& ShortText::operator+=(char ch) {
  if (text_.size() < kShortTextMax) text_.push_back(ch);
  return *this;
}

// A start at or past the end yields an empty text, where string_view::substr would throw for one
// past the end. The trimming helpers may thus pass any index they reach.
ShortText ShortText::substr(std::size_t start, std::size_t count) const {
  if (start >= text_.size()) return ShortText();
  return ShortText(std::string_view(text_).substr(start, count));
}

ShortText operator+(const ShortText& a, const ShortText& b) {
  std::string out;
  out.reserve(std::min(kShortTextMax, a.size() + b.size()));
  out.append(a.view());
  return std::move(ShortText(std::move(out)).append(b.view()));
}

ShortText operator+(const ShortText& a, char b) {
  ShortText out = a;
  out += b;
  return out;
}

// Reuses the left operand's buffer, so a chain like the one in addressText grows one text instead
// of copying it at each plus.
ShortText operator+(ShortText&& a, const ShortText& b) {
  // A chain ends at 255 characters at most: one allocation holds it all.
  if (a.text_.size() + b.size() > a.text_.capacity()) a.text_.reserve(kShortTextMax);
  return std::move(a += b);
}

ShortText operator+(ShortText&& a, char b) { return std::move(a += b); }

ShortText operator+(char a, const ShortText& b) {
  ShortText out(std::string_view(&a, 1));
  out += b;
  return out;
}

// The cast keeps bytes from 0x80 up as 128 to 255 even where char is signed; lookups in
// forEachField cast the same way.
DelimiterSet::DelimiterSet(std::string_view members) {
  for (char ch : members) add(static_cast<unsigned char>(ch));
}

char asciiUpper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }
char asciiLower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }
ShortText upperCased(const ShortText& s) { return mapped(s, asciiUpper); }

char nationalUpper(char ch) {
  return static_cast<char>(kCase.upper[static_cast<unsigned char>(ch)]);
}
char nationalLower(char ch) {
  return static_cast<char>(kCase.lower[static_cast<unsigned char>(ch)]);
}
ShortText nationalUpperText(const ShortText& s) { return mapped(s, nationalUpper); }
ShortText nationalLowerText(const ShortText& s) { return mapped(s, nationalLower); }

ShortText trimStart(const ShortText& s) {
  std::size_t i = 0;
  while (i < s.size() && isTrimBlank(s[i])) ++i;
  return s.substr(i);
}

ShortText trimEnd(const ShortText& s) {
  std::size_t n = s.size();
  while (n > 0 && isTrimBlank(s[n - 1])) --n;
  return s.substr(0, n);
}

// The result points into the caller's storage and must not outlive it. Since nothing is clipped,
// text longer than a ShortText can be trimmed before it is stored, as trimBoth does.
std::string_view trimmedView(std::string_view text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end && isTrimBlank(text[start])) ++start;
  while (end > start && isTrimBlank(text[end - 1])) --end;
  return text.substr(start, end - start);
}

ShortText trimBoth(const ShortText& s) { return ShortText(trimmedView(s.view())); }

ShortText dropLeading(const ShortText& s, char ch) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ch) ++i;
  return s.substr(i);
}

ShortText dropTrailing(const ShortText& s, char ch) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ch) --n;
  return s.substr(0, n);
}

ShortText dropAround(const ShortText& s, char ch) { return dropTrailing(dropLeading(s, ch), ch); }

bool hasContent(const ShortText& s) { return s.view().find_first_not_of(' ') != std::string_view::npos; }

// Too long a text loses its end, not its start: with width 3, "7" filled with '0' gives "007", but
// "12345" gives "123". A width of zero or less gives an empty text.
ShortText rightAlign(const ShortText& s, char fill, int width) {
  const std::size_t w = widthOf(width);
  if (s.size() >= w) return s.substr(0, w);
  return repeated(fill, static_cast<int>(w - s.size())) + s;
}

ShortText leftAlign(const ShortText& s, char fill, int width) {
  const std::size_t w = widthOf(width);
  if (s.size() >= w) return s.substr(0, w);
  return s + repeated(fill, static_cast<int>(w - s.size()));
}

// Unlike leftAlign, this never cuts: a text already at the width or beyond is returned whole.
ShortText extendTo(const ShortText& s, int width, char fill) {
  const std::size_t w = widthOf(width);
  if (s.size() >= w) return s;
  return s + repeated(fill, static_cast<int>(w - s.size()));
}

ShortText repeated(char ch, int count) {
  return ShortText(std::string(std::min(widthOf(count), kShortTextMax), ch));
}

ShortText formatNumber(std::int32_t value) {
  // The longest value, -2147483648, takes 11 characters, so the conversion can't run out of room.
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  return ShortText(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

// Accepts leading spaces, an optional sign, then decimal digits or "$" and hexadecimal digits, and
// nothing after them; callers strip trailing spaces first. On failure value is 0 and errorPos, if
// given, gets the 1-based place of the offending character: 3 for "12x", 1 for an empty text. On
// success errorPos is not touched.
bool readNumber(std::string_view text, std::int32_t& value, std::size_t* errorPos) {
  value = 0;
  std::size_t i = 0;
  const auto fail = [&](std::size_t index) {
    if (errorPos != nullptr) *errorPos = index + 1;
    return false;
  };
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint32_t result = 0;
  std::size_t firstDigit;
  if (i < text.size() && text[i] == '$') {
    firstDigit = ++i;
    for (; i < text.size(); ++i) {
      const int digit = hexDigitValue(text[i]);
      if (digit < 0) break;
      // Tested before the shift, which would push out the top four bits. Leading zeros don't count
      // against the size, so "$000000001" is still 1.
      if (result > 0x0FFFFFFFu) return fail(i);
      result = (result << 4) | static_cast<std::uint32_t>(digit);
    }
    // A hexadecimal value is a bit pattern: "$FFFFFFFF" is -1, "-$1" is -1 too.
    if (negative) result = 0u - result;
  } else {
    // The magnitude may reach 2^31 only when the sign makes it -2147483648.
    const std::uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    firstDigit = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      const auto digit = static_cast<std::uint32_t>(text[i] - '0');
      // Checks before multiplying, so the arithmetic can't wrap. At 214748364 with digit 8 the
      // bound is 214748363 for a positive number, which fails, but 214748364 for a negative one,
      // which passes.
      if (result > (limit - digit) / 10) return fail(i);
      result = result * 10 + digit;
    }
    if (negative) result = 0u - result;
  }
  // Catches both a number without digits, such as "-" or "$", and leftover characters after the
  // digits.
  if (i == firstDigit || i < text.size()) return fail(i);
  value = static_cast<std::int32_t>(result);
  return true;
}

// A bad number and a real 0 look alike here; use readNumber where the difference matters.
std::int32_t parseNumber(const ShortText& s) {
  std::int32_t value = 0;
  return readNumber(dropAround(s, ' '), value) ? value : 0;
}

ShortText hexOf16(std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char out[4];
  // Fills from the right, lowest digit first, so leading zeros are kept: 0x1AF gives "01AF".
  for (int i = 3; i >= 0; --i) {
    out[i] = kDigits[value & 0xF];
    value = static_cast<std::uint16_t>(value >> 4);
  }
  return ShortText(std::string_view(out, 4));
}

ShortText hexOf32(std::uint32_t value) {
  return hexOf16(static_cast<std::uint16_t>(value >> 16)) + hexOf16(static_cast<std::uint16_t>(value));
}

// Tokens count from 1; an n below 1 or past the last token gives an empty text. In "a ;b c" token
// 2 is ";b", while in "a; b" it is "b", because only a ";" directly before the token is kept.
ShortText nthToken(const ShortText& s, int n) {
  const std::string_view text = s.view();
  int count = 0;
  std::size_t i = 0;
  while (n > 0) {
    while (i < text.size() && isTokenSeparator(text[i])) ++i;
    if (i == text.size()) break;
    const std::size_t start = i;
    while (i < text.size() && !isTokenSeparator(text[i])) ++i;
    if (++count == n) {
      // A token that follows ";" keeps one ";" in front: it marks a comment.
      const bool comment = start > 0 && text[start - 1] == ';';
      return ShortText(comment ? ";" : "") + ShortText(text.substr(start, i - start));
    }
  }
  return ShortText();
}

namespace {

// Calls visit(start, length) for every maximal run of non-delimiters, in
// order, until visit returns false.
template <typename Visit>
void forEachField(std::string_view text, const DelimiterSet& delimiters, Visit visit) {
  const auto isDelimiter = [&](char ch) { return delimiters.has(static_cast<unsigned char>(ch)); };
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && isDelimiter(text[i])) ++i;
    // Delimiters at the end add no empty field, and neighbouring ones count as a single break:
    // "a,,b," split at commas has two fields.
    if (i == text.size()) return;
    const std::size_t start = i;
    while (i < text.size() && !isDelimiter(text[i])) ++i;
    if (!visit(start, i - start)) return;
  }
}

}  // namespace

int fieldCount(const ShortText& s, const DelimiterSet& delimiters) {
  int count = 0;
  forEachField(s.view(), delimiters, [&](std::size_t, std::size_t) {
    ++count;
    return true;
  });
  return count;
}

ShortText fieldAt(const ShortText& s, int n, const DelimiterSet& delimiters) {
  ShortText field;
  int count = 0;
  forEachField(s.view(), delimiters, [&](std::size_t start, std::size_t length) {
    // Returning false stops the walk once field n is copied. An n below 1 never matches, so field
    // stays empty.
    if (++count != n) return true;
    field = s.substr(start, length);
    return false;
  });
  return field;
}

// The position is 1-based with 0 for not found, which also makes it the index just after ch: for
// '/' in "a/b/c" it is 4, where "c" starts.
std::size_t lastIndexOf(const ShortText& s, char ch) {
  const std::size_t at = s.view().rfind(ch);
  return at == std::string_view::npos ? 0 : at + 1;
}

// The zero byte is optional: a field filled to its last byte is read whole, never past n.
ShortText fromFixedText(const std::uint8_t* bytes, std::size_t n) {
  std::size_t length = 0;
  while (length < n && bytes[length] != 0) ++length;
  return ShortText(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

// One byte is kept for the closing zero, so at most n - 1 characters are stored. Bytes after that
// zero keep their old contents; clear the buffer first if they matter. The early return also
// prevents n - 1 from wrapping.
void toFixedText(const ShortText& s, std::uint8_t* bytes, std::size_t n) {
  if (n == 0) return;
  const std::size_t length = std::min(s.size(), n - 1);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = s.byteAt(i);
  bytes[length] = 0;
}

// An empty path stays empty, since it means the current directory and a lone separator would turn
// it into the root.
void ensureSeparator(ShortText& s) {
  if (!s.empty() && !s.endsWith(kPathSeparator)) s += kPathSeparator;
}

ShortText withSeparator(const ShortText& s) {
  ShortText out = s;
  ensureSeparator(out);
  return out;
}

}  // namespace tavrino
