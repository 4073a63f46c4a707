// The standard reflected CRC-32 (polynomial 0xEDB88320), one byte at a time.
// Callers start the register at kCrc32Start and decide themselves whether the
// final register is complemented: the area-file index stores the plain
// CRC-32, the message-base name CRCs store the register as it is.

#ifndef TAVRINO_BASE_CRC32_H_
#define TAVRINO_BASE_CRC32_H_

#include <cstddef>
#include <cstdint>

namespace tavrino {

inline constexpr std::uint32_t kCrc32Start = 0xFFFFFFFFu;

std::uint32_t crc32Step(std::uint8_t byte, std::uint32_t crc);
inline std::uint32_t crc32Finish(std::uint32_t crc) { return ~crc; }
// crc32Step over a block of bytes.
std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);

}  // namespace tavrino

#endif  // TAVRINO_BASE_CRC32_H_
