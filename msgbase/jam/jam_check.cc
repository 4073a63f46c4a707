// JAM: checking a base without changing it (msgbase/checking.h).
//
// The walk follows the index: every record that points at a header is
// checked against the header file (inside it, past the fixed header, one
// record per header), the header against its record (signature, revision,
// number, recipient CRC), its subfields against its subfield length, and
// its text against the text file.  The active count of the fixed header is
// compared with the messages the index leaves active.
//
// Removing a message gives its index record the recipient CRC FFFFFFFF
// (this program also sets the header's deleted attribute, other software
// may leave the header as it was), so a record with that CRC is a removed
// message, unless its recipient is empty (a message saved without one gets
// the same CRC and is still active).  A header with the deleted attribute
// is removed whatever its record says.
//
// Saves append and rewrite the fixed header: a walk that meets a save half
// done sees a count one off.  The modification counter, the active count
// and the index size are compared before and after; when they changed, the
// walk is done again.
//
// Whatever sizes the files or their fields claim, the walk reads through
// windows and keeps no more than one entry per real message header; a
// damaged base ends the walk after kMaxFindings findings.

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/host.h"
#include "msgbase/check_support.h"
#include "msgbase/file_window.h"
#include "msgbase/checking.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_count.h"
#include "msgbase/jam/jam_format.h"

namespace tavrino {

using namespace jam;
using namespace checking;

namespace {

constexpr std::uint64_t kSubfieldLengthField = 8;
constexpr std::uint64_t kTextOffsetField = 60;
constexpr std::uint64_t kActiveCountField = 12;
constexpr std::uint64_t kBaseNumberField = 20;
// A base this damaged is past telling more: the walk ends there.
constexpr std::size_t kMaxFindings = 1000;

// What identifies the state of the base between two walks.  A removal
// writes the fixed header twice (the count being changed, then the new
// one), so the count is part of it.
struct Snapshot {
  std::uint32_t modificationCounter = 0;
  std::uint32_t activeCount = 0;
  std::uint64_t indexSize = 0;
  bool operator==(const Snapshot&) const = default;
};

bool readSnapshot(OpenedFile& header, OpenedFile& index, Snapshot& snapshot) {
  std::array<std::uint8_t, FixedHeader::kEncodedSize> bytes;
  std::size_t got = 0;
  if (header.file->seek(0) != kIoOk ||
      !readBlockRetry(*header.file, bytes.data(), bytes.size(), got) || got != bytes.size() ||
      index.file->size(snapshot.indexSize) != kIoOk) {
    return false;
  }
  FixedHeader fixed;
  fixed.decodeFrom(bytes.data());
  snapshot.modificationCounter = fixed.modificationCounter;
  snapshot.activeCount = fixed.activeCount;
  return true;
}

class JamWalk : public BaseWalk {
 public:
  using BaseWalk::BaseWalk;

  // One walk of the whole base; false when the base could not be read.
  bool run(Snapshot& before, Snapshot& after);

 private:
  bool checkFixedHeader();
  // Checks the message an index record points at; false on a read error.
  bool checkMessage(std::int64_t number, std::uint64_t indexOffset, const IndexRecord& record);
  void checkLastRead();

  OpenedFile header_, text_, index_;
  FixedHeader fixed_;
  std::unique_ptr<FileWindow> headers_;

  std::vector<std::pair<std::int32_t, std::int64_t>> headerOwners_;
  std::int64_t records_ = 0;
  std::int64_t emptyRecords_ = 0;
  std::int64_t active_ = 0;
  std::int64_t removed_ = 0;
  std::uint64_t activeTextBytes_ = 0;
  std::uint64_t activeHeaderBytes_ = 0;
  std::int64_t lastReadRecords_ = -1;
};

bool JamWalk::checkFixedHeader() {
  std::array<std::uint8_t, FixedHeader::kEncodedSize> bytes;
  const std::uint8_t* at = headers_->at(0, bytes.size());
  if (at == nullptr) return unreadable(header_, headers_->error());
  fixed_.decodeFrom(at);
  if (fixed_.signature != kSignature) {
    finding(header_, -1, 0,
            "fixed header signature is " + hexBytes(fixed_.signature.data(), 4) +
                ", not 4A 41 4D 00");
  }
  if (fixed_.baseMessageNumber > static_cast<std::uint32_t>(kJamMaxMessageNumber)) {
    finding(header_, -1, kBaseNumberField,
            "base message number " + std::to_string(fixed_.baseMessageNumber) +
                " is beyond the largest message number");
  }
  return true;
}

bool JamWalk::checkMessage(std::int64_t number, std::uint64_t indexOffset,
                           const IndexRecord& record) {
  const auto offset = static_cast<std::uint64_t>(record.headerOffset);
  if (offset < FixedHeader::kEncodedSize) {
    finding(index_, number, indexOffset,
            "index record points into the fixed header (offset " + std::to_string(offset) + ")");
    return true;
  }
  if (offset + MessageHeader::kEncodedSize > header_.size) {
    finding(index_, number, indexOffset,
            "index record points outside the header file (offset " + std::to_string(offset) +
                ", the file has " + std::to_string(header_.size) + " bytes)");
    return true;
  }
  const std::uint8_t* bytes = headers_->at(offset, MessageHeader::kEncodedSize);
  if (bytes == nullptr) return unreadable(header_, headers_->error());
  MessageHeader header;
  header.decodeFrom(bytes);
  if (header.signature != kSignature) {
    finding(header_, number, offset,
            "header signature is " + hexBytes(header.signature.data(), 4) + ", not 4A 41 4D 00");
    return true;
  }
  // Only headers that are there: every record beyond the first that points
  // at one holds the wrong number, a finding of its own, so their number
  // is bounded by the findings.
  headerOwners_.emplace_back(record.headerOffset, number);
  if (header.revision != kRevision) {
    finding(header_, number, offset + 4,
            "header revision is " + std::to_string(header.revision) + ", not 1");
  }
  if (header.messageNumber != static_cast<std::uint64_t>(number)) {
    finding(header_, number, offset + 48,
            "header holds message number " + std::to_string(header.messageNumber) +
                ", its index record number " + std::to_string(number));
  }

  // Subfields: only the bytes the file holds are walked.
  const std::uint64_t subfieldStart = offset + MessageHeader::kEncodedSize;
  std::uint64_t subfieldBytes = header.subfieldLength;
  if (subfieldStart + subfieldBytes > header_.size) {
    finding(header_, number, offset + kSubfieldLengthField,
            "subfield length " + std::to_string(header.subfieldLength) +
                " runs past the end of the header file");
    subfieldBytes = header_.size - subfieldStart;
  }
  const SubfieldSummary subfields = summarizeSubfields(*headers_, subfieldStart, subfieldBytes);
  if (subfields.error != kIoOk) return unreadable(header_, subfields.error);
  const std::uint32_t recipientCrc = subfields.recipientCrc;
  if (subfields.fault == SubfieldSummary::Fault::kTooFew) {
    finding(header_, number, subfieldStart + subfields.faultAt,
            counted(subfields.left, "byte") + " after the last subfield, too few for a subfield");
  } else if (subfields.fault == SubfieldSummary::Fault::kTooMany) {
    finding(header_, number, subfieldStart + subfields.faultAt,
            "more than " + std::to_string(kMaxSubfields) + " subfields; the " +
                counted(subfields.left, "byte") + " after them are not checked");
  } else if (subfields.fault == SubfieldSummary::Fault::kTooLong) {
    finding(header_, number, subfieldStart + subfields.faultAt,
            "subfield " + std::to_string(subfields.identifier) + " claims " +
                std::to_string(subfields.dataLength) + " data bytes, " +
                std::to_string(subfields.left) + " are left in the subfields");
  }

  const std::uint64_t textEnd = static_cast<std::uint64_t>(header.textOffset) + header.textLength;
  if (textEnd > text_.size) {
    finding(header_, number, offset + kTextOffsetField,
            "text of " + std::to_string(header.textLength) + " bytes at offset " +
                std::to_string(header.textOffset) + " runs past the end of the text file (" +
                std::to_string(text_.size) + " bytes)");
  }

  const bool deleted = (header.attributes & kAttrDeleted) != 0;
  if (!deleted && record.recipientCrc != kNoCrc && record.recipientCrc != recipientCrc) {
    finding(index_, number, indexOffset,
            "index recipient CRC " + hex32(record.recipientCrc) +
                " does not match the header's recipient (CRC " + hex32(recipientCrc) + ")");
  }
  if (!countsAsActive(record, header, recipientCrc)) {
    ++removed_;
  } else {
    ++active_;
    activeTextBytes_ += header.textLength;
    activeHeaderBytes_ += MessageHeader::kEncodedSize + subfieldBytes;
  }
  return true;
}

void JamWalk::checkLastRead() {
  const std::string path = host_.resolvePath(basePath_ + kLastReadExtension);
  const std::int64_t size = host_.fileSize(path);
  if (size < 0) {
    report_.addFinding(path, -1, -1, "last-read file is missing");
    return;
  }
  lastReadRecords_ = size / static_cast<std::int64_t>(LastReadRecord::kEncodedSize);
  if (const std::int64_t torn = size % static_cast<std::int64_t>(LastReadRecord::kEncodedSize)) {
    report_.addFinding(path, -1, size - torn,
                       "last-read file ends in a torn record of " +
                           counted(static_cast<std::uint64_t>(torn), "byte"));
  }
}

bool JamWalk::run(Snapshot& before, Snapshot& after) {
  if (!openForReading(host_, basePath_ + kHeaderExtension, "header file", header_, report_)) {
    return false;
  }
  if (header_.size < FixedHeader::kEncodedSize) {
    report_.unreadable = "header file " + header_.path + " has " + std::to_string(header_.size) +
                         " bytes, fewer than its 1024-byte fixed header";
    return false;
  }
  if (!openForReading(host_, basePath_ + kTextExtension, "text file", text_, report_) ||
      !openForReading(host_, basePath_ + kIndexExtension, "index file", index_, report_)) {
    return false;
  }
  if (!readSnapshot(header_, index_, before)) return unreadable(header_, lastFileError());
  headers_ = std::make_unique<FileWindow>(*header_.file, header_.size);
  if (!checkFixedHeader()) return false;

  FileWindow index(*index_.file, index_.size);
  records_ = static_cast<std::int64_t>(index_.size / IndexRecord::kEncodedSize);
  if (const std::uint64_t torn = index_.size % IndexRecord::kEncodedSize) {
    finding(index_, -1, index_.size - torn,
            "index file ends in a torn record of " + counted(torn, "byte"));
  }
  const std::int64_t base = fixed_.baseMessageNumber;
  bool stopped = false;
  for (std::int64_t k = 0; k < records_; ++k) {
    if (report_.findings.size() >= kMaxFindings) {
      finding(index_, -1, static_cast<std::uint64_t>(k) * IndexRecord::kEncodedSize,
              "the check ends here, after " + std::to_string(kMaxFindings) + " findings");
      stopped = true;
      break;
    }
    const std::uint64_t indexOffset = static_cast<std::uint64_t>(k) * IndexRecord::kEncodedSize;
    const std::uint8_t* bytes = index.at(indexOffset, IndexRecord::kEncodedSize);
    if (bytes == nullptr) return unreadable(index_, index.error());
    IndexRecord record;
    record.decodeFrom(bytes);
    if (record.headerOffset < 0) {
      ++emptyRecords_;
      continue;
    }
    if (!checkMessage(base + k, indexOffset, record)) return false;
  }

  // Two records sharing one header: the second number shows the first's
  // message.
  std::sort(headerOwners_.begin(), headerOwners_.end());
  for (std::size_t i = 1; i < headerOwners_.size(); ++i) {
    if (headerOwners_[i].first != headerOwners_[i - 1].first) continue;
    const std::int64_t number = headerOwners_[i].second;
    finding(index_, number,
            static_cast<std::uint64_t>(number - base) * IndexRecord::kEncodedSize,
            "index record points at the header of message " +
                std::to_string(headerOwners_[i - 1].second) + " too");
  }

  if (!stopped && fixed_.activeCount != static_cast<std::uint64_t>(active_)) {
    finding(header_, -1, kActiveCountField,
            "active count is " + std::to_string(fixed_.activeCount) + ", the index holds " +
                counted(static_cast<std::uint64_t>(active_), "active message"));
  }
  checkLastRead();
  if (!readSnapshot(header_, index_, after)) return unreadable(header_, lastFileError());

  report_.addFigure("index records", records_);
  report_.addFigure("active messages", active_);
  report_.addFigure("active count", fixed_.activeCount);
  report_.addFigure("removed messages", removed_);
  report_.addFigure("empty index records", emptyRecords_);
  report_.addFigure("base message number", fixed_.baseMessageNumber);
  report_.addFigure("header file bytes", static_cast<std::int64_t>(header_.size));
  report_.addFigure("text file bytes", static_cast<std::int64_t>(text_.size));
  report_.addFigure("index file bytes", static_cast<std::int64_t>(index_.size));
  report_.addFigure("last-read records", std::max<std::int64_t>(lastReadRecords_, 0));
  report_.addFigure("active text bytes", static_cast<std::int64_t>(activeTextBytes_));
  // Bytes that no active message uses: removed messages' texts and headers,
  // and what failed saves left behind.
  report_.addFigure("free text bytes",
                    static_cast<std::int64_t>(text_.size - std::min(text_.size, activeTextBytes_)));
  const std::uint64_t headerSpace = header_.size - FixedHeader::kEncodedSize;
  report_.addFigure("free header bytes",
                    static_cast<std::int64_t>(headerSpace -
                                              std::min(headerSpace, activeHeaderBytes_)));
  return true;
}

}  // namespace

void inspectJamBase(Host& host, const ShortText& location, InspectReport& report) {
  // The base path as the format keeps it.
  walkUntilSteady<JamWalk, Snapshot>(host, location.substr(0, 124).str(), kHeaderExtension,
                                     report);
}

}  // namespace tavrino
