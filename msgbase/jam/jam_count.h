// JAM: what the active count of a base counts, read from its files through
// windows, for the checker and for the writer that sets the count anew.
//
// A message is active when its index record points at a header (past the
// fixed header, within the header file, with the JAM signature) that does
// not carry the deleted attribute, unless the record's recipient CRC is
// FFFFFFFF while the header names a recipient: that is how a removal marks
// the index.  (A message saved without a recipient gets the CRC FFFFFFFF
// too, and stays active.)
//
// Nothing here allocates more than a window, whatever sizes the files or
// their fields claim.

#ifndef TAVRINO_MSGBASE_JAM_JAM_COUNT_H_
#define TAVRINO_MSGBASE_JAM_JAM_COUNT_H_

#include <algorithm>
#include <cstdint>

#include "base/host.h"
#include "msgbase/file_window.h"
#include "msgbase/jam/jam_format.h"

namespace tavrino::jam {

// An index record that points at a message header, as far as the header
// file's size tells: past the fixed header, and room for the 76 bytes.
inline bool pointsIntoHeaders(const IndexRecord& record, std::uint64_t headerBytes) {
  const auto offset = static_cast<std::uint64_t>(record.headerOffset);
  return record.headerOffset >= 0 && offset >= FixedHeader::kEncodedSize &&
         offset + MessageHeader::kEncodedSize <= headerBytes;
}

// The rule above, for a record that points at a header with a signature.
inline bool countsAsActive(const IndexRecord& record, const MessageHeader& header,
                           std::uint32_t recipientCrc) {
  if ((header.attributes & kAttrDeleted) != 0) return false;
  return !(record.recipientCrc == kNoCrc && recipientCrc != kNoCrc);
}

// The most subfields a walk takes of one header: readers take 4000 bytes
// of subfields (500 at most), other software a few more.  Beyond lies
// damage (a stretch of zeros reads as an endless row of empty subfields).
inline constexpr std::uint64_t kMaxSubfields = 8192;

// What a walk over the subfields of one header found.
struct SubfieldSummary {
  enum class Fault {
    kNone,
    kTooFew,   // fewer bytes than a subfield header are left at faultAt
    kTooLong,  // the subfield at faultAt claims more data than is left
    kTooMany,  // kMaxSubfields were walked; the rest from faultAt is not
  };
  // The name CRC of the first recipient subfield; FFFFFFFF without one.
  std::uint32_t recipientCrc = kNoCrc;
  Fault fault = Fault::kNone;
  // Relative to the first subfield byte.
  std::uint64_t faultAt = 0;
  // kTooFew: the bytes left at faultAt; kTooLong: the data bytes left.
  std::uint64_t left = 0;
  std::uint16_t identifier = 0;
  std::uint32_t dataLength = 0;
  // The read error that ended the walk, or 0.
  IoResult error = kIoOk;
};

// Walks the subfields in bytes bytes from start of the header file (the
// caller keeps bytes within the file), through window.
SubfieldSummary summarizeSubfields(FileWindow& window, std::uint64_t start, std::uint64_t bytes);

// A power cut keeps some of the writes made since the last flush and loses
// others, each file on its own.  What that leaves besides files too short
// for what points into them: a lost write reads as zeros wherever a later
// write made its file longer, so an index record of zeros (it points into
// the fixed header) before later records, a header of zeros, and a text of
// zeros.  A text is looked at for that when it ends within the last
// kRecentTextBytes of the text file (texts before were written long before
// the writes a power cut can lose, and are not read for it); its last
// kTextEndBytes (all of a shorter one) must not all be zero.  No writer
// ends a text with so many zeros.
inline constexpr std::size_t kTextEndBytes = 16;
inline constexpr std::uint64_t kRecentTextBytes = 256 * 1024;

// Whether header, found at offset of a header file of headerBytes, is the
// whole header of message number: the JAM signature, that number, and its
// subfields within the file.
inline bool headerWhole(const MessageHeader& header, std::uint64_t offset, std::int64_t number,
                        std::uint64_t headerBytes) {
  return header.signature == kSignature &&
         static_cast<std::int64_t>(header.messageNumber) == number &&
         offset + MessageHeader::kEncodedSize + header.subfieldLength <= headerBytes;
}

// The end of the text the header names.
inline std::uint64_t textEndOf(const MessageHeader& header) {
  return std::uint64_t{header.textOffset} + header.textLength;
}

// How many bytes of the text's end are looked at.
inline std::size_t textEndCount(const MessageHeader& header) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(header.textLength, kTextEndBytes));
}

inline bool allZero(const std::uint8_t* bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
}

// What an index record stands for, looked at against the files.
struct MessageCheck {
  enum class State {
    kEmpty,   // a negative header offset: no message
    kStray,   // points into the fixed header (a record of zeros does)
    kBroken,  // points past the fixed header, but at no whole message of
              // its number: no whole header there, or its text not in the
              // text file (or zeros)
    kWhole,
  };
  State state = State::kEmpty;
  // kWhole: whether it counts as active (the rule above), and the end of
  // its subfields.
  bool active = false;
  std::uint64_t headerEnd = 0;
};

// The index records of a base, each looked at against the header and text
// files, through windows: the files of the sizes given (taken under the
// lock, or for a look without it).
class MessageWalk {
 public:
  // backward: the records are checked from the last one down.
  MessageWalk(File& headerFile, std::uint64_t headerBytes, File& textFile, std::uint64_t textBytes,
              File& indexFile, std::uint64_t indexBytes, std::int64_t baseNumber,
              bool backward = false);

  // The whole records of the index.
  std::uint64_t records() const { return indexBytes_ / IndexRecord::kEncodedSize; }
  // Record k (below records()) and what it stands for; false on a read
  // error (error()).
  bool check(std::uint64_t k, IndexRecord& record, MessageCheck& found);
  IoResult error() const { return error_; }

 private:
  FileWindow index_;
  FileWindow headers_;
  FileWindow texts_;
  std::uint64_t headerBytes_;
  std::uint64_t textBytes_;
  std::uint64_t indexBytes_;
  std::int64_t baseNumber_;
  IoResult error_ = kIoOk;
};

}  // namespace tavrino::jam

#endif  // TAVRINO_MSGBASE_JAM_JAM_COUNT_H_
