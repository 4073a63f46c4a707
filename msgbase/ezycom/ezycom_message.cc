// EzycomBase: composing and saving a message, reading its header fields and
// text, and the scans.

#include <algorithm>
#include <limits>

#include "base/coding.h"
#include "base/date_time.h"
#include "base/shared_file.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/jam/jam_io.h"

namespace tavrino {

using namespace ezycom;
using jam::readAt;
using jam::writeAt;

namespace {

constexpr std::size_t kMaxDateTextLength = 8;
constexpr std::size_t kMaxTimeTextLength = 5;
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int32_t>::max();

std::uint16_t numberAt(const ShortText& text, std::size_t start) {
  return static_cast<std::uint16_t>(parseNumber(text.substr(start, 2)));
}

// The date and time texts as a DOS stamp; two-digit years from 80 on are
// 19xx, the others 20xx.
DosStamp stampOfTexts(const ShortText& date, const ShortText& time) {
  DateTimeParts parts;
  const std::uint16_t year = numberAt(date, 6);
  parts.year = static_cast<std::uint16_t>(fullYearOf(year));
  parts.month = numberAt(date, 0);
  parts.day = numberAt(date, 3);
  parts.hour = numberAt(time, 0);
  parts.minute = numberAt(time, 3);
  parts.second = 0;
  return packStamp(parts);
}

}  // namespace

// Composing.

void EzycomBase::beginNewMessage() {
  exportRequested_ = false;
  header_ = MessageHeader{};
  headerOwner_ = 0;
  text_.clear();
  textPos_ = 0;
  reading_ = false;
  textWindowStart_ = 0;
}

void EzycomBase::setDestinationAddress(const NetAddress& address) { header_.destination = address; }
void EzycomBase::setOriginAddress(const NetAddress& address) { header_.origin = address; }
void EzycomBase::getDestinationAddress(NetAddress& address) { address = header_.destination; }
void EzycomBase::getOriginAddress(NetAddress& address) { address = header_.origin; }

void EzycomBase::setSenderName(const ShortText& name) {
  header_.sender = name.substr(0, kMaxNameLength);
}
void EzycomBase::setRecipientName(const ShortText& name) {
  header_.recipient = name.substr(0, kMaxNameLength);
}
void EzycomBase::setSubject(const ShortText& subject) {
  header_.subject = subject.substr(0, kMaxSubjectLength);
}
ShortText EzycomBase::getSenderName() { return header_.sender; }
ShortText EzycomBase::getRecipientName() { return header_.recipient; }
ShortText EzycomBase::getSubject() { return header_.subject; }

void EzycomBase::setMessageCost(std::uint16_t cost) { header_.cost = cost; }
std::uint16_t EzycomBase::getMessageCost() { return header_.cost; }
void EzycomBase::setReplyToNumber(std::int32_t number) {
  header_.replyTo = static_cast<std::uint16_t>(number);
}
void EzycomBase::setFirstReplyNumber(std::int32_t number) {
  header_.firstReply = static_cast<std::uint16_t>(number);
}
std::int32_t EzycomBase::getReplyToNumber() { return header_.replyTo; }
std::int32_t EzycomBase::getFirstReplyNumber() { return header_.firstReply; }

void EzycomBase::setDateText(const ShortText& date) {
  dateText_ = date.substr(0, kMaxDateTextLength);
}
void EzycomBase::setTimeText(const ShortText& time) {
  timeText_ = time.substr(0, kMaxTimeTextLength);
}
ShortText EzycomBase::getDateText() { return stampDateText(header_.dateWritten); }
ShortText EzycomBase::getTimeText() {
  return stampTimeText(header_.dateWritten).substr(0, kMaxTimeTextLength);
}

void EzycomBase::setBit(std::uint8_t& bits, std::uint8_t bit, bool on) {
  bits = static_cast<std::uint8_t>(on ? bits | bit : bits & ~bit);
}

void EzycomBase::setLocalFlag(bool on) { setBit(header_.messageAttributes, kMsgLocal, on); }
void EzycomBase::setReceivedFlag(bool on) { setBit(header_.messageAttributes, kMsgReceived, on); }
void EzycomBase::setPrivateFlag(bool on) { setBit(header_.messageAttributes, kMsgPrivate, on); }
void EzycomBase::setCrashFlag(bool on) { setBit(header_.networkAttributes, kNetCrash, on); }
void EzycomBase::setKillSentFlag(bool on) { setBit(header_.networkAttributes, kNetKillSent, on); }
void EzycomBase::setSentFlag(bool on) { setBit(header_.networkAttributes, kNetSent, on); }
void EzycomBase::setFileAttachFlag(bool on) {
  setBit(header_.networkAttributes, kNetFileAttach, on);
}
void EzycomBase::setReceiptRequestFlag(bool on) {
  setBit(header_.networkAttributes, kNetReceiptRequest, on);
}
void EzycomBase::setAuditRequestFlag(bool) {}
void EzycomBase::setIsReceiptFlag(bool on) { setBit(header_.networkAttributes, kNetIsReceipt, on); }
void EzycomBase::setFileRequestFlag(bool on) {
  setBit(header_.networkAttributes, kNetFileRequest, on);
}

bool EzycomBase::hasLocalFlag() { return (header_.messageAttributes & kMsgLocal) != 0; }
bool EzycomBase::hasReceivedFlag() { return (header_.messageAttributes & kMsgReceived) != 0; }
bool EzycomBase::hasPrivateFlag() { return (header_.messageAttributes & kMsgPrivate) != 0; }
bool EzycomBase::isMessageDeleted() { return (header_.messageAttributes & kMsgDeleted) != 0; }
bool EzycomBase::hasCrashFlag() { return (header_.networkAttributes & kNetCrash) != 0; }
bool EzycomBase::hasKillSentFlag() { return (header_.networkAttributes & kNetKillSent) != 0; }
bool EzycomBase::hasSentFlag() { return (header_.networkAttributes & kNetSent) != 0; }
bool EzycomBase::hasFileAttachFlag() { return (header_.networkAttributes & kNetFileAttach) != 0; }
bool EzycomBase::hasReceiptRequestFlag() {
  return (header_.networkAttributes & kNetReceiptRequest) != 0;
}
bool EzycomBase::hasAuditRequestFlag() { return false; }
bool EzycomBase::hasIsReceiptFlag() { return (header_.networkAttributes & kNetIsReceipt) != 0; }
bool EzycomBase::hasFileRequestFlag() {
  return (header_.networkAttributes & kNetFileRequest) != 0;
}

std::uint8_t EzycomBase::exportBit() const {
  switch (areaKind_) {
    case kAreaKindEchomail: return kMsgEchoExport;
    case kAreaKindNetmail: return kMsgNetExport;
    default: return 0;
  }
}

bool EzycomBase::isExportPending() {
  const std::uint8_t bit = exportBit();
  return bit != 0 && (header_.messageAttributes & bit) != 0;
}

void EzycomBase::setExportPending(bool on) {
  // Remembered for the save as well: the area kind may be set after it.
  exportRequested_ = on;
  if (const std::uint8_t bit = exportBit(); bit != 0) setBit(header_.messageAttributes, bit, on);
}

void EzycomBase::setAreaKind(std::uint16_t kind) { areaKind_ = static_cast<std::uint8_t>(kind); }

void EzycomBase::appendChar(char c) {
  // Text appended to a text being read starts a text of its own.
  if (reading_) {
    reading_ = false;
    text_.clear();
    textPos_ = 0;
    textWindowStart_ = 0;
  }
  if (c == kCr) {
    lastWasCr_ = true;
  } else if (c != kLf) {
    lastWasCr_ = false;
  }
  // The text is never cut: the buffer grows with it (its length field
  // holds 32 bits).
  const auto at = static_cast<std::size_t>(std::max(textPos_, 0));
  if (at >= text_.size()) text_.resize(at + 1);
  text_[at] = c;
  textPos_ = static_cast<std::int32_t>(at + 1);
}

void EzycomBase::appendText(const ShortText& text) {
  if (reading_ || static_cast<std::size_t>(std::max(textPos_, 0)) != text_.size() || text.empty()) {
    for (std::size_t i = 0; i < text.size(); ++i) appendChar(text[i]);
    return;
  }
  // At the end of the text: the characters go in at once, and the last one
  // that is no line feed tells whether the text ends with a carriage return.
  const std::string_view chars = text.view();
  text_.insert(text_.end(), chars.begin(), chars.end());
  textPos_ = static_cast<std::int32_t>(text_.size());
  if (const std::size_t last = chars.find_last_not_of(kLf); last != std::string_view::npos) {
    lastWasCr_ = chars[last] == kCr;
  }
}

void EzycomBase::appendLine(const ShortText& text) {
  appendText(text);
  appendChar(kCr);
}

// Saving.

ResultCode EzycomBase::saveMessage() {
  if (!areaValid()) return lastError_ = kEzycomBadArea;
  if (!headerFile_) return lastError_ = kIoBadHandle;
  // A text being read is no text of this message.
  if (reading_) {
    reading_ = false;
    text_.clear();
    textPos_ = 0;
    textWindowStart_ = 0;
  }
  // A failed save leaves the text as it was given, so that it can be saved
  // again without a second ending.
  const std::int32_t givenLength = textPos_;
  const bool givenLastWasCr = lastWasCr_;
  if (!lastWasCr_) appendChar(kCr);
  appendChar('\0');
  if (const std::uint8_t bit = exportBit(); exportRequested_ && bit != 0) {
    header_.messageAttributes |= bit;
  }
  header_.dateWritten = stampOfTexts(dateText_, timeText_);
  header_.dateReceived = header_.dateWritten;

  ResultCode result = kIoOk;
  // Inside the caller's lock the save takes no turn of its own.
  if (lock_.lock(host()) != kIoOk) result = kIoAccessDenied;
  std::int32_t number = 0;
  numbersFull_ = false;
  if (result == kIoOk) {
    result = storeUnderTurn(*textWriter(), number);
    // The writes moved the file position the text reader goes by.
    readerPosition_ = -1;
    // The turn ends on every path.
    (void)lock_.unlock();
  }
  // Said after the last call that may map a host error of its own.
  if (result == kIoDiskFull && numbersFull_) setHostReason(kIoDiskFull, kNoMoreNumbersReason);
  if (result == kIoOk) {
    currentNumber_ = number;
    headerOwner_ = number;
    records_ = std::max(records_, number);
  } else {
    text_.resize(static_cast<std::size_t>(givenLength));
    textPos_ = givenLength;
    lastWasCr_ = givenLastWasCr;
  }
  lastError_ = result;
  return result;
}

bool EzycomBase::lockBase() {
  if (!lock_.held() && !headerFile_) return false;
  return lock_.lock(host()) == kIoOk;
}

bool EzycomBase::unlockBase() { return lock_.unlock() == kIoOk; }

IoResult EzycomBase::takeLock(Host& /*host*/, std::uint32_t /*offset*/,
                              std::uint32_t /*length*/) {
  return takeTurn() ? kIoOk : kIoAccessDenied;
}

IoResult EzycomBase::giveLock(std::uint32_t /*offset*/, std::uint32_t /*length*/) {
  endTurn();
  return kIoOk;
}

void EzycomBase::endTurn() {
  // The writes moved the file position the text reader goes by.
  readerPosition_ = -1;
  // A writer that cannot give the turn up is closed, which gives it up too
  // (the reader with it, where they are one: opened again when needed).
  File* writer = textWriter();
  if (writer != nullptr && allowWriters(*writer) != kIoOk) {
    (void)writer->close();
    if (writer == textReader_.get()) {
      textReader_.reset();
      textFileSize_ = -1;
    } else {
      textWriter_.reset();
    }
  }
}

bool EzycomBase::takeTurn() {
  if (textPath_.empty()) textPath_ = host().resolvePath(textPath());
  // The text file stays open from openBase (or the first save) to
  // closeBase; only the turn is taken and given up for each save, and
  // every position is read from the files once it is held.
  readerPosition_ = -1;
  (void)openTextFile();
  if (textWriter() == nullptr &&
      !openExistingRetry(host(), textPath_, kOpenReadWriteDenyNone, textWriter_)) {
    return false;
  }
  File& writer = *textWriter();
  // Deny-write is the turn of this area's writers.  Another writer keeps
  // it for the length of its save, so a refusal is waited out like a
  // refused lock, not given up after the attempts of one moment.
  for (int round = 0; round < kFileRetryCount; ++round) {
    const IoResult result = denyWriters(writer);
    if (result == kIoOk) return true;
    if (result != kIoAccessDenied) return false;
    host().sleepMilliseconds(kLockRetryDelayMs);
  }
  return false;
}

ResultCode EzycomBase::storeUnderTurn(File& writer, std::int32_t& number) {
  // Where the text and the header go, as other writers left them before
  // our turn began.
  std::uint64_t textOffset = 0;
  std::uint64_t headerEnd = 0;
  ResultCode result = writer.seekToEnd(textOffset);
  if (result == kIoOk) result = headerFile_->seekToEnd(headerEnd);
  // Files not as this run last found or left them are looked at, and put
  // right, before anything is added to them.
  if (result == kIoOk && !areaNoted(headerEnd, static_cast<std::int64_t>(textOffset)) &&
      areaInDoubt(headerEnd, static_cast<std::int64_t>(textOffset))) {
    result = repairUnderTurn(headerEnd);
    if (result == kIoOk) result = writer.seekToEnd(textOffset);
    if (result == kIoOk) result = headerFile_->seekToEnd(headerEnd);
  }
  // A torn record left by a failed write is overwritten, not built on.
  const std::uint64_t torn = headerEnd % MessageHeader::kEncodedSize;
  headerEnd -= torn;
  const auto length = static_cast<std::int64_t>(textPos_);
  const std::int64_t before = static_cast<std::int64_t>(headerEnd / MessageHeader::kEncodedSize);
  const std::int64_t next = before + 1;
  numbersFull_ = result == kIoOk && next > kMaxMessageNumber;
  if (result == kIoOk &&
      (static_cast<std::int64_t>(textOffset) + length > kMaxOffset || numbersFull_)) {
    result = kIoDiskFull;
  }
  if (result != kIoOk || !openShared(count_, false) || !openShared(export_, false) ||
      !openShared(fast_, true)) {
    return result != kIoOk ? result : lastError_;
  }
  // The count word is set from the header records, not counted on from
  // what it held: a writer killed between its header and its word left it
  // one behind (the look above found that, and noted it).

  header_.textOffset = static_cast<std::int32_t>(textOffset);
  header_.textLength = static_cast<std::int32_t>(length);
  number = static_cast<std::int32_t>(next);

  enum Step { kNothing, kText, kHeader, kCount };
  Step written = kNothing;
  // Every write is checked; the writes go out in this order, so that what
  // points at a thing is written after it.  The writer stands at the end of
  // the text file already.
  if (!writeBlockRetry(writer, text_.data(), static_cast<std::size_t>(length))) {
    result = lastFileError();
  }
  written = kText;
  // The export flag before the header: a flag left set by a save that
  // fails later only makes the exporter look, a header stored without it
  // would wait for export unseen.  It is not taken back.
  if (result == kIoOk && export_.file && isExportPending()) {
    const std::uint8_t pending = 1;
    result = writeAt(*export_.file, static_cast<std::uint64_t>(areaNumber_ - 1), &pending, 1);
  }
  if (result == kIoOk) {
    std::array<std::uint8_t, MessageHeader::kEncodedSize> bytes;
    header_.encodeTo(bytes.data());
    // The header file stands at its end unless a torn record is overwritten.
    result = torn == 0 ? (writeBlockRetry(*headerFile_, bytes.data(), bytes.size())
                              ? kIoOk
                              : lastFileError())
                       : writeAt(*headerFile_, headerEnd, bytes.data(), bytes.size());
    written = kHeader;
  }
  if (result == kIoOk && count_.file) {
    result = writeCountWord(next);
    written = kCount;
  }
  if (result == kIoOk && fast_.file && !hasReceivedFlag()) {
    FastRecord record;
    record.recipientCrc = recipientCrc(header_.recipient);
    record.area = static_cast<std::uint16_t>(areaNumber_);
    record.messageNumber = static_cast<std::uint16_t>(number);
    std::array<std::uint8_t, FastRecord::kEncodedSize> bytes;
    record.encodeTo(bytes.data());
    if (!writeBlockRetry(*fast_.file, bytes.data(), bytes.size())) {
      result = lastFileError();
      // The part of the record that reached the file would shift every
      // record appended after it.
      std::uint64_t size = 0;
      if (fast_.file->size(size) == kIoOk && size % FastRecord::kEncodedSize != 0) {
        (void)fast_.file->truncate(size - size % FastRecord::kEncodedSize);
      }
    }
  }
  if (result == kIoOk) {
    noteArea(headerEnd + MessageHeader::kEncodedSize,
             static_cast<std::int64_t>(textOffset) + length);
    if (torn != 0) {
      noteRepair(baseNameOf(headerPath()) + ": a torn header record of " + std::to_string(torn) +
                 " bytes at the end written over");
    }
    return kIoOk;
  }

  // Taken back in the reverse order, still within our turn; a failure here
  // cannot be helped and the first error is what the caller learns.  The
  // word counts the records that stay.
  forgetArea();
  if (written >= kCount) (void)writeCountWord(before);
  if (written >= kHeader) (void)headerFile_->truncate(headerEnd);
  (void)writer.truncate(textOffset);
  return result;
}

// Reading.

void EzycomBase::restartText() {
  lineWrapped_ = false;
  const std::int64_t offset = header_.textOffset;
  const std::int64_t end = offset + std::max<std::int64_t>(header_.textLength, 0);
  // A text that does not lie whole in the file is no message's text (a
  // save whose text never reached the disk leaves such a header, and the
  // next save puts its text where the header claims one).
  if (!openTextFile() || !textWithinFile(header_)) {
    lastError_ = kEzycomBadTextOffset;
    // Nothing to read, not even what was read or composed before.
    text_.clear();
    textPos_ = 0;
    textWindowStart_ = 0;
    readOffset_ = 0;
    readLength_ = 0;
    reading_ = true;
    textEnded_ = true;
    return;
  }
  lastError_ = kIoOk;
  textPos_ = 0;
  textEnded_ = false;
  reading_ = true;
  // The text as far as the file holds it, a window at a time.
  readOffset_ = offset;
  readLength_ = end - offset;
  (void)loadTextWindow(0);
}

bool EzycomBase::loadTextWindow(std::int64_t position) {
  text_.clear();
  // A step back (word wrapping) reloads a little before the position.
  constexpr std::int64_t kBackStep = 1024;
  const std::int64_t start =
      position < textWindowStart_ ? std::max<std::int64_t>(position - kBackStep, 0) : position;
  textWindowStart_ = start;
  const std::int64_t count =
      std::min<std::int64_t>(static_cast<std::int64_t>(kTextWindow), readLength_ - start);
  if (count <= 0) return false;
  text_.assign(static_cast<std::size_t>(count), '\0');
  const std::int64_t at = readOffset_ + start;
  std::size_t got = 0;
  IoResult result = kIoOk;
  if (readerPosition_ != at) result = textReader_->seek(static_cast<std::uint64_t>(at));
  if (result == kIoOk && !readBlockRetry(*textReader_, text_.data(), text_.size(), got)) {
    result = lastFileError();
  }
  readerPosition_ = result == kIoOk ? at + static_cast<std::int64_t>(got) : -1;
  text_.resize(got);
  // Bytes the file no longer holds end the text there.
  if (result == kIoOk && got < static_cast<std::size_t>(count)) readLength_ = start + got;
  lastError_ = result;
  return result == kIoOk && got > 0;
}

char EzycomBase::nextTextChar() {
  if (reading_) {
    if (textPos_ >= 0 && textPos_ < readLength_) {
      std::int64_t at = textPos_ - textWindowStart_;
      if (at < 0 || at >= static_cast<std::int64_t>(text_.size())) {
        if (loadTextWindow(textPos_)) at = textPos_ - textWindowStart_;
      }
      if (at >= 0 && at < static_cast<std::int64_t>(text_.size()) &&
          text_[static_cast<std::size_t>(at)] != '\0') {
        ++textPos_;
        return text_[static_cast<std::size_t>(at)];
      }
    }
  } else if (textPos_ >= 0 && static_cast<std::size_t>(textPos_) < text_.size() &&
             text_[static_cast<std::size_t>(textPos_)] != '\0') {
    return text_[static_cast<std::size_t>(textPos_++)];
  }
  textEnded_ = true;
  return '\0';
}

bool EzycomBase::textEnded() { return textEnded_; }

// The rest of the text window (or of the text being built), up to a 0.
std::string_view EzycomBase::nextTextSpan() {
  std::string_view span;
  if (textEnded_) return span;
  if (reading_) {
    if (textPos_ >= 0 && textPos_ < readLength_) {
      std::int64_t at = textPos_ - textWindowStart_;
      if (at < 0 || at >= static_cast<std::int64_t>(text_.size())) {
        if (loadTextWindow(textPos_)) at = textPos_ - textWindowStart_;
      }
      if (at >= 0 && at < static_cast<std::int64_t>(text_.size())) {
        const std::int64_t count = std::min<std::int64_t>(
            static_cast<std::int64_t>(text_.size()) - at, readLength_ - textPos_);
        span = std::string_view(text_.data(), text_.size()).substr(static_cast<std::size_t>(at), static_cast<std::size_t>(count));
      }
    }
  } else if (textPos_ >= 0 && static_cast<std::size_t>(textPos_) < text_.size()) {
    span = std::string_view(text_.data(), text_.size()).substr(static_cast<std::size_t>(textPos_));
  }
  span = span.substr(0, span.find('\0'));
  if (span.empty()) {
    textEnded_ = true;
    return span;
  }
  textPos_ += static_cast<std::int32_t>(span.size());
  return span;
}

ShortText EzycomBase::nextTextLine(std::uint16_t maxLen) {
  return MessageBase::nextTextLine(maxLen);
}

bool EzycomBase::lineWasWrapped() { return lineWrapped_; }

std::int32_t EzycomBase::tellTextPosition() { return textPos_; }
void EzycomBase::seekTextPosition(std::int32_t position) { textPos_ = position; }

std::int32_t EzycomBase::getMessageNumber() { return currentNumber_; }
std::int32_t EzycomBase::getScanPosition() { return currentNumber_; }
void EzycomBase::setScanPosition(std::int32_t position) { currentNumber_ = position; }

// Scanning.

void EzycomBase::scanFrom(std::int32_t number) {
  // A new scan reads the headers as they are now.
  forgetWindow();
  currentNumber_ = std::max(number, 1) - 1;
  scanForward();
}

// Records whose text does not lie in the text file (what a save cut short
// by a power cut leaves, until the next opening repairs it) are passed over:
// they hold no message.

void EzycomBase::scanForward() {
  scanFound_ = true;
  for (;;) {
    if (currentNumber_ < records_ || currentNumber_ < refreshRecordCount()) {
      ++currentNumber_;
    } else {
      scanFound_ = false;
      return;
    }
    if (recordHasText(currentNumber_)) return;
  }
}

void EzycomBase::scanBackward() {
  for (;;) {
    if (currentNumber_ > 0) --currentNumber_;
    // Standing on a stored message again is a find, also after a forward
    // scan ran off the end.
    scanFound_ = currentNumber_ > 0 &&
                 (currentNumber_ <= records_ || currentNumber_ <= refreshRecordCount());
    if (!scanFound_ || recordHasText(currentNumber_)) return;
  }
}

bool EzycomBase::scanFound() { return scanFound_; }

void EzycomBase::startAddresseeScan(const ShortText& name, const ShortText& alias) {
  forgetWindow();
  addresseeName_ = upperCased(name).substr(0, kMaxNameLength);
  addresseeAlias_ = upperCased(alias).substr(0, kMaxNameLength);
  currentNumber_ = 0;
  continueAddresseeScan();
}

void EzycomBase::continueAddresseeScan() {
  const std::int32_t highest = getHighestNumber();
  scanForward();
  while (scanFound_ && currentNumber_ <= highest) {
    loadHeader();
    if (!hasReceivedFlag()) {
      const ShortText recipient = upperCased(header_.recipient);
      if (recipient == addresseeName_ || (!addresseeAlias_.empty() && recipient == addresseeAlias_)) {
        return;
      }
    }
    scanForward();
  }
  // Past the last message the search found nothing.
  scanFound_ = false;
}

bool EzycomBase::addresseeFound() { return scanFound_; }

}  // namespace tavrino
