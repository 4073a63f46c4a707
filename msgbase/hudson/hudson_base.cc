// HudsonBase: the directory as a whole: its files, creation, opening, the
// writers' lock, counts, export lists, last-read records, rewriting and
// removing a message.

#include "msgbase/hudson/hudson_base.h"

#include <algorithm>
#include <limits>

#include "base/coding.h"
#include "base/shared_file.h"
#include "msgbase/hudson/hudson_io.h"
#include "msgbase/positioned_io.h"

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

void HudsonBase::setLocation(const ShortText& location) {
  board_ = static_cast<std::uint16_t>(parseNumber(location.substr(0, kBoardDigits)));
  // The whole directory: a path cut short names another directory.
  directory_ = withSeparator(location.substr(kBoardDigits)).str();
}

std::string HudsonBase::filePath(const char* name) const { return directory_ + name; }

std::string HudsonBase::repairPrefix(const char* name) {
  return baseNameOf(host().resolvePath(filePath(name))) + ": ";
}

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
  // Creating over an existing file would lose messages.
  if (checkFileSet() != kHudsonFilesAbsent) return kHudsonBaseExists;
  return createFiles();
}

ResultCode HudsonBase::createFiles() {
  if (!directory_.empty() && !ensureDirectory(host(), ShortText(directory_))) {
    return kHudsonCannotCreate;
  }
  // Each record file only where none exists under any case of its name, and
  // never over one that another creator made meanwhile.
  for (const char* name : {kIndexFileName, kToIndexFileName, kHeaderFileName, kTextFileName}) {
    if (fileExists(host(), filePath(name))) continue;
    std::unique_ptr<File> file;
    const IoResult created = host().openFile(filePath(name), OpenMode::kCreateNew, file);
    if (created == kIoFileExists) continue;
    if (created != kIoOk) return created;
    if (const IoResult closed = file->close(); closed != kIoOk) return closed;
  }
  if (fileExists(host(), filePath(kInfoFileName))) return kIoOk;
  // The info file last, and whole before its name appears: a creation cut
  // short leaves only empty record files, which the next open completes.
  std::array<std::uint8_t, InfoRecord::kEncodedSize> bytes;
  InfoRecord{}.encodeTo(bytes.data());
  std::unique_ptr<File> info;
  IoResult result = host().createUnnamedFile(directory_, info);
  if (result == kIoOk) {
    result = tavrino::writeAt(*info, 0, bytes.data(), bytes.size());
    if (result == kIoOk) result = info->linkAs(filePath(kInfoFileName));
    // Another creator was first: its record is the same.
    if (result == kIoAccessDenied && fileExists(host(), filePath(kInfoFileName))) result = kIoOk;
    const IoResult closed = info->close();
    if (result != kIoNotSupported) return result == kIoOk ? closed : result;
  } else if (result != kIoNotSupported) {
    return result;
  }
  // Where the file system cannot name an unnamed file, a record cut short
  // by a kill is made whole by the next open.
  result = host().openFile(filePath(kInfoFileName), OpenMode::kCreateNew, info);
  if (result == kIoFileExists) return kIoOk;
  if (result != kIoOk) return result;
  result = tavrino::writeAt(*info, 0, bytes.data(), bytes.size());
  const IoResult closed = info->close();
  return result == kIoOk ? closed : result;
}

ResultCode HudsonBase::openBase() {
  clearRepairs();
  if (open_) return kIoOk;
  if (!boardValid()) return kHudsonBadBoard;
  const struct {
    const char* name;
    std::unique_ptr<File>* file;
  } files[] = {{kInfoFileName, &infoFile_},
               {kIndexFileName, &indexFile_},
               {kToIndexFileName, &toIndexFile_},
               {kTextFileName, &textFile_},
               {kHeaderFileName, &headerFile_}};
  // A creation cut short, by a kill or by a power cut that kept some of
  // the new names and not others, is completed as creation makes the
  // files: the record files that are missing empty, the info record whole.
  // What the files then disagree on, the repair below cuts back.
  std::string missing;
  int absent = 0;
  ResultCode result = kIoOk;
  for (int round = 0; round < 2; ++round) {
    for (const auto& f : files) {
      if (openExistingRetry(host(), filePath(f.name), kOpenReadWriteDenyNone, *f.file)) continue;
      const IoResult failed = lastFileError();
      if (failed != kIoFileNotFound && failed != kIoPathNotFound) {
        closeFiles();
        return failed;
      }
      if (round == 1) result = kHudsonInconsistent;
      if (round == 0) {
        missing += (missing.empty() ? "" : ", ") + std::string(f.name);
        ++absent;
      }
    }
    if (round == 1 || missing.empty()) break;
    closeFiles();
    if (const ResultCode created = createFiles(); created != kIoOk) return created;
    // No base yet is no repair.
    if (absent < 5) {
      noteRepair(repairPrefix(kInfoFileName) + "the files of a creation cut short completed (" +
                 missing + " made)");
    }
  }
  // A short info record is no error yet: it may be a creation cut short.
  const bool infoRead = result == kIoOk && readInfo() == kIoOk;
  FileSizes sizes;
  bool ahead = false;
  if (result == kIoOk) result = measureForWriting(sizes, infoRead, true, ahead);
  // Files that agree in size may still hold records of zeros, where a
  // power cut kept a later write and not this one: the last records tell.
  bool lossShown = false;
  if (result == kIoOk && infoRead && !needsRepair(sizes)) result = tailShowsLoss(sizes, lossShown);
  const bool sizesOff = result == kIoOk && (!infoRead || needsRepair(sizes) || lossShown ||
                                            (!missing.empty() && absent < 5));
  if (result == kIoOk && (sizesOff || ahead)) {
    // A writer of another process may be between the records of its save:
    // look again once no writer holds the base, and repair what is left.
    // A number above the highest alone is also what a writer leaves that
    // holds the lock over several saves and writes the info record at its
    // end: one attempt then, and while the lock is held the base is read
    // as it stands.
    result = sizesOff ? lockRangeRetry(host(), *infoFile_, kLockOffset, kLockLength)
                      : lockRange(*infoFile_, kLockOffset, kLockLength);
    if (result == kIoOk) {
      lock_.adopt();
      (void)readInfo();
      result = measureForWriting(sizes, true, true, ahead);
      lossShown = false;
      if (result == kIoOk && !ahead && !needsRepair(sizes)) result = tailShowsLoss(sizes, lossShown);
      if (result == kIoOk && (ahead || lossShown || needsRepair(sizes))) result = repairLocked();
      if (releaseLock() != kIoOk && result == kIoOk) result = kHudsonLockFailed;
    } else {
      result = sizesOff || result != kIoLockViolation ? kHudsonInconsistent : kIoOk;
    }
  }
  if (result == kIoOk && infoBytes_ < InfoRecord::kEncodedSize) result = kHudsonCannotCreate;
  if (result != kIoOk) {
    closeFiles();
    return result;
  }
  open_ = true;
  return kIoOk;
}

void HudsonBase::closeFiles() {
  for (std::unique_ptr<File>* file :
       {&indexFile_, &toIndexFile_, &textFile_, &headerFile_, &infoFile_}) {
    file->reset();
  }
  lock_.forget();
  forgetTextWindow();
}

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
  lock_.forget();
  open_ = false;
  forgetTextWindow();
  return first;
}

IoResult HudsonBase::readInfo() {
  if (!infoFile_) return kIoBadHandle;
  // One byte past the mark tells a marked file from a longer one.
  std::array<std::uint8_t, kMarkedInfoSize + 1> bytes{};
  std::size_t got = 0;
  const IoResult result = tavrino::readAt(*infoFile_, 0, bytes.data(), bytes.size(), got);
  if (result != kIoOk) return result;
  infoBytes_ = got;
  markedRecord_ = got == kMarkedInfoSize ? decodeFixed32(bytes.data() + InfoRecord::kEncodedSize)
                                         : kMarkNoRecord;
  if (got < InfoRecord::kEncodedSize) return kIoReadFault;
  info_.decodeFrom(bytes.data());
  return kIoOk;
}

IoResult HudsonBase::writeInfo() {
  if (!infoFile_) return kIoBadHandle;
  std::array<std::uint8_t, InfoRecord::kEncodedSize> bytes;
  info_.encodeTo(bytes.data());
  return tavrino::writeAt(*infoFile_, 0, bytes.data(), bytes.size());
}

IoResult HudsonBase::writeMark(std::uint32_t record) {
  std::array<std::uint8_t, kRewriteMarkSize> bytes;
  encodeFixed32(bytes.data(), record);
  const IoResult result =
      tavrino::writeAt(*infoFile_, InfoRecord::kEncodedSize, bytes.data(), bytes.size());
  infoBytes_ = kMarkedInfoSize;
  markedRecord_ = record;
  // A torn mark is no mark: cut off, the file is as it was.  One that
  // cannot be cut off is left to the next writer, which cuts it.
  if (result != kIoOk) (void)clearMark();
  return result;
}

IoResult HudsonBase::clearMark() {
  const IoResult result = infoFile_->truncate(InfoRecord::kEncodedSize);
  if (result == kIoOk) {
    infoBytes_ = InfoRecord::kEncodedSize;
    markedRecord_ = kMarkNoRecord;
  }
  return result;
}

IoResult HudsonBase::releaseLock() {
  if (!infoFile_) {
    lock_.forget();
    return kIoBadHandle;
  }
  return lock_.release();
}

bool HudsonBase::lockBase() {
  if (!lock_.held() && !infoFile_) return false;
  if (const IoResult result = lock_.lock(host()); result != kIoOk) {
    lastError_ = result;
    return false;
  }
  return true;
}

IoResult HudsonBase::lockTaken(bool& /*held*/) {
  // Other writers may have changed the counters since we last looked.
  if (const IoResult result = readInfo(); result != kIoOk) return result;
  lockFresh_ = true;
  return kIoOk;
}

// The record goes out before the lock is released, so that the next writer
// reads our counters; a failed write is reported, the lock is released all
// the same.
IoResult HudsonBase::writeBack() { return writeInfo(); }

bool HudsonBase::unlockBase() {
  if (!lock_.held()) return false;
  if (const IoResult result = lock_.unlock(); result != kIoOk) {
    lastError_ = result;
    return false;
  }
  return true;
}

// Every write is positioned, so the ends serve as sizes: the cheapest call
// that tells one.
IoResult HudsonBase::measure(FileSizes& sizes) {
  const std::pair<File*, std::uint64_t*> files[] = {{textFile_.get(), &sizes.text},
                                                    {headerFile_.get(), &sizes.header},
                                                    {toIndexFile_.get(), &sizes.toIndex},
                                                    {indexFile_.get(), &sizes.index}};
  for (const auto& [file, size] : files) {
    if (file == nullptr) return kIoBadHandle;
    if (const IoResult result = file->seekToEnd(*size); result != kIoOk) return result;
  }
  return kIoOk;
}

// A torn block at the end of the text file is no sign by itself: a save
// writes after it, and it may be the last block of a message.
bool HudsonBase::needsRepair(const FileSizes& sizes) const {
  const std::uint64_t headers = sizes.header / Header::kEncodedSize;
  return infoBytes_ != InfoRecord::kEncodedSize || sizes.header % Header::kEncodedSize != 0 ||
         sizes.toIndex != headers * kToIndexRecordSize ||
         sizes.index != headers * IndexRecord::kEncodedSize;
}

IoResult HudsonBase::measureForWriting(FileSizes& sizes, bool checkNumbers, bool exact,
                                       bool& ahead) {
  ahead = false;
  const std::pair<File*, std::uint64_t*> files[] = {{textFile_.get(), &sizes.text},
                                                    {headerFile_.get(), &sizes.header},
                                                    {toIndexFile_.get(), &sizes.toIndex}};
  for (const auto& [file, size] : files) {
    if (file == nullptr) return kIoBadHandle;
    if (const IoResult result = file->seekToEnd(*size); result != kIoOk) return result;
  }
  if (!indexFile_) return kIoBadHandle;
  const std::uint64_t headers = sizes.header / Header::kEncodedSize;
  // The index file's last record and, with it, its size: a read of one
  // record from the place of the last one the header file has.  A short
  // read is an index file that ends before it, which only a full look at
  // the sizes can tell more of.  A whole read is taken as the end: an
  // index record or a torn one beyond it is another writer's cut short,
  // which the next index record written overwrites.
  std::array<std::uint8_t, IndexRecord::kEncodedSize> probe{};
  std::size_t got = 0;
  IoResult result = kIoOk;
  if (headers > 0) {
    result = tavrino::readAt(*indexFile_, (headers - 1) * IndexRecord::kEncodedSize, probe.data(),
                             probe.size(), got);
    if (result != kIoOk) return result;
  }
  if (headers > 0 && got == probe.size() && !exact) {
    sizes.index = headers * IndexRecord::kEncodedSize;
  } else {
    result = indexFile_->seekToEnd(sizes.index);
    if (result != kIoOk) return result;
  }
  // A writer killed between its index record and the info record left a
  // number above the highest.
  if (!checkNumbers || headers == 0 || infoBytes_ < InfoRecord::kEncodedSize ||
      got != probe.size()) {
    return kIoOk;
  }
  std::uint16_t last = decodeFixed16(probe.data());
  if (last == kDeletedNumber) {
    // A deleted record keeps its number only in the header.
    result = readExactlyAt(*headerFile_, (headers - 1) * Header::kEncodedSize, probe.data(), 2);
    if (result != kIoOk) return result;
    last = decodeFixed16(probe.data());
  }
  ahead = last > info_.highestNumber;
  return kIoOk;
}

ResultCode HudsonBase::beginWrite(FileSizes& sizes) {
  // Inside the caller's lock the save takes no lock of its own.
  const bool lockedOnEntry = lock_.held();
  if (!lockedOnEntry && !lockBase()) return kHudsonLockFailed;
  // The numbers once for each taking of the lock.
  bool ahead = false;
  ResultCode result = measureForWriting(sizes, lockFresh_, false, ahead);
  lockFresh_ = false;
  if (result == kIoOk && (ahead || needsRepair(sizes))) {
    result = repairLocked();
    if (result == kIoOk) result = measure(sizes);
  }
  if (result != kIoOk) {
    lastError_ = result;
    if (!lockedOnEntry) (void)releaseLock();
  }
  return result;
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

IoResult HudsonBase::openOrCreate(const char* name, std::unique_ptr<File>& file, bool& created) {
  created = false;
  const std::string path = filePath(name);
  if (openExistingRetry(host(), path, kOpenReadWriteDenyNone, file)) return kIoOk;
  if (lastFileError() != kIoFileNotFound) return lastFileError();
  // Never over a file that another program made meanwhile.
  const IoResult result = host().openFile(path, OpenMode::kCreateNew, file);
  if (result == kIoOk) created = true;
  if (result != kIoFileExists) return result;
  return openExistingRetry(host(), path, kOpenReadWriteDenyNone, file) ? kIoOk : lastFileError();
}

ResultCode HudsonBase::appendExport(const char* name, std::uint16_t n, std::int64_t& sizeBefore) {
  std::unique_ptr<File> file;
  sizeBefore = -1;
  bool created = false;
  ResultCode result = openOrCreate(name, file, created);
  std::uint64_t end = 0;
  if (result == kIoOk && !created) result = file->seekToEnd(end);
  if (result == kIoOk) sizeBefore = static_cast<std::int64_t>(end);
  // A torn record left by a failed write is overwritten, not built on.
  std::array<std::uint8_t, kExportRecordSize> bytes;
  encodeFixed16(bytes.data(), n);
  if (result == kIoOk) {
    result = tavrino::writeAt(*file, end - end % kExportRecordSize, bytes.data(), bytes.size());
  }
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
  const std::uint64_t offset = lastReadOffset(user);
  std::unique_ptr<File> file;
  bool created = false;
  lastError_ = openOrCreate(kLastReadFileName, file, created);
  if (lastError_ != kIoOk) return;
  std::uint64_t size = 0;
  if (!created) lastError_ = file->seekToEnd(size);
  // What the file holds of the record; zeros for the rest, as a file grown
  // to hold it reads.
  std::array<std::uint8_t, LastReadRecord::kEncodedSize> before{};
  std::size_t got = 0;
  if (lastError_ == kIoOk && size > offset) {
    lastError_ = tavrino::readAt(*file, offset, before.data(), before.size(), got);
  }
  if (lastError_ == kIoOk) {
    LastReadRecord record;
    record.decodeFrom(before.data());
    record.marks[board_ - 1] = static_cast<std::uint16_t>(value);
    std::array<std::uint8_t, LastReadRecord::kEncodedSize> bytes;
    record.encodeTo(bytes.data());
    // One write: the records before it read as zeros where the file was
    // shorter, and a killed writer leaves the record old or new.
    lastError_ = tavrino::writeAt(*file, offset, bytes.data(), bytes.size());
    if (lastError_ != kIoOk) {
      // A write cut short: the file as it was.
      if (size < offset + bytes.size()) {
        (void)file->truncate(size);
      } else {
        (void)tavrino::writeAt(*file, offset, before.data(), before.size());
      }
    }
  }
  const IoResult closed = file->close();
  if (lastError_ == kIoOk) lastError_ = closed;
}

ResultCode HudsonBase::writeRecordsAt(std::uint32_t n) {
  std::array<std::uint8_t, Header::kEncodedSize> headerBytes;
  std::array<std::uint8_t, kToIndexRecordSize> toIndexBytes;
  std::array<std::uint8_t, IndexRecord::kEncodedSize> indexBytes;
  header_.encodeTo(headerBytes.data());
  recordsOf(header_, toIndexBytes.data(), indexBytes.data());
  // The header first: the other two follow from it, which is how a repair
  // finishes a rewrite cut short.
  ResultCode result = tavrino::writeAt(*headerFile_, std::uint64_t{n} * Header::kEncodedSize,
                                       headerBytes.data(), headerBytes.size());
  if (result == kIoOk) {
    result = tavrino::writeAt(*toIndexFile_, std::uint64_t{n} * kToIndexRecordSize,
                              toIndexBytes.data(), toIndexBytes.size());
  }
  if (result == kIoOk) {
    result = tavrino::writeAt(*indexFile_, std::uint64_t{n} * IndexRecord::kEncodedSize,
                              indexBytes.data(), indexBytes.size());
  }
  return result;
}

void HudsonBase::updateHeader() {
  if (!open_) {
    lastError_ = kIoBadHandle;
    return;
  }
  const bool lockedOnEntry = lock_.held();
  FileSizes sizes;
  ResultCode result = beginWrite(sizes);
  if (result != kIoOk) return;
  // Only a record that exists is rewritten: past the end the three files
  // would grow out of step.
  if (headerIndex_ >= sizes.index / IndexRecord::kEncodedSize) result = kIoReadFault;
  std::array<std::uint8_t, Header::kEncodedSize> stored;
  if (result == kIoOk) {
    result = readExactlyAt(*headerFile_, std::uint64_t{headerIndex_} * Header::kEncodedSize,
                           stored.data(), stored.size());
  }
  // A removal by another writer since the header was loaded stands: the
  // counters no longer count the message.
  if (result == kIoOk && (stored[24] & kMsgDeleted) != 0) header_.msgAttributes |= kMsgDeleted;
  if (result == kIoOk) result = writeMark(headerIndex_);
  if (result == kIoOk) result = writeRecordsAt(headerIndex_);
  // A rewrite cut short keeps its mark, and the next writer finishes it.
  if (result == kIoOk) result = clearMark();
  if (!lockedOnEntry && releaseLock() != kIoOk && result == kIoOk) result = kHudsonLockFailed;
  lastError_ = result;
}

ResultCode HudsonBase::removeMessage() {
  if (!open_) return kIoBadHandle;
  const bool lockedOnEntry = lock_.held();
  FileSizes sizes;
  ResultCode result = beginWrite(sizes);
  if (result != kIoOk) return result;
  if (headerIndex_ >= sizes.index / IndexRecord::kEncodedSize) result = kIoReadFault;
  std::array<std::uint8_t, Header::kEncodedSize> bytes;
  if (result == kIoOk) {
    result = readExactlyAt(*headerFile_, std::uint64_t{headerIndex_} * Header::kEncodedSize,
                           bytes.data(), bytes.size());
  }
  if (result == kIoOk) {
    header_.decodeFrom(bytes.data());
    pointsPending_ = true;
    textLoaded_ = false;
  }
  // A message deleted already was uncounted then.
  if (result == kIoOk && (header_.msgAttributes & kMsgDeleted) == 0) {
    // The mark first: from the first record rewritten until the counters
    // agree, a writer killed on the way leaves it for the next one.
    result = writeMark(headerIndex_);
    if (result == kIoOk) {
      const InfoRecord before = info_;
      header_.msgAttributes |= kMsgDeleted;
      result = writeRecordsAt(headerIndex_);
      if (result == kIoOk) {
        if (info_.messageCount > 0) --info_.messageCount;
        if (header_.board >= 1 && header_.board <= kBoards &&
            info_.boardCounts[header_.board - 1] > 0) {
          --info_.boardCounts[header_.board - 1];
        }
        result = writeInfo();
      }
      if (result == kIoOk) {
        result = clearMark();
      } else {
        // The records and counters as they were, so that the message stays;
        // what cannot be put back is left to the next writer by the mark.
        info_ = before;
        header_.msgAttributes &= static_cast<std::uint8_t>(~kMsgDeleted);
        if (writeRecordsAt(headerIndex_) == kIoOk && writeInfo() == kIoOk) (void)clearMark();
      }
    }
  }
  // The lock is released on every path.
  if (!lockedOnEntry && releaseLock() != kIoOk && result == kIoOk) result = kHudsonLockFailed;
  if (result != kIoOk) lastError_ = result;
  return result;
}

}  // namespace tavrino
