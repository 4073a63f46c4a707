// HudsonBase: composing and saving a message, loading a header, reading the
// text, and scanning by number and by addressee.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "base/shared_file.h"
#include "msgbase/hudson/hudson_base.h"
#include "msgbase/hudson/hudson_io.h"
#include "msgbase/positioned_io.h"

namespace tavrino {

using namespace hudson;

namespace {

constexpr std::size_t kMaxNameLength = 35;
constexpr std::size_t kMaxSubjectLength = 72;
constexpr int kDateLength = 8;
constexpr int kTimeLength = 5;
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kSoftCr = '\x8D';
constexpr char kCtrlA = '\x01';
// A scan number above every stored one: a backward scan from it takes the
// last record of the board.
constexpr std::int32_t kAboveEveryNumber = 0x10000;

ShortText withCharAt(ShortText text, std::size_t at, char c) {
  if (at >= text.size()) return text;
  return text.substr(0, at) + c + text.substr(at + 1);
}

}  // namespace

// Sizes of the files before a save, to cut them back to when it fails, and
// how far the save got.
struct HudsonBase::SavedSizes {
  // All four sizes were found; before that nothing was written.
  bool measured = false;
  std::uint64_t text = 0;
  std::uint64_t header = 0;
  std::uint64_t toIndex = 0;
  std::uint64_t index = 0;
  // The export list appended to, if any.
  const char* exportName = nullptr;
  std::int64_t exportSize = -1;
  // The info record was written (or its write tried), and the index record.
  bool infoWritten = false;
  bool indexWritten = false;
  // The info record before the save.
  InfoRecord info;
};

// Composing.

std::uint8_t& HudsonBase::textByte(std::uint32_t block, std::uint32_t index) {
  return text_[(static_cast<std::size_t>(block) - 1) * kBlockSize + index];
}

std::uint32_t HudsonBase::loadedBlocks() const {
  return static_cast<std::uint32_t>(text_.size() / kBlockSize);
}

void HudsonBase::beginNewMessage() {
  header_ = Header{};
  header_.time = "00:00";
  header_.date = "00-00-00";
  header_.recipient = "* Blank *";
  header_.sender = "* Blank *";
  header_.subject = "* Blank *";
  text_.assign(kBlockSize, 0);
  textBlock_ = 1;
  textIndex_ = 0;
  textEnded_ = true;
  textLoaded_ = false;
  pointsPending_ = false;
  exportPending_ = false;
  // An empty message gets no carriage return.
  lastWasCr_ = true;
}

void HudsonBase::appendChar(char c) {
  // After reading, the buffer may hold fewer blocks than the position
  // names; composing goes on in blocks that exist.
  if (loadedBlocks() < textBlock_) text_.resize(static_cast<std::size_t>(textBlock_) * kBlockSize, 0);
  if (textIndex_ >= kBlockChars) {
    // The block is full: the text goes on in a new one.  The buffer grows;
    // saveMessage refuses a text whose blocks the count field cannot hold.
    textByte(textBlock_, 0) = static_cast<std::uint8_t>(kBlockChars);
    ++textBlock_;
    textIndex_ = 0;
    if (loadedBlocks() < textBlock_) text_.resize(text_.size() + kBlockSize, 0);
  }
  if (c == kCr) {
    lastWasCr_ = true;
  } else if (c != kLf && c != kSoftCr) {
    lastWasCr_ = false;
  }
  ++textIndex_;
  textByte(textBlock_, textIndex_) = static_cast<std::uint8_t>(c);
}

void HudsonBase::appendText(const ShortText& text) {
  // As appendChar of each character, a block's room at a time.
  std::string_view rest = text.view();
  while (!rest.empty()) {
    if (textIndex_ >= kBlockChars || loadedBlocks() < textBlock_) {
      appendChar(rest.front());
      rest.remove_prefix(1);
      continue;
    }
    const std::string_view run = rest.substr(0, kBlockChars - textIndex_);
    std::copy(run.begin(), run.end(), &textByte(textBlock_, textIndex_ + 1));
    textIndex_ += static_cast<std::uint32_t>(run.size());
    // The last character that is neither a line feed nor a soft return tells.
    const std::size_t last = run.find_last_not_of(std::string_view("\n\x8D", 2));
    if (last != std::string_view::npos) lastWasCr_ = run[last] == kCr;
    rest.remove_prefix(run.size());
  }
}

void HudsonBase::appendLine(const ShortText& text) {
  appendText(text);
  appendChar(kCr);
}

void HudsonBase::setAddress(const NetAddress& address, bool destination) {
  // The header holds the zone's low 8 bits and no point; the point goes
  // into the text as a control line.
  (destination ? header_.destZone : header_.origZone) = static_cast<std::uint8_t>(address.zone);
  (destination ? header_.destNet : header_.origNet) = address.net;
  (destination ? header_.destNode : header_.origNode) = address.node;
  (destination ? destPoint_ : origPoint_) = address.point;
  pointsPending_ = false;
  if (address.point != 0) {
    // On a line of its own: a text that does not end its last line would
    // carry the control line at that line's end, where no reader finds it.
    if (!lastWasCr_) appendChar(kCr);
    appendLine(ShortText(destination ? "\x01TOPT " : "\x01" "FMPT ") + formatNumber(address.point));
  }
}

void HudsonBase::setDestinationAddress(const NetAddress& address) { setAddress(address, true); }
void HudsonBase::setOriginAddress(const NetAddress& address) { setAddress(address, false); }

void HudsonBase::getDestinationAddress(NetAddress& address) {
  findPoints();
  address = NetAddress{header_.destZone, header_.destNet, header_.destNode, destPoint_};
}

void HudsonBase::getOriginAddress(NetAddress& address) {
  findPoints();
  address = NetAddress{header_.origZone, header_.origNet, header_.origNode, origPoint_};
}

void HudsonBase::setSenderName(const ShortText& name) {
  header_.sender = name.substr(0, kMaxNameLength);
}
void HudsonBase::setRecipientName(const ShortText& name) {
  header_.recipient = name.substr(0, kMaxNameLength);
}
void HudsonBase::setSubject(const ShortText& subject) {
  header_.subject = subject.substr(0, kMaxSubjectLength);
}
ShortText HudsonBase::getSenderName() { return header_.sender; }
ShortText HudsonBase::getRecipientName() { return header_.recipient; }
ShortText HudsonBase::getSubject() { return header_.subject; }

void HudsonBase::setMessageCost(std::uint16_t cost) { header_.cost = cost; }
std::uint16_t HudsonBase::getMessageCost() { return header_.cost; }
void HudsonBase::setReplyToNumber(std::int32_t number) {
  header_.replyTo = static_cast<std::uint16_t>(number);
}
void HudsonBase::setFirstReplyNumber(std::int32_t number) {
  header_.firstReply = static_cast<std::uint16_t>(number);
}
std::int32_t HudsonBase::getReplyToNumber() { return header_.replyTo; }
std::int32_t HudsonBase::getFirstReplyNumber() { return header_.firstReply; }
std::int32_t HudsonBase::getMessageNumber() { return header_.messageNumber; }

void HudsonBase::setDateText(const ShortText& date) {
  header_.date = withCharAt(withCharAt(rightAlign(date, '0', kDateLength), 2, '-'), 5, '-');
}
void HudsonBase::setTimeText(const ShortText& time) {
  header_.time = withCharAt(rightAlign(time, '0', kTimeLength), 2, ':');
}
ShortText HudsonBase::getDateText() { return header_.date; }
ShortText HudsonBase::getTimeText() { return header_.time; }

void HudsonBase::setMsgBit(std::uint8_t bit, bool on) {
  header_.msgAttributes = static_cast<std::uint8_t>(on ? header_.msgAttributes | bit
                                                       : header_.msgAttributes & ~bit);
}
void HudsonBase::setNetBit(std::uint8_t bit, bool on) {
  header_.netAttributes = static_cast<std::uint8_t>(on ? header_.netAttributes | bit
                                                       : header_.netAttributes & ~bit);
}

void HudsonBase::setLocalFlag(bool on) { setMsgBit(kMsgLocal, on); }
void HudsonBase::setReceivedFlag(bool on) { setMsgBit(kMsgReceived, on); }
void HudsonBase::setPrivateFlag(bool on) { setMsgBit(kMsgPrivate, on); }
void HudsonBase::setCrashFlag(bool on) { setNetBit(kNetCrash, on); }
void HudsonBase::setKillSentFlag(bool on) { setNetBit(kNetKillSent, on); }
void HudsonBase::setSentFlag(bool on) { setNetBit(kNetSent, on); }
void HudsonBase::setFileAttachFlag(bool on) { setNetBit(kNetFileAttach, on); }
void HudsonBase::setReceiptRequestFlag(bool on) { setNetBit(kNetReceiptRequest, on); }
void HudsonBase::setAuditRequestFlag(bool on) { setNetBit(kNetAuditRequest, on); }
void HudsonBase::setIsReceiptFlag(bool on) { setNetBit(kNetIsReceipt, on); }
void HudsonBase::setFileRequestFlag(bool on) { setNetBit(kNetFileRequest, on); }

bool HudsonBase::hasLocalFlag() { return (header_.msgAttributes & kMsgLocal) != 0; }
bool HudsonBase::hasReceivedFlag() { return (header_.msgAttributes & kMsgReceived) != 0; }
bool HudsonBase::hasPrivateFlag() { return (header_.msgAttributes & kMsgPrivate) != 0; }
bool HudsonBase::isMessageDeleted() { return (header_.msgAttributes & kMsgDeleted) != 0; }
bool HudsonBase::hasCrashFlag() { return (header_.netAttributes & kNetCrash) != 0; }
bool HudsonBase::hasKillSentFlag() { return (header_.netAttributes & kNetKillSent) != 0; }
bool HudsonBase::hasSentFlag() { return (header_.netAttributes & kNetSent) != 0; }
bool HudsonBase::hasFileAttachFlag() { return (header_.netAttributes & kNetFileAttach) != 0; }
bool HudsonBase::hasReceiptRequestFlag() {
  return (header_.netAttributes & kNetReceiptRequest) != 0;
}
bool HudsonBase::hasAuditRequestFlag() { return (header_.netAttributes & kNetAuditRequest) != 0; }
bool HudsonBase::hasIsReceiptFlag() { return (header_.netAttributes & kNetIsReceipt) != 0; }
bool HudsonBase::hasFileRequestFlag() { return (header_.netAttributes & kNetFileRequest) != 0; }

void HudsonBase::setExportPending(bool on) { exportPending_ = on; }
bool HudsonBase::isExportPending() { return exportPending_; }
void HudsonBase::setAreaKind(std::uint16_t kind) { areaKind_ = static_cast<std::uint8_t>(kind); }

// Saving.

ResultCode HudsonBase::writeMessage(std::uint32_t headerIndex, std::uint32_t firstBlock,
                                    SavedSizes& sizes) {
  // Appended in this order: the text, the header, the to-index record, the
  // export record, and last the index record, with which the message
  // exists.  Killed before that, the save leaves records beyond the index,
  // which the next writer cuts off; killed after it, before the info record
  // counts the message, it leaves a header numbered above the highest
  // number, and the next writer counts anew.
  ResultCode result =
      tavrino::writeAt(*textFile_, std::uint64_t{firstBlock} * kBlockSize, text_.data(),
                       static_cast<std::size_t>(header_.blockCount) * kBlockSize);
  std::array<std::uint8_t, Header::kEncodedSize> headerBytes;
  std::array<std::uint8_t, kToIndexRecordSize> toIndexBytes;
  std::array<std::uint8_t, IndexRecord::kEncodedSize> indexBytes;
  header_.encodeTo(headerBytes.data());
  recordsOf(header_, toIndexBytes.data(), indexBytes.data());
  if (result == kIoOk) {
    result = tavrino::writeAt(*headerFile_, std::uint64_t{headerIndex} * Header::kEncodedSize,
                              headerBytes.data(), headerBytes.size());
  }
  if (result == kIoOk) {
    result = tavrino::writeAt(*toIndexFile_, std::uint64_t{headerIndex} * kToIndexRecordSize,
                              toIndexBytes.data(), toIndexBytes.size());
  }
  const bool exports = exportPending_ && (areaKind_ == kAreaKindEchomail ||
                                          areaKind_ == kAreaKindNetmail);
  if (result == kIoOk && exports) {
    sizes.exportName = areaKind_ == kAreaKindEchomail ? kEchomailFileName : kNetmailFileName;
    result = headerIndex > 0xFFFF ? kIoDiskFull
                                  : appendExport(sizes.exportName,
                                                 static_cast<std::uint16_t>(headerIndex),
                                                 sizes.exportSize);
  }
  if (result == kIoOk) {
    sizes.indexWritten = true;
    result = tavrino::writeAt(*indexFile_, std::uint64_t{headerIndex} * IndexRecord::kEncodedSize,
                              indexBytes.data(), indexBytes.size());
  }
  return result;
}

void HudsonBase::rollBack(const SavedSizes& sizes) {
  // Sizes that could not be found are no sizes to cut to.
  if (!sizes.measured) return;
  // The index record first: from then on no reader finds the message.
  if (sizes.indexWritten) (void)indexFile_->truncate(sizes.index);
  if (sizes.infoWritten && writeInfo() != kIoOk) {
    // Counters that are neither put back nor known to be as they were stay
    // with records beyond the index: the next writer finds those, cuts them
    // off and counts anew.
    std::array<std::uint8_t, InfoRecord::kEncodedSize> stored;
    std::array<std::uint8_t, InfoRecord::kEncodedSize> before;
    info_.encodeTo(before.data());
    if (readExactlyAt(*infoFile_, 0, stored.data(), stored.size()) != kIoOk || stored != before) {
      return;
    }
  }
  if (sizes.exportName != nullptr && sizes.exportSize >= 0) {
    // Cut back only to a size it was seen to have.
    std::unique_ptr<File> file;
    if (openExistingRetry(host(), filePath(sizes.exportName), kOpenReadWriteDenyNone, file)) {
      (void)file->truncate(static_cast<std::uint64_t>(sizes.exportSize));
      (void)file->close();
    }
  }
  (void)toIndexFile_->truncate(sizes.toIndex);
  (void)headerFile_->truncate(sizes.header);
  (void)textFile_->truncate(sizes.text);
}

ResultCode HudsonBase::saveMessage() {
  if (!lastWasCr_) appendChar(kCr);
  if (loadedBlocks() < textBlock_) text_.resize(static_cast<std::size_t>(textBlock_) * kBlockSize, 0);
  textIndex_ = std::min<std::uint32_t>(textIndex_, kBlockChars);
  textByte(textBlock_, 0) = static_cast<std::uint8_t>(textIndex_);
  header_.blockCount = static_cast<std::uint16_t>(textBlock_);
  switch (areaKind_) {
    case kAreaKindLocal:
      setMsgBit(kMsgNetPending | kMsgNetmail | kMsgEchoPending, false);
      break;
    case kAreaKindEchomail:
      setMsgBit(kMsgNetPending | kMsgNetmail, false);
      setMsgBit(kMsgEchoPending, exportPending_);
      break;
    case kAreaKindNetmail:
      setMsgBit(kMsgEchoPending, false);
      setMsgBit(kMsgNetmail, true);
      setMsgBit(kMsgNetPending, exportPending_);
      break;
    default:
      break;
  }
  header_.board = static_cast<std::uint8_t>(board_);
  if (!open_) return kIoBadHandle;
  // The count field cannot hold more blocks; the text is never cut.
  if (textBlock_ > kMaxMessageBlocks) return kIoDiskFull;

  const bool lockedOnEntry = lock_.held();
  // Under the lock the ends of the files are ours, and agree: what an
  // interrupted writer left is repaired first.
  FileSizes found;
  ResultCode result = beginWrite(found);
  if (result != kIoOk) return result;
  SavedSizes sizes;
  sizes.measured = true;
  sizes.text = found.text;
  sizes.header = found.header;
  sizes.toIndex = found.toIndex;
  sizes.index = found.index;
  sizes.info = info_;
  const std::uint64_t headerIndex = sizes.header / Header::kEncodedSize;
  // A torn block at the end may be the last of a message: the text goes
  // after it.
  const std::uint64_t firstBlock = (sizes.text + kBlockSize - 1) / kBlockSize;
  if (firstBlock > kMaxTextBlocks) result = kHudsonTextFull;
  // The next number must not be the deleted mark, and no counter may wrap.
  const bool numbersFull =
      result == kIoOk && (info_.highestNumber >= kDeletedNumber - 1 ||
                          info_.messageCount == 0xFFFF || info_.boardCounts[board_ - 1] == 0xFFFF);
  if (numbersFull) result = kIoDiskFull;
  const std::uint16_t previousNumber = header_.messageNumber;
  if (result == kIoOk) {
    header_.firstBlock = static_cast<std::uint16_t>(firstBlock);
    header_.messageNumber = static_cast<std::uint16_t>(info_.highestNumber + 1);
    result = writeMessage(static_cast<std::uint32_t>(headerIndex),
                          static_cast<std::uint32_t>(firstBlock), sizes);
  }
  if (result == kIoOk) {
    info_.highestNumber = header_.messageNumber;
    ++info_.messageCount;
    ++info_.boardCounts[board_ - 1];
    // Under a lock the caller holds, its unlock writes the record.
    if (!lockedOnEntry) {
      sizes.infoWritten = true;
      result = writeInfo();
    }
  }
  if (result != kIoOk) {
    // Nothing of the message stays: every file is cut back, and the info
    // record is written as it was.
    info_ = sizes.info;
    rollBack(sizes);
    header_.messageNumber = previousNumber;
    lastError_ = result;
  }
  if (!lockedOnEntry && releaseLock() != kIoOk && result == kIoOk) result = kHudsonLockFailed;
  // Said last, after every call that may map a host error of its own.
  if (numbersFull) setHostReason(kIoDiskFull, kNoMoreNumbersReason);
  if (result != kIoOk) return result;
  // The object stands on the new message, whose text the buffer holds.
  headerIndex_ = static_cast<std::uint32_t>(headerIndex);
  textLoaded_ = true;
  pointsPending_ = false;
  return kIoOk;
}

// Loading and reading.

void HudsonBase::loadHeader() {
  // Only the header is read; the other files are positioned by the
  // operations that use them.
  lastError_ = headerFile_ ? headerFile_->seek(static_cast<std::uint64_t>(headerIndex_) *
                                               Header::kEncodedSize)
                           : kIoBadHandle;
  origPoint_ = 0;
  destPoint_ = 0;
  if (lastError_ == kIoOk) {
    std::array<std::uint8_t, Header::kEncodedSize> bytes;
    lastError_ = takeAll(*headerFile_, bytes.data(), bytes.size());
    if (lastError_ == kIoOk) header_.decodeFrom(bytes.data());
  }
  // The text held is no longer this message's; the points are in its text.
  textLoaded_ = false;
  textEnded_ = true;
  pointsPending_ = lastError_ == kIoOk;
}

void HudsonBase::forgetTextWindow() {
  windowFirst_ = 0;
  windowBlocks_ = 0;
}

void HudsonBase::loadText() {
  // Every block the header claims, as far as the text file holds them.
  // Texts of messages stored one after the other lie one after the other,
  // so a read takes at least kWindowBlocks blocks, and the texts that
  // follow come from that window.  The window never holds more than the
  // scan's view of the base: it is forgotten whenever the index or the
  // to-index buffer is read again, so a text still being written by
  // another program is never kept for a message that shows up later.
  const std::uint32_t first = header_.firstBlock;
  std::uint32_t count = header_.blockCount;
  if (windowBlocks_ == 0 || first < windowFirst_ ||
      first + count > windowFirst_ + windowBlocks_) {
    forgetTextWindow();
    // A count beyond the window is held against what the text file has
    // before anything is allocated for it: a damaged header claims up to
    // 16 MiB.
    std::uint64_t textBytes = 0;
    if (count > kWindowBlocks && textFile_ && textFile_->size(textBytes) == kIoOk) {
      const std::uint64_t held = (textBytes + kBlockSize - 1) / kBlockSize;
      count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, held > first ? held - first : 0));
    }
    const std::size_t wanted = std::max<std::size_t>(count, kWindowBlocks) * kBlockSize;
    window_.resize(wanted);
    std::size_t got = 0;
    ResultCode result = textFile_ ? textFile_->seek(static_cast<std::uint64_t>(first) * kBlockSize)
                                  : kIoBadHandle;
    if (result == kIoOk) result = take(*textFile_, window_.data(), wanted, got);
    if (result != kIoOk) lastError_ = result;
    // A block cut short by the end of the file is this message's at most,
    // with zeros in place of what is missing.
    if (got % kBlockSize != 0 && got / kBlockSize < count) {
      std::fill(window_.begin() + static_cast<std::ptrdiff_t>(got),
                window_.begin() + static_cast<std::ptrdiff_t>(got / kBlockSize * kBlockSize + kBlockSize), 0);
      got = got / kBlockSize * kBlockSize + kBlockSize;
    }
    windowFirst_ = first;
    windowBlocks_ = static_cast<std::uint32_t>(got / kBlockSize);
  }
  const std::uint32_t held = std::min(count, windowFirst_ + windowBlocks_ - first);
  const auto from = window_.begin() + static_cast<std::ptrdiff_t>(first - windowFirst_) *
                                          static_cast<std::ptrdiff_t>(kBlockSize);
  text_.assign(from, from + static_cast<std::ptrdiff_t>(held) * static_cast<std::ptrdiff_t>(kBlockSize));
  // A block cut short is not kept for the next message.
  if (windowBlocks_ > 0 && windowFirst_ + windowBlocks_ <= first + count) forgetTextWindow();
  textLoaded_ = true;
}

void HudsonBase::restartText() {
  lineWrapped_ = false;
  if (!textLoaded_) loadText();
  textBlock_ = 1;
  textIndex_ = 1;
  textEnded_ = false;
}

bool HudsonBase::peekChar(char& c) {
  while (textBlock_ <= loadedBlocks() && textByte(textBlock_, 0) < textIndex_) {
    ++textBlock_;
    textIndex_ = 1;
  }
  if (textBlock_ > loadedBlocks() || textIndex_ > kBlockChars) return false;
  c = static_cast<char>(textByte(textBlock_, textIndex_));
  // Other software closes its texts with a 0 (counted in the block's
  // length); it is never a character.
  return c != '\0';
}

char HudsonBase::nextTextChar() {
  char c = '\0';
  if (!textEnded_ && !peekChar(c)) textEnded_ = true;
  ++textIndex_;
  return textEnded_ ? '\0' : c;
}

bool HudsonBase::textEnded() { return textEnded_; }

// The rest of the current text block, up to a 0.
std::string_view HudsonBase::nextTextSpan() {
  char c = '\0';
  if (!textEnded_ && !peekChar(c)) textEnded_ = true;
  if (textEnded_) return {};
  const std::uint8_t* b = &textByte(textBlock_, 0);
  const std::uint32_t used = std::min<std::uint32_t>(b[0], kBlockChars);
  std::string_view span(reinterpret_cast<const char*>(b) + textIndex_, used + 1 - textIndex_);
  span = span.substr(0, span.find('\0'));
  textIndex_ += static_cast<std::uint32_t>(span.size());
  return span;
}
bool HudsonBase::lineWasWrapped() { return lineWrapped_; }

ShortText HudsonBase::nextTextLine(std::uint16_t maxLen) {
  char c = '\0';
  if (!textEnded_ && !peekChar(c)) textEnded_ = true;
  bool skipBlank = lineWrapped_;
  lineWrapped_ = true;
  if (textEnded_) return ShortText();
  const std::size_t limit = std::min<std::size_t>(maxLen, kShortTextMax);
  // Collected here and made a text once.
  std::array<char, kShortTextMax> line;
  std::size_t length = 0;
  const auto text = [&](std::size_t n) {
    return ShortText(std::string_view(line.data(), n));
  };
  bool haveBlank = false;
  std::size_t blankLength = 0;
  std::uint32_t blankBlock = 0;
  std::uint32_t blankIndex = 0;
  // The position stands on a character; the characters of its block are
  // taken in one run, then the position moves past exhausted blocks.
  bool left = true;
  while (left && length < limit) {
    const std::uint8_t* b = &textByte(textBlock_, 0);
    const std::uint32_t used = std::min<std::uint32_t>(b[0], kBlockChars);
    while (textIndex_ <= used && length < limit) {
      const char ch = static_cast<char>(b[textIndex_]);
      // A 0 ends the text; the position stays on it.
      if (ch == '\0') break;
      ++textIndex_;
      if (ch == kCr) {
        lineWrapped_ = false;
        return text(length);
      }
      if (ch == ' ' && length == 0 && skipBlank) {
        skipBlank = false;
      } else if (ch != kLf && ch != kSoftCr) {
        line[length++] = ch;
        if (ch == ' ') {
          haveBlank = true;
          blankLength = length;
          blankBlock = textBlock_;
          blankIndex = textIndex_;
        }
      }
    }
    left = peekChar(c);
  }
  if (!left) {
    // The text ran out; the line is returned as it stands.
    if (length == 0) textEnded_ = true;
    return text(length);
  }
  if (haveBlank) {
    textBlock_ = blankBlock;
    textIndex_ = blankIndex;
    return text(blankLength);
  }
  return text(length);
}

std::int32_t HudsonBase::tellTextPosition() {
  return static_cast<std::int32_t>(textBlock_ * 65536u + textIndex_);
}

void HudsonBase::seekTextPosition(std::int32_t position) {
  const auto p = static_cast<std::uint32_t>(position);
  // Block 0 does not exist: positions start at block 1.
  textBlock_ = std::max(p / 65536u, 1u);
  textIndex_ = p % 65536u;
  // A position taken before the end reads on from there; the next read
  // finds the end again when nothing is left.
  textEnded_ = !textLoaded_;
}

void HudsonBase::findPoints() {
  if (!pointsPending_) return;
  pointsPending_ = false;
  if (!textLoaded_) loadText();
  // Control lines at the start of a line: 0x01, the keyword, the point.
  std::string text;
  text.reserve(text_.size());
  for (std::uint32_t b = 1; b <= loadedBlocks(); ++b) {
    const std::uint32_t used = std::min<std::uint32_t>(textByte(b, 0), kBlockChars);
    for (std::uint32_t i = 1; i <= used; ++i) text += static_cast<char>(textByte(b, i));
  }
  text = text.substr(0, text.find('\0'));
  std::size_t at = 0;
  while (at < text.size()) {
    // Line feeds after a carriage return belong to no line, as the line
    // reader drops them.
    while (at < text.size() && (text[at] == kLf || text[at] == kSoftCr)) ++at;
    if (at == text.size()) break;
    std::size_t end = text.find(kCr, at);
    if (end == std::string::npos) end = text.size();
    if (text[at] == kCtrlA) {
      const ShortText line(std::string_view(text).substr(at + 1, std::min<std::size_t>(end - at - 1, kShortTextMax)));
      const ShortText keyword = upperCased(line.substr(0, 4));
      std::int32_t point = 0;
      if ((keyword == ShortText("FMPT") || keyword == ShortText("TOPT")) &&
          readNumber(dropAround(line.substr(4), ' '), point)) {
        (keyword == ShortText("FMPT") ? origPoint_ : destPoint_) = static_cast<std::uint16_t>(point);
      }
    }
    at = end + 1;
  }
}

// Scanning.

std::int32_t HudsonBase::getScanPosition() { return static_cast<std::int32_t>(headerIndex_); }

void HudsonBase::fillIndexBuffer(std::uint32_t count) {
  indexCount_ = 0;
  forgetTextWindow();
  if (!indexFile_) return;
  count = std::min<std::uint32_t>(count, kIndexBufferRecords);
  std::array<std::uint8_t, kIndexBufferRecords * IndexRecord::kEncodedSize> bytes;
  std::size_t got = 0;
  ResultCode result =
      indexFile_->seek(static_cast<std::uint64_t>(indexFirst_) * IndexRecord::kEncodedSize);
  if (result == kIoOk) result = take(*indexFile_, bytes.data(), count * IndexRecord::kEncodedSize, got);
  if (result != kIoOk) lastError_ = result;
  indexCount_ = static_cast<std::uint32_t>(got / IndexRecord::kEncodedSize);
  for (std::uint32_t i = 0; i < indexCount_; ++i) {
    indexBuffer_[i].decodeFrom(bytes.data() + i * IndexRecord::kEncodedSize);
  }
}

bool HudsonBase::takesRecord(const IndexRecord& record, bool forward) const {
  if (record.number == kDeletedNumber || record.board != board_) return false;
  return forward ? record.number > scanNumber_ : record.number < scanNumber_;
}

void HudsonBase::readHeaderNumberAt(std::uint32_t n, std::int32_t& number) {
  std::array<std::uint8_t, Header::kEncodedSize> bytes;
  if (headerFile_ && headerFile_->seek(static_cast<std::uint64_t>(n) * Header::kEncodedSize) == kIoOk &&
      takeAll(*headerFile_, bytes.data(), bytes.size()) == kIoOk) {
    Header header;
    header.decodeFrom(bytes.data());
    number = header.messageNumber;
  }
}

void HudsonBase::setScanPosition(std::int32_t position) {
  headerIndex_ = static_cast<std::uint32_t>(std::max(position, 0));
  // The scan stands on that record, so that it goes on from there.
  indexFirst_ = std::min(headerIndex_, indexRecordCount());
  fillIndexBuffer(kIndexBufferRecords);
  indexPosition_ = 1;
  scanEnded_ = indexCount_ == 0;
  if (scanEnded_) {
    scanNumber_ = kAboveEveryNumber;
    return;
  }
  scanNumber_ = indexBuffer_[0].number;
  // A deleted record keeps its number only in the header.
  if (scanNumber_ == kDeletedNumber) readHeaderNumberAt(headerIndex_, scanNumber_);
}

void HudsonBase::scanFrom(std::int32_t number) {
  indexCount_ = 0;
  indexPosition_ = 0;
  indexFirst_ = 0;
  scanEnded_ = false;
  fillIndexBuffer(kIndexBufferRecords);
  scanNumber_ = std::max(number, 1) - 1;
  // The buffer is filled; the first step must not move past it.
  scanForward();
}

void HudsonBase::scanForward() {
  scanEnded_ = false;
  for (;;) {
    ++indexPosition_;
    if (indexPosition_ > indexCount_) {
      indexFirst_ += indexCount_;
      fillIndexBuffer(kIndexBufferRecords);
      indexPosition_ = 1;
    }
    if (indexCount_ == 0) {
      scanEnded_ = true;
      break;
    }
    const IndexRecord& record = indexBuffer_[indexPosition_ - 1];
    if (takesRecord(record, true)) {
      scanNumber_ = record.number;
      break;
    }
  }
  headerIndex_ = indexFirst_ + indexPosition_ - 1;
}

void HudsonBase::scanBackward() {
  scanEnded_ = false;
  for (;;) {
    if (indexPosition_ <= 1) {
      if (indexFirst_ == 0) {
        scanEnded_ = true;
        indexPosition_ = 1;
        break;
      }
      const std::uint32_t k = std::min<std::uint32_t>(indexFirst_, kIndexBufferRecords);
      indexFirst_ -= k;
      fillIndexBuffer(k);
      indexPosition_ = indexCount_;
      if (indexCount_ == 0) {
        scanEnded_ = true;
        indexPosition_ = 1;
        break;
      }
    } else {
      --indexPosition_;
    }
    const IndexRecord& record = indexBuffer_[indexPosition_ - 1];
    if (takesRecord(record, false)) {
      scanNumber_ = record.number;
      break;
    }
  }
  headerIndex_ = indexFirst_ + indexPosition_ - 1;
}

bool HudsonBase::scanFound() { return !scanEnded_; }

void HudsonBase::startAddresseeScan(const ShortText& name, const ShortText& alias) {
  addresseeCount_ = 0;
  addresseeFirst_ = 0;
  addresseePosition_ = 0;
  addresseeFound_ = false;
  addresseeName_ = dropAround(upperCased(name), ' ').substr(0, kMaxNameLength);
  addresseeAlias_ = dropAround(upperCased(alias), ' ').substr(0, kMaxNameLength);
  continueAddresseeScan();
}

void HudsonBase::continueAddresseeScan() {
  ++addresseePosition_;
  addresseeFound_ = false;
  for (;;) {
    if (addresseePosition_ > addresseeCount_) {
      addresseeFirst_ += addresseeCount_;
      addresseePosition_ = 1;
      addresseeCount_ = 0;
      forgetTextWindow();
      std::size_t got = 0;
      if (toIndexFile_ &&
          toIndexFile_->seek(static_cast<std::uint64_t>(addresseeFirst_) * kToIndexRecordSize) ==
              kIoOk &&
          take(*toIndexFile_, toIndexBuffer_.data(), toIndexBuffer_.size(), got) == kIoOk) {
        addresseeCount_ = static_cast<std::uint32_t>(got / kToIndexRecordSize);
      }
      if (addresseeCount_ == 0) return;
    }
    const ShortText to = upperCased(decodeCounted(
        toIndexBuffer_.data() + (addresseePosition_ - 1) * kToIndexRecordSize, kToIndexRecordSize));
    if ((!addresseeName_.empty() && to == addresseeName_) ||
        (!addresseeAlias_.empty() && to == addresseeAlias_)) {
      headerIndex_ = addresseeFirst_ + addresseePosition_ - 1;
      loadHeader();
      // The directory holds every board; only this one's messages count.
      if (lastError_ == kIoOk && !hasReceivedFlag() && !isMessageDeleted() &&
          header_.board == board_) {
        addresseeFound_ = true;
        return;
      }
    }
    ++addresseePosition_;
  }
}

bool HudsonBase::addresseeFound() { return addresseeFound_; }

}  // namespace tavrino
