#include "msgbase/fido/fido_message_base.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.h"
#include "base/shared_file.h"
#include "msgbase/positioned_io.h"
#include "msgbase/fido/fido_format.h"

namespace tavrino {

// The layout constants of the format.
using namespace fido;

namespace {

// The window of the buffered file: the header and the start of the text fit
// in one.
constexpr std::int32_t kWindowSize = 4000;
constexpr std::size_t kMaxSearchNameLength = 35;
// How often saveMessage moves on to a further number when other writers keep
// taking the one it tries.
constexpr int kMaxRenameAttempts = 1000;
// Marks of a date text that could not be read.
constexpr const char* kUnreadableDate = "09-06-89";
constexpr const char* kUnreadableTime = "19:76";
constexpr char kCtrlA = '\x01';
constexpr char kCr = '\r';
constexpr char kLf = '\n';

// The number a message file name stands for: its part before the first "."
// must be decimal digits only.
bool messageNumberOf(const std::string& name, std::int32_t& number) {
  const std::string stem = name.substr(0, name.find('.'));
  if (stem.empty() || stem.find_first_not_of("0123456789") != std::string::npos) return false;
  return readNumber(ShortText(stem), number);
}

// The message numbers of a directory, in no particular order; nothing when
// the directory cannot be searched.
std::vector<std::int32_t> messageNumbers(Host& host, const std::string& directory) {
  std::vector<std::string> names;
  std::vector<std::int32_t> numbers;
  if (host.listFiles(directory, kMessagePattern, names) != kIoOk) return numbers;
  numbers.reserve(names.size());
  for (const std::string& name : names) {
    std::int32_t number = 0;
    if (messageNumberOf(name, number)) numbers.push_back(number);
  }
  return numbers;
}

// What a writer of this process knows of a directory's numbers: the
// highest message number (one scan of a large directory serves every later
// save into it, for all bases of this process), and the numbers of entries
// named like messages that are no regular files (a directory, a named
// pipe, a link that leads nowhere): a reader passes them over, and a save
// passes their numbers over, so that it never meets one, nor gives its
// number to a message spelt in another case.  A number another program took
// since is caught by the link, which never replaces an entry.
struct KnownNumbers {
  std::int32_t highest = 1;
  std::vector<std::int32_t> strangers;  // ascending
};

std::map<std::string, KnownNumbers>& knownNumbers() {
  static std::map<std::string, KnownNumbers> known;
  return known;
}

// The directories this process swept of the named temporary files that
// saves left (of killed processes, or of this one when a failed save could
// not remove its file).
std::set<std::string>& sweptDirectories() {
  static std::set<std::string> swept;
  return swept;
}

// Lists every entry of the directory named like a message: the highest
// message number among its regular files (at least 1) and the numbers of
// the other entries; whether an entry of any kind holds the number wanted.
// False when the directory cannot be searched.
bool scanNumbers(Host& host, const std::string& directory, KnownNumbers& found,
                 std::int32_t wanted = 0, bool* held = nullptr) {
  std::vector<DirectoryEntry> entries;
  found = KnownNumbers{};
  if (held != nullptr) *held = false;
  if (host.listEntries(directory, kMessagePattern, entries) != kIoOk) return false;
  for (const DirectoryEntry& entry : entries) {
    std::int32_t number = 0;
    if (!messageNumberOf(entry.name, number) ||
        number > std::numeric_limits<std::uint16_t>::max()) {
      continue;
    }
    if (held != nullptr && number == wanted) *held = true;
    if (entry.kind == EntryKind::kRegular) {
      found.highest = std::max(found.highest, number);
    } else {
      found.strangers.push_back(number);
    }
  }
  std::sort(found.strangers.begin(), found.strangers.end());
  return true;
}

// Takes a fresh scan into what the process knows: the highest number never
// goes down (a number this process handed out is not handed out again).
void rememberScan(const std::string& directory, const KnownNumbers& scan) {
  KnownNumbers& known = knownNumbers()[directory];
  known.highest = std::max(known.highest, scan.highest);
  known.strangers = scan.strangers;
}

void rememberHighest(const std::string& directory, std::int32_t number) {
  KnownNumbers& known = knownNumbers()[directory];
  known.highest = std::max(known.highest, number);
}

// The named temporary file of a save is locked here while it is written:
// a file of that name without the lock was left by a save that was killed.
constexpr std::uint64_t kWriterMark = 0;
// The names the host gives unique files: "tv" and six digits.
constexpr std::string_view kTemporaryPattern = "tv??????";

bool isTemporaryName(std::string_view name) {
  return name.size() == 8 && (name[0] == 't' || name[0] == 'T') &&
         (name[1] == 'v' || name[1] == 'V') &&
         name.find_first_not_of("0123456789", 2) == std::string_view::npos;
}

int monthNumber(const ShortText& name) {
  static constexpr std::array<const char*, 12> kMonths = {
      "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  const ShortText upper = upperCased(name);
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (upper == ShortText(kMonths[i])) return static_cast<int>(i) + 1;
  }
  return 0;
}

// count characters of s from the 1-based position from.
ShortText chars(const ShortText& s, std::size_t from, std::size_t count) {
  return s.substr(from - 1, count);
}

ShortText blanksToZeros(const ShortText& s) {
  std::string out(s.view());
  std::replace(out.begin(), out.end(), ' ', '0');
  return ShortText(out);
}

// The number before the first ":" of an INTL address; 0 when malformed.
std::uint16_t zoneOf(const ShortText& token) {
  const ShortText address = dropAround(token, ' ');
  const std::size_t colon = address.view().find(':');
  if (colon == std::string_view::npos) return 0;
  return static_cast<std::uint16_t>(parseNumber(address.substr(0, colon)));
}

}  // namespace

FidoMessageBase::FidoMessageBase(Host& host)
    : MessageBase(host), messageFile_(std::make_unique<BufferedFile>(host, kWindowSize)),
      textPos_(kTextStart),
      textStart_(kTextStart) {}

FidoMessageBase::~FidoMessageBase() {
  closeReadFile();
  discardNewMessage();
}

std::string FidoMessageBase::messagePath(std::int32_t number) const {
  return directory_ + formatNumber(number).str() + kMessageExtension;
}

std::string FidoMessageBase::lastReadPath() const { return directory_ + kLastReadName; }

bool FidoMessageBase::closeOrDropFile() {
  if (messageFile_->closeFile()) return true;
  // A file that refuses to close would also refuse every later open of the
  // buffered file; its unwritable window is given up with it.
  messageFile_ = std::make_unique<BufferedFile>(host(), kWindowSize);
  return false;
}

void FidoMessageBase::closeReadFile() {
  if (!readFileOpen_) return;
  static_cast<void>(closeOrDropFile());
  readFileOpen_ = false;
}

void FidoMessageBase::discardNewMessage() {
  if (!newFileOpen_) return;
  compose_.clear();
  newFileOpen_ = false;
}

// --- Base management -------------------------------------------------------

void FidoMessageBase::setLocation(const ShortText& location) {
  // The whole location: a directory cut short would be another one.
  directory_ = location.str();
  if (!directory_.empty() && directory_.back() != kPathSeparator) directory_ += kPathSeparator;
  listing_.clear();
  listed_ = false;
}

ResultCode FidoMessageBase::openBase() { return 0; }

ResultCode FidoMessageBase::closeBase() { return 0; }

ResultCode FidoMessageBase::createBase(std::uint16_t, std::uint16_t) {
  // The purge limits are not kept in this format.
  if (!directory_.empty()) static_cast<void>(ensureDirectoryPath(host(), directory_));
  if (baseExists()) return 0;
  // The directory could not be made: its own creation once more gives the
  // host's reason (a file in its place, a level without write access).
  std::string dir = directory_;
  while (dir.size() > 1 && dir.back() == kPathSeparator) dir.pop_back();
  const IoResult made = dir.empty() ? kIoOk : host().makeDirectory(dir);
  return made != kIoOk ? made : 1;
}

bool FidoMessageBase::baseExists() {
  return host().directoryExists(directory_.empty() ? std::string(".") : directory_);
}

// --- Writing a new message -------------------------------------------------

void FidoMessageBase::writeAt(std::int32_t offset, const void* bytes, std::uint16_t count) {
  if (newFileOpen_) {
    // The message being built lives in memory until it is saved; positions
    // are 31-bit, and a message cannot grow past the largest one.
    const std::int64_t end = std::int64_t{offset} + count;
    if (offset < 0 || end > std::numeric_limits<std::int32_t>::max()) {
      if (writeError_ == kIoOk) writeError_ = kIoDiskFull;
      return;
    }
    if (compose_.size() < static_cast<std::size_t>(end)) {
      compose_.resize(static_cast<std::size_t>(end), '\0');
    }
    std::memcpy(compose_.data() + offset, bytes, count);
    return;
  }
  static_cast<void>(messageFile_->seekTo(offset) && messageFile_->writeBytes(bytes, count));
}

void FidoMessageBase::writeWord(std::int32_t offset, std::uint16_t value) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value),
                                 static_cast<std::uint8_t>(value >> 8)};
  writeAt(offset, bytes, 2);
}

void FidoMessageBase::writeDoubleWord(std::int32_t offset, std::uint32_t value) {
  writeWord(offset, static_cast<std::uint16_t>(value));
  writeWord(offset + 2, static_cast<std::uint16_t>(value >> 16));
}

void FidoMessageBase::writeFixedText(std::int32_t offset, const ShortText& text,
                                     std::int32_t fieldSize) {
  // The text and one zero byte; the rest of the field keeps what it holds.
  const ShortText kept = text.substr(0, static_cast<std::size_t>(fieldSize - 1));
  std::string bytes(kept.view());
  bytes.push_back('\0');
  writeAt(offset, bytes.data(), static_cast<std::uint16_t>(bytes.size()));
}

void FidoMessageBase::beginNewMessage() {
  status_ = 0;
  writeError_ = kIoOk;
  textPos_ = kTextStart;
  destAddress_.zone = 0;
  destAddress_.point = 0;
  origAddress_.zone = 0;
  origAddress_.point = 0;
  if (newFileOpen_) {
    discardNewMessage();
  } else if (readFileOpen_) {
    closeReadFile();
  }
  // The message is built in memory and stored in one write by saveMessage.
  newFileOpen_ = true;
  compose_.assign(kHeaderSize, '\0');
}

void FidoMessageBase::setSenderName(const ShortText& name) {
  writeFixedText(kFromNameOffset, name, kNameFieldSize);
}

void FidoMessageBase::setRecipientName(const ShortText& name) {
  writeFixedText(kToNameOffset, name, kNameFieldSize);
}

void FidoMessageBase::setSubject(const ShortText& subject) {
  writeFixedText(kSubjectOffset, subject, kSubjectFieldSize);
}

void FidoMessageBase::setMessageCost(std::uint16_t cost) { writeWord(kCostOffset, cost); }

void FidoMessageBase::setReplyToNumber(std::int32_t number) {
  writeWord(kReplyToOffset, static_cast<std::uint16_t>(number));
}

void FidoMessageBase::setFirstReplyNumber(std::int32_t number) {
  writeWord(kNextReplyOffset, static_cast<std::uint16_t>(number));
}

void FidoMessageBase::setDateText(const ShortText& date) {
  // "MM-DD-YY" becomes "DD Mon YY  "; missing characters are written as
  // blanks so that the time part stays where readers expect it.
  dateText_ = date.substr(0, 8);
  const int month = parseNumber(chars(date, 1, 2));
  const ShortText part = leftAlign(chars(date, 4, 2), ' ', 2) + ' ' + monthAbbrev(month) + ' ' +
                         leftAlign(chars(date, 7, 2), ' ', 2) + "  ";
  writeAt(kDateTextOffset, part.view().data(), static_cast<std::uint16_t>(kDatePartSize));
}

void FidoMessageBase::setTimeText(const ShortText& time) {
  timeText_ = time.substr(0, 5);
  std::string part(leftAlign(timeText_, ' ', 5).view());
  part += ":00";
  part.push_back('\0');
  writeAt(kTimeTextOffset, part.data(), static_cast<std::uint16_t>(kTimePartSize));
}

void FidoMessageBase::setAttribute(std::uint16_t bit, bool on) {
  // The attribute word is changed one byte at a time: the byte that holds
  // the bit is read, changed and written back.
  const bool high = bit > 0xFF;
  const std::int32_t offset = kAttributeOffset + (high ? 1 : 0);
  const auto mask = static_cast<std::uint8_t>(high ? bit >> 8 : bit);
  std::uint8_t value = 0;
  // A byte that cannot be read is not written: the other flags in it would
  // be lost (and a stored file too short for it gains nothing).
  if (readBytesAt(offset, &value, 1) != 1) return;
  value = static_cast<std::uint8_t>(on ? value | mask : value & ~mask);
  writeAt(offset, &value, 1);
  // On a stored message the change reaches the file at once, so that other
  // readers of the directory see it; updateHeader has nothing left to do.
  if (readFileOpen_) static_cast<void>(messageFile_->flushBuffer());
}

bool FidoMessageBase::hasAttribute(std::uint16_t bit) {
  return (readHeaderWord(kAttributeOffset) & bit) != 0;
}

void FidoMessageBase::setLocalFlag(bool on) { setAttribute(kAttrLocal, on); }
void FidoMessageBase::setReceivedFlag(bool on) { setAttribute(kAttrReceived, on); }
void FidoMessageBase::setPrivateFlag(bool on) { setAttribute(kAttrPrivate, on); }
void FidoMessageBase::setCrashFlag(bool on) { setAttribute(kAttrCrash, on); }
void FidoMessageBase::setKillSentFlag(bool on) { setAttribute(kAttrKillSent, on); }
void FidoMessageBase::setSentFlag(bool on) { setAttribute(kAttrSent, on); }
void FidoMessageBase::setFileAttachFlag(bool on) { setAttribute(kAttrFileAttached, on); }
void FidoMessageBase::setReceiptRequestFlag(bool on) { setAttribute(kAttrReceiptRequest, on); }
void FidoMessageBase::setAuditRequestFlag(bool on) { setAttribute(kAttrAuditRequest, on); }
void FidoMessageBase::setIsReceiptFlag(bool on) { setAttribute(kAttrIsReceipt, on); }
void FidoMessageBase::setFileRequestFlag(bool on) { setAttribute(kAttrFileRequest, on); }

void FidoMessageBase::startFreshLine() {
  if (textPos_ != kTextStart && readHeaderByte(textPos_ - 1) != kCr) appendChar(kCr);
}

void FidoMessageBase::appendIntlLine() {
  startFreshLine();
  appendLine(ShortText("\x01" "INTL ") + addressText(destAddress_) + ' ' +
             addressText(origAddress_));
}

// Zones and points have no header fields: they go into control lines at the
// current end of the text.  Both zones start at 0 with each message, so the
// INTL line is written once, by the second of the two address setters.
void FidoMessageBase::setDestinationAddress(const NetAddress& address) {
  destAddress_ = address;
  writeWord(kDestNetOffset, address.net);
  writeWord(kDestNodeOffset, address.node);
  if (address.point != 0) {
    startFreshLine();
    appendLine(ShortText("\x01" "TOPT ") + formatNumber(address.point));
  }
  if (origAddress_.zone != 0) appendIntlLine();
}

void FidoMessageBase::setOriginAddress(const NetAddress& address) {
  origAddress_ = address;
  writeWord(kOrigNetOffset, address.net);
  writeWord(kOrigNodeOffset, address.node);
  if (address.point != 0) {
    startFreshLine();
    appendLine(ShortText("\x01" "FMPT ") + formatNumber(address.point));
  }
  if (destAddress_.zone != 0) appendIntlLine();
}

void FidoMessageBase::appendText(const ShortText& text) {
  for (std::size_t i = 0; i < text.size(); ++i) appendChar(text[i]);
}

void FidoMessageBase::appendChar(char c) {
  if (newFileOpen_ && static_cast<std::size_t>(textPos_) == compose_.size() &&
      textPos_ < std::numeric_limits<std::int32_t>::max()) {
    compose_.push_back(c);  // the common case: at the end of the text
  } else {
    writeAt(textPos_, &c, 1);
  }
  ++textPos_;
}

void FidoMessageBase::appendLine(const ShortText& text) {
  appendText(text);
  appendChar(kCr);
}

std::int32_t FidoMessageBase::nextFreeNumber() {
  auto& known = knownNumbers();
  auto it = known.find(directory_);
  if (it == known.end()) {
    static_cast<void>(getHighestNumber());  // scans and remembers
    it = known.find(directory_);
  }
  std::int32_t number = it->second.highest + 1;
  for (const std::int32_t stranger : it->second.strangers) {
    if (stranger == number) ++number;
  }
  return number;
}

ResultCode FidoMessageBase::saveMessage() {
  if (!newFileOpen_) {
    // beginNewMessage could not make the temporary file, or there is no
    // message being built: nothing can be stored.
    return status_ != 0 ? status_ : kIoBadHandle;
  }
  const ResultCode result = storeNewMessage();
  // A message that could not be stored leaves no temporary file behind.
  if (result != 0) discardNewMessage();
  return result;
}

ResultCode FidoMessageBase::storeNewMessage() {
  appendChar('\0');
  writeDoubleWord(kDateArrivedOffset, stampOf(host().now()));
  const auto two = [](const ShortText& s, std::size_t from) {
    return parseNumber(chars(s, from, 2));
  };
  DateTimeParts written;
  const int year = two(dateText_, 7);
  written.year = static_cast<std::uint16_t>(year + (year > 79 ? 1900 : 2000));
  written.month = static_cast<std::uint16_t>(two(dateText_, 1));
  written.day = static_cast<std::uint16_t>(two(dateText_, 4));
  written.hour = static_cast<std::uint16_t>(two(timeText_, 1));
  written.minute = static_cast<std::uint16_t>(two(timeText_, 4));
  written.second = 0;
  writeDoubleWord(kDateWrittenOffset, packStamp(written));

  if (writeError_ != kIoOk) return writeError_;

  std::unique_ptr<File> file;
  const IoResult made = host().createUnnamedFile(directory_, file);
  if (made == kIoNotSupported) return storeThroughNamedFile();
  if (made != kIoOk) {
    // The reason is the host's: a missing or read-only directory.
    noteHostError(hostErrorOf(made), kFidoNoTempName);
    return kFidoNoTempName;
  }
  if (!writeBlockRetry(*file, compose_.data(), compose_.size())) {
    return lastFileError() != kIoOk ? lastFileError() : kIoWriteFault;
  }
  bool linkRefused = false;
  const ResultCode result = placeUnderNextNumber([&](const std::string& target) {
    const IoResult linked = file->linkAs(target);
    linkRefused = linked == kIoNotSupported;
    return linked;
  });
  // Where an open file cannot be linked, the message goes the named way.
  if (linkRefused) return storeThroughNamedFile();
  if (result != kIoOk) return result;
  if (const IoResult closed = file->close(); closed != kIoOk) {
    // The bytes may not have reached the file: the message is not stored.
    static_cast<void>(host().removeFile(messagePath(currentNumber_)));
    forgetListed(currentNumber_);
    return closed;
  }
  return finishStored();
}

// Where the file system makes no unnamed files: the message is written into
// a file under a unique name, which is then renamed to its number without
// ever replacing a file.  The named file is removed on every failure.
ResultCode FidoMessageBase::storeThroughNamedFile() {
  sweepTemporaryFiles();
  const ResultCode result = writeThroughNamedFile();
  // A failed save may have left its file (its removal failed too): the
  // next named save sweeps again.
  if (result != kIoOk) sweptDirectories().erase(directory_);
  return result;
}

ResultCode FidoMessageBase::writeThroughNamedFile() {
  const ShortText reserved = reserveUniqueFile(host(), ShortText(directory_));
  // A name cut to fit would be another file.
  if (reserved.empty()) return kFidoNoTempName;
  const std::string tempName = reserved.str();
  const auto failed = [&](ResultCode code) {
    // A temporary file that cannot be removed is the failure to report.
    const IoResult removed = host().removeFile(tempName);
    return removed != kIoOk && removed != kIoFileNotFound ? removed : code;
  };
  std::unique_ptr<File> file;
  if (!openExistingRetry(host(), tempName, kOpenReadWriteDenyNone, file)) {
    return failed(kFidoTempOpenFailed);
  }
  // Held until the file is closed, by this process alone: a sweep tells
  // this file from one of a save that was killed.  Without locks on the
  // file system a sweep cannot tell, and removes nothing.  (A sweep that
  // comes between the making of the file and this lock takes the file away:
  // this save then fails and says so; nothing stored is lost.)
  static_cast<void>(file->lockRange(kWriterMark, 1));
  if (!writeBlockRetry(*file, compose_.data(), compose_.size())) {
    return failed(lastFileError() != kIoOk ? lastFileError() : kIoWriteFault);
  }
  if (const IoResult closed = file->close(); closed != kIoOk) return failed(closed);
  const ResultCode result = placeUnderNextNumber([&](const std::string& target) {
    return host().renameFile(tempName, target, /*noReplace=*/true);
  });
  if (result != kIoOk) return failed(result);
  return finishStored();
}

// A save killed between making its named temporary file and renaming it
// leaves the file behind, and so may a failed save that could not remove
// it.  Before its first named save into a directory, and after a failed
// one, a process removes every such file whose writer's lock is gone.
void FidoMessageBase::sweepTemporaryFiles() {
  if (!sweptDirectories().insert(directory_).second) return;
  std::vector<std::string> names;
  if (host().listFiles(directory_, kTemporaryPattern, names) != kIoOk) return;
  for (const std::string& name : names) {
    if (!isTemporaryName(name)) continue;
    const std::string path = directory_ + name;
    std::unique_ptr<File> file;
    // A lock refused is a writer at work; no locks at all, no way to tell.
    if (host().openFile(path, OpenMode::kReadWrite, file) != kIoOk ||
        file->lockRange(kWriterMark, 1) != kIoOk) {
      continue;
    }
    if (host().removeFile(path) == kIoOk) {
      noteRepair(path + ": removed, the temporary file of a save that was interrupted");
    }
  }
}

ResultCode FidoMessageBase::placeUnderNextNumber(
    const std::function<IoResult(const std::string&)>& place) {
  std::int32_t number = nextFreeNumber();
  for (int attempt = 0; attempt < kMaxRenameAttempts; ++attempt) {
    // Message numbers are 16-bit in this layout; a number past them would
    // name a file that no scan finds.
    if (number > std::numeric_limits<std::uint16_t>::max()) return kFidoNoFreeNumber;
    const std::string target = messagePath(number);
    const IoResult result = place(target);
    if (result == kIoOk) {
      rememberHighest(directory_, number);
      addListed(number);
      currentNumber_ = number;
      return kIoOk;
    }
    // A refusal with no entry of any kind under the number (in any case)
    // is a real failure, not a number taken by another writer.
    if (result != kIoAccessDenied) return result;
    KnownNumbers scan;
    bool held = false;
    if (!scanNumbers(host(), directory_, scan, number, &held) || !held) return result;
    rememberScan(directory_, scan);
    rememberHighest(directory_, number);
    number = nextFreeNumber();
  }
  return kIoAccessDenied;
}

ResultCode FidoMessageBase::finishStored() {
  compose_.clear();
  newFileOpen_ = false;
  return 0;
}

std::int32_t FidoMessageBase::getHighestNumber() {
  KnownNumbers scan;
  static_cast<void>(scanNumbers(host(), directory_, scan));
  rememberScan(directory_, scan);
  return scan.highest;
}

void FidoMessageBase::setAreaKind(std::uint16_t) {}

std::uint16_t FidoMessageBase::getAreaNumber() { return 0; }

void FidoMessageBase::updateHeader() {}

// --- Reading the header ----------------------------------------------------

// While a message is built the header and text are read from memory, else
// from the open message file.
std::uint16_t FidoMessageBase::readBytesAt(std::int32_t offset, void* bytes,
                                           std::uint16_t count) {
  if (newFileOpen_) {
    if (offset < 0 || static_cast<std::size_t>(offset) >= compose_.size()) return 0;
    const auto got = static_cast<std::uint16_t>(
        std::min<std::size_t>(count, compose_.size() - static_cast<std::size_t>(offset)));
    std::memcpy(bytes, compose_.data() + offset, got);
    return got;
  }
  std::uint16_t got = 0;
  if (!messageFile_->seekTo(offset) || !messageFile_->readBytes(bytes, count, got)) return 0;
  return got;
}

std::uint8_t FidoMessageBase::readHeaderByte(std::int32_t offset) {
  std::uint8_t value = 0;
  return readBytesAt(offset, &value, 1) == 1 ? value : 0;
}

std::uint16_t FidoMessageBase::readHeaderWord(std::int32_t offset) {
  const std::uint8_t low = readHeaderByte(offset);
  const std::uint8_t high = readHeaderByte(offset + 1);
  return static_cast<std::uint16_t>(low | (high << 8));
}

ShortText FidoMessageBase::readHeaderString(std::int32_t offset, std::int32_t maxLen) {
  if (maxLen <= 0) return ShortText();
  std::array<char, kShortTextMax> bytes{};
  const auto wanted = static_cast<std::uint16_t>(std::min<std::int32_t>(maxLen, kShortTextMax));
  const std::uint16_t got = readBytesAt(offset, bytes.data(), wanted);
  const std::string_view read(bytes.data(), got);
  return ShortText(read.substr(0, read.find('\0')));
}

ShortText FidoMessageBase::getSenderName() {
  return readHeaderString(kFromNameOffset, kMaxNameLength);
}

ShortText FidoMessageBase::getRecipientName() {
  return readHeaderString(kToNameOffset, kMaxNameLength);
}

ShortText FidoMessageBase::getSubject() {
  return readHeaderString(kSubjectOffset, kMaxSubjectLength);
}

std::uint16_t FidoMessageBase::getMessageCost() { return readHeaderWord(kCostOffset); }

ShortText FidoMessageBase::getDateText() { return dateText_; }

ShortText FidoMessageBase::getTimeText() { return timeText_; }

std::int32_t FidoMessageBase::getReplyToNumber() { return readHeaderWord(kReplyToOffset); }

std::int32_t FidoMessageBase::getFirstReplyNumber() { return readHeaderWord(kNextReplyOffset); }

std::int32_t FidoMessageBase::getMessageNumber() { return currentNumber_; }

void FidoMessageBase::getOriginAddress(NetAddress& address) { address = origAddress_; }

void FidoMessageBase::getDestinationAddress(NetAddress& address) { address = destAddress_; }

bool FidoMessageBase::hasLocalFlag() { return hasAttribute(kAttrLocal); }
bool FidoMessageBase::hasCrashFlag() { return hasAttribute(kAttrCrash); }
bool FidoMessageBase::hasKillSentFlag() { return hasAttribute(kAttrKillSent); }
bool FidoMessageBase::hasSentFlag() { return hasAttribute(kAttrSent); }
bool FidoMessageBase::hasFileAttachFlag() { return hasAttribute(kAttrFileAttached); }
bool FidoMessageBase::hasReceiptRequestFlag() { return hasAttribute(kAttrReceiptRequest); }
bool FidoMessageBase::hasAuditRequestFlag() { return hasAttribute(kAttrAuditRequest); }
bool FidoMessageBase::hasIsReceiptFlag() { return hasAttribute(kAttrIsReceipt); }
bool FidoMessageBase::hasFileRequestFlag() { return hasAttribute(kAttrFileRequest); }
bool FidoMessageBase::hasReceivedFlag() { return hasAttribute(kAttrReceived); }
bool FidoMessageBase::hasPrivateFlag() { return hasAttribute(kAttrPrivate); }

bool FidoMessageBase::isMessageDeleted() {
  return !fileExists(host(), messagePath(currentNumber_));
}

bool FidoMessageBase::isExportPending() { return true; }

void FidoMessageBase::setDefaultZone(std::int16_t zone) { defaultZone_ = zone; }

void FidoMessageBase::skipLineStartMarks() {
  if (readHeaderByte(textPos_) == kLf) ++textPos_;
  if (readHeaderByte(textPos_) == kCtrlA) ++textPos_;
}

void FidoMessageBase::parseIntlLine(const ShortText& line) {
  if (upperCased(line.substr(0, 4)) != ShortText("INTL")) return;
  destAddress_.zone = zoneOf(nthToken(line, 2));
  origAddress_.zone = zoneOf(nthToken(line, 3));
}

void FidoMessageBase::parsePointLines(const ShortText& line) {
  const ShortText keyword = upperCased(line.substr(0, 4));
  std::int32_t point = 0;
  if (!readNumber(dropAround(nthToken(line, 2), ' '), point)) return;
  if (keyword == ShortText("TOPT")) destAddress_.point = static_cast<std::uint16_t>(point);
  if (keyword == ShortText("FMPT")) origAddress_.point = static_cast<std::uint16_t>(point);
}

void FidoMessageBase::examineControlLine(const ShortText& line) {
  ShortText rest = line;
  if (!rest.empty() && rest[0] == kLf) rest = rest.substr(1);
  if (!rest.empty() && rest[0] == kCtrlA) rest = rest.substr(1);
  parseIntlLine(rest);
  parsePointLines(rest);
}

// The date texts found in the wild, read from the 20-byte field padded with
// blanks (positions 1-based):
//   "DD Mon YY  HH:MM:SS"    time after two blanks, or after one
//   "Www DD Mon YY HH:MM"    a weekday in front
//   "DD-MM-YYYY HH:MM"
// Blanks in the results become zeros (" 1 Jan" is the first).
bool FidoMessageBase::parseHeaderDate() {
  const ShortText s = leftAlign(readHeaderString(kDateTextOffset, kDateTimeFieldSize), ' ',
                                kDateTimeFieldSize);
  ShortText date;
  ShortText time;
  bool monthByName = true;
  int month = 0;
  ShortText day;
  ShortText year;
  if (s[2] == ' ') {
    time = chars(s, s[10] == ' ' ? 12 : 11, 5);
    month = monthNumber(chars(s, 4, 3));
    day = chars(s, 1, 2);
    year = chars(s, 8, 2);
  } else if (s[3] == ' ') {
    time = chars(s, 15, 5);
    month = monthNumber(chars(s, 8, 3));
    day = chars(s, 5, 2);
    year = chars(s, 12, 2);
  } else if (s[2] == '-') {
    time = chars(s, 12, 5);
    date = chars(s, 4, 3) + chars(s, 1, 3) + chars(s, 9, 2);
    monthByName = false;
  } else {
    return false;
  }
  if (monthByName) date = rightAlign(formatNumber(month), '0', 2) + '-' + day + '-' + year;
  date = blanksToZeros(date);
  time = blanksToZeros(time);
  if (date.size() != 8 || time.size() != 5) return false;
  dateText_ = date;
  timeText_ = time;
  return true;
}

void FidoMessageBase::loadHeader() {
  closeReadFile();
  discardNewMessage();
  lineWrapped_ = false;
  const std::string path = messagePath(currentNumber_);
  // Only an existing file is opened: a message that another program removed
  // stays removed, and the listing is taken again without it.
  if (messageFile_->openExistingFile(path, kOpenReadWriteDenyNone) ||
      // A file this process may not write is read all the same; a flag set
      // on it then does not reach the file.
      (lastFileError() == kIoAccessDenied &&
       messageFile_->openExistingFile(path, kOpenReadDenyNone))) {
    status_ = 0;
    readFileOpen_ = true;
  } else if (lastFileError() == kIoFileNotFound) {
    status_ = kFidoMessageMissing;
    if (listed_) listDirectory();
  } else {
    status_ = kFidoOpenFailed;
  }
  endReached_ = false;
  textEnd_ = status_ == 0 ? messageFile_->fileSize() : 0;
  textEndFound_ = 0;
  textStart_ = kTextStart;

  destAddress_ = NetAddress{};
  origAddress_ = NetAddress{};
  destAddress_.zone = static_cast<std::uint16_t>(defaultZone_);
  origAddress_.zone = static_cast<std::uint16_t>(defaultZone_);
  origAddress_.net = readHeaderWord(kOrigNetOffset);
  origAddress_.node = readHeaderWord(kOrigNodeOffset);
  destAddress_.net = readHeaderWord(kDestNetOffset);
  destAddress_.node = readHeaderWord(kDestNodeOffset);
  textPos_ = kTextStart;
  if (status_ != 0) return;

  if (!parseHeaderDate()) {
    dateText_ = kUnreadableDate;
    timeText_ = kUnreadableTime;
  }

  // Every line of the text is examined for zones and points, control mark
  // or not.  The first line comes from the line reader; the second is
  // walked byte by byte, because a zero byte ends the text only when it
  // comes before the carriage return that ends the second line; from then on
  // the scan goes line by line and the text runs to the end of the file (the
  // reader still stops at a zero byte).  Each line read steps back onto the
  // carriage return that ended it, so that the next starts right after it.
  examineControlLine(nextTextLine(128));
  ShortText secondLine;
  bool lineByLine = false;
  char c = static_cast<char>(readHeaderByte(textPos_));
  while (textEndFound_ == 0 && textPos_ <= textEnd_) {
    if (c == '\0') {
      textEndFound_ = textPos_;
    } else if (c == kCr) {
      if (!lineByLine) examineControlLine(secondLine);
      lineByLine = true;
      ++textPos_;
      const ShortText line = nextTextLine(128);
      examineControlLine(line);
      // Past the end every line is empty: walking on to the end of the file
      // (gigabytes, for a damaged message) would change nothing.
      if (endReached_) break;
      if (!line.empty() || !lineWrapped_) --textPos_;
    } else {
      secondLine += c;
      ++textPos_;
      c = static_cast<char>(readHeaderByte(textPos_));
    }
  }
  if (!lineByLine) examineControlLine(secondLine);
  if (textEndFound_ == 0) textEndFound_ = messageFile_->fileSize();
  textEnd_ = textEndFound_;
  textPos_ = kTextStart;
  endReached_ = false;
  lineWrapped_ = false;
}

// --- Reading the text ------------------------------------------------------

char FidoMessageBase::nextTextChar() {
  if (textPos_ < textEnd_) {
    const char c = static_cast<char>(readHeaderByte(textPos_));
    if (c != '\0') {
      ++textPos_;
      return c;
    }
  }
  endReached_ = true;
  return '\0';
}

bool FidoMessageBase::textEnded() { return endReached_; }

// The shared reader, except that a call after the end returns "" and sets
// the wrapped flag: this format's readers rely on that flag at the end.
ShortText FidoMessageBase::nextTextLine(std::uint16_t maxLen) {
  if (endReached_) {
    lineWrapped_ = true;
    return ShortText();
  }
  return MessageBase::nextTextLine(maxLen);
}

bool FidoMessageBase::lineWasWrapped() { return lineWrapped_; }

void FidoMessageBase::restartText() {
  textPos_ = textStart_;
  endReached_ = false;
  lineWrapped_ = false;
}

std::int32_t FidoMessageBase::tellTextPosition() { return textPos_; }

void FidoMessageBase::seekTextPosition(std::int32_t position) { textPos_ = position; }

// --- Scanning --------------------------------------------------------------

std::int32_t FidoMessageBase::getScanPosition() { return currentNumber_; }

void FidoMessageBase::setScanPosition(std::int32_t position) { currentNumber_ = position; }

// A scan lists the directory when it starts; it lists it again only when a
// number of the listing turns out to be gone (loadHeader), so that walking a
// directory of n messages costs one listing, not n.
void FidoMessageBase::scanFrom(std::int32_t number) {
  listDirectory();
  currentNumber_ = number > std::numeric_limits<std::int32_t>::min() ? number - 1 : number;
  scanForward();
}

void FidoMessageBase::listDirectory() {
  listing_ = messageNumbers(host(), directory_);
  std::sort(listing_.begin(), listing_.end());
  listing_.erase(std::unique(listing_.begin(), listing_.end()), listing_.end());
  listed_ = true;
}

// A step walks the listing; where the listing has no message left in its
// direction, the directory is listed once more, so that messages other
// programs stored meanwhile are reached at the end of a walk.
void FidoMessageBase::scanForward() {
  const auto next = [&]() -> std::int32_t {
    const auto it = std::upper_bound(listing_.begin(), listing_.end(), currentNumber_);
    return it != listing_.end() ? *it : 0;
  };
  if (!listed_) listDirectory();
  std::int32_t found = next();
  if (found == 0) {
    listDirectory();
    found = next();
  }
  currentNumber_ = found;
}

void FidoMessageBase::scanBackward() {
  const auto previous = [&]() -> std::int32_t {
    const auto it = std::lower_bound(listing_.begin(), listing_.end(), currentNumber_);
    return it != listing_.begin() ? *(it - 1) : 0;
  };
  if (!listed_) listDirectory();
  std::int32_t found = previous();
  if (found == 0) {
    listDirectory();
    found = previous();
  }
  currentNumber_ = found;
}

bool FidoMessageBase::scanFound() { return currentNumber_ != 0; }

void FidoMessageBase::startAddresseeScan(const ShortText& name, const ShortText& alias) {
  searchName_ = upperCased(name.substr(0, kMaxSearchNameLength));
  searchAlias_ = upperCased(alias.substr(0, kMaxSearchNameLength));
  currentNumber_ = 0;
  listDirectory();
  continueAddresseeScan();
}

void FidoMessageBase::continueAddresseeScan() {
  scanForward();
  while (currentNumber_ != 0) {
    loadHeader();
    const ShortText recipient = upperCased(getRecipientName());
    if ((recipient == searchName_ || recipient == searchAlias_) && !hasReceivedFlag()) return;
    scanForward();
  }
}

bool FidoMessageBase::addresseeFound() { return scanFound(); }

ResultCode FidoMessageBase::removeMessage() {
  closeReadFile();
  const ResultCode result = host().removeFile(messagePath(currentNumber_));
  if (result == kIoOk) forgetListed(currentNumber_);
  return result;
}

void FidoMessageBase::forgetListed(std::int32_t number) {
  const auto at = std::lower_bound(listing_.begin(), listing_.end(), number);
  if (at != listing_.end() && *at == number) listing_.erase(at);
}

void FidoMessageBase::addListed(std::int32_t number) {
  if (!listed_) return;
  const auto at = std::lower_bound(listing_.begin(), listing_.end(), number);
  if (at == listing_.end() || *at != number) listing_.insert(at, number);
}

std::int32_t FidoMessageBase::countMessages() {
  return static_cast<std::int32_t>(messageNumbers(host(), directory_).size());
}

// --- Last-read marks -------------------------------------------------------

namespace {

// The byte offset of a slot's word, when the slot can be addressed at all.
bool slotOffset(std::int32_t user, std::int32_t& offset) {
  if (user < 0 || user > (std::numeric_limits<std::int32_t>::max() - 2) / 2) return false;
  offset = 2 * user;
  return true;
}

}  // namespace

std::int32_t FidoMessageBase::readLastReadMark(std::int32_t user) {
  std::int32_t offset = 0;
  if (!slotOffset(user, offset)) return 0;
  const std::string path = lastReadPath();
  if (fileSizeByName(host(), path) < offset + 2) return 0;
  std::uint8_t bytes[2] = {};
  if (readFileAt(host(), path, bytes, 2, static_cast<std::uint32_t>(offset)) != kIoOk) return 0;
  return static_cast<std::int32_t>(bytes[0] | (bytes[1] << 8));
}

// The file is grown to hold the slot in one step (a truncation that
// lengthens it with zeros) before the word is written in place: however a
// write fails or the process dies, the file never ends in half a word and
// every other slot keeps its mark.  A missing file is made under the
// format's name, never through a link that leads nowhere.
void FidoMessageBase::writeLastReadMark(std::int32_t user, std::int32_t value) {
  std::int32_t offset = 0;
  if (!slotOffset(user, offset)) return;
  const std::string path = lastReadPath();
  std::unique_ptr<File> file;
  bool opened = openExistingRetry(host(), path, kOpenReadWriteDenyNone, file);
  if (!opened && lastFileError() == kIoFileNotFound) {
    const IoResult made = host().openFile(path, OpenMode::kCreateNew, file);
    opened = made == kIoOk ||
             (made == kIoFileExists &&
              openExistingRetry(host(), path, kOpenReadWriteDenyNone, file));
  }
  if (!opened) return;
  const auto end = static_cast<std::uint64_t>(offset) + 2;
  const auto at = static_cast<std::uint64_t>(offset);
  std::uint64_t size = 0;
  if (file->size(size) != kIoOk || (size < end && file->truncate(end) != kIoOk)) return;
  // The word as it stands: written back when the new one could not be
  // written whole, so that the slot never holds half of each.
  std::uint8_t old[2] = {};
  if (readExactlyAt(*file, at, old, 2) != kIoOk) return;
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value),
                                 static_cast<std::uint8_t>(value >> 8)};
  if (tavrino::writeAt(*file, at, bytes, 2) != kIoOk) {
    static_cast<void>(tavrino::writeAt(*file, at, old, 2));
    return;
  }
  static_cast<void>(file->close());
}

}  // namespace tavrino
