// FidoBase: the directory of a Fido area: its location, creation and
// numbering, the scans, removal and the last-read file.

#include "msgbase/fido/fido_base.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/shared_file.h"
#include "msgbase/fido/fido_format.h"
#include "msgbase/positioned_io.h"

namespace tavrino {

// The layout constants of the format.
using namespace fido;

namespace {

constexpr std::size_t kMaxSearchNameLength = 35;
// How often saveMessage moves on to a further number when other writers keep
// taking the one it tries.
constexpr int kMaxRenameAttempts = 1000;

// The number a message file name stands for: its part before the first "."
// must be decimal digits only.
bool messageNumberOf(const std::string& name, std::int32_t& number) {
  const std::string stem = name.substr(0, name.find('.'));
  if (stem.empty() || stem.find_first_not_of("0123456789") != std::string::npos) return false;
  return readNumber(ShortText(stem), number);
}

// The message numbers of a directory, in no particular order; nothing when
// the directory cannot be searched.
std::vector<std::int32_t> messageNumbers(Host& host, const std::string& directory) {
  std::vector<std::string> names;
  std::vector<std::int32_t> numbers;
  if (host.listFiles(directory, kMessagePattern, names) != kIoOk) return numbers;
  numbers.reserve(names.size());
  for (const std::string& name : names) {
    std::int32_t number = 0;
    if (messageNumberOf(name, number)) numbers.push_back(number);
  }
  return numbers;
}

// What a writer of this process knows of a directory's numbers: the
// highest message number (one scan of a large directory serves every later
// save into it, for all bases of this process), and the numbers of entries
// named like messages that are no regular files (a directory, a named
// pipe, a link that leads nowhere): a reader passes them over, and a save
// passes their numbers over, so that it never meets one, nor gives its
// number to a message spelt in another case.  A number another program took
// since is caught by the link, which never replaces an entry.
struct KnownNumbers {
  std::int32_t highest = 1;
  std::vector<std::int32_t> strangers;  // ascending
};

std::map<std::string, KnownNumbers>& knownNumbers() {
  static std::map<std::string, KnownNumbers> known;
  return known;
}

// Lists every entry of the directory named like a message: the highest
// message number among its regular files (at least 1) and the numbers of
// the other entries; whether an entry of any kind holds the number wanted.
// False when the directory cannot be searched.
bool scanNumbers(Host& host, const std::string& directory, KnownNumbers& found,
                 std::int32_t wanted = 0, bool* held = nullptr) {
  std::vector<DirectoryEntry> entries;
  found = KnownNumbers{};
  if (held != nullptr) *held = false;
  if (host.listEntries(directory, kMessagePattern, entries) != kIoOk) return false;
  for (const DirectoryEntry& entry : entries) {
    std::int32_t number = 0;
    if (!messageNumberOf(entry.name, number) ||
        number > std::numeric_limits<std::uint16_t>::max()) {
      continue;
    }
    if (held != nullptr && number == wanted) *held = true;
    if (entry.kind == EntryKind::kRegular) {
      found.highest = std::max(found.highest, number);
    } else {
      found.strangers.push_back(number);
    }
  }
  std::sort(found.strangers.begin(), found.strangers.end());
  return true;
}

// Takes a fresh scan into what the process knows: the highest number never
// goes down (a number this process handed out is not handed out again).
void rememberScan(const std::string& directory, const KnownNumbers& scan) {
  KnownNumbers& known = knownNumbers()[directory];
  known.highest = std::max(known.highest, scan.highest);
  known.strangers = scan.strangers;
}

void rememberHighest(const std::string& directory, std::int32_t number) {
  KnownNumbers& known = knownNumbers()[directory];
  known.highest = std::max(known.highest, number);
}

}  // namespace

FidoBase::FidoBase(Host& host) : MessageBase(host), textPos_(kTextStart), textStart_(kTextStart) {}

FidoBase::~FidoBase() {
  closeReadFile();
  discardNewMessage();
}

std::string FidoBase::messagePath(std::int32_t number) const {
  return directory_ + formatNumber(number).str() + kMessageExtension;
}

std::string FidoBase::lastReadPath() const { return directory_ + kLastReadName; }

// --- Base management -------------------------------------------------------

void FidoBase::setLocation(const ShortText& location) {
  // The whole location: a directory cut short would be another one.
  directory_ = location.str();
  if (!directory_.empty() && directory_.back() != kPathSeparator) directory_ += kPathSeparator;
  listing_.clear();
  listed_ = false;
}

ResultCode FidoBase::openBase() { return 0; }

ResultCode FidoBase::closeBase() { return 0; }

ResultCode FidoBase::createBase(std::uint16_t, std::uint16_t) {
  // The purge limits are not kept in this format.
  if (!directory_.empty()) static_cast<void>(ensureDirectoryPath(host(), directory_));
  if (baseExists()) return 0;
  // The directory could not be made: its own creation once more gives the
  // host's reason (a file in its place, a level without write access).
  std::string dir = directory_;
  while (dir.size() > 1 && dir.back() == kPathSeparator) dir.pop_back();
  const IoResult made = dir.empty() ? kIoOk : host().makeDirectory(dir);
  return made != kIoOk ? made : 1;
}

bool FidoBase::baseExists() {
  return host().directoryExists(directory_.empty() ? std::string(".") : directory_);
}

// --- Numbering -------------------------------------------------------------

std::int32_t FidoBase::nextFreeNumber() {
  auto& known = knownNumbers();
  auto it = known.find(directory_);
  if (it == known.end()) {
    static_cast<void>(getHighestNumber());  // scans and remembers
    it = known.find(directory_);
  }
  std::int32_t number = it->second.highest + 1;
  for (const std::int32_t stranger : it->second.strangers) {
    if (stranger == number) ++number;
  }
  return number;
}

ResultCode FidoBase::placeUnderNextNumber(
    const std::function<IoResult(const std::string&)>& place) {
  std::int32_t number = nextFreeNumber();
  for (int attempt = 0; attempt < kMaxRenameAttempts; ++attempt) {
    // Message numbers are 16-bit in this layout; a number past them would
    // name a file that no scan finds.
    if (number > std::numeric_limits<std::uint16_t>::max()) return kFidoNoFreeNumber;
    const std::string target = messagePath(number);
    const IoResult result = place(target);
    if (result == kIoOk) {
      rememberHighest(directory_, number);
      addListed(number);
      currentNumber_ = number;
      return kIoOk;
    }
    // A refusal with no entry of any kind under the number (in any case)
    // is a real failure, not a number taken by another writer.
    if (result != kIoAccessDenied) return result;
    KnownNumbers scan;
    bool held = false;
    if (!scanNumbers(host(), directory_, scan, number, &held) || !held) return result;
    rememberScan(directory_, scan);
    rememberHighest(directory_, number);
    number = nextFreeNumber();
  }
  return kIoAccessDenied;
}

std::int32_t FidoBase::getHighestNumber() {
  KnownNumbers scan;
  static_cast<void>(scanNumbers(host(), directory_, scan));
  rememberScan(directory_, scan);
  return scan.highest;
}

// --- Scanning --------------------------------------------------------------

std::int32_t FidoBase::getScanPosition() { return currentNumber_; }

void FidoBase::setScanPosition(std::int32_t position) { currentNumber_ = position; }

// A scan lists the directory when it starts; it lists it again only when a
// number of the listing turns out to be gone (loadHeader), so that walking a
// directory of n messages costs one listing, not n.
void FidoBase::scanFrom(std::int32_t number) {
  listDirectory();
  currentNumber_ = number > std::numeric_limits<std::int32_t>::min() ? number - 1 : number;
  scanForward();
}

void FidoBase::listDirectory() {
  listing_ = messageNumbers(host(), directory_);
  std::sort(listing_.begin(), listing_.end());
  listing_.erase(std::unique(listing_.begin(), listing_.end()), listing_.end());
  listed_ = true;
}

// A step walks the listing; where the listing has no message left in its
// direction, the directory is listed once more, so that messages other
// programs stored meanwhile are reached at the end of a walk.
void FidoBase::scanForward() {
  const auto next = [&]() -> std::int32_t {
    const auto it = std::upper_bound(listing_.begin(), listing_.end(), currentNumber_);
    return it != listing_.end() ? *it : 0;
  };
  if (!listed_) listDirectory();
  std::int32_t found = next();
  if (found == 0) {
    listDirectory();
    found = next();
  }
  currentNumber_ = found;
}

void FidoBase::scanBackward() {
  const auto previous = [&]() -> std::int32_t {
    const auto it = std::lower_bound(listing_.begin(), listing_.end(), currentNumber_);
    return it != listing_.begin() ? *(it - 1) : 0;
  };
  if (!listed_) listDirectory();
  std::int32_t found = previous();
  if (found == 0) {
    listDirectory();
    found = previous();
  }
  currentNumber_ = found;
}

bool FidoBase::scanFound() { return currentNumber_ != 0; }

void FidoBase::startAddresseeScan(const ShortText& name, const ShortText& alias) {
  searchName_ = upperCased(name.substr(0, kMaxSearchNameLength));
  searchAlias_ = upperCased(alias.substr(0, kMaxSearchNameLength));
  currentNumber_ = 0;
  listDirectory();
  continueAddresseeScan();
}

void FidoBase::continueAddresseeScan() {
  scanForward();
  while (currentNumber_ != 0) {
    loadHeader();
    const ShortText recipient = upperCased(getRecipientName());
    if ((recipient == searchName_ || recipient == searchAlias_) && !hasReceivedFlag()) return;
    scanForward();
  }
}

bool FidoBase::addresseeFound() { return scanFound(); }

ResultCode FidoBase::removeMessage() {
  closeReadFile();
  const ResultCode result = host().removeFile(messagePath(currentNumber_));
  if (result == kIoOk) forgetListed(currentNumber_);
  return result;
}

void FidoBase::forgetListed(std::int32_t number) {
  const auto at = std::lower_bound(listing_.begin(), listing_.end(), number);
  if (at != listing_.end() && *at == number) listing_.erase(at);
}

void FidoBase::addListed(std::int32_t number) {
  if (!listed_) return;
  const auto at = std::lower_bound(listing_.begin(), listing_.end(), number);
  if (at == listing_.end() || *at != number) listing_.insert(at, number);
}

std::int32_t FidoBase::countMessages() {
  return static_cast<std::int32_t>(messageNumbers(host(), directory_).size());
}

// --- Last-read marks -------------------------------------------------------

namespace {

// The byte offset of a slot's word, when the slot can be addressed at all.
bool slotOffset(std::int32_t user, std::int32_t& offset) {
  if (user < 0 || user > (std::numeric_limits<std::int32_t>::max() - 2) / 2) return false;
  offset = 2 * user;
  return true;
}

}  // namespace

std::int32_t FidoBase::readLastReadMark(std::int32_t user) {
  std::int32_t offset = 0;
  if (!slotOffset(user, offset)) return 0;
  const std::string path = lastReadPath();
  if (fileSizeByName(host(), path) < offset + 2) return 0;
  std::uint8_t bytes[2] = {};
  if (readFileAt(host(), path, bytes, 2, static_cast<std::uint32_t>(offset)) != kIoOk) return 0;
  return static_cast<std::int32_t>(bytes[0] | (bytes[1] << 8));
}

// The file is grown to hold the slot in one step (a truncation that
// lengthens it with zeros) before the word is written in place: however a
// write fails or the process dies, the file never ends in half a word and
// every other slot keeps its mark.  A missing file is made under the
// format's name, never through a link that leads nowhere.
void FidoBase::writeLastReadMark(std::int32_t user, std::int32_t value) {
  std::int32_t offset = 0;
  if (!slotOffset(user, offset)) return;
  const std::string path = lastReadPath();
  std::unique_ptr<File> file;
  bool opened = openExistingRetry(host(), path, kOpenReadWriteDenyNone, file);
  if (!opened && lastFileError() == kIoFileNotFound) {
    const IoResult made = host().openFile(path, OpenMode::kCreateNew, file);
    opened = made == kIoOk ||
             (made == kIoFileExists &&
              openExistingRetry(host(), path, kOpenReadWriteDenyNone, file));
  }
  if (!opened) return;
  const auto end = static_cast<std::uint64_t>(offset) + 2;
  const auto at = static_cast<std::uint64_t>(offset);
  std::uint64_t size = 0;
  if (file->size(size) != kIoOk || (size < end && file->truncate(end) != kIoOk)) return;
  // The word as it stands: written back when the new one could not be
  // written whole, so that the slot never holds half of each.
  std::uint8_t old[2] = {};
  if (readExactlyAt(*file, at, old, 2) != kIoOk) return;
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value),
                                 static_cast<std::uint8_t>(value >> 8)};
  if (tavrino::writeAt(*file, at, bytes, 2) != kIoOk) {
    static_cast<void>(tavrino::writeAt(*file, at, old, 2));
    return;
  }
  static_cast<void>(file->close());
}

}  // namespace tavrino