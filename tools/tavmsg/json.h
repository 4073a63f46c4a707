// JSON for tavmsg's --json output: one object per line.

#ifndef TAVRINO_TOOLS_TAVMSG_JSON_H_
#define TAVRINO_TOOLS_TAVMSG_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrino::tavmsg {

// A JSON string of stored bytes: code page 437 made UTF-8 (valid UTF-8
// sequences kept), quotes, backslashes and control bytes escaped.
std::string jsonString(std::string_view bytes);
// The same without the quotes, for a string written in pieces.
std::string jsonEscaped(std::string_view bytes);

// Builds one object, members in the order they are added.
class JsonObject {
 public:
  JsonObject& text(std::string_view key, std::string_view bytes);
  JsonObject& number(std::string_view key, std::int64_t value);
  // null for a value of -1 (no such place).
  JsonObject& numberOrNull(std::string_view key, std::int64_t value);
  JsonObject& texts(std::string_view key, const std::vector<std::string>& values);
  // The object, without a line end.
  std::string str() const { return "{" + members_ + "}"; }
  // The object without its closing brace, for members written after it.
  std::string opening() const { return "{" + members_; }

 private:
  void key(std::string_view name);
  std::string members_;
};

}  // namespace tavrino::tavmsg

#endif  // TAVRINO_TOOLS_TAVMSG_JSON_H_
