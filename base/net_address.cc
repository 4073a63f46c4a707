#include "base/net_address.h"

#include <string_view>

namespace tavrino {

namespace {

// Records hold 16-bit words; the low half of the 32-bit value is kept
// without a range test, as the formats have always stored it.
std::uint16_t low16(std::int32_t value) { return static_cast<std::uint16_t>(value); }

// Reads a part of an address with the spaces around it removed; false (and
// 0) when it is not a number.
bool readPart(const ShortText& text, std::uint16_t& out) {
  std::int32_t value = 0;
  const bool ok = readNumber(dropAround(text, ' '), value);
  out = low16(value);
  return ok;
}

// Splits text at the first sep: before gets what precedes it, text keeps
// what follows.  False, with both unchanged, when text has no sep.
bool splitAt(ShortText& text, char sep, ShortText& before) {
  const std::size_t at = text.view().find(sep);
  if (at == std::string_view::npos) return false;
  before = text.substr(0, at);
  text = text.substr(at + 1);
  return true;
}

}  // namespace

ShortText addressText(const NetAddress& address) {
  ShortText text = formatNumber(address.zone) + ':' + formatNumber(address.net) + '/' +
                   formatNumber(address.node);
  if (address.point != 0) text += '.' + formatNumber(address.point);
  return text;
}

bool parseAddress(const ShortText& text, const NetAddress& defaults, NetAddress& out) {
  ShortText rest = dropAround(text, ' ');
  // A domain ("@fidonet") is read past; addresses never keep one.
  if (const std::size_t at = rest.view().find('@'); at != std::string_view::npos) {
    rest = rest.substr(0, at);
  }
  bool ok = true;
  ShortText part;
  out.zone = defaults.zone;
  if (splitAt(rest, ':', part)) ok = readPart(part, out.zone) && ok;
  out.net = defaults.net;
  if (splitAt(rest, '/', part)) ok = readPart(part, out.net) && ok;
  // A bad point number is not worth rejecting the address for, and a point
  // is never inherited from the defaults.
  out.point = 0;
  ShortText node;
  if (splitAt(rest, '.', node)) {
    (void)readPart(rest, out.point);
    rest = node;
  }
  rest = dropAround(rest, ' ');
  out.node = defaults.node;
  if (!rest.empty()) ok = readPart(rest, out.node) && ok;
  return ok;
}

NetAddress splitAddress(const ShortText& text) {
  // A missing ":" or "/" leaves that part empty (so 0) and the rest whole.
  std::string_view rest = text.view();
  const auto cutAt = [&rest](char sep) -> std::string_view {
    const std::size_t at = rest.find(sep);
    if (at == std::string_view::npos) return {};
    const std::string_view before = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    return before;
  };
  const std::string_view zone = cutAt(':');
  const std::string_view net = cutAt('/');
  std::string_view node = rest;
  std::string_view point = "0";
  if (const std::size_t dot = rest.find('.'); dot != std::string_view::npos) {
    node = rest.substr(0, dot);
    point = rest.substr(dot + 1);
  }
  const auto number = [](std::string_view part) {
    std::int32_t value = 0;
    (void)readNumber(part, value);
    return low16(value);
  };
  return NetAddress{number(zone), number(net), number(node), number(point)};
}

bool isCleanAddress(const ShortText& text) {
  const std::string_view s = text.view();
  std::size_t pos = 0;
  // One run of digits, then the expected separator (or the end).
  const auto part = [&](char separator) {
    const std::size_t start = pos;
    std::uint32_t value = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 5) {
      value = value * 10 + static_cast<std::uint32_t>(s[pos] - '0');
      ++pos;
    }
    if (pos == start || value > 0xFFFF) return false;
    if (separator == '\0') return pos == s.size();
    if (pos == s.size() || s[pos] != separator) return false;
    ++pos;
    return true;
  };
  if (!part(':') || !part('/')) return false;
  if (s.find('.', pos) == std::string_view::npos) return part('\0');
  return part('.') && part('\0');
}

}  // namespace tavrino
