// The tosser's binary area file, as far as this program reads and writes it.
//
// All numbers are little-endian.  The file is a 6-byte header followed by any
// number of area records, each followed by exactly maxConnections
// connection entries.
//
// Header (6 bytes)
//   OFFSET SIZE DESCRIPTION
//        0    2 first header word (not used)
//        2    2 second header word (not used)
//        4    2 maxConnections: connection entries after every record
//
// Area record (244 bytes)
//   OFFSET SIZE DESCRIPTION
//        0   51 area tag, bytes 0 after it (a 51-character tag has none)
//       51   61 comment, bytes 0 after it
//      112   51 path of a JAM base (without extension), bytes 0 after it
//      163   59 (not used here, 0)
//      222    2 (not used here, 0)
//      224    2 board number of a Hudson area, else 0
//      226    1 group
//      227    1 option byte 1 (0x10: the area is deleted)
//      228    1 option byte 2
//      229    1 origin number
//      230    1 address number
//      231    2 (not used here, 0)
//      233    2 (not used here, 0)
//      235    2 maximum messages
//      237    2 maximum age in days
//      239    2 maximum days after receipt
//      241    1 (not used here, 0)
//      242    1 area type: 0 passthru, 1 Hudson board, 3 JAM
//      243    1 extra option byte
//
// Connection entry (9 bytes): zone, net, node, point (2 bytes each), flags.
//
// Index file (the area file's name followed by "X"), 10 bytes per record in
// file order:
//        0    4 plain CRC-32 of the tag bytes up to the first byte 0
//        4    2 board number
//        6    4 offset of the record in the area file

#ifndef TAVRINO_APP_AREA_RECORD_H_
#define TAVRINO_APP_AREA_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/coding.h"
#include "base/net_address.h"
#include "base/short_text.h"

namespace tavrino {

inline constexpr std::size_t kAreaFileHeaderSize = 6;
inline constexpr std::size_t kAreaRecordSize = 244;
inline constexpr std::size_t kAreaConnectionSize = 9;
inline constexpr std::size_t kAreaIndexEntrySize = 10;

inline constexpr std::size_t kAreaTagField = 51;
inline constexpr std::size_t kAreaCommentField = 61;
inline constexpr std::size_t kAreaPathField = 51;

inline constexpr std::uint8_t kAreaTypePassthru = 0;
inline constexpr std::uint8_t kAreaTypeHudson = 1;
inline constexpr std::uint8_t kAreaTypeJam = 3;
inline constexpr std::uint8_t kOptionDeleted = 0x10;

struct AreaRecord {
  std::array<std::uint8_t, kAreaTagField> tag{};
  std::array<std::uint8_t, kAreaCommentField> comment{};
  std::array<std::uint8_t, kAreaPathField> path{};
  std::uint16_t boardNumber = 0;
  std::uint8_t group = 0;
  std::uint8_t options1 = 0;
  std::uint8_t options2 = 0;
  std::uint8_t originIndex = 0;
  std::uint8_t akaIndex = 0;
  std::uint16_t maxMsgs = 0;
  std::uint16_t daysOld = 0;
  std::uint16_t daysRcvd = 0;
  std::uint8_t areaType = kAreaTypePassthru;
  std::uint8_t extraOptions = 0;

  // Writes the 244 bytes; fields this program does not use are 0.
  void encodeTo(std::uint8_t* dst) const;
  // Reads the fields above from 244 bytes.
  static AreaRecord decodeFrom(const std::uint8_t* src);
};

// maxConnections of the 6-byte header.
inline std::uint16_t maxConnectionsOf(const std::uint8_t* header) {
  return decodeFixed16(header + 4);
}

// Writes a connection entry with flags 0.
void encodeConnection(const NetAddress& address, std::uint8_t* dst);

// Fills a fixed field with text followed by bytes 0; text longer than the
// field fills it without a byte 0.
template <std::size_t N>
void setPaddedField(std::array<std::uint8_t, N>& field, const ShortText& text) {
  field.fill(0);
  for (std::size_t i = 0; i < text.size() && i < N; ++i) field[i] = text.byteAt(i);
}

// The tag of an encoded record: its bytes up to the first byte 0 of the
// tag field.
std::string_view tagBytesOf(const std::uint8_t* record);
// The board number of an encoded record, without decoding the rest.
std::uint16_t boardNumberOf(const std::uint8_t* record);

}  // namespace tavrino

#endif  // TAVRINO_APP_AREA_RECORD_H_
