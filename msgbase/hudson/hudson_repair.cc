// HudsonBase: putting right, under the writers' lock, what a writer that was
// killed (or failed) part-way left in the directory.
//
// A save of this program appends the text, the header and the to-index
// record, appends the export record, writes the info record and appends the
// index record last; a removal or a header update rewrites records in place
// under the rewrite mark of the info file.  Writers of other programs may go
// in another order.  Whatever the order, one writer cut short leaves at most
// one record more in some of the three record files than in the others,
// torn records at their ends, export records and text blocks of a message
// that is not there, counters that count it or not, a highest number below
// the one it took, or the mark.  A power cut leaves more: each file keeps
// some of its unflushed writes and not others, so the files may end many
// records apart, records between may read as zeros, and the info record
// may count messages whose records were not kept.  The repair
//   - cuts off what is beyond the last message that the index and the
//     header both hold whole, its to-index record and first text block
//     being there too (its to-index record, when that alone is missing at
//     the end, is completed from the header instead);
//   - cuts off export records that name such a message, and text blocks
//     that no header claims;
//   - brings the to-index and index records of a marked message into line
//     with its header, which a rewrite writes first;
//   - sets the counters from the index and the highest number to the
//     highest number any record holds, never lower than it was.
// A mark stands from the first write of a repair to its last, so a repair
// that is killed in turn is done again by the next writer.  Files of more
// records than message numbers, or an info file of a length no writer
// makes, are damage that neither leaves: they are left as they are, and the
// base is refused.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/coding.h"
#include "base/shared_file.h"
#include "msgbase/file_window.h"
#include "msgbase/hudson/hudson_base.h"
#include "msgbase/positioned_io.h"

namespace tavrino {

using namespace hudson;

namespace {

// Export records read from the end of a list when looking for those of a
// message that is not there: an interrupted save leaves one.
constexpr std::size_t kExportTailRecords = 64;

std::string counted(std::uint64_t n, const char* singular) {
  return std::to_string(n) + " " + singular + (n == 1 ? "" : "s");
}

// "1 header record", "1 header record and a torn one of 5 bytes", "a torn
// header record of 5 bytes": what lies beyond target in a file of size.
std::string excess(std::uint64_t size, std::uint64_t target, std::uint64_t recordSize,
                   const char* record) {
  const std::uint64_t whole = (size - target) / recordSize;
  const std::uint64_t torn = (size - target) % recordSize;
  if (whole == 0) return std::string("a torn ") + record + " of " + counted(torn, "byte");
  std::string text = counted(whole, record);
  if (torn != 0) text += " and a torn one of " + counted(torn, "byte");
  return text;
}

// A record that a power cut left out: the disk kept a later write to its
// file and not this one, so it reads as zeros.  No writer stores such a
// record (numbers start at 1, the board is 1 to 200, every text ends with
// a carriage return), so zeros are that sign alone, never a message.
bool allZero(const std::uint8_t* bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

bool HudsonBase::recordWhole(const std::uint8_t* index, const std::uint8_t* header,
                             const std::uint8_t* toIndex, std::uint64_t textBlocks) {
  if (allZero(index, IndexRecord::kEncodedSize) || allZero(header, Header::kEncodedSize)) {
    return false;
  }
  if (toIndex != nullptr && allZero(toIndex, kToIndexRecordSize) &&
      header[Header::kRecipientOffset] != 0) {
    return false;
  }
  const std::uint64_t blockCount = decodeFixed16(header + 10);
  return blockCount == 0 || decodeFixed16(header + 8) + blockCount <= textBlocks;
}

ResultCode HudsonBase::wholeRecords(const FileSizes& sizes, std::uint64_t records,
                                    std::uint64_t& whole) {
  FileWindow index(*indexFile_, sizes.index);
  FileWindow toIndex(*toIndexFile_, sizes.toIndex);
  FileWindow headers(*headerFile_, sizes.header);
  FileWindow text(*textFile_, sizes.text);
  const std::uint64_t textBlocks = sizes.text / kBlockSize;
  const std::uint64_t toIndexes = sizes.toIndex / kToIndexRecordSize;
  whole = 0;
  for (; whole < records; ++whole) {
    const std::uint64_t n = whole;
    const std::uint8_t* indexBytes =
        index.at(n * IndexRecord::kEncodedSize, IndexRecord::kEncodedSize);
    const std::uint8_t* headerBytes = headers.at(n * Header::kEncodedSize, Header::kEncodedSize);
    if (indexBytes == nullptr || headerBytes == nullptr) {
      const IoResult failed = index.error() != kIoOk ? index.error() : headers.error();
      return failed != kIoOk ? failed : kIoReadFault;
    }
    const std::uint8_t* toIndexBytes = nullptr;
    if (n < toIndexes) {
      toIndexBytes = toIndex.at(n * kToIndexRecordSize, kToIndexRecordSize);
      if (toIndexBytes == nullptr) return toIndex.error() != kIoOk ? toIndex.error() : kIoReadFault;
    }
    if (!recordWhole(indexBytes, headerBytes, toIndexBytes, textBlocks)) return kIoOk;
    // The text too: a block of zeros where the message's first block
    // should be is a text write the disk did not keep.
    if (decodeFixed16(headerBytes + 10) > 0) {
      const std::uint8_t* block =
          text.at(std::uint64_t{decodeFixed16(headerBytes + 8)} * kBlockSize, kBlockSize);
      if (block == nullptr) return text.error() != kIoOk ? text.error() : kIoReadFault;
      if (allZero(block, kBlockSize)) return kIoOk;
    }
  }
  return kIoOk;
}

ResultCode HudsonBase::tailShowsLoss(const FileSizes& sizes, bool& shows) {
  shows = false;
  const std::uint64_t records = sizes.header / Header::kEncodedSize;
  // Files of more records than a base can hold are damage no writer
  // leaves: the checker's to report, read no further than the numbers go.
  if (records > kMaxRecords) return kIoOk;
  const std::uint64_t count = std::min<std::uint64_t>(records, kTailRecords);
  if (count == 0) {
    shows = info_.messageCount != 0;
    return kIoOk;
  }
  const std::uint64_t first = records - count;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(
      count * (IndexRecord::kEncodedSize + kToIndexRecordSize + Header::kEncodedSize)));
  std::uint8_t* index = bytes.data();
  std::uint8_t* toIndex = index + count * IndexRecord::kEncodedSize;
  std::uint8_t* headers = toIndex + count * kToIndexRecordSize;
  ResultCode result = readExactlyAt(*indexFile_, first * IndexRecord::kEncodedSize, index,
                                    static_cast<std::size_t>(count * IndexRecord::kEncodedSize));
  if (result == kIoOk) {
    result = readExactlyAt(*toIndexFile_, first * kToIndexRecordSize, toIndex,
                           static_cast<std::size_t>(count * kToIndexRecordSize));
  }
  if (result == kIoOk) {
    result = readExactlyAt(*headerFile_, first * Header::kEncodedSize, headers,
                           static_cast<std::size_t>(count * Header::kEncodedSize));
  }
  if (result != kIoOk) return result;
  for (std::uint64_t i = 0; i < count && !shows; ++i) {
    shows = !recordWhole(index + i * IndexRecord::kEncodedSize, headers + i * Header::kEncodedSize,
                         toIndex + i * kToIndexRecordSize, sizes.text / kBlockSize);
  }
  // Every save takes the highest number plus one and ends the files: a
  // highest number above the last header's is an info record that the disk
  // kept without the records it counts (or what a repair that cut records
  // off, or a removal, leaves).  The counters then tell.
  if (shows || decodeFixed16(headers + (count - 1) * Header::kEncodedSize) >= info_.highestNumber) {
    return kIoOk;
  }
  return countersDisagree(sizes, shows);
}

ResultCode HudsonBase::countersDisagree(const FileSizes& sizes, bool& disagree) {
  const std::uint64_t records = sizes.index / IndexRecord::kEncodedSize;
  disagree = info_.messageCount > records;
  if (disagree) return kIoOk;
  FileWindow index(*indexFile_, records * IndexRecord::kEncodedSize);
  std::array<std::uint16_t, kBoards> boards{};
  std::uint64_t live = 0;
  for (std::uint64_t n = 0; n < records; ++n) {
    const std::uint8_t* bytes = index.at(n * IndexRecord::kEncodedSize, IndexRecord::kEncodedSize);
    if (bytes == nullptr) return index.error() != kIoOk ? index.error() : kIoReadFault;
    IndexRecord record;
    record.decodeFrom(bytes);
    if (record.number == kDeletedNumber) continue;
    ++live;
    if (record.board >= 1 && record.board <= kBoards) ++boards[record.board - 1];
  }
  disagree = live != info_.messageCount || boards != info_.boardCounts;
  return kIoOk;
}

ResultCode HudsonBase::repairLocked() {
  FileSizes sizes;
  std::uint64_t infoSize = 0;
  ResultCode result = measure(sizes);
  if (result == kIoOk) result = infoFile_->size(infoSize);
  if (result != kIoOk) return result;
  // An info record in part (a creation cut short, or a power cut that kept
  // the file's name and not its bytes) is written anew and counted from the
  // records.
  const bool infoLost = infoSize < InfoRecord::kEncodedSize;
  if (!infoLost && infoSize != InfoRecord::kEncodedSize && infoSize != kMarkedInfoSize) {
    return kHudsonInconsistent;
  }
  const std::uint64_t headers = sizes.header / Header::kEncodedSize;
  const std::uint64_t toIndexes = sizes.toIndex / kToIndexRecordSize;
  const std::uint64_t indexes = sizes.index / IndexRecord::kEncodedSize;
  const std::uint64_t least = std::min({headers, toIndexes, indexes});
  const std::uint64_t most = std::max({headers, toIndexes, indexes});
  // More records than message numbers: no writer made that.
  if (most > kMaxRecords) return kHudsonInconsistent;
  // The index and the header hold it whole: only the to-index record is
  // missing, and it is the header's recipient.
  std::uint64_t keep = indexes > least && headers > least ? least + 1 : least;
  // A power cut keeps some writes of each file and not others: the base
  // ends before the first message that one of its files lacks.
  std::uint64_t whole = 0;
  result = wholeRecords(sizes, keep, whole);
  if (result != kIoOk) return result;
  keep = whole;

  if (infoLost) {
    info_ = InfoRecord{};
    result = writeInfo();
    if (result != kIoOk) return result;
    infoBytes_ = InfoRecord::kEncodedSize;
    markedRecord_ = kMarkNoRecord;
    noteRepair(repairPrefix(kInfoFileName) +
               (most == 0 && sizes.text == 0
                    ? std::string("the info record of a creation cut short written whole")
                    : std::string("the info record, found in part, written anew")));
    if (most == 0 && sizes.text == 0) return kIoOk;
  }
  // From here on a repair cut short is done again by the next writer.
  const bool marked = !infoLost && infoSize == kMarkedInfoSize;
  const std::uint32_t markFound = markedRecord_;
  if (!marked) {
    result = writeMark(kMarkNoRecord);
    if (result != kIoOk) return result;
  }
  const InfoRecord found = info_;
  std::uint16_t highest = info_.highestNumber;
  // The export records first: once the records beyond keep are gone,
  // nothing else would tell that these name a message not stored.
  for (const char* name : {kEchomailFileName, kNetmailFileName}) {
    result = repairExportList(name, keep);
    if (result != kIoOk) return result;
  }
  result = repairRecords(sizes, keep, highest);
  if (result == kIoOk) result = recountInfo(keep, sizes.text, highest, found);
  if (result == kIoOk && marked) {
    noteRepair(repairPrefix(kInfoFileName) + "the mark left by " +
               (markFound == kMarkNoRecord
                    ? std::string("a repair")
                    : "a rewrite of header record " + std::to_string(markFound)) +
               " cut off");
  }
  return result;
}

ResultCode HudsonBase::repairExportList(const char* name, std::uint64_t keep) {
  std::unique_ptr<File> file;
  if (!openExistingRetry(host(), filePath(name), kOpenReadWriteDenyNone, file)) {
    return lastFileError() == kIoFileNotFound ? kIoOk : lastFileError();
  }
  std::uint64_t size = 0;
  ResultCode result = file->size(size);
  const std::uint64_t whole = size - size % kExportRecordSize;
  std::uint64_t cut = whole;
  if (result == kIoOk && whole > 0) {
    const std::uint64_t records = std::min<std::uint64_t>(whole / kExportRecordSize,
                                                          kExportTailRecords);
    std::array<std::uint8_t, kExportTailRecords * kExportRecordSize> tail;
    const std::uint64_t from = whole - records * kExportRecordSize;
    result = readExactlyAt(*file, from, tail.data(),
                           static_cast<std::size_t>(records * kExportRecordSize));
    while (result == kIoOk && cut > from &&
           decodeFixed16(tail.data() + (cut - kExportRecordSize - from)) >= keep) {
      cut -= kExportRecordSize;
    }
  }
  if (result == kIoOk && cut != size) {
    result = file->truncate(cut);
    if (result == kIoOk) {
      std::string what = whole != cut ? counted((whole - cut) / kExportRecordSize, "export record") +
                                            " of a message not stored"
                                      : std::string();
      if (size != whole) {
        what += (what.empty() ? "a torn export record of " : " and a torn record of ") +
                counted(size - whole, "byte");
      }
      noteRepair(repairPrefix(name) + what + " cut off");
    }
  }
  const IoResult closed = file->close();
  return result == kIoOk ? closed : result;
}

ResultCode HudsonBase::repairRecords(const FileSizes& sizes, std::uint64_t keep,
                                     std::uint16_t& highest) {
  // A number that a record to be cut off holds is never handed out again.
  std::uint16_t raised = highest;
  {
    FileWindow index(*indexFile_, sizes.index);
    FileWindow headers(*headerFile_, sizes.header);
    const std::uint64_t records =
        std::min<std::uint64_t>(std::max(sizes.header / Header::kEncodedSize,
                                         sizes.index / IndexRecord::kEncodedSize),
                                kMaxRecords);
    for (std::uint64_t n = keep; n < records; ++n) {
      if (const std::uint8_t* bytes = headers.at(n * Header::kEncodedSize, 2); bytes != nullptr) {
        raised = std::max(raised, decodeFixed16(bytes));
      }
      if (const std::uint8_t* bytes = index.at(n * IndexRecord::kEncodedSize, 2);
          bytes != nullptr && decodeFixed16(bytes) != kDeletedNumber) {
        raised = std::max(raised, decodeFixed16(bytes));
      }
    }
  }
  ResultCode result = kIoOk;
  if (raised != highest) {
    highest = raised;
    info_.highestNumber = raised;
    result = writeInfo();
  }
  // The index first: from then on no reader finds a message half cut off.
  const struct {
    File* file;
    const char* name;
    std::uint64_t size;
    std::uint64_t recordSize;
    const char* record;
  } files[] = {{indexFile_.get(), kIndexFileName, sizes.index, IndexRecord::kEncodedSize,
                "index record"},
               {toIndexFile_.get(), kToIndexFileName, sizes.toIndex, kToIndexRecordSize,
                "to-index record"},
               {headerFile_.get(), kHeaderFileName, sizes.header, Header::kEncodedSize,
                "header record"}};
  for (const auto& f : files) {
    const std::uint64_t target = keep * f.recordSize;
    if (result != kIoOk || f.size <= target) continue;
    result = f.file->truncate(target);
    if (result == kIoOk) {
      noteRepair(repairPrefix(f.name) + excess(f.size, target, f.recordSize, f.record) +
                 " beyond the last whole message cut off");
    }
  }
  // The records of one message as its header has them: the to-index record
  // the save did not reach, and those of a marked rewrite.
  const auto alignWithHeader = [&](std::uint64_t n, bool completing) {
    std::array<std::uint8_t, Header::kEncodedSize> headerBytes;
    ResultCode step = readExactlyAt(*headerFile_, n * Header::kEncodedSize, headerBytes.data(),
                                    headerBytes.size());
    if (step != kIoOk) return step;
    Header header;
    header.decodeFrom(headerBytes.data());
    std::array<std::uint8_t, kToIndexRecordSize> toIndex, storedToIndex{};
    std::array<std::uint8_t, IndexRecord::kEncodedSize> index, storedIndex{};
    recordsOf(header, toIndex.data(), index.data());
    if (!completing) {
      step = readExactlyAt(*toIndexFile_, n * kToIndexRecordSize, storedToIndex.data(),
                           storedToIndex.size());
      if (step == kIoOk) {
        step = readExactlyAt(*indexFile_, n * IndexRecord::kEncodedSize, storedIndex.data(),
                             storedIndex.size());
      }
      if (step != kIoOk) return step;
      // A to-index record that keeps the recipient of a received message,
      // or spells it in another case, is as good as the derived one.
      const ShortText stored = decodeCounted(storedToIndex.data(), kToIndexRecordSize);
      const bool deleted = (header.msgAttributes & kMsgDeleted) != 0;
      if (!deleted && upperCased(stored) == upperCased(header.recipient)) toIndex = storedToIndex;
    }
    const bool toIndexDiffers = completing || toIndex != storedToIndex;
    const bool indexDiffers = !completing && index != storedIndex;
    if (toIndexDiffers) {
      step = tavrino::writeAt(*toIndexFile_, n * kToIndexRecordSize, toIndex.data(),
                              toIndex.size());
    }
    if (step == kIoOk && indexDiffers) {
      step = tavrino::writeAt(*indexFile_, n * IndexRecord::kEncodedSize, index.data(),
                              index.size());
    }
    if (step == kIoOk && completing) {
      noteRepair(repairPrefix(kToIndexFileName) + "to-index record " + std::to_string(n) +
                 " of a save cut short completed from its header");
    } else if (step == kIoOk && (toIndexDiffers || indexDiffers)) {
      noteRepair(repairPrefix(indexDiffers ? kIndexFileName : kToIndexFileName) +
                 std::string(toIndexDiffers && indexDiffers ? "to-index and index records"
                             : toIndexDiffers               ? "to-index record"
                                                            : "index record") +
                 " of header record " + std::to_string(n) +
                 " set from its header, whose rewrite was cut short");
    }
    return step;
  };
  if (result == kIoOk && sizes.toIndex < keep * kToIndexRecordSize) {
    result = alignWithHeader(keep - 1, true);
  }
  if (result == kIoOk && markedRecord_ < keep) result = alignWithHeader(markedRecord_, false);
  return result;
}

ResultCode HudsonBase::recountInfo(std::uint64_t records, std::uint64_t textSize,
                                   std::uint16_t highest, const InfoRecord& found) {
  FileWindow index(*indexFile_, records * IndexRecord::kEncodedSize);
  FileWindow headers(*headerFile_, records * Header::kEncodedSize);
  InfoRecord fresh = info_;
  fresh.messageCount = 0;
  fresh.boardCounts.fill(0);
  std::uint64_t claimedBlocks = 0;
  for (std::uint64_t n = 0; n < records; ++n) {
    const std::uint8_t* indexBytes = index.at(n * IndexRecord::kEncodedSize,
                                              IndexRecord::kEncodedSize);
    if (indexBytes == nullptr) return index.error() != kIoOk ? index.error() : kIoReadFault;
    // The number and the text blocks: the first 12 bytes of the header.
    const std::uint8_t* headerBytes = headers.at(n * Header::kEncodedSize, Header::kEncodedSize);
    if (headerBytes == nullptr) return headers.error() != kIoOk ? headers.error() : kIoReadFault;
    IndexRecord record;
    record.decodeFrom(indexBytes);
    highest = std::max(highest, decodeFixed16(headerBytes));
    const std::uint64_t blockCount = decodeFixed16(headerBytes + 10);
    if (blockCount > 0) {
      claimedBlocks = std::max(claimedBlocks, decodeFixed16(headerBytes + 8) + blockCount);
    }
    if (record.number == kDeletedNumber) continue;
    highest = std::max(highest, record.number);
    ++fresh.messageCount;
    if (record.board >= 1 && record.board <= kBoards) ++fresh.boardCounts[record.board - 1];
  }
  fresh.highestNumber = highest;
  ResultCode result = kIoOk;
  // Blocks no message claims are the text of a save cut short.
  if (textSize > claimedBlocks * kBlockSize) {
    result = textFile_->truncate(claimedBlocks * kBlockSize);
    if (result != kIoOk) return result;
    noteRepair(repairPrefix(kTextFileName) +
               excess(textSize, claimedBlocks * kBlockSize, kBlockSize, "text block") +
               " that no header claims cut off");
  }
  std::string changed;
  const auto change = [&](const std::string& what, std::uint16_t was, std::uint16_t now) {
    if (was == now) return;
    changed += (changed.empty() ? "" : ", ") + what + " " + std::to_string(now) + " (was " +
               std::to_string(was) + ")";
  };
  change("message count", found.messageCount, fresh.messageCount);
  for (int b = 1; b <= kBoards; ++b) {
    change("board " + std::to_string(b) + " counter", found.boardCounts[b - 1],
           fresh.boardCounts[b - 1]);
  }
  change("highest number", found.highestNumber, fresh.highestNumber);
  info_ = fresh;
  result = writeInfo();
  if (result == kIoOk) result = clearMark();
  if (result == kIoOk && !changed.empty()) {
    noteRepair(repairPrefix(kInfoFileName) + changed + ", as the files hold them");
  }
  return result;
}

}  // namespace tavrino
