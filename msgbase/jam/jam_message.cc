// JamBase: composing and saving a message, loading a header, reading the
// text and scanning.

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/date_time.h"
#include "base/shared_file.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_count.h"
#include "msgbase/jam/jam_io.h"

namespace tavrino {

using namespace jam;

namespace {

constexpr std::size_t kMaxNameLength = 65;
constexpr std::size_t kMaxSubjectLength = 100;
constexpr std::size_t kMaxDateTextLength = 8;
constexpr std::size_t kMaxTimeTextLength = 5;
constexpr std::size_t kMaxAddresseeLength = 35;
constexpr std::size_t kMaxPidLength = 40;
constexpr std::size_t kMaxIdLength = 100;
constexpr std::size_t kMaxAddressTextLength = 128;
// Data of a control subfield shown as a control line.
constexpr std::size_t kMaxControlValueLength = 240;
constexpr std::size_t kSpillCopyBlock = 4001;
// Reloads of the read buffer start this far before the wanted byte, so the
// short steps back of word wrapping need no new read.
constexpr std::int32_t kReadBackStep = 80;
constexpr std::int32_t kWindowBackStep = 30;
constexpr std::int32_t kAddresseeBackStep = 10;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int32_t kUnixEpochDay = 2440588;
// The last byte a text may end before, and the largest header offset an
// index record holds.
constexpr std::uint64_t kLargestTextEnd = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kLargestHeaderOffset = std::numeric_limits<std::int32_t>::max();

constexpr char kCtrlA = '\x01';
constexpr char kCr = '\r';
constexpr char kLf = '\n';

// The line each control subfield becomes when read; nullptr for the
// subfields that are not control lines.
const char* controlPrefix(std::uint16_t identifier) {
  switch (identifier) {
    case kSubMsgId: return "\x01MSGID: ";
    case kSubReplyId: return "\x01REPLY: ";
    case kSubPid: return "\x01PID: ";
    case kSubTrace: return "\x01Via ";
    case kSubControlLine: return "\x01";
    case kSubSeenBy: return "\x01SEEN-BY: ";
    case kSubPath: return "\x01PATH: ";
    case kSubFlags: return "\x01" "FLAGS: ";
    default: return nullptr;
  }
}

// The value of a PID, MSGID, REPLY or PATH line: after the keyword, without
// the colons that follow it and the blanks around it.
ShortText controlValue(const ShortText& line, std::size_t keywordLength) {
  return dropAround(dropLeading(line.substr(keywordLength), ':'), ' ');
}

std::uint32_t typeBit(std::uint8_t areaKind) {
  switch (areaKind) {
    case kAreaKindLocal: return kAttrTypeLocal;
    case kAreaKindEchomail: return kAttrTypeEcho;
    case kAreaKindNetmail: return kAttrTypeNet;
    default: return 0;
  }
}

// Stored dates are unsigned: dates after 2038 do not fit the signed count
// of the date routines.
DateTimeParts partsOfStoredDate(std::uint32_t seconds) {
  DateTimeParts parts;
  dateOfDayNumber(static_cast<std::int32_t>(seconds / kSecondsPerDay) + kUnixEpochDay, parts);
  const auto rest = static_cast<std::uint32_t>(seconds % kSecondsPerDay);
  parts.hour = static_cast<std::uint16_t>(rest / 3600);
  parts.minute = static_cast<std::uint16_t>(rest % 3600 / 60);
  parts.second = static_cast<std::uint16_t>(rest % 60);
  return parts;
}

std::uint16_t numberAt(const ShortText& text, std::size_t start) {
  return static_cast<std::uint16_t>(parseNumber(text.substr(start, 2)));
}

bool isZero(const NetAddress& address) { return address == NetAddress{}; }

}  // namespace

// Composing.

void JamBase::beginNewMessage() {
  discardSpill();
  spillError_ = kIoOk;
  textPos_ = 0;
  composeStart_ = 0;
  // The wrap flag says whether the text collected so far lacks a line end;
  // an empty text lacks none, whatever the last line read was.
  lineWrapped_ = false;
  header_ = MessageHeader{};
  header_.msgIdCrc = kNoCrc;
  header_.replyCrc = kNoCrc;
  header_.passwordCrc = kNoCrc;
  subfields_.fill(0);
  subfieldsRead_ = 0;
  headerOwner_ = -1;
  recipientName_ = ShortText();
  senderName_ = ShortText();
  subject_ = ShortText();
  destAddress_ = NetAddress{};
  origAddress_ = NetAddress{};
  const DosStamp stamp = stampOf(host().now());
  dateText_ = stampDateText(stamp);
  timeText_ = stampTimeText(stamp).substr(0, kMaxTimeTextLength);
}

void JamBase::setDestinationAddress(const NetAddress& address) { destAddress_ = address; }
void JamBase::setOriginAddress(const NetAddress& address) { origAddress_ = address; }
void JamBase::getDestinationAddress(NetAddress& address) { address = destAddress_; }
void JamBase::getOriginAddress(NetAddress& address) { address = origAddress_; }

void JamBase::setSenderName(const ShortText& name) { senderName_ = name.substr(0, kMaxNameLength); }
void JamBase::setRecipientName(const ShortText& name) {
  recipientName_ = name.substr(0, kMaxNameLength);
}
void JamBase::setSubject(const ShortText& subject) {
  subject_ = subject.substr(0, kMaxSubjectLength);
}
ShortText JamBase::getSenderName() { return senderName_; }
ShortText JamBase::getRecipientName() { return recipientName_; }
ShortText JamBase::getSubject() { return subject_; }

void JamBase::setMessageCost(std::uint16_t cost) { header_.cost = cost; }
std::uint16_t JamBase::getMessageCost() { return static_cast<std::uint16_t>(header_.cost); }
void JamBase::setReplyToNumber(std::int32_t number) {
  header_.replyTo = static_cast<std::uint32_t>(number);
}
std::int32_t JamBase::getReplyToNumber() { return static_cast<std::int32_t>(header_.replyTo); }
void JamBase::setFirstReplyNumber(std::int32_t number) {
  header_.firstReply = static_cast<std::uint32_t>(number);
}
std::int32_t JamBase::getFirstReplyNumber() {
  return static_cast<std::int32_t>(header_.firstReply);
}
void JamBase::setNextReplyNumber(std::int32_t number) {
  header_.nextReply = static_cast<std::uint32_t>(number);
}
std::int32_t JamBase::getNextReplyNumber() { return static_cast<std::int32_t>(header_.nextReply); }

void JamBase::setDateText(const ShortText& date) { dateText_ = date.substr(0, kMaxDateTextLength); }
void JamBase::setTimeText(const ShortText& time) { timeText_ = time.substr(0, kMaxTimeTextLength); }
ShortText JamBase::getDateText() { return dateText_; }
ShortText JamBase::getTimeText() { return timeText_; }

void JamBase::setAttribute(std::uint32_t bit, bool on) {
  header_.attributes = on ? header_.attributes | bit : header_.attributes & ~bit;
}
bool JamBase::hasAttribute(std::uint32_t bit) const { return (header_.attributes & bit) != 0; }

void JamBase::setLocalFlag(bool on) { setAttribute(kAttrLocal, on); }
void JamBase::setReceivedFlag(bool on) { setAttribute(kAttrReceived, on); }
void JamBase::setPrivateFlag(bool on) { setAttribute(kAttrPrivate, on); }
void JamBase::setCrashFlag(bool on) { setAttribute(kAttrCrash, on); }
void JamBase::setKillSentFlag(bool on) { setAttribute(kAttrKillSent, on); }
void JamBase::setSentFlag(bool on) { setAttribute(kAttrSent, on); }
void JamBase::setFileAttachFlag(bool on) { setAttribute(kAttrFileAttach, on); }
void JamBase::setReceiptRequestFlag(bool on) { setAttribute(kAttrReceiptRequest, on); }
void JamBase::setAuditRequestFlag(bool on) { setAttribute(kAttrAuditRequest, on); }
void JamBase::setIsReceiptFlag(bool) {}
void JamBase::setFileRequestFlag(bool on) { setAttribute(kAttrFileRequest, on); }

bool JamBase::hasLocalFlag() { return hasAttribute(kAttrLocal); }
bool JamBase::hasCrashFlag() { return hasAttribute(kAttrCrash); }
bool JamBase::hasKillSentFlag() { return hasAttribute(kAttrKillSent); }
bool JamBase::hasSentFlag() { return hasAttribute(kAttrSent); }
bool JamBase::hasFileAttachFlag() { return hasAttribute(kAttrFileAttach); }
bool JamBase::hasReceiptRequestFlag() { return hasAttribute(kAttrReceiptRequest); }
bool JamBase::hasAuditRequestFlag() { return hasAttribute(kAttrAuditRequest); }
bool JamBase::hasIsReceiptFlag() { return false; }
bool JamBase::hasFileRequestFlag() { return hasAttribute(kAttrFileRequest); }
bool JamBase::hasReceivedFlag() { return hasAttribute(kAttrReceived); }
bool JamBase::hasPrivateFlag() { return hasAttribute(kAttrPrivate); }
bool JamBase::isExportPending() { return true; }

void JamBase::setAreaKind(std::uint16_t kind) { areaKind_ = static_cast<std::uint8_t>(kind); }

void JamBase::addSubfield(std::uint16_t identifier, const ShortText& data) {
  const std::size_t used = header_.subfieldLength;
  if (used + SubfieldHeader::kEncodedSize + data.size() >= kSubfieldAreaSize) return;
  SubfieldHeader sub;
  sub.identifier = identifier;
  sub.dataLength = static_cast<std::uint32_t>(data.size());
  sub.encodeTo(subfields_.data() + used);
  std::copy(data.view().begin(), data.view().end(),
            subfields_.begin() + static_cast<std::ptrdiff_t>(used + SubfieldHeader::kEncodedSize));
  header_.subfieldLength = static_cast<std::uint32_t>(used + SubfieldHeader::kEncodedSize +
                                                      data.size());
}

void JamBase::appendControlLine(const ShortText& line) {
  const ShortText text = !line.empty() && line[0] == kCtrlA ? line.substr(1) : line;
  if (text.startsWith("PID")) {
    addSubfield(kSubPid, controlValue(text, 3).substr(0, kMaxPidLength));
  } else if (text.startsWith("MSGID")) {
    const ShortText value = controlValue(text, 5).substr(0, kMaxIdLength);
    header_.msgIdCrc = nameCrc(value);
    addSubfield(kSubMsgId, value);
  } else if (text.startsWith("INTL") || text.startsWith("TOPT") || text.startsWith("FMPT")) {
    // The addresses travel in their own subfields.
  } else if (text.startsWith("REPLY")) {
    const ShortText value = controlValue(text, 5).substr(0, kMaxIdLength);
    header_.replyCrc = nameCrc(value);
    addSubfield(kSubReplyId, value);
  } else if (text.startsWith("PATH")) {
    addSubfield(kSubPath, controlValue(text, 4));
  } else {
    addSubfield(kSubControlLine, dropAround(text, ' '));
  }
}

void JamBase::appendChar(char c) { appendBytes(std::string_view(&c, 1)); }

std::size_t JamBase::composeBufferFill() const {
  // A text position moved by the reading operations must not reach outside
  // the buffer.
  const std::int64_t held = static_cast<std::int64_t>(textPos_) - composeStart_;
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(held, 0, static_cast<std::int64_t>(kComposeBufferSize)));
}

void JamBase::appendText(const ShortText& text) { appendBytes(text.view()); }

void JamBase::appendBytes(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::int64_t held = static_cast<std::int64_t>(textPos_) - composeStart_;
    if (held < 0 || held >= static_cast<std::int64_t>(kComposeBufferSize)) {
      spillComposeBuffer();
      continue;
    }
    const std::size_t count =
        std::min(kComposeBufferSize - static_cast<std::size_t>(held), bytes.size() - done);
    std::memcpy(composeBuffer_.data() + held, bytes.data() + done, count);
    textPos_ += static_cast<std::int32_t>(count);
    done += count;
  }
  // The last character other than a line feed tells saveMessage whether the
  // text still lacks a line end.
  const std::size_t last = bytes.find_last_not_of(kLf);
  if (last != std::string_view::npos) lineWrapped_ = bytes[last] != kCr;
}

void JamBase::appendLine(const ShortText& text) {
  appendText(text);
  appendChar(kCr);
}

void JamBase::spillComposeBuffer() {
  const std::size_t count = composeBufferFill();
  // Once the spill file failed the text is incomplete; saveMessage reports
  // it and stores nothing.
  if (spillError_ == kIoOk && !spill_) spillError_ = openSpillFile();
  if (spillError_ == kIoOk && !writeBlockRetry(*spill_, composeBuffer_.data(), count)) {
    spillError_ = lastFileError();
  }
  if (spillError_ != kIoOk) lastError_ = spillError_;
  // The buffer is free again either way.
  composeStart_ = textPos_;
}

IoResult JamBase::openSpillFile() {
  const std::string dir = directoryOf(basePath_.str());
  const IoResult unnamed = host().createUnnamedFile(dir, spill_);
  if (unnamed != kIoNotSupported) return unnamed;
  // Without unnamed files here, a named one loses its name at once: the
  // open file stays usable, and a crash leaves nothing behind.
  std::string name;
  if (const IoResult result = host().createUniqueFile(dir, name, spill_); result != kIoOk) {
    return result;
  }
  const IoResult removed = host().removeFile(name);
  // A name that could not be removed is tried again when the file goes.
  if (removed != kIoOk) spillName_ = name;
  return removed;
}

void JamBase::discardSpill() {
  if (spill_) {
    const IoResult closed = spill_->close();
    spill_.reset();
    if (closed != kIoOk) lastError_ = closed;
  }
  if (!spillName_.empty()) {
    if (const IoResult removed = host().removeFile(spillName_); removed != kIoOk) {
      lastError_ = removed;
    }
    spillName_.clear();
  }
}

IoResult JamBase::writeText(std::uint32_t textOffset) {
  const std::size_t buffered = composeBufferFill();
  if (!spill_) return writeAt(*textFile_, textOffset, composeBuffer_.data(), buffered);
  IoResult result = writeBlockRetry(*spill_, composeBuffer_.data(), buffered) ? kIoOk
                                                                             : lastFileError();
  std::array<char, kSpillCopyBlock> block;
  std::uint64_t from = 0;
  while (result == kIoOk) {
    std::size_t got = 0;
    result = readAt(*spill_, from, block.data(), block.size(), got);
    if (result != kIoOk || got == 0) break;
    result = writeAt(*textFile_, textOffset + from, block.data(), got);
    from += got;
  }
  discardSpill();
  return result;
}

std::uint32_t JamBase::dateWrittenSeconds() const {
  DateTimeParts parts;
  const std::uint16_t year = numberAt(dateText_, 6);
  parts.year = static_cast<std::uint16_t>(fullYearOf(year));
  parts.month = numberAt(dateText_, 0);
  parts.day = numberAt(dateText_, 3);
  parts.hour = numberAt(timeText_, 0);
  parts.minute = numberAt(timeText_, 3);
  parts.second = 0;
  // Years from 2038 on wrap in the signed count; the stored field is
  // unsigned and holds them.
  return static_cast<std::uint32_t>(secondsFromParts(parts));
}

ResultCode JamBase::saveMessage() {
  if (lineWrapped_) {
    appendChar(kCr);
    appendChar(kLf);
  }
  if (spillError_ != kIoOk) {
    discardSpill();
    return spillError_;
  }
  // Only a header loaded from a file (and not replaced by beginNewMessage)
  // can claim more subfield bytes than the area holds.
  header_.subfieldLength =
      std::min<std::uint32_t>(header_.subfieldLength, static_cast<std::uint32_t>(kSubfieldAreaSize));
  header_.signature = kSignature;
  header_.attributes |= typeBit(areaKind_);
  header_.revision = kRevision;
  header_.dateProcessed = nowSeconds();
  header_.dateWritten = dateWrittenSeconds();

  if (!lockBase()) return kIoAccessDenied;
  if (!textFile_ || !indexFile_) {
    (void)unlockBase();
    return kIoBadHandle;
  }
  // Under the lock the ends of the files are ours: the number, the text
  // offset and the header offset cannot be taken by another writer.  All
  // three are known, and checked against their stored fields, before
  // anything is written.
  const std::uint32_t controlSubfields = header_.subfieldLength;
  const FixedHeader countsBefore = fixed_;
  std::uint64_t textOffset = 0;
  std::uint64_t headerOffset = 0;
  std::uint64_t indexBytes = 0;
  ResultCode result = sizeUnderLock(2, *indexFile_, indexBytes);
  const std::int64_t next = static_cast<std::int64_t>(fixed_.baseMessageNumber) +
                            static_cast<std::int64_t>(indexBytes / IndexRecord::kEncodedSize);
  if (result == kIoOk && next > kJamMaxMessageNumber) result = kJamNoFreeNumber;
  const auto number = static_cast<std::int32_t>(result == kIoOk ? next : 0);
  if (result == kIoOk) result = sizeUnderLock(1, *textFile_, textOffset);
  if (result == kIoOk) result = sizeUnderLock(0, *headerFile_, headerOffset);
  // The files grow from here on.
  forgetLockedSizes();
  // The text offset and length are 32-bit fields, the header offset of the
  // index a signed 32-bit one: a base whose files have grown past them can
  // hold no more.  Cutting the offsets would point at older messages.
  if (result == kIoOk && (textOffset + static_cast<std::uint64_t>(textPos_) > kLargestTextEnd ||
                          headerOffset > kLargestHeaderOffset)) {
    result = kIoDiskFull;
  }
  SaveStage stage = SaveStage::kNothing;
  if (result == kIoOk) {
    header_.textOffset = static_cast<std::uint32_t>(textOffset);
    header_.messageNumber = static_cast<std::uint32_t>(number);
    header_.textLength = static_cast<std::uint32_t>(textPos_);
    stage = SaveStage::kText;
    result = writeText(header_.textOffset);
  }
  if (result == kIoOk) {
    if (!recipientName_.empty()) addSubfield(kSubRecipientName, recipientName_);
    if (!senderName_.empty()) addSubfield(kSubSenderName, senderName_);
    if (!subject_.empty()) {
      addSubfield(hasAttribute(kAttrFileRequest) ? kSubRequestedFile : kSubSubject, subject_);
    }
    if (!isZero(destAddress_)) addSubfield(kSubDestAddress, addressText(destAddress_));
    if (!isZero(origAddress_)) addSubfield(kSubOriginAddress, addressText(origAddress_));
  }
  // The header goes out before its index record: until the record is
  // written the message does not exist, so a failure on the way leaves at
  // most unreferenced bytes at the ends of the files.
  const std::uint64_t headerBytes = MessageHeader::kEncodedSize + header_.subfieldLength;
  if (result == kIoOk) {
    // The header and its subfields in one write.
    std::array<std::uint8_t, MessageHeader::kEncodedSize + kSubfieldAreaSize> bytes;
    header_.encodeTo(bytes.data());
    std::copy_n(subfields_.begin(), header_.subfieldLength,
                bytes.begin() + MessageHeader::kEncodedSize);
    stage = SaveStage::kHeader;
    result = writeAt(*headerFile_, headerOffset, bytes.data(), headerBytes);
  }
  // The counts are part of the save (a message reported as stored has them
  // on disk), and go out before the index record, also inside a lock the
  // caller holds: killed between the two, the save leaves its header after
  // the last one the index points at, by which the next check knows the
  // count to be one ahead.  The other order would leave a count one behind
  // and nothing to tell it by.
  if (result == kIoOk) {
    ++fixed_.activeCount;
    ++fixed_.modificationCounter;
    stage = SaveStage::kCounts;
    result = writeFixedHeader(static_cast<std::uint64_t>(number - baseNumber()) + 1);
  }
  // At the record the number belongs to, which is the end of the index
  // unless a failed write left a torn record there.
  const auto recordAt =
      static_cast<std::uint64_t>(number - baseNumber()) * IndexRecord::kEncodedSize;
  if (result == kIoOk) {
    IndexRecord record;
    record.recipientCrc = nameCrc(recipientName_);
    record.headerOffset = static_cast<std::int32_t>(headerOffset);
    std::array<std::uint8_t, IndexRecord::kEncodedSize> bytes;
    record.encodeTo(bytes.data());
    stage = SaveStage::kIndex;
    result = writeAt(*indexFile_, recordAt, bytes.data(), bytes.size());
  }
  if (result == kIoOk) {
    headerOwner_ = number;
    fixedDirty_ = false;
    rememberCounts(headerOffset + headerBytes, recordAt + IndexRecord::kEncodedSize);
  } else {
    takeBackSave(stage, textOffset, headerOffset, recordAt, countsBefore);
    // A later attempt adds these subfields again.
    header_.subfieldLength = controlSubfields;
    lastError_ = result;
  }
  forgetReadWindows();
  (void)unlockBase();
  return result;
}

void JamBase::takeBackSave(SaveStage stage, std::uint64_t textOffset, std::uint64_t headerOffset,
                           std::uint64_t recordAt, const FixedHeader& countsBefore) {
  forgetCounts();
  // Whatever stays behind (a header after the last indexed one, a count
  // one ahead, a torn record) is what the next check looks for.
  bool keepHeader = stage >= SaveStage::kIndex && !takeBackIndexRecord(recordAt);
  if (stage >= SaveStage::kCounts) {
    fixed_ = countsBefore;
    if (writeFixedHeader(recordAt / IndexRecord::kEncodedSize) != kIoOk) {
      // The outermost unlock tries again; the header stays as the mark of
      // a count that may be wrong on disk.
      fixedDirty_ = true;
      keepHeader = true;
    }
  }
  if (stage >= SaveStage::kHeader && !keepHeader) (void)headerFile_->truncate(headerOffset);
  if (stage >= SaveStage::kText) (void)textFile_->truncate(textOffset);
}

bool JamBase::takeBackIndexRecord(std::uint64_t recordAt) {
  if (indexFile_->truncate(recordAt) == kIoOk) return true;
  // A record that stands for no message, where the index cannot be cut.
  IndexRecord cleared;
  std::array<std::uint8_t, IndexRecord::kEncodedSize> bytes;
  cleared.encodeTo(bytes.data());
  return writeAt(*indexFile_, recordAt, bytes.data(), bytes.size()) == kIoOk;
}

// Loading and reading.

void JamBase::clearLoadedFields() {
  header_ = MessageHeader{};
  subfieldsRead_ = 0;
  headerOwner_ = -1;
}

IoResult JamBase::readHeaderBytes(std::int32_t offset,
                                  std::array<std::uint8_t, kHeaderReadSize>& bytes,
                                  std::size_t& got) {
  got = 0;
  if (offset < 0 || !headerFile_) return kIoReadFault;
  const IoResult result = headerWindow_.read(*headerFile_, static_cast<std::uint64_t>(offset),
                                             bytes.data(), bytes.size(), got, scanningBackward_);
  if (result != kIoOk) return result;
  if (got < MessageHeader::kEncodedSize) return kIoReadFault;
  return kIoOk;
}

void JamBase::forgetReadWindows() {
  headerWindow_.forget();
  readStart_ = -10;
  readFill_ = 0;
  scanRecords_ = -1;
}

void JamBase::takeHeaderBytes(const std::array<std::uint8_t, kHeaderReadSize>& bytes,
                              std::size_t got) {
  header_.decodeFrom(bytes.data());
  subfieldsRead_ = got - MessageHeader::kEncodedSize;
  std::copy_n(bytes.begin() + MessageHeader::kEncodedSize, subfieldsRead_, subfields_.begin());
  std::fill(subfields_.begin() + static_cast<std::ptrdiff_t>(subfieldsRead_), subfields_.end(), 0);
}

bool JamBase::readHeaderAt(std::int32_t offset) {
  std::array<std::uint8_t, kHeaderReadSize> bytes;
  std::size_t got = 0;
  lastError_ = readHeaderBytes(offset, bytes, got);
  if (lastError_ != kIoOk) return false;
  takeHeaderBytes(bytes, got);
  return true;
}

bool JamBase::headerIsWhole(const MessageHeader& header, std::int32_t offset, std::size_t got,
                            std::int32_t number) {
  if (header.signature != kSignature ||
      header.messageNumber != static_cast<std::uint32_t>(number)) {
    return false;
  }
  if (MessageHeader::kEncodedSize + std::uint64_t{header.subfieldLength} <= got) return true;
  // The read ended before the subfields did: at the end of the file, unless
  // they are longer than one read takes.
  if (got < kHeaderReadSize) return false;
  std::uint64_t bytes = 0;
  return headerFile_->size(bytes) == kIoOk &&
         headerWhole(header, static_cast<std::uint64_t>(offset), number, bytes);
}

bool JamBase::textIsWhole(const MessageHeader& header) {
  const std::uint64_t end = textEndOf(header);
  if (!textFile_) return false;
  if (textBytesSeen_ < 0 || end > static_cast<std::uint64_t>(textBytesSeen_)) {
    // The size is looked up again only when the text seems to reach past it.
    std::uint64_t bytes = 0;
    if (textFile_->size(bytes) != kIoOk) return false;
    textBytesSeen_ = static_cast<std::int64_t>(bytes);
    if (end > bytes) return false;
  }
  const std::size_t count = textEndCount(header);
  if (count == 0) return true;
  const std::int64_t from = static_cast<std::int64_t>(end - count);
  const auto buffered = [&] {
    return from >= readStart_ && from + static_cast<std::int64_t>(count) <=
                                     readStart_ + static_cast<std::int64_t>(readFill_);
  };
  // The read buffer as the text reader loads it at the start of the text,
  // which often holds its end as well.
  if (header.textOffset <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) &&
      !buffered()) {
    loadReadBuffer(static_cast<std::int32_t>(header.textOffset));
  }
  if (buffered()) return !allZero(readBuffer_.data() + (from - readStart_), count);
  std::array<std::uint8_t, kTextEndBytes> tail;
  std::size_t got = 0;
  if (readAt(*textFile_, static_cast<std::uint64_t>(from), tail.data(), count, got) != kIoOk ||
      got != count) {
    return false;
  }
  return !allZero(tail.data(), count);
}

bool JamBase::messageIsWhole(std::int32_t number, const IndexRecord& record) {
  scannedNumber_ = -1;
  const IoResult result = readHeaderBytes(record.headerOffset, scanned_, scannedFill_);
  if (result != kIoOk) return false;
  MessageHeader header;
  header.decodeFrom(scanned_.data());
  if (!headerIsWhole(header, record.headerOffset, scannedFill_, number) || !textIsWhole(header)) {
    return false;
  }
  // The next loadHeader takes these bytes instead of reading them again.
  scannedNumber_ = number;
  return true;
}

template <typename Visit>
void JamBase::forEachSubfield(Visit&& visit) const {
  // Only what the header claims and what was actually read; a subfield
  // running past either is cut where the bytes end.
  const std::size_t end = std::min<std::size_t>(header_.subfieldLength, subfieldsRead_);
  std::size_t at = 0;
  while (at + SubfieldHeader::kEncodedSize <= end) {
    SubfieldHeader sub;
    sub.decodeFrom(subfields_.data() + at);
    const std::size_t data = at + SubfieldHeader::kEncodedSize;
    const std::size_t length = std::min<std::size_t>(sub.dataLength, end - data);
    visit(sub.identifier,
          ShortText(std::string_view(reinterpret_cast<const char*>(subfields_.data() + data),
                                     std::min(length, kShortTextMax))));
    if (sub.dataLength > end - data) break;
    at = data + sub.dataLength;
  }
}

void JamBase::addControlText(const ShortText& prefix, const ShortText& value) {
  const ShortText line = prefix + value.substr(0, kMaxControlValueLength);
  for (std::size_t i = 0; i < line.size() && controlLines_.size() < kControlLinesCapacity; ++i) {
    controlLines_ += line[i];
  }
  if (controlLines_.size() < kControlLinesCapacity) controlLines_ += kCr;
}

void JamBase::loadHeader() {
  lastError_ = kIoOk;
  lineWrapped_ = false;
  senderName_ = ShortText();
  recipientName_ = ShortText();
  subject_ = ShortText();
  // A message without address subfields has no addresses, not those of the
  // message loaded before.
  origAddress_ = NetAddress{};
  destAddress_ = NetAddress{};
  dateText_ = ShortText();
  timeText_ = ShortText();
  controlLines_.clear();
  IndexRecord record;
  const bool scanned = scannedNumber_ == currentNumber_;
  scannedNumber_ = -1;
  if (!scanFound() || !findIndexRecord(currentNumber_, kWindowBackStep, record)) {
    clearLoadedFields();
    return;
  }
  std::size_t got = scannedFill_;
  if (scanned) {
    takeHeaderBytes(scanned_, got);
  } else {
    lastError_ = readHeaderBytes(record.headerOffset, scanned_, got);
    if (lastError_ != kIoOk) {
      clearLoadedFields();
      return;
    }
    takeHeaderBytes(scanned_, got);
    // Only a whole header is a message's: another message's header at the
    // offset (a lost save's record), zeros, or one cut short is none.
    if (!headerIsWhole(header_, record.headerOffset, got, currentNumber_)) {
      lastError_ = kIoReadFault;
      clearLoadedFields();
      return;
    }
  }
  headerOwner_ = currentNumber_;
  const DateTimeParts written = partsOfStoredDate(header_.dateWritten);
  dateText_ = pictureDate(written, "MM-DD-YY");
  timeText_ = pictureDate(written, "HH:II");
  forEachSubfield([&](std::uint16_t identifier, const ShortText& data) {
    switch (identifier) {
      case kSubOriginAddress:
        (void)parseAddress(data.substr(0, kMaxAddressTextLength), NetAddress{}, origAddress_);
        break;
      case kSubDestAddress:
        (void)parseAddress(data.substr(0, kMaxAddressTextLength), NetAddress{}, destAddress_);
        break;
      case kSubSenderName:
        senderName_ = data.substr(0, kMaxNameLength);
        break;
      case kSubRecipientName:
        recipientName_ = data.substr(0, kMaxNameLength);
        break;
      case kSubSubject:
        subject_ = data.substr(0, kMaxSubjectLength);
        break;
      case kSubAttachedFile:
        if (hasAttribute(kAttrFileAttach)) subject_ = data.substr(0, kMaxSubjectLength);
        break;
      case kSubRequestedFile:
        if (hasAttribute(kAttrFileRequest)) subject_ = data.substr(0, kMaxSubjectLength);
        break;
      default:
        if (const char* prefix = controlPrefix(identifier)) addControlText(prefix, data);
        break;
    }
  });
}

void JamBase::restartText() {
  lineWrapped_ = false;
  // A text that is not whole in the text file (a lost save's: beyond its
  // end, or zeros) is no message's text, and neither are the control lines
  // of its header: the reader gives nothing.  Nor does it read beyond the
  // positive text positions, which would run into the negative ones of the
  // control lines.
  const std::int64_t limit = std::numeric_limits<std::int32_t>::max();
  const std::int64_t start = std::min<std::int64_t>(header_.textOffset, limit);
  textStart_ = static_cast<std::int32_t>(start);
  if (headerOwner_ < 0 || !textIsWhole(header_)) {
    textEnd_ = start - 1;
    textPos_ = textStart_;
    return;
  }
  textEnd_ = std::min<std::int64_t>(start + header_.textLength, limit) - 1;
  textPos_ = controlLines_.empty() ? textStart_ : -static_cast<std::int32_t>(controlLines_.size());
}

void JamBase::loadReadBuffer(std::int32_t position) {
  // Scanning backward the texts before this one come next: the buffer
  // ends a little past where this text starts.
  constexpr std::int32_t kBackwardAhead = 4096;
  constexpr auto kBufferBytes = static_cast<std::int32_t>(kReadBufferSize);
  readStart_ = scanningBackward_ ? std::max(position + kBackwardAhead - kBufferBytes, 0)
                                 : std::max(position - kReadBackStep, 0);
  readFill_ = 0;
  if (!textFile_) return;
  readBuffer_.resize(kReadBufferSize);
  const IoResult result = readAt(*textFile_, static_cast<std::uint64_t>(readStart_),
                                 readBuffer_.data(), readBuffer_.size(), readFill_);
  if (result != kIoOk) lastError_ = result;
}

char JamBase::nextTextChar() {
  if (textPos_ < 0) {
    const std::int64_t at = static_cast<std::int64_t>(controlLines_.size()) + textPos_;
    const char c = at >= 0 ? controlLines_[static_cast<std::size_t>(at)] : '\0';
    if (++textPos_ == 0) textPos_ = textStart_;
    return c;
  }
  if (textPos_ < readStart_ || textPos_ >= readStart_ + static_cast<std::int64_t>(readFill_)) {
    loadReadBuffer(textPos_);
  }
  const std::int64_t at = static_cast<std::int64_t>(textPos_) - readStart_;
  ++textPos_;
  return at < static_cast<std::int64_t>(readFill_)
             ? static_cast<char>(readBuffer_[static_cast<std::size_t>(at)])
             : '\0';
}

bool JamBase::textEnded() {
  if (textPos_ < 0) return false;
  return textPos_ < textStart_ || textPos_ > textEnd_;
}

// The rest of the control lines, or the rest of the read buffer up to the
// text's end.
std::string_view JamBase::nextTextSpan() {
  if (textPos_ < 0) {
    const std::int64_t at = static_cast<std::int64_t>(controlLines_.size()) + textPos_;
    if (at < 0) return MessageBase::nextTextSpan();
    const std::string_view span = std::string_view(controlLines_).substr(static_cast<std::size_t>(at));
    textPos_ = textStart_;
    return span;
  }
  if (textEnded()) return {};
  if (textPos_ < readStart_ || textPos_ >= readStart_ + static_cast<std::int64_t>(readFill_)) {
    loadReadBuffer(textPos_);
  }
  const std::int64_t at = static_cast<std::int64_t>(textPos_) - readStart_;
  // Bytes the text file could not give read as zeros, one at a time.
  if (at >= static_cast<std::int64_t>(readFill_)) return MessageBase::nextTextSpan();
  const std::int64_t count =
      std::min<std::int64_t>(static_cast<std::int64_t>(readFill_) - at, std::int64_t{textEnd_} - textPos_ + 1);
  textPos_ += static_cast<std::int32_t>(count);
  return std::string_view(reinterpret_cast<const char*>(readBuffer_.data()) + at,
                          static_cast<std::size_t>(count));
}

ShortText JamBase::nextTextLine(std::uint16_t maxLen) { return MessageBase::nextTextLine(maxLen); }

bool JamBase::lineWasWrapped() { return lineWrapped_; }

std::int32_t JamBase::tellTextPosition() { return textPos_; }
void JamBase::seekTextPosition(std::int32_t position) { textPos_ = position; }

std::int32_t JamBase::getMessageNumber() { return static_cast<std::int32_t>(header_.messageNumber); }
std::int32_t JamBase::getScanPosition() { return getMessageNumber(); }
void JamBase::setScanPosition(std::int32_t position) { currentNumber_ = position; }

// Scanning.

void JamBase::scanFrom(std::int32_t number) {
  // A new scan sees what others wrote since the last one.
  forgetReadWindows();
  currentNumber_ = std::max(number, baseNumber()) - 1;
  scanForward();
}

std::int32_t JamBase::scanHighest(bool fresh) {
  if (lock_.held()) {
    // Under the lock the size is the one seen under it.
    const std::int64_t highest =
        baseNumber() + static_cast<std::int64_t>(recordsUnderLock()) - 1;
    return static_cast<std::int32_t>(std::min<std::int64_t>(highest, kJamMaxMessageNumber));
  }
  if (fresh || scanRecords_ < 0) {
    std::uint64_t bytes = 0;
    if (!indexFile_ || indexFile_->size(bytes) != kIoOk) bytes = 0;
    scanRecords_ = static_cast<std::int64_t>(bytes / IndexRecord::kEncodedSize);
  }
  const std::int64_t highest = baseNumber() + scanRecords_ - 1;
  return static_cast<std::int32_t>(std::min<std::int64_t>(highest, kJamMaxMessageNumber));
}

void JamBase::scanForward() {
  scanningBackward_ = false;
  std::int32_t highest = scanHighest(false);
  // Past the end as the scan knew it, or reaching it: the index may have
  // grown since, and is looked at again (never under the lock, whose sizes
  // are those of now).
  bool looked = currentNumber_ > highest && !lock_.held();
  if (looked) highest = scanHighest(true);
  if (currentNumber_ <= highest) ++currentNumber_;
  IndexRecord record;
  for (;;) {
    while (currentNumber_ <= highest &&
           !(findIndexRecord(currentNumber_, kWindowBackStep, record) &&
             record.standsForMessage() && messageIsWhole(currentNumber_, record))) {
      ++currentNumber_;
    }
    if (currentNumber_ <= highest || looked || lock_.held()) break;
    looked = true;
    const std::int32_t now = scanHighest(true);
    if (now <= highest) break;
    highest = now;
  }
}

void JamBase::scanBackward() {
  scanningBackward_ = true;
  if (currentNumber_ >= baseNumber()) --currentNumber_;
  IndexRecord record;
  // The index window is loaded to end at the record: the ones before it
  // come next.
  constexpr auto kBackStep = static_cast<std::int32_t>(kWindowRecords) - 1;
  while (currentNumber_ >= baseNumber() &&
         !(findIndexRecord(currentNumber_, kBackStep, record) && record.standsForMessage() &&
           messageIsWhole(currentNumber_, record))) {
    --currentNumber_;
  }
}

bool JamBase::scanFound() {
  if (currentNumber_ < baseNumber()) return false;
  // Past the end as the scan knew it, the size is looked at again.
  return currentNumber_ <= scanHighest(false) ||
         (!lock_.held() && currentNumber_ <= scanHighest(true));
}

void JamBase::startAddresseeScan(const ShortText& name, const ShortText& alias) {
  addresseeName_ = name.substr(0, kMaxAddresseeLength);
  addresseeAlias_ = alias.substr(0, kMaxAddresseeLength);
  addresseeCrc_ = nameCrc(addresseeName_);
  aliasCrc_ = nameCrc(addresseeAlias_);
  currentNumber_ = baseNumber() - 1;
  forgetReadWindows();
  continueAddresseeScan();
}

void JamBase::continueAddresseeScan() {
  lastError_ = kIoOk;
  ++currentNumber_;
  scanningBackward_ = false;
  const std::int32_t highest = scanHighest(false);
  const ShortText name = upperCased(addresseeName_);
  const ShortText alias = upperCased(addresseeAlias_);
  while (currentNumber_ <= highest && lastError_ == kIoOk) {
    IndexRecord record;
    // The index CRC narrows the search cheaply; the recipient subfield
    // decides, as different names can share a CRC.
    if (findIndexRecord(currentNumber_, kAddresseeBackStep, record) && record.standsForMessage() &&
        (record.recipientCrc == addresseeCrc_ || record.recipientCrc == aliasCrc_) &&
        readHeaderAt(record.headerOffset)) {
      headerOwner_ = currentNumber_;
      bool match = false;
      // A message that is not whole is no match.
      if (!hasAttribute(kAttrReceived) &&
          headerIsWhole(header_, record.headerOffset, MessageHeader::kEncodedSize + subfieldsRead_,
                        currentNumber_) &&
          textIsWhole(header_)) {
        forEachSubfield([&](std::uint16_t identifier, const ShortText& data) {
          if (identifier != kSubRecipientName) return;
          recipientName_ = data.substr(0, kMaxNameLength);
          const ShortText recipient = upperCased(recipientName_);
          if (recipient == name || (!alias.empty() && recipient == alias)) match = true;
        });
      }
      if (match) return;
    }
    // A record or header that could not be read is no match either: the
    // search moves past it and then ends on the error, so that it never
    // stands on a message it could not read.
    ++currentNumber_;
  }
}

bool JamBase::addresseeFound() { return scanFound(); }

}  // namespace tavrino
