// The Fido *.MSG directory format.
//
// A base is a directory of numbered message files, one file per message,
// named by the message number in decimal without leading zeros and the
// extension MSG (this program writes "N.msg"; lookups ignore the case of the
// name).  Only files whose name part before the first "." is a decimal number
// are messages.  Numbering starts above the highest number present; an empty
// directory counts as highest number 1, so the first new message is 2.
//
// Each message file is a 190-byte header followed by the text.  All integers
// are unsigned 16-bit little-endian unless noted; strings are zero-terminated.
//
//   OFFSET  SIZE  DESCRIPTION
//        0    36  From name: up to 35 characters and a zero byte
//       36    36  To name: up to 35 characters and a zero byte
//       72    72  Subject: up to 71 characters and a zero byte
//      144    20  Date and time text, "DD Mon YY  HH:MM:SS" and a zero byte
//                 (this program writes the seconds as "00"; bytes 144-154
//                 hold the date part, 155-163 the time part)
//      164     2  Times read (never written: stays 0)
//      166     2  Destination node
//      168     2  Origin node
//      170     2  Cost
//      172     2  Origin net
//      174     2  Destination net
//      176     4  Date written, DOS packed date (high word) and time
//      180     4  Date arrived, DOS packed date and time of the save
//      184     2  Reply to: number of the message this one answers
//      186     2  Attribute word (bits below)
//      188     2  Next reply: number of the first answer to this message
//      190   ...  Text: lines ended by a carriage return (0x0D), the whole
//                 text ended by one zero byte
//
// Zones and points are not header fields: they travel in control lines of
// the text, each a line starting with the byte 0x01:
//   0x01 "INTL " dest-address " " orig-address   (zone:net/node[.point])
//   0x01 "TOPT " destination point
//   0x01 "FMPT " origin point
//
// Beside the messages the directory holds "LastRead", an array of unsigned
// 16-bit little-endian words, slot k at byte offset 2*k.

#ifndef TAVRINO_MSGBASE_FIDO_FIDO_FORMAT_H_
#define TAVRINO_MSGBASE_FIDO_FIDO_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrino::fido {

inline constexpr std::int32_t kFromNameOffset = 0;
inline constexpr std::int32_t kToNameOffset = 36;
inline constexpr std::int32_t kSubjectOffset = 72;
inline constexpr std::int32_t kDateTextOffset = 144;
inline constexpr std::int32_t kTimeTextOffset = 155;
inline constexpr std::int32_t kTimesReadOffset = 164;
inline constexpr std::int32_t kDestNodeOffset = 166;
inline constexpr std::int32_t kOrigNodeOffset = 168;
inline constexpr std::int32_t kCostOffset = 170;
inline constexpr std::int32_t kOrigNetOffset = 172;
inline constexpr std::int32_t kDestNetOffset = 174;
inline constexpr std::int32_t kDateWrittenOffset = 176;
inline constexpr std::int32_t kDateArrivedOffset = 180;
inline constexpr std::int32_t kReplyToOffset = 184;
inline constexpr std::int32_t kAttributeOffset = 186;
inline constexpr std::int32_t kNextReplyOffset = 188;
inline constexpr std::int32_t kHeaderSize = 190;
inline constexpr std::int32_t kTextStart = kHeaderSize;

// Field widths, terminator included.
inline constexpr std::int32_t kNameFieldSize = 36;
inline constexpr std::int32_t kSubjectFieldSize = 72;
inline constexpr std::int32_t kDateTimeFieldSize = 20;
// The parts of the date and time text written by the two setters:
// "DD Mon YY  " (11 bytes) and "HH:MM:00" with its zero byte (9 bytes).
inline constexpr std::int32_t kDatePartSize = kTimeTextOffset - kDateTextOffset;
inline constexpr std::int32_t kTimePartSize = kTimesReadOffset - kTimeTextOffset;

// Longest texts the fields hold.
inline constexpr std::int32_t kMaxNameLength = kNameFieldSize - 1;
inline constexpr std::int32_t kMaxSubjectLength = kSubjectFieldSize - 1;

static_assert(kToNameOffset == kFromNameOffset + kNameFieldSize);
static_assert(kSubjectOffset == kToNameOffset + kNameFieldSize);
static_assert(kDateTextOffset == kSubjectOffset + kSubjectFieldSize);
static_assert(kTimesReadOffset == kDateTextOffset + kDateTimeFieldSize);
static_assert(kDatePartSize == 11 && kTimePartSize == 9);
static_assert(kDateWrittenOffset + 4 == kDateArrivedOffset);
static_assert(kDateArrivedOffset + 4 == kReplyToOffset);
static_assert(kNextReplyOffset + 2 == kHeaderSize);
static_assert(kHeaderSize == 190, "the stored-message header is 190 bytes");

// Attribute word.  Bits 5, 6, 9, 10 and 15 have meanings of their own to
// other software and are never changed here.
inline constexpr std::uint16_t kAttrPrivate = 0x0001;
inline constexpr std::uint16_t kAttrCrash = 0x0002;
inline constexpr std::uint16_t kAttrReceived = 0x0004;
inline constexpr std::uint16_t kAttrSent = 0x0008;
inline constexpr std::uint16_t kAttrFileAttached = 0x0010;
inline constexpr std::uint16_t kAttrKillSent = 0x0080;
inline constexpr std::uint16_t kAttrLocal = 0x0100;
inline constexpr std::uint16_t kAttrFileRequest = 0x0800;
inline constexpr std::uint16_t kAttrReceiptRequest = 0x1000;
inline constexpr std::uint16_t kAttrIsReceipt = 0x2000;
inline constexpr std::uint16_t kAttrAuditRequest = 0x4000;

// The 190-byte header, field by field.  The text fields are kept as the
// bytes they hold: a setter writes its text and one zero byte and leaves
// the rest of the field as it was, and a field read from another program's
// file may hold no zero at all.
struct MessageHeader {
  static constexpr std::size_t kEncodedSize = 190;

  std::array<std::uint8_t, kNameFieldSize> fromName{};
  std::array<std::uint8_t, kNameFieldSize> toName{};
  std::array<std::uint8_t, kSubjectFieldSize> subject{};
  std::array<std::uint8_t, kDateTimeFieldSize> dateTime{};
  std::uint16_t timesRead = 0;
  std::uint16_t destNode = 0;
  std::uint16_t origNode = 0;
  std::uint16_t cost = 0;
  std::uint16_t origNet = 0;
  std::uint16_t destNet = 0;
  std::uint32_t dateWritten = 0;
  std::uint32_t dateArrived = 0;
  std::uint16_t replyTo = 0;
  std::uint16_t attributes = 0;
  std::uint16_t nextReply = 0;

  // dst and src hold kEncodedSize bytes.
  void encodeTo(std::uint8_t* dst) const;
  void decodeFrom(const std::uint8_t* src);
};

static_assert(MessageHeader::kEncodedSize == static_cast<std::size_t>(kHeaderSize));
static_assert(MessageHeader::kEncodedSize == 2 * kNameFieldSize + kSubjectFieldSize +
                                                 kDateTimeFieldSize + 6 * 2 + 2 * 4 + 3 * 2);

// The message file extension as this program writes it, and the last-read
// file's name.  Both are found under any case.
inline constexpr const char* kMessageExtension = ".msg";
inline constexpr const char* kMessagePattern = "*.MSG";
inline constexpr const char* kLastReadName = "LastRead";

}  // namespace tavrino::fido

#endif  // TAVRINO_MSGBASE_FIDO_FIDO_FORMAT_H_
