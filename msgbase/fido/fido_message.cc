// One Fido message: its header fields, composing and saving it, loading it
// and reading its text.

#include "msgbase/fido/fido_base.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/date_time.h"
#include "base/shared_file.h"
#include "msgbase/fido/fido_format.h"

namespace tavrino {

// The layout constants of the format.
using namespace fido;

namespace {

// Marks of a date text that could not be read.
constexpr const char* kUnreadableDate = "09-06-89";
constexpr const char* kUnreadableTime = "19:76";
constexpr char kCtrlA = '\x01';
constexpr char kCr = '\r';
constexpr char kLf = '\n';
// No byte at or after this text position can be addressed.
constexpr std::int32_t kPositionLimit = std::numeric_limits<std::int32_t>::max();

// The directories this process swept of the named temporary files that
// saves left (of killed processes, or of this one when a failed save could
// not remove its file).
std::set<std::string>& sweptDirectories() {
  static std::set<std::string> swept;
  return swept;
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

// The text a header field holds: up to its first zero byte, at most
// maxLength characters.
template <std::size_t N>
ShortText fieldText(const std::array<std::uint8_t, N>& field, std::size_t maxLength) {
  const std::string_view bytes(reinterpret_cast<const char*>(field.data()),
                               std::min(N, maxLength));
  return ShortText(bytes.substr(0, bytes.find('\0')));
}

}  // namespace

// --- The bytes of the message ----------------------------------------------

// The message being built keeps its header in header_; its stored form is
// written into the first 190 bytes of compose_ when they are read or
// written as bytes.
std::uint8_t FidoBase::draftByteAt(std::int32_t offset) {
  if (offset < 0 || static_cast<std::size_t>(offset) >= compose_.size()) return 0;
  if (offset < kHeaderSize) header_.encodeTo(reinterpret_cast<std::uint8_t*>(compose_.data()));
  return static_cast<std::uint8_t>(compose_[static_cast<std::size_t>(offset)]);
}

std::uint16_t FidoBase::readBytesAt(std::int32_t offset, void* bytes, std::uint16_t count) {
  if (offset < 0) return 0;
  if (readFileOpen_) return static_cast<std::uint16_t>(file_.copyAt(offset, bytes, count));
  if (!newFileOpen_ || static_cast<std::size_t>(offset) >= compose_.size()) return 0;
  if (offset < kHeaderSize) header_.encodeTo(reinterpret_cast<std::uint8_t*>(compose_.data()));
  const auto got = static_cast<std::uint16_t>(
      std::min<std::size_t>(count, compose_.size() - static_cast<std::size_t>(offset)));
  std::memcpy(bytes, compose_.data() + offset, got);
  return got;
}

void FidoBase::writeAt(std::int32_t offset, const void* bytes, std::uint16_t count) {
  // Positions are 31-bit, and a message cannot grow past the largest one.
  const std::int64_t end = std::int64_t{offset} + count;
  const bool addressable = offset >= 0 && end <= kPositionLimit;
  if (newFileOpen_) {
    // The message being built lives in memory until it is saved.
    if (!addressable) {
      if (writeError_ == kIoOk) writeError_ = kIoDiskFull;
      return;
    }
    if (compose_.size() < static_cast<std::size_t>(end)) {
      compose_.resize(static_cast<std::size_t>(end), '\0');
    }
    auto* stored = reinterpret_cast<std::uint8_t*>(compose_.data());
    const bool inHeader = offset < kHeaderSize;
    if (inHeader) header_.encodeTo(stored);
    std::memcpy(stored + offset, bytes, count);
    if (inHeader) header_.decodeFrom(stored);
    return;
  }
  if (!readFileOpen_ || !addressable) return;
  file_.writeAt(offset, bytes, count);
  if (offset < kHeaderSize) {
    std::array<std::uint8_t, MessageHeader::kEncodedSize> stored{};
    static_cast<void>(file_.copyAt(0, stored.data(), stored.size()));
    header_.decodeFrom(stored.data());
  }
}

void FidoBase::storeHeaderBytes(std::int32_t offset, std::int32_t count) {
  if (!readFileOpen_) return;
  std::array<std::uint8_t, MessageHeader::kEncodedSize> stored{};
  header_.encodeTo(stored.data());
  file_.writeAt(offset, stored.data() + offset, static_cast<std::size_t>(count));
}

void FidoBase::closeReadFile() {
  if (!readFileOpen_) return;
  file_.close();
  readFileOpen_ = false;
  header_ = MessageHeader{};
  loadedHeaderBytes_ = 0;
}

void FidoBase::discardNewMessage() {
  if (!newFileOpen_) return;
  compose_.clear();
  newFileOpen_ = false;
  header_ = MessageHeader{};
}

// --- Writing a new message -------------------------------------------------

void FidoBase::beginNewMessage() {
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
  header_ = MessageHeader{};
  compose_.assign(kHeaderSize, '\0');
}

// The text and one zero byte; the rest of the field keeps what it holds.
template <std::size_t N>
void FidoBase::setTextField(std::array<std::uint8_t, N>& field, std::int32_t offset,
                            const ShortText& text) {
  if (!holdsMessage()) return;
  const std::string_view kept = text.view().substr(0, N - 1);
  std::copy(kept.begin(), kept.end(), field.begin());
  field[kept.size()] = 0;
  storeHeaderBytes(offset, static_cast<std::int32_t>(kept.size()) + 1);
}

void FidoBase::setWord(std::uint16_t& field, std::int32_t offset, std::uint16_t value) {
  if (!holdsMessage()) return;
  field = value;
  storeHeaderBytes(offset, 2);
}

void FidoBase::setSenderName(const ShortText& name) {
  setTextField(header_.fromName, kFromNameOffset, name);
}

void FidoBase::setRecipientName(const ShortText& name) {
  setTextField(header_.toName, kToNameOffset, name);
}

void FidoBase::setSubject(const ShortText& subject) {
  setTextField(header_.subject, kSubjectOffset, subject);
}

void FidoBase::setMessageCost(std::uint16_t cost) { setWord(header_.cost, kCostOffset, cost); }

void FidoBase::setReplyToNumber(std::int32_t number) {
  setWord(header_.replyTo, kReplyToOffset, static_cast<std::uint16_t>(number));
}

void FidoBase::setFirstReplyNumber(std::int32_t number) {
  setWord(header_.nextReply, kNextReplyOffset, static_cast<std::uint16_t>(number));
}

void FidoBase::setDateText(const ShortText& date) {
  // "MM-DD-YY" becomes "DD Mon YY  "; missing characters are written as
  // blanks so that the time part stays where readers expect it.
  dateText_ = date.substr(0, 8);
  const int month = parseNumber(chars(date, 1, 2));
  const ShortText part = leftAlign(chars(date, 4, 2), ' ', 2) + ' ' + monthAbbrev(month) + ' ' +
                         leftAlign(chars(date, 7, 2), ' ', 2) + "  ";
  if (!holdsMessage()) return;
  std::string bytes(part.view());
  bytes.resize(kDatePartSize, '\0');
  std::copy(bytes.begin(), bytes.end(), header_.dateTime.begin());
  storeHeaderBytes(kDateTextOffset, kDatePartSize);
}

void FidoBase::setTimeText(const ShortText& time) {
  timeText_ = time.substr(0, 5);
  std::string part(leftAlign(timeText_, ' ', 5).view());
  part += ":00";
  part.resize(kTimePartSize, '\0');
  if (!holdsMessage()) return;
  std::copy(part.begin(), part.end(), header_.dateTime.begin() + kDatePartSize);
  storeHeaderBytes(kTimeTextOffset, kTimePartSize);
}

void FidoBase::setAttribute(std::uint16_t bit, bool on) {
  // The attribute word is changed one byte at a time: only the byte that
  // holds the bit is written.
  const std::int32_t offset = kAttributeOffset + (bit > 0xFF ? 1 : 0);
  // A byte that is not there is not written (a stored file too short for
  // it gains nothing).
  if (!newFileOpen_ && !(readFileOpen_ && offset < loadedHeaderBytes_)) return;
  header_.attributes = static_cast<std::uint16_t>(on ? header_.attributes | bit
                                                     : header_.attributes & ~bit);
  // On a stored message the change reaches the file at once, so that other
  // readers of the directory see it; updateHeader has nothing left to do.
  storeHeaderBytes(offset, 1);
}

void FidoBase::setLocalFlag(bool on) { setAttribute(kAttrLocal, on); }
void FidoBase::setReceivedFlag(bool on) { setAttribute(kAttrReceived, on); }
void FidoBase::setPrivateFlag(bool on) { setAttribute(kAttrPrivate, on); }
void FidoBase::setCrashFlag(bool on) { setAttribute(kAttrCrash, on); }
void FidoBase::setKillSentFlag(bool on) { setAttribute(kAttrKillSent, on); }
void FidoBase::setSentFlag(bool on) { setAttribute(kAttrSent, on); }
void FidoBase::setFileAttachFlag(bool on) { setAttribute(kAttrFileAttached, on); }
void FidoBase::setReceiptRequestFlag(bool on) { setAttribute(kAttrReceiptRequest, on); }
void FidoBase::setAuditRequestFlag(bool on) { setAttribute(kAttrAuditRequest, on); }
void FidoBase::setIsReceiptFlag(bool on) { setAttribute(kAttrIsReceipt, on); }
void FidoBase::setFileRequestFlag(bool on) { setAttribute(kAttrFileRequest, on); }

void FidoBase::startFreshLine() {
  if (textPos_ != kTextStart && static_cast<char>(byteAt(textPos_ - 1)) != kCr) appendChar(kCr);
}

void FidoBase::appendIntlLine() {
  startFreshLine();
  appendLine(ShortText("\x01" "INTL ") + addressText(destAddress_) + ' ' +
             addressText(origAddress_));
}

// Zones and points have no header fields: they go into control lines at the
// current end of the text.  Both zones start at 0 with each message, so the
// INTL line is written once, by the second of the two address setters.
void FidoBase::setDestinationAddress(const NetAddress& address) {
  destAddress_ = address;
  setWord(header_.destNet, kDestNetOffset, address.net);
  setWord(header_.destNode, kDestNodeOffset, address.node);
  if (address.point != 0) {
    startFreshLine();
    appendLine(ShortText("\x01" "TOPT ") + formatNumber(address.point));
  }
  if (origAddress_.zone != 0) appendIntlLine();
}

void FidoBase::setOriginAddress(const NetAddress& address) {
  origAddress_ = address;
  setWord(header_.origNet, kOrigNetOffset, address.net);
  setWord(header_.origNode, kOrigNodeOffset, address.node);
  if (address.point != 0) {
    startFreshLine();
    appendLine(ShortText("\x01" "FMPT ") + formatNumber(address.point));
  }
  if (destAddress_.zone != 0) appendIntlLine();
}

void FidoBase::appendText(const ShortText& text) {
  const std::string_view bytes = text.view();
  if (newFileOpen_ && static_cast<std::size_t>(textPos_) == compose_.size() &&
      std::int64_t{textPos_} + static_cast<std::int64_t>(bytes.size()) <= kPositionLimit - 1) {
    compose_.append(bytes);  // the common case: at the end of the text
    textPos_ += static_cast<std::int32_t>(bytes.size());
    return;
  }
  for (const char c : bytes) appendChar(c);
}

void FidoBase::appendChar(char c) {
  if (newFileOpen_ && static_cast<std::size_t>(textPos_) == compose_.size() &&
      textPos_ < kPositionLimit) {
    compose_.push_back(c);  // the common case: at the end of the text
  } else {
    writeAt(textPos_, &c, 1);
  }
  ++textPos_;
}

void FidoBase::appendLine(const ShortText& text) {
  appendText(text);
  appendChar(kCr);
}

ResultCode FidoBase::saveMessage() {
  if (!newFileOpen_) {
    // There is no message being built: nothing can be stored.
    return status_ != 0 ? status_ : kIoBadHandle;
  }
  const ResultCode result = storeNewMessage();
  // A message that could not be stored leaves no temporary file behind.
  if (result != 0) discardNewMessage();
  return result;
}

ResultCode FidoBase::storeNewMessage() {
  appendChar('\0');
  header_.dateArrived = stampOf(host().now());
  const auto two = [](const ShortText& s, std::size_t from) {
    return parseNumber(chars(s, from, 2));
  };
  DateTimeParts written;
  const int year = two(dateText_, 7);
  written.year = static_cast<std::uint16_t>(fullYearOf(year));
  written.month = static_cast<std::uint16_t>(two(dateText_, 1));
  written.day = static_cast<std::uint16_t>(two(dateText_, 4));
  written.hour = static_cast<std::uint16_t>(two(timeText_, 1));
  written.minute = static_cast<std::uint16_t>(two(timeText_, 4));
  written.second = 0;
  header_.dateWritten = packStamp(written);

  if (writeError_ != kIoOk) return writeError_;
  header_.encodeTo(reinterpret_cast<std::uint8_t*>(compose_.data()));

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
ResultCode FidoBase::storeThroughNamedFile() {
  sweepTemporaryFiles();
  const ResultCode result = writeThroughNamedFile();
  // A failed save may have left its file (its removal failed too): the
  // next named save sweeps again.
  if (result != kIoOk) sweptDirectories().erase(directory_);
  return result;
}

ResultCode FidoBase::writeThroughNamedFile() {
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
void FidoBase::sweepTemporaryFiles() {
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

ResultCode FidoBase::finishStored() {
  compose_.clear();
  newFileOpen_ = false;
  header_ = MessageHeader{};
  return 0;
}

void FidoBase::setAreaKind(std::uint16_t) {}

std::uint16_t FidoBase::getAreaNumber() { return 0; }

void FidoBase::updateHeader() {}

// --- The header of the current message -------------------------------------

std::uint8_t FidoBase::readHeaderByte(std::int32_t offset) { return byteAt(offset); }

std::uint16_t FidoBase::readHeaderWord(std::int32_t offset) {
  const std::uint8_t low = byteAt(offset);
  const std::uint8_t high = offset < kPositionLimit ? byteAt(offset + 1) : 0;
  return static_cast<std::uint16_t>(low | (high << 8));
}

ShortText FidoBase::readHeaderString(std::int32_t offset, std::int32_t maxLen) {
  if (maxLen <= 0) return ShortText();
  std::array<char, kShortTextMax> bytes{};
  const auto wanted = static_cast<std::uint16_t>(std::min<std::int32_t>(maxLen, kShortTextMax));
  const std::uint16_t got = readBytesAt(offset, bytes.data(), wanted);
  const std::string_view read(bytes.data(), got);
  return ShortText(read.substr(0, read.find('\0')));
}

ShortText FidoBase::getSenderName() { return fieldText(header_.fromName, kMaxNameLength); }

ShortText FidoBase::getRecipientName() { return fieldText(header_.toName, kMaxNameLength); }

ShortText FidoBase::getSubject() { return fieldText(header_.subject, kMaxSubjectLength); }

std::uint16_t FidoBase::getMessageCost() { return header_.cost; }

ShortText FidoBase::getDateText() { return dateText_; }

ShortText FidoBase::getTimeText() { return timeText_; }

std::int32_t FidoBase::getReplyToNumber() { return header_.replyTo; }

std::int32_t FidoBase::getFirstReplyNumber() { return header_.nextReply; }

std::int32_t FidoBase::getMessageNumber() { return currentNumber_; }

void FidoBase::getOriginAddress(NetAddress& address) { address = origAddress_; }

void FidoBase::getDestinationAddress(NetAddress& address) { address = destAddress_; }

bool FidoBase::hasLocalFlag() { return hasAttribute(kAttrLocal); }
bool FidoBase::hasCrashFlag() { return hasAttribute(kAttrCrash); }
bool FidoBase::hasKillSentFlag() { return hasAttribute(kAttrKillSent); }
bool FidoBase::hasSentFlag() { return hasAttribute(kAttrSent); }
bool FidoBase::hasFileAttachFlag() { return hasAttribute(kAttrFileAttached); }
bool FidoBase::hasReceiptRequestFlag() { return hasAttribute(kAttrReceiptRequest); }
bool FidoBase::hasAuditRequestFlag() { return hasAttribute(kAttrAuditRequest); }
bool FidoBase::hasIsReceiptFlag() { return hasAttribute(kAttrIsReceipt); }
bool FidoBase::hasFileRequestFlag() { return hasAttribute(kAttrFileRequest); }
bool FidoBase::hasReceivedFlag() { return hasAttribute(kAttrReceived); }
bool FidoBase::hasPrivateFlag() { return hasAttribute(kAttrPrivate); }

// The loaded message's file was there when it was loaded (it is open still,
// and stays readable whatever another program does to its name).
bool FidoBase::isMessageDeleted() {
  if (readFileOpen_ && loadedNumber_ == currentNumber_) return false;
  return !fileExists(host(), messagePath(currentNumber_));
}

bool FidoBase::isExportPending() { return true; }

// --- Loading a message -----------------------------------------------------

void FidoBase::setDefaultZone(std::int16_t zone) { defaultZone_ = zone; }

void FidoBase::skipLineStartMarks() {
  if (static_cast<char>(byteAt(textPos_)) == kLf) ++textPos_;
  if (static_cast<char>(byteAt(textPos_)) == kCtrlA) ++textPos_;
}

void FidoBase::parseIntlLine(const ShortText& line) {
  if (upperCased(line.substr(0, 4)) != ShortText("INTL")) return;
  destAddress_.zone = zoneOf(nthToken(line, 2));
  origAddress_.zone = zoneOf(nthToken(line, 3));
}

void FidoBase::parsePointLines(const ShortText& line) {
  const ShortText keyword = upperCased(line.substr(0, 4));
  std::int32_t point = 0;
  if (!readNumber(dropAround(nthToken(line, 2), ' '), point)) return;
  if (keyword == ShortText("TOPT")) destAddress_.point = static_cast<std::uint16_t>(point);
  if (keyword == ShortText("FMPT")) origAddress_.point = static_cast<std::uint16_t>(point);
}

void FidoBase::examineControlLine(const ShortText& line) {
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
bool FidoBase::parseHeaderDate() {
  const ShortText s =
      leftAlign(fieldText(header_.dateTime, kDateTimeFieldSize), ' ', kDateTimeFieldSize);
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

void FidoBase::loadHeader() {
  closeReadFile();
  discardNewMessage();
  lineWrapped_ = false;
  const std::string path = messagePath(currentNumber_);
  // Only an existing file is opened: a message that another program removed
  // stays removed, and the listing is taken again without it.
  // A file this process may not write is read all the same; a flag set on
  // it then does not reach the file.
  if (file_.open(host(), path)) {
    status_ = 0;
    readFileOpen_ = true;
    loadedNumber_ = currentNumber_;
    // A file shorter than the header reads as zeros where it ends.
    std::array<std::uint8_t, MessageHeader::kEncodedSize> stored{};
    loadedHeaderBytes_ = static_cast<std::int32_t>(file_.copyAt(0, stored.data(), stored.size()));
    header_.decodeFrom(stored.data());
  } else if (lastFileError() == kIoFileNotFound) {
    status_ = kFidoMessageMissing;
    if (listed_) listDirectory();
  } else {
    status_ = kFidoOpenFailed;
  }
  endReached_ = false;
  // The end of the file is where its bytes read as zeros: no size is asked.
  textEnd_ = status_ == 0 ? kPositionLimit : 0;
  textEndFound_ = 0;
  textStart_ = kTextStart;

  destAddress_ = NetAddress{};
  origAddress_ = NetAddress{};
  destAddress_.zone = static_cast<std::uint16_t>(defaultZone_);
  origAddress_.zone = static_cast<std::uint16_t>(defaultZone_);
  origAddress_.net = header_.origNet;
  origAddress_.node = header_.origNode;
  destAddress_.net = header_.destNet;
  destAddress_.node = header_.destNode;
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
  //
  // Only lines that start with a keyword of the control lines change
  // anything, so the walk line by line stops past the last keyword of the
  // text, where the text holds no line feed and no soft return (the line
  // reader drops those, and a keyword could form across one).
  examineControlLine(nextTextLine(128));
  ShortText secondLine;
  bool lineByLine = false;
  bool plain = false;
  std::int32_t lastKeyword = 0;
  char c = static_cast<char>(byteAt(textPos_));
  while (textEndFound_ == 0 && textPos_ <= textEnd_) {
    if (c == '\0') {
      textEndFound_ = textPos_;
    } else if (c == kCr) {
      if (!lineByLine) {
        examineControlLine(secondLine);
        lastKeyword = lastKeywordFrom(textPos_, plain);
      }
      lineByLine = true;
      ++textPos_;
      if (plain && textPos_ > lastKeyword) break;
      const ShortText line = nextTextLine(128);
      examineControlLine(line);
      // Past the end every line is empty: walking on to the end of the file
      // (gigabytes, for a damaged message) would change nothing.
      if (endReached_) break;
      if (!line.empty() || !lineWrapped_) --textPos_;
    } else {
      secondLine += c;
      ++textPos_;
      c = static_cast<char>(byteAt(textPos_));
    }
  }
  if (!lineByLine) examineControlLine(secondLine);
  if (textEndFound_ == 0) textEndFound_ = kPositionLimit;
  textEnd_ = textEndFound_;
  textPos_ = kTextStart;
  endReached_ = false;
  lineWrapped_ = false;
}

std::int32_t FidoBase::lastKeywordFrom(std::int32_t from, bool& plain) {
  std::int32_t last = -1;
  plain = true;
  std::int32_t at = from;
  const std::uint8_t* bytes = nullptr;
  while (at < kPositionLimit) {
    const std::size_t viewed = std::min<std::size_t>(
        file_.viewAt(at, bytes), static_cast<std::size_t>(kPositionLimit - at));
    if (viewed == 0) break;
    const void* zero = std::memchr(bytes, 0, viewed);
    const std::size_t count =
        zero != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes)
                        : viewed;
    if (std::memchr(bytes, 0x0A, count) != nullptr || std::memchr(bytes, 0x8D, count) != nullptr) {
      plain = false;
    }
    std::size_t next = count;
    for (std::size_t i = 0; i < count; ++i) {
      const auto first = static_cast<char>(bytes[i] & 0xDF);  // upper case, for letters
      if (first != 'I' && first != 'T' && first != 'F') continue;
      const auto position = at + static_cast<std::int32_t>(i);
      char word[4] = {first, 0, 0, 0};
      for (int k = 1; k < 4 && position < kPositionLimit - k; ++k) {
        // A word that runs past the window reads its end through byteAt,
        // which moves the window: the walk goes on from the next byte.
        const std::size_t inView = i + static_cast<std::size_t>(k);
        word[k] = asciiUpper(static_cast<char>(
            inView < viewed ? bytes[inView] : file_.byteAt(position + k)));
        if (inView >= viewed) next = i + 1;
      }
      const std::string_view text(word, 4);
      if (text == "INTL" || text == "TOPT" || text == "FMPT") last = position;
      if (next != count) break;
    }
    if (zero != nullptr && next == count) break;
    at += static_cast<std::int32_t>(next);
  }
  return last;
}

// --- Reading the text ------------------------------------------------------

char FidoBase::nextTextChar() {
  if (textPos_ < textEnd_) {
    const char c = static_cast<char>(byteAt(textPos_));
    if (c != '\0') {
      ++textPos_;
      return c;
    }
  }
  endReached_ = true;
  return '\0';
}

bool FidoBase::textEnded() { return endReached_; }

// The rest of the loaded file's window up to the text's end or its first 0;
// a message being built is read a character at a time.
std::string_view FidoBase::nextTextSpan() {
  if (!readFileOpen_) return MessageBase::nextTextSpan();
  const std::uint8_t* bytes = nullptr;
  const std::size_t held = textPos_ < textEnd_ ? file_.viewAt(textPos_, bytes) : 0;
  const std::string_view view(reinterpret_cast<const char*>(bytes),
                              std::min<std::size_t>(held, static_cast<std::size_t>(textEnd_ - textPos_)));
  const std::string_view span = view.substr(0, view.find('\0'));
  if (span.empty()) {
    endReached_ = true;
    return {};
  }
  textPos_ += static_cast<std::int32_t>(span.size());
  return span;
}

// The shared reader, except that a call after the end returns "" and sets
// the wrapped flag: this format's readers rely on that flag at the end.
ShortText FidoBase::nextTextLine(std::uint16_t maxLen) {
  if (endReached_) {
    lineWrapped_ = true;
    return ShortText();
  }
  return MessageBase::nextTextLine(maxLen);
}

bool FidoBase::lineWasWrapped() { return lineWrapped_; }

void FidoBase::restartText() {
  textPos_ = textStart_;
  endReached_ = false;
  lineWrapped_ = false;
}

std::int32_t FidoBase::tellTextPosition() { return textPos_; }

void FidoBase::seekTextPosition(std::int32_t position) { textPos_ = position; }

}  // namespace tavrino
