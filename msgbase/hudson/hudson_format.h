// The Hudson message base format.
//
// One directory holds the messages of up to 200 numbered boards in five
// shared files, plus the export lists and the users' last-read marks.  Record
// n (from 0) of the index, the to-index and the header file always belongs to
// the same message; n is the message's header index.  Every number is
// little-endian.  Texts are length-prefixed: a length byte, then the
// characters; the field always has its full width and the bytes after the
// characters carry no meaning (this program writes zeros there).
//
// Existing files are found under any case of their names; this program
// creates them with the lower-case names that Linux software of the format
// opens.
//
//   FILE          RECORD     CONTENT
//   msginfo.bbs   406 bytes  one info record: counters of the whole directory
//   msgidx.bbs      3 bytes  one index record per message
//   msgtoidx.bbs   36 bytes  one to-index record per message
//   msghdr.bbs    187 bytes  one header per message
//   msgtxt.bbs    256 bytes  text blocks; a message owns a run of blocks
//   echomail.bbs    2 bytes  header indexes of echomail waiting for export
//   netmail.bbs     2 bytes  header indexes of netmail waiting for export
//   lastread.bbs  400 bytes  one last-read record per user slot
//
// Info record (406 bytes).
//   OFFSET  SIZE  DESCRIPTION
//        0     2  Lowest message number (1 in a new base)
//        2     2  Highest message number; the next message gets this + 1
//        4     2  Number of messages
//        6   400  200 counters of 2 bytes: messages on boards 1 to 200
// Byte 406 and 407 of this file, just past the record, are the writers'
// lock (see kLockOffset).
//
// Rewrite mark (4 bytes at 406, only while a writer of this program rewrites
// records in place: a removal, a header update, a repair).
//   OFFSET  SIZE  DESCRIPTION
//      406     4  Header index of the message whose records are rewritten;
//                 FFFFFFFF for none (a repair counting the messages anew)
// The info file is 410 bytes long while the mark stands, and 406 again once
// the records and the counters agree.  A writer killed in between leaves the
// mark; the next one to take the lock brings that message's to-index and
// index records into line with its header, counts the messages anew, and
// cuts the mark off.
//
// Index record (3 bytes).
//   OFFSET  SIZE  DESCRIPTION
//        0     2  Message number; FFFF marks a deleted message
//        2     1  Board number
//
// To-index record (36 bytes): length byte and up to 35 characters, the
// recipient as in the header, "* Received *" once the message was received,
// "* Deleted *" once it was deleted.
//
// Header (187 bytes).
//   OFFSET  SIZE  DESCRIPTION
//        0     2  Message number
//        2     2  Number of the message this one replies to
//        4     2  Number of the first reply
//        6     2  Not used (0)
//        8     2  First text block (block number in msgtxt.bbs, from 0)
//       10     2  Number of text blocks
//       12     2  Destination net
//       14     2  Destination node
//       16     2  Origin net
//       18     2  Origin node
//       20     1  Destination zone (low 8 bits)
//       21     1  Origin zone (low 8 bits)
//       22     2  Cost
//       24     1  Message attributes (kMsg* bits)
//       25     1  Network attributes (kNet* bits)
//       26     1  Board number
//       27     6  Time: length byte and "HH:MM"
//       33     9  Date: length byte and "MM-DD-YY"
//       42    36  Recipient: length byte and up to 35 characters
//       78    36  Sender: length byte and up to 35 characters
//      114    73  Subject: length byte and up to 72 characters
// The header has no point fields: points travel in FMPT and TOPT control
// lines of the text.
//
// Text block (256 bytes).
//   OFFSET  SIZE  DESCRIPTION
//        0     1  Characters used, 0 to 255
//        1   255  Characters; a message's text is the used characters of its
//                 blocks in order.  Lines end with a carriage return.  Other
//                 software stores a closing 0 in the last block and counts
//                 it; a 0 ends the text.
//
// Export record (2 bytes): the header index of a message waiting for export,
// appended in order.
//
// Last-read record (400 bytes): 200 last-read message numbers of 2 bytes,
// for boards 1 to 200; the record of user slot u starts at byte 400 * u.

#ifndef TAVRINO_MSGBASE_HUDSON_HUDSON_FORMAT_H_
#define TAVRINO_MSGBASE_HUDSON_HUDSON_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/short_text.h"

namespace tavrino::hudson {

// File names as this program creates them.
inline constexpr const char* kInfoFileName = "msginfo.bbs";
inline constexpr const char* kIndexFileName = "msgidx.bbs";
inline constexpr const char* kToIndexFileName = "msgtoidx.bbs";
inline constexpr const char* kHeaderFileName = "msghdr.bbs";
inline constexpr const char* kTextFileName = "msgtxt.bbs";
inline constexpr const char* kEchomailFileName = "echomail.bbs";
inline constexpr const char* kNetmailFileName = "netmail.bbs";
inline constexpr const char* kLastReadFileName = "lastread.bbs";

inline constexpr int kBoards = 200;

// The writers' lock: byte 406 is the byte writers of this format agree on,
// and other Linux software of the format locks byte 407; one lock over both
// keeps writers of either kind out.
inline constexpr std::uint32_t kLockOffset = 406;
inline constexpr std::uint32_t kLockLength = 2;

inline constexpr std::uint16_t kDeletedNumber = 0xFFFF;
inline constexpr const char* kReceivedMark = "* Received *";
inline constexpr const char* kDeletedMark = "* Deleted *";

// Message attribute bits (header byte 24).
inline constexpr std::uint8_t kMsgDeleted = 0x01;
inline constexpr std::uint8_t kMsgNetPending = 0x02;
inline constexpr std::uint8_t kMsgNetmail = 0x04;
inline constexpr std::uint8_t kMsgPrivate = 0x08;
inline constexpr std::uint8_t kMsgReceived = 0x10;
inline constexpr std::uint8_t kMsgEchoPending = 0x20;
inline constexpr std::uint8_t kMsgLocal = 0x40;

// Network attribute bits (header byte 25).
inline constexpr std::uint8_t kNetKillSent = 0x01;
inline constexpr std::uint8_t kNetSent = 0x02;
inline constexpr std::uint8_t kNetFileAttach = 0x04;
inline constexpr std::uint8_t kNetCrash = 0x08;
inline constexpr std::uint8_t kNetReceiptRequest = 0x10;
inline constexpr std::uint8_t kNetAuditRequest = 0x20;
inline constexpr std::uint8_t kNetIsReceipt = 0x40;
inline constexpr std::uint8_t kNetFileRequest = 0x80;

// Text blocks.
inline constexpr std::size_t kBlockSize = 256;
inline constexpr std::size_t kBlockChars = 255;
// The text file may hold at most this many blocks before a save: the first
// block field is 16 bits wide.
inline constexpr std::uint32_t kMaxTextBlocks = 0xFF00;
// The block count field is 16 bits wide.
inline constexpr std::uint32_t kMaxMessageBlocks = 0xFFFF;

inline constexpr std::size_t kExportRecordSize = 2;

// The most records the index, to-index and header files hold: one for
// each message number (16 bits, FFFF being the deleted mark).  Files that
// claim more are damaged, and are not read beyond it.
inline constexpr std::uint32_t kMaxRecords = 0xFFFF;
// The most records an export list holds: each 16-bit header index once.
inline constexpr std::uint32_t kMaxExportRecords = 0x10000;

// Texts in length-prefixed fields of width bytes (width - 1 characters).
ShortText decodeCounted(const std::uint8_t* src, std::size_t width);
void encodeCounted(std::uint8_t* dst, std::size_t width, const ShortText& text);

struct InfoRecord {
  static constexpr std::size_t kEncodedSize = 406;

  std::uint16_t lowestNumber = 1;
  std::uint16_t highestNumber = 0;
  std::uint16_t messageCount = 0;
  // boardCounts[b - 1] for board b.
  std::array<std::uint16_t, kBoards> boardCounts{};

  void encodeTo(std::uint8_t* dst) const;
  void decodeFrom(const std::uint8_t* src);
};

// The rewrite mark after the info record (see above).
inline constexpr std::size_t kRewriteMarkSize = 4;
inline constexpr std::size_t kMarkedInfoSize = InfoRecord::kEncodedSize + kRewriteMarkSize;
inline constexpr std::uint32_t kMarkNoRecord = 0xFFFFFFFF;

struct IndexRecord {
  static constexpr std::size_t kEncodedSize = 3;

  std::uint16_t number = 0;
  std::uint8_t board = 0;

  void encodeTo(std::uint8_t* dst) const;
  void decodeFrom(const std::uint8_t* src);
};

// The to-index record is one counted text.
inline constexpr std::size_t kToIndexRecordSize = 36;

struct Header {
  static constexpr std::size_t kEncodedSize = 187;
  static constexpr std::size_t kTimeWidth = 6;
  static constexpr std::size_t kDateWidth = 9;
  static constexpr std::size_t kNameWidth = 36;
  static constexpr std::size_t kSubjectWidth = 73;
  // Offset of the recipient field, which the to-index record repeats.
  static constexpr std::size_t kRecipientOffset = 42;

  std::uint16_t messageNumber = 0;
  std::uint16_t replyTo = 0;
  std::uint16_t firstReply = 0;
  std::uint16_t unused = 0;
  std::uint16_t firstBlock = 0;
  std::uint16_t blockCount = 0;
  std::uint16_t destNet = 0;
  std::uint16_t destNode = 0;
  std::uint16_t origNet = 0;
  std::uint16_t origNode = 0;
  std::uint8_t destZone = 0;
  std::uint8_t origZone = 0;
  std::uint16_t cost = 0;
  std::uint8_t msgAttributes = 0;
  std::uint8_t netAttributes = 0;
  std::uint8_t board = 0;
  ShortText time;
  ShortText date;
  ShortText recipient;
  ShortText sender;
  ShortText subject;

  void encodeTo(std::uint8_t* dst) const;
  void decodeFrom(const std::uint8_t* src);
};

// The to-index and index records that go with a header: the recipient (or
// the received or deleted mark) and the number (or the deleted mark) and
// board.
void recordsOf(const Header& header, std::uint8_t* toIndex, std::uint8_t* index);

struct LastReadRecord {
  static constexpr std::size_t kEncodedSize = 400;

  // marks[b - 1] for board b.
  std::array<std::uint16_t, kBoards> marks{};

  void encodeTo(std::uint8_t* dst) const;
  void decodeFrom(const std::uint8_t* src);
};

static_assert(InfoRecord::kEncodedSize == 3 * 2 + kBoards * 2);
static_assert(IndexRecord::kEncodedSize == 2 + 1);
static_assert(Header::kEncodedSize == 27 + Header::kTimeWidth + Header::kDateWidth +
                                          2 * Header::kNameWidth + Header::kSubjectWidth);
static_assert(Header::kRecipientOffset == 27 + Header::kTimeWidth + Header::kDateWidth);
static_assert(LastReadRecord::kEncodedSize == kBoards * 2);
static_assert(kBlockSize == kBlockChars + 1);

}  // namespace tavrino::hudson

#endif  // TAVRINO_MSGBASE_HUDSON_HUDSON_FORMAT_H_
