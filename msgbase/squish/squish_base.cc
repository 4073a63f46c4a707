// SquishBase: the base as a whole: its files, creation, opening, the lock
// and the undo journal, the index, the frame chains and free space, removal
// and the purge, header rewrites and last-read values.

#include "msgbase/squish/squish_base.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "base/coding.h"
#include "base/shared_file.h"
#include "msgbase/positioned_io.h"

namespace tavrino {

using namespace squish;

namespace {

// The lock every writer of the base agrees on: byte 0 of .sqd.
constexpr std::uint32_t kLockOffset = 0;
constexpr std::uint32_t kLockLength = 1;
// The base path as it goes into the base name field, zero included.
constexpr std::size_t kBaseNameKept = 78;
constexpr std::size_t kLastReadSlot = 4;

std::string frameBytes(const FrameHeader& header) {
  std::string bytes(FrameHeader::kEncodedSize, '\0');
  header.encodeTo(reinterpret_cast<std::uint8_t*>(bytes.data()));
  return bytes;
}

}  // namespace

SquishBase::SquishBase(Host& host) : MessageBase(host) {}

SquishBase::~SquishBase() = default;

std::string SquishBase::filePath(const char* extension) const { return basePath_ + extension; }

std::string squishBasePath(const ShortText& location) {
  std::string path = location.str();
  if (path.empty() || path[0] != kPathSeparator) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (!error) path = absolute.string();
  }
  // An extension goes, but only in the last component: a directory such as
  // "fido.d" names no extension.
  const std::size_t name = path.rfind(kPathSeparator);
  const std::size_t dot = path.find('.', name == std::string::npos ? 0 : name + 1);
  if (dot != std::string::npos) path.erase(dot);
  return path;
}

void SquishBase::setLocation(const ShortText& location) { basePath_ = squishBasePath(location); }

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
  if (dataFile_) (void)dataFile_->close();
  dataFile_.reset();
}

void SquishBase::closeIndexFile() {
  if (indexFile_) (void)indexFile_->close();
  indexFile_.reset();
}

ResultCode SquishBase::openBase() {
  locked_ = false;
  synced_ = false;
  if (openIndexFile() != kIoOk) return kSquishNoIndexFile;
  const ResultCode result = openDataFile();
  // Without its base header nothing may be written into the base.
  if (result != kIoOk) closeDataFile();
  (void)loadIndex();
  return result;
}

ResultCode SquishBase::closeBase() {
  // Closing .sqd gives up a lock still held on it.
  closeDataFile();
  closeIndexFile();
  locked_ = false;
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
  std::array<std::uint8_t, BaseHeader::kMaxEncodedSize> bytes{};
  header_.encodeTo(bytes.data());
  return writeAt(*dataFile_, 0, bytes.data(), headerLength_);
}

// The lock.  Byte-range locks are open-file-description locks on this host
// (the host layer sees to it), so reading a companion file by name while
// the lock is held does not drop it.

bool SquishBase::takeLock(bool wholeIndex) {
  reloadedAtLock_ = false;
  if (!dataFile_) {
    lastError_ = kIoBadHandle;
    return false;
  }
  if (const IoResult result = lockRangeRetry(host(), *dataFile_, kLockOffset, kLockLength);
      result != kIoOk) {
    lastError_ = result;
    return false;
  }
  if (const IoResult result = readBaseHeader(); result != kIoOk) {
    lastError_ = result;
    // A header that could not be read must not be written back.
    (void)unlockRange(*dataFile_, kLockOffset, kLockLength);
    return false;
  }
  locked_ = true;
  // Every save and removal changes the base header, so an unchanged header
  // means the index in memory is the file's.
  if (wholeIndex || !synced_ || !indexLoaded_ || !(header_ == syncedHeader_)) {
    (void)loadIndex();
    freeLoaded_ = false;
    knownLastOffset_ = 0;
    reloadedAtLock_ = true;
  }
  syncedHeader_ = header_;
  synced_ = indexLoaded_;
  return true;
}

bool SquishBase::lockUnlessLocked(bool wholeIndex, bool& lockedHere) {
  lockedHere = false;
  if (locked_) return true;
  if (!takeLock(wholeIndex)) return false;
  lockedHere = true;
  return true;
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

IoResult SquishBase::releaseLock() {
  const IoResult written = writeChanges();
  const IoResult released = unlockRange(*dataFile_, kLockOffset, kLockLength);
  locked_ = false;
  clearJournal();
  if (released != kIoOk) lastError_ = released;
  return written != kIoOk ? written : released;
}

bool SquishBase::lockBase() {
  if (locked_) return true;
  return takeLock(true);
}

bool SquishBase::unlockBase() {
  if (!locked_ || !dataFile_) return false;
  return releaseLock() == kIoOk;
}

ResultCode SquishBase::finishLocked(const Mark& start, ResultCode result) {
  if (result == kIoOk) {
    if (const IoResult written = writeChanges(); written != kIoOk) {
      result = written;
      rollBack(start);
      // Part of the index or the header may have reached the file: what
      // was there before goes back.
      (void)storeIndex();
      (void)writeBaseHeader();
    }
  } else {
    rollBack(start);
    // Nothing reached the index file.
    dirtyFrom_ = start.dirtyFrom;
    dirtyTo_ = start.dirtyTo;
    indexFileBytes_ = start.indexFileBytes;
  }
  if (result != kIoOk) {
    lastError_ = result;
    synced_ = false;
  }
  (void)unlockRange(*dataFile_, kLockOffset, kLockLength);
  locked_ = false;
  clearJournal();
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

// Frames.

IoResult SquishBase::readFrameHeader(FrameHeader& header, std::uint32_t offset) {
  if (!dataFile_) return kIoBadHandle;
  std::array<std::uint8_t, FrameHeader::kEncodedSize> bytes{};
  const IoResult result = readExactlyAt(*dataFile_, offset, bytes.data(), bytes.size());
  if (result == kIoOk) header.decodeFrom(bytes.data());
  return result;
}

IoResult SquishBase::writeFrameHeader(const FrameHeader& header, const FrameHeader& before,
                                      std::uint32_t offset) {
  return writeJournaled(offset, frameBytes(header), frameBytes(before));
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
  std::uint32_t at = header_.firstFreeFrame;
  while (at != 0 && freeCount_ < kFreeCacheSize) {
    FrameHeader header;
    if (const IoResult result = readFrameHeader(header, at); result != kIoOk) {
      lastError_ = result;
      return result;
    }
    // The chain ends where it is damaged.
    if (!header.isFrameOf(kFrameFree)) break;
    freeCache_[freeCount_++] = FreeEntry{at, header.frameLength};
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
    if (const IoResult result = unlinkFrame(before, at); result != kIoOk) return result;
    if (before.previousFrame == 0) header_.firstFreeFrame = before.nextFrame;
    if (before.nextFrame == 0) header_.lastFreeFrame = before.previousFrame;
    offset = at;
    frameLength = before.frameLength;
    return kIoOk;
  }
}

ResultCode SquishBase::removeById(std::uint32_t id) {
  if (!indexLoaded_) return kSquishNoIndex;
  const auto found = std::find_if(index_.begin(), index_.end(),
                                  [&](const IndexRecord& r) { return r.messageId == id; });
  if (found == index_.end()) return kIoFileNotFound;
  const std::size_t position = static_cast<std::size_t>(found - index_.begin());
  const std::uint32_t offset = found->frameOffset;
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
    if (!last.isFrameOf(kFrameFree)) return kSquishBadFrame;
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
  indexErase(position);
  header_.messageCount = static_cast<std::uint32_t>(index_.size());
  header_.highestMessage = header_.messageCount;
  return kIoOk;
}

void SquishBase::purgeToMaximum() {
  if (!indexLoaded_) {
    lastError_ = kSquishNoIndex;
    return;
  }
  const std::uint32_t maximum = header_.maxMessages;
  const std::uint32_t kept = header_.protectedCount;
  if (maximum == 0 || kept >= maximum) return;
  while (index_.size() > maximum) {
    const Mark start = mark();
    if (const ResultCode result = removeById(index_[kept].messageId); result != kIoOk) {
      rollBack(start);
      lastError_ = result;
      return;
    }
  }
}

ResultCode SquishBase::removeMessage() {
  bool lockedHere = false;
  if (!lockUnlessLocked(true, lockedHere)) return kIoAccessDenied;
  const Mark start = mark();
  ResultCode result = removeById(currentId_);
  if (lockedHere) {
    result = finishLocked(start, result);
  } else {
    if (result != kIoOk) rollBack(start);
    clearJournal();
  }
  if (result != kIoOk) lastError_ = result;
  return result;
}

void SquishBase::updateHeader() {
  bool lockedHere = false;
  if (!lockUnlessLocked(true, lockedHere)) {
    lastError_ = kIoAccessDenied;
    return;
  }
  const Mark start = mark();
  ResultCode result = kIoOk;
  const auto found = std::find_if(index_.begin(), index_.end(), [&](const IndexRecord& r) {
    return currentFrame_ != 0 && r.frameOffset == currentFrame_;
  });
  if (found == index_.end()) result = kIoFileNotFound;
  // The frame header is kept as the file holds it now: another writer may
  // have linked a frame after this one since it was loaded.
  const std::size_t span = frameHeaderLength_ + MessageHeader::kEncodedSize;
  std::string stored(span, '\0');
  if (result == kIoOk) {
    result = readExactlyAt(*dataFile_, currentFrame_, stored.data(), span);
  }
  FrameHeader frame;
  if (result == kIoOk) {
    frame.decodeFrom(reinterpret_cast<const std::uint8_t*>(stored.data()));
    if (!frame.isFrameOf(kFrameMessage)) result = kSquishBadFrame;
  }
  if (result == kIoOk) {
    std::string bytes(MessageHeader::kEncodedSize, '\0');
    message_.encodeTo(reinterpret_cast<std::uint8_t*>(bytes.data()));
    result = writeJournaled(currentFrame_ + std::uint64_t{frameHeaderLength_}, bytes,
                            stored.substr(frameHeaderLength_));
  }
  if (result == kIoOk) {
    frame_ = frame;
    const std::uint32_t hash =
        hasAttributes(kAttrReceived)
            ? 0
            : hashName(fromFixedText(message_.recipientName.data(), MessageHeader::kNameSize));
    indexSetHash(static_cast<std::size_t>(found - index_.begin()), hash);
  }
  if (lockedHere) {
    result = finishLocked(start, result);
  } else {
    if (result != kIoOk) rollBack(start);
    clearJournal();
  }
  lastError_ = result;
}

// The index.

IoResult SquishBase::loadIndex() {
  index_.clear();
  indexLoaded_ = false;
  if (!indexFile_) {
    lastError_ = kIoBadHandle;
    return kIoBadHandle;
  }
  std::uint64_t bytes = 0;
  if (const IoResult result = indexFile_->size(bytes); result != kIoOk) {
    lastError_ = result;
    return result;
  }
  const std::size_t wanted = static_cast<std::size_t>(bytes / IndexRecord::kEncodedSize);
  ioBuffer_.resize(wanted * IndexRecord::kEncodedSize);
  std::size_t got = 0;
  if (const IoResult result = readAt(*indexFile_, 0, ioBuffer_.data(), ioBuffer_.size(), got);
      result != kIoOk) {
    lastError_ = result;
    return result;
  }
  const std::size_t records = got / IndexRecord::kEncodedSize;
  index_.resize(records);
  for (std::size_t i = 0; i < records; ++i) {
    index_[i].decodeFrom(ioBuffer_.data() + i * IndexRecord::kEncodedSize);
  }
  indexLoaded_ = true;
  indexFileBytes_ = bytes;
  dirtyFrom_ = records;
  dirtyTo_ = records;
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
  // Only the records that changed, from their place on: the records before
  // them stay, so a failure never leaves a base without its index.
  const std::size_t to = std::min(dirtyTo_, records);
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
  if (fileSizeByName(host(), path) < static_cast<std::int64_t>(position) + 4) {
    if (const IoResult result = extendFile(host(), path, position + 4); result != kIoOk) {
      lastError_ = result;
      return;
    }
  }
  std::array<std::uint8_t, kLastReadSlot> bytes{};
  encodeFixed32(bytes.data(), static_cast<std::uint32_t>(value));
  lastError_ = writeFileAt(host(), path, bytes.data(), bytes.size(), position);
}

std::uint16_t SquishBase::getAreaNumber() { return 0; }
bool SquishBase::isMessageDeleted() { return false; }
void SquishBase::setAreaKind(std::uint16_t) {}

}  // namespace tavrino
