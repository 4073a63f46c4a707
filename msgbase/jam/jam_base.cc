// JamBase: the base as a whole: its files, creation, the lock, the index
// window, counts, last-read records, rewriting and removing a message.

#include "msgbase/jam/jam_base.h"

#include <algorithm>
#include <vector>

#include "base/date_time.h"
#include "base/shared_file.h"
#include "msgbase/factory.h"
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

}  // namespace

JamBase::JamBase(Host& host) : MessageBase(host) {}

JamBase::~JamBase() { discardSpill(); }

std::string JamBase::filePath(const char* extension) const { return basePath_.str() + extension; }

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
  if (const std::string dir = directoryOf(basePath_.str()); !dir.empty()) {
    (void)ensureDirectory(host(), ShortText(dir));
  }
  FixedHeader fixed;
  fixed.creationDate = nowSeconds();
  std::array<std::uint8_t, FixedHeader::kEncodedSize> bytes;
  fixed.encodeTo(bytes.data());
  if (const IoResult result = writeFileBlock(host(), headerPath, bytes.data(), bytes.size());
      result != kIoOk) {
    return result;
  }
  // Companions that exist already are left as they are.
  for (const char* extension : {kLastReadExtension, kTextExtension, kIndexExtension}) {
    if (const IoResult result = writeFileBlock(host(), filePath(extension), nullptr, 0);
        result != kIoOk) {
      return result;
    }
  }
  return kIoOk;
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
  sizesKnown_ = true;
  const std::array<File*, 3> files = {headerFile_.get(), textFile_.get(), indexFile_.get()};
  for (std::size_t i = 0; i < files.size(); ++i) {
    File::Identity id;
    if (files[i] == nullptr || !files[i]->identity(id)) {
      sizesKnown_ = false;
      continue;
    }
    // A file without links was removed or renamed over by another program.
    if (id.links == 0) {
      sizesKnown_ = false;
      return true;
    }
    lockedSizes_[i] = id.size;
  }
  return false;
}

IoResult JamBase::sizeUnderLock(std::size_t which, File& file, std::uint64_t& bytes) {
  // The sizes the check under the lock saw are those of now: every writer
  // waits for the lock.
  if (sizesKnown_) {
    bytes = lockedSizes_[which];
    return kIoOk;
  }
  return file.size(bytes);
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
  sizesKnown_ = false;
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
  fixedHeaderWritten_ = false;
  return true;
}

bool JamBase::unlockBase() {
  // Without the lock our copy of the fixed header may be stale: writing it
  // could undo what other writers counted.
  if (lockDepth_ <= 0 || !headerFile_) return false;
  if (--lockDepth_ > 0) return true;
  sizesKnown_ = false;
  // The header goes out before the lock is released, so the next writer
  // reads our counts, not the ones before them.
  const IoResult written = fixedHeaderWritten_ ? kIoOk : writeFixedHeader();
  fixedHeaderWritten_ = false;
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
  } else {
    if (loaded) setAttribute(kAttrDeleted, true);
    if (record.standsForMessage()) {
      // Only this record is written: the rest of the window may be stale.
      record.recipientCrc = kNoCrc;
      std::array<std::uint8_t, IndexRecord::kEncodedSize> bytes;
      record.encodeTo(bytes.data());
      const std::int64_t r = static_cast<std::int64_t>(currentNumber_) - baseNumber();
      result = writeAt(*indexFile_, static_cast<std::uint64_t>(r) * bytes.size(), bytes.data(),
                       bytes.size());
      if (result == kIoOk) {
        window_[static_cast<std::size_t>(r - windowStart_)] = record;
        if (fixed_.activeCount > 0) --fixed_.activeCount;
        ++fixed_.modificationCounter;
        fixedHeaderWritten_ = false;
      } else {
        lastError_ = result;
      }
    }
  }
  (void)unlockBase();
  return result;
}

}  // namespace tavrino
