// SquishBase: putting right what an interrupted writer left (repairBase).
//
// The index is what readers go by, and a writer of this program changes it
// at the moment its save or removal happens (squish_base.h): the index
// records that point at frames are the base's messages, in their order,
// and every other frame of the data file is free.  The repair walks the
// frames from the end of the base header to the end of data (they lie side
// by side: frames are only ever added at the end of data and reused
// whole), sets the links and the type of each frame that disagrees, drops
// the index records that name no frame or repeat an earlier one, and
// takes the counts, the chain ends, the end of data and the next
// identifier from what it found.  Free frames keep the order of the free
// chain where it holds; frames that left the message chain follow it.
//
// Its writes go in a save's order (frames, index, base header) and depend
// only on the index records and the frames, so a repair that is itself
// interrupted is done again by the next one, with the same outcome.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "msgbase/check_support.h"
#include "msgbase/file_window.h"
#include "msgbase/positioned_io.h"
#include "msgbase/squish/squish_base.h"

namespace tavrino {

using namespace squish;
using checking::counted;

namespace {

// A walk keeps at most this many frames (about 130 MB of them): a base
// with more is not one this walk can sort out, and the frames past them
// stay as the chains have them.
constexpr std::size_t kMostFramesWalked = std::size_t{1} << 22;

struct Found {
  std::uint32_t offset = 0;
  FrameHeader header;
};

}  // namespace

IoResult SquishBase::repairBase() {
  if (!dataFile_ || !indexLoaded_) return kSquishNoIndex;
  std::uint64_t dataBytes = 0;
  if (const IoResult result = dataFile_->size(dataBytes); result != kIoOk) return result;
  FileWindow window(*dataFile_, dataBytes);
  const std::uint64_t frameHeader = frameHeaderLength_;
  IoResult readError = kIoOk;

  // The frame header at offset, when a whole frame of either type lies
  // there.  readError tells a read that failed.
  const auto frameAt = [&](std::uint64_t offset, FrameHeader& header) {
    if (offset < headerLength_ || offset + frameHeader > dataBytes) return false;
    const std::uint8_t* bytes = window.at(offset, FrameHeader::kEncodedSize);
    if (bytes == nullptr) {
      readError = window.error();
      return false;
    }
    header.decodeFrom(bytes);
    return header.identifier == kFrameIdentifier &&
           (header.frameType == kFrameMessage || header.frameType == kFrameFree) &&
           offset + frameHeader + header.frameLength <= dataBytes;
  };

  // 1. The frames side by side, up to the end of data, or to a frame the
  // index names past it (a save that did not write its base header).
  std::uint64_t limit = std::min<std::uint64_t>(header_.endOfData, dataBytes);
  for (const IndexRecord& record : index_) {
    if (record.frameOffset >= limit && record.frameOffset < dataBytes) {
      limit = std::uint64_t{record.frameOffset} + 1;
    }
  }
  std::vector<Found> frames;
  for (std::uint64_t at = headerLength_; at < limit && frames.size() < kMostFramesWalked;) {
    FrameHeader header;
    if (at > std::numeric_limits<std::uint32_t>::max() || !frameAt(at, header)) break;
    frames.push_back({static_cast<std::uint32_t>(at), header});
    at += frameHeader + header.frameLength;
  }
  if (readError != kIoOk) return readError;
  const auto walked = [&](std::uint32_t offset) -> const Found* {
    const auto it = std::lower_bound(frames.begin(), frames.end(), offset,
                                     [](const Found& f, std::uint32_t o) { return f.offset < o; });
    return it != frames.end() && it->offset == offset ? &*it : nullptr;
  };

  // 2. The messages: the index records that point at a frame that holds,
  // or is about to hold, a message.
  std::vector<IndexRecord> kept;
  std::vector<FrameHeader> keptFrames;
  std::unordered_set<std::uint32_t> indexed;
  kept.reserve(index_.size());
  keptFrames.reserve(index_.size());
  indexed.reserve(index_.size());
  std::size_t repeated = 0;
  std::size_t noFrame = 0;
  for (const IndexRecord& record : index_) {
    FrameHeader header;
    const Found* found = walked(record.frameOffset);
    bool sound = found != nullptr;
    if (sound) {
      header = found->header;
    } else {
      sound = frameAt(record.frameOffset, header);
      if (readError != kIoOk) return readError;
    }
    // A free frame holds a message only when a save set its message length.
    sound = sound && header.holdsMessage() && header.frameLength >= MessageHeader::kEncodedSize;
    if (!sound) {
      ++noFrame;
    } else if (!indexed.insert(record.frameOffset).second) {
      ++repeated;
    } else {
      kept.push_back(record);
      keptFrames.push_back(header);
    }
  }

  // 3. The free frames: every frame walked that no record names, in the
  // order of the free chain as far as it holds (from its first frame on,
  // and back from its last), the others in between in file order.
  std::vector<char> placed(frames.size(), 0);
  const auto placeable = [&](std::uint32_t offset) -> std::ptrdiff_t {
    const Found* found = walked(offset);
    if (found == nullptr) return -1;
    const std::ptrdiff_t i = found - frames.data();
    return placed[static_cast<std::size_t>(i)] ? -1 : i;
  };
  // Follows the chain from start by link, placing the frames that stay
  // free; a frame that a save took passes the walk on while it still has
  // a free frame's links.
  const auto follow = [&](std::uint32_t start, std::uint32_t FrameHeader::*link) {
    std::vector<std::uint32_t> run;
    for (std::uint32_t at = start; at != 0 && run.size() < frames.size();) {
      const std::ptrdiff_t i = placeable(at);
      if (i < 0) break;
      const FrameHeader& header = frames[static_cast<std::size_t>(i)].header;
      placed[static_cast<std::size_t>(i)] = 1;
      if (indexed.count(at) == 0) {
        run.push_back(at);
      } else if (header.frameType != kFrameFree) {
        break;
      }
      at = header.*link;
    }
    return run;
  };
  std::vector<std::uint32_t> freeOrder = follow(header_.firstFreeFrame, &FrameHeader::nextFrame);
  const std::vector<std::uint32_t> tail = follow(header_.lastFreeFrame, &FrameHeader::previousFrame);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (!placed[i] && indexed.count(frames[i].offset) == 0) freeOrder.push_back(frames[i].offset);
  }
  freeOrder.insert(freeOrder.end(), tail.rbegin(), tail.rend());

  // 4. Each frame's type and links, written where they disagree: the
  // message frames first (a reader may look for them already), then the
  // free ones.
  std::size_t adopted = 0;
  std::size_t freed = 0;
  std::size_t messageLinks = 0;
  std::size_t freeLinks = 0;
  std::uint64_t end = headerLength_;
  const auto settle = [&](std::uint32_t offset, const FrameHeader& found, std::uint16_t type,
                          std::uint32_t previous, std::uint32_t next) -> IoResult {
    end = std::max(end, offset + frameHeader + found.frameLength);
    FrameHeader wanted = found;
    wanted.frameType = type;
    wanted.previousFrame = previous;
    wanted.nextFrame = next;
    if (wanted == found) return kIoOk;
    if (found.frameType != type) {
      ++(type == kFrameMessage ? adopted : freed);
    } else {
      ++(type == kFrameMessage ? messageLinks : freeLinks);
    }
    const std::string bytes = wanted.encoded();
    return writeAt(*dataFile_, offset, bytes.data(), bytes.size());
  };
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (const IoResult result = settle(kept[i].frameOffset, keptFrames[i], kFrameMessage,
                                       i == 0 ? 0 : kept[i - 1].frameOffset,
                                       i + 1 == kept.size() ? 0 : kept[i + 1].frameOffset);
        result != kIoOk) {
      return result;
    }
  }
  for (std::size_t i = 0; i < freeOrder.size(); ++i) {
    if (const IoResult result = settle(freeOrder[i], walked(freeOrder[i])->header, kFrameFree,
                                       i == 0 ? 0 : freeOrder[i - 1],
                                       i + 1 == freeOrder.size() ? 0 : freeOrder[i + 1]);
        result != kIoOk) {
      return result;
    }
  }

  // 5. The index, from the first record that changed.
  const std::string sqd = host().resolvePath(filePath(kDataExtension));
  const std::string sqi = host().resolvePath(filePath(kIndexExtension));
  const std::uint64_t indexBytes = std::uint64_t{kept.size()} * IndexRecord::kEncodedSize;
  const bool torn = indexFileBytes_ % IndexRecord::kEncodedSize != 0;
  const bool cut = indexCut_;
  if (kept.size() != index_.size() || indexFileBytes_ != indexBytes) {
    std::size_t from = 0;
    while (from < kept.size() && kept[from] == index_[from]) ++from;
    index_ = kept;
    markDirty(from, index_.size());
    if (const IoResult result = storeIndex(); result != kIoOk) return result;
    indexCut_ = false;
  }

  // 6. The base header.
  BaseHeader repaired = header_;
  repaired.messageCount = static_cast<std::uint32_t>(kept.size());
  repaired.highestMessage = repaired.messageCount;
  repaired.firstFrame = kept.empty() ? 0 : kept.front().frameOffset;
  repaired.lastFrame = kept.empty() ? 0 : kept.back().frameOffset;
  repaired.firstFreeFrame = freeOrder.empty() ? 0 : freeOrder.front();
  repaired.lastFreeFrame = freeOrder.empty() ? 0 : freeOrder.back();
  repaired.nextMessageId = nextIdentifierFor(kept, header_.nextMessageId);
  // An end of data past the file's end is not kept: the next frame would
  // leave a gap that holds no frame.
  if (header_.endOfData <= dataBytes) end = std::max<std::uint64_t>(end, header_.endOfData);
  if (end <= std::numeric_limits<std::uint32_t>::max()) {
    repaired.endOfData = static_cast<std::uint32_t>(end);
  }
  std::string fields;
  const auto field = [&](const char* name, std::uint32_t was, std::uint32_t is) {
    if (was == is) return;
    fields += (fields.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(was) +
              " -> " + std::to_string(is);
  };
  field("message count", header_.messageCount, repaired.messageCount);
  field("highest message", header_.highestMessage, repaired.highestMessage);
  field("first frame", header_.firstFrame, repaired.firstFrame);
  field("last frame", header_.lastFrame, repaired.lastFrame);
  field("first free frame", header_.firstFreeFrame, repaired.firstFreeFrame);
  field("last free frame", header_.lastFreeFrame, repaired.lastFreeFrame);
  field("next identifier", header_.nextMessageId, repaired.nextMessageId);
  field("end of data", header_.endOfData, repaired.endOfData);
  if (!(repaired == header_)) {
    header_ = repaired;
    if (const IoResult result = writeBaseHeader(); result != kIoOk) return result;
  }
  syncedHeader_ = header_;
  freeLoaded_ = false;
  knownLastOffset_ = 0;

  // 7. What was done, one line each.
  if (torn) noteRepair(sqi + ": the torn record at its end cut");
  if (cut) noteRepair(sqi + ": the records past those the data file has frames for cut");
  if (repeated != 0) {
    noteRepair(sqi + ": " + counted(repeated, "record") + " repeating an earlier one cut");
  }
  if (noFrame != 0) {
    noteRepair(sqi + ": " + counted(noFrame, "record") + " naming no message frame dropped");
  }
  if (adopted != 0) {
    noteRepair(sqd + ": the frame of " + counted(adopted, "saved message") +
               " taken from the free chain into the message chain");
  }
  if (freed != 0) {
    noteRepair(sqd + ": the frame of " + counted(freed, "removed message") +
               " put on the free chain");
  }
  if (messageLinks != 0) {
    noteRepair(sqd + ": the links of " + counted(messageLinks, "message frame") +
               " set from the index");
  }
  if (freeLinks != 0) {
    noteRepair(sqd + ": the links of " + counted(freeLinks, "free frame") + " set");
  }
  if (!fields.empty()) noteRepair(sqd + ": base header set from the frames found: " + fields);
  return kIoOk;
}

}  // namespace tavrino
