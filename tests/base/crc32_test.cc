/*
 * Checks that the CRC-32 register, fed from kCrc32Start by crc32Step or crc32Update, matches known
 * values, and that crc32Finish complements it, turning 0x340BC6D9 into 0xCBF43926.
 */
#include "base/crc32.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tavrino {
namespace {

std::uint32_t registerOf(const char* text) {
  return crc32Update(kCrc32Start, reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

TEST(Crc32Test, TableEntries) {
  // Stepping byte i into a zero register yields table entry i.
  const std::pair<std::uint8_t, std::uint32_t> entries[] = {
      {0, 0x00000000u}, {1, 0x77073096u}, {2, 0xEE0E612Cu},
      {128, 0xEDB88320u}, {255, 0x2D02EF8Du},
  };
  for (const auto& [byte, entry] : entries) {
    SCOPED_TRACE(static_cast<int>(byte));
    EXPECT_EQ(crc32Step(byte, 0), entry);
  }
}

TEST(Crc32Test, PublishedCheckValues) {
  EXPECT_EQ(crc32Finish(registerOf("123456789")), 0xCBF43926u);
  EXPECT_EQ(registerOf("123456789"), 0x340BC6D9u);  // left uncomplemented
  EXPECT_EQ(crc32Finish(registerOf("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
  EXPECT_EQ(registerOf(""), kCrc32Start);
  EXPECT_EQ(crc32Finish(registerOf("")), 0u);
}

TEST(Crc32Test, BlocksChainLikeSingleBytes) {
  const std::uint8_t data[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  std::uint32_t stepped = kCrc32Start;
  for (std::uint8_t b : data) stepped = crc32Step(b, stepped);
  // Four bytes and then five must leave the register that nine single steps leave. The value
  // crc32Update returns can therefore seed the next call, as long as crc32Finish has not yet
  // complemented it.
  const std::uint32_t split = crc32Update(crc32Update(kCrc32Start, data, 4), data + 4, 5);
  EXPECT_EQ(stepped, 0x340BC6D9u);
  EXPECT_EQ(split, 0x340BC6D9u);
}

}  // namespace
}  // namespace tavrino
