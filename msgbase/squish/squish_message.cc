// SquishBase: composing and saving a message, loading a header, reading the
// text and scanning.

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "base/date_time.h"
#include "msgbase/positioned_io.h"
#include "msgbase/squish/squish_base.h"

namespace tavrino {

using namespace squish;

namespace {

constexpr std::size_t kMaxNameLength = 34;
constexpr std::size_t kMaxNameRead = 35;
constexpr std::size_t kMaxSubjectLength = 71;
constexpr std::size_t kMaxDateTimeText = 8;
constexpr std::size_t kMaxAddresseeLength = 35;
constexpr std::size_t kMaxDateTextStored = 19;

constexpr char kCtrlA = '\x01';
constexpr char kCr = '\r';

// Stored dates hold the DOS date in the low word, the time in the high one:
// the halves of a DOS stamp exchanged.
std::uint32_t exchangedHalves(std::uint32_t value) { return (value << 16) | (value >> 16); }

// Takes two characters from a 0-based position and narrows the parsed number to 16 bits. In
// "03-07-26" the positions 0, 3 and 6 give 3, 7 and 26.
std::uint16_t numberAt(const ShortText& text, std::size_t start) {
  return static_cast<std::uint16_t>(parseNumber(text.substr(start, 2)));
}

// The control information of a frame as control lines: each item that
// starts with 0x01 (up to the next 0x01, or to a 0 byte, which ends it all)
// becomes a line ended by CR.
std::string controlLines(std::string_view control) {
  // Everything from the first 0 byte on is dropped before the splitting, so the loop below need
  // not look for one.
  if (const std::size_t end = control.find('\0'); end != std::string_view::npos) {
    control = control.substr(0, end);
  }
  std::string lines;
  std::size_t at = 0;
  while (at < control.size()) {
    // The search starts one past the item's own 0x01. Starting at the item itself would find that
    // byte again and the loop would not advance.
    std::size_t next = control.find(kCtrlA, at + 1);
    if (next == std::string_view::npos) next = control.size();
    std::string_view item = control.substr(at, next - at);
    if (!item.empty() && item[0] == kCtrlA) item.remove_prefix(1);
    if (!item.empty()) {
      lines += kCtrlA;
      lines.append(item);
      lines += kCr;
    }
    at = next;
  }
  return lines;
}

}  // namespace

// Composing.

void SquishBase::beginNewMessage() {
  frame_ = FrameHeader{};
  // storeNewMessage writes a default header with its identifier as it stands, so the default is
  // that of a real frame. Zero keeps frame_ from passing for one until a message is saved or
  // loaded.
  frame_.identifier = 0;
  message_ = MessageHeader{};
  // Composed text collects in text_, text read from the base in readText_. The header in message_
  // serves both uses, so loadHeader discards header fields set for a message still being composed.
  text_.clear();
  dateText_ = ShortText();
  timeText_ = ShortText();
}

void SquishBase::setDestinationAddress(const NetAddress& address) {
  message_.destination = address;
}
void SquishBase::setOriginAddress(const NetAddress& address) { message_.origin = address; }
void SquishBase::getDestinationAddress(NetAddress& address) { address = message_.destination; }
void SquishBase::getOriginAddress(NetAddress& address) { address = message_.origin; }

void SquishBase::setSenderName(const ShortText& name) {
  // The whole field is cleared first, so that a shorter name leaves no bytes of a longer earlier
  // one in the record that goes to the file.
  message_.senderName.fill(0);
  toFixedText(name.substr(0, kMaxNameLength), message_.senderName.data(), MessageHeader::kNameSize);
}
void SquishBase::setRecipientName(const ShortText& name) {
  message_.recipientName.fill(0);
  toFixedText(name.substr(0, kMaxNameLength), message_.recipientName.data(),
              MessageHeader::kNameSize);
}
void SquishBase::setSubject(const ShortText& subject) {
  message_.subject.fill(0);
  toFixedText(subject.substr(0, kMaxSubjectLength), message_.subject.data(),
              MessageHeader::kSubjectSize);
}
ShortText SquishBase::getSenderName() {
  return fromFixedText(message_.senderName.data(), kMaxNameRead);
}
ShortText SquishBase::getRecipientName() {
  return fromFixedText(message_.recipientName.data(), kMaxNameRead);
}
ShortText SquishBase::getSubject() {
  return fromFixedText(message_.subject.data(), MessageHeader::kSubjectSize);
}

// The interface counts in signed numbers and the header stores unsigned ones. The casts keep the
// bits, so a number comes back as it was set.
void SquishBase::setReplyToNumber(std::int32_t number) {
  message_.replyTo = static_cast<std::uint32_t>(number);
}
std::int32_t SquishBase::getReplyToNumber() { return static_cast<std::int32_t>(message_.replyTo); }
// This reaches just the first reply entry; the others keep what the loaded or fresh header holds.
void SquishBase::setFirstReplyNumber(std::int32_t number) {
  message_.replies[0] = static_cast<std::uint32_t>(number);
}
std::int32_t SquishBase::getFirstReplyNumber() {
  return static_cast<std::int32_t>(message_.replies[0]);
}

// The text is merely kept here. saveMessage turns it into the stamp that getDateText reads, so a
// new date does not show in the getter before the save.
void SquishBase::setDateText(const ShortText& date) { dateText_ = date.substr(0, kMaxDateTimeText); }
void SquishBase::setTimeText(const ShortText& time) { timeText_ = time.substr(0, kMaxDateTimeText); }
// Exchanging the halves is its own inverse, so the same helper serves storing and reading. The DOS
// stamp 0x5C6748AF, 2026-03-07 09:05:30, is stored as 0x48AF5C67.
ShortText SquishBase::getDateText() { return stampDateText(exchangedHalves(message_.dateWritten)); }
ShortText SquishBase::getTimeText() { return stampTimeText(exchangedHalves(message_.dateWritten)); }

// Changes the given bits in memory and leaves the others alone. saveMessage writes them as part of
// the new frame.
void SquishBase::changeAttributes(bool on, std::uint32_t bits) {
  message_.attributes = on ? message_.attributes | bits : message_.attributes & ~bits;
}
// With a mask of several bits, one set bit is enough for true.
bool SquishBase::hasAttributes(std::uint32_t bits) const {
  return (message_.attributes & bits) != 0;
}

void SquishBase::setLocalFlag(bool on) { changeAttributes(on, kAttrLocal); }
void SquishBase::setReceivedFlag(bool on) { changeAttributes(on, kAttrReceived); }
void SquishBase::setPrivateFlag(bool on) { changeAttributes(on, kAttrPrivate); }
void SquishBase::setCrashFlag(bool on) { changeAttributes(on, kAttrCrash); }
void SquishBase::setKillSentFlag(bool on) { changeAttributes(on, kAttrKillSent); }
void SquishBase::setSentFlag(bool on) { changeAttributes(on, kAttrSent); }
void SquishBase::setFileAttachFlag(bool on) { changeAttributes(on, kAttrFileAttach); }
void SquishBase::setReceiptRequestFlag(bool on) { changeAttributes(on, kAttrReceiptRequest); }
void SquishBase::setAuditRequestFlag(bool on) { changeAttributes(on, kAttrAuditRequest); }
void SquishBase::setIsReceiptFlag(bool on) { changeAttributes(on, kAttrIsReceipt); }
void SquishBase::setFileRequestFlag(bool on) { changeAttributes(on, kAttrFileRequest); }
// The bit marks a message already scanned out.
void SquishBase::setExportPending(bool on) { changeAttributes(!on, kAttrScanned); }

bool SquishBase::hasLocalFlag() { return hasAttributes(kAttrLocal); }
bool SquishBase::hasCrashFlag() { return hasAttributes(kAttrCrash); }
bool SquishBase::hasKillSentFlag() { return hasAttributes(kAttrKillSent); }
bool SquishBase::hasSentFlag() { return hasAttributes(kAttrSent); }
bool SquishBase::hasFileAttachFlag() { return hasAttributes(kAttrFileAttach); }
bool SquishBase::hasReceiptRequestFlag() { return hasAttributes(kAttrReceiptRequest); }
bool SquishBase::hasAuditRequestFlag() { return hasAttributes(kAttrAuditRequest); }
bool SquishBase::hasIsReceiptFlag() { return hasAttributes(kAttrIsReceipt); }
bool SquishBase::hasFileRequestFlag() { return hasAttributes(kAttrFileRequest); }
bool SquishBase::hasReceivedFlag() { return hasAttributes(kAttrReceived); }
bool SquishBase::hasPrivateFlag() { return hasAttributes(kAttrPrivate); }
bool SquishBase::isExportPending() { return !hasAttributes(kAttrScanned); }

void SquishBase::appendChar(char c) { text_ += c; }

void SquishBase::appendText(const ShortText& text) { text_.append(text.view()); }

void SquishBase::appendLine(const ShortText& text) {
  appendText(text);
  appendChar(kCr);
}

// Saving.

ResultCode SquishBase::storeNewMessage() {
  if (!indexLoaded_) return kSquishNoIndex;
  // The purge rewrites the index from the removed record on: it needs the
  // file's records, with the hashes other writers set, not only its count.
  // The base header is as this object left it, so the chains are too.
  if (!reloadedAtLock_ && header_.maxMessages != 0 && index_.size() + 1 > header_.maxMessages) {
    if (const IoResult result = loadIndex(); result != kIoOk) return result;
    reloadedAtLock_ = true;
  }
  // A number a reader can show, or none: the base can hold no more.
  const std::uint32_t id = header_.nextMessageId;
  if (id == 0 || id > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return kSquishNoRoom;
  }
  const std::uint64_t needed = text_.size() + std::uint64_t{MessageHeader::kEncodedSize};
  if (needed > std::numeric_limits<std::uint32_t>::max()) return kSquishNoRoom;

  // Everything read and checked before anything is written.
  const std::uint32_t lastOffset = header_.lastFrame;
  FrameHeader last;
  if (lastOffset != 0) {
    if (const IoResult result = lastFrameHeader(last); result != kIoOk) return result;
    if (!last.isFrameOf(kFrameMessage) || last.nextFrame != 0) return kSquishBadFrame;
  }
  std::uint32_t offset = 0;
  std::uint32_t frameLength = 0;
  FrameHeader before;
  if (const IoResult result =
          allocateFrame(static_cast<std::uint32_t>(needed), offset, frameLength, before);
      result != kIoOk) {
    return result;
  }
  const bool reused = frameLength != 0;
  const std::uint64_t end = std::uint64_t{offset} + frameHeaderLength_ + needed;
  if (!reused) {
    if (end > std::numeric_limits<std::uint32_t>::max()) return kSquishNoRoom;
    // A damaged end of data would put the frame over the base header.
    if (offset < headerLength_) return kSquishBadHeader;
  }

  FrameHeader frame;
  frame.previousFrame = lastOffset;
  frame.frameLength = reused ? frameLength : static_cast<std::uint32_t>(needed);
  frame.messageLength = static_cast<std::uint32_t>(needed);
  // A reused frame stays a free frame of the free chain until the index
  // names it: only its message length tells what it will hold.
  FrameHeader stillFree = before;
  stillFree.messageLength = frame.messageLength;
  stillFree.controlLength = 0;
  stillFree.reserved = 0;

  // 1. The whole frame in one write, where no reader looks: past the end
  // of data, or in the data area of a free frame.
  std::string bytes(frameHeaderLength_ + MessageHeader::kEncodedSize, '\0');
  auto* raw = reinterpret_cast<std::uint8_t*>(bytes.data());
  (reused ? stillFree : frame).encodeTo(raw);
  message_.encodeTo(raw + frameHeaderLength_);
  bytes += text_;
  // A reused frame's old header goes back if the save fails; the bytes of a
  // new frame lie beyond the end of data until the save completes.
  const IoResult written = reused ? writeJournaled(offset, bytes, before.encoded())
                                  : writeAt(*dataFile_, offset, bytes.data(), bytes.size());
  if (written != kIoOk) return written;

  // 2. The index: the new record and the records the purge removes, in one
  // write (one write and a cut when the purge removes more than one).
  IndexRecord record;
  record.frameOffset = offset;
  record.messageId = id;
  record.recipientHash = indexHashOf(
      hashName(fromFixedText(message_.recipientName.data(), MessageHeader::kNameSize)),
      hasAttributes(kAttrReceived));
  indexAppend(record);
  header_.nextMessageId = id + 1;
  header_.messageCount = static_cast<std::uint32_t>(index_.size());
  header_.highestMessage = header_.messageCount;
  std::vector<std::uint32_t> removed;
  if (overMaximum()) purgeOne(removed);
  if (const IoResult result = storeIndex(); result != kIoOk) return result;

  // 3. The frame headers.
  if (reused) {
    if (const IoResult result = writeFrameHeader(frame, stillFree, offset); result != kIoOk) {
      return result;
    }
    if (const IoResult result = takeFreeFrame(before, offset); result != kIoOk) return result;
  }
  if (lastOffset != 0) {
    FrameHeader linked = last;
    linked.nextFrame = offset;
    if (const IoResult result = writeFrameHeader(linked, last, lastOffset); result != kIoOk) {
      return result;
    }
  } else {
    header_.firstFrame = offset;
  }
  header_.lastFrame = offset;
  if (!reused) header_.endOfData = static_cast<std::uint32_t>(end);
  knownLastOffset_ = offset;
  knownLast_ = frame;
  if (!removed.empty()) {
    if (const ResultCode result = freeFrame(removed.back()); result != kIoOk) return result;
  }
  // A base further over its maximum (the maximum was lowered) loses its
  // other oldest messages one at a time, each one a removal of its own: an
  // index that shrinks is written and then cut, and only a single record
  // may ever stand twice at its end.
  while (overMaximum()) {
    purgeOne(removed);
    if (const IoResult result = storeIndex(); result != kIoOk) return result;
    if (const ResultCode result = freeFrame(removed.back()); result != kIoOk) return result;
  }
  // 4. The base header follows (changeLocked).
  frame_ = frame;
  currentFrame_ = offset;
  currentId_ = id;
  return kIoOk;
}

ResultCode SquishBase::saveMessage() {
  // The stored text ends with one 0 byte; it goes again if the save fails,
  // so that a second attempt stores the same text.
  appendChar('\0');

  const std::uint16_t year = numberAt(dateText_, 6);
  DateTimeParts written;
  written.year = static_cast<std::uint16_t>(fullYearOf(year));
  written.month = numberAt(dateText_, 0);
  written.day = numberAt(dateText_, 3);
  written.hour = numberAt(timeText_, 0);
  written.minute = numberAt(timeText_, 3);
  written.second = 0;
  const ShortText dateText =
      pictureDate(written, "DD NNN YY  ") + timeText_.substr(0, 5) + ":00";
  message_.dateText.fill(0);
  toFixedText(dateText.substr(0, kMaxDateTextStored), message_.dateText.data(),
              MessageHeader::kDateTextSize);
  message_.dateWritten = exchangedHalves(packStamp(written));
  message_.dateArrived = exchangedHalves(stampOf(host().now()));

  const ResultCode result = changeLocked(false, &SquishBase::storeNewMessage);
  if (result == kIoOk) {
    indexPos_ = static_cast<std::int64_t>(index_.size());
  } else {
    text_.pop_back();
    lastError_ = result;
  }
  return result;
}

// Loading and reading.

void SquishBase::loadHeader() {
  lastError_ = kIoOk;
  frame_ = FrameHeader{};
  frame_.identifier = 0;
  message_ = MessageHeader{};
  readText_.clear();
  textEnded_ = true;
  const std::int64_t offset = getIndexOffset();
  currentId_ = offset < 0 ? 0 : index_[static_cast<std::size_t>(indexPos_ - 1)].messageId;
  currentFrame_ = offset < 0 ? 0 : static_cast<std::uint32_t>(offset);
  if (currentFrame_ == 0 || !dataFile_) {
    lastError_ = kIoReadFault;
    return;
  }
  // The scan that stood on the record has read the headers already.
  bool whole = headPosition_ == indexPos_ && headOffset_ == currentFrame_;
  if (!whole) {
    if (const IoResult result = readHead(currentFrame_, whole); result != kIoOk) {
      lastError_ = result;
      return;
    }
  }
  headPosition_ = 0;
  // A reused frame whose save was cut short after the index named it
  // still carries a free frame's type; its message is whole.  A frame
  // that a power loss cut short, or that never reached the disk, is not
  // shown.
  if (!whole) {
    lastError_ = kSquishBadFrame;
    return;
  }
  frame_.decodeFrom(head_.data());
  message_.decodeFrom(head_.data() + frameHeaderLength_);
}

void SquishBase::readMessageText() {
  readText_.clear();
  textWindow_.reset();
  windowFrom_ = windowEnd_ = 0;
  if (currentFrame_ == 0 || !dataFile_ || !frame_.holdsMessage()) return;
  // The data area lies within the frame; text positions are 32-bit.
  const std::uint64_t used = std::min(frame_.messageLength, frame_.frameLength);
  if (used <= MessageHeader::kEncodedSize) return;
  const std::uint64_t start =
      std::uint64_t{currentFrame_} + frameHeaderLength_ + MessageHeader::kEncodedSize;
  std::uint64_t length = std::min<std::uint64_t>(
      used - MessageHeader::kEncodedSize,
      static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) / 2);
  // What a damaged header claims beyond the file is not there: a long data
  // area is held to the file before any room is made for it.
  if (length > kTextInMemory) {
    std::uint64_t fileBytes = 0;
    if (const IoResult result = dataFile_->size(fileBytes); result != kIoOk) {
      lastError_ = result;
      return;
    }
    length = std::min(length, fileBytes > start ? fileBytes - start : 0);
  }
  const std::uint64_t control = std::min<std::uint64_t>(frame_.controlLength, length);
  // A data area of a sound size (every message of a sound base) is read
  // whole; a longer one is delivered through a window, with as much of its
  // control information as a frame holds in practice.
  const bool whole = length <= kTextInMemory;
  const std::uint64_t inMemory = whole ? length : std::min<std::uint64_t>(control, kControlKept);
  std::string area(static_cast<std::size_t>(inMemory), '\0');
  std::size_t got = 0;
  if (const IoResult result =
          dataWindow_.read(*dataFile_, start, area.data(), area.size(), got, scanningBackward_);
      result != kIoOk) {
    lastError_ = result;
    return;
  }
  area.resize(got);
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(control, got));
  readText_ = controlLines(std::string_view(area).substr(0, kept));
  if (whole) {
    readText_.append(area, kept);
    return;
  }
  windowFrom_ = start + control;
  windowEnd_ = start + length;
  textWindow_ = std::make_unique<FileWindow>(*dataFile_, windowEnd_);
}

void SquishBase::restartText() {
  readMessageText();
  // Text positions count from 1. The end flag is cleared even for an empty text, and the first
  // nextTextChar sets it again.
  textPos_ = 1;
  textEnded_ = false;
  lineWrapped_ = false;
}

char SquishBase::nextTextChar() {
  if (textPos_ >= 1) {
    const auto at = static_cast<std::uint64_t>(textPos_ - 1);
    char c = '\0';
    if (at < readText_.size()) {
      c = readText_[static_cast<std::size_t>(at)];
    } else if (textWindow_ && windowFrom_ + (at - readText_.size()) < windowEnd_) {
      const std::uint8_t* byte = textWindow_->at(windowFrom_ + (at - readText_.size()), 1);
      if (byte == nullptr) {
        lastError_ = textWindow_->error();
      } else {
        c = static_cast<char>(*byte);
      }
    }
    if (c != '\0') {
      ++textPos_;
      return c;
    }
  }
  textEnded_ = true;
  return '\0';
}

bool SquishBase::textEnded() { return textEnded_; }

// The rest of the text held in memory, or the next piece of the text
// window, up to the first 0.
std::string_view SquishBase::nextTextSpan() {
  constexpr std::uint64_t kWindowSpan = 16 * 1024;
  std::string_view span;
  if (!textEnded_ && textPos_ >= 1) {
    const auto at = static_cast<std::uint64_t>(textPos_ - 1);
    if (at < readText_.size()) {
      span = std::string_view(readText_).substr(static_cast<std::size_t>(at));
    } else if (textWindow_ && windowFrom_ + (at - readText_.size()) < windowEnd_) {
      const std::uint64_t from = windowFrom_ + (at - readText_.size());
      const auto count = static_cast<std::size_t>(std::min(kWindowSpan, windowEnd_ - from));
      if (const std::uint8_t* bytes = textWindow_->at(from, count)) {
        span = std::string_view(reinterpret_cast<const char*>(bytes), count);
      } else {
        lastError_ = textWindow_->error();
      }
    }
  }
  span = span.substr(0, span.find('\0'));
  if (span.empty()) {
    textEnded_ = true;
    return {};
  }
  textPos_ += static_cast<std::int32_t>(span.size());
  return span;
}

ShortText SquishBase::nextTextLine(std::uint16_t maxLen) {
  return MessageBase::nextTextLine(maxLen);
}

bool SquishBase::lineWasWrapped() { return lineWrapped_; }

std::int32_t SquishBase::tellTextPosition() { return textPos_; }
void SquishBase::seekTextPosition(std::int32_t position) { textPos_ = position; }

// Numbers and positions.

std::int32_t SquishBase::getMessageNumber() {
  if (!readableAt(indexPos_)) return -1;
  return static_cast<std::int32_t>(index_[static_cast<std::size_t>(indexPos_ - 1)].messageId);
}

std::int32_t SquishBase::getOrdinal() { return static_cast<std::int32_t>(indexPos_); }
std::int32_t SquishBase::getScanPosition() { return getMessageNumber(); }
void SquishBase::setScanPosition(std::int32_t position) { scanFrom(position); }

std::int32_t SquishBase::getHighestNumber() {
  if (header_.nextMessageId == 0) return 0;
  return static_cast<std::int32_t>(std::min<std::uint32_t>(
      header_.nextMessageId - 1,
      static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())));
}

// Records that cannot be numbered are passed over by every scan.

void SquishBase::scanFrom(std::int32_t number) {
  indexPos_ = 1;
  scanningBackward_ = false;
  // Under our own lock the index in memory is newer than the file's.
  if (!lock_.held()) (void)loadIndex();
  const auto size = static_cast<std::int64_t>(index_.size());
  while (indexPos_ <= size &&
         (!readableAt(indexPos_) ||
          static_cast<std::int64_t>(index_[static_cast<std::size_t>(indexPos_ - 1)].messageId) <
              number ||
          !shownAt(indexPos_))) {
    ++indexPos_;
  }
}

void SquishBase::scanForward() {
  scanningBackward_ = false;
  const auto size = static_cast<std::int64_t>(index_.size());
  if (indexPos_ <= size) ++indexPos_;
  while (indexPos_ <= size && !shownAt(indexPos_)) ++indexPos_;
}

void SquishBase::scanBackward() {
  scanningBackward_ = true;
  if (indexPos_ > 0) --indexPos_;
  while (indexPos_ > 0 && !shownAt(indexPos_)) --indexPos_;
}

bool SquishBase::scanFound() {
  return indexPos_ >= 1 && indexPos_ <= static_cast<std::int64_t>(index_.size());
}

// Scanning by addressee.

void SquishBase::startAddresseeScan(const ShortText& name, const ShortText& alias) {
  indexPos_ = 0;
  if (!lock_.held()) (void)loadIndex();
  addresseeName_ = upperCased(name).substr(0, kMaxAddresseeLength);
  addresseeAlias_ = upperCased(alias).substr(0, kMaxAddresseeLength);
  addresseeHash_ = hashName(name);
  aliasHash_ = hashName(alias);
  continueAddresseeScan();
}

void SquishBase::continueAddresseeScan() {
  scanningBackward_ = false;
  const auto size = static_cast<std::int64_t>(index_.size());
  for (;;) {
    if (indexPos_ <= size) ++indexPos_;
    // The received bit of a hash is passed over here: the header decides.
    while (indexPos_ <= size && ((!indexHashIs(getIndexHash(), addresseeHash_) &&
                                  !indexHashIs(getIndexHash(), aliasHash_)) ||
                                 !readableAt(indexPos_))) {
      ++indexPos_;
    }
    if (indexPos_ > size) return;
    // The hash narrows the search cheaply; the recipient name decides, as
    // different names can share a hash.  A header that cannot be read is
    // no match.
    loadHeader();
    if (lastError_ != kIoOk || hasAttributes(kAttrReceived)) continue;
    const ShortText recipient = upperCased(getRecipientName());
    if (recipient == addresseeName_ || (!addresseeAlias_.empty() && recipient == addresseeAlias_)) {
      return;
    }
  }
}

bool SquishBase::addresseeFound() {
  return indexPos_ >= 1 && indexPos_ <= static_cast<std::int64_t>(index_.size());
}

}  // namespace tavrino
