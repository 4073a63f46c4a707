#include "app/area_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/run.h"
#include "base/coding.h"
#include "base/crc32.h"

namespace tavrino {

namespace {

constexpr std::size_t kBlockSize = 256 * 1024;

// Reads the records of an area file one after the other, in large blocks.
class RecordReader {
 public:
  enum class Status { kRecord, kEnd, kError };

  // The file must already stand at its first record, behind the header, and must outlive the
  // reader, which keeps only a reference.
  RecordReader(File& file, std::size_t span) : file_(file), span_(span) {}

  // The next whole record with its connection entries; a record cut short by
  // the end of the file is an error.  offset receives its position.
  Status next(const std::uint8_t*& record, std::uint64_t& offset) {
    // Fewer than span_ bytes are unread, so the buffer is refilled. This moves its contents, so a
    // record pointer from an earlier call is good only until the next one.
    if (count_ - pos_ < span_) {
      if (!buffer_) {
        // Room for a block behind the unread tail of a record.
        capacity_ = std::max(kBlockSize, span_) + span_;
        buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
      }
      // Keep the unread tail and top the buffer up behind it.
      count_ -= pos_;
      std::memmove(buffer_.get(), buffer_.get() + pos_, count_);
      pos_ = 0;
      // A read may give less than was asked for, so reading goes on until one whole record is
      // there or a read of 0 bytes marks the end.
      while (!eof_ && count_ < span_) {
        std::size_t got = 0;
        if (const IoResult result = file_.read(buffer_.get() + count_, capacity_ - count_, got);
            result != kIoOk) {
          error_ = result;
          return Status::kError;
        }
        if (got == 0) eof_ = true;
        count_ += got;
      }
      // Nothing left over means the file ended exactly between two records. A file with a header
      // and no records ends here on the first call.
      if (count_ == 0) return Status::kEnd;
      if (count_ < span_) return Status::kError;
    }
    record = buffer_.get() + pos_;
    offset = offset_;
    pos_ += span_;
    offset_ += span_;
    return Status::kRecord;
  }

  // Sets only the number reported as the next record's position; it does not move the file.
  void startAt(std::uint64_t offset) { offset_ = offset; }

  // Why next() gave kError: the failed read, or a record cut short.
  std::string reason() const {
    return error_ != kIoOk ? hostReason(error_) : "the file ends inside a record";
  }

 private:
  File& file_;
  std::size_t span_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_ = 0;
  // The bytes from pos_ up to count_ are read but not yet handed out.
  std::size_t pos_ = 0;
  std::size_t count_ = 0;
  std::uint64_t offset_ = 0;
  bool eof_ = false;
  // Stays kIoOk when the file merely ends inside a record, which is how reason() tells the two
  // errors apart.
  IoResult error_ = kIoOk;
};

// Reads the 6-byte header; false when the file is shorter.
bool readHeader(File& file, std::uint16_t& maxConnections) {
  std::uint8_t header[kAreaFileHeaderSize];
  std::size_t got = 0;
  if (file.read(header, sizeof header, got) != kIoOk || got != sizeof header) return false;
  maxConnections = maxConnectionsOf(header);
  return true;
}

// Opens the area file of the run for reading and reads its header; false
// when the run has ended.
bool openForReading(Run& run, std::unique_ptr<File>& file, std::uint16_t& maxConnections) {
  const ShortText& path = run.settings.areaFilePath;
  if (const IoResult result = run.host.openFile(path.str(), OpenMode::kReadOnly, file);
      result != kIoOk) {
    return fatalError(run, "Cannot open " + path, fileDetail(path.str(), result));
  }
  if (!readHeader(*file, maxConnections)) {
    return fatalError(run, "Error reading " + path,
                      fileDetail(path.str(), "shorter than its 6-byte header, or unreadable"));
  }
  return true;
}

// The base path of a JAM area's record, up to its first byte 0.
std::string_view jamPathOf(const AreaRecord& r) {
  const std::string_view field(reinterpret_cast<const char*>(r.path.data()), r.path.size());
  return field.substr(0, field.find('\0'));
}

std::string waitText(unsigned ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
}

}  // namespace

void AreaFileState::addJamBase(std::string_view path) {
  const std::string text(path);
  jamBases[upperCased(baseNameOf(text)).str()].push_back(directoryOf(text));
}

std::string storedTagKey(std::string_view tag) {
  // The cut to kShortTextMax comes before the trimming, so blanks in front count towards that
  // length.
  std::string key(trimmedView(tag.substr(0, kShortTextMax)));
  for (char& ch : key) ch = nationalUpper(ch);
  return key;
}

std::string areaIndexPath(const std::string& areaFilePath) {
  char suffix = 'X';
  const std::string name = baseNameOf(areaFilePath);
  // Searches backwards for the last letter, passing over digits and dots: "areafile.ge" gives
  // "areafile.gex" and "AREAS.001" gives "AREAS.001X". A name without letters keeps the upper-case
  // X.
  for (auto it = name.rbegin(); it != name.rend(); ++it) {
    const auto c = static_cast<unsigned char>(*it);
    if (std::isalpha(c)) {
      if (std::islower(c)) suffix = 'x';
      break;
    }
  }
  return areaFilePath + suffix;
}

IoResult lockWithin(Host& host, File& file, std::uint64_t offset, std::uint64_t length,
                    unsigned waitMs) {
  for (unsigned waited = 0;;) {
    const IoResult result = file.lockRange(offset, length);
    if (result == kIoNotSupported) return kIoOk;  // no locks here: nothing to keep out
    if (result != kIoLockViolation || waited >= waitMs) return result;
    const unsigned step = std::min(kRunLockStepMs, waitMs - waited);
    host.sleepMilliseconds(step);
    waited += step;
  }
}

bool openAreaFile(Run& run) {
  const ShortText& path = run.settings.areaFilePath;
  AreaFileState& area = run.areaFile;
  // A dry run only reads it.
  const OpenMode mode = run.dryRun() ? OpenMode::kReadOnly : OpenMode::kReadWrite;
  if (const IoResult result = run.host.openFile(path.str(), mode, area.file); result != kIoOk) {
    return fatalError(run, "Could not open GEcho areas file " + path, fileDetail(path.str(), result));
  }
  // Two runs at once would both read the known areas, both append the same
  // new ones and both announce them.  The lock is an open-file-description
  // lock of the byte a deny-write open takes (far beyond any data, so the
  // tosser's readers and its own range locks are never met): it lives with
  // this open, is not lost when another descriptor of the file closes, and
  // goes with the process, however it ends.
  if (const IoResult result =
          lockWithin(run.host, *area.file, kDenyWriteSentinel, 1, run.lockWaitMs);
      result != kIoOk) {
    area.file.reset();
    if (result == kIoLockViolation) {
      return fatalError(run, "Other line running Tavrino on your node. Aborted.",
                        fileDetail(path.str(), "in use by another run of Tavrino (waited " +
                                                   waitText(run.lockWaitMs) + ")"));
    }
    return fatalError(run, "Could not lock GEcho areas file " + path,
                      fileDetail(path.str(), result));
  }
  if (!readHeader(*area.file, area.maxConnections)) {
    return fatalError(run, "Error reading GEcho areas file " + path,
                      fileDetail(path.str(), "shorter than its 6-byte header, or unreadable"));
  }
  return true;
}

bool closeAreaFile(Run& run) {
  AreaFileState& area = run.areaFile;
  // A file that was never opened, or is closed already, counts as success, so a second call does
  // no harm.
  if (!area.file) return true;
  const IoResult result = area.file->close();
  // The handle is dropped even when closing failed; takeBackPendingArea checks for a missing file
  // before it truncates.
  area.file.reset();
  if (result != kIoOk) {
    return ioCheckFailed(run, IoOp::kOther, result, "closing", run.settings.areaFilePath.str());
  }
  return true;
}

bool loadKnownAreas(Run& run) {
  const ShortText& path = run.settings.areaFilePath;
  AreaFileState& area = run.areaFile;
  area.knownTags.clear();
  area.boardUsed.fill(false);
  area.jamBases.clear();

  std::unique_ptr<File> file;
  std::uint16_t maxConnections = 0;
  if (!openForReading(run, file, maxConnections)) return false;

  const std::size_t span = kAreaRecordSize + kAreaConnectionSize * maxConnections;
  // The table of known tags is made its full size at once (about 16 bytes
  // of text per tag); the size the open saw costs no call.
  if (std::uint64_t bytes = 0; file->sizeAtOpen(bytes) == kIoOk && bytes > kAreaFileHeaderSize) {
    const std::uint64_t records = (bytes - kAreaFileHeaderSize) / span;
    if (records < (std::uint64_t{1} << 24)) {
      const auto count = static_cast<std::size_t>(records);
      area.knownTags.reserve(count, count * 16);
    }
  }
  RecordReader reader(*file, span);
  for (;;) {
    const std::uint8_t* record = nullptr;
    std::uint64_t offset = 0;
    const RecordReader::Status status = reader.next(record, offset);
    if (status == RecordReader::Status::kEnd) break;
    if (status == RecordReader::Status::kError) {
      return fatalError(run, "Error reading " + path, fileDetail(path.str(), reader.reason()));
    }
    const AreaRecord r = AreaRecord::decodeFrom(record);
    if (r.areaType == kAreaTypeHudson && !(r.options1 & kOptionDeleted) && r.boardNumber >= 1 &&
        r.boardNumber <= kHudsonBoards) {
      area.boardUsed[r.boardNumber] = true;
    }
    area.knownTags.insert(storedTagKey(tagBytesOf(record)));
    if (r.areaType == kAreaTypeJam) {
      area.addJamBase(jamPathOf(r));
    }
  }
  (void)file->close();
  for (int board = 1; board <= kHudsonBoards; ++board) {
    if (run.settings.excludedBoards[board]) area.boardUsed[board] = true;
  }
  return true;
}

bool readAreaTagsFrom(Run& run, std::uint64_t offset, std::unordered_set<std::string>& keys,
                      std::vector<std::string>* jamPaths) {
  const ShortText& path = run.settings.areaFilePath;
  keys.clear();
  std::unique_ptr<File> file;
  std::uint16_t maxConnections = 0;
  if (!openForReading(run, file, maxConnections)) return false;
  const std::size_t span = kAreaRecordSize + kAreaConnectionSize * maxConnections;
  // An offset that is no record's start names no record of this file (it
  // was rewritten since): nothing follows it.
  if (offset < kAreaFileHeaderSize || (offset - kAreaFileHeaderSize) % span != 0) return true;
  if (const IoResult result = file->seek(offset); result != kIoOk) {
    return ioCheckFailed(run, IoOp::kRead, result, "reading", path.str());
  }
  RecordReader reader(*file, span);
  reader.startAt(offset);
  for (;;) {
    const std::uint8_t* record = nullptr;
    std::uint64_t at = 0;
    const RecordReader::Status status = reader.next(record, at);
    if (status == RecordReader::Status::kEnd) break;
    if (status == RecordReader::Status::kError) {
      return fatalError(run, "Error reading " + path, fileDetail(path.str(), reader.reason()));
    }
    keys.insert(storedTagKey(tagBytesOf(record)));
    if (jamPaths != nullptr) {
      const AreaRecord r = AreaRecord::decodeFrom(record);
      if (r.areaType == kAreaTypeJam) {
        jamPaths->emplace_back(jamPathOf(r));
      }
    }
  }
  (void)file->close();
  return true;
}

bool appendAreaRecord(Run& run, const AreaRecord& record, const NetAddress& sender,
                      const UplinkEntry& entry) {
  AreaFileState& area = run.areaFile;
  const std::size_t slots = area.maxConnections;
  // Zero-filled at full size, so connection slots that stay unused are written as zero entries.
  std::vector<std::uint8_t> bytes(area.recordSpan(), 0);
  record.encodeTo(bytes.data());

  std::size_t used = 0;
  auto addConnection = [&](const NetAddress& address) {
    // Addresses beyond the last slot are dropped without a message. With 3 slots, sender A and
    // subscribers B, A, C, D, the record holds A, B and C.
    if (used == slots) return;
    encodeConnection(address, bytes.data() + kAreaRecordSize + used * kAreaConnectionSize);
    ++used;
  };
  addConnection(sender);
  for (const NetAddress& subscriber : entry.subscribers) {
    if (!(subscriber == sender)) addConnection(subscriber);
  }

  const std::string& path = run.settings.areaFilePath.str();
  // The end is looked up once and then carried forward in area.end. It must be looked up again
  // after a truncation, which is why endKnown is cleared there.
  if (!area.endKnown) {
    if (const IoResult result = area.file->seekToEnd(area.end); result != kIoOk) {
      return fatalError(run, "Error updating AREAFILE.GE", fileDetail(path, result));
    }
    area.endKnown = true;
  }
  const std::uint64_t oldSize = area.end;
  // Until the area is announced, a fatal error cuts the file back to here.
  run.state.pending.areaFileSizeBefore = oldSize;
  // Set before the write, because a write that fails may still have left part of the record in the
  // file.
  run.state.pending.recordAppended = true;
  if (const IoResult result = area.file->writeAt(oldSize, bytes.data(), bytes.size());
      result != kIoOk) {
    // A torn record would shift every later record: cut it off again.
    area.endKnown = false;
    // The mark is cleared only when the cut succeeded; otherwise it stays for takeBackPendingArea
    // to try again.
    if (area.file->truncate(oldSize) == kIoOk) run.state.pending.recordAppended = false;
    return fatalError(run, "Error updating AREAFILE.GE", fileDetail(path, result));
  }
  area.end = oldSize + bytes.size();
  return true;
}

std::string areaIndexMismatch(Host& host, const std::string& areaFilePath) {
  std::unique_ptr<File> areas;
  if (host.openFile(areaFilePath, OpenMode::kReadOnly, areas) != kIoOk) return {};
  return areaIndexMismatch(host, *areas, areaFilePath);
}

std::string areaIndexMismatch(Host& host, File& areas, const std::string& areaFilePath) {
  std::uint8_t header[kAreaFileHeaderSize];
  std::size_t got = 0;
  std::uint64_t size = 0;
  if (areas.readAt(0, header, sizeof header, got) != kIoOk || got != sizeof header ||
      areas.sizeAtOpen(size) != kIoOk) {
    return {};
  }
  const std::uint16_t maxConnections = maxConnectionsOf(header);
  const std::uint64_t span = kAreaRecordSize + kAreaConnectionSize * std::uint64_t{maxConnections};
  // A file that ends inside a record cannot be indexed; that is reported
  // where it is read.
  if ((size - kAreaFileHeaderSize) % span != 0) return {};
  const std::uint64_t records = (size - kAreaFileHeaderSize) / span;
  const std::string indexPath = host.resolvePath(areaIndexPath(host.resolvePath(areaFilePath)));
  if (const std::string temp = host.resolvePath(indexPath + ".new"); host.fileSize(temp) >= 0) {
    return "was being rebuilt when a run ended (" + baseNameOf(temp) + " is left)";
  }
  // A node may keep no index: one is made when a run creates an area.
  const std::int64_t indexBytes = host.fileSize(indexPath);
  if (indexBytes < 0) return {};
  if (static_cast<std::uint64_t>(indexBytes) != records * kAreaIndexEntrySize) {
    return "holds " + std::to_string(static_cast<std::uint64_t>(indexBytes) / kAreaIndexEntrySize) +
           " entries for " + std::to_string(records) + " areas";
  }
  if (records == 0) return {};
  // The last entry must be the last record's: a rebuild cut short by a
  // power loss leaves the right size with other bytes.
  const std::uint64_t last = kAreaFileHeaderSize + (records - 1) * span;
  std::uint8_t record[kAreaRecordSize];
  if (areas.readAt(last, record, sizeof record, got) != kIoOk || got != sizeof record) return {};
  const std::string_view tag = tagBytesOf(record);
  std::uint8_t expected[kAreaIndexEntrySize];
  encodeFixed32(expected, crc32Finish(crc32Update(kCrc32Start, record, tag.size())));
  encodeFixed16(expected + 4, boardNumberOf(record));
  encodeFixed32(expected + 6, static_cast<std::uint32_t>(last));
  std::unique_ptr<File> index;
  std::uint8_t entry[kAreaIndexEntrySize];
  if (host.openFile(indexPath, OpenMode::kReadOnly, index) != kIoOk ||
      index->readAt((records - 1) * kAreaIndexEntrySize, entry, sizeof entry, got) != kIoOk ||
      got != sizeof entry) {
    return {};
  }
  if (std::memcmp(entry, expected, sizeof entry) != 0) return "does not end with the last area";
  return {};
}

bool writeAreaIndex(Run& run) {
  run.console.consoleLine("Indexing AREAFILE.GE...");
  const ShortText& path = run.settings.areaFilePath;
  std::unique_ptr<File> areas;
  if (const IoResult result = run.host.openFile(path.str(), OpenMode::kReadOnly, areas);
      result != kIoOk) {
    return fatalError(run, "Cannot open the file " + path + " for indexing",
                      fileDetail(path.str(), result));
  }
  const std::string indexPath = run.host.resolvePath(areaIndexPath(run.host.resolvePath(path.str())));
  // The temporary file lies in the same directory as the index, so the final rename does not cross
  // directories.
  const std::string tempPath = indexPath + ".new";

  std::uint16_t maxConnections = 0;
  if (!readHeader(*areas, maxConnections)) {
    return ioCheckFailed(run, IoOp::kRead, kIoReadFault, "reading", path.str());
  }
  // The index holds 32-bit offsets: an area file whose last record starts
  // past them cannot be indexed, and is refused before anything is written
  // (an offset cut to fit would point at another area).
  const std::uint64_t span = kAreaRecordSize + kAreaConnectionSize * std::uint64_t{maxConnections};
  std::uint64_t areaBytes = 0;
  if (const IoResult result = areas->size(areaBytes); result != kIoOk) {
    return ioCheckFailed(run, IoOp::kRead, result, "reading", path.str());
  }
  // Works out where the last whole record starts. With a 6-byte header and a span of 300, 906
  // bytes hold 3 records and the last starts at 6 + (3 - 1) * 300 = 606. The first test keeps the
  // subtraction from wrapping below zero when there is no whole record.
  if (areaBytes >= kAreaFileHeaderSize + span &&
      kAreaFileHeaderSize + ((areaBytes - kAreaFileHeaderSize) / span - 1) * span >
          std::numeric_limits<std::uint32_t>::max()) {
    return ioCheckFailed(run, IoOp::kWrite, kIoDiskFull, "writing", indexPath);
  }

  std::unique_ptr<File> index;
  if (const IoResult result = run.host.openFile(tempPath, OpenMode::kCreate, index);
      result != kIoOk) {
    return ioCheckFailed(run, IoOp::kWrite, result, "creating", tempPath);
  }
  // Lets go of the temporary file before removing it; the old index has not been touched at this
  // point.
  auto failWrite = [&](IoResult result) {
    index.reset();
    (void)run.host.removeFile(tempPath);
    return ioCheckFailed(run, IoOp::kWrite, result, "writing", tempPath);
  };

  RecordReader reader(*areas, kAreaRecordSize + kAreaConnectionSize * maxConnections);
  // The header is already read, so counting starts behind it and the offsets are true file
  // positions.
  reader.startAt(kAreaFileHeaderSize);
  std::vector<std::uint8_t> pending;
  pending.reserve(kBlockSize);
  for (;;) {
    const std::uint8_t* record = nullptr;
    std::uint64_t offset = 0;
    const RecordReader::Status status = reader.next(record, offset);
    if (status == RecordReader::Status::kEnd) break;
    if (status == RecordReader::Status::kError) {
      index.reset();
      (void)run.host.removeFile(tempPath);
      return fatalError(run, "Read error while indexing file " + path,
                        fileDetail(path.str(), reader.reason()));
    }
    const std::string_view tag = tagBytesOf(record);
    std::uint8_t entry[kAreaIndexEntrySize];
    // The checksum covers the tag bytes just as the record stores them, without the trimming and
    // upper-casing of storedTagKey.
    encodeFixed32(entry, crc32Finish(crc32Update(kCrc32Start, record, tag.size())));
    encodeFixed16(entry + 4, boardNumberOf(record));
    encodeFixed32(entry + 6, static_cast<std::uint32_t>(offset));
    // Entries are collected and written in large blocks, in the order of the records.
    pending.insert(pending.end(), entry, entry + sizeof entry);
    if (pending.size() >= kBlockSize) {
      if (const IoResult result = index->write(pending.data(), pending.size()); result != kIoOk) {
        return failWrite(result);
      }
      pending.clear();
    }
  }
  if (!pending.empty()) {
    if (const IoResult result = index->write(pending.data(), pending.size()); result != kIoOk) {
      return failWrite(result);
    }
  }
  (void)areas->close();
  // A write error may show only on closing, so the old index is not replaced until this has
  // succeeded.
  if (const IoResult result = index->close(); result != kIoOk) return failWrite(result);
  index.reset();
  if (const IoResult result = run.host.renameFile(tempPath, indexPath, false); result != kIoOk) {
    (void)run.host.removeFile(tempPath);
    return ioCheckFailed(run, IoOp::kWrite, result, "replacing", indexPath);
  }
  return true;
}

}  // namespace tavrino
