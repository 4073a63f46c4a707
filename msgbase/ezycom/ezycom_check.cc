// Ezycom: checking an area, or a whole message directory, without changing
// it (msgbase/checking.h).
//
// The location is that of the factory: four characters of area number and
// the message directory ("0001/var/spool/fido/ezycom").  A location whose
// first four characters are no number is a message directory alone (what a
// plain directory path gives): then every area found in it is checked, the
// AREA1 to AREA10 directories searched for their header files, and the
// figures are the sums over those areas.
//
// For each area the header file is walked record by record: its size must
// be whole records; every text must lie within the text file, be at least
// its ending byte 0 long, end in that byte 0 and share no byte with the
// text of another message; the name and subject length bytes, the reply
// numbers and the two date stamps must be within their ranges.  The shared
// files of the directory are then compared with the area: its word of the
// count file with the header records, its byte of the export file with the
// messages waiting for export, and every fast record that names the area
// with the messages the area has (the number and the recipient's CRC).
// Walking a whole directory, the count words and fast records of areas
// that have no header file are findings too, and so is a header file kept
// in another group's directory, where no program looks for it.
//
// A save appends the text, then the header, then updates the count word:
// a walk that meets a save half done sees the count one off.  The sizes of
// the area files and the count word are taken before and after; when they
// changed, the walk is done again.
//
// Whatever sizes the files claim, the walk reads them through windows and
// keeps no more per area than one CRC per message number: a header file is
// walked as far as 65535 records (no number reaches further), the shared
// files as far as their 1024 areas, the fast file one record at a time,
// and a base this damaged ends the walk after kMaxFindings findings.  A
// fast record of no area (0, or above 999) is a finding in every walk.

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/coding.h"
#include "base/date_time.h"
#include "base/host.h"
#include "msgbase/ezycom/ezycom_format.h"
#include "msgbase/file_window.h"
#include "msgbase/checking.h"

namespace tavrino {

using namespace ezycom;

namespace {

constexpr int kMaxWalks = 3;
constexpr std::size_t kAreaDigits = 4;
constexpr std::uint64_t kRecordSize = MessageHeader::kEncodedSize;
// Field offsets within a header record, as in ezycom_format.h.
constexpr std::uint64_t kReplyToField = 0;
constexpr std::uint64_t kFirstReplyField = 2;
constexpr std::uint64_t kTextOffsetField = 4;
constexpr std::uint64_t kTextLengthField = 8;
constexpr std::uint64_t kDateWrittenField = 33;
constexpr std::uint64_t kDateReceivedField = 37;
constexpr std::uint64_t kRecipientField = 41;
constexpr std::uint64_t kSenderField = 77;
constexpr std::uint64_t kSubjectField = 113;
constexpr std::uint8_t kExportBits = kMsgNetExport | kMsgEchoExport;
// A base this damaged is past telling more: the walk ends there.
constexpr std::size_t kMaxFindings = 1000;

std::string hex32(std::uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::string hex8(std::uint8_t value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

std::string counted(std::uint64_t n, const char* singular) {
  return std::to_string(n) + " " + singular + (n == 1 ? "" : "s");
}

// True for a stamp that names a real date and time.  0 is what programs
// write for "no date" and is taken as such.
bool stampValid(DosStamp stamp) {
  if (stamp == 0) return true;
  const DateTimeParts parts = unpackStamp(stamp);
  if (parts.month < 1 || parts.month > 12 || parts.day < 1 || parts.hour > 23 ||
      parts.minute > 59 || parts.second > 59) {
    return false;
  }
  // A day beyond its month's end comes back as a day of the next month.
  DateTimeParts back;
  dateOfDayNumber(dayNumberOf(parts.year, parts.month, parts.day), back);
  return back.month == parts.month && back.day == parts.day;
}

// A file of the base open for reading, with its size as found.
struct OpenedFile {
  std::string path;
  std::unique_ptr<File> file;
  std::uint64_t size = 0;
  bool present = false;
};

// Opens path for reading.  A missing file gives present false and true; a
// file that is there and refuses to be read gives false and the reason.
bool openIfThere(Host& host, const std::string& path, OpenedFile& opened, std::string& why) {
  opened.path = host.resolvePath(path);
  IoResult result = host.openFile(opened.path, OpenMode::kReadOnly, opened.file);
  if (result == kIoFileNotFound || result == kIoPathNotFound) return true;
  if (result == kIoOk) result = opened.file->size(opened.size);
  if (result != kIoOk) {
    why = "cannot read " + opened.path + ": " + hostReason(result);
    return false;
  }
  opened.present = true;
  return true;
}

// The figures, summed over the areas walked.
struct Totals {
  std::int64_t areas = 0;
  std::int64_t records = 0;
  std::int64_t deleted = 0;
  std::int64_t activeTextBytes = 0;
  std::int64_t deletedTextBytes = 0;
  std::int64_t unreferencedTextBytes = 0;
  std::int64_t headerFileBytes = 0;
  std::int64_t textFileBytes = 0;
  std::int64_t countedMessages = 0;
  std::int64_t markedForExport = 0;
  std::int64_t fastRecords = 0;
};

// The sizes of the files and the count words before and after a walk.
using Snapshot = std::vector<std::int64_t>;

class EzycomWalk {
 public:
  EzycomWalk(Host& host, std::string dir, InspectReport& report)
      : host_(host), dir_(std::move(dir)), report_(report) {}

  // Walks the areas (every one found when the list is empty); false when
  // the base could not be read.
  bool run(std::vector<int> areas, Snapshot& before, Snapshot& after);

 private:
  std::string areaDirectory(int area) const {
    return host_.resolvePath(dir_ + kAreaDirPrefix +
                             std::to_string((area - 1) / kAreasPerGroup + 1)) +
           kPathSeparator;
  }
  std::string areaFile(int area, const char* prefix) const {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", area);
    return host_.resolvePath(areaDirectory(area) + prefix + digits + kAreaFileExtension);
  }
  void finding(const OpenedFile& file, std::int64_t record, std::int64_t offset,
               std::string text) {
    report_.addFinding(file.path, record, offset, std::move(text));
  }
  bool unreadable(const OpenedFile& file, IoResult error) {
    report_.unreadable = "cannot read " + file.path + ": " + hostReason(error);
    return false;
  }
  // True once the findings reached their limit: the last one says where
  // the walk ended.
  bool full(const OpenedFile& file, std::int64_t offset) {
    if (stopped_) return true;
    if (report_.findings.size() < kMaxFindings) return false;
    finding(file, -1, offset,
            "the check ends here, after " + std::to_string(kMaxFindings) + " findings");
    stopped_ = true;
    return true;
  }
  // The areas of the directory that have a header file in their group's
  // directory; header files elsewhere are findings.
  std::vector<int> findAreas();
  void takeSnapshot(const std::vector<int>& areas, Snapshot& snapshot);
  // Opens the shared files and reads the words and bytes of their 1024
  // areas.
  bool readShared();
  // The area's word of the count file; -1 when the file has none.
  std::int64_t countWord(int area) const;
  bool checkArea(int area);
  void checkShared(int area, std::int64_t records, std::int64_t firstExport);
  // Every fast record, in the order of the file: those of the areas walked
  // against their messages, and (whole base) those of areas without files.
  bool checkFast(bool wholeBase);
  // Whole base: the count words of areas that have no files.
  void checkAbsentAreas(const std::vector<int>& areas);

  Host& host_;
  std::string dir_;
  InspectReport& report_;
  OpenedFile count_, export_, fast_;
  std::vector<std::uint8_t> countBytes_, exportBytes_;
  // Of every area walked, the recipient CRC of each message (as far as
  // message numbers reach).
  std::map<int, std::vector<std::uint32_t>> crcs_;
  Totals totals_;
  bool stopped_ = false;
};

std::vector<int> EzycomWalk::findAreas() {
  std::vector<int> areas;
  for (int group = 1; group <= (kLastArea - 1) / kAreasPerGroup + 1; ++group) {
    const std::string sub = host_.resolvePath(dir_ + kAreaDirPrefix + std::to_string(group));
    std::vector<std::string> names;
    if (!host_.directoryExists(sub) ||
        host_.findFiles(sub, std::string(kHeaderFilePrefix) + "???" + kAreaFileExtension,
                        names) != kIoOk) {
      continue;
    }
    for (const std::string& name : names) {
      const std::string digits = name.substr(4, 3);
      if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
      const int area = std::stoi(digits);
      if (area >= kFirstArea && (area - 1) / kAreasPerGroup + 1 == group) {
        areas.push_back(area);
        continue;
      }
      // No program looks for the area there.
      report_.addFinding(host_.resolvePath(sub + kPathSeparator + name), -1, -1,
                         area < kFirstArea
                             ? "header file of area 0, which no area has"
                             : "header file of area " + std::to_string(area) + " lies in " +
                                   baseNameOf(sub) + ", not in " + kAreaDirPrefix +
                                   std::to_string((area - 1) / kAreasPerGroup + 1));
    }
  }
  std::sort(areas.begin(), areas.end());
  areas.erase(std::unique(areas.begin(), areas.end()), areas.end());
  return areas;
}

// Reads the start of a small shared file, at most limit bytes (what its
// areas use; the rest of a larger file means nothing); false when it cannot
// be read.
bool readStart(OpenedFile& opened, std::uint64_t limit, std::vector<std::uint8_t>& bytes,
               IoResult& error) {
  bytes.clear();
  const std::uint64_t size = std::min(opened.size, limit);
  if (!opened.present || size == 0) return true;
  FileWindow window(*opened.file, size);
  const std::uint8_t* at = window.at(0, static_cast<std::size_t>(size));
  if (at == nullptr) {
    error = window.error();
    return false;
  }
  bytes.assign(at, at + size);
  return true;
}

void EzycomWalk::takeSnapshot(const std::vector<int>& areas, Snapshot& snapshot) {
  snapshot.clear();
  snapshot.push_back(host_.fileSize(host_.resolvePath(dir_ + kFastFileName)));
  for (const int area : areas) {
    snapshot.push_back(host_.fileSize(areaFile(area, kHeaderFilePrefix)));
    snapshot.push_back(host_.fileSize(areaFile(area, kTextFilePrefix)));
  }
  OpenedFile count;
  std::string why;
  std::vector<std::uint8_t> bytes;
  IoResult error = kIoOk;
  if (openIfThere(host_, dir_ + kCountFileName, count, why) &&
      readStart(count, kCountFileSize, bytes, error)) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      snapshot.push_back(decodeFixed16(bytes.data() + i));
    }
  }
}

bool EzycomWalk::readShared() {
  std::string why;
  if (!openIfThere(host_, dir_ + kCountFileName, count_, why) ||
      !openIfThere(host_, dir_ + kExportFileName, export_, why) ||
      !openIfThere(host_, dir_ + kFastFileName, fast_, why)) {
    report_.unreadable = why;
    return false;
  }
  for (const OpenedFile* shared : {&count_, &export_, &fast_}) {
    if (!shared->present) finding(*shared, -1, -1, "shared file is missing");
  }
  IoResult error = kIoOk;
  if (!readStart(count_, kCountFileSize, countBytes_, error)) return unreadable(count_, error);
  if (!readStart(export_, kExportFileSize, exportBytes_, error)) return unreadable(export_, error);
  if (fast_.present) {
    if (const std::uint64_t torn = fast_.size % FastRecord::kEncodedSize) {
      finding(fast_, -1, static_cast<std::int64_t>(fast_.size - torn),
              "fast file ends in a torn record of " + counted(torn, "byte"));
    }
  }
  return true;
}

std::int64_t EzycomWalk::countWord(int area) const {
  const std::size_t at = 2 * static_cast<std::size_t>(area - 1);
  if (at + 2 > countBytes_.size()) return -1;
  return decodeFixed16(countBytes_.data() + at);
}

bool EzycomWalk::checkArea(int area) {
  OpenedFile headers, text;
  std::string why;
  if (!openIfThere(host_, areaFile(area, kHeaderFilePrefix), headers, why) ||
      !openIfThere(host_, areaFile(area, kTextFilePrefix), text, why)) {
    report_.unreadable = why;
    return false;
  }
  if (!headers.present || !text.present) {
    report_.unreadable =
        (headers.present ? "text file " + text.path : "header file " + headers.path) +
        ": not found";
    return false;
  }
  ++totals_.areas;
  totals_.headerFileBytes += static_cast<std::int64_t>(headers.size);
  totals_.textFileBytes += static_cast<std::int64_t>(text.size);
  const auto records = static_cast<std::int64_t>(headers.size / kRecordSize);
  totals_.records += records;
  if (const std::uint64_t torn = headers.size % kRecordSize) {
    finding(headers, -1, static_cast<std::int64_t>(headers.size - torn),
            "header file ends in a torn record of " + counted(torn, "byte"));
  }
  if (records > kMaxMessageNumber) {
    finding(headers, -1, kMaxMessageNumber * static_cast<std::int64_t>(kRecordSize),
            "header file holds " + std::to_string(records) +
                " records, more than the 65535 message numbers");
  }
  // No number reaches the records beyond.
  const std::int64_t numbered = std::min<std::int64_t>(records, kMaxMessageNumber);

  FileWindow window(*headers.file, headers.size);
  // The texts that lie within the text file.
  struct Span {
    std::int64_t offset, length, number;
    bool operator<(const Span& o) const {
      return offset != o.offset ? offset < o.offset : number < o.number;
    }
  };
  std::vector<Span> spans;
  std::vector<std::uint32_t>& crcs = crcs_[area];
  crcs.clear();
  crcs.reserve(static_cast<std::size_t>(numbered));
  std::int64_t firstExport = 0;
  for (std::int64_t r = 0; r < numbered; ++r) {
    const std::int64_t number = r + 1;
    const std::int64_t at = r * static_cast<std::int64_t>(kRecordSize);
    if (full(headers, at)) return true;
    const std::uint8_t* bytes = window.at(static_cast<std::uint64_t>(at), kRecordSize);
    if (bytes == nullptr) return unreadable(headers, window.error());
    MessageHeader header;
    header.decodeFrom(bytes);
    crcs.push_back(recipientCrc(header.recipient));
    if ((header.messageAttributes & kMsgDeleted) != 0) {
      ++totals_.deleted;
      totals_.deletedTextBytes += std::max(header.textLength, 0);
    } else {
      totals_.activeTextBytes += std::max(header.textLength, 0);
      if ((header.messageAttributes & kExportBits) != 0 && firstExport == 0) firstExport = number;
    }

    const struct {
      std::uint64_t field;
      std::size_t room;
      const char* name;
    } lengths[] = {{kRecipientField, kMaxNameLength, "recipient name"},
                   {kSenderField, kMaxNameLength, "sender name"},
                   {kSubjectField, kMaxSubjectLength, "subject"}};
    for (const auto& l : lengths) {
      if (bytes[l.field] > l.room) {
        finding(headers, number, at + static_cast<std::int64_t>(l.field),
                std::string(l.name) + " length " + std::to_string(bytes[l.field]) +
                    " is beyond its room of " + std::to_string(l.room));
      }
    }
    const struct {
      std::uint64_t field;
      std::uint16_t value;
      const char* name;
    } replies[] = {{kReplyToField, header.replyTo, "reply-to number"},
                   {kFirstReplyField, header.firstReply, "first reply number"}};
    for (const auto& reply : replies) {
      if (reply.value > records) {
        finding(headers, number, at + static_cast<std::int64_t>(reply.field),
                std::string(reply.name) + " " + std::to_string(reply.value) +
                    " names no message (the area holds " + std::to_string(records) + ")");
      }
    }
    const struct {
      std::uint64_t field;
      DosStamp stamp;
      const char* name;
    } stamps[] = {{kDateWrittenField, header.dateWritten, "date written"},
                  {kDateReceivedField, header.dateReceived, "date received"}};
    for (const auto& s : stamps) {
      if (!stampValid(s.stamp)) {
        finding(headers, number, at + static_cast<std::int64_t>(s.field),
                std::string(s.name) + " " + hex32(s.stamp) + " is no valid date and time");
      }
    }

    const std::int64_t offset = header.textOffset;
    const std::int64_t length = header.textLength;
    if (offset < 0) {
      finding(headers, number, at + static_cast<std::int64_t>(kTextOffsetField),
              "text offset " + std::to_string(offset) + " is negative");
    } else if (length <= 0) {
      finding(headers, number, at + static_cast<std::int64_t>(kTextLengthField),
              "text length " + std::to_string(length) + " leaves no room for the ending byte 0");
    } else if (offset + length > static_cast<std::int64_t>(text.size)) {
      finding(headers, number, at + static_cast<std::int64_t>(kTextOffsetField),
              "text of " + std::to_string(length) + " bytes at offset " + std::to_string(offset) +
                  " runs past the end of the text file (" + std::to_string(text.size) +
                  " bytes)");
    } else {
      spans.push_back({offset, length, number});
    }
  }

  // In the order of the text file, so that it is read once: the ending
  // byte of every text, texts that share bytes, and the bytes no header
  // points to.
  std::sort(spans.begin(), spans.end());
  FileWindow texts(*text.file, text.size);
  std::int64_t covered = 0;
  std::int64_t end = 0;
  std::int64_t endOwner = 0;
  for (const Span& span : spans) {
    if (full(text, span.offset)) return true;
    const std::int64_t spanEnd = span.offset + span.length;
    const std::uint8_t* last = texts.at(static_cast<std::uint64_t>(spanEnd - 1), 1);
    if (last == nullptr) return unreadable(text, texts.error());
    if (*last != 0) {
      finding(text, span.number, spanEnd - 1,
              "text does not end in a byte 0 (its last byte is " + hex8(*last) + ")");
    }
    if (span.offset < end) {
      finding(headers, span.number,
              (span.number - 1) * static_cast<std::int64_t>(kRecordSize) +
                  static_cast<std::int64_t>(kTextOffsetField),
              "text at offset " + std::to_string(span.offset) + " overlaps the text of message " +
                  std::to_string(endOwner));
    }
    covered += std::max<std::int64_t>(0, spanEnd - std::max(span.offset, end));
    if (spanEnd > end) {
      end = spanEnd;
      endOwner = span.number;
    }
  }
  totals_.unreferencedTextBytes += static_cast<std::int64_t>(text.size) - covered;
  checkShared(area, records, firstExport);
  return true;
}

void EzycomWalk::checkShared(int area, std::int64_t records, std::int64_t firstExport) {
  const std::string areaText = "area " + std::to_string(area);
  if (count_.present) {
    const std::int64_t word = countWord(area);
    totals_.countedMessages += std::max<std::int64_t>(word, 0);
    if (word < 0 && records > 0) {
      finding(count_, -1, static_cast<std::int64_t>(count_.size),
              "count file has no word for " + areaText + " (it holds " +
                  counted(count_.size, "byte") + ")");
    } else if (word >= 0 && word != records) {
      finding(count_, -1, 2 * static_cast<std::int64_t>(area - 1),
              "count of " + areaText + " is " + std::to_string(word) +
                  ", its header file holds " +
                  counted(static_cast<std::uint64_t>(records), "message"));
    }
  }
  if (export_.present) {
    const auto at = static_cast<std::size_t>(area - 1);
    const std::uint8_t flag = at < exportBytes_.size() ? exportBytes_[at] : 0;
    if (flag != 0) ++totals_.markedForExport;
    if (flag > 1) {
      finding(export_, -1, static_cast<std::int64_t>(at),
              "export byte of " + areaText + " is " + std::to_string(flag) + ", not 0 or 1");
    } else if (flag == 0 && firstExport != 0) {
      finding(export_, -1, static_cast<std::int64_t>(at),
              "message " + std::to_string(firstExport) + " of " + areaText +
                  " waits for export, but the export byte of the area is 0");
    }
  }
}

bool EzycomWalk::checkFast(bool wholeBase) {
  if (!fast_.present) return true;
  FileWindow window(*fast_.file, fast_.size);
  const std::uint64_t records = fast_.size / FastRecord::kEncodedSize;
  for (std::uint64_t k = 0; k < records; ++k) {
    const auto offset = static_cast<std::int64_t>(k * FastRecord::kEncodedSize);
    if (full(fast_, offset)) return true;
    const std::uint8_t* bytes = window.at(k * FastRecord::kEncodedSize, FastRecord::kEncodedSize);
    if (bytes == nullptr) return unreadable(fast_, window.error());
    FastRecord record;
    record.decodeFrom(bytes);
    const int area = record.area;
    // A record of no area at all is a fault whichever areas are checked;
    // one of an area that is not checked is that area's business.
    if (area < kFirstArea || area > kLastArea) {
      finding(fast_, record.messageNumber, offset,
              "fast record names area " + std::to_string(area) + ", outside 1 to 999");
      continue;
    }
    const auto walked = crcs_.find(area);
    if (walked == crcs_.end()) {
      if (wholeBase) {
        finding(fast_, record.messageNumber, offset,
                "fast record names area " + std::to_string(area) + ", which has no header file");
      }
      continue;
    }
    ++totals_.fastRecords;
    const std::vector<std::uint32_t>& crcs = walked->second;
    if (record.messageNumber < 1 || record.messageNumber > crcs.size()) {
      finding(fast_, record.messageNumber, offset,
              "fast record names message " + std::to_string(record.messageNumber) + " of area " +
                  std::to_string(area) + ", which holds " +
                  counted(crcs.size(), "message"));
      continue;
    }
    const std::uint32_t crc = crcs[record.messageNumber - 1];
    if (record.recipientCrc != crc) {
      finding(fast_, record.messageNumber, offset,
              "fast record's recipient CRC " + hex32(record.recipientCrc) +
                  " does not match message " + std::to_string(record.messageNumber) +
                  " of area " + std::to_string(area) + " (CRC " + hex32(crc) + ")");
    }
  }
  return true;
}

void EzycomWalk::checkAbsentAreas(const std::vector<int>& areas) {
  for (std::size_t at = 0; at + 1 < countBytes_.size(); at += 2) {
    const int area = static_cast<int>(at / 2) + 1;
    const std::uint16_t word = decodeFixed16(countBytes_.data() + at);
    if (word != 0 && !std::binary_search(areas.begin(), areas.end(), area)) {
      if (full(count_, static_cast<std::int64_t>(at))) return;
      finding(count_, -1, static_cast<std::int64_t>(at),
              "count of area " + std::to_string(area) + " is " + std::to_string(word) +
                  ", but the area has no header file");
    }
  }
}

bool EzycomWalk::run(std::vector<int> areas, Snapshot& before, Snapshot& after) {
  const bool wholeBase = areas.empty();
  if (!host_.directoryExists(dir_.empty() ? std::string(".") : dir_)) {
    report_.unreadable = "message directory " + (dir_.empty() ? std::string(".") : dir_) +
                         ": not found";
    return false;
  }
  if (wholeBase) areas = findAreas();
  takeSnapshot(areas, before);
  if (!readShared()) return false;
  for (const int area : areas) {
    if (!checkArea(area)) return false;
  }
  if (wholeBase) checkAbsentAreas(areas);
  if (!checkFast(wholeBase)) return false;
  takeSnapshot(areas, after);

  report_.addFigure("areas", totals_.areas);
  report_.addFigure("header records", totals_.records);
  report_.addFigure("deleted messages", totals_.deleted);
  report_.addFigure("active text bytes", totals_.activeTextBytes);
  report_.addFigure("deleted text bytes", totals_.deletedTextBytes);
  report_.addFigure("unreferenced text bytes", totals_.unreferencedTextBytes);
  report_.addFigure("header file bytes", totals_.headerFileBytes);
  report_.addFigure("text file bytes", totals_.textFileBytes);
  report_.addFigure("counted messages", totals_.countedMessages);
  report_.addFigure("areas marked for export", totals_.markedForExport);
  report_.addFigure("fast records", totals_.fastRecords);
  return true;
}

}  // namespace

void inspectEzycomBase(Host& host, const ShortText& location, InspectReport& report) {
  // Four characters of area number and the directory, as the factory takes
  // them; a location that starts with no number is a directory alone.
  std::int32_t area = 0;
  const bool oneArea = readNumber(dropAround(location.substr(0, kAreaDigits), ' '), area);
  const ShortText dir = withSeparator(oneArea ? location.substr(kAreaDigits) : location);
  if (oneArea && (area < kFirstArea || area > kLastArea)) {
    report = InspectReport{};
    report.unreadable = "area number " + std::to_string(area) + " is outside 1 to 999";
    return;
  }
  std::vector<int> areas;
  if (oneArea) areas.push_back(area);
  for (int walk = 1;; ++walk) {
    report = InspectReport{};
    Snapshot before;
    Snapshot after;
    if (!EzycomWalk(host, dir.str(), report).run(areas, before, after)) return;
    if (before == after) return;
    if (walk == kMaxWalks) {
      report.addFinding(dir.str(), -1, -1, "the base kept changing while it was checked");
      return;
    }
  }
}

}  // namespace tavrino
