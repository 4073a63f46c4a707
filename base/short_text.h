// Short texts and the text operations used throughout Tavrino.
//
// Every text value of the system (configuration words, area tags, names,
// subjects, message lines, paths) is a ShortText: at most 255 single-byte
// characters of code page 437.  Any operation that would build a longer text
// keeps the first 255 characters and drops the rest; nothing reports an
// error.  Positions handed in and out of the operations below are 1-based,
// and position 0 means "not found", so that callers can use the values the
// record formats and the configuration rules are written in.

#ifndef TAVRINO_BASE_SHORT_TEXT_H_
#define TAVRINO_BASE_SHORT_TEXT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrino {

inline constexpr std::size_t kShortTextMax = 255;

class ShortText {
 public:
  ShortText() = default;
  ShortText(const char* text);               // NOLINT: implicit on purpose
  ShortText(std::string_view text);          // NOLINT: implicit on purpose
  ShortText(const std::string& text);        // NOLINT: implicit on purpose
  ShortText(std::string&& text);             // NOLINT: implicit on purpose

  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  // 0-based access, as for a string; the caller keeps i below size().
  char operator[](std::size_t i) const { return text_[i]; }
  unsigned char byteAt(std::size_t i) const {
    return static_cast<unsigned char>(text_[i]);
  }

  std::string_view view() const { return text_; }
  const std::string& str() const { return text_; }

  // Appends, keeping at most 255 characters.
  ShortText& operator+=(const ShortText& more);
  ShortText& operator+=(char ch);
  // Appends raw bytes, keeping at most 255 characters; the text keeps its
  // buffer, so a text that is cleared and refilled allocates once.
  ShortText& append(std::string_view more);
  void clear() { text_.clear(); }
  // Room for n characters (at most 255) before the next allocation.
  void reserve(std::size_t n) { text_.reserve(n < kShortTextMax ? n : kShortTextMax); }

  // 0-based substring, clipped to the text.
  ShortText substr(std::size_t start, std::size_t count = kShortTextMax) const;
  bool contains(std::string_view part) const {
    return text_.find(part) != std::string::npos;
  }
  bool startsWith(std::string_view part) const {
    return text_.compare(0, part.size(), part) == 0;
  }
  bool endsWith(char ch) const { return !text_.empty() && text_.back() == ch; }

  friend bool operator==(const ShortText& a, const ShortText& b) {
    return a.text_ == b.text_;
  }
  friend auto operator<=>(const ShortText& a, const ShortText& b) {
    return a.text_ <=> b.text_;
  }
  friend ShortText operator+(ShortText&& a, const ShortText& b);

 private:
  std::string text_;
};

ShortText operator+(const ShortText& a, const ShortText& b);
ShortText operator+(const ShortText& a, char b);
// A chain of additions grows its first temporary in place.
ShortText operator+(ShortText&& a, const ShortText& b);
ShortText operator+(ShortText&& a, char b);
ShortText operator+(char a, const ShortText& b);

// A set of byte values, as the field and token operations take it.
class DelimiterSet {
 public:
  DelimiterSet() = default;
  explicit DelimiterSet(std::string_view members);
  void add(unsigned char c) { bits_[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8)); }
  bool has(unsigned char c) const { return (bits_[c / 8] >> (c % 8)) & 1u; }

 private:
  std::array<std::uint8_t, 32> bits_{};
};

// Case.
char asciiUpper(char ch);
char asciiLower(char ch);
ShortText upperCased(const ShortText& s);
char nationalUpper(char ch);
char nationalLower(char ch);
ShortText nationalUpperText(const ShortText& s);
ShortText nationalLowerText(const ShortText& s);

// Trimming: the blanks are space, TAB and byte 0.
ShortText trimStart(const ShortText& s);
ShortText trimEnd(const ShortText& s);
ShortText trimBoth(const ShortText& s);
// The same, as a view into text.
std::string_view trimmedView(std::string_view text);
ShortText dropLeading(const ShortText& s, char ch);
ShortText dropTrailing(const ShortText& s, char ch);
ShortText dropAround(const ShortText& s, char ch);
// True when s holds a character other than a space.
bool hasContent(const ShortText& s);

// Alignment and padding.
ShortText rightAlign(const ShortText& s, char fill, int width);
ShortText leftAlign(const ShortText& s, char fill, int width);
ShortText extendTo(const ShortText& s, int width, char fill);
ShortText repeated(char ch, int count);

// Numbers.  The number grammar: leading spaces, an optional sign, "$" for
// hexadecimal digits or else decimal digits, nothing after the digits.
ShortText formatNumber(std::int32_t value);
// Converts by the grammar; on failure returns false, sets value to 0 and
// errorPos to the 1-based position of the offending character.
[[nodiscard]] bool readNumber(std::string_view text, std::int32_t& value,
                              std::size_t* errorPos = nullptr);
[[nodiscard]] inline bool readNumber(const ShortText& s, std::int32_t& value,
                                     std::size_t* errorPos = nullptr) {
  return readNumber(s.view(), value, errorPos);
}
// Strips spaces at both ends and converts; any failure gives 0.
std::int32_t parseNumber(const ShortText& s);
ShortText hexOf16(std::uint16_t value);
ShortText hexOf32(std::uint32_t value);

// Tokens and fields.
ShortText nthToken(const ShortText& s, int n);
int fieldCount(const ShortText& s, const DelimiterSet& delimiters);
ShortText fieldAt(const ShortText& s, int n, const DelimiterSet& delimiters);
std::size_t lastIndexOf(const ShortText& s, char ch);

// Fixed text fields of records: N bytes holding a text ended by byte 0.
ShortText fromFixedText(const std::uint8_t* bytes, std::size_t n);
void toFixedText(const ShortText& s, std::uint8_t* bytes, std::size_t n);

// Path separators.  The host separator is "/".  ensureSeparator appends it
// to a path that does not end in it (an empty path, the current directory,
// stays empty); withSeparator gives the path so extended.
inline constexpr char kPathSeparator = '/';
void ensureSeparator(ShortText& s);
ShortText withSeparator(const ShortText& s);

}  // namespace tavrino

#endif  // TAVRINO_BASE_SHORT_TEXT_H_
