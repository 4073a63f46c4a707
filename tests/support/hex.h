// Hex fixtures for byte-exact tests: bytes written as hex digits, and a view
// of bytes in lines of 16 with their offset, so that a failing comparison of
// two views shows where the bytes differ.

#ifndef TAVRINO_TESTS_SUPPORT_HEX_H_
#define TAVRINO_TESTS_SUPPORT_HEX_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tavrino::testing {

// Bytes from hex digits; anything between them (blanks, line ends) is
// ignored.
inline std::string fromHex(std::string_view digits) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  int high = -1;
  for (const char c : digits) {
    const int v = value(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      bytes += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  EXPECT_LT(high, 0) << "odd number of hex digits";
  return bytes;
}

// n zero bytes, for the unused tails of fixed records.
inline std::string zeros(std::size_t n) { return std::string(n, '\0'); }

// The little-endian 32-bit number at byte at of bytes.
inline std::uint32_t le32At(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// "0000: 4A 41 4D 00 ..." sixteen bytes a line.
inline std::string hexDump(std::string_view bytes) {
  std::string out;
  char cell[32];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) {
      std::snprintf(cell, sizeof cell, "%s%04zx:", i == 0 ? "" : "\n", i);
      out += cell;
    }
    std::snprintf(cell, sizeof cell, " %02X", static_cast<unsigned char>(bytes[i]));
    out += cell;
  }
  return out;
}

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_SUPPORT_HEX_H_
