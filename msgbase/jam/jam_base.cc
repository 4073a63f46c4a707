// JamBase: the base as a whole: its files, creation, the lock, the index
// window, counts, last-read records, rewriting and removing a message.

#include "msgbase/jam/jam_base.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "base/coding.h"
#include "base/date_time.h"
#include "base/shared_file.h"
#include "msgbase/factory.h"
#include "msgbase/jam/jam_count.h"
#include "msgbase/jam/jam_io.h"
#include "msgbase/positioned_io.h"

namespace tavrino {

using namespace jam;

namespace {

// The lock every writer of the base agrees on: byte 0 of .jhr.
constexpr std::uint32_t kLockOffset = 0;
constexpr std::uint32_t kLockLength = 1;
// Window reloads start this many records before the wanted one, so that
// nearby steps either way need no further reads.
constexpr std::int32_t kWindowBackStep = 30;
// Last-read records are searched in blocks of this many.
constexpr std::size_t kLastReadBlock = 100;
// The size of the header file (0) and of the index (2) among the sizes
// kept under the lock.
constexpr std::size_t kHeaderFileSlot = 0;
constexpr std::size_t kIndexFileSlot = 2;
// The most an interrupted save of ours leaves after the last header: one
// header with a full subfield area.  More than that was not left by one
// save, and is not cut.
constexpr std::uint64_t kLargestSaveLeftover = MessageHeader::kEncodedSize + 4000;

// The counts of a fixed header found right (or written) for a header file
// and an index of these sizes.
struct CountedState {
  std::uint32_t activeCount = 0;
  std::uint32_t modificationCounter = 0;
  std::uint32_t baseMessageNumber = 0;
  std::uint64_t headerBytes = 0;
  std::uint64_t indexBytes = 0;
  bool operator==(const CountedState&) const = default;
};

// One note per base path for the whole process: the handles of a run come
// and go, the note stays.
std::unordered_map<std::string, CountedState>& countedStates() {
  static std::unordered_map<std::string, CountedState> states;
  return states;
}

CountedState countedState(const FixedHeader& fixed, std::uint64_t headerBytes,
                          std::uint64_t indexBytes) {
  return {fixed.activeCount, fixed.modificationCounter, fixed.baseMessageNumber, headerBytes,
          indexBytes};
}

}  // namespace

JamBase::JamBase(Host& host) : MessageBase(host) {}

JamBase::~JamBase() { discardSpill(); }

std::string JamBase::filePath(const char* extension) const { return basePath_.str() + extension; }

std::string JamBase::foundName(const char* extension) {
  return baseNameOf(host().resolvePath(filePath(extension)));
}

std::int32_t JamBase::baseNumber() const {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(
      fixed_.baseMessageNumber, static_cast<std::uint32_t>(kJamMaxMessageNumber)));
}

std::uint32_t JamBase::nowSeconds() {
  return static_cast<std::uint32_t>(secondsFromStamp(stampOf(host().now())));
}

void JamBase::setLocation(const ShortText& location) {
  // The whole path: one cut short names another base.
  basePath_ = location;
}

bool JamBase::baseExists() { return fileExists(host(), filePath(kHeaderExtension)); }

ResultCode JamBase::createBase(std::uint16_t, std::uint16_t) {
  const std::string headerPath = filePath(kHeaderExtension);
  // The fixed header of an existing base holds its counts and base number;
  // creating over it would lose every stored message.
  if (fileExists(host(), headerPath)) return kJamBaseExists;
  // A failure here shows in the writes below.
  const std::string dir = directoryOf(basePath_.str());
  if (!dir.empty()) (void)ensureDirectory(host(), ShortText(dir));
  // The header file says that the base exists, so it comes last, and whole:
  // killed on the way, the creation leaves at most empty companions, which
  // the next creation keeps, never a header file without its fixed header
  // or without the files it needs.
  for (const char* extension : {kLastReadExtension, kTextExtension, kIndexExtension}) {
    if (const IoResult result = writeFileBlock(host(), filePath(extension), nullptr, 0);
        result != kIoOk) {
      return result;
    }
  }
  FixedHeader fixed;
  fixed.creationDate = nowSeconds();
  std::array<std::uint8_t, FixedHeader::kEncodedSize> bytes;
  fixed.encodeTo(bytes.data());
  const IoResult result = writeNewFile(dir, headerPath, bytes.data(), bytes.size());
  return result == kIoAccessDenied && fileExists(host(), headerPath) ? kJamBaseExists : result;
}

IoResult JamBase::writeNewFile(const std::string& dir, const std::string& path,
                               const std::uint8_t* bytes, std::size_t count) {
  std::unique_ptr<File> file;
  IoResult result = host().createUnnamedFile(dir, file);
  if (result == kIoOk) {
    result = writeAt(*file, 0, bytes, count);
    if (result == kIoOk) result = file->linkAs(path);
    const IoResult closed = file->close();
    if (result != kIoNotSupported) return result != kIoOk ? result : closed;
  } else if (result != kIoNotSupported) {
    return result;
  }
  // Without unnamed files: a file of a name of its own, written, then
  // renamed into place without replacing anything.
  std::string name;
  result = host().createUniqueFile(dir, name, file);
  if (result != kIoOk) return result;
  result = writeAt(*file, 0, bytes, count);
  const IoResult closed = file->close();
  if (result == kIoOk) result = closed;
  if (result == kIoOk) result = host().renameFile(name, path, true);
  if (result != kIoOk) (void)host().removeFile(name);
  return result;
}

ResultCode JamBase::openFiles() {
  // A file this process may not write is opened for reading.
  const auto openShared = [&](const char* extension, std::unique_ptr<File>& file) {
    return openSharedOrForReading(host(), filePath(extension), file);
  };
  // The first failure ends the opening; the files opened before stay open.
  if (!openShared(kHeaderExtension, headerFile_)) return lastFileError();
  if (!openShared(kTextExtension, textFile_)) return lastFileError();
  if (!openShared(kIndexExtension, indexFile_)) return lastFileError();
  return kIoOk;
}

ResultCode JamBase::openBase() {
  clearRepairs();
  lockDepth_ = 0;
  ResultCode result = kIoOk;
  std::vector<std::unique_ptr<File>> kept;
  OpenFileCache* cache = OpenFileCache::current();
  if (cache != nullptr && cache->take(basePath_.str(), kept) && kept.size() == 3) {
    // The files of this base stayed open since its last handle; lockBase
    // makes sure they are still the base's files before anything is written.
    headerFile_ = std::move(kept[0]);
    textFile_ = std::move(kept[1]);
    indexFile_ = std::move(kept[2]);
    keptFiles_ = true;
  } else {
    keptFiles_ = false;
    result = openFiles();
  }
  // The text and index files are opened before the fixed header is read,
  // so a base without them fails as a whole.
  if (result == kIoOk) result = readFixedHeader();
  forgetIndexWindow();
  readStart_ = -10;
  readFill_ = 0;
  if (result == kIoOk) checkCountsAtOpen();
  return result;
}

ResultCode JamBase::closeBase() {
  OpenFileCache* cache = OpenFileCache::current();
  if (cache != nullptr && headerFile_ && textFile_ && indexFile_) {
    // The files wait in the cache for the next handle of the base; a lock
    // still held is released as a close would release it.
    if (lockDepth_ > 0) (void)unlockRange(*headerFile_, kLockOffset, kLockLength);
    lockDepth_ = 0;
    std::vector<std::unique_ptr<File>> files;
    files.push_back(std::move(headerFile_));
    files.push_back(std::move(textFile_));
    files.push_back(std::move(indexFile_));
    cache->keep(basePath_.str(), std::move(files));
    return kIoOk;
  }
  ResultCode first = kIoOk;
  for (std::unique_ptr<File>* file : {&headerFile_, &textFile_, &indexFile_}) {
    if (!*file) continue;
    const IoResult result = (*file)->close();
    file->reset();
    if (first == kIoOk) first = result;
  }
  // Closing the header file gave up any lock on it.
  lockDepth_ = 0;
  return first;
}

bool JamBase::filesReplaced() {
  const std::array<File*, 3> files = {headerFile_.get(), textFile_.get(), indexFile_.get()};
  for (std::size_t i = 0; i < files.size(); ++i) {
    File::Identity id;
    if (files[i] == nullptr || !files[i]->identity(id)) continue;
    // A file without links was removed or renamed over by another program.
    if (id.links == 0) {
      forgetLockedSizes();
      return true;
    }
    lockedSizes_[i] = id.size;
    sizeKnown_[i] = true;
  }
  return false;
}

IoResult JamBase::sizeUnderLock(std::size_t which, File& file, std::uint64_t& bytes) {
  // The sizes seen under the lock are those of now: every writer waits for
  // the lock.
  if (sizeKnown_[which]) {
    bytes = lockedSizes_[which];
    return kIoOk;
  }
  const IoResult result = file.size(bytes);
  if (result == kIoOk && lockDepth_ > 0) {
    lockedSizes_[which] = bytes;
    sizeKnown_[which] = true;
  }
  return result;
}

void JamBase::forgetLockedSizes() { sizeKnown_.fill(false); }

// The counts.
//
// The check needs no more than the fixed header and two sizes while the
// base is as this process last found it right or left it, and the last
// window of index records and one header otherwise.  Counting the whole
// base is for a base that shows the mark of an interrupted operation.

void JamBase::rememberCounts(std::uint64_t headerBytes, std::uint64_t indexBytes) {
  countedStates()[basePath_.str()] = countedState(fixed_, headerBytes, indexBytes);
}

void JamBase::rememberCountsAsLocked() {
  if (sizeKnown_[kHeaderFileSlot] && sizeKnown_[kIndexFileSlot]) {
    rememberCounts(lockedSizes_[kHeaderFileSlot], lockedSizes_[kIndexFileSlot]);
  } else {
    forgetCounts();
  }
}

void JamBase::forgetCounts() { countedStates().erase(basePath_.str()); }

bool JamBase::countsRemembered(std::uint64_t headerBytes, std::uint64_t indexBytes) const {
  const auto found = countedStates().find(basePath_.str());
  return found != countedStates().end() &&
         found->second == countedState(fixed_, headerBytes, indexBytes);
}

bool JamBase::fixedHeaderRemembered() const {
  const auto found = countedStates().find(basePath_.str());
  if (found == countedStates().end()) return false;
  const CountedState& state = found->second;
  return state == countedState(fixed_, state.headerBytes, state.indexBytes);
}

JamBase::CountVerdict JamBase::countsBeyondDoubt(std::uint64_t headerBytes,
                                                 std::uint64_t indexBytes) {
  if (indexBytes % IndexRecord::kEncodedSize != 0) return CountVerdict::kDoubtful;
  const std::uint64_t records = indexBytes / IndexRecord::kEncodedSize;
  if (fixed_.activeCount > records) return CountVerdict::kDoubtful;
  // The last records of the index, where an interrupted save would show.
  const std::uint64_t first = records > kWindowRecords ? records - kWindowRecords : 0;
  std::array<std::uint8_t, kWindowRecords * IndexRecord::kEncodedSize> bytes;
  const auto count = static_cast<std::size_t>((records - first) * IndexRecord::kEncodedSize);
  if (count > 0 &&
      readExactlyAt(*indexFile_, first * IndexRecord::kEncodedSize, bytes.data(), count) != kIoOk) {
    return CountVerdict::kUnknown;
  }
  for (std::size_t i = count / IndexRecord::kEncodedSize; i-- > 0;) {
    IndexRecord record;
    record.decodeFrom(bytes.data() + i * IndexRecord::kEncodedSize);
    if (record.headerOffset < 0) continue;
    // A record pointing anywhere but at a header is damage that no save
    // leaves (its record goes out after its header): the checker's to
    // report, no reason to count the whole base, which may be gigabytes
    // of nothing.
    if (!pointsIntoHeaders(record, headerBytes)) return CountVerdict::kRight;
    std::array<std::uint8_t, MessageHeader::kEncodedSize> head;
    const auto offset = static_cast<std::uint64_t>(record.headerOffset);
    if (readExactlyAt(*headerFile_, offset, head.data(), head.size()) != kIoOk) {
      return CountVerdict::kUnknown;
    }
    MessageHeader header;
    header.decodeFrom(head.data());
    const std::uint64_t end = offset + MessageHeader::kEncodedSize + header.subfieldLength;
    return end == headerBytes ? CountVerdict::kRight : CountVerdict::kDoubtful;
  }
  // No record of the window points at a header: only a base without any
  // header can be taken as it is.
  return first == 0 && fixed_.activeCount == 0 && headerBytes == FixedHeader::kEncodedSize
             ? CountVerdict::kRight
             : CountVerdict::kDoubtful;
}

IoResult JamBase::recount(std::uint64_t& headerBytes, std::uint64_t& indexBytes) {
  MessageTally tally;
  if (!tallyMessages(*headerFile_, headerBytes, *indexFile_, indexBytes, tally)) {
    return tally.error;
  }
  // The count first: what an interrupted save left is the mark by which a
  // wrong count is known, so it goes only once the count is right on disk
  // (killed in between, the next check counts again and finds it right).
  if (fixed_.activeCount != tally.active) {
    const std::uint32_t was = fixed_.activeCount;
    fixed_.activeCount = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(tally.active, std::numeric_limits<std::uint32_t>::max()));
    ++fixed_.modificationCounter;
    const IoResult written = writeFixedHeader();
    // The outermost unlock tries once more.
    fixedDirty_ = written != kIoOk;
    if (written != kIoOk) return written;
    noteRepair(foundName(kHeaderExtension) + ": active count " + std::to_string(was) +
               " set to " + std::to_string(fixed_.activeCount) +
               ", the messages the index holds");
  }
  // Under the lock nobody is in the middle of a save: a torn record at the
  // end of the index, and what a save cut short left after the last header
  // a record points at, are an interrupted save's.
  if (const std::uint64_t torn = indexBytes % IndexRecord::kEncodedSize; torn != 0) {
    if (const IoResult cut = indexFile_->truncate(indexBytes - torn); cut != kIoOk) return cut;
    indexBytes -= torn;
    lockedSizes_[kIndexFileSlot] = indexBytes;
    noteRepair(foundName(kIndexExtension) + ": a torn index record of " +
               std::to_string(torn) + " bytes at the end cut off");
  }
  if (headerBytes > tally.headersEnd &&
      isSaveLeftover(tally.headersEnd, headerBytes, indexBytes / IndexRecord::kEncodedSize)) {
    const std::uint64_t extra = headerBytes - tally.headersEnd;
    if (const IoResult cut = headerFile_->truncate(tally.headersEnd); cut != kIoOk) return cut;
    headerBytes = tally.headersEnd;
    lockedSizes_[kHeaderFileSlot] = headerBytes;
    noteRepair(foundName(kHeaderExtension) + ": " + std::to_string(extra) +
               " bytes after the last message header cut off (left by an interrupted save)");
  }
  return kIoOk;
}

bool JamBase::isSaveLeftover(std::uint64_t from, std::uint64_t headerBytes, std::uint64_t records) {
  const std::uint64_t extra = headerBytes - from;
  if (extra > kLargestSaveLeftover) return false;
  // Part of a header: a write that did not complete.
  if (extra < MessageHeader::kEncodedSize) return true;
  std::array<std::uint8_t, MessageHeader::kEncodedSize> head;
  if (readExactlyAt(*headerFile_, from, head.data(), head.size()) != kIoOk) return false;
  MessageHeader header;
  header.decodeFrom(head.data());
  // One header for the number after the highest, and nothing after it: a
  // removed message's header (no record points at it) looks otherwise.
  return header.signature == kSignature &&
         header.messageNumber == static_cast<std::uint64_t>(baseNumber()) + records &&
         extra <= MessageHeader::kEncodedSize + header.subfieldLength;
}

void JamBase::checkCountsAtOpen() {
  if (!headerFile_ || !indexFile_) return;
  // Files this process kept open since it last left the base or found it
  // right, with the fixed header as it was then: a save or removal cut
  // short since then changed the fixed header, or shows to the check under
  // the lock that every write takes.
  if (keptFiles_ && fixedHeaderRemembered()) return;
  std::uint64_t headerBytes = 0;
  std::uint64_t indexBytes = 0;
  if (headerFile_->size(headerBytes) != kIoOk || indexFile_->size(indexBytes) != kIoOk) return;
  if (countsRemembered(headerBytes, indexBytes)) return;
  switch (countsBeyondDoubt(headerBytes, indexBytes)) {
    case CountVerdict::kRight:
      rememberCounts(headerBytes, indexBytes);
      return;
    case CountVerdict::kUnknown:
      return;
    case CountVerdict::kDoubtful:
      // Another writer may be in the middle of a save: looked at again
      // under the lock, which repairs what is wrong.  Where the lock cannot
      // be had (a base this process may not write) the base stays as it is.
      if (lockBase()) (void)unlockBase();
      lastError_ = kIoOk;
      return;
  }
}

void JamBase::checkCountsUnderLock() {
  std::uint64_t headerBytes = 0;
  std::uint64_t indexBytes = 0;
  if (sizeUnderLock(kHeaderFileSlot, *headerFile_, headerBytes) != kIoOk ||
      sizeUnderLock(kIndexFileSlot, *indexFile_, indexBytes) != kIoOk) {
    // The save finds the sizes failing too, and stores nothing.
    forgetLockedSizes();
    forgetCounts();
    return;
  }
  if (countsRemembered(headerBytes, indexBytes)) return;
  const CountVerdict verdict = countsBeyondDoubt(headerBytes, indexBytes);
  if (verdict == CountVerdict::kUnknown ||
      (verdict == CountVerdict::kDoubtful && recount(headerBytes, indexBytes) != kIoOk)) {
    forgetCounts();
    return;
  }
  rememberCounts(headerBytes, indexBytes);
}

IoResult JamBase::readFixedHeader() {
  if (!headerFile_) return kIoBadHandle;
  std::array<std::uint8_t, FixedHeader::kEncodedSize> bytes;
  const IoResult result = readExactlyAt(*headerFile_, 0, bytes.data(), bytes.size());
  if (result == kIoOk) fixed_.decodeFrom(bytes.data());
  return result;
}

IoResult JamBase::writeFixedHeader() {
  if (!headerFile_) return kIoBadHandle;
  std::array<std::uint8_t, FixedHeader::kEncodedSize> bytes;
  fixed_.encodeTo(bytes.data());
  return writeAt(*headerFile_, 0, bytes.data(), bytes.size());
}

bool JamBase::lockBase() {
  if (lockDepth_ > 0) {
    ++lockDepth_;
    return true;
  }
  if (!headerFile_) return false;
  if (const IoResult result = lockRangeRetry(host(), *headerFile_, kLockOffset, kLockLength);
      result != kIoOk) {
    lastError_ = result;
    return false;
  }
  // Files kept open across handles may have been replaced by another
  // program (a packer writes a new base and renames it over the old one):
  // the base's files are then opened again, and locked afresh.
  forgetLockedSizes();
  if (keptFiles_ && filesReplaced()) {
    keptFiles_ = false;
    (void)unlockRange(*headerFile_, kLockOffset, kLockLength);
    for (std::unique_ptr<File>* file : {&headerFile_, &textFile_, &indexFile_}) file->reset();
    forgetIndexWindow();
    readStart_ = -10;
    readFill_ = 0;
    if (const IoResult opened = openFiles(); opened != kIoOk) {
      lastError_ = opened;
      return false;
    }
    if (const IoResult result = lockRangeRetry(host(), *headerFile_, kLockOffset, kLockLength);
        result != kIoOk) {
      lastError_ = result;
      return false;
    }
  }
  // Other writers may have changed the counts since we last looked.
  if (const IoResult result = readFixedHeader(); result != kIoOk) {
    lastError_ = result;
    // Nobody would ever release a lock we report as not taken.
    (void)unlockRange(*headerFile_, kLockOffset, kLockLength);
    return false;
  }
  lockDepth_ = 1;
  fixedDirty_ = false;
  if (indexFile_) checkCountsUnderLock();
  return true;
}

bool JamBase::unlockBase() {
  // Without the lock our copy of the fixed header may be stale: writing it
  // could undo what other writers counted.
  if (lockDepth_ <= 0 || !headerFile_) return false;
  if (--lockDepth_ > 0) return true;
  forgetLockedSizes();
  // Counts not yet on disk go out before the lock is released, so the next
  // writer reads ours, not the ones before them.
  const IoResult written = fixedDirty_ ? writeFixedHeader() : kIoOk;
  if (fixedDirty_) forgetCounts();
  fixedDirty_ = false;
  const IoResult released = unlockRange(*headerFile_, kLockOffset, kLockLength);
  if (written != kIoOk) lastError_ = written;
  if (released != kIoOk) lastError_ = released;
  return written == kIoOk && released == kIoOk;
}

void JamBase::forgetIndexWindow() {
  windowStart_ = -10;
  windowCount_ = 0;
}

bool JamBase::findIndexRecord(std::int32_t number, std::int32_t backStep, IndexRecord& record) {
  const std::int64_t r = static_cast<std::int64_t>(number) - baseNumber();
  if (r < 0 || !indexFile_) return false;
  if (r < windowStart_ || r >= windowStart_ + static_cast<std::int64_t>(windowCount_)) {
    windowStart_ = static_cast<std::int32_t>(std::max<std::int64_t>(r - backStep, 0));
    windowCount_ = 0;
    std::array<std::uint8_t, kWindowRecords * IndexRecord::kEncodedSize> bytes;
    std::size_t got = 0;
    const std::uint64_t position =
        static_cast<std::uint64_t>(windowStart_) * IndexRecord::kEncodedSize;
    if (const IoResult result = readAt(*indexFile_, position, bytes.data(), bytes.size(), got);
        result != kIoOk) {
      lastError_ = result;
      return false;
    }
    windowCount_ = got / IndexRecord::kEncodedSize;
    window_.resize(kWindowRecords);
    for (std::size_t i = 0; i < windowCount_; ++i) {
      window_[i].decodeFrom(bytes.data() + i * IndexRecord::kEncodedSize);
    }
    if (r >= windowStart_ + static_cast<std::int64_t>(windowCount_)) return false;
  }
  record = window_[static_cast<std::size_t>(r - windowStart_)];
  return true;
}

std::int32_t JamBase::getHighestNumber() {
  std::uint64_t bytes = 0;
  if (!indexFile_ || indexFile_->size(bytes) != kIoOk) bytes = 0;
  const std::int64_t highest =
      baseNumber() + static_cast<std::int64_t>(bytes / IndexRecord::kEncodedSize) - 1;
  return static_cast<std::int32_t>(std::min<std::int64_t>(highest, kJamMaxMessageNumber));
}

std::int32_t JamBase::countMessages() { return static_cast<std::int32_t>(fixed_.activeCount); }

std::uint16_t JamBase::getAreaNumber() { return 0; }

bool JamBase::isMessageDeleted() { return hasAttribute(kAttrDeleted); }

namespace {

// The record number of the user's last-read record, or -1.  Within the
// block of records in which a match turns up, the last match wins.
std::int64_t findLastRead(File& file, std::uint32_t user, ResultCode& error) {
  std::array<std::uint8_t, kLastReadBlock * LastReadRecord::kEncodedSize> bytes;
  std::uint64_t first = 0;
  for (;;) {
    std::size_t got = 0;
    error = readAt(file, first * LastReadRecord::kEncodedSize, bytes.data(), bytes.size(), got);
    if (error != kIoOk) return -1;
    const std::size_t records = got / LastReadRecord::kEncodedSize;
    std::int64_t found = -1;
    for (std::size_t i = 0; i < records; ++i) {
      LastReadRecord record;
      record.decodeFrom(bytes.data() + i * LastReadRecord::kEncodedSize);
      if (record.userId == user) found = static_cast<std::int64_t>(first + i);
    }
    if (found >= 0 || records < kLastReadBlock) return found;
    first += records;
  }
}

}  // namespace

std::int32_t JamBase::readLastReadMark(std::int32_t user) {
  std::unique_ptr<File> file;
  if (!openExistingRetry(host(), filePath(kLastReadExtension), kOpenReadWriteDenyNone, file)) {
    lastError_ = lastFileError();
    return 0;
  }
  std::int32_t mark = 0;
  const std::int64_t at = findLastRead(*file, static_cast<std::uint32_t>(user), lastError_);
  if (at >= 0) {
    std::array<std::uint8_t, LastReadRecord::kEncodedSize> bytes;
    lastError_ = readExactlyAt(*file, static_cast<std::uint64_t>(at) * bytes.size(), bytes.data(),
                               bytes.size());
    if (lastError_ == kIoOk) {
      LastReadRecord record;
      record.decodeFrom(bytes.data());
      mark = static_cast<std::int32_t>(record.highestRead);
    }
  }
  if (const IoResult closed = file->close(); lastError_ == kIoOk) lastError_ = closed;
  return mark;
}

void JamBase::writeLastReadMark(std::int32_t user, std::int32_t value) {
  std::unique_ptr<File> file;
  if (!openExistingRetry(host(), filePath(kLastReadExtension), kOpenReadWriteDenyNone, file)) {
    lastError_ = lastFileError();
    return;
  }
  const auto id = static_cast<std::uint32_t>(user);
  const auto mark = static_cast<std::uint32_t>(value);
  std::array<std::uint8_t, LastReadRecord::kEncodedSize> bytes;
  LastReadRecord record;
  const std::int64_t at = findLastRead(*file, id, lastError_);
  std::uint64_t position = 0;
  if (lastError_ == kIoOk && at >= 0) {
    position = static_cast<std::uint64_t>(at) * bytes.size();
    lastError_ = readExactlyAt(*file, position, bytes.data(), bytes.size());
    if (lastError_ == kIoOk) record.decodeFrom(bytes.data());
  } else if (lastError_ == kIoOk) {
    record.userCrc = id;
    record.userId = id;
    std::uint64_t size = 0;
    lastError_ = file->size(size);
    // At the end of the last whole record: a torn record left by a failed
    // write is overwritten rather than built on.
    position = size / bytes.size() * bytes.size();
  }
  if (lastError_ == kIoOk) {
    record.lastRead = mark;
    record.highestRead = mark;
    record.encodeTo(bytes.data());
    lastError_ = writeAt(*file, position, bytes.data(), bytes.size());
    // A record appended in part would be found torn by every reader.
    if (lastError_ != kIoOk && at < 0) (void)file->truncate(position);
  }
  if (const IoResult closed = file->close(); lastError_ == kIoOk) lastError_ = closed;
}

void JamBase::updateHeader() {
  if (!lockBase()) {
    lastError_ = kIoAccessDenied;
    return;
  }
  // The buffer may hold another message's header (the one just saved, or
  // one an addressee scan passed over); it must never be written over the
  // current message.
  IndexRecord record;
  if (headerOwner_ == currentNumber_ &&
      findIndexRecord(currentNumber_, kWindowBackStep, record) && record.headerOffset >= 0) {
    std::array<std::uint8_t, MessageHeader::kEncodedSize> bytes;
    header_.encodeTo(bytes.data());
    lastError_ = writeAt(*headerFile_, static_cast<std::uint64_t>(record.headerOffset),
                         bytes.data(), bytes.size());
  }
  (void)unlockBase();
}

template <typename Apply, typename Undo>
ResultCode JamBase::changeCountAround(int delta, Apply&& apply, Undo&& undo) {
  const FixedHeader before = fixed_;
  // First the count that no base holds, and the grown counter: killed from
  // here to the last write, the operation leaves a count that the next
  // check sees to be wrong.
  fixed_.activeCount = kJamCountBeingChanged;
  ++fixed_.modificationCounter;
  ResultCode result = writeFixedHeader();
  if (result != kIoOk) {
    // Nothing else was written: the fixed header is put back (by the
    // outermost unlock, where that fails now).
    fixed_ = before;
    fixedDirty_ = writeFixedHeader() != kIoOk;
    forgetCounts();
    return result;
  }
  result = apply();
  if (result == kIoOk) {
    fixed_ = before;
    if (delta < 0 && fixed_.activeCount > 0) --fixed_.activeCount;
    if (delta > 0) ++fixed_.activeCount;
    ++fixed_.modificationCounter;
    result = writeFixedHeader();
    if (result == kIoOk) {
      rememberCountsAsLocked();
      return kIoOk;
    }
  }
  // Taken back: the change, then the counts.  Where the change cannot be
  // taken back the count being changed stays on disk, for the next check
  // to count the base anew.
  fixed_ = before;
  fixedDirty_ = undo() == kIoOk && writeFixedHeader() != kIoOk;
  forgetCounts();
  return result;
}

ResultCode JamBase::removeMessage() {
  const bool loaded = headerOwner_ == currentNumber_;
  if (loaded && hasAttribute(kAttrDeleted)) return kIoOk;
  if (!lockBase()) return kIoAccessDenied;
  // The record is read afresh under the lock: another writer may have
  // removed this message since our window was loaded.
  forgetIndexWindow();
  ResultCode result = kIoOk;
  IndexRecord record;
  if (!findIndexRecord(currentNumber_, kWindowBackStep, record)) {
    result = lastError_ != kIoOk ? lastError_ : kIoFileNotFound;
  } else if (record.standsForMessage()) {
    // Only this record is written: the rest of the window may be stale.
    const std::int64_t r = static_cast<std::int64_t>(currentNumber_) - baseNumber();
    const std::uint64_t at = static_cast<std::uint64_t>(r) * IndexRecord::kEncodedSize;
    const auto writeRecord = [&](const IndexRecord& value) -> ResultCode {
      std::array<std::uint8_t, IndexRecord::kEncodedSize> bytes;
      value.encodeTo(bytes.data());
      return writeAt(*indexFile_, at, bytes.data(), bytes.size());
    };
    IndexRecord removed = record;
    removed.recipientCrc = kNoCrc;
    result = changeCountAround(
        -1, [&] { return writeRecord(removed); }, [&] { return writeRecord(record); });
    window_[static_cast<std::size_t>(r - windowStart_)] = result == kIoOk ? removed : record;
  } else if (record.headerOffset >= 0) {
    result = removeByHeader(record);
  }
  if (result == kIoOk) {
    if (loaded) setAttribute(kAttrDeleted, true);
  } else {
    lastError_ = result;
  }
  (void)unlockBase();
  return result;
}

ResultCode JamBase::removeByHeader(const IndexRecord& record) {
  // The record cannot say "removed" for a message saved without a
  // recipient (its CRC says so already): the header's deleted attribute
  // does.
  std::uint64_t headerBytes = 0;
  if (const IoResult result = sizeUnderLock(kHeaderFileSlot, *headerFile_, headerBytes);
      result != kIoOk) {
    return result;
  }
  if (!pointsIntoHeaders(record, headerBytes)) return kIoOk;
  const auto offset = static_cast<std::uint64_t>(record.headerOffset);
  FileWindow window(*headerFile_, headerBytes);
  const std::uint8_t* bytes = window.at(offset, MessageHeader::kEncodedSize);
  if (bytes == nullptr) return window.error() != kIoOk ? window.error() : kIoReadFault;
  MessageHeader stored;
  stored.decodeFrom(bytes);
  const std::uint64_t subfieldStart = offset + MessageHeader::kEncodedSize;
  const SubfieldSummary subfields = summarizeSubfields(
      window, subfieldStart,
      std::min<std::uint64_t>(stored.subfieldLength, headerBytes - subfieldStart));
  if (subfields.error != kIoOk) return subfields.error;
  // Removed already, or no message at all.
  if (stored.signature != kSignature || !countsAsActive(record, stored, subfields.recipientCrc)) {
    return kIoOk;
  }
  constexpr std::uint64_t kAttributesField = 52;
  const auto writeAttributes = [&](std::uint32_t attributes) -> ResultCode {
    std::array<std::uint8_t, 4> field;
    encodeFixed32(field.data(), attributes);
    return writeAt(*headerFile_, offset + kAttributesField, field.data(), field.size());
  };
  return changeCountAround(
      -1, [&] { return writeAttributes(stored.attributes | kAttrDeleted); },
      [&] { return writeAttributes(stored.attributes); });
}

}  // namespace tavrino
