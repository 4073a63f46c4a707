// JamBase: the base as a whole: its files, creation, the lock, the index
// window, counts, last-read records, rewriting and removing a message.

#include "msgbase/jam/jam_base.h"

#include <algorithm>
#include <vector>

#include "base/coding.h"
#include "base/date_time.h"
#include "base/shared_file.h"
#include "msgbase/check_support.h"
#include "msgbase/factory.h"
#include "msgbase/file_window.h"
#include "msgbase/jam/jam_count.h"
#include "msgbase/jam/jam_io.h"
#include "msgbase/positioned_io.h"

namespace tavrino {

using namespace jam;

namespace {

// Window reloads start this many records before the wanted one, so that
// nearby steps either way need no further reads.
constexpr std::int32_t kWindowBackStep = 30;
// Last-read records are searched in blocks of this many.
constexpr std::size_t kLastReadBlock = 100;
// The sizes of the header file (0), the text file (1) and the index (2)
// among the sizes kept under the lock.
constexpr std::size_t kHeaderFileSlot = 0;
constexpr std::size_t kTextFileSlot = 1;
constexpr std::size_t kIndexFileSlot = 2;
// The most that saves cut short leave after the last header (by a kill one
// header, by a power cut the headers of the saves since the last flush):
// more than that was not left by saves, and is not cut.
constexpr std::uint64_t kLargestSaveLeftover = std::uint64_t{4} << 20;

// The counts of a fixed header found right (or written) for a header file
// and an index of these sizes.
struct CountedState {
  std::uint32_t activeCount = 0;
  std::uint32_t modificationCounter = 0;
  std::uint32_t baseMessageNumber = 0;
  std::uint64_t headerBytes = 0;
  std::uint64_t indexBytes = 0;
  bool operator==(const CountedState&) const = default;

  std::vector<std::uint64_t> asNote() const {
    return {activeCount, modificationCounter, baseMessageNumber, headerBytes, indexBytes};
  }
  static CountedState fromNote(const std::vector<std::uint64_t>& note) {
    if (note.size() != 5) return {};
    return {static_cast<std::uint32_t>(note[0]), static_cast<std::uint32_t>(note[1]),
            static_cast<std::uint32_t>(note[2]), note[3], note[4]};
  }
};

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

IoResult createEmptyJamBase(const std::string& basePath, const FixedHeader& header,
                            JamHeaderTurn turn, const JamFileMaker& make) {
  std::array<std::uint8_t, FixedHeader::kEncodedSize> bytes;
  header.encodeTo(bytes.data());
  const auto makeHeader = [&] {
    return make(basePath + kHeaderExtension,
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  if (turn == JamHeaderTurn::kFirst) {
    if (const IoResult result = makeHeader(); result != kIoOk) return result;
  }
  for (const char* extension : {kLastReadExtension, kTextExtension, kIndexExtension}) {
    if (const IoResult result = make(basePath + extension, {}); result != kIoOk) return result;
  }
  return turn == JamHeaderTurn::kLast ? makeHeader() : kIoOk;
}

ResultCode JamBase::createBase(std::uint16_t, std::uint16_t) {
  const std::string headerPath = filePath(kHeaderExtension);
  // The fixed header of an existing base holds its counts and base number;
  // creating over it would lose every stored message.
  if (fileExists(host(), headerPath)) return kJamBaseExists;
  // A failure here shows in the writes below.
  const std::string dir = directoryOf(basePath_.str());
  if (!dir.empty()) (void)ensureDirectory(host(), ShortText(dir));
  FixedHeader fixed;
  fixed.creationDate = nowSeconds();
  fixed.setCountCheck(0);
  // Companions that exist (an interrupted creation's) are kept; the header
  // file is linked into place whole, never over another one.
  const IoResult result = createEmptyJamBase(
      basePath_.str(), fixed, JamHeaderTurn::kLast,
      [&](const std::string& path, std::string_view bytes) {
        if (bytes.empty()) return writeFileBlock(host(), path, nullptr, 0);
        return writeNewFile(dir, path, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            bytes.size());
      });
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
  lock_.forget();
  // What this handle noted before holds no longer: the files may have been
  // changed since it closed them.
  counted_.clear();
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
  forgetReadWindows();
  scannedNumber_ = -1;
  textBytesSeen_ = -1;
  if (result == kIoOk) checkCountsAtOpen();
  return result;
}

ResultCode JamBase::closeBase() {
  OpenFileCache* cache = OpenFileCache::current();
  if (cache != nullptr && headerFile_ && textFile_ && indexFile_) {
    // The files wait in the cache for the next handle of the base; a lock
    // still held is released as a close would release it.
    (void)lock_.release();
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
  lock_.forget();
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
  if (result == kIoOk && lock_.held()) {
    lockedSizes_[which] = bytes;
    sizeKnown_[which] = true;
  }
  return result;
}

void JamBase::forgetLockedSizes() { sizeKnown_.fill(false); }

std::uint64_t JamBase::recordsUnderLock() {
  std::uint64_t bytes = 0;
  // Unknown, a check for no records: the next look finds it wrong and
  // counts.
  if (!indexFile_ || sizeUnderLock(kIndexFileSlot, *indexFile_, bytes) != kIoOk) return 0;
  return bytes / IndexRecord::kEncodedSize;
}

// The counts.
//
// The check needs no more than the fixed header and two sizes while the
// base is as this run last found it right or left it, and the last window
// of index records, their headers and the ends of their texts otherwise.
// Counting the whole base is for a base that shows the mark of an
// interrupted operation or of a power cut.

// The note is the handle's, and the current OpenFileCache's for the
// handles after it: a run's handles come and go, the note stays with the
// run.  It lives no longer (a later run finds the files as a power cut or
// another program may have left them).

void JamBase::rememberCounts(std::uint64_t headerBytes, std::uint64_t indexBytes) {
  const CountedState state = countedState(fixed_, headerBytes, indexBytes);
  counted_ = state.asNote();
  if (OpenFileCache* cache = OpenFileCache::current()) cache->setNote(basePath_.str(), counted_);
}

void JamBase::rememberCountsAsLocked() {
  if (sizeKnown_[kHeaderFileSlot] && sizeKnown_[kIndexFileSlot]) {
    rememberCounts(lockedSizes_[kHeaderFileSlot], lockedSizes_[kIndexFileSlot]);
  } else {
    forgetCounts();
  }
}

void JamBase::forgetCounts() {
  counted_.clear();
  if (OpenFileCache* cache = OpenFileCache::current()) cache->forgetNote(basePath_.str());
}

bool JamBase::rememberedState(std::vector<std::uint64_t>& note) const {
  if (!counted_.empty()) {
    note = counted_;
    return true;
  }
  const OpenFileCache* cache = OpenFileCache::current();
  const std::vector<std::uint64_t>* kept =
      cache != nullptr ? cache->note(basePath_.str()) : nullptr;
  if (kept == nullptr) return false;
  note = *kept;
  return true;
}

bool JamBase::countsRemembered(std::uint64_t headerBytes, std::uint64_t indexBytes) const {
  std::vector<std::uint64_t> note;
  return rememberedState(note) &&
         CountedState::fromNote(note) == countedState(fixed_, headerBytes, indexBytes);
}

bool JamBase::fixedHeaderRemembered() const {
  std::vector<std::uint64_t> note;
  if (!rememberedState(note)) return false;
  const CountedState state = CountedState::fromNote(note);
  return state == countedState(fixed_, state.headerBytes, state.indexBytes);
}

JamBase::CountVerdict JamBase::countsBeyondDoubt(std::uint64_t headerBytes,
                                                 std::uint64_t textBytes,
                                                 std::uint64_t indexBytes) {
  if (indexBytes % IndexRecord::kEncodedSize != 0) return CountVerdict::kDoubtful;
  MessageWalk walk(*headerFile_, headerBytes, *textFile_, textBytes, *indexFile_, indexBytes,
                   fixed_.baseMessageNumber, true);
  const std::uint64_t records = walk.records();
  if (fixed_.activeCount > records) return CountVerdict::kDoubtful;
  // The last records of the index, where an interrupted save, or the
  // writes a power cut lost, would show.
  const std::uint64_t first = records > kWindowRecords ? records - kWindowRecords : 0;
  CountCheck check;
  const bool checked = fixed_.countCheck(check);
  bool pointing = false;
  bool seen = false;
  bool bad = false;
  std::uint64_t active = 0;
  std::uint64_t activeSinceCheck = 0;
  std::uint64_t headersEnd = FixedHeader::kEncodedSize;
  for (std::uint64_t k = records; k-- > first;) {
    IndexRecord record;
    MessageCheck found;
    if (!walk.check(k, record, found)) return CountVerdict::kUnknown;
    switch (found.state) {
      case MessageCheck::State::kEmpty:
        break;
      case MessageCheck::State::kStray:
        // After the last record that points at a header such records are
        // no save's (a lost write reads as zeros only before a later one
        // that was kept): damage for the checker to report, and no reason
        // to count the whole base, which may be gigabytes of nothing.
        if (!pointing) return CountVerdict::kRight;
        bad = true;
        break;
      case MessageCheck::State::kBroken:
        pointing = true;
        bad = true;
        break;
      case MessageCheck::State::kWhole:
        pointing = true;
        seen = true;
        headersEnd = std::max(headersEnd, found.headerEnd);
        if (found.active) {
          ++active;
          if (checked && k >= check.records) ++activeSinceCheck;
        }
        break;
    }
  }
  // A window with no whole message, and records before it, is damage past
  // what saves cut short leave: the checker's too.
  if (bad) return !seen && first > 0 ? CountVerdict::kRight : CountVerdict::kDoubtful;
  // No record of the window points at a header: only a base without any
  // header can be taken as it is.
  if (!seen) {
    return first == 0 && fixed_.activeCount == 0 && headerBytes == FixedHeader::kEncodedSize
               ? CountVerdict::kRight
               : CountVerdict::kDoubtful;
  }
  // Bytes after the last header are what a save cut short left.
  if (headersEnd != headerBytes) return CountVerdict::kDoubtful;
  // The window is the whole index: the count is what it counts.
  if (first == 0) {
    return active == fixed_.activeCount ? CountVerdict::kRight : CountVerdict::kDoubtful;
  }
  // Beyond the window the count check vouches for the count: the fixed
  // header was written for this index, or other writers have since only
  // saved (one record and one count each), all within the window.
  if (!checked) return CountVerdict::kDoubtful;
  if (check.records == records && check.modificationCounter == fixed_.modificationCounter &&
      check.activeCount == fixed_.activeCount) {
    return CountVerdict::kRight;
  }
  const std::uint64_t added = records - check.records;
  return check.records >= first && check.records < records &&
                 fixed_.modificationCounter - check.modificationCounter == added &&
                 fixed_.activeCount == check.activeCount + activeSinceCheck
             ? CountVerdict::kRight
             : CountVerdict::kDoubtful;
}

IoResult JamBase::recount(std::uint64_t& headerBytes, std::uint64_t textBytes,
                          std::uint64_t& indexBytes) {
  MessageWalk walk(*headerFile_, headerBytes, *textFile_, textBytes, *indexFile_, indexBytes,
                   fixed_.baseMessageNumber);
  const std::uint64_t records = walk.records();
  const std::uint64_t torn = indexBytes % IndexRecord::kEncodedSize;
  // The records up to the last one that stands for a whole message or for
  // none, and what stands after it: how many, and whether records pointing
  // into the fixed header end it (a lost write reads as zeros only before
  // a later one that was kept).
  std::uint64_t keep = 0;
  std::uint64_t tailBad = 0;
  bool tailEndsStray = false;
  // The last record before keep that stands for no whole message.
  std::uint64_t lastBad = 0;
  bool anyBad = false;
  std::uint64_t active = 0;
  std::uint64_t headersEnd = FixedHeader::kEncodedSize;
  for (std::uint64_t k = 0; k < records; ++k) {
    IndexRecord record;
    MessageCheck found;
    if (!walk.check(k, record, found)) return walk.error();
    if (found.state == MessageCheck::State::kWhole || found.state == MessageCheck::State::kEmpty) {
      if (tailBad > 0) {
        lastBad = k - 1;
        anyBad = true;
      }
      keep = k + 1;
      tailBad = 0;
      tailEndsStray = false;
      if (found.state == MessageCheck::State::kWhole) {
        headersEnd = std::max(headersEnd, found.headerEnd);
        if (found.active) ++active;
      }
    } else {
      ++tailBad;
      tailEndsStray = found.state == MessageCheck::State::kStray;
    }
  }
  // Under the lock nobody is in the middle of a save: records after the
  // last whole message are those of saves cut short (their headers or
  // texts never reached the disk), and go, unless records pointing into the
  // fixed header end the index (those are no save's), or there are more of
  // them than the check of the counts looks at: they stay for the checker.
  // Before the last whole message, a
  // record that stands for no whole message is cleared, as far back as the
  // check of the counts looks: further back lies older damage, the
  // checker's.
  const std::uint64_t kept =
      tailBad > 0 && !tailEndsStray && tailBad <= kWindowRecords ? keep : records;
  const std::uint64_t clearFrom = keep > kWindowRecords ? keep - kWindowRecords : 0;
  const bool clearing = anyBad && lastBad >= clearFrom;
  const bool countWrong = fixed_.activeCount != active;

  // The count first: what is cut below is the mark by which a wrong count
  // is known, so it goes only once the count is right on disk (killed in
  // between, the next check counts again and finds it right).
  if (countWrong || clearing || kept < records || torn != 0) {
    const std::uint32_t was = fixed_.activeCount;
    fixed_.activeCount = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(active, std::numeric_limits<std::uint32_t>::max()));
    ++fixed_.modificationCounter;
    const IoResult written = writeFixedHeader(kept);
    // The outermost unlock tries once more.
    fixedDirty_ = written != kIoOk;
    if (written != kIoOk) return written;
    if (countWrong) {
      noteRepair(foundName(kHeaderExtension) + ": active count " + std::to_string(was) +
                 " set to " + std::to_string(fixed_.activeCount) +
                 ", the messages the index holds");
    }
  }
  if (clearing) {
    std::uint64_t cleared = 0;
    std::array<std::uint8_t, IndexRecord::kEncodedSize> none;
    IndexRecord{}.encodeTo(none.data());
    MessageWalk again(*headerFile_, headerBytes, *textFile_, textBytes, *indexFile_, indexBytes,
                      fixed_.baseMessageNumber);
    for (std::uint64_t k = clearFrom; k < keep; ++k) {
      IndexRecord record;
      MessageCheck found;
      if (!again.check(k, record, found)) return again.error();
      if (found.state == MessageCheck::State::kWhole ||
          found.state == MessageCheck::State::kEmpty) {
        continue;
      }
      if (const IoResult written =
              writeAt(*indexFile_, k * IndexRecord::kEncodedSize, none.data(), none.size());
          written != kIoOk) {
        return written;
      }
      ++cleared;
    }
    noteRepair(foundName(kIndexExtension) + ": " + checking::counted(cleared, "index record") +
               " of messages that never reached the disk whole cleared");
  }
  if (torn != 0 || kept < records) {
    const std::uint64_t bytes = kept * IndexRecord::kEncodedSize;
    if (const IoResult cut = indexFile_->truncate(bytes); cut != kIoOk) return cut;
    indexBytes = bytes;
    lockedSizes_[kIndexFileSlot] = indexBytes;
    if (torn != 0) {
      noteRepair(foundName(kIndexExtension) + ": a torn index record of " +
                 std::to_string(torn) + " bytes at the end cut off");
    }
    if (kept < records) {
      noteRepair(foundName(kIndexExtension) + ": " +
                 checking::counted(records - kept, "index record") +
                 " at the end cut off (their messages never reached the disk whole)");
    }
  }
  if (headerBytes > headersEnd &&
      isSaveLeftover(headersEnd, headerBytes,
                     static_cast<std::uint64_t>(fixed_.baseMessageNumber) + kept)) {
    const std::uint64_t extra = headerBytes - headersEnd;
    if (const IoResult cut = headerFile_->truncate(headersEnd); cut != kIoOk) return cut;
    headerBytes = headersEnd;
    lockedSizes_[kHeaderFileSlot] = headerBytes;
    noteRepair(foundName(kHeaderExtension) + ": " + std::to_string(extra) +
               " bytes after the last message header cut off (left by an interrupted save)");
  }
  return kIoOk;
}

bool JamBase::isSaveLeftover(std::uint64_t from, std::uint64_t headerBytes, std::uint64_t next) {
  if (headerBytes - from > kLargestSaveLeftover) return false;
  // Headers of the numbers from next on, each whole or the last one cut
  // short, and the zeros of header writes that were lost: what saves cut
  // short leave.  A removed message's header (no record points at it) has
  // a number below next, and stays.
  FileWindow window(*headerFile_, headerBytes);
  for (std::uint64_t at = from; at < headerBytes;) {
    if (headerBytes - at < MessageHeader::kEncodedSize) return true;
    const std::uint8_t* bytes = window.at(at, MessageHeader::kEncodedSize);
    if (bytes == nullptr) return false;
    if (bytes[0] == 0) {
      ++at;
      continue;
    }
    MessageHeader header;
    header.decodeFrom(bytes);
    if (header.signature != kSignature || header.messageNumber < next) return false;
    at += MessageHeader::kEncodedSize + std::uint64_t{header.subfieldLength};
  }
  return true;
}

void JamBase::checkCountsAtOpen() {
  if (!headerFile_ || !indexFile_) return;
  // Files this run kept open since it last left the base or found it
  // right, with the fixed header as it was then: a save or removal cut
  // short since then changed the fixed header, or shows to the check under
  // the lock that every write takes.
  if (keptFiles_ && fixedHeaderRemembered()) return;
  std::uint64_t headerBytes = 0;
  std::uint64_t indexBytes = 0;
  std::uint64_t textBytes = 0;
  if (headerFile_->size(headerBytes) != kIoOk || indexFile_->size(indexBytes) != kIoOk) return;
  if (countsRemembered(headerBytes, indexBytes)) return;
  if (!textFile_ || textFile_->size(textBytes) != kIoOk) return;
  switch (countsBeyondDoubt(headerBytes, textBytes, indexBytes)) {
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
  std::uint64_t textBytes = 0;
  if (sizeUnderLock(kHeaderFileSlot, *headerFile_, headerBytes) != kIoOk ||
      sizeUnderLock(kIndexFileSlot, *indexFile_, indexBytes) != kIoOk) {
    // The save finds the sizes failing too, and stores nothing.
    forgetLockedSizes();
    forgetCounts();
    return;
  }
  if (countsRemembered(headerBytes, indexBytes)) return;
  if (!textFile_ || sizeUnderLock(kTextFileSlot, *textFile_, textBytes) != kIoOk) {
    forgetLockedSizes();
    forgetCounts();
    return;
  }
  const CountVerdict verdict = countsBeyondDoubt(headerBytes, textBytes, indexBytes);
  if (verdict == CountVerdict::kUnknown ||
      (verdict == CountVerdict::kDoubtful &&
       recount(headerBytes, textBytes, indexBytes) != kIoOk)) {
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

IoResult JamBase::writeFixedHeader(std::uint64_t records) {
  if (!headerFile_) return kIoBadHandle;
  fixedRecords_ = records;
  fixed_.setCountCheck(static_cast<std::uint32_t>(
      std::min<std::uint64_t>(records, std::numeric_limits<std::uint32_t>::max())));
  std::array<std::uint8_t, FixedHeader::kEncodedSize> bytes;
  fixed_.encodeTo(bytes.data());
  return writeAt(*headerFile_, 0, bytes.data(), bytes.size());
}

bool JamBase::lockBase() {
  if (lock_.held()) return lock_.lock(host()) == kIoOk;
  if (!headerFile_) return false;
  if (const IoResult result = lock_.lock(host()); result != kIoOk) {
    lastError_ = result;
    return false;
  }
  return true;
}

IoResult JamBase::lockTaken(bool& held) {
  // Files kept open across handles may have been replaced by another
  // program (a packer writes a new base and renames it over the old one):
  // the base's files are then opened again, and locked afresh.
  forgetLockedSizes();
  if (keptFiles_ && filesReplaced()) {
    keptFiles_ = false;
    (void)unlockRange(*headerFile_, kLockOffset, kLockLength);
    held = false;
    for (std::unique_ptr<File>* file : {&headerFile_, &textFile_, &indexFile_}) file->reset();
    forgetIndexWindow();
    readStart_ = -10;
    readFill_ = 0;
    if (const IoResult opened = openFiles(); opened != kIoOk) return opened;
    if (const IoResult result = lock_.retake(host()); result != kIoOk) return result;
    held = true;
  }
  // Other writers may have changed the counts since we last looked.
  if (const IoResult result = readFixedHeader(); result != kIoOk) return result;
  fixedDirty_ = false;
  // A repair under the lock may cut what a scan read, and what was read
  // before it may have changed since: read again under it.
  scannedNumber_ = -1;
  forgetReadWindows();
  if (indexFile_) checkCountsUnderLock();
  forgetReadWindows();
  return kIoOk;
}

IoResult JamBase::writeBack() {
  forgetLockedSizes();
  // Without the lock the scan's sizes are looked up afresh.
  forgetReadWindows();
  // Counts not yet on disk go out before the lock is released, so the next
  // writer reads ours, not the ones before them.
  const IoResult written = fixedDirty_ ? writeFixedHeader(fixedRecords_) : kIoOk;
  if (fixedDirty_) forgetCounts();
  fixedDirty_ = false;
  return written;
}

bool JamBase::unlockBase() {
  // Without the lock our copy of the fixed header may be stale: writing it
  // could undo what other writers counted.
  if (!lock_.held() || !headerFile_) return false;
  if (const IoResult result = lock_.unlock(); result != kIoOk) {
    lastError_ = result;
    return false;
  }
  return true;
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
    // A read that ended early found the end of the index: the scan goes by
    // it from now on.
    if (got < bytes.size() && scanRecords_ >= 0 && !lock_.held()) {
      scanRecords_ = windowStart_ + static_cast<std::int64_t>(windowCount_);
    }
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
    forgetReadWindows();
  }
  (void)unlockBase();
}

template <typename Apply, typename Undo>
ResultCode JamBase::changeCountAround(int delta, Apply&& apply, Undo&& undo) {
  const FixedHeader before = fixed_;
  const std::uint64_t records = recordsUnderLock();
  // First the count that no base holds, and the grown counter: killed from
  // here to the last write, the operation leaves a count that the next
  // check sees to be wrong.
  fixed_.activeCount = kJamCountBeingChanged;
  ++fixed_.modificationCounter;
  ResultCode result = writeFixedHeader(records);
  if (result != kIoOk) {
    // Nothing else was written: the fixed header is put back (by the
    // outermost unlock, where that fails now).
    fixed_ = before;
    fixedDirty_ = writeFixedHeader(records) != kIoOk;
    forgetCounts();
    return result;
  }
  result = apply();
  if (result == kIoOk) {
    fixed_ = before;
    if (delta < 0 && fixed_.activeCount > 0) --fixed_.activeCount;
    if (delta > 0) ++fixed_.activeCount;
    ++fixed_.modificationCounter;
    result = writeFixedHeader(records);
    if (result == kIoOk) {
      rememberCountsAsLocked();
      return kIoOk;
    }
  }
  // Taken back: the change, then the counts.  Where the change cannot be
  // taken back the count being changed stays on disk, for the next check
  // to count the base anew.
  fixed_ = before;
  fixedDirty_ = undo() == kIoOk && writeFixedHeader(records) != kIoOk;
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
    result = removeIndexed(record);
  } else if (record.headerOffset >= 0) {
    result = removeByHeader(record);
  }
  if (result == kIoOk) {
    if (loaded) setAttribute(kAttrDeleted, true);
  } else {
    lastError_ = result;
  }
  forgetReadWindows();
  (void)unlockBase();
  return result;
}

namespace {

// Writes the attributes field of the header a record points at.
IoResult writeStoredAttributes(File& headerFile, const IndexRecord& record,
                               std::uint32_t attributes) {
  constexpr std::uint64_t kAttributesField = 52;
  std::array<std::uint8_t, 4> field;
  encodeFixed32(field.data(), attributes);
  return writeAt(headerFile, static_cast<std::uint64_t>(record.headerOffset) + kAttributesField,
                 field.data(), field.size());
}

}  // namespace

IoResult JamBase::readStoredHeader(const IndexRecord& record, std::uint64_t& headerBytes,
                                   std::optional<FileWindow>& window, MessageHeader& stored,
                                   bool& found) {
  found = false;
  if (const IoResult result = sizeUnderLock(kHeaderFileSlot, *headerFile_, headerBytes);
      result != kIoOk) {
    return result;
  }
  window.emplace(*headerFile_, headerBytes);
  if (!pointsIntoHeaders(record, headerBytes)) return kIoOk;
  const std::uint8_t* bytes =
      window->at(static_cast<std::uint64_t>(record.headerOffset), MessageHeader::kEncodedSize);
  if (bytes == nullptr) return window->error() != kIoOk ? window->error() : kIoReadFault;
  stored.decodeFrom(bytes);
  found = stored.signature == kSignature;
  return kIoOk;
}

ResultCode JamBase::removeIndexed(const IndexRecord& record) {
  // The stored header gets the deleted attribute as well as the record its
  // CRC FFFFFFFF: other readers go by the one or the other.  A header that
  // is not this message's (damage, for the checker) is not written.
  std::uint64_t headerBytes = 0;
  std::optional<FileWindow> window;
  MessageHeader stored;
  bool found = false;
  if (const IoResult read = readStoredHeader(record, headerBytes, window, stored, found);
      read != kIoOk) {
    return read;
  }
  const bool markHeader =
      found && static_cast<std::int64_t>(stored.messageNumber) == currentNumber_;
  // Removed by its header already (by another program, or by a removal of
  // ours cut short after its header): the count knows it.
  if (markHeader && (stored.attributes & kAttrDeleted) != 0) return kIoOk;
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
  // The header first: killed between the two writes, the message is
  // removed for every reader, and the count (being changed) is set anew
  // from either mark.
  const ResultCode result = changeCountAround(
      -1,
      [&] {
        const ResultCode header =
            markHeader
                ? writeStoredAttributes(*headerFile_, record, stored.attributes | kAttrDeleted)
                : kIoOk;
        return header != kIoOk ? header : writeRecord(removed);
      },
      [&] {
        const ResultCode index = writeRecord(record);
        const ResultCode header =
            markHeader ? writeStoredAttributes(*headerFile_, record, stored.attributes) : kIoOk;
        return index != kIoOk ? index : header;
      });
  window_[static_cast<std::size_t>(r - windowStart_)] = result == kIoOk ? removed : record;
  return result;
}

ResultCode JamBase::removeByHeader(const IndexRecord& record) {
  // The record cannot say "removed" for a message saved without a
  // recipient (its CRC says so already): the header's deleted attribute
  // does.
  std::uint64_t headerBytes = 0;
  std::optional<FileWindow> window;
  MessageHeader stored;
  bool found = false;
  if (const IoResult read = readStoredHeader(record, headerBytes, window, stored, found);
      read != kIoOk) {
    return read;
  }
  // No message at all.
  if (!found) return kIoOk;
  const std::uint64_t subfieldStart =
      static_cast<std::uint64_t>(record.headerOffset) + MessageHeader::kEncodedSize;
  const SubfieldSummary subfields = summarizeSubfields(
      *window, subfieldStart,
      std::min<std::uint64_t>(stored.subfieldLength, headerBytes - subfieldStart));
  if (subfields.error != kIoOk) return subfields.error;
  // Removed already.
  if (!countsAsActive(record, stored, subfields.recipientCrc)) return kIoOk;
  const auto writeAttributes = [&](std::uint32_t attributes) {
    return writeStoredAttributes(*headerFile_, record, attributes);
  };
  return changeCountAround(
      -1, [&] { return writeAttributes(stored.attributes | kAttrDeleted); },
      [&] { return writeAttributes(stored.attributes); });
}

}  // namespace tavrino
