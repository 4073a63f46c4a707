#include "msgbase/fido/fido_message_base.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/shared_file.h"
#include "msgbase/fido/fido_format.h"

namespace tavrino {

// The layout constants of the format.
using namespace fido;

namespace {

// The window of the buffered file: the header and the start of the text fit
// in one.
constexpr std::int32_t kWindowSize = 4000;
constexpr std::size_t kMaxDirectoryLength = 110;
constexpr std::size_t kMaxTempNameLength = 130;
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

// The message files of a directory with their numbers, in no particular
// order; nothing when the directory cannot be searched.
std::vector<std::pair<std::int32_t, std::string>> messageFiles(Host& host,
                                                               const ShortText& directory) {
  std::vector<std::string> names;
  std::vector<std::pair<std::int32_t, std::string>> files;
  if (host.findFiles(directory.str(), kMessagePattern, names) != kIoOk) return files;
  files.reserve(names.size());
  for (std::string& name : names) {
    std::int32_t number = 0;
    if (messageNumberOf(name, number)) files.emplace_back(number, std::move(name));
  }
  return files;
}

// The message numbers of a directory, in no particular order.
std::vector<std::int32_t> messageNumbers(Host& host, const ShortText& directory) {
  std::vector<std::int32_t> numbers;
  for (const auto& file : messageFiles(host, directory)) numbers.push_back(file.first);
  return numbers;
}

// The highest message number each directory is known to hold, for all bases
// of this process: one scan of a large directory serves every later save
// into it.  A number another program took since is caught by the rename,
// which never replaces a file.
std::map<std::string, std::int32_t>& rememberedHighest() {
  static std::map<std::string, std::int32_t> highest;
  return highest;
}

void rememberHighest(const ShortText& directory, std::int32_t number) {
  auto [it, inserted] = rememberedHighest().try_emplace(directory.str(), number);
  if (!inserted && it->second < number) it->second = number;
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

ShortText FidoMessageBase::messagePath(std::int32_t number) const {
  return directory_ + formatNumber(number) + ShortText(kMessageExtension);
}

ShortText FidoMessageBase::storedMessagePath(std::int32_t number) const {
  const auto it = std::lower_bound(scanList_.begin(), scanList_.end(), number,
                                   [](const auto& file, std::int32_t n) { return file.first < n; });
  if (it != scanList_.end() && it->first == number) return directory_ + ShortText(it->second);
  return messagePath(number);
}

void FidoMessageBase::listMessages() {
  scanList_ = messageFiles(host(), directory_);
  // Where two files share a number ("7.msg", "07.msg") the one the listing
  // gave first stands for it.
  std::stable_sort(scanList_.begin(), scanList_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  scanList_.erase(std::unique(scanList_.begin(), scanList_.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  scanList_.end());
}

ShortText FidoMessageBase::lastReadPath() const { return directory_ + ShortText(kLastReadName); }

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
  static_cast<void>(closeOrDropFile());
  static_cast<void>(host().removeFile(tempName_.str()));
  newFileOpen_ = false;
}

// --- Base management -------------------------------------------------------

void FidoMessageBase::setLocation(const ShortText& location) {
  directory_ = location.substr(0, kMaxDirectoryLength);
  ensureBackslash(directory_);
}

ResultCode FidoMessageBase::openBase() { return 0; }

ResultCode FidoMessageBase::closeBase() { return 0; }

ResultCode FidoMessageBase::createBase(std::uint16_t, std::uint16_t) {
  // The purge limits are not kept in this format.
  if (!directory_.empty()) static_cast<void>(ensureDirectory(host(), directory_));
  return baseExists() ? 0 : 1;
}

bool FidoMessageBase::baseExists() {
  return host().directoryExists(directory_.empty() ? std::string(".") : directory_.str());
}

// --- Writing a new message -------------------------------------------------

void FidoMessageBase::writeAt(std::int32_t offset, const void* bytes, std::uint16_t count) {
  if (messageFile_->seekTo(offset) && messageFile_->writeBytes(bytes, count)) return;
  if (newFileOpen_ && writeError_ == kIoOk) {
    writeError_ = lastFileError() != kIoOk ? lastFileError() : kIoWriteFault;
  }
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
  // The temporary file is made under its unique name and kept, so that a
  // writer in another process can never draw the same name before it is
  // opened here.
  tempName_ = reserveUniqueFile(host(), directory_);
  if (tempName_.size() > kMaxTempNameLength) {
    static_cast<void>(host().removeFile(tempName_.str()));
    tempName_ = ShortText();
  }
  if (tempName_.empty()) {
    status_ = kFidoNoTempName;
  } else if (messageFile_->openFile(tempName_.str(), kOpenReadWriteDenyNone)) {
    newFileOpen_ = true;
  } else {
    status_ = kFidoTempOpenFailed;
    static_cast<void>(host().removeFile(tempName_.str()));
  }
  const std::array<std::uint8_t, kHeaderSize> empty{};
  writeAt(0, empty.data(), static_cast<std::uint16_t>(empty.size()));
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
  std::uint8_t value = readHeaderByte(offset);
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
  writeAt(textPos_, &c, 1);
  ++textPos_;
}

void FidoMessageBase::appendLine(const ShortText& text) {
  appendText(text);
  appendChar(kCr);
}

std::int32_t FidoMessageBase::nextFreeNumber() {
  auto& remembered = rememberedHighest();
  auto it = remembered.find(directory_.str());
  if (it == remembered.end()) {
    static_cast<void>(getHighestNumber());  // scans and remembers
    it = remembered.find(directory_.str());
  }
  return it->second + 1;
}

ResultCode FidoMessageBase::saveMessage() {
  if (!newFileOpen_) {
    // beginNewMessage could not make the temporary file, or there is no
    // message being built: nothing can be stored.
    return status_ != 0 ? status_ : kIoBadHandle;
  }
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
  if (!messageFile_->closeFile()) {
    // The text could not be written out: the message is not stored, and
    // the temporary file goes with the next message or the destructor.
    const IoResult error = lastFileError();
    return error != kIoOk ? error : kIoWriteFault;
  }

  std::int32_t number = nextFreeNumber();
  for (int attempt = 0; attempt < kMaxRenameAttempts; ++attempt) {
    // Message numbers are 16-bit in this layout; a number past them would
    // name a file that no scan finds.
    if (number > std::numeric_limits<std::uint16_t>::max()) return kFidoNoFreeNumber;
    const ShortText target = messagePath(number);
    const IoResult result = host().renameFile(tempName_.str(), target.str(), /*noReplace=*/true);
    if (result == kIoOk) {
      rememberHighest(directory_, number);
      newFileOpen_ = false;
      currentNumber_ = number;
      return 0;
    }
    // A refusal with nothing under the name is a real failure, not a
    // number taken by another writer.
    if (result != kIoAccessDenied || host().fileSize(target.str()) < 0) return result;
    rememberHighest(directory_, number);
    number = std::max(number, getHighestNumber()) + 1;
  }
  return kIoAccessDenied;
}

std::int32_t FidoMessageBase::getHighestNumber() {
  std::int32_t highest = 1;
  for (const std::int32_t number : messageNumbers(host(), directory_)) {
    if (number <= std::numeric_limits<std::uint16_t>::max()) highest = std::max(highest, number);
  }
  rememberHighest(directory_, highest);
  return highest;
}

void FidoMessageBase::setAreaKind(std::uint16_t) {}

std::uint16_t FidoMessageBase::getAreaNumber() { return 0; }

void FidoMessageBase::updateHeader() {}

// --- Reading the header ----------------------------------------------------

std::uint8_t FidoMessageBase::readHeaderByte(std::int32_t offset) {
  std::uint8_t value = 0;
  std::uint16_t got = 0;
  if (!messageFile_->seekTo(offset) || !messageFile_->readBytes(&value, 1, got)) return 0;
  return got == 1 ? value : 0;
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
  std::uint16_t got = 0;
  if (!messageFile_->seekTo(offset) || !messageFile_->readBytes(bytes.data(), wanted, got)) {
    return ShortText();
  }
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
  return !fileExists(host(), storedMessagePath(currentNumber_).str());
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
  const ShortText path = storedMessagePath(currentNumber_);
  if (!fileExists(host(), path.str())) {
    status_ = kFidoMessageMissing;
  } else if (messageFile_->openFile(path.str(), kOpenReadWriteDenyNone) ||
             // A file this process may not write is read all the same; a
             // flag set on it then does not reach the file.
             (lastFileError() == kIoAccessDenied &&
              messageFile_->openFile(path.str(), kOpenReadDenyNone))) {
    status_ = 0;
    readFileOpen_ = true;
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

void FidoMessageBase::scanFrom(std::int32_t number) {
  listMessages();
  currentNumber_ = number > std::numeric_limits<std::int32_t>::min() ? number - 1 : number;
  scanForward();
}

void FidoMessageBase::scanForward() {
  const auto next = [&]() -> std::int32_t {
    const auto it = std::upper_bound(
        scanList_.begin(), scanList_.end(), currentNumber_,
        [](std::int32_t n, const auto& file) { return n < file.first; });
    return it == scanList_.end() ? 0 : it->first;
  };
  std::int32_t found = next();
  if (found == 0) {
    listMessages();
    found = next();
  }
  currentNumber_ = found;
}

void FidoMessageBase::scanBackward() {
  const auto previous = [&]() -> std::int32_t {
    const auto it = std::lower_bound(
        scanList_.begin(), scanList_.end(), currentNumber_,
        [](const auto& file, std::int32_t n) { return file.first < n; });
    return it == scanList_.begin() ? 0 : std::prev(it)->first;
  };
  std::int32_t found = previous();
  if (found == 0) {
    listMessages();
    found = previous();
  }
  currentNumber_ = found;
}

bool FidoMessageBase::scanFound() { return currentNumber_ != 0; }

void FidoMessageBase::startAddresseeScan(const ShortText& name, const ShortText& alias) {
  searchName_ = upperCased(name.substr(0, kMaxSearchNameLength));
  searchAlias_ = upperCased(alias.substr(0, kMaxSearchNameLength));
  currentNumber_ = 0;
  continueAddresseeScan();
}

void FidoMessageBase::continueAddresseeScan() {
  scanFrom(currentNumber_ + 1);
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
  const IoResult result = host().removeFile(storedMessagePath(currentNumber_).str());
  if (result == kIoOk) {
    scanList_.erase(std::remove_if(scanList_.begin(), scanList_.end(),
                                   [&](const auto& file) { return file.first == currentNumber_; }),
                    scanList_.end());
  }
  return result;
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
  const std::string path = lastReadPath().str();
  if (fileSizeByName(host(), path) < offset + 2) return 0;
  std::uint8_t bytes[2] = {};
  if (readFileAt(host(), path, bytes, 2, static_cast<std::uint32_t>(offset)) != kIoOk) return 0;
  return static_cast<std::int32_t>(bytes[0] | (bytes[1] << 8));
}

void FidoMessageBase::writeLastReadMark(std::int32_t user, std::int32_t value) {
  std::int32_t offset = 0;
  if (!slotOffset(user, offset)) return;
  const std::string path = lastReadPath().str();
  if (fileSizeByName(host(), path) < offset + 2) {
    static_cast<void>(extendFile(host(), path, static_cast<std::uint32_t>(offset + 2)));
  }
  std::uint8_t bytes[2] = {};
  if (readFileAt(host(), path, bytes, 2, static_cast<std::uint32_t>(offset)) != kIoOk) return;
  bytes[0] = static_cast<std::uint8_t>(value);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
  static_cast<void>(writeFileAt(host(), path, bytes, 2, static_cast<std::uint32_t>(offset)));
}

}  // namespace tavrino
