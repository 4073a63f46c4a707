// Hudson: checking a base directory without changing it (msgbase/checking.h).
//
// The five files are walked together, record n of the index, the to-index
// and the header file at a time, since they describe one message: the index
// record against its header (number, deleted mark, board), the to-index
// record against the recipient, received and deleted marks, the header's
// fields against their ranges and its text blocks against the text file and
// the blocks of every other header.  Then the info record's counters and
// its lowest and highest number are compared with the messages the index
// leaves, and the export lists and the last-read file with their record
// sizes.
//
// The counters count the messages not deleted (a removal lowers them), in
// all and per board, the index being what scans and other programs go by.
// Numbers rise through the files, since every save takes the highest number
// plus one and appends; a message whose number does not rise is passed over
// by the scans.
//
// An identifier names one board ("001" and the directory), but the five
// files serve every board of the directory: the whole directory is checked
// either way, and a board's own figures come first when one is named.  A
// location without a board number (a plain directory) is the whole base.
//
// A save appends to the four record files and then rewrites the info
// record, all under the writers' lock, which a checker does not take: a walk
// that meets a save half done sees files one record apart.  The info record
// and the four sizes are compared before and after the walk; when they
// changed, the walk is done again.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/coding.h"
#include "base/host.h"
#include "base/short_text.h"
#include "msgbase/check_support.h"
#include "msgbase/file_window.h"
#include "msgbase/hudson/hudson_format.h"
#include "msgbase/checking.h"

namespace tavrino {

using namespace hudson;
using namespace checking;

namespace {

constexpr std::size_t kBoardDigits = 3;

// Fields of the records, by offset.
constexpr std::uint64_t kInfoLowestField = 0;
constexpr std::uint64_t kInfoHighestField = 2;
constexpr std::uint64_t kInfoCountField = 4;
constexpr std::uint64_t kInfoBoardsField = 6;
constexpr std::uint64_t kIndexBoardField = 2;
constexpr std::uint64_t kHeaderFirstBlockField = 8;
constexpr std::uint64_t kHeaderBoardField = 26;

// The counted texts of a header: offset, width, name.
struct CountedField {
  std::uint64_t offset;
  std::size_t width;
  const char* name;
};
constexpr std::array<CountedField, 5> kCountedFields = {{
    {27, Header::kTimeWidth, "time"},
    {33, Header::kDateWidth, "date"},
    {Header::kRecipientOffset, Header::kNameWidth, "recipient"},
    {78, Header::kNameWidth, "sender"},
    {114, Header::kSubjectWidth, "subject"},
}};

bool boardInRange(int board) { return board >= 1 && board <= kBoards; }

std::string quoted(const ShortText& text) { return "\"" + text.str() + "\""; }

bool sameIgnoringCase(const ShortText& a, const ShortText& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

// "text blocks 3 to 5", "text block 3".
std::string blockRange(std::uint32_t first, std::uint32_t count) {
  if (count == 1) return "text block " + std::to_string(first);
  return "text blocks " + std::to_string(first) + " to " +
         std::to_string(std::uint64_t{first} + count - 1);
}

// The verb after blockRange: singular for one block.
const char* verb(std::uint32_t count, const char* one, const char* more) {
  return count == 1 ? one : more;
}

// What tells whether the base changed between two moments.
struct Snapshot {
  std::array<std::uint8_t, InfoRecord::kEncodedSize> info{};
  std::array<std::uint64_t, 4> sizes{};
  bool operator==(const Snapshot&) const = default;
};

// The text blocks a header claims.
struct TextRun {
  std::uint32_t first;
  std::uint32_t count;
  std::uint32_t headerIndex;
  std::uint16_t number;
  bool live;  // of a message not deleted
};

class HudsonWalk : private FileWalk {
 public:
  HudsonWalk(Host& host, std::string directory, int board, InspectReport& report)
      : FileWalk(report), host_(host), directory_(std::move(directory)), board_(board) {}

  // One walk of the whole directory; false when it could not be read.
  bool run(Snapshot& before, Snapshot& after);

 private:
  bool openFiles();
  bool readSnapshot(Snapshot& snapshot);
  // Record counts of the three record files and the text file's blocks,
  // with their torn ends.
  void checkSizes();
  // Message n of the three record files; false on a read error.
  bool checkMessage(std::uint32_t n);
  void checkCountedFields(const std::uint8_t* bytes, std::uint64_t at, std::int64_t number);
  void checkToIndex(std::uint32_t n, const Header& header, const std::uint8_t* bytes);
  void checkTextRuns();
  // Blocks of the text file that runs_ of messages not deleted (liveOnly)
  // or of any message claim.
  std::int64_t claimedBlocks(bool liveOnly) const;
  void checkInfo();
  // An export list, if there is one; records receives its record count.
  void checkExportList(const char* name, std::int64_t& records);
  void checkLastRead();
  void addFigures();

  Host& host_;
  std::string directory_;
  int board_;
  OpenedFile info_, index_, toIndex_, headers_, text_;
  InfoRecord infoRecord_;
  std::unique_ptr<FileWindow> indexWindow_, toIndexWindow_, headerWindow_;

  std::uint64_t indexRecords_ = 0, toIndexRecords_ = 0, headerRecords_ = 0, textBlocks_ = 0;
  std::uint32_t walked_ = 0;  // records of all three files
  // Sorted by first block once the messages are walked.
  std::vector<TextRun> runs_;

  std::int64_t live_ = 0, deleted_ = 0;
  std::array<std::int64_t, kBoards + 1> liveOnBoard_{};
  std::int64_t lowestLive_ = -1, highestLive_ = -1;
  // The highest number seen so far and its header index, for the order.
  std::int64_t risingNumber_ = -1;
  std::uint32_t risingIndex_ = 0;
  // The board named, when one is.
  std::int64_t boardDeleted_ = 0, boardBlocks_ = 0, boardDeletedBlocks_ = 0, boardHighest_ = 0;
  std::int64_t echomailRecords_ = 0, netmailRecords_ = 0, lastReadRecords_ = 0;
};

bool HudsonWalk::openFiles() {
  if (!host_.directoryExists(directory_.empty() ? std::string(".") : directory_)) {
    report_.unreadable = "directory " + (directory_.empty() ? std::string(".") : directory_) +
                         ": not found";
    return false;
  }
  if (!openForReading(host_, directory_ + kInfoFileName, "info file", info_, report_)) {
    return false;
  }
  if (info_.size < InfoRecord::kEncodedSize) {
    report_.unreadable = "info file " + info_.path + " has " + std::to_string(info_.size) +
                         " bytes, fewer than its 406-byte record";
    return false;
  }
  return openForReading(host_, directory_ + kIndexFileName, "index file", index_, report_) &&
         openForReading(host_, directory_ + kToIndexFileName, "to-index file", toIndex_,
                        report_) &&
         openForReading(host_, directory_ + kHeaderFileName, "header file", headers_, report_) &&
         openForReading(host_, directory_ + kTextFileName, "text file", text_, report_);
}

bool HudsonWalk::readSnapshot(Snapshot& snapshot) {
  std::size_t got = 0;
  if (info_.file->seek(0) != kIoOk ||
      !readBlockRetry(*info_.file, snapshot.info.data(), snapshot.info.size(), got) ||
      got != snapshot.info.size()) {
    return false;
  }
  const OpenedFile* files[] = {&index_, &toIndex_, &headers_, &text_};
  for (std::size_t i = 0; i < snapshot.sizes.size(); ++i) {
    if (files[i]->file->size(snapshot.sizes[i]) != kIoOk) return false;
  }
  return true;
}

void HudsonWalk::checkSizes() {
  if (info_.size > InfoRecord::kEncodedSize) {
    finding(info_, -1, InfoRecord::kEncodedSize,
            "info file has " + std::to_string(info_.size) + " bytes, more than its 406-byte record");
  }
  const struct {
    OpenedFile* file;
    std::uint64_t recordSize;
    std::uint64_t* records;
    const char* role;
    const char* unit;
  } files[] = {{&index_, IndexRecord::kEncodedSize, &indexRecords_, "index", "record"},
               {&toIndex_, kToIndexRecordSize, &toIndexRecords_, "to-index", "record"},
               {&headers_, Header::kEncodedSize, &headerRecords_, "header", "record"},
               {&text_, kBlockSize, &textBlocks_, "text", "block"}};
  for (const auto& f : files) {
    *f.records = f.file->size / f.recordSize;
    if (const std::uint64_t torn = f.file->size % f.recordSize) {
      finding(*f.file, -1, f.file->size - torn,
              std::string(f.role) + " file ends in a torn " + f.unit + " of " +
                  counted(torn, "byte"));
    }
  }
  // The index and the to-index hold a record for every header.
  for (const auto& f : {files[0], files[1]}) {
    if (*f.records == headerRecords_) continue;
    finding(*f.file, -1, std::min(*f.records, headerRecords_) * f.recordSize,
            std::string(f.role) + " file holds " + counted(*f.records, "record") +
                ", the header file " + std::to_string(headerRecords_));
  }
  // No more than one record per message number: beyond that the files are
  // damaged, and walking them would only repeat one finding per record.
  walked_ = static_cast<std::uint32_t>(
      std::min({indexRecords_, toIndexRecords_, headerRecords_, std::uint64_t{kMaxRecords}}));
  for (const auto& f : files) {
    if (f.file == &text_ || *f.records <= kMaxRecords) continue;
    finding(*f.file, -1, std::uint64_t{kMaxRecords} * f.recordSize,
            std::string(f.role) + " file holds " + counted(*f.records, "record") +
                ", more than the " + std::to_string(kMaxRecords) +
                " a base can hold (one per message number): those beyond are not checked");
  }
}

void HudsonWalk::checkCountedFields(const std::uint8_t* bytes, std::uint64_t at,
                                    std::int64_t number) {
  for (const CountedField& field : kCountedFields) {
    const std::uint8_t length = bytes[field.offset];
    if (length > field.width - 1) {
      finding(headers_, number, at + field.offset,
              std::string(field.name) + " length " + std::to_string(length) +
                  " is beyond the " + std::to_string(field.width - 1) +
                  " characters of its field");
    }
  }
}

void HudsonWalk::checkToIndex(std::uint32_t n, const Header& header, const std::uint8_t* bytes) {
  const std::uint64_t at = std::uint64_t{n} * kToIndexRecordSize;
  if (bytes[0] > kToIndexRecordSize - 1) {
    finding(toIndex_, header.messageNumber, at,
            "to-index length " + std::to_string(bytes[0]) +
                " is beyond the 35 characters of its record");
  }
  const ShortText to = decodeCounted(bytes, kToIndexRecordSize);
  // The addressee searches go by this record: a deleted message must not be
  // found, a message not yet received must be.  A received message may keep
  // its recipient, as the search checks the header's mark.
  if ((header.msgAttributes & kMsgDeleted) != 0) {
    if (to != ShortText(kDeletedMark)) {
      finding(toIndex_, header.messageNumber, at,
              "to-index record of a deleted message reads " + quoted(to) + ", not \"" +
                  kDeletedMark + "\"");
    }
    return;
  }
  if (sameIgnoringCase(to, header.recipient)) return;
  if ((header.msgAttributes & kMsgReceived) != 0 && to == ShortText(kReceivedMark)) return;
  finding(toIndex_, header.messageNumber, at,
          "to-index record reads " + quoted(to) + ", the header's recipient is " +
              quoted(header.recipient));
}

bool HudsonWalk::checkMessage(std::uint32_t n) {
  const std::uint64_t indexAt = std::uint64_t{n} * IndexRecord::kEncodedSize;
  const std::uint64_t toIndexAt = std::uint64_t{n} * kToIndexRecordSize;
  const std::uint64_t headerAt = std::uint64_t{n} * Header::kEncodedSize;
  const std::uint8_t* headerBytes = headerWindow_->at(headerAt, Header::kEncodedSize);
  if (headerBytes == nullptr) return unreadable(headers_, headerWindow_->error());
  Header header;
  header.decodeFrom(headerBytes);
  const std::int64_t number = header.messageNumber;
  checkCountedFields(headerBytes, headerAt, number);
  const std::uint8_t* toIndexBytes = toIndexWindow_->at(toIndexAt, kToIndexRecordSize);
  if (toIndexBytes == nullptr) return unreadable(toIndex_, toIndexWindow_->error());
  checkToIndex(n, header, toIndexBytes);
  const std::uint8_t* indexBytes = indexWindow_->at(indexAt, IndexRecord::kEncodedSize);
  if (indexBytes == nullptr) return unreadable(index_, indexWindow_->error());
  IndexRecord record;
  record.decodeFrom(indexBytes);

  const bool headerDeleted = (header.msgAttributes & kMsgDeleted) != 0;
  const bool indexDeleted = record.number == kDeletedNumber;
  if (headerDeleted && !indexDeleted) {
    finding(index_, number, indexAt,
            "index record holds number " + std::to_string(record.number) +
                " for a deleted message, not FFFF");
  } else if (!headerDeleted && indexDeleted) {
    finding(index_, number, indexAt,
            "index record marks the message deleted (FFFF), its header does not");
  } else if (!headerDeleted && record.number != header.messageNumber) {
    finding(index_, number, indexAt,
            "index record holds number " + std::to_string(record.number) +
                ", the header number " + std::to_string(header.messageNumber));
  }
  if (!boardInRange(header.board)) {
    finding(headers_, number, headerAt + kHeaderBoardField,
            "board " + std::to_string(header.board) + " is outside 1 to 200");
  }
  if (record.board != header.board) {
    finding(index_, number, indexAt + kIndexBoardField,
            "index record gives board " + std::to_string(record.board) + ", the header board " +
                std::to_string(header.board));
  }
  if (!indexDeleted && header.messageNumber == 0) {
    finding(headers_, number, headerAt, "message number 0: numbers start at 1");
  }

  // What the scans see: the index.
  const bool live = !indexDeleted;
  if (live) {
    ++live_;
    if (boardInRange(record.board)) ++liveOnBoard_[record.board];
    lowestLive_ = lowestLive_ < 0 ? record.number : std::min<std::int64_t>(lowestLive_, record.number);
    highestLive_ = std::max<std::int64_t>(highestLive_, record.number);
    if (record.number <= risingNumber_) {
      finding(index_, number, indexAt,
              "message number " + std::to_string(record.number) + " is not above " +
                  std::to_string(risingNumber_) + ", the number of header record " +
                  std::to_string(risingIndex_) + " before it: numbers rise through the files");
    } else {
      risingNumber_ = record.number;
      risingIndex_ = n;
    }
  } else {
    ++deleted_;
  }
  const bool onBoard = board_ > 0 && record.board == board_;
  if (onBoard && live) boardHighest_ = std::max<std::int64_t>(boardHighest_, record.number);
  if (onBoard && !live) ++boardDeleted_;

  if (header.blockCount == 0) return true;
  const std::uint64_t end = std::uint64_t{header.firstBlock} + header.blockCount;
  if (end > textBlocks_) {
    finding(headers_, number, headerAt + kHeaderFirstBlockField,
            blockRange(header.firstBlock, header.blockCount) +
                verb(header.blockCount, " lies", " lie") + " outside the text file (" +
                counted(textBlocks_, "block") + ")");
  }
  runs_.push_back({header.firstBlock, header.blockCount, n, header.messageNumber, live});
  if (onBoard) {
    const std::uint64_t inFile = std::min<std::uint64_t>(end, textBlocks_);
    const auto blocks =
        static_cast<std::int64_t>(inFile > header.firstBlock ? inFile - header.firstBlock : 0);
    (live ? boardBlocks_ : boardDeletedBlocks_) += blocks;
  }
  return true;
}

// Two headers claiming one block: the text of one shows in the other.
void HudsonWalk::checkTextRuns() {
  std::sort(runs_.begin(), runs_.end(), [](const TextRun& a, const TextRun& b) {
    return a.first != b.first ? a.first < b.first : a.headerIndex < b.headerIndex;
  });
  const TextRun* reaching = nullptr;  // the run reaching furthest so far
  for (const TextRun& run : runs_) {
    if (reaching != nullptr &&
        run.first < std::uint64_t{reaching->first} + reaching->count) {
      finding(headers_, run.number,
              std::uint64_t{run.headerIndex} * Header::kEncodedSize + kHeaderFirstBlockField,
              blockRange(run.first, run.count) + verb(run.count, " is", " are") +
                  " claimed by message " + std::to_string(reaching->number) +
                  " too (" + blockRange(reaching->first, reaching->count) +
                  ", header record " + std::to_string(reaching->headerIndex) + ")");
    }
    if (reaching == nullptr ||
        std::uint64_t{run.first} + run.count > std::uint64_t{reaching->first} + reaching->count) {
      reaching = &run;
    }
  }
}

std::int64_t HudsonWalk::claimedBlocks(bool liveOnly) const {
  std::int64_t blocks = 0;
  std::uint64_t covered = 0;  // blocks before this are counted
  for (const TextRun& run : runs_) {
    if (liveOnly && !run.live) continue;
    const std::uint64_t begin = std::max<std::uint64_t>(run.first, covered);
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{run.first} + run.count, textBlocks_);
    if (end > begin) blocks += static_cast<std::int64_t>(end - begin);
    covered = std::max(covered, end);
  }
  return blocks;
}

void HudsonWalk::checkInfo() {
  if (infoRecord_.messageCount != live_) {
    finding(info_, -1, kInfoCountField,
            "message count is " + std::to_string(infoRecord_.messageCount) + ", the index holds " +
                counted(static_cast<std::uint64_t>(live_), "message"));
  }
  for (int b = 1; b <= kBoards; ++b) {
    const std::uint16_t counter = infoRecord_.boardCounts[b - 1];
    if (counter == liveOnBoard_[b]) continue;
    finding(info_, -1, kInfoBoardsField + 2 * static_cast<std::uint64_t>(b - 1),
            "board " + std::to_string(b) + " counter is " + std::to_string(counter) +
                ", the index holds " +
                counted(static_cast<std::uint64_t>(liveOnBoard_[b]), "message") +
                " of the board");
  }
  if (highestLive_ > infoRecord_.highestNumber) {
    finding(info_, -1, kInfoHighestField,
            "highest number is " + std::to_string(infoRecord_.highestNumber) +
                ", below message " + std::to_string(highestLive_) +
                ": the next save would take a number in use");
  }
  if (lowestLive_ >= 0 && lowestLive_ < infoRecord_.lowestNumber) {
    finding(info_, -1, kInfoLowestField,
            "lowest number is " + std::to_string(infoRecord_.lowestNumber) +
                ", above message " + std::to_string(lowestLive_));
  }
}

// An export list names header records; a record beyond the header file
// would have the tosser export whatever comes there next.
void HudsonWalk::checkExportList(const char* name, std::int64_t& records) {
  const std::string path = host_.resolvePath(directory_ + name);
  if (!host_.fileExists(path)) return;
  std::unique_ptr<File> file;
  std::uint64_t size = 0;
  IoResult result = host_.openFile(path, OpenMode::kReadOnly, file);
  if (result == kIoOk) result = file->size(size);
  if (result != kIoOk) {
    report_.addFinding(path, -1, -1, "export list cannot be read: " + hostReason(result));
    return;
  }
  records = static_cast<std::int64_t>(size / kExportRecordSize);
  if (const std::uint64_t torn = size % kExportRecordSize) {
    report_.addFinding(path, -1, static_cast<std::int64_t>(size - torn),
                       "export list ends in a torn record of " + counted(torn, "byte"));
  }
  // Read through a window, and no further than a list can reach: each
  // header index once.
  const std::int64_t walked = std::min<std::int64_t>(records, kMaxExportRecords);
  if (records > walked) {
    report_.addFinding(path, -1, walked * static_cast<std::int64_t>(kExportRecordSize),
                       "export list holds " + counted(static_cast<std::uint64_t>(records), "record") +
                           ", more than the " + std::to_string(kMaxExportRecords) +
                           " header indexes it can name: those beyond are not checked");
  }
  FileWindow window(*file, static_cast<std::uint64_t>(walked) * kExportRecordSize);
  for (std::int64_t k = 0; k < walked; ++k) {
    const std::uint8_t* bytes =
        window.at(static_cast<std::uint64_t>(k) * kExportRecordSize, kExportRecordSize);
    if (bytes == nullptr) {
      report_.addFinding(path, -1, -1, "export list cannot be read: " + hostReason(window.error()));
      return;
    }
    const std::uint16_t n = decodeFixed16(bytes);
    if (n < headerRecords_) continue;
    report_.addFinding(path, -1, k * static_cast<std::int64_t>(kExportRecordSize),
                       "export record names header record " + std::to_string(n) +
                           ", the header file holds " + counted(headerRecords_, "record"));
  }
}

void HudsonWalk::checkLastRead() {
  const std::string path = host_.resolvePath(directory_ + kLastReadFileName);
  const std::int64_t size = host_.fileSize(path);
  if (size <= 0) return;
  const auto recordSize = static_cast<std::int64_t>(LastReadRecord::kEncodedSize);
  lastReadRecords_ = size / recordSize;
  if (const std::int64_t torn = size % recordSize) {
    report_.addFinding(path, -1, size - torn,
                       "last-read file ends in a torn record of " +
                           counted(static_cast<std::uint64_t>(torn), "byte"));
  }
}

void HudsonWalk::addFigures() {
  if (board_ > 0) {
    report_.addFigure("board", board_);
    report_.addFigure("board messages", liveOnBoard_[board_]);
    report_.addFigure("board deleted messages", boardDeleted_);
    report_.addFigure("board highest number", boardHighest_);
    report_.addFigure("board text blocks", boardBlocks_);
    report_.addFigure("board deleted blocks", boardDeletedBlocks_);
  }
  const std::int64_t liveBlocks = claimedBlocks(true);
  const std::int64_t deletedBlocks = claimedBlocks(false) - liveBlocks;
  const auto blocks = static_cast<std::int64_t>(textBlocks_);
  report_.addFigure("header records", static_cast<std::int64_t>(headerRecords_));
  report_.addFigure("directory messages", live_);
  report_.addFigure("deleted messages", deleted_);
  report_.addFigure("info message count", infoRecord_.messageCount);
  report_.addFigure("info lowest number", infoRecord_.lowestNumber);
  report_.addFigure("info highest number", infoRecord_.highestNumber);
  std::int64_t boardsInUse = 0;
  for (int b = 1; b <= kBoards; ++b) boardsInUse += liveOnBoard_[b] > 0 ? 1 : 0;
  report_.addFigure("boards in use", boardsInUse);
  for (int b = 1; b <= kBoards; ++b) {
    if (liveOnBoard_[b] > 0) report_.addFigure("messages on board " + std::to_string(b), liveOnBoard_[b]);
  }
  report_.addFigure("text blocks", blocks);
  report_.addFigure("used text blocks", liveBlocks);
  // Deleted messages keep their blocks until the base is packed; blocks no
  // header claims are what failed saves of other programs left.
  report_.addFigure("deleted text blocks", deletedBlocks);
  report_.addFigure("free text blocks", blocks - liveBlocks);
  report_.addFigure("info file bytes", static_cast<std::int64_t>(info_.size));
  report_.addFigure("index file bytes", static_cast<std::int64_t>(index_.size));
  report_.addFigure("to-index file bytes", static_cast<std::int64_t>(toIndex_.size));
  report_.addFigure("header file bytes", static_cast<std::int64_t>(headers_.size));
  report_.addFigure("text file bytes", static_cast<std::int64_t>(text_.size));
  report_.addFigure("echomail export records", echomailRecords_);
  report_.addFigure("netmail export records", netmailRecords_);
  report_.addFigure("last-read records", lastReadRecords_);
}

bool HudsonWalk::run(Snapshot& before, Snapshot& after) {
  if (!openFiles()) return false;
  if (!readSnapshot(before)) return unreadable(info_, lastFileError());
  infoRecord_.decodeFrom(before.info.data());
  checkSizes();
  indexWindow_ = std::make_unique<FileWindow>(*index_.file, index_.size);
  toIndexWindow_ = std::make_unique<FileWindow>(*toIndex_.file, toIndex_.size);
  headerWindow_ = std::make_unique<FileWindow>(*headers_.file, headers_.size);
  for (std::uint32_t n = 0; n < walked_; ++n) {
    if (!checkMessage(n)) return false;
  }
  checkTextRuns();
  checkInfo();
  checkExportList(kEchomailFileName, echomailRecords_);
  checkExportList(kNetmailFileName, netmailRecords_);
  checkLastRead();
  if (!readSnapshot(after)) return unreadable(info_, lastFileError());
  addFigures();
  return true;
}

}  // namespace

void inspectHudsonBase(Host& host, const ShortText& location, InspectReport& report) {
  // "001/dir/": a board and the directory; a location whose first three
  // characters are not a board number is a directory as a whole.
  int board = 0;
  ShortText directory = location;
  const std::string_view digits = location.view().substr(0, kBoardDigits);
  if (digits.size() == kBoardDigits &&
      digits.find_first_not_of("0123456789 ") == std::string_view::npos &&
      digits.find_first_not_of(' ') != std::string_view::npos) {
    board = parseNumber(ShortText(digits));
    directory = location.substr(kBoardDigits);
    if (!boardInRange(board)) {
      report = InspectReport{};
      report.unreadable = "board " + std::to_string(board) + " is outside 1 to 200";
      return;
    }
  }
  const std::string dir = withSeparator(directory).str();
  walkUntilSteady(report, host.resolvePath(dir + kInfoFileName), [&](bool& steady) {
    Snapshot before;
    Snapshot after;
    if (!HudsonWalk(host, dir, board, report).run(before, after)) return false;
    steady = before == after;
    return true;
  });
}

}  // namespace tavrino
