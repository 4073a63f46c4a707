// The tosser's area file during a run: the known tags and Hudson boards,
// appending new area records, and rebuilding the index.

#ifndef TAVRINO_APP_AREA_FILE_H_
#define TAVRINO_APP_AREA_FILE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/area_record.h"
#include "app/settings.h"
#include "base/host.h"
#include "base/net_address.h"
#include "base/tag_set.h"

namespace tavrino {

class Run;

struct AreaFileState {
  // Open for reading and writing (and locked) from openAreaFile to the end
  // of the run.
  std::unique_ptr<File> file;
  std::uint16_t maxConnections = 0;
  // The tags of the existing records, each up to its first byte 0, as
  // storedTagKey gives them.
  TagSet knownTags;
  // Hudson boards 1 to 200 in use (taken by an area or excluded).
  std::array<bool, kHudsonBoards + 1> boardUsed{};
  // The JAM bases of the JAM areas: upper-cased base name -> the
  // directories (as written) of the bases of that name.
  std::unordered_map<std::string, std::vector<std::string>> jamBases;
  void addJamBase(std::string_view path);
  // Where the next record goes, once the first append has found the end:
  // the run's own records follow each other without asking again.
  std::uint64_t end = 0;
  bool endKnown = false;

  std::size_t recordSpan() const {
    return kAreaRecordSize + kAreaConnectionSize * static_cast<std::size_t>(maxConnections);
  }
};

// A tag as a record stores it (trimmed, through the national upper-case
// table): two tags are one area when their keys are equal.
std::string storedTagKey(std::string_view tag);
inline std::string storedTagKey(const ShortText& tag) { return storedTagKey(tag.view()); }

// The index name for an area file: its name followed by "X" in the case of
// the name's last letter.
std::string areaIndexPath(const std::string& areaFilePath);

// Takes an exclusive lock of the byte range (a shared one on a file open
// only for reading), trying again every kRunLockStepMs while another holder
// has it, for up to waitMs in all.  kIoLockViolation when the wait ran out;
// success where the file system has no locks.
[[nodiscard]] IoResult lockWithin(Host& host, File& file, std::uint64_t offset,
                                  std::uint64_t length, unsigned waitMs);

// Opens the area file for the run, locks it and reads maxConnections.  The
// lock keeps every other run of the program out from this first read to the
// end of the run: a second run waits for it up to run.lockWaitMs, then ends
// (exit code 255) with a message that names the file.  A dry run, which
// only reads, takes a shared lock: it waits for a run that writes and
// keeps none out but a run that would write.
[[nodiscard]] bool openAreaFile(Run& run);
// Closes the area file, which gives up its lock: at the very end of a run,
// once everything it wrote is durable and its journal is gone.
[[nodiscard]] bool closeAreaFile(Run& run);
// Reads the tags of all records and marks the Hudson boards in use.
[[nodiscard]] bool loadKnownAreas(Run& run);
// The tags (as storedTagKey gives them) of the records from offset to the
// end of the file: the areas appended since the file had that size; and,
// when asked, the base paths of the JAM areas among them.  Nothing when
// offset is no record's start.  False when the run has ended.
[[nodiscard]] bool readAreaTagsFrom(Run& run, std::uint64_t offset,
                                    std::unordered_set<std::string>& keys,
                                    std::vector<std::string>* jamPaths = nullptr);
// Appends the record with the sender and the entry's subscribers as its
// connections, exactly maxConnections entries (the sender first, then the
// subscribers that differ from it, while room remains, then zero entries).
// On any failure the file is cut back to its size before the record.
[[nodiscard]] bool appendAreaRecord(Run& run, const AreaRecord& record, const NetAddress& sender,
                                    const UplinkEntry& entry);
// Why the index beside the area file does not agree with it, or "" when it
// does (or when the area file cannot tell): an interrupted rebuild left its
// temporary file, the index holds another number of entries than the file
// has records, or its last entry is not the last record's.  A missing index
// is no mismatch (a node may keep none).  Read-only.
std::string areaIndexMismatch(Host& host, const std::string& areaFilePath);
// The same for the area file open as areas.
std::string areaIndexMismatch(Host& host, File& areas, const std::string& areaFilePath);
// Rewrites the index from the area file.  The new index is written under a
// temporary name and renamed into place when complete, so a failure leaves
// the old index whole.
[[nodiscard]] bool writeAreaIndex(Run& run);

}  // namespace tavrino

#endif  // TAVRINO_APP_AREA_FILE_H_
