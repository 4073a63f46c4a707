/*
 * Turns stored bytes into JSON string literals and gathers an object's members as one growing
 * text. Names and string values alike pass through the same escaping, and key() must run before
 * each value, since it writes the separators.
 */
#include "tools/tavmsg/json.h"

#include <cstdio>

#include "base/terminal_text.h"

namespace tavrino::tavmsg {

std::string jsonString(std::string_view bytes) { return '"' + jsonEscaped(bytes) + '"'; }

std::string jsonEscaped(std::string_view bytes) {
  const std::string text = utf8FromCodePage437(bytes, ControlBytes::kKept);
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

void JsonObject::key(std::string_view name) {
  // Empty members_ marks the first member, which takes no comma.
  if (!members_.empty()) members_ += ',';
  members_ += jsonString(name);
  members_ += ':';
}

JsonObject& JsonObject::text(std::string_view name, std::string_view bytes) {
  key(name);
  members_ += jsonString(bytes);
  return *this;
}

JsonObject& JsonObject::number(std::string_view name, std::int64_t value) {
  key(name);
  members_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::numberOrNull(std::string_view name, std::int64_t value) {
  key(name);
  // Every negative value gives null, not just -1; 0 stays a number.
  members_ += value < 0 ? std::string("null") : std::to_string(value);
  return *this;
}

JsonObject& JsonObject::texts(std::string_view name, const std::vector<std::string>& values) {
  key(name);
  members_ += '[';
  // An empty list leaves "[]".
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) members_ += ',';
    members_ += jsonString(values[i]);
  }
  members_ += ']';
  return *this;
}

}  // namespace tavrino::tavmsg
