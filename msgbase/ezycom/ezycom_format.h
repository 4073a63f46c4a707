// The Ezycom message base format.
//
// A message directory D holds up to 999 areas.  Each area a keeps two files
// in a sub-directory of D for its group of 100 areas, g = (a - 1) div 100 + 1
// (areas 1 to 100 in AREA1, 101 to 200 in AREA2, ...); nnn is the area number
// with leading zeros to three digits.  Three files in D itself are shared by
// all areas.  This program creates the names in upper case (the spelling
// Linux software of this format opens); existing files and directories are
// found under any case.
//
//   FILE                   CONTENT                                  UNIT
//   AREAg/MSGHnnn.BBS      one header per message; message number   186-byte records
//                          k is record k - 1
//   AREAg/MSGTnnn.BBS      the texts of the area, one after the     bytes
//                          other, each ended by one byte 0
//   MSGFAST.BBS            one record per stored message that is    8-byte records
//                          not marked received: where new mail for
//                          a user lies
//   MSGEXPRT.BBS           byte a - 1 is 1 when area a has mail     1024 bytes
//                          waiting for export
//   MSGCOUNT.BBS           word a - 1 is the number of messages     2048 bytes
//                          stored in area a
//   LASTCOMB.BBS           per user a record of last-read words     16-bit words
//                          (in the BBS's system directory)
//
// Every number is little-endian.  Names are a length byte followed by up to
// the given number of characters; the bytes after them are 0 when written.
//
// Message header: 186 bytes.
//   OFFSET  SIZE  DESCRIPTION
//        0     2  Reply-to: number of the message this one answers
//        2     2  First reply: number of the first answer
//        4     4  Text offset in the area's text file (signed)
//        8     4  Text length in bytes, the ending byte 0 included (signed)
//       12     8  Destination address: zone, net, node, point (16 bits each)
//       20     8  Origin address, the same layout
//       28     2  Cost
//       30     1  Message attributes (kMsg* bits)
//       31     1  Network attributes (kNet* bits)
//       32     1  Not used (0 when written)
//       33     4  Date and time written, a DOS stamp
//       37     4  Date and time received, a DOS stamp
//       41    36  Recipient name: length byte and up to 35 characters
//       77    36  Sender name: length byte and up to 35 characters
//      113    73  Subject: length byte and up to 72 characters
//
// Fast record: 8 bytes.
//   OFFSET  SIZE  DESCRIPTION
//        0     4  Recipient CRC: the CRC-32 register started at FFFFFFFF and
//                 stepped over every character of the recipient name made
//                 upper case (a to z only), without the final complement
//        4     2  Area number
//        6     2  Message number
//
// Last-read words: within a user's record of LASTCOMB.BBS, area a has the
// word at index (a - 1) + (a - 1) div 16 + 1 (every group of 16 areas is
// preceded by one word this program does not use); the word holds the
// last-read message number plus one, 0 for none.

#ifndef TAVRINO_MSGBASE_EZYCOM_EZYCOM_FORMAT_H_
#define TAVRINO_MSGBASE_EZYCOM_EZYCOM_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "base/net_address.h"
#include "base/short_text.h"

namespace tavrino::ezycom {

inline constexpr int kFirstArea = 1;
inline constexpr int kLastArea = 999;
inline constexpr int kAreasPerGroup = 100;
// The shared files as created: one byte or one word per area for 1024 areas.
inline constexpr std::uint32_t kExportFileSize = 1024;
inline constexpr std::uint32_t kCountFileSize = 2048;
// Message numbers, counts and last-read marks are 16-bit words.
inline constexpr std::int32_t kMaxMessageNumber = 0xFFFF;

inline constexpr const char* kAreaDirPrefix = "AREA";
inline constexpr const char* kHeaderFilePrefix = "MSGH";
inline constexpr const char* kTextFilePrefix = "MSGT";
inline constexpr const char* kAreaFileExtension = ".BBS";
inline constexpr const char* kFastFileName = "MSGFAST.BBS";
inline constexpr const char* kExportFileName = "MSGEXPRT.BBS";
inline constexpr const char* kCountFileName = "MSGCOUNT.BBS";
inline constexpr const char* kLastReadFileName = "LASTCOMB.BBS";

// Message attribute bits (header byte 30).
inline constexpr std::uint8_t kMsgDeleted = 0x01;
inline constexpr std::uint8_t kMsgNetExport = 0x02;
inline constexpr std::uint8_t kMsgPrivate = 0x08;
inline constexpr std::uint8_t kMsgReceived = 0x10;
inline constexpr std::uint8_t kMsgEchoExport = 0x20;
inline constexpr std::uint8_t kMsgLocal = 0x40;

// Network attribute bits (header byte 31).  The format has no bit for an
// audit request.
inline constexpr std::uint8_t kNetKillSent = 0x01;
inline constexpr std::uint8_t kNetSent = 0x02;
inline constexpr std::uint8_t kNetFileAttach = 0x04;
inline constexpr std::uint8_t kNetCrash = 0x08;
inline constexpr std::uint8_t kNetFileRequest = 0x10;
inline constexpr std::uint8_t kNetReceiptRequest = 0x20;
inline constexpr std::uint8_t kNetIsReceipt = 0x80;

inline constexpr std::size_t kMaxNameLength = 35;
inline constexpr std::size_t kMaxSubjectLength = 72;

struct MessageHeader {
  static constexpr std::size_t kEncodedSize = 186;

  std::uint16_t replyTo = 0;
  std::uint16_t firstReply = 0;
  std::int32_t textOffset = 0;
  std::int32_t textLength = 0;
  NetAddress destination;
  NetAddress origin;
  std::uint16_t cost = 0;
  std::uint8_t messageAttributes = 0;
  std::uint8_t networkAttributes = 0;
  std::uint8_t unused = 0;
  std::uint32_t dateWritten = 0;
  std::uint32_t dateReceived = 0;
  // At most kMaxNameLength, kMaxNameLength and kMaxSubjectLength characters;
  // longer texts are cut when encoded, a longer length byte when decoded.
  ShortText recipient;
  ShortText sender;
  ShortText subject;

  // dst and src hold kEncodedSize bytes.
  void encodeTo(std::uint8_t* dst) const;
  void decodeFrom(const std::uint8_t* src);
};

struct FastRecord {
  static constexpr std::size_t kEncodedSize = 8;

  std::uint32_t recipientCrc = 0;
  std::uint16_t area = 0;
  std::uint16_t messageNumber = 0;

  void encodeTo(std::uint8_t* dst) const;
  void decodeFrom(const std::uint8_t* src);
};

static_assert(MessageHeader::kEncodedSize ==
              2 + 2 + 4 + 4 + 2 * kNetAddressSize + 2 + 1 + 1 + 1 + 4 + 4 +
                  2 * (1 + kMaxNameLength) + 1 + kMaxSubjectLength);
static_assert(FastRecord::kEncodedSize == 4 + 2 + 2);

// The recipient CRC of a fast record.
std::uint32_t recipientCrc(const ShortText& name);

// The index of area's word within a user's record of LASTCOMB.BBS.
inline std::uint32_t lastReadWordIndex(int area) {
  const auto a = static_cast<std::uint32_t>(area - 1);
  return a + a / 16 + 1;
}

}  // namespace tavrino::ezycom

#endif  // TAVRINO_MSGBASE_EZYCOM_EZYCOM_FORMAT_H_
