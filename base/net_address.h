// FidoNet addresses: zone:net/node[.point].

#ifndef TAVRINO_BASE_NET_ADDRESS_H_
#define TAVRINO_BASE_NET_ADDRESS_H_

#include <cstdint>

#include "base/short_text.h"

namespace tavrino {

// Four 16-bit numbers; records store them as four little-endian words in
// this order (8 bytes).  A domain is never kept.
struct NetAddress {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;

  friend bool operator==(const NetAddress&, const NetAddress&) = default;
};

inline constexpr std::size_t kNetAddressSize = 8;

// "2:450/1", or "2:450/1.4" when the point is not 0.
ShortText addressText(const NetAddress& address);

// Lenient parser for addresses found in messages: parts that are missing
// come from defaults (the point never does), a domain after "@" is ignored.
// Fills every field; false when a zone, net or node part was not a number.
[[nodiscard]] bool parseAddress(const ShortText& text, const NetAddress& defaults, NetAddress& out);

// Strict splitter for complete zone:net/node[.point] texts of the
// configuration and the bad-echo messages; a part that is not a number is 0.
NetAddress splitAddress(const ShortText& text);

// True when text is exactly zone:net/node or zone:net/node.point, each part
// decimal digits within 16 bits: what splitAddress reads without guessing.
// "2:45O/1" (a letter O for a zero) is not.
bool isCleanAddress(const ShortText& text);

}  // namespace tavrino

#endif  // TAVRINO_BASE_NET_ADDRESS_H_
