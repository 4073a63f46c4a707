/*
 * Folds bytes into a running register through a table built at compile time; nothing here
 * complements it, so a block may be split across calls.
 */
#include "base/crc32.h"

#include <array>

namespace tavrino {

namespace {

constexpr std::uint32_t kCrc32Polynomial = 0xEDB88320u;  // 0x04C11DB7 reflected

// Entry i is the register after feeding byte i into a zero register.
constexpr std::array<std::uint32_t, 256> makeCrc32Table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    // Entry 0x80 shifts down to 1 in seven rounds, and the eighth leaves the polynomial itself.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ kCrc32Polynomial : crc >> 1;
    table[i] = crc;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrc32Table = makeCrc32Table();
static_assert(kCrc32Table[1] == 0x77073096u && kCrc32Table[255] == 0x2D02EF8Du);

}  // namespace

std::uint32_t crc32Step(std::uint8_t byte, std::uint32_t crc) {
  // The entry replaces eight single-bit rounds on the low byte.
  return kCrc32Table[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) crc = crc32Step(bytes[i], crc);
  return crc;
}

}  // namespace tavrino
