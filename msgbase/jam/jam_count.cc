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

SubfieldSummary summarizeSubfields(FileWindow& window, std::uint64_t start, std::uint64_t bytes) {
  SubfieldSummary summary;
  bool haveRecipient = false;
  std::uint64_t at = 0;
  for (std::uint64_t walked = 0; at < bytes; ++walked) {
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

bool tallyMessages(File& headerFile, std::uint64_t headerBytes, File& indexFile,
                   std::uint64_t indexBytes, MessageTally& tally) {
  tally = MessageTally{};
  FileWindow index(indexFile, indexBytes);
  FileWindow headers(headerFile, headerBytes);
  const std::uint64_t records = indexBytes / IndexRecord::kEncodedSize;
  for (std::uint64_t k = 0; k < records; ++k) {
    const std::uint8_t* bytes = index.at(k * IndexRecord::kEncodedSize, IndexRecord::kEncodedSize);
    if (bytes == nullptr) {
      tally.error = windowError(index);
      return false;
    }
    IndexRecord record;
    record.decodeFrom(bytes);
    if (!pointsIntoHeaders(record, headerBytes)) continue;
    const auto offset = static_cast<std::uint64_t>(record.headerOffset);
    const std::uint8_t* at = headers.at(offset, MessageHeader::kEncodedSize);
    if (at == nullptr) {
      tally.error = windowError(headers);
      return false;
    }
    MessageHeader header;
    header.decodeFrom(at);
    if (header.signature != kSignature) continue;
    const std::uint64_t subfieldStart = offset + MessageHeader::kEncodedSize;
    const std::uint64_t subfieldBytes =
        std::min<std::uint64_t>(header.subfieldLength, headerBytes - subfieldStart);
    tally.headersEnd = std::max(tally.headersEnd, subfieldStart + subfieldBytes);
    // Only a record marked as removed needs the header's recipient.
    std::uint32_t recipient = kNoCrc;
    if (record.recipientCrc == kNoCrc && (header.attributes & kAttrDeleted) == 0) {
      const SubfieldSummary summary = summarizeSubfields(headers, subfieldStart, subfieldBytes);
      if (summary.error != kIoOk) {
        tally.error = summary.error;
        return false;
      }
      recipient = summary.recipientCrc;
    }
    if (countsAsActive(record, header, recipient)) ++tally.active;
  }
  return true;
}

}  // namespace tavrino::jam
