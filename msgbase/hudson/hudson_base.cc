// HudsonBase: the directory as a whole: its files, creation, opening, the
// writers' lock, counts, export lists, last-read records, rewriting and
// removing a message.

#include "msgbase/hudson/hudson_base.h"

#include <algorithm>
#include <limits>

#include "base/coding.h"
#include "base/shared_file.h"
#include "msgbase/hudson/hudson_io.h"

namespace tavrino {

using namespace hudson;

namespace {

// A location starts with the board number in its first three characters, and the directory
// follows. "012" in front gives board 12, and everything from the fourth character on becomes
// directory_.
constexpr std::size_t kBoardDigits = 3;
// Index records read at a time by highestNumbersByBoard.
constexpr std::size_t kHighestChunkRecords = 250;
// User slots whose last-read record ends within the sizes the shared-file
// routines report.
constexpr std::int64_t kMaxUserSlot =
    std::numeric_limits<std::int32_t>::max() / LastReadRecord::kEncodedSize - 1;

// The product is formed in 64 bits, and callers refuse a user above kMaxUserSlot before they come
// here. The 1 subtracted in that limit leaves room for writeLastReadMark, which also asks for the
// offset of user + 1.
std::uint32_t lastReadOffset(std::int32_t user) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(user) *
                                    LastReadRecord::kEncodedSize);
}

}  // namespace

HudsonBase::HudsonBase(Host& host)
    : MessageBase(host),
      text_(kBlockSize, 0),
      toIndexBuffer_(kToIndexBufferRecords * kToIndexRecordSize, 0) {}

// closeFiles does not write info_, so counters changed under a held lock reach the disk only if
// unlockBase has run before.
HudsonBase::~HudsonBase() { closeFiles(); }

// Only names are set here. Files already open stay as they are, while filePath gives names in the
// new directory at once, so the location belongs before openBase. The board's range is not checked
// here; openBase refuses a bad one through boardValid.
void HudsonBase::setLocation(const ShortText& location) {
  board_ = static_cast<std::uint16_t>(parseNumber(location.substr(0, kBoardDigits)));
  // The whole directory: a path cut short names another directory.
  directory_ = withBackslash(location.substr(kBoardDigits)).str();
}

std::string HudsonBase::filePath(const char* name) const { return directory_ + name; }

// Boards count from 1, and the per-board arrays are indexed by board_ - 1, so this must hold
// before such an access.
bool HudsonBase::boardValid() const { return board_ >= 1 && board_ <= kBoards; }

// Works by file names alone, so it needs no open base. The info file sets what is expected of the
// other four.
int HudsonBase::checkFileSet() {
  int r = fileExists(host(), filePath(kInfoFileName)) ? kHudsonFilesConsistent : kHudsonFilesAbsent;
  for (const char* name : {kHeaderFileName, kTextFileName, kIndexFileName, kToIndexFileName}) {
    const bool exists = fileExists(host(), filePath(name));
    // With the info file present, one absent file makes the set inconsistent; with it absent, one
    // present file does. Once inconsistent, neither half of the test matches again, so the verdict
    // stands.
    if ((r == kHudsonFilesAbsent && exists) || (r == kHudsonFilesConsistent && !exists)) {
      r = kHudsonFilesInconsistent;
    }
  }
  if (r != kHudsonFilesConsistent) return r;
  if (fileSizeByName(host(), filePath(kInfoFileName)) != InfoRecord::kEncodedSize) {
    return kHudsonFilesInconsistent;
  }
  // Header, index and to-index files hold one record per message at the same position, so their
  // record counts must be equal. The division drops an unfinished record at the end of a file. The
  // text file only has to exist.
  const std::int32_t headers = fileSizeByName(host(), filePath(kHeaderFileName)) /
                               static_cast<std::int32_t>(Header::kEncodedSize);
  if (fileSizeByName(host(), filePath(kIndexFileName)) /
              static_cast<std::int32_t>(IndexRecord::kEncodedSize) != headers ||
      fileSizeByName(host(), filePath(kToIndexFileName)) /
              static_cast<std::int32_t>(kToIndexRecordSize) != headers) {
    return kHudsonFilesInconsistent;
  }
  return kHudsonFilesConsistent;
}

// An inconsistent set counts as existing.
bool HudsonBase::baseExists() { return checkFileSet() != kHudsonFilesAbsent; }

ResultCode HudsonBase::createBase(std::uint16_t, std::uint16_t) {
  // Creating truncates: over an existing file it would lose messages.
  if (checkFileSet() != kHudsonFilesAbsent) return kHudsonBaseExists;
  ResultCode result = kIoOk;
  if (!directory_.empty() && !ensureDirectory(host(), ShortText(directory_))) {
    result = kHudsonCannotCreate;
  }
  // The positions matter: files[4] is the info file written below, and the closing loop names its
  // order by these numbers.
  std::unique_ptr<File> files[5];
  const char* names[5] = {kIndexFileName, kToIndexFileName, kHeaderFileName, kTextFileName,
                          kInfoFileName};
  for (std::size_t i = 0; i < 5; ++i) {
    const IoResult created = host().openFile(filePath(names[i]), OpenMode::kCreate, files[i]);
    if (result == kIoOk) result = created;
  }
  if (result == kIoOk) {
    // The info file alone gets content, one default record. The other four stay empty, which
    // checkFileSet accepts as zero records in each.
    InfoRecord fresh;
    std::array<std::uint8_t, InfoRecord::kEncodedSize> bytes;
    fresh.encodeTo(bytes.data());
    result = put(*files[4], bytes.data(), bytes.size());
  }
  // Closed info, index, to-index, text, header.
  for (const std::size_t i : {4u, 0u, 1u, 3u, 2u}) {
    if (!files[i]) continue;
    const IoResult closed = files[i]->close();
    if (result == kIoOk) result = closed;
  }
  return result;
}

ResultCode HudsonBase::openBase() {
  if (open_) return kIoOk;
  if (!boardValid()) return kHudsonBadBoard;
  // The info file first: when it exists the others must too, and the
  // names are looked up only once each.
  if (!openExistingRetry(host(), filePath(kInfoFileName), kOpenReadWriteDenyNone, infoFile_)) {
    const IoResult failed = lastFileError();
    // Only a missing file or path may lead on to createBase. After any other error the info file
    // may well exist, so that error goes back to the caller.
    if (failed != kIoFileNotFound && failed != kIoPathNotFound) return failed;
    const int set = checkFileSet();
    if (set == kHudsonFilesInconsistent) return kHudsonInconsistent;
    if (const ResultCode created = createBase(0, 0); created != kIoOk) return created;
    if (!openExistingRetry(host(), filePath(kInfoFileName), kOpenReadWriteDenyNone, infoFile_)) {
      return lastFileError();
    }
  }
  const struct {
    const char* name;
    std::unique_ptr<File>* file;
  } others[] = {{kIndexFileName, &indexFile_},
                {kToIndexFileName, &toIndexFile_},
                {kTextFileName, &textFile_},
                {kHeaderFileName, &headerFile_}};
  ResultCode result = kIoOk;
  for (const auto& other : others) {
    if (!openExistingRetry(host(), filePath(other.name), kOpenReadWriteDenyNone, *other.file)) {
      // The info file is open by now, so a missing companion means a damaged set, not a new one.
      // Other errors are passed on unchanged.
      result = lastFileError() == kIoFileNotFound ? kHudsonInconsistent : lastFileError();
      break;
    }
  }
  // Measures the open files, not their names, and a size that cannot be read counts as
  // disagreement.
  const auto sizesAgree = [&] {
    std::uint64_t infoBytes = 0;
    std::uint64_t headerBytes = 0;
    std::uint64_t indexBytes = 0;
    std::uint64_t toIndexBytes = 0;
    return infoFile_->size(infoBytes) == kIoOk && headerFile_->size(headerBytes) == kIoOk &&
           indexFile_->size(indexBytes) == kIoOk && toIndexFile_->size(toIndexBytes) == kIoOk &&
           infoBytes == InfoRecord::kEncodedSize &&
           indexBytes / IndexRecord::kEncodedSize == headerBytes / Header::kEncodedSize &&
           toIndexBytes / kToIndexRecordSize == headerBytes / Header::kEncodedSize;
  };
  if (result == kIoOk && !sizesAgree()) {
    // A writer of another process may be between the records of its save:
    // look again once no writer holds the base.
    result = kHudsonInconsistent;
    // The lock serves only to wait for a writer, so locked_ stays false. If it cannot be had, the
    // verdict set just above stands.
    if (lockRangeRetry(host(), *infoFile_, kLockOffset, kLockLength) == kIoOk) {
      if (sizesAgree()) result = kIoOk;
      (void)unlockRange(*infoFile_, kLockOffset, kLockLength);
    }
  }
  if (result == kIoOk && readInfo() != kIoOk) result = kHudsonCannotCreate;
  if (result != kIoOk) {
    closeFiles();
    return result;
  }
  // Set last, so a failed open leaves it false. That is why closeFiles need not touch it, while
  // closeBase clears it itself.
  open_ = true;
  return kIoOk;
}

void HudsonBase::closeFiles() {
  for (std::unique_ptr<File>* file :
       {&indexFile_, &toIndexFile_, &textFile_, &headerFile_, &infoFile_}) {
    file->reset();
  }
  locked_ = false;
  forgetTextWindow();
}

// Goes on to the remaining files after a failed close and returns the first error. A base that was
// not open gives kIoOk. Like closeFiles it does not write info_, so a caller holding the lock
// calls unlockBase first.
ResultCode HudsonBase::closeBase() {
  ResultCode first = kIoOk;
  for (std::unique_ptr<File>* file :
       {&indexFile_, &toIndexFile_, &textFile_, &headerFile_, &infoFile_}) {
    if (!*file) continue;
    const IoResult closed = (*file)->close();
    file->reset();
    if (first == kIoOk) first = closed;
  }
  // Closing the info file gave up the lock.
  locked_ = false;
  open_ = false;
  forgetTextWindow();
  return first;
}

// info_ is replaced only after the read succeeded; on failure the counters in memory stay as they
// were.
IoResult HudsonBase::readInfo() {
  if (!infoFile_) return kIoBadHandle;
  std::array<std::uint8_t, InfoRecord::kEncodedSize> bytes;
  IoResult result = infoFile_->seek(0);
  if (result == kIoOk) result = takeAll(*infoFile_, bytes.data(), bytes.size());
  if (result == kIoOk) info_.decodeFrom(bytes.data());
  return result;
}

// Overwrites the whole record from memory, so it must run under the lock and on counters that
// lockBase has read. Otherwise the counts another process wrote meanwhile would be lost.
IoResult HudsonBase::writeInfo() {
  if (!infoFile_) return kIoBadHandle;
  std::array<std::uint8_t, InfoRecord::kEncodedSize> bytes;
  info_.encodeTo(bytes.data());
  IoResult result = infoFile_->seek(0);
  if (result == kIoOk) result = put(*infoFile_, bytes.data(), bytes.size());
  return result;
}

// Unlike unlockBase this does not write the counters. removeMessage uses it because it has written
// them itself by then. locked_ is cleared even when the release fails.
IoResult HudsonBase::releaseLock() {
  locked_ = false;
  if (!infoFile_) return kIoBadHandle;
  return unlockRange(*infoFile_, kLockOffset, kLockLength);
}

// The lock is not counted: a second call returns true at once, and a single unlockBase gives it
// up. A method that may run inside a caller's lock must therefore remember locked_ on entry, as
// removeMessage does. Taking the lock rereads info_, so counters may be changed only after this
// call.
bool HudsonBase::lockBase() {
  if (locked_) return true;
  if (!infoFile_) return false;
  if (const IoResult result = lockRangeRetry(host(), *infoFile_, kLockOffset, kLockLength);
      result != kIoOk) {
    lastError_ = result;
    return false;
  }
  // Other writers may have changed the counters since we last looked.
  if (const IoResult result = readInfo(); result != kIoOk) {
    lastError_ = result;
    // Nobody would release a lock reported as not taken.
    (void)unlockRange(*infoFile_, kLockOffset, kLockLength);
    return false;
  }
  locked_ = true;
  return true;
}

bool HudsonBase::unlockBase() {
  if (!locked_) return true;
  // The record goes out before the lock is released, so that the next
  // writer reads our counters; a failed write is reported, the lock is
  // released all the same.
  const IoResult written = writeInfo();
  const IoResult released = releaseLock();
  if (written != kIoOk) lastError_ = written;
  // When both steps fail, the release error is the one left in lastError_.
  if (released != kIoOk) lastError_ = released;
  return written == kIoOk && released == kIoOk;
}

// Places the four data files for appending. Each one is tried even after a failure, and the first
// error is returned. The info file is left out because it holds a single record that is
// overwritten in place.
ResultCode HudsonBase::seekFilesToEnd() {
  ResultCode first = kIoOk;
  for (File* file : {indexFile_.get(), toIndexFile_.get(), textFile_.get(), headerFile_.get()}) {
    std::uint64_t end = 0;
    const IoResult result = file != nullptr ? file->seekToEnd(end) : kIoBadHandle;
    if (first == kIoOk) first = result;
  }
  return first;
}

// n counts records from 0, and the same n names one message in all three files. The text file is
// not moved, since its position does not follow from n.
ResultCode HudsonBase::seekToHeaderIndex(std::uint32_t n) {
  const struct {
    File* file;
    std::uint64_t recordSize;
  } files[] = {{indexFile_.get(), IndexRecord::kEncodedSize},
               {toIndexFile_.get(), kToIndexRecordSize},
               {headerFile_.get(), Header::kEncodedSize}};
  ResultCode first = kIoOk;
  for (const auto& f : files) {
    const IoResult result = f.file != nullptr ? f.file->seek(n * f.recordSize) : kIoBadHandle;
    if (first == kIoOk) first = result;
  }
  return first;
}

ResultCode HudsonBase::appendExportRecord(const char* name, std::uint16_t n) {
  std::int64_t sizeBefore = -1;
  return appendExport(name, n, sizeBefore);
}

// sizeBefore receives the file's length before the append, counting a torn tail: 0 for a file
// created here, -1 when the file could not be opened or measured.
ResultCode HudsonBase::appendExport(const char* name, std::uint16_t n, std::int64_t& sizeBefore) {
  const std::string path = filePath(name);
  std::unique_ptr<File> file;
  sizeBefore = -1;
  ResultCode result = kIoOk;
  if (!fileExists(host(), path)) {
    result = host().openFile(path, OpenMode::kCreate, file);
    if (result == kIoOk) sizeBefore = 0;
  } else if (!openExistingRetry(host(), path, kOpenReadWriteDenyNone, file)) {
    result = lastFileError();
  }
  std::uint64_t end = 0;
  if (result == kIoOk) result = file->seekToEnd(end);
  if (result == kIoOk) sizeBefore = static_cast<std::int64_t>(end);
  // A torn record left by a failed write is overwritten, not built on.
  if (result == kIoOk && end % kExportRecordSize != 0) {
    // With two-byte records, a length of 7 seeks back to 6, and the new record covers the stray
    // byte.
    result = file->seek(end - end % kExportRecordSize);
  }
  std::array<std::uint8_t, kExportRecordSize> bytes;
  encodeFixed16(bytes.data(), n);
  if (result == kIoOk) result = file->write(bytes.data(), bytes.size());
  if (result == kIoOk) commitFile(*file);
  if (file) {
    const IoResult closed = file->close();
    if (result == kIoOk) result = closed;
  }
  return result;
}

// Counts deleted messages too, since their records stay in place. An unopened or unreadable index
// gives 0, which makes updateHeader and removeMessage turn down every headerIndex_.
std::uint32_t HudsonBase::indexRecordCount() {
  std::uint64_t bytes = 0;
  if (!indexFile_ || indexFile_->size(bytes) != kIoOk) return 0;
  return static_cast<std::uint32_t>(bytes / IndexRecord::kEncodedSize);
}

// These counters are as fresh as the last readInfo, which runs in openBase and whenever lockBase
// takes the lock.
std::uint16_t HudsonBase::infoMessageCount() { return info_.messageCount; }
std::uint16_t HudsonBase::infoLowestNumber() { return info_.lowestNumber; }
std::int32_t HudsonBase::getHighestNumber() { return info_.highestNumber; }
std::uint16_t HudsonBase::getAreaNumber() { return header_.board; }

// Reads the info file by name into a separate record, so it works on a closed base and leaves
// info_, perhaps being changed under the lock, alone. The count covers the whole base, not just
// board_.
std::int32_t HudsonBase::countMessages() {
  std::array<std::uint8_t, InfoRecord::kEncodedSize> bytes{};
  if (readFileBlock(host(), filePath(kInfoFileName), bytes.data(), bytes.size()) != kIoOk) {
    return 0;
  }
  InfoRecord disk;
  disk.decodeFrom(bytes.data());
  return disk.messageCount;
}

void HudsonBase::highestNumbersByBoard(std::array<std::uint16_t, kBoards>& highest) {
  highest.fill(0);
  std::unique_ptr<File> file;
  if (!openExistingRetry(host(), filePath(kIndexFileName), kOpenReadDenyNone, file)) {
    lastError_ = lastFileError();
    return;
  }
  // The buffer holds a whole number of records, so none is split between two reads.
  std::array<std::uint8_t, kHighestChunkRecords * IndexRecord::kEncodedSize> bytes;
  for (;;) {
    std::size_t got = 0;
    // A read error ends the walk with lastError_ set; highest then covers only the records read so
    // far.
    if (const IoResult result = take(*file, bytes.data(), bytes.size(), got); result != kIoOk) {
      lastError_ = result;
      break;
    }
    const std::size_t records = got / IndexRecord::kEncodedSize;
    for (std::size_t i = 0; i < records; ++i) {
      IndexRecord record;
      record.decodeFrom(bytes.data() + i * IndexRecord::kEncodedSize);
      // The board check also guards the array index below. Deleted messages carry kDeletedNumber
      // here and must not count as a highest number.
      if (record.number == kDeletedNumber || record.board < 1 || record.board > kBoards) continue;
      std::uint16_t& slot = highest[record.board - 1];
      slot = std::max(slot, record.number);
    }
    // A short chunk marks the end. 600 records come as 250, 250 and 100; exactly 500 need a third
    // read that brings nothing.
    if (got < bytes.size()) break;
  }
  (void)file->close();
}

// The caller gets a default record for a slot out of range, a file that ends before the slot, or a
// failed read. Only the failed read shows in lastError_.
void HudsonBase::readLastReadRecord(std::int32_t user, LastReadRecord& record) {
  record = LastReadRecord{};
  if (user < 0 || user > kMaxUserSlot) return;
  const std::string path = filePath(kLastReadFileName);
  const std::uint32_t offset = lastReadOffset(user);
  if (fileSizeByName(host(), path) < static_cast<std::int64_t>(offset) +
                                         static_cast<std::int64_t>(LastReadRecord::kEncodedSize)) {
    return;
  }
  std::array<std::uint8_t, LastReadRecord::kEncodedSize> bytes{};
  lastError_ = readFileAt(host(), path, bytes.data(), bytes.size(), offset);
  if (lastError_ == kIoOk) record.decodeFrom(bytes.data());
}

std::int32_t HudsonBase::readLastReadMark(std::int32_t user) {
  if (!boardValid()) return 0;
  LastReadRecord record;
  readLastReadRecord(user, record);
  return record.marks[board_ - 1];
}

void HudsonBase::writeLastReadMark(std::int32_t user, std::int32_t value) {
  if (!boardValid() || user < 0 || user > kMaxUserSlot) return;
  const std::string path = filePath(kLastReadFileName);
  const std::uint32_t offset = lastReadOffset(user);
  // The file must hold the user's whole record before it is read: for user 4 it has to reach the
  // start of slot 5, five full records.
  const std::uint32_t end = lastReadOffset(user + 1);
  if (fileSizeByName(host(), path) < static_cast<std::int64_t>(end)) {
    lastError_ = extendFile(host(), path, end);
    if (lastError_ != kIoOk) return;
  }
  // One record holds the user's marks for all boards, so it is read, changed in one place and
  // written back whole. Writing without the read would wipe the marks of the other boards.
  std::array<std::uint8_t, LastReadRecord::kEncodedSize> bytes{};
  lastError_ = readFileAt(host(), path, bytes.data(), bytes.size(), offset);
  if (lastError_ != kIoOk) return;
  LastReadRecord record;
  record.decodeFrom(bytes.data());
  // Marks are stored in 16 bits, so a larger value keeps only its low part: 65537 becomes 1.
  record.marks[board_ - 1] = static_cast<std::uint16_t>(value);
  record.encodeTo(bytes.data());
  lastError_ = writeFileAt(host(), path, bytes.data(), bytes.size(), offset);
}

namespace {

// The to-index and index records of a header as it stands.
void recordsOf(const Header& header, std::uint8_t* toIndex, std::uint8_t* index) {
  ShortText to = header.recipient;
  IndexRecord record{header.messageNumber, header.board};
  if ((header.msgAttributes & kMsgReceived) != 0) to = kReceivedMark;
  // Tested after the received flag, so the deleted mark wins when both are set. Only the index
  // record loses the number; the header keeps it, which lets removeMessage restore the index by
  // clearing the flag and writing again.
  if ((header.msgAttributes & kMsgDeleted) != 0) {
    to = kDeletedMark;
    record.number = kDeletedNumber;
  }
  encodeCounted(toIndex, kToIndexRecordSize, to);
  record.encodeTo(index);
}

}  // namespace

// All three records are derived from header_, which keeps them in agreement. With positioned set,
// n is not used, and the caller must have the files open and already standing at the right place.
// The first failure stops the rest, so the files may then differ.
ResultCode HudsonBase::writeRecordsAt(std::uint32_t n, bool positioned) {
  std::array<std::uint8_t, Header::kEncodedSize> headerBytes;
  std::array<std::uint8_t, kToIndexRecordSize> toIndexBytes;
  std::array<std::uint8_t, IndexRecord::kEncodedSize> indexBytes;
  header_.encodeTo(headerBytes.data());
  recordsOf(header_, toIndexBytes.data(), indexBytes.data());
  ResultCode result = positioned ? kIoOk : seekToHeaderIndex(n);
  if (result == kIoOk) result = put(*headerFile_, headerBytes.data(), headerBytes.size());
  if (result == kIoOk) result = put(*toIndexFile_, toIndexBytes.data(), toIndexBytes.size());
  if (result == kIoOk) result = put(*indexFile_, indexBytes.data(), indexBytes.size());
  return result;
}

// Takes no lock and leaves the counters alone, so deleting goes through removeMessage and not
// through setting the flag here. The outcome is left in lastError_.
void HudsonBase::updateHeader() {
  if (!open_) {
    lastError_ = kIoBadHandle;
    return;
  }
  // Only a record that exists is rewritten: past the end the three files
  // would grow out of step.
  lastError_ = headerIndex_ < indexRecordCount() ? writeRecordsAt(headerIndex_) : kIoReadFault;
}

ResultCode HudsonBase::removeMessage() {
  // Decides who finishes the job: under a caller's lock, neither the counters are written nor the
  // lock released here, since the caller's unlockBase does both.
  const bool lockedOnEntry = locked_;
  if (!lockBase()) return kHudsonLockFailed;
  ResultCode result = headerIndex_ < indexRecordCount() ? seekToHeaderIndex(headerIndex_)
                                                        : kIoReadFault;
  std::array<std::uint8_t, Header::kEncodedSize> bytes;
  // The header is read again from disk, so the deletion applies to the stored state. Changes to
  // header_ not yet stored by updateHeader are dropped.
  if (result == kIoOk) result = takeAll(*headerFile_, bytes.data(), bytes.size());
  // Taken after lockBase, so it holds the current counters, including changes a caller has made
  // under its own lock.
  const InfoRecord before = info_;
  bool marked = false;
  if (result == kIoOk) {
    header_.decodeFrom(bytes.data());
    pointsPending_ = true;
    textLoaded_ = false;
    // A message deleted already was uncounted then.
    if ((header_.msgAttributes & kMsgDeleted) == 0) {
      header_.msgAttributes |= kMsgDeleted;
      marked = true;
      result = writeRecordsAt(headerIndex_);
    }
  }
  if (marked && result == kIoOk) {
    // A count that is already 0 stays there instead of wrapping round to a huge value.
    if (info_.messageCount > 0) --info_.messageCount;
    if (header_.board >= 1 && header_.board <= kBoards && info_.boardCounts[header_.board - 1] > 0) {
      --info_.boardCounts[header_.board - 1];
    }
    if (!lockedOnEntry) result = writeInfo();
  }
  if (marked && result != kIoOk) {
    // The records go back to what they were, so that they agree with the
    // counters again; the message stays as it was.
    info_ = before;
    // Clearing the bit restores the old attributes exactly, because marked is set only when the
    // bit was clear before.
    header_.msgAttributes &= static_cast<std::uint8_t>(~kMsgDeleted);
    (void)writeRecordsAt(headerIndex_);
    if (!lockedOnEntry) (void)writeInfo();
  }
  // The lock is released on every path.
  if (!lockedOnEntry && releaseLock() != kIoOk && result == kIoOk) result = kHudsonLockFailed;
  if (result != kIoOk) lastError_ = result;
  return result;
}

}  // namespace tavrino
