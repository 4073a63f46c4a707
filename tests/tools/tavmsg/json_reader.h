// A small JSON reader for the tests of --json output: enough of the grammar
// to read back what a script would read (objects, arrays, strings with
// escapes, integers, null, booleans), and strict about the rest.

#ifndef TAVRINO_TESTS_TOOLS_TAVMSG_JSON_READER_H_
#define TAVRINO_TESTS_TOOLS_TAVMSG_JSON_READER_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/terminal_text.h"

namespace tavrino::testing {

// kind tells which of the other fields holds the value; the rest keep their defaults. A fresh
// value is a JSON null.
struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  std::int64_t number = 0;
  std::string text;  // UTF-8
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  const JsonValue& operator[](const std::string& key) const {
    // An absent key, or a lookup in a value that is no object, gives this shared null, so lookups
    // can be chained without a check. has tells an absent member from one that is null.
    static const JsonValue missing;
    const auto it = members.find(key);
    return it == members.end() ? missing : it->second;
  }
  bool has(const std::string& key) const { return members.count(key) != 0; }
};

class JsonReader {
 public:
  // Reads one whole value from text; false when text is not exactly one.
  static bool parse(std::string_view text, JsonValue& value) {
    JsonReader reader(text);
    // Blanks after the value are skipped before the position is compared, so "1 " is accepted and
    // "1 2" refused.
    return reader.value(value) && (reader.skipBlanks(), reader.at_ == text.size());
  }

 private:
  explicit JsonReader(std::string_view text) : s_(text) {}

  void skipBlanks() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' ||
                               s_[at_] == '\r')) {
      ++at_;
    }
  }
  bool literal(std::string_view word) {
    // A mismatch leaves at_ where it was, so callers can try one word after another.
    if (s_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  bool string(std::string& out) {
    if (!literal("\"")) return false;
    while (at_ < s_.size()) {
      const char c = s_[at_++];
      if (c == '"') return true;
      // The cast matters where char is signed: the bytes of UTF-8 letters would be negative there
      // and count as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;  // must be escaped
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= s_.size()) return false;
      const char e = s_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (at_ + 4 > s_.size()) return false;
          const std::string hex(s_.substr(at_, 4));
          // Checked first because std::stoul would also take blanks, a sign or a 0x prefix, and
          // would stop quietly at a wrong character.
          if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
          appendUtf8(out, static_cast<char16_t>(std::stoul(hex, nullptr, 16)));
          at_ += 4;
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool value(JsonValue& v) {
    skipBlanks();
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    if (c == '{') {
      v.kind = JsonValue::Kind::kObject;
      ++at_;
      skipBlanks();
      if (literal("}")) return true;
      for (;;) {
        skipBlanks();
        std::string key;
        if (!string(key)) return false;
        skipBlanks();
        if (!literal(":")) return false;
        JsonValue member;
        // A repeated key makes the whole text invalid, rather than one member hiding the other.
        if (!value(member) || v.members.count(key) != 0) return false;
        v.members.emplace(key, std::move(member));
        skipBlanks();
        if (literal("}")) return true;
        if (!literal(",")) return false;
      }
    }
    if (c == '[') {
      v.kind = JsonValue::Kind::kArray;
      ++at_;
      skipBlanks();
      if (literal("]")) return true;
      for (;;) {
        JsonValue item;
        if (!value(item)) return false;
        v.items.push_back(std::move(item));
        skipBlanks();
        if (literal("]")) return true;
        if (!literal(",")) return false;
      }
    }
    if (c == '"') {
      v.kind = JsonValue::Kind::kString;
      return string(v.text);
    }
    // Nothing to set: value relies on being given a fresh JsonValue, whose kind is null already.
    if (literal("null")) return true;
    if (literal("true") || literal("false")) {
      v.kind = JsonValue::Kind::kBool;
      // at_ is now past the word: four characters back stands the t of true, but the a of false.
      v.boolean = s_[at_ - 1] == 'e' && s_[at_ - 4] == 't';
      return true;
    }
    const std::size_t start = at_;
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    // At least one digit is needed, so a lone minus is refused. A fraction is left unread: of 1.5
    // the 1 is taken, and the check that follows, for a comma, a bracket or the end of the text,
    // meets the point and fails.
    if (at_ == start || (at_ == start + 1 && s_[start] == '-')) return false;
    v.kind = JsonValue::Kind::kNumber;
    v.number = std::stoll(std::string(s_.substr(start, at_ - start)));
    return true;
  }

  std::string_view s_;
  std::size_t at_ = 0;
};

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_TOOLS_TAVMSG_JSON_READER_H_
