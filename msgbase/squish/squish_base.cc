// SquishBase: the base as a whole: its files, creation, opening, the lock
// and the undo journal, the index, the frame chains and free space, removal
// and the purge, header rewrites and last-read values.

#include "msgbase/squish/squish_base.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "base/coding.h"
#include "base/shared_file.h"
#include "msgbase/factory.h"
#include "msgbase/positioned_io.h"

namespace tavrino {

using namespace squish;

namespace {

// The base path as it goes into the base name field, zero included.
constexpr std::size_t kBaseNameKept = 78;
constexpr std::size_t kLastReadSlot = 4;

}  // namespace

SquishBase::SquishBase(Host& host) : MessageBase(host) {}

SquishBase::~SquishBase() = default;

std::string SquishBase::filePath(const char* extension) const { return basePath_ + extension; }

std::string squishBasePath(Host& host, const ShortText& location) {
  std::string path = host.absolutePath(location.str());
  // An extension goes, but only in the last component: a directory such as
  // "fido.d" names no extension.
  const std::size_t name = path.rfind(kPathSeparator);
  const std::size_t dot = path.find('.', name == std::string::npos ? 0 : name + 1);
  if (dot != std::string::npos) path.erase(dot);
  return path;
}

void SquishBase::setLocation(const ShortText& location) { basePath_ = squishBasePath(host(), location); }

bool SquishBase::baseExists() { return fileExists(host(), filePath(kDataExtension)); }

ResultCode SquishBase::createBase(std::uint16_t maxMessages, std::uint16_t keepDays) {
  if (dataFile_) return kSquishBaseOpen;
  // A new header over an existing base would leave its index pointing into
  // frames that the next saves overwrite.
  if (fileExists(host(), filePath(kDataExtension))) return kSquishBaseExists;
  // A failure here shows in the writes below.
  if (const std::string dir = directoryOf(basePath_); !dir.empty()) {
    (void)ensureDirectory(host(), ShortText(dir));
  }
  BaseHeader header;
  header.maxMessages = maxMessages;
  header.keepDays = keepDays;
  header.frameHeaderLength = frameHeaderLength_;
  toFixedText(ShortText(basePath_).substr(0, kBaseNameKept - 1), header.baseName.data(),
              kBaseNameKept);
  std::array<std::uint8_t, BaseHeader::kMaxEncodedSize> bytes{};
  header.encodeTo(bytes.data());
  if (const IoResult result =
          writeFileBlock(host(), filePath(kDataExtension), bytes.data(), BaseHeader::kEncodedSize);
      result != kIoOk) {
    return result;
  }
  for (const char* extension : {kIndexExtension, kLastReadExtension}) {
    if (const IoResult result = writeFileBlock(host(), filePath(extension), nullptr, 0);
        result != kIoOk) {
      return result;
    }
  }
  return kIoOk;
}

IoResult SquishBase::openIndexFile() {
  if (indexFile_) return kIoOk;
  // A base this process may not write is opened for reading.
  return openSharedOrForReading(host(), filePath(kIndexExtension), indexFile_) ? kIoOk
                                                                               : lastFileError();
}

IoResult SquishBase::openDataFile() {
  if (dataFile_) return kIoOk;
  if (!openSharedOrForReading(host(), filePath(kDataExtension), dataFile_)) {
    return lastFileError();
  }
  std::array<std::uint8_t, 2> length{};
  if (const IoResult result = readExactlyAt(*dataFile_, 0, length.data(), length.size());
      result != kIoOk) {
    return result;
  }
  // A stored 0 stands for the length in use.
  if (const std::uint16_t stored = decodeFixed16(length.data()); stored != 0) {
    if (stored > BaseHeader::kMaxEncodedSize || stored < BaseHeader::kMinEncodedSize) {
      return kSquishBadHeader;
    }
    headerLength_ = stored;
  }
  return readBaseHeader();
}

void SquishBase::closeDataFile() {
  // The text window reads the data file.
  textWindow_.reset();
  if (dataFile_) (void)dataFile_->close();
  dataFile_.reset();
}

void SquishBase::closeIndexFile() {
  if (indexFile_) (void)indexFile_->close();
  indexFile_.reset();
}

ResultCode SquishBase::openBase() {
  clearRepairs();
  lock_.forget();
  synced_ = false;
  walked_ = false;
  headPosition_ = 0;
  if (const IoResult opened = openIndexFile(); opened != kIoOk) {
    // The reason is the host's (a missing directory, no permission).
    noteHostError(hostErrorOf(opened), kSquishNoIndexFile);
    return kSquishNoIndexFile;
  }
  const ResultCode result = openDataFile();
  // Without its base header nothing may be written into the base.
  if (result != kIoOk) closeDataFile();
  (void)loadIndex();
  // Opening writes nothing (readers such as tavmsg open bases too): what an
  // interrupted writer left is repaired by the next operation that takes
  // the lock.  When the files agree, the index in memory is the file's for
  // as long as the base header stays as it is.
  if (result == kIoOk && indexLoaded_) {
    knownLastOffset_ = 0;
    IoResult error = kIoOk;
    if (disagreement(true, error).empty() && error == kIoOk) {
      syncedHeader_ = header_;
      synced_ = true;
    }
    knownLastOffset_ = 0;
  }
  return result;
}

ResultCode SquishBase::closeBase() {
  // Closing .sqd gives up a lock still held on it.
  closeDataFile();
  closeIndexFile();
  lock_.forget();
  synced_ = false;
  return kIoOk;
}

IoResult SquishBase::readBaseHeader() {
  if (!dataFile_) return kIoBadHandle;
  // Bytes beyond the stored length keep what memory held.
  std::array<std::uint8_t, BaseHeader::kMaxEncodedSize> bytes{};
  header_.encodeTo(bytes.data());
  if (const IoResult result = readExactlyAt(*dataFile_, 0, bytes.data(), headerLength_);
      result != kIoOk) {
    return result;
  }
  BaseHeader read;
  read.decodeFrom(bytes.data());
  if (read.frameHeaderLength == 0) read.frameHeaderLength = frameHeaderLength_;
  // The message header would overlap the frame header.
  if (read.frameHeaderLength < FrameHeader::kEncodedSize) return kSquishBadHeader;
  header_ = read;
  frameHeaderLength_ = header_.frameHeaderLength;
  return kIoOk;
}

IoResult SquishBase::writeBaseHeader() {
  if (!dataFile_) return kIoBadHandle;
  ++headerWrites_;
  std::array<std::uint8_t, BaseHeader::kMaxEncodedSize> bytes{};
  header_.encodeTo(bytes.data());
  return writeAt(*dataFile_, 0, bytes.data(), headerLength_);
}

// The lock.  Byte-range locks are open-file-description locks on this host
// (the host layer sees to it), so reading a companion file by name while
// the lock is held does not drop it.

IoResult SquishBase::lockFor(bool wholeIndex) {
  if (lock_.held()) return lock_.lock(host());
  reloadedAtLock_ = false;
  knownLastOffset_ = 0;
  headPosition_ = 0;
  if (!dataFile_) return kIoBadHandle;
  wholeIndexAtLock_ = wholeIndex;
  return lock_.lock(host());
}

IoResult SquishBase::takeLock(Host& host, std::uint32_t offset, std::uint32_t length) {
  if (const IoResult result = lockRangeRetry(host, *dataFile_, offset, length);
      result != kIoOk) {
    lastError_ = result;
    return kIoAccessDenied;
  }
  return kIoOk;
}

IoResult SquishBase::lockFailed(IoResult result) {
  // The lock itself is given up by BaseLock.
  dataWindow_.forget();
  knownLastOffset_ = 0;
  return result;
}

IoResult SquishBase::lockTaken(bool& /*held*/) {
  const bool wholeIndex = wholeIndexAtLock_;
  // A header that could not be read must not be written back.
  if (const IoResult result = readBaseHeader(); result != kIoOk) {
    return lockFailed(result);
  }
  // Every save and removal changes the base header, unless its writer died
  // before it wrote it: then the index file's end tells.
  bool reload = wholeIndex || !synced_ || !indexLoaded_ || !(header_ == syncedHeader_);
  if (!reload) {
    bool matches = false;
    if (const IoResult result = indexTailMatches(matches); result != kIoOk) {
      return lockFailed(result);
    }
    reload = !matches;
  }
  if (reload) {
    (void)loadIndex();
    freeLoaded_ = false;
    reloadedAtLock_ = true;
  }
  if (indexLoaded_) {
    // The first lock since the base was opened walks all of it: a power
    // loss may have kept any part of the writes since the last sync point
    // and lost the rest, in the middle of the base as well as at its end,
    // where the chain ends and the index tail cannot tell.  Later locks
    // only need to find what a writer killed since left.
    // A handle of a run that walked the base already (the run's
    // OpenFileCache keeps the note) counts as walked: no power can have
    // been lost while the run lives, and what a killed writer left since
    // shows to the check below.
    IoResult error = kIoOk;
    const bool walked = walked_ || walkedInThisRun();
    const std::string found = disagreement(reloadedAtLock_, error);
    if (error != kIoOk) {
      return lockFailed(error);
    }
    if (!walked || !found.empty()) {
      IoResult result = kIoOk;
      // The index in memory is the file's when the base header is as it
      // was and the index tail matches (as every later lock takes it);
      // only a disagreement makes it read again.
      if (!reloadedAtLock_ && !found.empty()) {
        result = loadIndex();
        freeLoaded_ = false;
        reloadedAtLock_ = true;
      }
      if (result == kIoOk) result = repairBase();
      if (result != kIoOk) {
        lastError_ = result;
        synced_ = false;
        return lockFailed(result);
      }
      walked_ = true;
      noteWalked();
    }
    walked_ = true;
  }
  syncedHeader_ = header_;
  synced_ = indexLoaded_;
  // What was read before the lock, or by a repair under it, is read again.
  dataWindow_.forget();
  return kIoOk;
}

std::string SquishBase::walkNoteKey() const { return filePath(kDataExtension) + "#walked"; }

bool SquishBase::walkedInThisRun() const {
  const OpenFileCache* cache = OpenFileCache::current();
  return cache != nullptr && cache->note(walkNoteKey()) != nullptr;
}

void SquishBase::noteWalked() {
  if (OpenFileCache* cache = OpenFileCache::current()) cache->setNote(walkNoteKey(), {1});
}

void SquishBase::dropLock() {
  dataWindow_.forget();
  (void)lock_.release();
  knownLastOffset_ = 0;
}

IoResult SquishBase::lockUnlessLocked(bool wholeIndex, bool& lockedHere) {
  lockedHere = false;
  if (lock_.held()) return kIoOk;
  if (const IoResult result = lockFor(wholeIndex); result != kIoOk) return result;
  lockedHere = true;
  return kIoOk;
}

IoResult SquishBase::writeChanges() {
  IoResult result = indexLoaded_ ? storeIndex() : kIoOk;
  // The header goes last: it makes the new counts and chain ends public.
  if (result == kIoOk && !(header_ == syncedHeader_)) result = writeBaseHeader();
  if (result == kIoOk) {
    syncedHeader_ = header_;
  } else {
    lastError_ = result;
    synced_ = false;
  }
  return result;
}

bool SquishBase::lockBase() { return lockFor(true) == kIoOk; }

IoResult SquishBase::writeBack() {
  dataWindow_.forget();
  return writeChanges();
}

bool SquishBase::unlockBase() {
  if (!lock_.held() || !dataFile_) return false;
  const bool outermost = lock_.depth() == 1;
  const IoResult result = lock_.unlock();
  if (outermost) {
    knownLastOffset_ = 0;
    clearJournal();
  }
  // writeChanges noted its own failure.
  if (result != kIoOk) lastError_ = result;
  return result == kIoOk;
}

ResultCode SquishBase::changeLocked(bool wholeIndex, ResultCode (SquishBase::*op)()) {
  // What a scan read of a frame may change now.
  headPosition_ = 0;
  dataWindow_.forget();
  bool lockedHere = false;
  if (const IoResult result = lockUnlessLocked(wholeIndex, lockedHere); result != kIoOk) {
    return result;
  }
  ResultCode result = kIoOk;
  for (int attempt = 0;; ++attempt) {
    const Mark start = mark();
    result = (this->*op)();
    if (result == kIoOk) result = writeChanges();
    if (result == kIoOk) break;
    putBack(start);
    clearJournal();
    // Damage that the checks at the lock did not show: the base is
    // repaired from the files as they are now, and the operation runs
    // once more on a sound base.
    if (result != kSquishBadFrame || attempt > 0) break;
    IoResult repaired = readBaseHeader();
    if (repaired == kIoOk) repaired = loadIndex();
    if (repaired == kIoOk) repaired = repairBase();
    if (repaired != kIoOk) break;
    syncedHeader_ = header_;
  }
  clearJournal();
  dataWindow_.forget();
  if (result != kIoOk) {
    lastError_ = result;
    synced_ = false;
  }
  if (lockedHere) dropLock();
  return result;
}

// The undo journal.

SquishBase::Mark SquishBase::mark() const {
  Mark m;
  m.writes = undoWrites_.size();
  m.indexChanges = undoIndex_.size();
  m.dirtyFrom = dirtyFrom_;
  m.dirtyTo = dirtyTo_;
  m.indexFileBytes = indexFileBytes_;
  m.indexStores = indexStores_;
  m.headerWrites = headerWrites_;
  m.header = header_;
  m.freeCache = freeCache_;
  m.freeCount = freeCount_;
  m.freeLoaded = freeLoaded_;
  return m;
}

void SquishBase::rollBack(const Mark& m) {
  // In reverse order, so that a place written twice gets its first bytes.
  for (std::size_t i = undoWrites_.size(); i-- > m.writes;) {
    const auto& [offset, bytes] = undoWrites_[i];
    if (dataFile_) (void)writeAt(*dataFile_, offset, bytes.data(), bytes.size());
  }
  undoWrites_.resize(m.writes);
  for (std::size_t i = undoIndex_.size(); i-- > m.indexChanges;) {
    const IndexChange& change = undoIndex_[i];
    switch (change.kind) {
      case IndexChange::kAppended:
        index_.pop_back();
        markDirty(change.position, change.position + 1);
        break;
      case IndexChange::kErased:
        index_.insert(index_.begin() + static_cast<std::ptrdiff_t>(change.position),
                      change.before);
        markDirty(change.position, index_.size());
        break;
      case IndexChange::kHashSet:
        index_[change.position] = change.before;
        markDirty(change.position, change.position + 1);
        break;
    }
  }
  undoIndex_.resize(m.indexChanges);
  header_ = m.header;
  freeCache_ = m.freeCache;
  freeCount_ = m.freeCount;
  freeLoaded_ = m.freeLoaded;
  knownLastOffset_ = 0;
}

void SquishBase::putBack(const Mark& m) {
  rollBack(m);
  if (indexStores_ != m.indexStores) {
    // Some of the records reached the file: the ones before go back.
    (void)storeIndex();
  } else {
    dirtyFrom_ = m.dirtyFrom;
    dirtyTo_ = m.dirtyTo;
    indexFileBytes_ = m.indexFileBytes;
  }
  if (headerWrites_ != m.headerWrites) (void)writeBaseHeader();
}

void SquishBase::clearJournal() {
  undoWrites_.clear();
  undoIndex_.clear();
}

IoResult SquishBase::writeJournaled(std::uint64_t offset, std::string_view bytes,
                                    std::string before) {
  if (!dataFile_) return kIoBadHandle;
  // The base header is never a frame.
  if (offset < headerLength_) return kSquishBadFrame;
  // Kept before writing: a torn write is undone as well.
  undoWrites_.emplace_back(offset, std::move(before));
  return writeAt(*dataFile_, offset, bytes.data(), bytes.size());
}

// What the files say about an interrupted writer.

std::uint32_t SquishBase::nextIdentifierFor(const std::vector<IndexRecord>& index,
                                            std::uint32_t stored) {
  // Records that cannot be numbered (written elsewhere, or torn) take no
  // number from a save.
  std::uint32_t highest = 0;
  for (const IndexRecord& record : index) {
    if (numbered(record.messageId)) highest = std::max(highest, record.messageId);
  }
  return std::max(stored, highest + 1);
}

std::string SquishBase::disagreement(bool full, IoResult& error) {
  error = kIoOk;
  const std::size_t count = index_.size();
  if (full) {
    if (indexCut_) return "the index holds more records than the data file has frames for";
    if (indexFileBytes_ % IndexRecord::kEncodedSize != 0) return "the index ends in a torn record";
    if (header_.messageCount != count || header_.highestMessage != header_.messageCount) {
      return "the counts are not the index's";
    }
    const std::uint32_t first = count == 0 ? 0 : index_.front().frameOffset;
    const std::uint32_t last = count == 0 ? 0 : index_.back().frameOffset;
    if (header_.firstFrame != first || header_.lastFrame != last) {
      return "the chain ends are not the index's";
    }
    // A removal that rewrote the index but did not cut it.
    if (count >= 2 && index_[count - 1] == index_[count - 2]) return "the last record repeats";
    if (nextIdentifierFor(index_, header_.nextMessageId) != header_.nextMessageId) {
      return "the next identifier is taken";
    }
    if ((header_.firstFreeFrame == 0) != (header_.lastFreeFrame == 0)) {
      return "the free chain has one end";
    }
    if (header_.lastFreeFrame != 0) {
      FrameHeader frame;
      const IoResult result = readFrameHeader(frame, header_.lastFreeFrame);
      if (result == kSquishBadFrame) return "the last free frame is no frame";
      if (result != kIoOk) {
        error = result;
        return {};
      }
      if (!frame.isFrameOf(kFrameFree) || frame.nextFrame != 0) {
        return "the last free frame is not the end of the free chain";
      }
    }
  }
  if (header_.lastFrame == 0) return {};
  FrameHeader frame;
  const IoResult result = lastFrameHeader(frame);
  if (result == kSquishBadFrame) return "the last frame is no frame";
  if (result != kIoOk) {
    error = result;
    return {};
  }
  const std::uint32_t before = count >= 2 ? index_[count - 2].frameOffset : 0;
  if (!frame.isFrameOf(kFrameMessage) || frame.nextFrame != 0 || frame.previousFrame != before) {
    return "a frame is linked past the last frame";
  }
  return {};
}

IoResult SquishBase::indexTailMatches(bool& matches) {
  matches = false;
  if (!indexFile_) return kIoBadHandle;
  const std::size_t count = index_.size();
  const std::size_t tail = std::min<std::size_t>(count, 2);
  // One record more than expected is asked for: it shows a longer file.
  std::array<std::uint8_t, 3 * IndexRecord::kEncodedSize> bytes{};
  std::size_t got = 0;
  const std::uint64_t from = std::uint64_t{count - tail} * IndexRecord::kEncodedSize;
  if (const IoResult result = readAt(*indexFile_, from, bytes.data(),
                                     (tail + 1) * IndexRecord::kEncodedSize, got);
      result != kIoOk) {
    lastError_ = result;
    return result;
  }
  if (got != tail * IndexRecord::kEncodedSize) return kIoOk;
  for (std::size_t i = 0; i < tail; ++i) {
    IndexRecord record;
    record.decodeFrom(bytes.data() + i * IndexRecord::kEncodedSize);
    if (!(record == index_[count - tail + i])) return kIoOk;
  }
  matches = true;
  return kIoOk;
}

// Frames.

IoResult SquishBase::readFrameHeader(FrameHeader& header, std::uint32_t offset) {
  if (!dataFile_) return kIoBadHandle;
  // The base header is never a frame, nor is what lies past the file's end.
  if (offset < headerLength_) return kSquishBadFrame;
  std::array<std::uint8_t, FrameHeader::kEncodedSize> bytes{};
  std::size_t got = 0;
  if (const IoResult result = readAt(*dataFile_, offset, bytes.data(), bytes.size(), got);
      result != kIoOk) {
    return result;
  }
  if (got != bytes.size()) return kSquishBadFrame;
  header.decodeFrom(bytes.data());
  return kIoOk;
}

IoResult SquishBase::writeFrameHeader(const FrameHeader& header, const FrameHeader& before,
                                      std::uint32_t offset) {
  // Links, lengths and type: the identifier stays as the frame's first
  // write left it.
  return writeJournaled(offset + FrameHeader::kIdentifierSize, header.encodedAfterIdentifier(),
                        before.encodedAfterIdentifier());
}

IoResult SquishBase::lastFrameHeader(FrameHeader& header) {
  if (knownLastOffset_ != 0 && knownLastOffset_ == header_.lastFrame) {
    header = knownLast_;
    return kIoOk;
  }
  if (const IoResult result = readFrameHeader(header, header_.lastFrame); result != kIoOk) {
    return result;
  }
  knownLastOffset_ = header_.lastFrame;
  knownLast_ = header;
  return kIoOk;
}

IoResult SquishBase::unlinkFrame(const FrameHeader& header, std::uint32_t offset) {
  knownLastOffset_ = 0;
  // Points the neighbour's link back at this frame (its field link) at
  // replacement instead.  A neighbour that does not point back at this
  // frame is not rewritten: the chain is damaged there.
  const auto relink = [&](std::uint32_t neighbour, std::uint32_t FrameHeader::*link,
                          std::uint32_t replacement) -> IoResult {
    if (neighbour == 0) return kIoOk;
    FrameHeader frame;
    if (const IoResult result = readFrameHeader(frame, neighbour); result != kIoOk) return result;
    if (frame.identifier != kFrameIdentifier || frame.*link != offset) return kSquishBadFrame;
    const FrameHeader before = frame;
    frame.*link = replacement;
    return writeFrameHeader(frame, before, neighbour);
  };
  if (const IoResult result =
          relink(header.previousFrame, &FrameHeader::nextFrame, header.nextFrame);
      result != kIoOk) {
    return result;
  }
  return relink(header.nextFrame, &FrameHeader::previousFrame, header.previousFrame);
}

IoResult SquishBase::loadFreeFrames() {
  freeCache_.fill(FreeEntry{});
  freeCount_ = 0;
  std::uint32_t previous = 0;
  std::uint32_t at = header_.firstFreeFrame;
  while (at != 0 && freeCount_ < kFreeCacheSize) {
    FrameHeader header;
    if (const IoResult result = readFrameHeader(header, at); result != kIoOk) {
      lastError_ = result;
      return result;
    }
    // A frame that is not free, or does not point back: the chain is
    // damaged here, which a repair puts right.
    if (!header.isFrameOf(kFrameFree) || header.previousFrame != previous) return kSquishBadFrame;
    freeCache_[freeCount_++] = FreeEntry{at, header.frameLength};
    previous = at;
    at = header.nextFrame;
  }
  freeLoaded_ = true;
  return kIoOk;
}

IoResult SquishBase::allocateFrame(std::uint32_t length, std::uint32_t& offset,
                                   std::uint32_t& frameLength, FrameHeader& before) {
  if (!freeLoaded_) {
    if (const IoResult result = loadFreeFrames(); result != kIoOk) return result;
  }
  for (;;) {
    // Best fit: the smallest frame longer than needed, the first of equals.
    std::size_t best = kFreeCacheSize;
    for (std::size_t i = 0; i < freeCount_; ++i) {
      const FreeEntry& entry = freeCache_[i];
      if (entry.offset != 0 && entry.length > length &&
          (best == kFreeCacheSize || entry.length < freeCache_[best].length)) {
        best = i;
      }
    }
    if (best == kFreeCacheSize) {
      offset = header_.endOfData;
      frameLength = 0;
      return kIoOk;
    }
    const std::uint32_t at = freeCache_[best].offset;
    freeCache_[best] = FreeEntry{};
    if (const IoResult result = readFrameHeader(before, at); result != kIoOk) return result;
    // A frame that is no longer free (or shorter than the cache said) is
    // passed over.
    if (!before.isFrameOf(kFrameFree) || before.frameLength <= length) continue;
    offset = at;
    frameLength = before.frameLength;
    return kIoOk;
  }
}

IoResult SquishBase::takeFreeFrame(const FrameHeader& before, std::uint32_t offset) {
  if (const IoResult result = unlinkFrame(before, offset); result != kIoOk) return result;
  if (before.previousFrame == 0) header_.firstFreeFrame = before.nextFrame;
  if (before.nextFrame == 0) header_.lastFreeFrame = before.previousFrame;
  return kIoOk;
}

void SquishBase::eraseRecord(std::size_t position, std::vector<std::uint32_t>& removed) {
  removed.push_back(index_[position].frameOffset);
  indexErase(position);
  header_.messageCount = static_cast<std::uint32_t>(index_.size());
  header_.highestMessage = header_.messageCount;
}

ResultCode SquishBase::freeFrame(std::uint32_t offset) {
  FrameHeader frame;
  if (const IoResult result = readFrameHeader(frame, offset); result != kIoOk) return result;
  if (!frame.isFrameOf(kFrameMessage)) return kSquishBadFrame;
  const FrameHeader before = frame;
  if (frame.previousFrame == 0) header_.firstFrame = frame.nextFrame;
  if (frame.nextFrame == 0) header_.lastFrame = frame.previousFrame;
  if (const IoResult result = unlinkFrame(frame, offset); result != kIoOk) return result;
  frame.frameType = kFrameFree;
  if (header_.firstFreeFrame != 0 && header_.lastFreeFrame != 0) {
    const std::uint32_t lastFree = header_.lastFreeFrame;
    FrameHeader last;
    if (const IoResult result = readFrameHeader(last, lastFree); result != kIoOk) return result;
    if (!last.isFrameOf(kFrameFree) || last.nextFrame != 0) return kSquishBadFrame;
    const FrameHeader lastBefore = last;
    last.nextFrame = offset;
    if (const IoResult result = writeFrameHeader(last, lastBefore, lastFree); result != kIoOk) {
      return result;
    }
    frame.nextFrame = 0;
    frame.previousFrame = lastFree;
    header_.lastFreeFrame = offset;
  } else {
    frame.nextFrame = 0;
    frame.previousFrame = 0;
    header_.firstFreeFrame = offset;
    header_.lastFreeFrame = offset;
  }
  if (const IoResult result = writeFrameHeader(frame, before, offset); result != kIoOk) {
    return result;
  }
  for (std::size_t i = 0; i < kFreeCacheSize; ++i) {
    if (freeCache_[i].offset != 0) continue;
    freeCache_[i] = FreeEntry{offset, frame.frameLength};
    freeCount_ = std::max(freeCount_, i + 1);
    break;
  }
  return kIoOk;
}

bool SquishBase::overMaximum() const {
  const std::uint32_t maximum = header_.maxMessages;
  return maximum != 0 && header_.protectedCount < maximum && index_.size() > maximum;
}

void SquishBase::purgeOne(std::vector<std::uint32_t>& removed) {
  eraseRecord(header_.protectedCount, removed);
}

ResultCode SquishBase::removeCurrent() {
  if (!indexLoaded_) return kSquishNoIndex;
  const auto found = std::find_if(index_.begin(), index_.end(), [&](const IndexRecord& r) {
    return currentId_ != 0 && r.messageId == currentId_;
  });
  if (found == index_.end()) return kIoFileNotFound;
  std::vector<std::uint32_t> removed;
  eraseRecord(static_cast<std::size_t>(found - index_.begin()), removed);
  // The record leaves the index first: from then on no reader looks for
  // the message, and its frame may change.
  if (const IoResult result = storeIndex(); result != kIoOk) return result;
  return freeFrame(removed.front());
}

ResultCode SquishBase::removeMessage() { return changeLocked(true, &SquishBase::removeCurrent); }

ResultCode SquishBase::rewriteCurrentHeader() {
  if (!indexLoaded_) return kSquishNoIndex;
  const auto found = std::find_if(index_.begin(), index_.end(), [&](const IndexRecord& r) {
    return currentFrame_ != 0 && r.frameOffset == currentFrame_;
  });
  if (found == index_.end()) return kIoFileNotFound;
  // The frame header is kept as the file holds it now: another writer may
  // have linked a frame after this one since it was loaded.
  const std::size_t span = frameHeaderLength_ + MessageHeader::kEncodedSize;
  std::string stored(span, '\0');
  if (const IoResult result = readExactlyAt(*dataFile_, currentFrame_, stored.data(), span);
      result != kIoOk) {
    return result;
  }
  FrameHeader frame;
  frame.decodeFrom(reinterpret_cast<const std::uint8_t*>(stored.data()));
  if (!frame.isFrameOf(kFrameMessage)) return kSquishBadFrame;
  std::string bytes(MessageHeader::kEncodedSize, '\0');
  message_.encodeTo(reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (const IoResult result = writeJournaled(currentFrame_ + std::uint64_t{frameHeaderLength_},
                                             bytes, stored.substr(frameHeaderLength_));
      result != kIoOk) {
    return result;
  }
  frame_ = frame;
  const std::uint32_t hash = indexHashOf(
      hashName(fromFixedText(message_.recipientName.data(), MessageHeader::kNameSize)),
      hasAttributes(kAttrReceived));
  indexSetHash(static_cast<std::size_t>(found - index_.begin()), hash);
  return kIoOk;
}

void SquishBase::updateHeader() {
  lastError_ = changeLocked(true, &SquishBase::rewriteCurrentHeader);
}

// The index.

IoResult SquishBase::loadIndex() {
  dataWindow_.forget();
  index_.clear();
  indexLoaded_ = false;
  indexCut_ = false;
  headPosition_ = 0;
  if (!indexFile_) {
    lastError_ = kIoBadHandle;
    return kIoBadHandle;
  }
  // A file that shrinks while it is read (a removal of another writer) is
  // measured again once.
  IoResult result = kIoOk;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::uint64_t bytes = 0;
    result = indexFile_->size(bytes);
    std::uint64_t records = bytes / IndexRecord::kEncodedSize;
    // Every record needs a frame of its own that holds a message header:
    // the data file's size bounds the records before room is made for
    // them, whatever size the index file claims.
    if (result == kIoOk && dataFile_) {
      std::uint64_t dataBytes = 0;
      result = dataFile_->size(dataBytes);
      if (result == kIoOk) dataBytes_ = dataBytes;
      const std::uint64_t frame = std::uint64_t{frameHeaderLength_} + MessageHeader::kEncodedSize;
      const std::uint64_t room = dataBytes > headerLength_ ? (dataBytes - headerLength_) / frame : 0;
      indexCut_ = records > room;
      records = std::min(records, room);
    }
    if (result != kIoOk) break;
    index_.resize(static_cast<std::size_t>(records));
    FileWindow window(*indexFile_, records * IndexRecord::kEncodedSize);
    const std::size_t perWindow = FileWindow::kWindowBytes / IndexRecord::kEncodedSize;
    for (std::size_t i = 0; i < index_.size() && result == kIoOk; i += perWindow) {
      const std::size_t count = std::min(perWindow, index_.size() - i);
      const std::uint8_t* data = window.at(i * IndexRecord::kEncodedSize,
                                           count * IndexRecord::kEncodedSize);
      if (data == nullptr) {
        result = window.error() != kIoOk ? window.error() : kIoReadFault;
        break;
      }
      for (std::size_t k = 0; k < count; ++k) {
        index_[i + k].decodeFrom(data + k * IndexRecord::kEncodedSize);
      }
    }
    if (result == kIoOk) {
      indexFileBytes_ = bytes;
      break;
    }
    index_.clear();
    // Only a file that became shorter is read again.
    std::uint64_t now = 0;
    if (indexFile_->size(now) != kIoOk || now >= bytes) break;
  }
  if (result != kIoOk) {
    lastError_ = result;
    return result;
  }
  indexLoaded_ = true;
  dirtyFrom_ = index_.size();
  dirtyTo_ = index_.size();
  return kIoOk;
}

IoResult SquishBase::storeIndex() {
  if (!indexLoaded_) {
    lastError_ = kSquishNoIndex;
    return kSquishNoIndex;
  }
  if (!indexFile_) return kIoBadHandle;
  const std::size_t records = index_.size();
  const std::uint64_t bytes = std::uint64_t{records} * IndexRecord::kEncodedSize;
  const std::size_t to = std::min(dirtyTo_, records);
  if (dirtyFrom_ >= to && indexFileBytes_ == bytes) return kIoOk;
  ++indexStores_;
  // Only the records that changed, from their place on: the records before
  // them stay, so a failure never leaves a base without its index.
  if (dirtyFrom_ < to) {
    ioBuffer_.resize((to - dirtyFrom_) * IndexRecord::kEncodedSize);
    for (std::size_t i = dirtyFrom_; i < to; ++i) {
      index_[i].encodeTo(ioBuffer_.data() + (i - dirtyFrom_) * IndexRecord::kEncodedSize);
    }
    if (const IoResult result =
            writeAt(*indexFile_, std::uint64_t{dirtyFrom_} * IndexRecord::kEncodedSize,
                    ioBuffer_.data(), ioBuffer_.size());
        result != kIoOk) {
      // The file may have grown by part of it.
      indexFileBytes_ = std::max(indexFileBytes_, bytes);
      lastError_ = result;
      return result;
    }
  }
  indexFileBytes_ = std::max(indexFileBytes_, bytes);
  if (indexFileBytes_ > bytes) {
    if (indexFile_->truncate(bytes) != kIoOk) {
      lastError_ = kSquishIndexSeek;
      return kSquishIndexSeek;
    }
    indexFileBytes_ = bytes;
  }
  dirtyFrom_ = records;
  dirtyTo_ = records;
  return kIoOk;
}

void SquishBase::markDirty(std::size_t from, std::size_t to) {
  if (dirtyFrom_ >= dirtyTo_) {
    dirtyFrom_ = from;
    dirtyTo_ = to;
  } else {
    dirtyFrom_ = std::min(dirtyFrom_, from);
    dirtyTo_ = std::max(dirtyTo_, to);
  }
}

void SquishBase::indexAppend(const IndexRecord& record) {
  undoIndex_.push_back({IndexChange::kAppended, index_.size(), record});
  index_.push_back(record);
  markDirty(index_.size() - 1, index_.size());
}

void SquishBase::indexErase(std::size_t position) {
  undoIndex_.push_back({IndexChange::kErased, position, index_[position]});
  // Every record after it moves one place forward.
  markDirty(position, index_.size());
  index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(position));
}

void SquishBase::indexSetHash(std::size_t position, std::uint32_t hash) {
  undoIndex_.push_back({IndexChange::kHashSet, position, index_[position]});
  index_[position].recipientHash = hash;
  markDirty(position, position + 1);
}

std::int64_t SquishBase::getIndexOffset() const {
  if (indexPos_ < 1 || indexPos_ > static_cast<std::int64_t>(index_.size())) return -1;
  return index_[static_cast<std::size_t>(indexPos_ - 1)].frameOffset;
}

std::uint32_t SquishBase::getIndexHash() const {
  if (indexPos_ < 1 || indexPos_ > static_cast<std::int64_t>(index_.size())) return 0;
  return index_[static_cast<std::size_t>(indexPos_ - 1)].recipientHash;
}

bool SquishBase::readableAt(std::int64_t position) const {
  if (position < 1 || position > static_cast<std::int64_t>(index_.size())) return false;
  const auto at = static_cast<std::size_t>(position - 1);
  const std::uint32_t id = index_[at].messageId;
  // A record equal to the one before it is the stale copy that a removal
  // interrupted between writing the index and cutting it leaves; one with
  // the number of the record before it, half of each that a power loss
  // tore out of such a rewrite.
  return numbered(id) && (at == 0 || (!(index_[at] == index_[at - 1]) &&
                                      id != index_[at - 1].messageId));
}

IoResult SquishBase::readHead(std::uint32_t offset, bool& whole) {
  whole = false;
  headPosition_ = 0;
  if (!dataFile_) return kIoBadHandle;
  if (offset < headerLength_) return kIoOk;
  const std::size_t span = frameHeaderLength_ + MessageHeader::kEncodedSize;
  head_.resize(span);
  std::size_t got = 0;
  if (const IoResult result =
          dataWindow_.read(*dataFile_, offset, head_.data(), span, got, scanningBackward_);
      result != kIoOk) {
    return result;
  }
  if (got != span) return kIoOk;
  FrameHeader frame;
  frame.decodeFrom(head_.data());
  // The file grows while the base is open: measured again only when the
  // frame seems to run past it.
  whole = frame.holdsWholeMessage(offset, frameHeaderLength_, dataBytes_);
  if (!whole && frame.holdsMessage()) {
    if (const IoResult result = dataFile_->size(dataBytes_); result != kIoOk) return result;
    whole = frame.holdsWholeMessage(offset, frameHeaderLength_, dataBytes_);
  }
  headOffset_ = offset;
  return kIoOk;
}

bool SquishBase::shownAt(std::int64_t position) {
  if (!readableAt(position)) return false;
  const std::uint32_t offset = index_[static_cast<std::size_t>(position - 1)].frameOffset;
  bool whole = false;
  if (const IoResult result = readHead(offset, whole); result != kIoOk) {
    lastError_ = result;
    return true;
  }
  if (whole) headPosition_ = position;
  return whole;
}

// Counts and last-read values: read from the files by name, without the
// lock.

std::int32_t SquishBase::countMessages() {
  std::array<std::uint8_t, BaseHeader::kEncodedSize> bytes{};
  if (readFileBlock(host(), filePath(kDataExtension), bytes.data(), bytes.size()) != kIoOk) {
    return 0;
  }
  BaseHeader header;
  std::array<std::uint8_t, BaseHeader::kMaxEncodedSize> all{};
  std::copy(bytes.begin(), bytes.end(), all.begin());
  header.decodeFrom(all.data());
  return static_cast<std::int32_t>(header.messageCount);
}

namespace {

// The byte position of a user slot, or false when it has none.
bool slotPosition(std::int32_t user, std::uint32_t& position) {
  if (user < 0 || std::uint64_t{static_cast<std::uint32_t>(user)} * kLastReadSlot + kLastReadSlot >
                      std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  position = static_cast<std::uint32_t>(user) * kLastReadSlot;
  return true;
}

}  // namespace

std::int32_t SquishBase::readLastReadMark(std::int32_t user) {
  std::uint32_t position = 0;
  if (!slotPosition(user, position)) return 0;
  const std::string path = filePath(kLastReadExtension);
  if (fileSizeByName(host(), path) < static_cast<std::int64_t>(position) + 4) return 0;
  std::array<std::uint8_t, kLastReadSlot> bytes{};
  if (const IoResult result = readFileAt(host(), path, bytes.data(), bytes.size(), position);
      result != kIoOk) {
    lastError_ = result;
    return 0;
  }
  return static_cast<std::int32_t>(decodeFixed32(bytes.data()));
}

void SquishBase::writeLastReadMark(std::int32_t user, std::int32_t value) {
  std::uint32_t position = 0;
  if (!slotPosition(user, position)) return;
  const std::string path = filePath(kLastReadExtension);
  std::unique_ptr<File> file;
  IoResult result = kIoOk;
  if (fileExists(host(), path)) {
    if (!openExistingRetry(host(), path, kOpenReadWriteDenyNone, file)) result = lastFileError();
  } else {
    result = host().openFile(path, OpenMode::kCreate, file);
  }
  std::uint64_t size = 0;
  if (result == kIoOk) result = file->size(size);
  // The slot as it was, to be put back if the write tears it.
  std::array<std::uint8_t, kLastReadSlot> old{};
  const bool existed = size >= std::uint64_t{position} + kLastReadSlot;
  if (result == kIoOk && existed) result = readExactlyAt(*file, position, old.data(), old.size());
  if (result == kIoOk) {
    std::array<std::uint8_t, kLastReadSlot> bytes{};
    encodeFixed32(bytes.data(), static_cast<std::uint32_t>(value));
    // One write: a file shorter than the slot grows, and the slots between
    // read as zeros.
    result = writeAt(*file, position, bytes.data(), bytes.size());
    if (result != kIoOk) {
      // A failure leaves the slot as it was: no torn value, no torn file.
      (void)(existed ? writeAt(*file, position, old.data(), old.size()) : file->truncate(size));
    }
  }
  if (file) {
    const IoResult closed = file->close();
    if (result == kIoOk) result = closed;
  }
  lastError_ = result;
}

std::uint16_t SquishBase::getAreaNumber() { return 0; }
bool SquishBase::isMessageDeleted() { return false; }
void SquishBase::setAreaKind(std::uint16_t) {}

}  // namespace tavrino
