// Squish: checking a base without changing it (msgbase/checking.h).
//
// The walk reads the index first, so that a frame can be named by the
// message whose record points at it.  It then checks the base header's own
// fields and follows both chains from their first frames: every link must
// lie inside the data file, past the base header, and lead to a frame
// identifier; a chain may not loop or enter the other chain; the previous
// link of each frame must name the frame before it; the chain must end at
// the last frame the base header names; the frame lengths must stay inside
// the file and hold what the frame claims to hold.  When the forward walk
// breaks off, the chain is followed backward from its last frame, so that
// the frames after the break still count as members.
//
// Then the frames of both chains are laid side by side (none may overlap
// another, and the end of data must lie past all of them), and the index is
// held against the frames: every record must point at a message frame of
// the message chain, no two at the same frame, every frame of the message
// chain must have its record, the identifiers must rise, the recipient hash
// must be the recipient's (its received bit aside, or 0), and the counts of
// the base header must be
// the index's.
//
// Writers put a new frame where no chain reaches it, then change the index,
// then the frame headers, and the base header last, all under the lock on
// byte 0 of .sqd; a walk that meets a save half done may see an index
// record or a frame the base header does not know yet.  The base header
// and the index size are compared before and after the walk, and when they
// changed the walk is done again.  A base that a killed writer or a power
// loss left shows its disagreements until the next writer's lock repairs
// them.
//
// What is read is bounded by the files that hold it: no more index records
// than the data file has room for message frames, frames through a window.

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/host.h"
#include "msgbase/check_support.h"
#include "msgbase/file_window.h"
#include "msgbase/checking.h"
#include "msgbase/positioned_io.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/squish/squish_format.h"

namespace tavrino {

using namespace squish;
using namespace checking;

namespace {

// Fields of the base header.
constexpr std::uint64_t kHeaderLengthField = 0;
constexpr std::uint64_t kMessageCountField = 4;
constexpr std::uint64_t kHighestMessageField = 8;
constexpr std::uint64_t kNextIdField = 20;
constexpr std::uint64_t kFirstFrameField = 104;
constexpr std::uint64_t kFirstFreeField = 112;
constexpr std::uint64_t kEndOfDataField = 120;
constexpr std::uint64_t kFrameHeaderLengthField = 130;

// Fields of a frame header.
constexpr std::uint64_t kNextField = 4;
constexpr std::uint64_t kPreviousField = 8;
constexpr std::uint64_t kFrameLengthField = 12;
constexpr std::uint64_t kMessageLengthField = 16;
constexpr std::uint64_t kControlLengthField = 20;
constexpr std::uint64_t kFrameTypeField = 24;

// Fields of an index record and of a message header.
constexpr std::uint64_t kIndexIdField = 4;
constexpr std::uint64_t kIndexHashField = 8;
constexpr std::uint64_t kMessageIdField = 214;

constexpr std::uint32_t kFrameHeaderBytes = FrameHeader::kEncodedSize;
constexpr std::uint32_t kLastReadSlot = 4;
constexpr std::uint32_t kHighestNumber = 0x7FFFFFFF;

// What identifies the state of the base between two walks.
struct Snapshot {
  std::array<std::uint8_t, BaseHeader::kEncodedSize> header{};
  std::uint64_t indexSize = 0;
  bool operator==(const Snapshot&) const = default;
};

// A stored base header may be shorter than 256 bytes, and so may the file.
bool readSnapshot(OpenedFile& data, OpenedFile& index, Snapshot& snapshot) {
  const std::size_t count = static_cast<std::size_t>(
      std::min<std::uint64_t>(data.size, snapshot.header.size()));
  return readExactlyAt(*data.file, 0, snapshot.header.data(), count) == kIoOk &&
         index.file->size(snapshot.indexSize) == kIoOk;
}

enum class Chain { kMessages, kFree };

// One chain as the base header names it.
struct ChainEnds {
  Chain chain;
  std::uint32_t first;
  std::uint32_t last;
  std::uint64_t firstField;
  const char* name;         // "message chain"
  std::uint16_t frameType;  // of its frames
};

// A frame met in a chain.
struct FrameSeen {
  Chain chain;
  FrameHeader header;
  // Its bytes all lie inside the data file.
  bool inFile = false;
  // The message whose index record points at it; -1 while none does.
  std::int64_t owner = -1;
};

class SquishWalk : public BaseWalk {
 public:
  using BaseWalk::BaseWalk;

  // One walk of the whole base; false when the base could not be read.
  bool run(Snapshot& before, Snapshot& after);

 private:
  // The message whose index record points at the frame, or -1.
  std::int64_t messageAt(std::uint32_t offset) const {
    const auto it = firstRecordOf_.find(offset);
    if (it == firstRecordOf_.end()) return -1;
    return records_[it->second].messageId;
  }
  // Where a frame header at offset would lie, when not wholly inside the
  // data file past the base header: "inside the base header".
  bool frameFits(std::uint32_t offset, std::string& why) const;

  bool readIndex();
  bool checkBaseHeader();
  // Reads the frame at offset into frames_ and checks its own fields; false
  // when it is no frame (already reported) or cannot be read (error_ set).
  bool takeFrame(const ChainEnds& ends, std::uint32_t offset, FrameHeader& header);
  bool walkChain(const ChainEnds& ends);
  void checkLayout();
  bool checkIndex();
  bool checkMessage(std::size_t k, FrameSeen& frame);
  void checkLastRead();

  OpenedFile data_, index_;
  std::unique_ptr<FileWindow> window_;
  IoResult error_ = kIoOk;

  BaseHeader header_;
  std::uint32_t headerLength_ = BaseHeader::kEncodedSize;
  std::uint32_t frameHeaderLength_ = kFrameHeaderBytes;

  std::vector<IndexRecord> records_;
  // Frame offset -> the first index position pointing at it.
  std::unordered_map<std::uint32_t, std::size_t> firstRecordOf_;
  std::unordered_map<std::uint32_t, FrameSeen> frames_;
  // Offsets a chain leads to that hold no frame, reported once.
  std::unordered_set<std::uint32_t> notFrames_;
  // The frames of the message chain in chain order.
  std::vector<std::uint32_t> messageFrames_;
  std::int64_t freeFrames_ = 0;
  std::uint64_t freeBytes_ = 0;
  std::uint32_t highestId_ = 0;
  std::int64_t lastReadSlots_ = 0;
};

bool SquishWalk::frameFits(std::uint32_t offset, std::string& why) const {
  if (offset < headerLength_) {
    why = "inside the base header";
    return false;
  }
  if (std::uint64_t{offset} + kFrameHeaderBytes > data_.size) {
    why = "outside the data file (" + counted(data_.size, "byte") + ")";
    return false;
  }
  return true;
}

bool SquishWalk::readIndex() {
  FileWindow window(*index_.file, index_.size);
  const std::uint64_t stored = index_.size / IndexRecord::kEncodedSize;
  // Every record needs a message frame of its own in the data file: what
  // the data file has room for bounds what is read and kept, whatever the
  // index file's size.
  const std::uint64_t frame = std::uint64_t{frameHeaderLength_} + kMessageHeaderBytes;
  const std::uint64_t room = data_.size > headerLength_ ? (data_.size - headerLength_) / frame : 0;
  if (stored > room) {
    finding(index_, -1, room * IndexRecord::kEncodedSize,
            "index file holds " + counted(stored, "record") + ", more than the " +
                counted(room, "message frame") +
                " the data file has room for; the records after those are not checked");
  }
  const std::size_t records = static_cast<std::size_t>(std::min(stored, room));
  records_.resize(records);
  firstRecordOf_.reserve(records);
  frames_.reserve(records + records / 8);
  for (std::size_t k = 0; k < records; ++k) {
    const std::uint8_t* bytes = window.at(k * IndexRecord::kEncodedSize, IndexRecord::kEncodedSize);
    if (bytes == nullptr) return unreadable(index_, window.error());
    records_[k].decodeFrom(bytes);
    firstRecordOf_.try_emplace(records_[k].frameOffset, k);
  }
  return true;
}

bool SquishWalk::checkBaseHeader() {
  std::array<std::uint8_t, BaseHeader::kMaxEncodedSize> bytes{};
  const std::size_t stored = static_cast<std::size_t>(
      std::min<std::uint64_t>(data_.size, BaseHeader::kMaxEncodedSize));
  if (const IoResult result = readExactlyAt(*data_.file, 0, bytes.data(), stored);
      result != kIoOk) {
    return unreadable(data_, result);
  }
  header_.decodeFrom(bytes.data());
  if (header_.headerLength != 0) headerLength_ = header_.headerLength;
  if (headerLength_ < BaseHeader::kMinEncodedSize || headerLength_ > BaseHeader::kMaxEncodedSize) {
    finding(data_, -1, kHeaderLengthField,
            "base header length is " + std::to_string(headerLength_) + ", not between " +
                std::to_string(BaseHeader::kMinEncodedSize) + " and " +
                std::to_string(BaseHeader::kMaxEncodedSize));
    headerLength_ = BaseHeader::kEncodedSize;
  }
  if (data_.size < headerLength_) {
    report_.unreadable = "data file " + data_.path + " has " + counted(data_.size, "byte") +
                         ", fewer than its " + std::to_string(headerLength_) +
                         "-byte base header";
    return false;
  }
  if (header_.frameHeaderLength != 0) frameHeaderLength_ = header_.frameHeaderLength;
  if (frameHeaderLength_ < kFrameHeaderBytes) {
    finding(data_, -1, kFrameHeaderLengthField,
            "frame header length is " + std::to_string(frameHeaderLength_) +
                ", less than the 28 bytes of a frame header");
    frameHeaderLength_ = kFrameHeaderBytes;
  }
  if (header_.highestMessage != header_.messageCount) {
    finding(data_, -1, kHighestMessageField,
            "highest message is " + std::to_string(header_.highestMessage) +
                ", the message count " + std::to_string(header_.messageCount));
  }
  if (header_.endOfData > data_.size) {
    finding(data_, -1, kEndOfDataField,
            "end of data is " + std::to_string(header_.endOfData) +
                ", past the end of the data file (" + counted(data_.size, "byte") + ")");
  }
  return true;
}

bool SquishWalk::takeFrame(const ChainEnds& ends, std::uint32_t offset, FrameHeader& header) {
  const std::int64_t record = messageAt(offset);
  const std::uint8_t* bytes = window_->at(offset, kFrameHeaderBytes);
  if (bytes == nullptr) {
    error_ = window_->error();
    return false;
  }
  header.decodeFrom(bytes);
  if (header.identifier != kFrameIdentifier) {
    finding(data_, record, offset,
            "frame identifier is " + hexBytes(bytes, 4) + ", not 53 44 AE AF");
    notFrames_.insert(offset);
    return false;
  }
  FrameSeen& seen = frames_[offset];
  seen.chain = ends.chain;
  seen.header = header;
  if (header.frameType != ends.frameType) {
    finding(data_, record, offset + kFrameTypeField,
            "frame of the " + std::string(ends.name) + " has frame type " +
                std::to_string(header.frameType) + ", not " + std::to_string(ends.frameType));
  }
  const std::uint64_t end = std::uint64_t{offset} + frameHeaderLength_ + header.frameLength;
  seen.inFile = end <= data_.size;
  if (!seen.inFile) {
    finding(data_, record, offset + kFrameLengthField,
            "frame length " + std::to_string(header.frameLength) +
                " runs past the end of the data file (" + counted(data_.size, "byte") + ")");
  }
  if (ends.chain == Chain::kMessages) {
    messageFrames_.push_back(offset);
    if (header.messageLength > header.frameLength) {
      finding(data_, record, offset + kMessageLengthField,
              "message length " + std::to_string(header.messageLength) +
                  " is more than the frame length " + std::to_string(header.frameLength));
    } else if (header.messageLength < kMessageHeaderBytes) {
      finding(data_, record, offset + kMessageLengthField,
              "message length " + std::to_string(header.messageLength) +
                  " is less than the 238 bytes of a message header");
    } else if (header.controlLength > header.messageLength - kMessageHeaderBytes) {
      finding(data_, record, offset + kControlLengthField,
              "control information length " + std::to_string(header.controlLength) +
                  " is more than the " +
                  std::to_string(header.messageLength - kMessageHeaderBytes) +
                  " bytes after the message header");
    }
  } else {
    ++freeFrames_;
    freeBytes_ += header.frameLength;
  }
  return true;
}

bool SquishWalk::walkChain(const ChainEnds& ends) {
  const std::string chain = std::string(ends.name);
  const std::uint64_t lastField = ends.firstField + 4;
  // Forward from the first frame; the link followed is the first-frame
  // field, then each frame's next link.
  std::uint64_t linkField = ends.firstField;
  std::string linkName = "first frame of the " + chain;
  std::int64_t linkRecord = -1;
  std::uint32_t previous = 0;
  std::uint32_t at = ends.first;
  bool complete = true;
  while (at != 0) {
    std::string why;
    const auto seen = frames_.find(at);
    if (!frameFits(at, why)) {
      finding(data_, linkRecord, linkField, linkName + " is " + std::to_string(at) + ", " + why);
    } else if (seen != frames_.end()) {
      finding(data_, linkRecord, linkField,
              linkName + " is " + std::to_string(at) +
                  (seen->second.chain == ends.chain
                       ? ", a frame met before in this chain: the chain loops"
                       : ", a frame of the other chain"));
    } else if (notFrames_.count(at) == 0) {
      FrameHeader header;
      if (takeFrame(ends, at, header)) {
        if (header.previousFrame != previous) {
          finding(data_, messageAt(at), at + kPreviousField,
                  "previous link is " + std::to_string(header.previousFrame) +
                      (previous == 0 ? ", the first frame of the chain has none"
                                     : ", the frame before it in the chain is " +
                                           std::to_string(previous)));
        }
        previous = at;
        linkField = std::uint64_t{at} + kNextField;
        linkName = "next link";
        linkRecord = messageAt(at);
        at = header.nextFrame;
        continue;
      }
      if (error_ != kIoOk) return unreadable(data_, error_);
    }
    complete = false;
    break;
  }

  std::string why;
  if (ends.last != 0 && !frameFits(ends.last, why)) {
    finding(data_, -1, lastField,
            "last frame of the " + chain + " is " + std::to_string(ends.last) + ", " + why);
    return true;
  }
  if (complete) {
    if (previous != ends.last) {
      finding(data_, -1, lastField,
              "last frame of the " + chain + " is " + std::to_string(ends.last) +
                  (previous == 0 ? ", the chain is empty"
                                 : ", the chain ends at frame " + std::to_string(previous)));
    }
    return true;
  }
  // Backward from the last frame to where the forward walk broke off.
  for (at = ends.last; at != 0;) {
    if (!frameFits(at, why) || frames_.count(at) != 0 || notFrames_.count(at) != 0) break;
    FrameHeader header;
    if (!takeFrame(ends, at, header)) {
      if (error_ != kIoOk) return unreadable(data_, error_);
      break;
    }
    at = header.previousFrame;
  }
  return true;
}

void SquishWalk::checkLayout() {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> spans;
  for (const auto& [offset, frame] : frames_) {
    if (!frame.inFile) continue;
    spans.emplace_back(offset, std::uint64_t{offset} + frameHeaderLength_ +
                                   frame.header.frameLength);
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first >= spans[i - 1].second) continue;
    const std::uint32_t offset = spans[i - 1].first;
    finding(data_, messageAt(offset), offset + kFrameLengthField,
            "frame of " + counted(frames_[offset].header.frameLength, "byte") +
                " overlaps the frame at " + std::to_string(spans[i].first));
  }
  const auto last = std::max_element(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
    return a.second < b.second;
  });
  if (last != spans.end() && header_.endOfData < last->second) {
    finding(data_, -1, kEndOfDataField,
            "end of data is " + std::to_string(header_.endOfData) + ", before the end (" +
                std::to_string(last->second) + ") of the frame at " +
                std::to_string(last->first));
  } else if (header_.endOfData < headerLength_) {
    finding(data_, -1, kEndOfDataField,
            "end of data is " + std::to_string(header_.endOfData) + ", inside the base header");
  }
}

bool SquishWalk::checkMessage(std::size_t k, FrameSeen& frame) {
  const IndexRecord& record = records_[k];
  const std::uint64_t at = std::uint64_t{record.frameOffset} + frameHeaderLength_;
  // A frame too short for its message header was reported as such.
  if (!frame.inFile || frame.header.messageLength < kMessageHeaderBytes ||
      at + kMessageHeaderBytes > data_.size) {
    return true;
  }
  const std::uint8_t* bytes = window_->at(at, kMessageHeaderBytes);
  if (bytes == nullptr) return unreadable(data_, window_->error());
  MessageHeader message;
  message.decodeFrom(bytes);
  const std::uint32_t hash =
      hashName(fromFixedText(message.recipientName.data(), MessageHeader::kNameSize));
  if (record.recipientHash != 0 && !indexHashIs(record.recipientHash, hash)) {
    finding(index_, record.messageId, k * IndexRecord::kEncodedSize + kIndexHashField,
            "recipient hash " + hex32(record.recipientHash) +
                " does not match the message's recipient (hash " + hex32(hash) + ")");
  }
  // Other software keeps the identifier in the message header too.
  if (message.messageId != 0 && message.messageId != record.messageId) {
    finding(data_, record.messageId, at + kMessageIdField,
            "message header holds identifier " + std::to_string(message.messageId) +
                ", its index record " + std::to_string(record.messageId));
  }
  return true;
}

bool SquishWalk::checkIndex() {
  for (std::size_t k = 0; k < records_.size(); ++k) {
    const IndexRecord& record = records_[k];
    const std::int64_t id = record.messageId;
    const std::uint64_t at = k * IndexRecord::kEncodedSize;
    if (record.messageId == 0) {
      finding(index_, id, at + kIndexIdField, "message identifier is 0");
    } else if (record.messageId > kHighestNumber) {
      finding(index_, id, at + kIndexIdField,
              "message identifier " + std::to_string(record.messageId) +
                  " is beyond 2147483647, the highest number a reader can show");
    } else if (k > 0 && record.messageId <= records_[k - 1].messageId) {
      finding(index_, id, at + kIndexIdField,
              "message identifier " + std::to_string(record.messageId) +
                  " is not above the " + std::to_string(records_[k - 1].messageId) +
                  " of the record before it");
    }
    highestId_ = std::max(highestId_, record.messageId);

    const auto it = frames_.find(record.frameOffset);
    std::string why;
    if (it != frames_.end() && it->second.chain == Chain::kMessages) {
      FrameSeen& frame = it->second;
      if (frame.owner >= 0) {
        finding(index_, id, at,
                "index record points at the frame of message " + std::to_string(frame.owner) +
                    " too");
      } else {
        frame.owner = id;
        if (!checkMessage(k, frame)) return false;
      }
    } else if (it != frames_.end()) {
      finding(index_, id, at,
              "index record points at frame " + std::to_string(record.frameOffset) +
                  " of the free chain");
    } else if (!frameFits(record.frameOffset, why)) {
      finding(index_, id, at,
              "index record points at offset " + std::to_string(record.frameOffset) + ", " + why);
    } else if (notFrames_.count(record.frameOffset) == 0) {
      const std::uint8_t* bytes = window_->at(record.frameOffset, kFrameHeaderBytes);
      if (bytes == nullptr) return unreadable(data_, window_->error());
      FrameHeader header;
      header.decodeFrom(bytes);
      finding(index_, id, at,
              header.identifier == kFrameIdentifier
                  ? "index record points at frame " + std::to_string(record.frameOffset) +
                        ", which is in neither chain"
                  : "index record points at offset " + std::to_string(record.frameOffset) +
                        ", which holds no frame (" + hexBytes(bytes, 4) + ")");
    }
  }

  for (const std::uint32_t offset : messageFrames_) {
    if (frames_[offset].owner < 0) {
      finding(data_, -1, offset, "message frame has no index record");
    }
  }
  if (header_.messageCount != records_.size()) {
    finding(data_, -1, kMessageCountField,
            "message count is " + std::to_string(header_.messageCount) + ", the index holds " +
                counted(records_.size(), "record"));
  }
  if (!records_.empty() && header_.nextMessageId <= highestId_) {
    finding(data_, -1, kNextIdField,
            "next message identifier is " + std::to_string(header_.nextMessageId) +
                ", not above the highest of the index (" + std::to_string(highestId_) + ")");
  }
  return true;
}

void SquishWalk::checkLastRead() {
  const std::string path = host_.resolvePath(basePath_ + kLastReadExtension);
  // A base without last-read file has no reader yet.
  const std::int64_t size = std::max<std::int64_t>(host_.fileSize(path), 0);
  lastReadSlots_ = size / kLastReadSlot;
  if (const std::int64_t torn = size % kLastReadSlot) {
    report_.addFinding(path, -1, size - torn,
                       "last-read file ends in a torn slot of " +
                           counted(static_cast<std::uint64_t>(torn), "byte"));
  }
}

bool SquishWalk::run(Snapshot& before, Snapshot& after) {
  if (!openForReading(host_, basePath_ + kDataExtension, "data file", data_, report_) ||
      !openForReading(host_, basePath_ + kIndexExtension, "index file", index_, report_)) {
    return false;
  }
  if (data_.size < BaseHeader::kMinEncodedSize) {
    report_.unreadable = "data file " + data_.path + " has " + counted(data_.size, "byte") +
                         ", too few for a base header";
    return false;
  }
  if (!readSnapshot(data_, index_, before)) {
    return unreadable(data_, lastFileError());
  }
  if (!checkBaseHeader() || !readIndex()) return false;
  window_ = std::make_unique<FileWindow>(*data_.file, data_.size);
  if (const std::uint64_t torn = index_.size % IndexRecord::kEncodedSize) {
    finding(index_, -1, index_.size - torn,
            "index file ends in a torn record of " + counted(torn, "byte"));
  }
  const ChainEnds chains[] = {
      {Chain::kMessages, header_.firstFrame, header_.lastFrame, kFirstFrameField,
       "message chain", kFrameMessage},
      {Chain::kFree, header_.firstFreeFrame, header_.lastFreeFrame, kFirstFreeField,
       "free chain", kFrameFree},
  };
  for (const ChainEnds& ends : chains) {
    if (!walkChain(ends)) return false;
  }
  checkLayout();
  if (!checkIndex()) return false;
  checkLastRead();
  if (!readSnapshot(data_, index_, after)) {
    return unreadable(data_, lastFileError());
  }

  report_.addFigure("message count", header_.messageCount);
  report_.addFigure("index records", static_cast<std::int64_t>(records_.size()));
  report_.addFigure("message frames", static_cast<std::int64_t>(messageFrames_.size()));
  report_.addFigure("free frames", freeFrames_);
  report_.addFigure("free bytes", static_cast<std::int64_t>(freeBytes_));
  report_.addFigure("highest identifier", highestId_);
  report_.addFigure("next identifier", header_.nextMessageId);
  report_.addFigure("maximum messages", header_.maxMessages);
  report_.addFigure("end of data", header_.endOfData);
  report_.addFigure("data file bytes", static_cast<std::int64_t>(data_.size));
  report_.addFigure("index file bytes", static_cast<std::int64_t>(index_.size));
  report_.addFigure("last-read slots", lastReadSlots_);
  return true;
}

}  // namespace

void inspectSquishBase(Host& host, const ShortText& location, InspectReport& report) {
  walkUntilSteady<SquishWalk, Snapshot>(host, squishBasePath(host, location), kDataExtension, report);
}

}  // namespace tavrino
