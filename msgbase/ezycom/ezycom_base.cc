// EzycomBase: the area as a whole: its location and files, creation,
// opening, the header records, rewriting and removing a message, counts
// and the last-read marks.

#include "msgbase/ezycom/ezycom_base.h"

#include <algorithm>

#include "base/coding.h"
#include "base/shared_file.h"
#include "msgbase/jam/jam_io.h"

namespace tavrino {

using namespace ezycom;
using jam::readAt;
using jam::writeAt;

namespace {

constexpr std::size_t kAreaDigits = 4;
constexpr std::int64_t kRecordSize = static_cast<std::int64_t>(MessageHeader::kEncodedSize);

// A file the caller may leave missing: not found, or its directory missing.
bool isMissing(IoResult result) {
  return result == kIoFileNotFound || result == kIoPathNotFound;
}

}  // namespace

EzycomBase::EzycomBase(Host& host) : MessageBase(host) {}

EzycomBase::~EzycomBase() = default;

void EzycomBase::setLocation(const ShortText& location) {
  areaNumber_ = parseNumber(location.substr(0, kAreaDigits));
  // The whole directory: one cut short would name another area's files.
  messageDir_ = withSeparator(location.substr(kAreaDigits));
  textPath_.clear();
  areaDir_.clear();
}

void EzycomBase::setSystemDirectory(const ShortText& directory) {
  systemDir_ = withSeparator(directory);
}

void EzycomBase::setLastReadRecordSize(std::uint32_t bytes) { lastReadRecordSize_ = bytes; }

bool EzycomBase::areaValid() const { return areaNumber_ >= kFirstArea && areaNumber_ <= kLastArea; }

std::string EzycomBase::areaDirectory() {
  // Looked up once per opening (and again after the creation made it).
  if (areaDir_.empty()) {
    const std::string named = messageDir_.str() + kAreaDirPrefix +
                              std::to_string((areaNumber_ - 1) / kAreasPerGroup + 1);
    areaDir_ = host().resolvePath(named) + kPathSeparator;
  }
  return areaDir_;
}

std::string EzycomBase::areaFileName(const char* prefix) const {
  return prefix + rightAlign(formatNumber(areaNumber_), '0', 3).str() + kAreaFileExtension;
}

std::string EzycomBase::headerPath() { return areaDirectory() + areaFileName(kHeaderFilePrefix); }

std::string EzycomBase::textPath() { return areaDirectory() + areaFileName(kTextFilePrefix); }

std::string EzycomBase::lastReadPath() const { return systemDir_.str() + kLastReadFileName; }

bool EzycomBase::baseExists() { return areaValid() && fileExists(host(), headerPath()); }

ResultCode EzycomBase::createBase(std::uint16_t, std::uint16_t) {
  if (!areaValid()) return kEzycomBadArea;
  areaDir_.clear();
  std::string dir = areaDirectory();
  if (!host().directoryExists(dir)) {
    // A failure shows in the creation of the files below.
    (void)ensureDirectory(host(), ShortText(dir));
    areaDir_.clear();
    dir = areaDirectory();
  }
  // Emptying an existing header file would lose every message of the area.
  const std::string header = dir + areaFileName(kHeaderFilePrefix);
  if (fileExists(host(), header)) return kEzycomBaseExists;
  // The header file says that the area exists (openBase creates only what
  // lacks it), so it comes last: killed on the way, the creation leaves
  // files that the next one keeps and completes.  The shared files are a
  // courtesy to other programs: their failures do not make the area
  // unusable.
  const std::string shared = messageDir_.str();
  if (!fileExists(host(), shared + kFastFileName)) {
    (void)writeFileBlock(host(), shared + kFastFileName, nullptr, 0);
  }
  if (!fileExists(host(), shared + kExportFileName)) {
    (void)extendFile(host(), shared + kExportFileName, kExportFileSize);
  }
  if (!fileExists(host(), shared + kCountFileName)) {
    (void)extendFile(host(), shared + kCountFileName, kCountFileSize);
  }
  IoResult result = writeFileBlock(host(), dir + areaFileName(kTextFilePrefix), nullptr, 0);
  if (result == kIoOk) result = writeFileBlock(host(), header, nullptr, 0);
  return result;
}

ResultCode EzycomBase::openBase() {
  clearRepairs();
  lastError_ = kIoOk;
  if (!areaValid()) return lastError_ = kEzycomBadArea;
  areaDir_.clear();
  // The header file is opened as it is; only where it is missing is the
  // area made (openBase creates what lacks it).
  bool opened = openExistingRetry(host(), headerPath(), kOpenReadWriteDenyNone, headerFile_);
  if (!opened && isMissing(lastFileError())) {
    (void)createBase(0, 0);
    opened = openExistingRetry(host(), headerPath(), kOpenReadWriteDenyNone, headerFile_);
  }
  // Found once: the text file is opened once for reading and saving.
  textPath_ = host().resolvePath(textPath());
  opened = opened && openTextFile();
  if (!opened && headerFile_ && isMissing(lastFileError())) {
    // A header file without its text file: a creation cut short (or a
    // power cut that kept the one name and not the other).  The text file
    // is made as the creation makes it; headers whose texts it lacks are
    // the repair's below.
    if (writeFileBlock(host(), textPath_, nullptr, 0) == kIoOk) {
      noteRepair(baseNameOf(textPath_) +
                 ": made, as the area's creation makes it (it had not been made)");
      textPath_ = host().resolvePath(textPath());
      opened = openTextFile();
    }
  }
  if (!opened) {
    lastError_ = lastFileError();
    headerFile_.reset();
    textReader_.reset();
    return lastError_;
  }
  forgetWindow();
  records_ = 0;
  readerPosition_ = -1;
  textFileSize_ = -1;
  countedHeaderEnd_ = -1;
  countedTextEnd_ = -1;
  (void)refreshRecordCount();
  checkAreaAtOpen();
  lastError_ = kIoOk;
  return kIoOk;
}

bool EzycomBase::readCountWord(std::uint16_t& word) {
  word = 0;
  if (!count_.file) return true;
  std::array<std::uint8_t, 2> bytes{};
  std::size_t got = 0;
  lastError_ = readAt(*count_.file, 2u * static_cast<std::uint32_t>(areaNumber_ - 1), bytes.data(),
                      bytes.size(), got);
  if (lastError_ != kIoOk) return false;
  // A word past the end of the file counts as 0.
  if (got == bytes.size()) word = decodeFixed16(bytes.data());
  return true;
}

IoResult EzycomBase::writeCountWord(std::int64_t records) {
  std::array<std::uint8_t, 2> bytes;
  encodeFixed16(bytes.data(), static_cast<std::uint16_t>(records));
  return writeAt(*count_.file, 2u * static_cast<std::uint32_t>(areaNumber_ - 1), bytes.data(),
                 bytes.size());
}

ResultCode EzycomBase::closeBase() {
  ResultCode first = kIoOk;
  for (std::unique_ptr<File>* file :
       {&headerFile_, &textReader_, &textWriter_, &fast_.file, &export_.file, &count_.file}) {
    if (!*file) continue;
    const IoResult result = (*file)->close();
    file->reset();
    if (first == kIoOk) first = result;
  }
  readerPosition_ = -1;
  textFileSize_ = -1;
  // Closing the text writer gave the turn up.
  lock_.forget();
  return first;
}

bool EzycomBase::openTextFile() {
  if (textReader_) return true;
  textWritable_ = openExistingRetry(host(), textPath_, kOpenReadWriteDenyNone, textReader_);
  if (textWritable_) return true;
  textReader_.reset();
  // A text file this process may not write is read all the same; a save
  // then reports why it cannot write it.
  if (lastFileError() != kIoAccessDenied) return false;
  return openExistingRetry(host(), textPath_, kOpenReadDenyNone, textReader_);
}

File* EzycomBase::textWriter() {
  if (textReader_ && textWritable_) return textReader_.get();
  return textWriter_.get();
}

bool EzycomBase::openShared(SharedFile& shared, bool append) {
  if (shared.file) return true;
  // Opened as it is: a file the message directory lacks is passed over.
  const std::string path = messageDir_.str() + shared.name;
  // Appends from the writers of every area meet in the fast file: only an
  // append at the end as the system sees it keeps them from overwriting
  // each other's records.
  const IoResult result =
      append ? host().openFile(path, OpenMode::kAppend, shared.file)
             : (openExistingRetry(host(), path, kOpenReadWriteDenyNone, shared.file)
                    ? kIoOk
                    : lastFileError());
  if (result == kIoOk) return true;
  shared.file.reset();
  if (isMissing(result)) return true;
  lastError_ = result;
  return false;
}

std::int32_t EzycomBase::refreshRecordCount() {
  std::uint64_t bytes = 0;
  if (!headerFile_ || headerFile_->size(bytes) != kIoOk) bytes = 0;
  records_ = static_cast<std::int32_t>(
      std::min<std::uint64_t>(bytes / MessageHeader::kEncodedSize, 0x7FFFFFFF));
  return records_;
}

void EzycomBase::forgetWindow() {
  windowStart_ = 0;
  windowCount_ = 0;
}

const std::uint8_t* EzycomBase::windowRecord(std::int32_t number) {
  const std::int32_t r = number - 1;
  if (r < windowStart_ || r >= windowStart_ + windowCount_) {
    // Forward scans read ahead, backward scans behind.
    const auto span = static_cast<std::int32_t>(kWindowRecords);
    windowStart_ = r >= windowStart_ + windowCount_ ? r : std::max(r - span + 1, 0);
    windowCount_ = 0;
    if (!headerFile_) {
      lastError_ = kIoBadHandle;
      return nullptr;
    }
    std::size_t got = 0;
    lastError_ = readAt(*headerFile_, static_cast<std::uint64_t>(windowStart_) * kRecordSize,
                        window_.data(), window_.size(), got);
    if (lastError_ != kIoOk) return nullptr;
    windowCount_ = static_cast<std::int32_t>(got / MessageHeader::kEncodedSize);
    if (r >= windowStart_ + windowCount_) {
      lastError_ = kIoReadFault;
      return nullptr;
    }
  }
  return window_.data() + static_cast<std::size_t>(r - windowStart_) * MessageHeader::kEncodedSize;
}

bool EzycomBase::readHeaderRecord(std::int32_t number) {
  const std::uint8_t* bytes = windowRecord(number);
  if (bytes == nullptr) return false;
  header_.decodeFrom(bytes);
  headerOwner_ = number;
  return true;
}

bool EzycomBase::textWithinFile(const MessageHeader& header) {
  const std::int64_t offset = header.textOffset;
  const std::int64_t length = header.textLength;
  if (offset < 0 || length <= 0) return false;
  // The size is looked up again only when the text seems to reach past it.
  if (offset + length > textFileSize_ && textReader_) {
    std::uint64_t bytes = 0;
    textFileSize_ = textReader_->size(bytes) == kIoOk ? static_cast<std::int64_t>(bytes) : -1;
  }
  return offset + length <= textFileSize_;
}

bool EzycomBase::recordHasText(std::int32_t number) {
  const std::uint8_t* bytes = windowRecord(number);
  // A record that cannot be read is left to loadHeader, which says so.
  if (bytes == nullptr) return true;
  MessageHeader header;
  header.decodeFrom(bytes);
  return textWithinFile(header);
}

void EzycomBase::loadHeader() {
  if (currentNumber_ <= 0) return;
  if (currentNumber_ > records_ && currentNumber_ > refreshRecordCount()) return;
  lineWrapped_ = false;
  textEnded_ = false;
  lastError_ = kIoOk;
  if (!readHeaderRecord(currentNumber_)) {
    header_ = MessageHeader{};
    headerOwner_ = 0;
  }
}

void EzycomBase::updateHeader() {
  // header_ may hold another message's header (or a new one): it must never
  // be written over the current message.
  if (currentNumber_ <= 0 || headerOwner_ != currentNumber_ || !headerFile_) return;
  if (currentNumber_ > records_ && currentNumber_ > refreshRecordCount()) return;
  std::array<std::uint8_t, MessageHeader::kEncodedSize> bytes;
  header_.encodeTo(bytes.data());
  const std::int32_t r = currentNumber_ - 1;
  lastError_ = writeAt(*headerFile_, static_cast<std::uint64_t>(r) * kRecordSize, bytes.data(),
                       bytes.size());
  if (lastError_ == kIoOk && r >= windowStart_ && r < windowStart_ + windowCount_) {
    std::copy(bytes.begin(), bytes.end(),
              window_.begin() +
                  static_cast<std::ptrdiff_t>(r - windowStart_) * MessageHeader::kEncodedSize);
  }
}

ResultCode EzycomBase::removeMessage() {
  if (headerOwner_ != currentNumber_) loadHeader();
  if (currentNumber_ <= 0 || headerOwner_ != currentNumber_) {
    return lastError_ != kIoOk ? lastError_ : kIoFileNotFound;
  }
  const MessageHeader kept = header_;
  header_.messageAttributes |= kMsgDeleted;
  updateHeader();
  const ResultCode result = lastError_;
  if (result != kIoOk) {
    // A header written in part is written back as it was.
    header_ = kept;
    updateHeader();
    lastError_ = result;
  }
  return result;
}

std::int32_t EzycomBase::getHighestNumber() {
  if (!areaValid()) return 0;
  const std::int32_t bytes = fileSizeByName(host(), headerPath());
  return bytes < 0 ? 0 : bytes / static_cast<std::int32_t>(MessageHeader::kEncodedSize);
}

std::int32_t EzycomBase::countMessages() { return refreshRecordCount(); }

std::uint16_t EzycomBase::getAreaNumber() {
  return areaValid() ? static_cast<std::uint16_t>(areaNumber_) : 0;
}

bool EzycomBase::lastReadOffset(std::int32_t user, std::uint64_t& at) {
  const std::uint64_t word = 2u * std::uint64_t{lastReadWordIndex(areaNumber_)};
  // A record too small for the word would put it into the next user's.
  if (systemDir_.empty() || word + 2 > lastReadRecordSize_) {
    lastError_ = kEzycomLastReadUnset;
    return false;
  }
  at = static_cast<std::uint64_t>(user) * lastReadRecordSize_ + word;
  return true;
}

std::int32_t EzycomBase::readLastReadMark(std::int32_t user) {
  std::uint64_t at = 0;
  if (!areaValid() || user < 0 || !lastReadOffset(user, at)) return 0;
  std::unique_ptr<File> file;
  if (!openExistingRetry(host(), lastReadPath(), kOpenReadDenyNone, file)) return 0;
  std::array<std::uint8_t, 2> word{};
  std::size_t got = 0;
  // A word past the end of the file, or one that could not be read, holds
  // no mark.
  if (readAt(*file, at, word.data(), word.size(), got) != kIoOk || got != word.size()) {
    return 0;
  }
  (void)file->close();
  const std::uint16_t stored = decodeFixed16(word.data());
  return stored == 0 ? 0 : stored - 1;
}

void EzycomBase::writeLastReadMark(std::int32_t user, std::int32_t value) {
  if (!areaValid() || user < 0) return;
  std::uint64_t at = 0;
  if (!lastReadOffset(user, at)) return;
  if (value < 0 || value >= kMaxMessageNumber) {
    lastError_ = kIoDiskFull;
    return;
  }
  std::unique_ptr<File> file;
  if (!openExistingRetry(host(), lastReadPath(), kOpenReadWriteDenyNone, file)) {
    lastError_ = lastFileError();
    return;
  }
  std::array<std::uint8_t, 2> word;
  encodeFixed16(word.data(), static_cast<std::uint16_t>(value + 1));
  lastError_ = writeAt(*file, at, word.data(), word.size());
  if (const IoResult closed = file->close(); lastError_ == kIoOk) lastError_ = closed;
}

}  // namespace tavrino
