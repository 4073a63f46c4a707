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

// The messages of a base counted from its index and headers.
struct MessageTally {
  std::uint64_t active = 0;
  // The end of the furthest header (with its subfields, as far as the file
  // holds them) that a record points at; the fixed header's end when none.
  std::uint64_t headersEnd = FixedHeader::kEncodedSize;
  IoResult error = kIoOk;
};

// Counts the messages of the whole index (its whole records of indexBytes)
// against the header file of headerBytes.  False on a read error (in
// tally.error).
bool tallyMessages(File& headerFile, std::uint64_t headerBytes, File& indexFile,
                   std::uint64_t indexBytes, MessageTally& tally);

}  // namespace tavrino::jam

#endif  // TAVRINO_MSGBASE_JAM_JAM_COUNT_H_
