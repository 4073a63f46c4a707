// SquishBase: putting right what an interrupted writer or a power loss
// left (repairBase).
//
// The index is what readers go by, and a writer of this program changes it
// at the moment its save or removal happens (squish_base.h): the index
// records that point at frames holding a whole message are the base's
// messages, in their order, and every other frame of the data file is
// free.  The repair walks the frames from the end of the base header to
// the end of data (they lie side by side: frames are only ever added at
// the end of data and reused whole), and on past a stretch that holds no
// frame to the next offset that something names (an index record, a chain
// end of the base header, a link that leaps ahead): a power loss may keep
// a later frame and lose an earlier one, or keep index records and links
// whose frames never reached the disk.  It then drops the index records
// that cannot be numbered, that name no whole message frame, or repeat
// another one's number or frame; puts the others in the order of their
// numbers (a power loss may keep parts of two rewrites of the index);
// sets the recipient hash of a record that names another recipient; sets
// the links and the type of each frame that disagrees; and takes the
// counts, the chain ends, the end of data and the next identifier from
// what it found.  Free frames keep the order of the free
// chain where it holds; frames that left the message chain follow it.
//
// Its writes go in a save's order (frames, index, base header) and depend
// only on the index records and the frames, so a repair that is itself
// interrupted is done again by the next one, with the same outcome.  On a
// sound base it writes nothing.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <string>
#include <unordered_map>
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

// Where the attributes and the recipient name lie in a message header.
constexpr std::size_t kAttributesField = 0;
constexpr std::size_t kRecipientField = 40;

struct Found {
  std::uint32_t offset = 0;
  FrameHeader header;
  // The frame holds a whole message; then the hash of its recipient, and
  // whether it is received (its record then carries the hash with the
  // received bit, once its header rewrite is done).
  bool message = false;
  std::uint32_t hash = 0;
  bool received = false;
};

}  // namespace

IoResult SquishBase::repairBase() {
  if (!dataFile_ || !indexLoaded_) return kSquishNoIndex;
  std::uint64_t dataBytes = 0;
  if (const IoResult result = dataFile_->size(dataBytes); result != kIoOk) return result;
  dataBytes_ = dataBytes;
  FileWindow window(*dataFile_, dataBytes);
  const std::uint64_t frameHeader = frameHeaderLength_;
  IoResult readError = kIoOk;

  // The frame at offset, when a whole frame of either type lies there;
  // for one that holds a whole message, the hash its record should carry.
  // readError tells a read that failed.
  const auto frameAt = [&](std::uint64_t offset, Found& found) {
    if (offset < headerLength_ || offset + frameHeader > dataBytes ||
        offset > std::numeric_limits<std::uint32_t>::max()) {
      return false;
    }
    const std::uint8_t* bytes = window.at(offset, FrameHeader::kEncodedSize);
    if (bytes == nullptr) {
      readError = window.error();
      return false;
    }
    found = Found{static_cast<std::uint32_t>(offset), {}, false, 0, false};
    found.header.decodeFrom(bytes);
    const FrameHeader& header = found.header;
    if (header.identifier != kFrameIdentifier ||
        (header.frameType != kFrameMessage && header.frameType != kFrameFree) ||
        offset + frameHeader + header.frameLength > dataBytes) {
      return false;
    }
    found.message = header.holdsWholeMessage(offset, frameHeader, dataBytes);
    if (found.message) {
      const std::uint8_t* message = window.at(offset + frameHeader, MessageHeader::kEncodedSize);
      if (message == nullptr) {
        readError = window.error();
        return false;
      }
      found.received = (decodeFixed32(message + kAttributesField) & kAttrReceived) != 0;
      found.hash = hashName(fromFixedText(message + kRecipientField, MessageHeader::kNameSize));
    }
    return true;
  };

  // 1. The frames side by side up to the end of data, and on past a
  // stretch without one (or past the end of data) at the next offset
  // named: by an index record, a chain end of the base header, or a link
  // of a frame walked that leaps past the frame after it.
  std::vector<std::uint32_t> named;
  named.reserve(index_.size() + 4);
  for (const IndexRecord& record : index_) named.push_back(record.frameOffset);
  // In file order already unless frames were reused.
  if (!std::is_sorted(named.begin(), named.end())) std::sort(named.begin(), named.end());
  for (const std::uint32_t end : {header_.firstFrame, header_.lastFrame, header_.firstFreeFrame,
                                  header_.lastFreeFrame}) {
    named.insert(std::upper_bound(named.begin(), named.end(), end), end);
  }
  named.erase(std::unique(named.begin(), named.end()), named.end());
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> leaps;
  const auto isNamed = [&](std::uint64_t offset) {
    return std::binary_search(named.begin(), named.end(), offset);
  };
  // The first offset named beyond offset, or 0.
  const auto namedAfter = [&](std::uint64_t offset) -> std::uint64_t {
    while (!leaps.empty() && leaps.top() <= offset) leaps.pop();
    const auto it = std::upper_bound(named.begin(), named.end(), offset);
    std::uint64_t next = it == named.end() ? 0 : *it;
    if (!leaps.empty() && (next == 0 || leaps.top() < next)) next = leaps.top();
    return next;
  };
  const std::uint64_t sideBySide = std::min<std::uint64_t>(header_.endOfData, dataBytes);
  std::vector<Found> frames;
  for (std::uint64_t at = headerLength_; at != 0 && frames.size() < kMostFramesWalked;) {
    Found found;
    if ((at < sideBySide || isNamed(at)) && frameAt(at, found)) {
      const std::uint64_t end = at + frameHeader + found.header.frameLength;
      for (const std::uint32_t link : {found.header.nextFrame, found.header.previousFrame}) {
        if (link > end) leaps.push(link);
      }
      frames.push_back(found);
      at = end;
      continue;
    }
    if (readError != kIoOk) return readError;
    at = namedAfter(at);
  }
  // The frame walked at offset, or nullptr.  Records and chains mostly
  // name the frames in file order: the one after the last found is tried
  // first.
  std::size_t after = 0;
  const auto walked = [&](std::uint32_t offset) -> const Found* {
    if (after < frames.size() && frames[after].offset == offset) return &frames[after++];
    const auto it = std::lower_bound(frames.begin(), frames.end(), offset,
                                     [](const Found& f, std::uint32_t o) { return f.offset < o; });
    if (it == frames.end() || it->offset != offset) return nullptr;
    after = static_cast<std::size_t>(it - frames.begin()) + 1;
    return &*it;
  };

  // 2. The messages: the index records that have a number and name a
  // frame holding a whole message (or one a save was about to make a
  // message frame), in the order of their numbers; of records with one
  // number, or naming one frame, one.  A power loss may keep an older
  // rewrite of the index (a purge rewrites it from the removed record on)
  // under a record of a newer one: the records are put back in order, and
  // of two numbers for one frame (reused by a later save) the one whose
  // recipient the frame names is kept, the later of two such.
  struct Candidate {
    IndexRecord record;
    Found found;
    const Found* walked;  // nullptr: the walk passed the frame over
  };
  std::vector<Candidate> candidates;
  candidates.reserve(index_.size());
  std::size_t unnumbered = 0;
  std::size_t repeated = 0;
  std::size_t noFrame = 0;
  std::size_t hashes = 0;
  for (const IndexRecord& record : index_) {
    if (!numbered(record.messageId)) {
      ++unnumbered;
      continue;
    }
    Candidate candidate{record, {}, walked(record.frameOffset)};
    if (candidate.walked != nullptr) {
      candidate.found = *candidate.walked;
    } else if (!frameAt(record.frameOffset, candidate.found)) {
      // A frame the walk passed over (one inside a frame that claims more
      // than it holds) is taken as it stands.
      if (readError != kIoOk) return readError;
    }
    if (!candidate.found.message) {
      ++noFrame;
      continue;
    }
    candidates.push_back(candidate);
  }
  const auto byNumber = [](const Candidate& a, const Candidate& b) {
    return a.record.messageId < b.record.messageId;
  };
  const bool reordered = !std::is_sorted(candidates.begin(), candidates.end(), byNumber);
  if (reordered) std::stable_sort(candidates.begin(), candidates.end(), byNumber);

  // Which candidate a frame's record is (its place in chosen), for the
  // frames walked by their place in frames, for the others by offset.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> holderWalked(frames.size(), kNone);
  std::unordered_map<std::uint32_t, std::size_t> holderElsewhere;
  const auto holderOf = [&](const Candidate& c) -> std::size_t& {
    if (c.walked != nullptr) return holderWalked[static_cast<std::size_t>(c.walked - frames.data())];
    return holderElsewhere.try_emplace(c.record.frameOffset, kNone).first->second;
  };
  const auto namesItsRecipient = [](const Candidate& c) {
    return c.record.recipientHash == 0 || indexHashIs(c.record.recipientHash, c.found.hash);
  };
  std::vector<std::size_t> chosen;
  chosen.reserve(candidates.size());
  std::uint32_t lastId = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (c.record.messageId == lastId) {
      ++repeated;
      continue;
    }
    std::size_t& holder = holderOf(c);
    if (holder != kNone) {
      ++repeated;
      if (!namesItsRecipient(c) && namesItsRecipient(candidates[chosen[holder]])) continue;
      chosen[holder] = kNone;
    }
    holder = chosen.size();
    chosen.push_back(i);
    lastId = c.record.messageId;
  }
  std::vector<IndexRecord> kept;
  std::vector<FrameHeader> keptFrames;
  kept.reserve(chosen.size());
  keptFrames.reserve(chosen.size());
  for (const std::size_t i : chosen) {
    if (i == kNone) continue;
    const Candidate& c = candidates[i];
    IndexRecord sound = c.record;
    if (!namesItsRecipient(c)) {
      sound.recipientHash = indexHashOf(c.found.hash, c.found.received);
      ++hashes;
    }
    kept.push_back(sound);
    keptFrames.push_back(c.found.header);
  }
  // Whether a kept record names the frame walked at place i of frames.
  const auto indexedWalked = [&](std::size_t i) { return holderWalked[i] != kNone; };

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
      if (!indexedWalked(static_cast<std::size_t>(i))) {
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
    if (!placed[i] && !indexedWalked(i)) freeOrder.push_back(frames[i].offset);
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
    const std::string bytes = wanted.encodedAfterIdentifier();
    return writeAt(*dataFile_, offset + FrameHeader::kIdentifierSize, bytes.data(), bytes.size());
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

  // 5. The index, from the first record that changed.  The next
  // identifier passes every number the index held, the dropped records'
  // too: a reader may have been shown them before the power went.
  const std::string sqd = host().resolvePath(filePath(kDataExtension));
  const std::string sqi = host().resolvePath(filePath(kIndexExtension));
  const std::uint64_t indexBytes = std::uint64_t{kept.size()} * IndexRecord::kEncodedSize;
  const bool torn = indexFileBytes_ % IndexRecord::kEncodedSize != 0;
  const bool cut = indexCut_;
  const std::uint32_t nextId = nextIdentifierFor(index_, header_.nextMessageId);
  if (!(kept == index_) || indexFileBytes_ != indexBytes) {
    std::size_t from = 0;
    while (from < kept.size() && from < index_.size() && kept[from] == index_[from]) ++from;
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
  repaired.nextMessageId = nextId;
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
  headPosition_ = 0;

  // 7. What was done, one line each.
  if (torn) noteRepair(sqi + ": the torn record at its end cut");
  if (cut) noteRepair(sqi + ": the records past those the data file has frames for cut");
  if (unnumbered != 0) {
    noteRepair(sqi + ": " + counted(unnumbered, "record") + " without a number dropped");
  }
  if (reordered) noteRepair(sqi + ": the records put back in the order of their numbers");
  if (repeated != 0) {
    noteRepair(sqi + ": " + counted(repeated, "record") + " repeating an earlier one cut");
  }
  if (noFrame != 0) {
    noteRepair(sqi + ": " + counted(noFrame, "record") + " naming no whole message frame dropped");
  }
  if (hashes != 0) {
    noteRepair(sqi + ": the recipient hash of " + counted(hashes, "record") +
               " set from its message");
  }
  if (adopted != 0) {
    noteRepair(sqd + ": the frame of " + counted(adopted, "saved message") +
               " taken from the free chain into the message chain");
  }
  if (freed != 0) {
    noteRepair(sqd + ": " + counted(freed, "message frame") +
               " that no record names put on the free chain");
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
