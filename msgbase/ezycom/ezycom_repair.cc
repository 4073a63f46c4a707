// EzycomBase: an area as an interrupted creation, a killed writer or a
// power cut may leave it, how openBase and saveMessage recognise that, and
// the repair under the writers' turn.
//
// A creation cut short (killed, or a shared file that could not be made)
// leaves some of its files: the next opening makes the missing ones as the
// creation makes them.
//
// A killed writer leaves at most a torn header record at the end, or a
// count word one behind (ezycom_base.h).  A power cut keeps any part of the
// writes made since the last flush, each file on its own: header records of
// saves whose texts were lost (beyond the end of the text file, or zeros
// there: a lost write reads as zeros where a later one made the file
// longer), records of zeros before later ones that were kept, a count word
// older or newer than the header file, fast records of lost messages (or
// of zeros), an export byte that never reached the disk.
//
// The look (areaInDoubt) takes the last kWindowRecords header records, the
// ends of those of their texts that end within the last kRecentTextBytes
// of the text file (older texts were written long before the writes a
// power cut can lose), the count word, the export byte when a message of
// the window waits for export, and the last kFastTailBytes of the fast
// file.  The repair (repairUnderTurn) cuts a torn record and the records
// after the last whole message off the header file, marks the records
// before it that are not whole as deleted messages with an empty text of
// their own (a message's number is its record's place, so none can go),
// sets the count word from the records, the export byte where a message
// waits, and takes the fast records of lost messages (and those of no
// area) out of the end of the fast file.  Each repair is noted.  Its writes
// go in that order, and each step leaves what the next look finds, so a
// repair cut short is done again by the next one.
//
// The sizes of the header and text files found right (or left so by a
// save) are noted in the handle and in the current OpenFileCache, so that a
// run that saves one message after another looks at nothing more than the
// sizes between its saves.

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>
#include <vector>

#include "base/coding.h"
#include "base/shared_file.h"
#include "msgbase/check_support.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/factory.h"
#include "msgbase/file_window.h"
#include "msgbase/positioned_io.h"

namespace tavrino {

using namespace ezycom;
using checking::counted;

namespace {

constexpr std::int64_t kRecordSize = static_cast<std::int64_t>(MessageHeader::kEncodedSize);
// The header records looked at, from the end.
constexpr std::int64_t kWindowRecords = 500;
// Texts ending this close to the end of the text file are read for their
// last bytes.
constexpr std::int64_t kRecentTextBytes = 256 * 1024;
// The end of the fast file that is looked at.
constexpr std::uint64_t kFastTailBytes = 64 * 1024;
constexpr std::uint8_t kExportBits = kMsgNetExport | kMsgEchoExport;
constexpr const char* kNotePrefix = "ezycom ";

IoResult windowError(const FileWindow& window) {
  return window.error() != kIoOk ? window.error() : kIoReadFault;
}

// What the last window of header records holds.
struct Window {
  // The records of the header file, and the first in the window.
  std::int64_t records = 0;
  std::int64_t first = 0;
  // The records up to the last whole one in the window (first when none
  // is).
  std::int64_t keep = 0;
  // For each record of the window: whether its message is whole, its
  // header, and its recipient's CRC.
  std::vector<bool> whole;
  std::vector<MessageHeader> headers;
  std::vector<std::uint32_t> crcs;
  // A whole message of the window that is not deleted waits for export.
  bool waitsForExport = false;

  bool anyBroken() const { return std::find(whole.begin(), whole.end(), false) != whole.end(); }
  // Damage past what a power cut or a killed writer leaves: no whole record
  // in a window with records before it.  Not repaired (the checker's).
  bool beyondRepair() const { return keep == first && first > 0; }
};

// Whether the header's text reached the disk whole: within the text file,
// and (when it ends within the recent part) ending in its byte 0 with no
// byte 0 before it.  False with error set when the text could not be read.
bool textWhole(const MessageHeader& header, std::int64_t textEnd, FileWindow& texts,
               IoResult& error) {
  const std::int64_t offset = header.textOffset;
  const std::int64_t length = header.textLength;
  if (offset < 0 || length <= 0 || offset + length > textEnd) return false;
  const std::int64_t end = offset + length;
  if (end + kRecentTextBytes <= textEnd) return true;
  const std::size_t count = length >= 2 ? 2 : 1;
  const std::uint8_t* bytes = texts.at(static_cast<std::uint64_t>(end) - count, count);
  if (bytes == nullptr) {
    error = windowError(texts);
    return false;
  }
  return bytes[count - 1] == 0 && (count == 1 || bytes[0] != 0);
}

// Reads the window of the records of a header file of headerEnd bytes
// (whole records only) against a text file of textEnd bytes.
bool lookAtWindow(File& headerFile, std::uint64_t headerEnd, File& textFile,
                  std::int64_t textEnd, Window& window, IoResult& error) {
  window = Window{};
  window.records = static_cast<std::int64_t>(headerEnd / MessageHeader::kEncodedSize);
  window.first = std::max<std::int64_t>(window.records - kWindowRecords, 0);
  window.keep = window.first;
  FileWindow headers(headerFile, headerEnd);
  FileWindow texts(textFile, static_cast<std::uint64_t>(textEnd));
  for (std::int64_t r = window.first; r < window.records; ++r) {
    const std::uint8_t* bytes = headers.at(static_cast<std::uint64_t>(r * kRecordSize),
                                           MessageHeader::kEncodedSize);
    if (bytes == nullptr) {
      error = windowError(headers);
      return false;
    }
    MessageHeader header;
    header.decodeFrom(bytes);
    const bool whole = textWhole(header, textEnd, texts, error);
    if (error != kIoOk) return false;
    if (whole) {
      window.keep = r + 1;
      if ((header.messageAttributes & kMsgDeleted) == 0 &&
          (header.messageAttributes & kExportBits) != 0) {
        window.waitsForExport = true;
      }
    }
    window.whole.push_back(whole);
    window.crcs.push_back(recipientCrc(header.recipient));
    window.headers.push_back(header);
  }
  return true;
}

// Whether a fast record may stay: it names an area, and for this area a
// message there is (of those that stay, records of them), whole where the
// window shows it, with its recipient's CRC.
bool fastRecordRight(const FastRecord& record, int area, const Window& window,
                     std::int64_t records) {
  if (record.area < kFirstArea || record.area > kLastArea) return false;
  if (record.area != area) return true;
  if (record.messageNumber < 1 || record.messageNumber > records) return false;
  const std::int64_t at = record.messageNumber - 1 - window.first;
  if (at < 0 || at >= static_cast<std::int64_t>(window.whole.size())) return true;
  return window.whole[static_cast<std::size_t>(at)] &&
         window.crcs[static_cast<std::size_t>(at)] == record.recipientCrc;
}

// The end of the fast file: from a record boundary, the whole records
// that follow, and what a torn record left after them.
struct FastTail {
  std::uint64_t from = 0;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> bytes;
  std::uint64_t records() const { return bytes.size() / FastRecord::kEncodedSize; }
  std::uint64_t torn() const { return size % FastRecord::kEncodedSize; }
};

IoResult readFastTail(File& file, FastTail& tail) {
  tail = FastTail{};
  if (const IoResult result = file.size(tail.size); result != kIoOk) return result;
  const std::uint64_t whole = tail.size - tail.torn();
  tail.from = whole > kFastTailBytes ? whole - kFastTailBytes : 0;
  tail.bytes.resize(static_cast<std::size_t>(whole - tail.from));
  if (tail.bytes.empty()) return kIoOk;
  return readExactlyAt(file, tail.from, tail.bytes.data(), tail.bytes.size());
}

FastRecord fastRecordAt(const FastTail& tail, std::uint64_t k) {
  FastRecord record;
  record.decodeFrom(tail.bytes.data() + k * FastRecord::kEncodedSize);
  return record;
}

// Takes the records that may not stay out of the end of the fast file (and
// a torn record after them); dropped and tornCut tell how many.  Writers of
// other areas append to the fast file meanwhile (the turn is this area's
// only): the records that stay are moved together at the end, and the file
// is cut only while it has the size that was read; when it grew meanwhile,
// the end is read and put right again.  A record that repeats one before
// it (left by such a round) goes too.
IoResult compactFastTail(File& fast, int area, const Window& window, std::int64_t records,
                         std::uint64_t& dropped, std::uint64_t& tornCut) {
  dropped = 0;
  tornCut = 0;
  for (int round = 0; round < 3; ++round) {
    FastTail tail;
    if (const IoResult read = readFastTail(fast, tail); read != kIoOk) return read;
    std::vector<std::uint8_t> kept;
    kept.reserve(tail.bytes.size());
    std::unordered_set<std::uint64_t> seen;
    std::uint64_t droppedNow = 0;
    for (std::uint64_t k = 0; k < tail.records(); ++k) {
      const std::uint8_t* bytes = tail.bytes.data() + k * FastRecord::kEncodedSize;
      const std::uint64_t key =
          decodeFixed32(bytes) | std::uint64_t{decodeFixed32(bytes + 4)} << 32;
      if (seen.insert(key).second &&
          fastRecordRight(fastRecordAt(tail, k), area, window, records)) {
        kept.insert(kept.end(), bytes, bytes + FastRecord::kEncodedSize);
      } else {
        ++droppedNow;
      }
    }
    if (droppedNow == 0 && tail.torn() == 0) return kIoOk;
    if (!kept.empty()) {
      if (const IoResult written = writeAt(fast, tail.from, kept.data(), kept.size());
          written != kIoOk) {
        return written;
      }
    }
    std::uint64_t size = 0;
    if (const IoResult sized = fast.size(size); sized != kIoOk) return sized;
    if (size != tail.size) continue;
    if (const IoResult cut = fast.truncate(tail.from + kept.size()); cut != kIoOk) return cut;
    dropped += droppedNow;
    tornCut += tail.torn();
    return kIoOk;
  }
  return kIoOk;
}

}  // namespace

std::string EzycomBase::noteKey() { return kNotePrefix + headerPath(); }

void EzycomBase::noteArea(std::uint64_t headerEnd, std::int64_t textEnd) {
  countedHeaderEnd_ = static_cast<std::int64_t>(headerEnd);
  countedTextEnd_ = textEnd;
  if (OpenFileCache* cache = OpenFileCache::current()) {
    cache->setNote(noteKey(), {headerEnd, static_cast<std::uint64_t>(textEnd)});
  }
}

void EzycomBase::forgetArea() {
  countedHeaderEnd_ = -1;
  countedTextEnd_ = -1;
  if (OpenFileCache* cache = OpenFileCache::current()) cache->forgetNote(noteKey());
}

bool EzycomBase::areaNoted(std::uint64_t headerEnd, std::int64_t textEnd) {
  if (countedHeaderEnd_ == static_cast<std::int64_t>(headerEnd) && countedTextEnd_ == textEnd) {
    return true;
  }
  const OpenFileCache* cache = OpenFileCache::current();
  const std::vector<std::uint64_t>* note = cache != nullptr ? cache->note(noteKey()) : nullptr;
  return note != nullptr && note->size() == 2 && (*note)[0] == headerEnd &&
         (*note)[1] == static_cast<std::uint64_t>(textEnd);
}

bool EzycomBase::completeFiles() {
  bool complete = true;
  const auto make = [&](const std::string& path, std::uint32_t bytes) {
    if (fileExists(host(), path)) return;
    const IoResult made = bytes == 0 ? writeFileBlock(host(), path, nullptr, 0)
                                     : extendFile(host(), path, bytes);
    if (made != kIoOk) {
      complete = false;
      return;
    }
    noteRepair(baseNameOf(host().resolvePath(path)) +
               ": made, as the area's creation makes it (it had not been made)");
  };
  const std::string shared = messageDir_.str();
  make(shared + kFastFileName, 0);
  make(shared + kExportFileName, kExportFileSize);
  make(shared + kCountFileName, kCountFileSize);
  return complete;
}

void EzycomBase::checkAreaAtOpen() {
  std::uint64_t headerEnd = 0;
  std::uint64_t textEnd = 0;
  if (!headerFile_ || headerFile_->size(headerEnd) != kIoOk || !textReader_ ||
      textReader_->size(textEnd) != kIoOk) {
    return;
  }
  if (areaNoted(headerEnd, static_cast<std::int64_t>(textEnd))) return;
  // A creation cut short is completed first; an area that still lacks a
  // file is looked at again by the next opening.
  const bool complete = completeFiles();
  if (!areaInDoubt(headerEnd, static_cast<std::int64_t>(textEnd))) {
    if (complete && lastError_ == kIoOk) noteArea(headerEnd, static_cast<std::int64_t>(textEnd));
    return;
  }
  // Another writer may be in the middle of its save: looked at again under
  // the turn.  Where the turn cannot be had (an area this process may not
  // write) the area stays as it is.
  if (!takeTurn()) return;
  std::uint64_t end = 0;
  if (headerFile_->seekToEnd(end) == kIoOk && repairUnderTurn(end) == kIoOk && complete) {
    std::uint64_t text = 0;
    if (textWriter()->size(text) == kIoOk) noteArea(end, static_cast<std::int64_t>(text));
  }
  endTurn();
}

bool EzycomBase::areaInDoubt(std::uint64_t headerEnd, std::int64_t textEnd) {
  if (headerEnd % MessageHeader::kEncodedSize != 0) return true;
  const auto records = static_cast<std::int64_t>(headerEnd / MessageHeader::kEncodedSize);
  // Beyond the numbers the word can count, and past a message number, the
  // area is the checker's: nothing is written.
  if (records > kMaxMessageNumber) return false;
  std::uint16_t word = 0;
  if (!openShared(count_, false) || !readCountWord(word)) return false;
  if (count_.file && word != records) return true;
  Window window;
  IoResult error = kIoOk;
  if (!lookAtWindow(*headerFile_, headerEnd, *textReader_, textEnd, window, error)) return false;
  if (window.beyondRepair()) return false;
  if (window.anyBroken()) return true;
  if (window.waitsForExport) {
    if (!openShared(export_, false)) return false;
    std::uint8_t flag = 0;
    if (export_.file && !readExportByte(flag)) return false;
    if (export_.file && flag == 0) return true;
  }
  std::unique_ptr<File> fast;
  const std::string fastPath = messageDir_.str() + kFastFileName;
  if (!fileExists(host(), fastPath) ||
      !openExistingRetry(host(), fastPath, kOpenReadDenyNone, fast)) {
    return false;
  }
  FastTail tail;
  const IoResult read = readFastTail(*fast, tail);
  (void)fast->close();
  if (read != kIoOk) return false;
  if (tail.torn() != 0) return true;
  for (std::uint64_t k = 0; k < tail.records(); ++k) {
    if (!fastRecordRight(fastRecordAt(tail, k), areaNumber_, window, records)) return true;
  }
  return false;
}

bool EzycomBase::readExportByte(std::uint8_t& flag) {
  flag = 0;
  std::size_t got = 0;
  lastError_ = readAt(*export_.file, static_cast<std::uint64_t>(areaNumber_ - 1), &flag, 1, got);
  if (got != 1) flag = 0;
  return lastError_ == kIoOk;
}

ResultCode EzycomBase::repairUnderTurn(std::uint64_t& headerEnd) {
  const std::string headerName = baseNameOf(headerPath());
  if (const std::uint64_t torn = headerEnd % MessageHeader::kEncodedSize; torn != 0) {
    if (const IoResult cut = headerFile_->truncate(headerEnd - torn); cut != kIoOk) {
      return lastError_ = cut;
    }
    headerEnd -= torn;
    noteRepair(headerName + ": a torn header record of " + std::to_string(torn) +
               " bytes at the end cut off");
  }
  if (headerEnd / MessageHeader::kEncodedSize > static_cast<std::uint64_t>(kMaxMessageNumber)) {
    return kIoOk;
  }
  std::uint64_t textEnd = 0;
  File& writer = *textWriter();
  if (const IoResult sized = writer.seekToEnd(textEnd); sized != kIoOk) {
    return lastError_ = sized;
  }
  Window window;
  IoResult error = kIoOk;
  if (!lookAtWindow(*headerFile_, headerEnd, writer, static_cast<std::int64_t>(textEnd),
                    window, error)) {
    return lastError_ = error;
  }
  std::int64_t records = window.records;
  if (!window.beyondRepair()) {
    // The records before the last whole message that are not whole become
    // deleted messages, each with an empty text of its own (its byte 0 at
    // the end of the text file).
    std::vector<std::int64_t> broken;
    for (std::int64_t r = window.first; r < window.keep; ++r) {
      if (!window.whole[static_cast<std::size_t>(r - window.first)]) broken.push_back(r);
    }
    if (!broken.empty()) {
      const std::vector<char> endings(broken.size(), '\0');
      if (const IoResult written = writeAt(writer, textEnd, endings.data(), endings.size());
          written != kIoOk) {
        return lastError_ = written;
      }
      for (std::size_t i = 0; i < broken.size(); ++i) {
        MessageHeader header =
            window.headers[static_cast<std::size_t>(broken[i] - window.first)];
        header.messageAttributes =
            static_cast<std::uint8_t>((header.messageAttributes | kMsgDeleted) & ~kExportBits);
        header.textOffset = static_cast<std::int32_t>(textEnd + i);
        header.textLength = 1;
        std::array<std::uint8_t, MessageHeader::kEncodedSize> bytes;
        header.encodeTo(bytes.data());
        if (const IoResult written = writeAt(
                *headerFile_, static_cast<std::uint64_t>(broken[i] * kRecordSize), bytes.data(),
                bytes.size());
            written != kIoOk) {
          return lastError_ = written;
        }
      }
      forgetWindow();
      textFileSize_ = -1;
      noteRepair(headerName + ": " + counted(broken.size(), "message") +
                 " whose text never reached the disk whole marked deleted");
    }
    // The records after it go: their saves were cut short.
    if (window.keep < records) {
      const auto keptEnd = static_cast<std::uint64_t>(window.keep * kRecordSize);
      if (const IoResult cut = headerFile_->truncate(keptEnd); cut != kIoOk) {
        return lastError_ = cut;
      }
      noteRepair(headerName + ": " +
                 counted(static_cast<std::uint64_t>(records - window.keep), "header record") +
                 " at the end cut off (their messages never reached the disk whole)");
      records = window.keep;
      headerEnd = keptEnd;
      forgetWindow();
    }
  }
  (void)refreshRecordCount();

  std::uint16_t word = 0;
  if (!openShared(count_, false) || !readCountWord(word)) return lastError_;
  if (count_.file && word != records) {
    if (const IoResult written = writeCountWord(records); written != kIoOk) {
      return lastError_ = written;
    }
    noteRepair(baseNameOf(host().resolvePath(messageDir_.str() + kCountFileName)) +
               ": count of area " + std::to_string(areaNumber_) + " " + std::to_string(word) +
               " set to " + std::to_string(records) + ", the records of its header file");
  }

  if (window.waitsForExport) {
    std::uint8_t flag = 0;
    if (!openShared(export_, false) || (export_.file && !readExportByte(flag))) return lastError_;
    if (export_.file && flag == 0) {
      const std::uint8_t pending = 1;
      if (const IoResult written =
              writeAt(*export_.file, static_cast<std::uint64_t>(areaNumber_ - 1), &pending, 1);
          written != kIoOk) {
        return lastError_ = written;
      }
      noteRepair(baseNameOf(host().resolvePath(messageDir_.str() + kExportFileName)) +
                 ": export byte of area " + std::to_string(areaNumber_) +
                 " set, as its messages wait for export");
    }
  }
  const std::string fastPath = messageDir_.str() + kFastFileName;
  if (!fileExists(host(), fastPath)) return kIoOk;
  std::unique_ptr<File> fast;
  if (!openExistingRetry(host(), fastPath, kOpenReadWriteDenyNone, fast)) {
    return lastError_ = lastFileError();
  }
  std::uint64_t dropped = 0;
  std::uint64_t tornCut = 0;
  IoResult result = compactFastTail(*fast, areaNumber_, window, records, dropped, tornCut);
  if (const IoResult closed = fast->close(); result == kIoOk) result = closed;
  const std::string fastName = baseNameOf(host().resolvePath(fastPath));
  if (tornCut != 0) {
    noteRepair(fastName + ": a torn fast record of " + std::to_string(tornCut) +
               " bytes at the end cut off");
  }
  if (dropped != 0) {
    noteRepair(fastName + ": " + counted(dropped, "fast record") +
               " of messages that are not there taken out");
  }
  return lastError_ = result;
}

}  // namespace tavrino
