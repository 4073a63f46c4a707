// Fido *.MSG: checking a directory without changing it (msgbase/checking.h).
//
// Every numbered message file is opened for reading and its 190-byte header
// read (never more, however large the file): a file shorter than the header, one that cannot be opened or read,
// header texts without their terminating zero byte, numbers beyond the
// 16-bit numbers of the layout, and two files for one number ("2.msg" and
// "02.msg") are findings.  A file that vanishes between the listing and its
// opening was taken by another program and is passed over.  An entry named
// like a message that is no regular file (a directory, a named pipe, a
// device, a link that leads nowhere) is a finding of its own and is never
// opened.

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/host.h"
#include "base/shared_file.h"
#include "msgbase/fido/fido_format.h"
#include "msgbase/checking.h"

namespace tavrino {

using namespace fido;

namespace {

constexpr std::int64_t kLargestNumber = 65535;

// A text field of the header that must end with a zero byte.
struct TextField {
  std::int32_t offset;
  const std::uint8_t* begin;
  std::size_t size;
  const char* name;
};

template <std::size_t N>
TextField textField(std::int32_t offset, const std::array<std::uint8_t, N>& bytes,
                    const char* name) {
  return {offset, bytes.data(), N, name};
}

// What an entry that is no regular file is, in words: "a named pipe".
std::string kindText(const DirectoryEntry& entry) {
  const char* what = "neither a file nor a directory";
  switch (entry.kind) {
    case EntryKind::kRegular: what = "a file"; break;
    case EntryKind::kDirectory: what = "a directory"; break;
    case EntryKind::kFifo: what = "a named pipe"; break;
    case EntryKind::kSocket: what = "a socket"; break;
    case EntryKind::kCharacterDevice: what = "a character device"; break;
    case EntryKind::kBlockDevice: what = "a block device"; break;
    case EntryKind::kNothing: return "a symbolic link that leads nowhere";
    case EntryKind::kOther: break;
  }
  return entry.symbolicLink ? std::string("a symbolic link to ") + what : std::string(what);
}

// The number a file name stands for: decimal digits before the first ".".
bool numberOfName(const std::string& name, std::int64_t& number) {
  const std::string stem = name.substr(0, name.find('.'));
  if (stem.empty() || stem.size() > 18 ||
      stem.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  number = std::stoll(stem);
  return true;
}

}  // namespace

void inspectFidoBase(Host& host, const ShortText& location, InspectReport& report) {
  // The whole location, as the base itself takes it: a path cut short
  // would name another directory.
  std::string dir = location.str();
  if (!dir.empty() && dir.back() != kPathSeparator) dir += kPathSeparator;
  if (!host.directoryExists(dir.empty() ? std::string(".") : dir)) {
    report.unreadable = "directory " + (dir.empty() ? std::string(".") : dir) + ": not found";
    return;
  }
  std::vector<DirectoryEntry> entries;
  if (const IoResult result = host.listEntries(dir, kMessagePattern, entries);
      result != kIoOk) {
    report.unreadable = "cannot search " + dir + ": " + hostReason(result);
    return;
  }
  // The numbered entries, in the order of their numbers (and names).
  std::vector<std::pair<std::int64_t, const DirectoryEntry*>> numbered;
  for (const DirectoryEntry& entry : entries) {
    if (std::int64_t number = 0; numberOfName(entry.name, number)) {
      numbered.emplace_back(number, &entry);
    }
  }
  std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second->name < b.second->name;
  });

  std::map<std::int64_t, std::string> seen;
  std::int64_t messages = 0;
  std::int64_t highest = 0;
  std::int64_t bytes = 0;
  std::int64_t textBytes = 0;
  for (const auto& [number, entry] : numbered) {
    const std::string& name = entry->name;
    const std::string path = dir + name;
    if (entry->kind != EntryKind::kRegular) {
      // Readers pass it over and never open it (a named pipe would block
      // them); a save takes a number above it.
      report.addFinding(path, number, -1, "is " + kindText(*entry) + ", not a message file");
      continue;
    }
    std::unique_ptr<File> file;
    IoResult result = host.openFile(path, OpenMode::kReadOnly, file);
    if (result == kIoFileNotFound) continue;
    ++messages;
    highest = std::max(highest, number);
    if (const auto [it, fresh] = seen.try_emplace(number, name); !fresh) {
      report.addFinding(
          path, number, -1,
          "a second file for message " + std::to_string(number) + " (also " + it->second + ")");
    }
    if (number > kLargestNumber) {
      report.addFinding(path, number, -1,
                        "message number is beyond 65535, the largest this format numbers");
    }
    std::uint64_t size = 0;
    if (result == kIoOk) result = file->size(size);
    std::array<std::uint8_t, kHeaderSize> header{};
    std::size_t got = 0;
    if (result == kIoOk && size >= static_cast<std::uint64_t>(kHeaderSize) &&
        !readBlockRetry(*file, header.data(), header.size(), got)) {
      result = lastFileError();
    }
    if (result != kIoOk) {
      report.addFinding(path, number, -1, "cannot be read: " + hostReason(result));
      continue;
    }
    bytes += static_cast<std::int64_t>(size);
    if (size < static_cast<std::uint64_t>(kHeaderSize)) {
      report.addFinding(path, number, 0,
                        "header is " + std::to_string(size) +
                            " bytes, shorter than the 190 of a message header");
      continue;
    }
    textBytes += static_cast<std::int64_t>(size) - kHeaderSize;
    if (got < header.size()) {
      report.addFinding(path, number, static_cast<std::int64_t>(got),
                        "header could not be read whole (" + std::to_string(got) + " bytes)");
      continue;
    }
    MessageHeader decoded;
    decoded.decodeFrom(header.data());
    const TextField fields[] = {
        textField(kFromNameOffset, decoded.fromName, "from name"),
        textField(kToNameOffset, decoded.toName, "to name"),
        textField(kSubjectOffset, decoded.subject, "subject"),
        textField(kDateTextOffset, decoded.dateTime, "date text"),
    };
    for (const TextField& field : fields) {
      const std::uint8_t* end = field.begin + field.size;
      if (std::find(field.begin, end, 0) == end) {
        report.addFinding(path, number, field.offset,
                          std::string(field.name) + " has no terminating zero byte");
      }
    }
  }

  const std::string lastRead = host.resolvePath(dir + kLastReadName);
  const std::int64_t lastReadSize = host.fileSize(lastRead);
  if (lastReadSize > 0 && lastReadSize % 2 != 0) {
    report.addFinding(lastRead, -1, lastReadSize - 1, "last-read file ends in half a word");
  }
  report.addFigure("message files", messages);
  report.addFigure("highest file number", highest);
  report.addFigure("message file bytes", bytes);
  report.addFigure("stored text bytes", textBytes);
  report.addFigure("last-read slots", std::max<std::int64_t>(lastReadSize, 0) / 2);
}

}  // namespace tavrino
