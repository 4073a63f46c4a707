/*
 * Sorts the index records of a base into empty, stray, broken or whole, reading the files through
 * windows. A check goes from the index record to the message header, then to the end of the text,
 * and walks the subfields only where the recipient decides whether the message is active. Damage
 * comes back as a result and only a failed read as an error, so a caller can tell the two apart.
 */
#include "msgbase/jam/jam_count.h"

#include <algorithm>

#include "base/crc32.h"

namespace tavrino::jam {

namespace {

// The error behind a window that gave no bytes: a range outside the file
// reads as a fault too.
IoResult windowError(const FileWindow& window) {
  return window.error() != kIoOk ? window.error() : kIoReadFault;
}

}  // namespace

// The position at is relative to start and never passes bytes, so the subtractions cannot wrap.
// With 20 bytes and a first subfield of 5 data bytes, at moves to 13; the 7 bytes left are too few
// for a header, so the walk ends with kTooFew, faultAt 13 and left 7.
SubfieldSummary summarizeSubfields(FileWindow& window, std::uint64_t start, std::uint64_t bytes) {
  SubfieldSummary summary;
  bool haveRecipient = false;
  std::uint64_t at = 0;
  for (std::uint64_t walked = 0; at < bytes; ++walked) {
    // Tested only while bytes remain, so exactly kMaxSubfields subfields that fill the range are
    // no fault.
    if (walked == kMaxSubfields) {
      summary.fault = SubfieldSummary::Fault::kTooMany;
      summary.faultAt = at;
      summary.left = bytes - at;
      break;
    }
    if (bytes - at < SubfieldHeader::kEncodedSize) {
      summary.fault = SubfieldSummary::Fault::kTooFew;
      summary.faultAt = at;
      summary.left = bytes - at;
      break;
    }
    const std::uint8_t* head = window.at(start + at, SubfieldHeader::kEncodedSize);
    if (head == nullptr) {
      summary.error = windowError(window);
      break;
    }
    SubfieldHeader sub;
    sub.decodeFrom(head);
    const std::uint64_t data = at + SubfieldHeader::kEncodedSize;
    if (sub.dataLength > bytes - data) {
      summary.fault = SubfieldSummary::Fault::kTooLong;
      summary.faultAt = at;
      summary.left = bytes - data;
      summary.identifier = sub.identifier;
      summary.dataLength = sub.dataLength;
      break;
    }
    if (sub.identifier == kSubRecipientName && !haveRecipient) {
      haveRecipient = true;
      // A name of any claimed length, read a window at a time.
      std::uint32_t crc = kCrc32Start;
      // The CRC register carries over from piece to piece, so it does not matter where the name is
      // split. An empty name skips the loop and gives the same value as no recipient.
      for (std::uint64_t done = 0; done < sub.dataLength;) {
        const auto piece = static_cast<std::size_t>(
            std::min<std::uint64_t>(sub.dataLength - done, FileWindow::kWindowBytes));
        const std::uint8_t* bytesAt = window.at(start + data + done, piece);
        if (bytesAt == nullptr) {
          summary.error = windowError(window);
          return summary;
        }
        crc = nameCrc(bytesAt, piece, crc);
        done += piece;
      }
      summary.recipientCrc = crc;
    }
    at = data + sub.dataLength;
  }
  return summary;
}

MessageWalk::MessageWalk(File& headerFile, std::uint64_t headerBytes, File& textFile,
                         std::uint64_t textBytes, File& indexFile, std::uint64_t indexBytes,
                         std::int64_t baseNumber, bool backward)
    : index_(indexFile, indexBytes, backward),
      headers_(headerFile, headerBytes, backward),
      texts_(textFile, textBytes, backward),
      headerBytes_(headerBytes), textBytes_(textBytes), indexBytes_(indexBytes),
      baseNumber_(baseNumber) {}

bool MessageWalk::check(std::uint64_t k, IndexRecord& record, MessageCheck& found) {
  found = MessageCheck{};
  const std::uint8_t* bytes = index_.at(k * IndexRecord::kEncodedSize, IndexRecord::kEncodedSize);
  if (bytes == nullptr) {
    error_ = windowError(index_);
    return false;
  }
  record.decodeFrom(bytes);
  if (record.headerOffset < 0) return true;
  const auto offset = static_cast<std::uint64_t>(record.headerOffset);
  if (offset < FixedHeader::kEncodedSize) {
    found.state = MessageCheck::State::kStray;
    return true;
  }
  // Set ahead of the tests, so that each early return of true below reports a broken message.
  found.state = MessageCheck::State::kBroken;
  if (!pointsIntoHeaders(record, headerBytes_)) return true;
  const std::uint8_t* at = headers_.at(offset, MessageHeader::kEncodedSize);
  if (at == nullptr) {
    error_ = windowError(headers_);
    return false;
  }
  MessageHeader header;
  header.decodeFrom(at);
  const std::int64_t number = baseNumber_ + static_cast<std::int64_t>(k);
  // This also keeps the subfield length within the file, as summarizeSubfields requires.
  if (!headerWhole(header, offset, number, headerBytes_)) return true;
  const std::uint64_t textEnd = textEndOf(header);
  if (textEnd > textBytes_) return true;
  const std::size_t endBytes = textEndCount(header);
  // An empty text is left out, since allZero holds for an empty range. In a text file of 1,000,000
  // bytes, a text ending at 700,000 is not read (the sum is 962,144), while one ending at 740,000
  // is (1,002,144).
  if (endBytes > 0 && textEnd + kRecentTextBytes > textBytes_) {
    const std::uint8_t* end = texts_.at(textEnd - endBytes, endBytes);
    if (end == nullptr) {
      error_ = windowError(texts_);
      return false;
    }
    if (allZero(end, endBytes)) return true;
  }
  const std::uint64_t subfieldStart = offset + MessageHeader::kEncodedSize;
  // Only a record marked as removed needs the header's recipient.
  std::uint32_t recipient = kNoCrc;
  if (record.recipientCrc == kNoCrc && (header.attributes & kAttrDeleted) == 0) {
    const SubfieldSummary summary =
        summarizeSubfields(headers_, subfieldStart, header.subfieldLength);
    if (summary.error != kIoOk) {
      error_ = summary.error;
      return false;
    }
    recipient = summary.recipientCrc;
  }
  found.state = MessageCheck::State::kWhole;
  found.active = countsAsActive(record, header, recipient);
  found.headerEnd = subfieldStart + header.subfieldLength;
  return true;
}

}  // namespace tavrino::jam
