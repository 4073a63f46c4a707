/*
 * Holds the table of message-base formats and the functions that look it up, extend it and turn
 * its rows into identifiers and texts. Each row carries function pointers, so a caller picks a row
 * by letter or keyword and then makes, inspects or recognises a base through it. The recognisers
 * take a path and return an identifier: the row's letter followed by a location. One static deque
 * is shared by the lookups and by registration; the built-in rows stay at its front, and removal
 * relies on that.
 */
#include "msgbase/format_registry.h"

#include <cctype>
#include <cstdio>
#include <iterator>

#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/ezycom/ezycom_format.h"
#include "msgbase/fido/fido_format.h"
#include "msgbase/fido/fido_base.h"
#include "msgbase/hudson/hudson_base.h"
#include "msgbase/hudson/hudson_format.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_format.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/squish/squish_format.h"

namespace tavrino {

// The checkers, one per format, each in its format's folder
// (<format>/<format>_check.cc).
void inspectJamBase(Host& host, const ShortText& location, InspectReport& report);
void inspectSquishBase(Host& host, const ShortText& location, InspectReport& report);
void inspectFidoBase(Host& host, const ShortText& location, InspectReport& report);
void inspectHudsonBase(Host& host, const ShortText& location, InspectReport& report);
void inspectEzycomBase(Host& host, const ShortText& location, InspectReport& report);

namespace {

// Recognition.

// True when name ends with extension, compared without regard to case.
bool hasExtension(std::string_view name, std::string_view extension) {
  // A name that is nothing but the extension does not count, so a caller that cuts the extension
  // off has at least one character of file name left.
  if (name.size() <= extension.size()) return false;
  const std::string_view tail = name.substr(name.size() - extension.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (asciiUpper(tail[i]) != asciiUpper(extension[i])) return false;
  }
  return true;
}

ShortText identifierOf(char letter, std::string_view location) {
  std::string identifier;
  identifier.reserve(location.size() + 1);
  identifier += letter;
  identifier += location;
  return ShortText(identifier);
}

// A base whose files share a path and differ in their extension, when path
// is one of them or their common path (the first file must exist then).
bool recogniseFileSet(Host& host, const MessageBaseFormat& format, const std::string& path,
                      ShortText& identifier) {
  // One existing file of the set is enough here, whichever it is; the first file need not be
  // there. Only the length of the extension is cut off, so its case does not matter:
  // "/var/jam/NET.JHR" gives "J/var/jam/NET" when ".jhr" is in the row.
  for (const BaseFileName& file : format.files) {
    const std::string_view extension = file.name;
    if (hasExtension(baseNameOf(path), extension) && host.fileExists(path)) {
      identifier = identifierOf(format.letter,
                                std::string_view(path).substr(0, path.size() - extension.size()));
      return true;
    }
  }
  // A common path without extension is accepted on the first file alone, so the order of the row's
  // file list matters. The empty test keeps front() off an empty list.
  if (!format.files.empty() && host.fileExists(path + format.files.front().name)) {
    identifier = identifierOf(format.letter, path);
    return true;
  }
  return false;
}

// dir must not be empty, because back() needs a character; the recognisers call this after
// directoryExists has accepted the path.
std::string withSlash(const std::string& dir) { return dir.back() == '/' ? dir : dir + "/"; }

// The identifier of the whole base in directory dir: a relative directory
// of a base of many areas whose name starts with digits would read as an
// area number, so "./" keeps it a directory.
ShortText directoryIdentifier(const MessageBaseFormat& format, const std::string& dir) {
  // The prefix goes on every relative directory of such a format, not just those starting with
  // digits. Without it the directory "200/" would become "H200/", board 200 in "/"; with it the
  // identifier is "H./200/", which namesWholeHudsonBase takes as the whole base.
  return identifierOf(format.letter,
                      format.areaDigits > 0 && dir[0] != '/' ? "./" + dir : dir);
}

// Any directory: one of *.MSG files (or none yet).
bool recogniseMessageDirectory(Host& host, const MessageBaseFormat& format,
                               const std::string& path, ShortText& identifier) {
  // No file is looked for, so this matches directories of other formats too; the row sets
  // anyDirectory so that callers can try it last.
  if (!host.directoryExists(path)) return false;
  identifier = directoryIdentifier(format, withSlash(path));
  return true;
}

// A directory holding the format's first fixed file.
bool recogniseHudson(Host& host, const MessageBaseFormat& format, const std::string& path,
                     ShortText& identifier) {
  if (!host.directoryExists(path) || !host.fileExists(withSlash(path) + hudson::kInfoFileName)) {
    return false;
  }
  identifier = directoryIdentifier(format, withSlash(path));
  return true;
}

// The Ezycom area a file of which path names ("D/AREA1/MSGH012.BBS" or
// MSGT012.BBS is area 12 of the directory D), or a directory holding
// MSGCOUNT.BBS or an "AREA1" directory with MSGH*.BBS files.
bool recogniseEzycom(Host& host, const MessageBaseFormat& format, const std::string& path,
                     ShortText& identifier) {
  const std::string name = baseNameOf(path);
  // The pattern leaves the three characters open, so the search from position 4 must stop exactly
  // at 7, the dot: "MSGH012.BBS" passes, "MSGH0A2.BBS" stops at 5 and does not. This also means
  // that stoi below gets three digits and cannot throw.
  if ((matchesPattern(name, "MSGH???.BBS") || matchesPattern(name, "MSGT???.BBS")) &&
      name.find_first_not_of("0123456789", 4) == 7 && host.fileExists(path)) {
    const int area = std::stoi(name.substr(4, 3));
    std::string areaDir = directoryOf(path);
    // The closing slash is dropped so that baseNameOf yields the directory's own name, and
    // directoryOf further down its parent.
    if (!areaDir.empty()) areaDir.pop_back();
    // The file must lie in the group directory its number belongs to. With groups of 100, area 100
    // gives 99 / 100 + 1 = 1 and area 101 gives 100 / 100 + 1 = 2, so MSGH101.BBS inside AREA1 is
    // refused. Subtracting one first keeps the last area of a group in that group.
    if (area < ezycom::kFirstArea ||
        !matchesPattern(baseNameOf(areaDir),
                        ezycom::kAreaDirPrefix +
                            std::to_string((area - 1) / ezycom::kAreasPerGroup + 1))) {
      return false;
    }
    identifier = areaIdentifier(format, area, directoryOf(areaDir));
    return true;
  }
  // A path that did not look like an existing area file is tried as the directory of a whole base.
  if (!host.directoryExists(path)) return false;
  const std::string dir = withSlash(path);
  const std::string firstGroup = dir + ezycom::kAreaDirPrefix + "1";
  std::vector<std::string> names;
  // The directory listing is the fallback: it is read only when the count file is missing and the
  // first group directory exists.
  if (!host.fileExists(dir + ezycom::kCountFileName) &&
      !(host.directoryExists(firstGroup) &&
        host.findFiles(firstGroup, "MSGH*.BBS", names) == kIoOk && !names.empty())) {
    return false;
  }
  identifier = directoryIdentifier(format, dir);
  return true;
}

// Whole bases.

// A Hudson board is three digits (blanks allowed, not all blanks).
bool namesWholeHudsonBase(std::string_view location) {
  // Fewer than three characters cannot hold a board number, so they mean the whole base.
  // "007/var/" and "  7/var/" name one board; "./2" and three blanks do not.
  const std::string_view board = location.substr(0, 3);
  return board.size() < 3 || board.find_first_not_of("0123456789 ") != std::string_view::npos ||
         board.find_first_not_of(' ') == std::string_view::npos;
}

// An Ezycom area is a location that starts with a digit.
bool namesWholeEzycomBase(std::string_view location) {
  // The cast matters because isdigit is undefined for a negative char, which a byte above 127 can
  // be.
  return location.empty() || !std::isdigit(static_cast<unsigned char>(location[0]));
}

// The rows of the five formats.

constexpr BaseFileName kJamFiles[] = {{jam::kHeaderExtension, jam::FixedHeader::kEncodedSize},
                                      {jam::kTextExtension, 0},
                                      {jam::kIndexExtension, 0},
                                      {jam::kLastReadExtension, -1}};
// The data file comes first because recogniseFileSet tests the front entry for a bare common path.
constexpr BaseFileName kSquishFiles[] = {
    {squish::kDataExtension, squish::BaseHeader::kEncodedSize},
    {squish::kIndexExtension, 0},
    {squish::kLastReadExtension, -1}};
constexpr BaseFileName kFidoFiles[] = {{fido::kMessagePattern, -1}, {fido::kLastReadName, -1}};
// These names are fixed within the directory, so no sizes are given for an empty base.
constexpr BaseFileName kHudsonFiles[] = {
    {hudson::kInfoFileName, -1},     {hudson::kIndexFileName, -1},
    {hudson::kToIndexFileName, -1},  {hudson::kHeaderFileName, -1},
    {hudson::kTextFileName, -1},     {hudson::kEchomailFileName, -1},
    {hudson::kNetmailFileName, -1},  {hudson::kLastReadFileName, -1}};
constexpr BaseFileName kEzycomFiles[] = {{ezycom::kCountFileName, -1},
                                         {ezycom::kFastFileName, -1},
                                         {ezycom::kExportFileName, -1},
                                         {ezycom::kLastReadFileName, -1},
                                         {"AREAg/MSGHnnn.BBS", -1},
                                         {"AREAg/MSGTnnn.BBS", -1}};

// resultText searches these rows before it asks the host, so a number listed here takes the
// format's meaning even if the host also uses it.
constexpr ResultText kJamResults[] = {
    {kJamBaseExists, "a base of that name exists"},
    {kJamNoFreeNumber, kNoMoreNumbersReason},
};
constexpr ResultText kSquishResults[] = {
    {kSquishBaseExists, "a base of that name exists"},
    {kSquishNoIndexFile, "the index file (.sqi) cannot be opened"},
    {kSquishBaseOpen, "the base is open in this handle"},
    {kSquishIndexSeek, "the index file (.sqi) cannot be positioned or cut"},
    {kSquishNoIndex, "the index could not be read"},
    {kSquishBadHeader, "the base header gives a length it cannot have"},
    {kSquishBadFrame, "a frame the base points at is damaged"},
};
constexpr ResultText kFidoResults[] = {
    {kFidoMessageMissing, "no message file of that number"},
    {kFidoOpenFailed, "the message file cannot be opened"},
    {kFidoNoTempName, "no temporary file name can be made"},
    {kFidoTempOpenFailed, "the temporary file cannot be opened"},
    {kFidoNoFreeNumber, "every message number is taken"},
};
constexpr ResultText kHudsonResults[] = {
    {kHudsonCannotCreate, "the info record cannot be read or the directory made"},
    {kHudsonLockFailed, "the base cannot be locked or unlocked"},
    {kHudsonTextFull, "the text file holds no more blocks"},
    {kHudsonBaseExists, "a file of the base exists"},
    {kHudsonInconsistent, "files of the base are missing or their sizes disagree"},
    {kHudsonBadBoard, "the board number is not 1 to 200"},
};
constexpr ResultText kEzycomResults[] = {
    {kEzycomBaseExists, "the area's header file exists"},
    {kEzycomBadTextOffset, "the message's text lies outside the text file"},
    {kEzycomBadArea, "the area number is not 1 to 999"},
    {kEzycomLastReadUnset, "the system directory or the size of a last-read record is not set"},
};

// The settings are ignored; the parameter is there so that each instance fits MakeFunction.
template <typename Base>
BaseHandle makeBase(Host& host, const BaseSettings&) {
  return std::make_unique<Base>(host);
}

// The settings are applied while the pointer still has its concrete type, since the return
// converts it to a BaseHandle. Unset values are passed on as they are.
BaseHandle makeEzycomBase(Host& host, const BaseSettings& settings) {
  auto ezycom = std::make_unique<EzycomBase>(host);
  ezycom->setSystemDirectory(settings.ezycomSystemDirectory);
  ezycom->setLastReadRecordSize(settings.ezycomLastReadRecordSize);
  return ezycom;
}

// The initialisers are positional and must follow the field order of MessageBaseFormat. The file
// and result lists are held as spans, so the arrays above must have static lifetime.
constexpr MessageBaseFormat kBuiltInFormats[] = {
    {'J', "JAM", "JAM", &makeBase<JamBase>, &inspectJamBase, &recogniseFileSet, false, 0, 0,
     nullptr, nullptr, true, nullptr, kJamFiles, kJamResults},
    {'S', "Squish", "SQUISH", &makeBase<SquishBase>, &inspectSquishBase, &recogniseFileSet, false,
     0, 0, nullptr, nullptr, true, &squishBasePath, kSquishFiles, kSquishResults},
    {'F', "Fido", "FIDO", &makeBase<FidoBase>, &inspectFidoBase,
     &recogniseMessageDirectory, true, 0, 0, nullptr, nullptr, false, nullptr, kFidoFiles,
     kFidoResults},
    {'H', "Hudson", "QBBS", &makeBase<HudsonBase>, &inspectHudsonBase, &recogniseHudson, false, 3,
     hudson::kBoards, "board", &namesWholeHudsonBase, false, nullptr, kHudsonFiles,
     kHudsonResults},
    {'E', "Ezycom", "EZYCOM", &makeEzycomBase, &inspectEzycomBase, &recogniseEzycom, false, 4,
     ezycom::kLastArea, "area", &namesWholeEzycomBase, false, nullptr, kEzycomFiles,
     kEzycomResults},
};

// A deque: rows added later leave the earlier ones where they are.
std::deque<MessageBaseFormat>& rows() {
  // Built on the first call, so a registration made during another file's static initialisation
  // still finds the built-in rows in place.
  static std::deque<MessageBaseFormat> table(std::begin(kBuiltInFormats),
                                             std::end(kBuiltInFormats));
  return table;
}

}  // namespace

// This is the live table, not a copy. A registration leaves references to rows valid but
// invalidates iterators, so do not register while looping over it.
const std::deque<MessageBaseFormat>& messageBaseFormats() { return rows(); }

// Only the argument is folded to upper case: the built-in letters are upper case already and
// registration stores them that way.
const MessageBaseFormat* messageBaseFormat(char letter) {
  for (const MessageBaseFormat& format : rows()) {
    if (format.letter == asciiUpper(letter)) return &format;
  }
  return nullptr;
}

const MessageBaseFormat* messageBaseFormatOfKeyword(std::string_view keyword) {
  for (const MessageBaseFormat& format : rows()) {
    // The null test must come first, as a string_view cannot be compared with a null pointer.
    if (format.keyword != nullptr && keyword == format.keyword) return &format;
  }
  return nullptr;
}

bool registerMessageBaseFormat(const MessageBaseFormat& format) {
  const char letter = asciiUpper(format.letter);
  // The whole row is checked before the table is touched, so a refusal changes nothing. A null
  // recognise or keyword is accepted.
  if (letter < 'A' || letter > 'Z' || format.make == nullptr || format.inspect == nullptr ||
      messageBaseFormat(letter) != nullptr ||
      (format.keyword != nullptr && messageBaseFormatOfKeyword(format.keyword) != nullptr)) {
    return false;
  }
  // The row is copied, but its strings and spans still point at the caller's data, which must live
  // as long as the row is registered. The letter is then stored in upper case, as lookups expect.
  rows().push_back(format);
  rows().back().letter = letter;
  return true;
}

bool unregisterMessageBaseFormat(char letter) {
  std::deque<MessageBaseFormat>& table = rows();
  // Starting past the built-in rows protects them: a letter such as 'J' is never found here and
  // the result is false.
  for (std::size_t i = std::size(kBuiltInFormats); i < table.size(); ++i) {
    if (table[i].letter == asciiUpper(letter)) {
      table.erase(table.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

ShortText areaIdentifier(const MessageBaseFormat& format, std::int32_t area,
                         std::string_view location) {
  std::string number;
  if (format.areaDigits > 0) {
    number = std::to_string(area);
    // The test keeps the unsigned subtraction from wrapping when the number is already longer.
    // With three digits, 7 becomes "007" and 1200 stays "1200". A format with areaDigits 0 ignores
    // area altogether.
    if (number.size() < static_cast<std::size_t>(format.areaDigits)) {
      number.insert(0, static_cast<std::size_t>(format.areaDigits) - number.size(), '0');
    }
  }
  return identifierOf(format.letter, number + std::string(location));
}

std::string basePathOf(Host& host, const MessageBaseFormat& format, const ShortText& location) {
  return format.basePath != nullptr ? format.basePath(host, location) : location.str();
}

std::string resultText(const MessageBaseFormat& format, ResultCode result) {
  // The first row with the code wins; an empty list goes straight to the host's text.
  for (const ResultText& known : format.results) {
    if (known.code == result) return known.text;
  }
  return std::string(describeIoResult(result));
}

std::string resultReason(const MessageBaseFormat& format, ResultCode result) {
  // If hostReason gives just the generic text for the code, it knows nothing more specific, and
  // the format's own meaning is used. Any other text describes an actual host error and takes
  // precedence.
  std::string host = hostReason(result);
  return host != describeIoResult(result) ? host : resultText(format, result);
}

}  // namespace tavrino
