// The Squish message base format.
//
// A base is three files that share a path and base name and differ in their
// extension.  This program creates them with lower-case extensions (the case
// Linux FidoNet software opens); existing files are found under any case, so
// a base written elsewhere with ".SQD" is read as it is.
//
//   EXTENSION  CONTENT                                             POSITIONS
//   .sqd       base header, then frames                            bytes
//   .sqi       one 12-byte index record per message, in the order  records
//              of the messages
//   .sql       one 32-bit last-read value per user slot            4 bytes
//
// Every number is little-endian and every field below an unsigned 32-bit
// number unless its size says otherwise.  A frame offset is a byte position
// in .sqd; 0 means none.
//
// Base header: at offset 0 of .sqd; its first word is its own length (256
// as this program writes it; 0 in a stored header stands for 256).
//   OFFSET  SIZE  DESCRIPTION
//        0     2  Header length (16-bit)
//        2     2  Reserved (16-bit)
//        4     4  Message count
//        8     4  Highest message: equals the message count
//       12     4  Protected count: messages at the start that the purge to
//                 the maximum never removes
//       16     4  High-water mark (never changed here after creation)
//       20     4  Next message identifier
//       24    80  Base name, zero-terminated (what of the base path fits)
//      104     4  First frame of the message chain
//      108     4  Last frame of the message chain
//      112     4  First frame of the free chain
//      116     4  Last frame of the free chain
//      120     4  End of data: where the next new frame goes
//      124     4  Maximum messages (0: no limit)
//      128     2  Keep days (16-bit)
//      130     2  Frame header length (16-bit; 0 stands for 28)
//      132   124  Reserved (zero when created; kept as found)
// A stored header may be longer, up to 356 bytes; the bytes after 256 are
// kept as found.
//
// Frame header: 28 bytes at the start of every frame.  The message header
// follows at the frame offset plus the frame header length of the base
// header (28 in the bases this program creates; the bytes between are kept
// as zero).
//   OFFSET  SIZE  DESCRIPTION
//        0     4  Frame identifier AFAE4453 (bytes 53 44 AE AF)
//        4     4  Next frame of its chain
//        8     4  Previous frame of its chain
//       12     4  Frame length: bytes of the frame after the frame header
//       16     4  Message length: bytes used by the message header, the
//                 control information and the text
//       20     4  Control-information length
//       24     2  Frame type: 0 message, 1 free (16-bit)
//       26     2  Reserved, 0 (16-bit)
//
// Message header: 238 bytes, followed by the control information (control-
// information length bytes: items that each start with 0x01, maybe ended
// by a 0 byte) and the text (lines ended by CR, the whole ended by 0).
//   OFFSET  SIZE  DESCRIPTION
//        0     4  Attributes (bits below)
//        4    36  Sender name, zero-terminated
//       40    36  Recipient name, zero-terminated
//       76    72  Subject, zero-terminated
//      148     8  Origin address: zone, net, node, point (16-bit each)
//      156     8  Destination address, the same
//      164     4  Date written: DOS date in the low word, DOS time in the
//                 high word
//      168     4  Date arrived, the same
//      172     2  Time-zone offset, 0 (16-bit)
//      174     4  Reply-to message identifier
//      178    36  Nine reply message identifiers; the first is used here
//      214     4  Message identifier; left 0 here
//      218    20  Date text "DD Mon YY  HH:MM:SS", zero-terminated
//
// Index record: 12 bytes; record k (from 1) of .sqi is the message of
// ordinal k.
//   OFFSET  SIZE  DESCRIPTION
//        0     4  Frame offset of the message
//        4     4  Message identifier: the next message identifier of the
//                 base header when the message was saved
//        8     4  Recipient hash (hashName); with bit 31 set while the
//                 message carries the received attribute (hashName never
//                 sets that bit, and other software tests it)
//
// Last-read file: user slot u holds its value at byte 4 u.

#ifndef TAVRINO_MSGBASE_SQUISH_SQUISH_FORMAT_H_
#define TAVRINO_MSGBASE_SQUISH_SQUISH_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/field_coding.h"
#include "base/net_address.h"
#include "base/short_text.h"

namespace tavrino::squish {

// File extensions as this program creates them.
inline constexpr const char* kDataExtension = ".sqd";
inline constexpr const char* kIndexExtension = ".sqi";
inline constexpr const char* kLastReadExtension = ".sql";

inline constexpr std::uint32_t kFrameIdentifier = 0xAFAE4453u;
inline constexpr std::uint32_t kMessageHeaderBytes = 238;
inline constexpr std::uint16_t kFrameMessage = 0;
inline constexpr std::uint16_t kFrameFree = 1;

// Attribute bits.
inline constexpr std::uint32_t kAttrPrivate = 0x00000001;
inline constexpr std::uint32_t kAttrCrash = 0x00000002;
inline constexpr std::uint32_t kAttrReceived = 0x00000004;
inline constexpr std::uint32_t kAttrSent = 0x00000008;
inline constexpr std::uint32_t kAttrFileAttach = 0x00000010;
inline constexpr std::uint32_t kAttrKillSent = 0x00000080;
inline constexpr std::uint32_t kAttrLocal = 0x00000100;
inline constexpr std::uint32_t kAttrFileRequest = 0x00000800;
inline constexpr std::uint32_t kAttrReceiptRequest = 0x00001000;
inline constexpr std::uint32_t kAttrIsReceipt = 0x00002000;
inline constexpr std::uint32_t kAttrAuditRequest = 0x00004000;
// Set once the message has been scanned out.
inline constexpr std::uint32_t kAttrScanned = 0x00010000;

struct BaseHeader {
  // As this program writes it, and the most a stored header may claim.
  static constexpr std::size_t kEncodedSize = 256;
  static constexpr std::size_t kMaxEncodedSize = 356;
  // A stored header must reach at least its frame header length field.
  static constexpr std::size_t kMinEncodedSize = 132;
  static constexpr std::size_t kBaseNameSize = 80;
  static constexpr std::size_t kReservedSize = 124;

  std::uint16_t headerLength = kEncodedSize;
  std::uint16_t reserved1 = 0;
  std::uint32_t messageCount = 0;
  std::uint32_t highestMessage = 0;
  std::uint32_t protectedCount = 0;
  std::uint32_t highWater = 0;
  std::uint32_t nextMessageId = 1;
  std::array<std::uint8_t, kBaseNameSize> baseName{};
  std::uint32_t firstFrame = 0;
  std::uint32_t lastFrame = 0;
  std::uint32_t firstFreeFrame = 0;
  std::uint32_t lastFreeFrame = 0;
  std::uint32_t endOfData = kEncodedSize;
  std::uint32_t maxMessages = 0;
  std::uint16_t keepDays = 0;
  std::uint16_t frameHeaderLength = 28;
  std::array<std::uint8_t, kReservedSize> reserved2{};
  // Bytes 256 to 355 of a longer stored header.
  std::array<std::uint8_t, kMaxEncodedSize - kEncodedSize> extension{};

  // dst and src hold kMaxEncodedSize bytes; the stored header is the first
  // headerLength of them.
  void encodeTo(std::uint8_t* dst) const;
  void decodeFrom(const std::uint8_t* src);

  friend bool operator==(const BaseHeader&, const BaseHeader&) = default;
};

struct FrameHeader {
  static constexpr std::size_t kEncodedSize = 28;

  std::uint32_t identifier = kFrameIdentifier;
  std::uint32_t nextFrame = 0;
  std::uint32_t previousFrame = 0;
  std::uint32_t frameLength = 0;
  std::uint32_t messageLength = 0;
  std::uint32_t controlLength = 0;
  std::uint16_t frameType = kFrameMessage;
  std::uint16_t reserved = 0;

  void encodeTo(std::uint8_t* dst) const;
  void decodeFrom(const std::uint8_t* src);
  // The kEncodedSize bytes of encodeTo.
  std::string encoded() const;

  // Starts with the frame identifier and is of the given type.
  bool isFrameOf(std::uint16_t type) const {
    return identifier == kFrameIdentifier && frameType == type;
  }

  // A frame that an index record may name: a message frame, or a free
  // frame that a save has filled (its message length set) but not yet
  // made a message frame.
  bool holdsMessage() const {
    return isFrameOf(kFrameMessage) ||
           (isFrameOf(kFrameFree) && messageLength >= kMessageHeaderBytes && messageLength <= frameLength);
  }

  // holdsMessage, with room for the message header, and the whole frame
  // (from offset, its header frameHeaderLength bytes) inside a data file
  // of fileBytes bytes: what readers show and the repair keeps.  A frame
  // whose write was cut off by a power loss ends past the file.
  bool holdsWholeMessage(std::uint64_t offset, std::uint64_t frameHeaderLength,
                         std::uint64_t fileBytes) const {
    return holdsMessage() && frameLength >= kMessageHeaderBytes &&
           offset + frameHeaderLength + frameLength <= fileBytes;
  }

  // The identifier is written only by a frame's first write, together
  // with what the frame holds; every later write of its header starts
  // after it.  So a frame whose first write never reached the disk has no
  // identifier, even where a later write of its links did.
  static constexpr std::size_t kIdentifierSize = 4;
  // The kEncodedSize - kIdentifierSize bytes after the identifier.
  std::string encodedAfterIdentifier() const { return encoded().substr(kIdentifierSize); }

  friend bool operator==(const FrameHeader&, const FrameHeader&) = default;
};

struct MessageHeader {
  static constexpr std::size_t kEncodedSize = kMessageHeaderBytes;
  static constexpr std::size_t kNameSize = 36;
  static constexpr std::size_t kSubjectSize = 72;
  static constexpr std::size_t kReplies = 9;
  static constexpr std::size_t kDateTextSize = 20;

  std::uint32_t attributes = 0;
  std::array<std::uint8_t, kNameSize> senderName{};
  std::array<std::uint8_t, kNameSize> recipientName{};
  std::array<std::uint8_t, kSubjectSize> subject{};
  NetAddress origin;
  NetAddress destination;
  std::uint32_t dateWritten = 0;
  std::uint32_t dateArrived = 0;
  std::uint16_t timeZoneOffset = 0;
  std::uint32_t replyTo = 0;
  std::array<std::uint32_t, kReplies> replies{};
  std::uint32_t messageId = 0;
  std::array<std::uint8_t, kDateTextSize> dateText{};

  void encodeTo(std::uint8_t* dst) const;
  void decodeFrom(const std::uint8_t* src);
};

struct IndexRecord {
  static constexpr std::size_t kEncodedSize = 12;

  std::uint32_t frameOffset = 0;
  std::uint32_t messageId = 0;
  std::uint32_t recipientHash = 0;

  // Here rather than out of line: whole indexes are coded at a time.
  void encodeTo(std::uint8_t* dst) const {
    FieldWriter w(dst);
    w.u32(frameOffset);
    w.u32(messageId);
    w.u32(recipientHash);
  }
  void decodeFrom(const std::uint8_t* src) {
    FieldReader r(src);
    frameOffset = r.u32();
    messageId = r.u32();
    recipientHash = r.u32();
  }

  friend bool operator==(const IndexRecord&, const IndexRecord&) = default;
};

static_assert(BaseHeader::kEncodedSize ==
              2 + 2 + 5 * 4 + BaseHeader::kBaseNameSize + 6 * 4 + 2 + 2 +
                  BaseHeader::kReservedSize);
static_assert(FrameHeader::kEncodedSize == 6 * 4 + 2 + 2);
static_assert(MessageHeader::kEncodedSize ==
              4 + 2 * MessageHeader::kNameSize + MessageHeader::kSubjectSize +
                  2 * kNetAddressSize + 4 + 4 + 2 + 4 + 4 * MessageHeader::kReplies + 4 +
                  MessageHeader::kDateTextSize);
static_assert(IndexRecord::kEncodedSize == 3 * 4);

// The recipient hash of a name: h := (h << 4) + the character in lower
// case (A to Z only), for each character; whenever the top four bits g of h
// are set, h := h | (g >> 24) | g; the result without its top bit.  The
// empty name hashes to 0.
std::uint32_t hashName(const ShortText& name);

// Bit 31 of an index record's hash: the message is received.  Records
// written before the bit was kept may hold 0 for a received message.
inline constexpr std::uint32_t kHashReceived = 0x80000000;

// The hash an index record carries for a message to a recipient of this
// name hash.
inline std::uint32_t indexHashOf(std::uint32_t nameHash, bool received) {
  return received ? nameHash | kHashReceived : nameHash;
}

// Whether an index record's hash is that of the name hash, the received
// bit aside.
inline bool indexHashIs(std::uint32_t recordHash, std::uint32_t nameHash) {
  return (recordHash & ~kHashReceived) == nameHash;
}

}  // namespace tavrino::squish

#endif  // TAVRINO_MSGBASE_SQUISH_SQUISH_FORMAT_H_
