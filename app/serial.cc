#include "app/serial.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "app/area_file.h"
#include "app/config.h"
#include "app/logs.h"
#include "app/run.h"
#include "base/date_time.h"

namespace tavrino {

namespace {

constexpr std::size_t kSerialDigits = 8;
constexpr std::size_t kSerialTextSize = kSerialDigits + 1;  // with its line feed
constexpr std::uint32_t kLargestSerial = std::numeric_limits<std::uint32_t>::max();

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The serial the text holds, or false when it holds none.
bool parseSerial(const char* text, std::size_t size, std::uint32_t& serial) {
  if (size < kSerialDigits) return false;
  serial = 0;
  for (std::size_t i = 0; i < kSerialDigits; ++i) {
    const int digit = hexValue(text[i]);
    if (digit < 0) return false;
    serial = serial << 4 | static_cast<std::uint32_t>(digit);
  }
  return size == kSerialDigits || text[kSerialDigits] == '\n';
}

// The first serial of a block of count after last, at least floor.
//
// The counter reaches the top of 32 bits only after billions of messages,
// or when the packed clock itself tops out (in the year 2107).  Then it
// starts again at the clock's value (1 when even that leaves no room): the
// serials it meets again were written so long before that no duplicate
// check still knows them.  Serial 0 is never given (it means "none").
std::uint32_t firstOfBlock(std::uint32_t last, std::uint32_t floor, std::uint32_t count) {
  const std::uint32_t room = kLargestSerial - (count - 1);
  std::uint32_t first = last < kLargestSerial ? std::max(last + 1, floor) : floor;
  if (first > room) first = floor;
  if (first > room || first == 0) first = 1;
  return first;
}

// Opens the serial file, making it when it is missing.  Two runs that make
// it together both open the one that was made first.
IoResult openSerialFile(Host& host, const std::string& path, std::unique_ptr<File>& file) {
  IoResult result = host.openFile(path, OpenMode::kReadWrite, file);
  if (result != kIoFileNotFound) return result;
  result = host.openFile(path, OpenMode::kCreateNew, file);
  if (result == kIoFileExists) result = host.openFile(path, OpenMode::kReadWrite, file);
  return result;
}

}  // namespace

std::string serialPathFor(const std::string& configPath) {
  return replaceExtension(configPath, ".SER");
}

IoResult reserveSerialBlock(Host& host, const std::string& path, std::uint32_t floor,
                            std::uint32_t count, unsigned lockWaitMs, SerialReservation& out) {
  out = SerialReservation{};
  count = std::max<std::uint32_t>(count, 1);
  std::unique_ptr<File> file;
  if (const IoResult result = openSerialFile(host, path, file); result != kIoOk) return result;
  // The lock goes with the file's close (an open-file-description lock),
  // on every path out of here.
  if (const IoResult result = lockWithin(host, *file, 0, 1, lockWaitMs); result != kIoOk) {
    return result;
  }
  char text[64];
  std::size_t got = 0;
  if (const IoResult result = file->readAt(0, text, sizeof text, got); result != kIoOk) {
    return result;
  }
  std::uint32_t last = 0;
  if (got > 0 && !parseSerial(text, got, last)) {
    out.unreadable = true;
    last = 0;
  }
  const std::uint32_t first = firstOfBlock(last, floor, count);
  const std::uint32_t newLast = first + (count - 1);
  const std::string line = hexOf32(newLast).str() + "\n";
  // One write within the first sector: a power cut keeps all of it or
  // none of it.
  IoResult result = file->writeAt(0, line.data(), line.size());
  if (result == kIoOk && got > kSerialTextSize) result = file->truncate(kSerialTextSize);
  if (result == kIoOk) result = file->syncData();
  // A file found empty may have been made just now (by this run or one
  // beside it) and its name may not be on the disk yet.
  if (result == kIoOk && got == 0) result = host.syncDirectory(directoryOf(path));
  if (const IoResult closed = file->close(); result == kIoOk) result = closed;
  if (result != kIoOk) return result;
  out.first = first;
  out.count = count;
  return kIoOk;
}

bool reserveSerials(Run& run, std::uint32_t count) {
  Run::SerialBlock& block = run.serials;
  if (block.left >= count) return true;
  if (run.serialPath.empty()) run.serialPath = serialPathFor(run.journalPath);
  const std::string& path = run.serialPath;
  SerialReservation reserved;
  const IoResult result =
      reserveSerialBlock(run.host, path, stampOf(run.host.now()), std::max(count, kSerialBlock),
                         run.lockWaitMs, reserved);
  if (result == kIoLockViolation) {
    return fatalError(run, "Other line running Tavrino on your node. Aborted.",
                      fileDetail(path, "held by another run of Tavrino"));
  }
  if (result != kIoOk) {
    return fatalError(run, "Could not write " + ShortText(path), fileDetail(path, result));
  }
  if (reserved.unreadable) {
    logLine(run, '#', "The serial file " + ShortText(path) +
                          " held no serial; the MSGIDs go on from the clock");
  }
  block.next = reserved.first;
  block.left = reserved.count;
  return true;
}

bool takeSerial(Run& run, std::uint32_t& serial) {
  if (!reserveSerials(run, 1)) return false;
  serial = run.serials.next++;
  --run.serials.left;
  return true;
}

}  // namespace tavrino
