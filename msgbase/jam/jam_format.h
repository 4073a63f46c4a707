// The JAM message base format.
//
// A base is four files that share a path and base name and differ in their
// extension.  This program creates them with lower-case extensions (the case
// Linux FidoNet software opens); existing files are found under any case, so
// a base written elsewhere with ".JHR" is read as it is.
//
//   EXTENSION  CONTENT                                             POSITIONS
//   .jhr       fixed header, then message headers, each followed   bytes
//              by its subfields
//   .jdt       message texts, one after the other, no separators   bytes
//   .jdx       one 8-byte index record per message number          records
//   .jlr       16-byte last-read records, in no particular order   records
//
// Every number is little-endian; every field below is an unsigned 32-bit
// number unless its size or description says otherwise.  Dates are unsigned
// counts of seconds since 1970-01-01 00:00 of the local time, with no time
// zone applied.
//
// Fixed header: the first 1024 bytes of .jhr.
//   OFFSET  SIZE  DESCRIPTION
//        0     4  Signature: "JAM" and a zero byte (4A 41 4D 00)
//        4     4  Creation date
//        8     4  Modification counter: grows by one with every save and
//                 every removal
//       12     4  Active count: messages not removed
//       16     4  Password CRC; FFFFFFFF for none
//       20     4  Base message number: the number of the message whose
//                 index record is record 0
//       24   984  Reserved (zero when created; kept as found when rewritten)
//     1008    16  Count check of this program (reserved in the format; see
//                 below), zero when created by others
//
// Count check: what the last writer of this program wrote the fixed header
// for, so that a later writer can tell cheaply whether the counts still
// belong to the index (a power cut may keep the index records of saves and
// lose the fixed header written with them, or the other way round).
//   OFFSET  SIZE  DESCRIPTION
//     1008     4  Index records when the fixed header was written
//     1012     4  Modification counter written with it
//     1016     4  Active count written with it
//     1020     4  CRC-32 (complemented) of the 12 bytes before
// Another writer that keeps the reserved bytes leaves a check that no
// longer matches the counts; one that clears them leaves none.  Bytes there
// that are neither zero nor a check of ours belong to other software and
// are never written.
//
// Message header: 76 bytes, appended to .jhr and followed at once by its
// subfields.
//   OFFSET  SIZE  DESCRIPTION
//        0     4  Signature: "JAM" and a zero byte
//        4     2  Revision, 1 (16-bit)
//        6     2  Reserved (16-bit)
//        8     4  Subfield length: bytes of all subfields that follow
//       12     4  Times read
//       16     4  Name CRC of the MSGID value; FFFFFFFF when there is none
//       20     4  Name CRC of the REPLY value; FFFFFFFF when there is none
//       24     4  Reply-to: number of the message this one answers
//       28     4  First reply: number of the first answer to this message
//       32     4  Next reply: number of the next answer to the same message
//       36     4  Date written
//       40     4  Date received
//       44     4  Date processed
//       48     4  Message number
//       52     4  Attributes (bits below)
//       56     4  Attributes 2
//       60     4  Text offset: byte position of the text in .jdt
//       64     4  Text length in bytes
//       68     4  Password CRC; FFFFFFFF for none
//       72     4  Cost
//
// Subfield: 8 bytes, then its data.
//   OFFSET  SIZE  DESCRIPTION
//        0     2  Identifier (16-bit; the kSub* values below)
//        2     2  Identifier high word, 0 (16-bit)
//        4     4  Data length n
//        8     n  Data: text without a terminator
//
// Index record: 8 bytes; record k of .jdx belongs to message number
// base message number + k.
//   OFFSET  SIZE  DESCRIPTION
//        0     4  Name CRC of the recipient name
//        4     4  Header offset: byte position of the message header in
//                 .jhr (signed)
// A record whose recipient CRC is FFFFFFFF or whose header offset is negative
// stands for no message.  The name CRC of an empty name is FFFFFFFF, so a
// message saved without a recipient is passed over by every scan.
//
// Last-read record: 16 bytes.
//   OFFSET  SIZE  DESCRIPTION
//        0     4  User CRC
//        4     4  User identifier: the key records are looked up by
//        8     4  Last-read message number
//       12     4  Highest-read message number
//
// Name CRC: the CRC-32 register started at FFFFFFFF and stepped over every
// character made lower case (A to Z only), without the final complement.

#ifndef TAVRINO_MSGBASE_JAM_JAM_FORMAT_H_
#define TAVRINO_MSGBASE_JAM_JAM_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/short_text.h"

namespace tavrino::jam {

// File extensions as this program creates them.
inline constexpr const char* kHeaderExtension = ".jhr";
inline constexpr const char* kTextExtension = ".jdt";
inline constexpr const char* kIndexExtension = ".jdx";
inline constexpr const char* kLastReadExtension = ".jlr";

inline constexpr std::array<std::uint8_t, 4> kSignature = {0x4A, 0x41, 0x4D, 0x00};
inline constexpr std::uint16_t kRevision = 1;
// The CRC fields' value for "none", and the name CRC of an empty text.
inline constexpr std::uint32_t kNoCrc = 0xFFFFFFFFu;

// Subfield identifiers this program writes or reads; others are skipped.
inline constexpr std::uint16_t kSubOriginAddress = 0;
inline constexpr std::uint16_t kSubDestAddress = 1;
inline constexpr std::uint16_t kSubSenderName = 2;
inline constexpr std::uint16_t kSubRecipientName = 3;
inline constexpr std::uint16_t kSubMsgId = 4;
inline constexpr std::uint16_t kSubReplyId = 5;
inline constexpr std::uint16_t kSubSubject = 6;
inline constexpr std::uint16_t kSubPid = 7;
inline constexpr std::uint16_t kSubTrace = 8;
inline constexpr std::uint16_t kSubAttachedFile = 9;
inline constexpr std::uint16_t kSubRequestedFile = 11;
inline constexpr std::uint16_t kSubControlLine = 2000;
inline constexpr std::uint16_t kSubSeenBy = 2001;
inline constexpr std::uint16_t kSubPath = 2002;
inline constexpr std::uint16_t kSubFlags = 2003;

// Attribute bits.
inline constexpr std::uint32_t kAttrLocal = 0x00000001;
inline constexpr std::uint32_t kAttrPrivate = 0x00000004;
inline constexpr std::uint32_t kAttrReceived = 0x00000008;
inline constexpr std::uint32_t kAttrSent = 0x00000010;
inline constexpr std::uint32_t kAttrKillSent = 0x00000020;
inline constexpr std::uint32_t kAttrCrash = 0x00000100;
inline constexpr std::uint32_t kAttrFileRequest = 0x00001000;
inline constexpr std::uint32_t kAttrFileAttach = 0x00002000;
inline constexpr std::uint32_t kAttrReceiptRequest = 0x00010000;
inline constexpr std::uint32_t kAttrAuditRequest = 0x00020000;
inline constexpr std::uint32_t kAttrTypeLocal = 0x00800000;
inline constexpr std::uint32_t kAttrTypeEcho = 0x01000000;
inline constexpr std::uint32_t kAttrTypeNet = 0x02000000;
inline constexpr std::uint32_t kAttrDeleted = 0x80000000;

// The count check as written (see the layout above).
struct CountCheck {
  std::uint32_t records = 0;
  std::uint32_t modificationCounter = 0;
  std::uint32_t activeCount = 0;
};

struct FixedHeader {
  static constexpr std::size_t kEncodedSize = 1024;
  static constexpr std::size_t kReservedSize = 1000;
  // The count check's place within the reserved bytes, and its size.
  static constexpr std::size_t kCountCheckAt = 984;
  static constexpr std::size_t kCountCheckSize = 16;

  std::array<std::uint8_t, 4> signature = kSignature;
  std::uint32_t creationDate = 0;
  std::uint32_t modificationCounter = 0;
  std::uint32_t activeCount = 0;
  std::uint32_t passwordCrc = kNoCrc;
  std::uint32_t baseMessageNumber = 1;
  std::array<std::uint8_t, kReservedSize> reserved{};

  // dst and src hold kEncodedSize bytes.
  void encodeTo(std::uint8_t* dst) const;
  void decodeFrom(const std::uint8_t* src);

  // The count check the reserved bytes hold; false when they hold none.
  bool countCheck(CountCheck& check) const;
  // Writes a check for the counts as they stand and records index
  // records, unless the bytes belong to other software.
  void setCountCheck(std::uint32_t records);
};

struct MessageHeader {
  static constexpr std::size_t kEncodedSize = 76;

  std::array<std::uint8_t, 4> signature{};
  std::uint16_t revision = 0;
  std::uint16_t reserved = 0;
  std::uint32_t subfieldLength = 0;
  std::uint32_t timesRead = 0;
  std::uint32_t msgIdCrc = 0;
  std::uint32_t replyCrc = 0;
  std::uint32_t replyTo = 0;
  std::uint32_t firstReply = 0;
  std::uint32_t nextReply = 0;
  std::uint32_t dateWritten = 0;
  std::uint32_t dateReceived = 0;
  std::uint32_t dateProcessed = 0;
  std::uint32_t messageNumber = 0;
  std::uint32_t attributes = 0;
  std::uint32_t attributes2 = 0;
  std::uint32_t textOffset = 0;
  std::uint32_t textLength = 0;
  std::uint32_t passwordCrc = 0;
  std::uint32_t cost = 0;

  void encodeTo(std::uint8_t* dst) const;
  void decodeFrom(const std::uint8_t* src);
};

// The 8 bytes in front of a subfield's data.
struct SubfieldHeader {
  static constexpr std::size_t kEncodedSize = 8;

  std::uint16_t identifier = 0;
  std::uint16_t identifierHigh = 0;
  std::uint32_t dataLength = 0;

  void encodeTo(std::uint8_t* dst) const;
  void decodeFrom(const std::uint8_t* src);
};

struct IndexRecord {
  static constexpr std::size_t kEncodedSize = 8;

  std::uint32_t recipientCrc = kNoCrc;
  std::int32_t headerOffset = -1;

  // A record that scans stop on.
  bool standsForMessage() const { return headerOffset >= 0 && recipientCrc != kNoCrc; }

  void encodeTo(std::uint8_t* dst) const;
  void decodeFrom(const std::uint8_t* src);
};

struct LastReadRecord {
  static constexpr std::size_t kEncodedSize = 16;

  std::uint32_t userCrc = 0;
  std::uint32_t userId = 0;
  std::uint32_t lastRead = 0;
  std::uint32_t highestRead = 0;

  void encodeTo(std::uint8_t* dst) const;
  void decodeFrom(const std::uint8_t* src);
};

static_assert(FixedHeader::kEncodedSize == 24 + FixedHeader::kReservedSize);
static_assert(MessageHeader::kEncodedSize == 4 + 2 + 2 + 17 * 4);
static_assert(SubfieldHeader::kEncodedSize == 2 + 2 + 4);
static_assert(IndexRecord::kEncodedSize == 4 + 4);
static_assert(LastReadRecord::kEncodedSize == 4 * 4);

// Name CRC of a recipient name, a MSGID or a REPLY value.
std::uint32_t nameCrc(const ShortText& text);
// The same over stored bytes, which may be longer than a ShortText.
std::uint32_t nameCrc(const std::uint8_t* bytes, std::size_t count);
// The CRC after crc of more bytes: for a name read in pieces.
std::uint32_t nameCrc(const std::uint8_t* bytes, std::size_t count, std::uint32_t crc);

}  // namespace tavrino::jam

#endif  // TAVRINO_MSGBASE_JAM_JAM_FORMAT_H_
