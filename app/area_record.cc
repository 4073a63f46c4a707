/*
 * Converts area records between AreaRecord and their fixed byte layout. encodeTo and decodeFrom
 * mirror each other over one set of offsets, so a changed field must change in both. tagBytesOf
 * and boardNumberOf read single fields straight from the raw bytes, which spares the index a full
 * decode. Nothing here checks lengths: the caller supplies buffers of the full size.
 */
#include "app/area_record.h"

#include <algorithm>
#include <cstring>

#include "base/coding.h"

namespace tavrino {

namespace {

// The tag starts at offset 0. Bytes 231 to 234 and 241 belong to no field here: encodeTo writes
// them as 0 and decodeFrom skips them, so decoding and encoding again does not preserve them.
constexpr std::size_t kCommentOffset = 51;
constexpr std::size_t kPathOffset = 112;
constexpr std::size_t kBoardOffset = 224;
constexpr std::size_t kGroupOffset = 226;
constexpr std::size_t kOptions1Offset = 227;
constexpr std::size_t kOptions2Offset = 228;
constexpr std::size_t kOriginOffset = 229;
constexpr std::size_t kAkaOffset = 230;
constexpr std::size_t kMaxMsgsOffset = 235;
constexpr std::size_t kDaysOldOffset = 237;
constexpr std::size_t kDaysRcvdOffset = 239;
constexpr std::size_t kTypeOffset = 242;
constexpr std::size_t kExtraOptionsOffset = 243;
static_assert(kExtraOptionsOffset + 1 == kAreaRecordSize);
static_assert(kCommentOffset == kAreaTagField);
// The comment field is therefore 112 - 51 = 61 bytes long.
static_assert(kPathOffset == kCommentOffset + kAreaCommentField);

}  // namespace

void AreaRecord::encodeTo(std::uint8_t* dst) const {
  // Clears the bytes that no field below covers.
  std::memset(dst, 0, kAreaRecordSize);
  std::copy(tag.begin(), tag.end(), dst);
  std::copy(comment.begin(), comment.end(), dst + kCommentOffset);
  std::copy(path.begin(), path.end(), dst + kPathOffset);
  encodeFixed16(dst + kBoardOffset, boardNumber);
  dst[kGroupOffset] = group;
  dst[kOptions1Offset] = options1;
  dst[kOptions2Offset] = options2;
  dst[kOriginOffset] = originIndex;
  dst[kAkaOffset] = akaIndex;
  encodeFixed16(dst + kMaxMsgsOffset, maxMsgs);
  encodeFixed16(dst + kDaysOldOffset, daysOld);
  encodeFixed16(dst + kDaysRcvdOffset, daysRcvd);
  dst[kTypeOffset] = areaType;
  dst[kExtraOptionsOffset] = extraOptions;
}

AreaRecord AreaRecord::decodeFrom(const std::uint8_t* src) {
  AreaRecord r;
  std::copy(src, src + kAreaTagField, r.tag.begin());
  std::copy(src + kCommentOffset, src + kCommentOffset + kAreaCommentField, r.comment.begin());
  std::copy(src + kPathOffset, src + kPathOffset + kAreaPathField, r.path.begin());
  r.boardNumber = decodeFixed16(src + kBoardOffset);
  r.group = src[kGroupOffset];
  r.options1 = src[kOptions1Offset];
  r.options2 = src[kOptions2Offset];
  r.originIndex = src[kOriginOffset];
  r.akaIndex = src[kAkaOffset];
  r.maxMsgs = decodeFixed16(src + kMaxMsgsOffset);
  r.daysOld = decodeFixed16(src + kDaysOldOffset);
  r.daysRcvd = decodeFixed16(src + kDaysRcvdOffset);
  r.areaType = src[kTypeOffset];
  r.extraOptions = src[kExtraOptionsOffset];
  return r;
}

// Writes 9 bytes: four 16-bit numbers and a closing 0.
void encodeConnection(const NetAddress& address, std::uint8_t* dst) {
  encodeFixed16(dst, address.zone);
  encodeFixed16(dst + 2, address.net);
  encodeFixed16(dst + 4, address.node);
  encodeFixed16(dst + 6, address.point);
  dst[8] = 0;
}

// The result points into the record and lives no longer than its buffer. A tag that fills the
// whole field has no byte 0, so the field's length ends the search.
std::string_view tagBytesOf(const std::uint8_t* record) {
  std::size_t length = 0;
  while (length < kAreaTagField && record[length] != 0) ++length;
  return {reinterpret_cast<const char*>(record), length};
}

std::uint16_t boardNumberOf(const std::uint8_t* record) {
  return decodeFixed16(record + kBoardOffset);
}

}  // namespace tavrino
