#include "msgbase/checking.h"

#include <array>
#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace tavrino {

// The checkers, one per format, each in its format's folder
// (<format>/<format>_check.cc).
void inspectJamBase(Host& host, const ShortText& location, InspectReport& report);
void inspectSquishBase(Host& host, const ShortText& location, InspectReport& report);
void inspectFidoBase(Host& host, const ShortText& location, InspectReport& report);
void inspectHudsonBase(Host& host, const ShortText& location, InspectReport& report);
void inspectEzycomBase(Host& host, const ShortText& location, InspectReport& report);

namespace {

// Registration: each format's letter, name and checker.
constexpr std::array<MessageBaseFormat, 5> kFormats = {{
    {'J', "JAM", &inspectJamBase},
    {'S', "Squish", &inspectSquishBase},
    {'F', "Fido", &inspectFidoBase},
    {'H', "Hudson", &inspectHudsonBase},
    {'E', "Ezycom", &inspectEzycomBase},
}};

// The identifier of letter and location.
ShortText identifierOf(char letter, std::string_view location) {
  std::string identifier;
  identifier.reserve(location.size() + 1);
  identifier += letter;
  identifier += location;
  return ShortText(identifier);
}

// True when name ends with extension, compared without regard to case.
bool hasExtension(std::string_view name, std::string_view extension) {
  if (name.size() <= extension.size()) return false;
  const std::string_view tail = name.substr(name.size() - extension.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (asciiUpper(tail[i]) != asciiUpper(extension[i])) return false;
  }
  return true;
}

// The identifier of a base whose files share a path and differ in their
// extension, when path is one of them or their common path.
bool fileSetIdentifier(Host& host, const std::string& path, char letter,
                       std::initializer_list<std::string_view> extensions,
                       ShortText& identifier) {
  for (const std::string_view extension : extensions) {
    if (hasExtension(baseNameOf(path), extension) && host.fileExists(path)) {
      identifier =
          identifierOf(letter, std::string_view(path).substr(0, path.size() - extension.size()));
      return true;
    }
  }
  if (host.fileExists(path + std::string(*extensions.begin()))) {
    identifier = identifierOf(letter, path);
    return true;
  }
  return false;
}

// The identifier of the Ezycom area a file of which path names:
// "D/AREA1/MSGH012.BBS" (or MSGT012.BBS) is area 12 of the directory D.
bool ezycomAreaIdentifier(Host& host, const std::string& path, ShortText& identifier) {
  const std::string name = baseNameOf(path);
  if ((!matchesPattern(name, "MSGH???.BBS") && !matchesPattern(name, "MSGT???.BBS")) ||
      name.find_first_not_of("0123456789", 4) != 7 || !host.fileExists(path)) {
    return false;
  }
  const int area = std::stoi(name.substr(4, 3));
  std::string areaDir = directoryOf(path);
  if (!areaDir.empty()) areaDir.pop_back();
  if (area < 1 ||
      !matchesPattern(baseNameOf(areaDir), "AREA" + std::to_string((area - 1) / 100 + 1))) {
    return false;
  }
  char digits[12];  // room for any int
  std::snprintf(digits, sizeof digits, "%04d", area);
  identifier = identifierOf('E', digits + directoryOf(areaDir));
  return true;
}

}  // namespace

const MessageBaseFormat* messageBaseFormat(char letter) {
  for (const MessageBaseFormat& format : kFormats) {
    if (format.letter == asciiUpper(letter)) return &format;
  }
  return nullptr;
}

InspectOutcome inspectBase(Host& host, const ShortText& identifier, InspectReport& report) {
  report = InspectReport{};
  const MessageBaseFormat* format = identifier.empty() ? nullptr : messageBaseFormat(identifier[0]);
  if (format == nullptr) return InspectOutcome::kUnknownFormat;
  format->inspect(host, identifier.substr(1), report);
  if (!report.unreadable.empty()) return InspectOutcome::kUnreadable;
  return report.findings.empty() ? InspectOutcome::kClean : InspectOutcome::kInconsistent;
}

bool identifierForPath(Host& host, const std::string& given, ShortText& identifier) {
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return false;
  if (fileSetIdentifier(host, path, 'J', {".jhr", ".jdt", ".jdx", ".jlr"}, identifier) ||
      fileSetIdentifier(host, path, 'S', {".sqd", ".sqi", ".sql"}, identifier) ||
      ezycomAreaIdentifier(host, path, identifier)) {
    return true;
  }
  if (!host.directoryExists(path)) return false;
  const std::string dir = path.back() == '/' ? path : path + "/";
  char letter = 'F';
  std::vector<std::string> names;
  if (host.fileExists(dir + "msginfo.bbs")) {
    letter = 'H';
  } else if (host.fileExists(dir + "MSGCOUNT.BBS") ||
             (host.directoryExists(dir + "AREA1") &&
              host.findFiles(dir + "AREA1", "MSGH*.BBS", names) == kIoOk && !names.empty())) {
    letter = 'E';
  }
  // A relative directory of a base of many boards (areas) whose name starts
  // with digits would read as a board number: "./" keeps it a directory.
  identifier = identifierOf(
      letter, (letter == 'H' || letter == 'E') && dir[0] != '/' ? "./" + dir : dir);
  return true;
}

}  // namespace tavrino
