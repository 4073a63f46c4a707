#include "app/config.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "app/area_record.h"
#include "app/run.h"
#include "base/text_reader.h"
#include "msgbase/format_registry.h"

namespace tavrino {

namespace {

constexpr std::size_t kConfigBufferSize = 15000;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Space and TAB: they part the keyword from its value, and the addresses
// of an UPLINK line from each other.
constexpr const char* kBlanks = " \t";
// The path field of an area record holds the JAM base path and at least
// one byte 0; the base name made from a tag has up to 8 characters.
constexpr std::size_t kMaxJamPathLength = kAreaPathField - 1;
constexpr std::size_t kJamNameLength = 8;

// The member pointer says which byte of UplinkEntry holds the bit, so one table can serve options1
// and options2 together, and a new option needs only a new row.
struct OptionWord {
  std::string_view word;
  std::uint8_t UplinkEntry::*byte;
  std::uint8_t bit;
};

constexpr OptionWord kOptionWords[] = {
    {"ALLOWPVT", &UplinkEntry::options1, 0x80},  {"TINYSB", &UplinkEntry::options1, 0x40},
    {"MANDATORY", &UplinkEntry::options1, 0x20}, {"DELETED", &UplinkEntry::options1, 0x10},
    {"VISIBLE", &UplinkEntry::options1, 0x08},   {"PASSTHRU", &UplinkEntry::options1, 0x04},
    {"SECURITY", &UplinkEntry::options1, 0x02},  {"IMPORTSB", &UplinkEntry::options1, 0x01},
    {"DISCONNECTED", &UplinkEntry::options2, 0x80}, {"NOTIFIED", &UplinkEntry::options2, 0x40},
    {"DELFUTURE", &UplinkEntry::options2, 0x20}, {"READONLY", &UplinkEntry::options2, 0x10},
    {"HIDESB", &UplinkEntry::options2, 0x08},    {"NOPASSIVE", &UplinkEntry::options2, 0x02},
    {"CHECKSB", &UplinkEntry::options2, 0x01},
};

constexpr OptionWord kExtraOptionWords[] = {
    {"NODUPECHK", &UplinkEntry::extraOptions, 0x01},
    {"NOLINKING", &UplinkEntry::extraOptions, 0x02},
    {"HIDDEN", &UplinkEntry::extraOptions, 0x04},
};

// A configuration line split into its upper-cased keyword and its value.
struct ConfigLine {
  ShortText keyword;
  ShortText value;

  // Relies on splitLine having trimmed the line, so a comment may be indented. The test for empty
  // must come first, because keyword[0] needs a character.
  bool skipped() const { return keyword.empty() || keyword[0] == ';'; }
};

ConfigLine splitLine(const ShortText& raw) {
  const ShortText line = trimBoth(raw);
  const std::size_t space = line.view().find_first_of(kBlanks);
  if (space == std::string_view::npos) return {upperCased(line), ""};
  return {upperCased(line.substr(0, space)), trimBoth(line.substr(space + 1))};
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Looks for each word anywhere in the value, so separators do not matter and words not in the
// table are passed over silently. Bits are only added: "Security, Visible" gives 0x02 | 0x08 =
// 0x0A in options1, and a second OPTIONS line in the section adds to that.
template <std::size_t N>
void setOptionBits(UplinkEntry& entry, const ShortText& value, const OptionWord (&words)[N]) {
  const ShortText upper = upperCased(value);
  for (const OptionWord& option : words) {
    if (upper.contains(option.word)) entry.*(option.byte) |= option.bit;
  }
}

// The values that every UPLINK line gives its entry; the other fields keep
// what the entry held.
void startUplinkEntry(UplinkEntry& entry, const ShortText& value, bool isDefault) {
  entry.definition = value;
  entry.addresses.clear();
  if (!isDefault) {
    const DelimiterSet spaces(kBlanks);
    const int words = fieldCount(value, spaces);
    for (int i = 1; i <= words; ++i) entry.addresses.push_back(splitAddress(fieldAt(value, i, spaces)));
  }
  entry.akaIndex = 0;
  entry.options1 = 0;
  entry.options2 = 0;
  entry.extraOptions = 0;
  entry.maxMsgs = 0;
  entry.daysOld = 0;
  entry.daysRcvd = 0;
  entry.subscribers.clear();
  entry.echoNotify = false;
  entry.netmailNotify = false;
  entry.origin = "---> Tavrino Default Origin <---";
  entry.fromName = "Sysop";
  entry.toName = "All";
  entry.subject = "New areas";
  entry.newAreaType = kNewAreaPassthru;
  entry.allowCreate = false;
  entry.allowDelete = false;
  entry.areaList = "";
  entry.allowCreateUnsecured = false;
}

class ConfigReader {
 public:
  explicit ConfigReader(Run& run) : run_(run), reader_(kConfigBufferSize) {}

  bool read();

 private:
  bool globalKeyword(const ConfigLine& line);
  bool uplinkSection(const ShortText& value);
  // Acts on one line of an uplink section; sets ended at ENDUPLINK.
  bool uplinkKeyword(UplinkEntry& entry, const ConfigLine& line, bool& ended);
  // Reads a number for an uplink field, or ends the run with the message
  // "(line) <what> in <uplink> definition".
  bool uplinkNumber(const UplinkEntry& entry, const ConfigLine& line, std::string_view what,
                    std::int32_t& number);
  ShortText lineMark() const { return "(" + formatNumber(lineNumber_) + ") "; }
  // An error of the file: ends the run, or in a check run is reported and
  // reading goes on.  The result says whether to go on.
  bool fail(const ShortText& message) {
    if (!run_.checking()) return fatalError(run_, message);
    reportProblem(run_, message);
    return true;
  }
  // An address that does not read cleanly (a letter O for a zero would
  // give 0) is an error: mail would go to, or come from, another node.
  bool address(const ShortText& text) {
    if (isCleanAddress(text)) return true;
    return fail(lineMark() + "Address \"" + text + "\" is not zone:net/node[.point]");
  }
  // An error of the uplink section at the line of its keyword (the UPLINK
  // line when the keyword is not there).
  bool sectionError(const UplinkEntry& entry, std::string_view keyword, const ShortText& text) {
    const auto it = entry.keywordLines.find(std::string(keyword));
    const std::int32_t line = it != entry.keywordLines.end() ? it->second : entry.definitionLine;
    return fail("(" + formatNumber(line) + ") " + text);
  }
  // What the whole section must say, once its last line is read.
  bool finishSection(const UplinkEntry& entry);
  // Reads the next line.  A line cut at 255 characters is an error (ended_
  // is set when it ends the run).
  TextReader::Status nextLine(ConfigLine& line);

  Run& run_;
  TextReader reader_;
  std::int32_t lineNumber_ = 0;
  std::int32_t defaultLine_ = 0;
  // Set when an error of a line has ended the run.
  bool ended_ = false;
};

TextReader::Status ConfigReader::nextLine(ConfigLine& line) {
  ShortText raw;
  const TextReader::Status status = reader_.readLine(raw);
  if (status != TextReader::Status::kLine) return status;
  // An editor may begin the file with the UTF-8 byte-order mark.
  if (++lineNumber_ == 1 && raw.view().starts_with(kByteOrderMark)) {
    raw = raw.substr(kByteOrderMark.size());
  }
  line = splitLine(raw);
  // The end of a longer line is lost, and a path or name cut short names
  // something else.  A comment may be as long as it likes.
  if (reader_.lineWasCut() && !line.skipped() &&
      !fail(lineMark() + "Line longer than " +
            formatNumber(static_cast<std::int32_t>(kShortTextMax)) + " characters")) {
    ended_ = true;
  }
  return status;
}

bool ConfigReader::read() {
  const std::string& name = run_.configPath;
  if (const IoResult result = reader_.open(run_.host, name); result != kIoOk) {
    return fatalError(run_, "Could not open configuration file " + ShortText(name),
                      fileDetail(name, result));
  }
  for (;;) {
    ConfigLine line;
    const TextReader::Status status = nextLine(line);
    if (status == TextReader::Status::kEnd) break;
    if (status == TextReader::Status::kError) {
      return fatalError(run_, "Error while reading configuration file " + ShortText(name),
                        fileDetail(name, reader_.error()));
    }
    if (ended_) return false;
    if (line.skipped()) continue;
    if (!globalKeyword(line)) return false;
  }
  (void)reader_.close();

  const Settings& s = run_.settings;
  bool ok = true;
  if (s.badEchoPath.view() == kUnset) ok = fail("BadEcho directory not defined");
  if (ok && s.areaFilePath.view() == kUnset) ok = fail("Path to AREAFILE.GE not defined");
  if (ok && s.netmailPath.view() == kUnset) ok = fail("Netmail directory not defined");
  if (ok && s.mainAddressText.view() == kUnset) ok = fail("You haven't defined your main address");
  return ok;
}

bool ConfigReader::globalKeyword(const ConfigLine& line) {
  Settings& s = run_.settings;
  const std::string_view key = line.keyword.view();
  const ShortText& value = line.value;
  s.keywordLines[line.keyword.str()] = lineNumber_;
  if (key == "AREAFILE") {
    s.areaFilePath = value;
  } else if (key == "LOGNAME") {
    s.logName = value;
  } else if (key == "SYSOPNAME") {
    s.sysopName = value;
  } else if (key == "SUMMARY") {
    s.summaryName = value;
  } else if (key == "ADDRESS") {
    s.mainAddressText = value;
    s.mainAddress = splitAddress(value);
    return address(value);
  } else if (key == "USEBSY") {
    s.useBusyFlag = true;
  } else if (key == "SHORTLOG") {
    s.shortLog = true;
  } else if (key == "CHECKBADUPLINKS") {
    s.checkBadUplinks = true;
  } else if (key == "KILLBADMSG") {
    s.killBadMessages = true;
  } else if (key == "CHECKILLEGAL") {
    s.checkIllegal = true;
    if (upperCased(value).contains("KILL")) s.killIllegal = true;
  } else if (key == "CHECKDUPES") {
    s.checkDupes = true;
  } else if (key == "COMMENT") {
    s.writeComment = true;
  } else if (key == "BINKSTYLE") {
    s.binkleyStyle = true;
  } else if (key == "DEBUG") {
    s.debugLog = true;
  } else if (key == "EXCLUDE") {
    std::int32_t board = 0;
    if (!readNumber(value, board)) {
      return fail(lineMark() + "Invalid value in Exclude keyword - " + value);
    }
    // Boards outside 1 to 200 do not exist; there is nothing to exclude.
    if (board >= 1 && board <= kHudsonBoards) s.excludedBoards[board] = true;
  } else if (key == "NETMAIL") {
    s.netmailPath = value;
  } else if (key == "BADECHO") {
    s.badEchoPath = value;
  } else if (key == "UPLINK") {
    return uplinkSection(value);
  } else {
    // A check run says where; a normal run keeps the message as it stands.
    return fail((run_.checking() ? lineMark() : ShortText()) + "Unknown keyword " + line.keyword +
                " in config");
  }
  return true;
}

bool ConfigReader::uplinkSection(const ShortText& value) {
  Settings& s = run_.settings;
  int index;
  const bool isDefault = upperCased(value).view() == "DEFAULT";
  if (isDefault) {
    index = kDefaultUplink;
    // A second section would quietly change what the first one set.
    if (s.defaultUplinkDefined &&
        !fail(lineMark() + "Second UPLINK DEFAULT section: the first is on line " +
              formatNumber(defaultLine_))) {
      return false;
    }
    if (s.defaultUplinkDefined) {
      index = -1;  // a check run reads the second section on into an entry not kept
    } else {
      defaultLine_ = lineNumber_;
    }
    s.defaultUplinkDefined = true;
  } else {
    if (++s.uplinkCount > kMaxNamedUplinks) {
      if (!fail((run_.checking() ? lineMark() : ShortText()) +
                "Too many uplinks in config. Seems like time to inform author.")) {
        return false;
      }
      // A check run reads the section on into an entry that is not kept.
      --s.uplinkCount;
      index = -1;
    } else {
      index = s.uplinkCount;
    }
  }
  UplinkEntry spare;
  UplinkEntry& entry = index >= 0 ? run_.uplinks[index] : spare;
  startUplinkEntry(entry, value, isDefault);
  entry.definitionLine = lineNumber_;
  if (!isDefault) {
    const DelimiterSet spaces(kBlanks);
    const int words = fieldCount(value, spaces);
    for (int i = 1; i <= words; ++i) {
      const ShortText word = fieldAt(value, i, spaces);
      if (!address(word)) return false;
      // The first section would take every message of the address, and the
      // second one would never be used.
      const NetAddress parsed = splitAddress(word);
      for (int other = 1; other < s.uplinkCount && isCleanAddress(word); ++other) {
        const UplinkEntry& earlier = run_.uplinks[other];
        if (std::find(earlier.addresses.begin(), earlier.addresses.end(), parsed) !=
                earlier.addresses.end() &&
            !fail(lineMark() + "Address " + word + " is in the uplink section of line " +
                  formatNumber(earlier.definitionLine) + " already")) {
          return false;
        }
      }
    }
  }

  for (bool ended = false; !ended;) {
    if (reader_.atEnd()) {
      if (reader_.error() != kIoOk) {
        return ioCheckFailed(run_, IoOp::kRead, reader_.error(), "reading", run_.configPath);
      }
      return fail("Missed EndUplink in Uplink section");
    }
    ConfigLine line;
    const TextReader::Status status = nextLine(line);
    if (status == TextReader::Status::kError) {
      return ioCheckFailed(run_, IoOp::kRead, reader_.error(), "reading", run_.configPath);
    }
    if (status == TextReader::Status::kEnd) {
      return fail("Missed EndUplink in Uplink section");
    }
    if (ended_) return false;
    if (line.skipped()) continue;
    if (!uplinkKeyword(entry, line, ended)) return false;
  }
  return finishSection(entry);
}

bool ConfigReader::finishSection(const UplinkEntry& entry) {
  const ShortText in = " in " + entry.definition + " definition";
  const auto has = [&](std::string_view keyword) {
    return entry.keywordLines.contains(std::string(keyword));
  };
  if (entry.newAreaType == kNewAreaJam &&
      withSeparator(entry.jamPath).size() + kJamNameLength > kMaxJamPathLength &&
      !sectionError(entry, has("JAMPATH") ? "JAMPATH" : "SELECTTYPE",
                    "JAMPATH " + entry.jamPath + in + " leaves no room for a base name of " +
                        formatNumber(static_cast<std::int32_t>(kJamNameLength)) +
                        " characters in the " +
                        formatNumber(static_cast<std::int32_t>(kMaxJamPathLength)) +
                        " characters of AREAFILE.GE")) {
    return false;
  }
  if (!entry.echoNotify) return true;
  // Everything an announcement is made of, so that the first new area does
  // not find out.
  bool ok = true;
  // The keywords of the formats in the table's order: "JAM, SQUISH, FIDO,
  // QBBS or EZYCOM".
  std::vector<std::string_view> keywords;
  for (const MessageBaseFormat& f : messageBaseFormats()) {
    if (f.keyword != nullptr) keywords.emplace_back(f.keyword);
  }
  ShortText keywordList;
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    if (i > 0) keywordList += i + 1 == keywords.size() ? " or " : ", ";
    keywordList += ShortText(keywords[i]);
  }
  const bool named = std::any_of(keywords.begin(), keywords.end(), has);
  const MessageBaseFormat* format = messageBaseFormat(entry.notifyFormat);
  if (!named || format == nullptr) {
    ok = sectionError(entry, "ECHONOTIFY",
                      "ECHONOTIFY" + in + " names no format of the announcement area (" +
                          keywordList + ")");
  } else if (format->areaDigits > 0) {
    const std::int32_t last = format->lastArea;
    if (!has("BOARD")) {
      ok = sectionError(entry, format->keyword, format->keyword + in + " names no BOARD");
    } else if (entry.notifyAreaNumber < 1 || entry.notifyAreaNumber > last) {
      ok = sectionError(entry, "BOARD",
                        "Invalid board number" + in + ": " +
                            formatNumber(entry.notifyAreaNumber) + " is not 1 to " +
                            formatNumber(last));
    }
  }
  if (ok && entry.templateFile.empty()) {
    ok = sectionError(entry, "ECHONOTIFY", "ECHONOTIFY" + in + " names no TEMPLATE");
  }
  if (ok && entry.fromAddressText.empty()) {
    ok = sectionError(entry, has("FROMADDR") ? "FROMADDR" : "ECHONOTIFY",
                      "ECHONOTIFY" + in + " names no FROMADDR for the announcement's MSGID");
  }
  return ok;
}

bool ConfigReader::uplinkNumber(const UplinkEntry& entry, const ConfigLine& line,
                                std::string_view what, std::int32_t& number) {
  if (readNumber(line.value, number)) return true;
  if (!fail(lineMark() + ShortText(what) + " in " + entry.definition + " definition")) return false;
  // Reached only in a check run. The caller stores the number without looking at it again, so it
  // needs a defined value.
  number = 0;
  return true;
}

bool ConfigReader::uplinkKeyword(UplinkEntry& entry, const ConfigLine& line, bool& ended) {
  const std::string_view key = line.keyword.view();
  const ShortText& value = line.value;
  std::int32_t number = 0;
  entry.keywordLines[line.keyword.str()] = lineNumber_;
  if (key == "AKA") {
    if (!uplinkNumber(entry, line, "Invalid aka number", number)) return false;
    entry.akaIndex = static_cast<std::uint8_t>(number);
  } else if (key == "SETORIGIN") {
    if (!uplinkNumber(entry, line, "Invalid origin number", number)) return false;
    entry.originIndex = static_cast<std::uint8_t>(number);
  } else if (key == "OPTIONS") {
    setOptionBits(entry, value, kOptionWords);
  } else if (key == "EXTRAOPT") {
    setOptionBits(entry, value, kExtraOptionWords);
  } else if (key == "GROUP") {
    if (value.size() != 1 || !isLetter(value[0])) {
      return fail(lineMark() + "Invalid group " + value + " in " + entry.definition +
                  " definition: one letter expected");
    }
    entry.group = value[0];
  } else if (key == "MAXMSGS") {
    if (!uplinkNumber(entry, line, "Invalid value of Maxmsgs", number)) return false;
    entry.maxMsgs = static_cast<std::uint16_t>(number);
  } else if (key == "DAYSOLD") {
    if (!uplinkNumber(entry, line, "Invalid value of Daysold", number)) return false;
    entry.daysOld = static_cast<std::uint16_t>(number);
  } else if (key == "DAYSRCVD") {
    if (!uplinkNumber(entry, line, "Invalid value of Daysrcvd", number)) return false;
    entry.daysRcvd = static_cast<std::uint16_t>(number);
  } else if (key == "TEMPLATE") {
    entry.templateFile = value;
  } else if (key == "AREALIST") {
    entry.areaList = value;
  } else if (key == "ALLOWDELETE") {
    entry.allowDelete = true;
  } else if (key == "ALLOWCREATE") {
    entry.allowCreate = true;
  } else if (key == "ALLOWCREATEUNSECURED") {
    entry.allowCreateUnsecured = true;
  } else if (key == "SUBSCRIBE") {
    entry.subscribers.push_back(splitAddress(value));
    return address(value);
  } else if (key == "ECHONOTIFY") {
    entry.echoNotify = true;
  } else if (key == "NETMAILNOTIFY") {
    entry.netmailNotify = true;
  } else if (const MessageBaseFormat* format = messageBaseFormatOfKeyword(key);
             format != nullptr) {
    entry.notifyFormat = format->letter;
  } else if (key == "BOARD") {
    if (!uplinkNumber(entry, line, "Invalid board number", number)) return false;
    entry.notifyBoard = static_cast<std::uint8_t>(number);
    entry.notifyAreaNumber = number;
  } else if (key == "PATH") {
    entry.notifyPath = value;
  } else if (key == "JAMPATH") {
    entry.jamPath = value;
  } else if (key == "ORIGIN") {
    entry.origin = value.substr(0, 60);
  } else if (key == "SUBJ") {
    entry.subject = value.substr(0, 72);
  } else if (key == "FROMNAME") {
    entry.fromName = value.substr(0, 36);
  } else if (key == "TONAME") {
    entry.toName = value.substr(0, 36);
  } else if (key == "FROMADDR") {
    entry.fromAddressText = value;
    entry.fromAddress = splitAddress(value);
    // An empty one is an error only where an announcement needs it.
    if (!value.empty()) return address(value);
  } else if (key == "SELECTTYPE") {
    if (value.view() == "JAM") {
      entry.newAreaType = kNewAreaJam;
    } else if (value.view() == "QBBS") {
      entry.newAreaType = kNewAreaHudson;
    } else {
      // Areas of another kind than the one meant would be created.
      return fail(lineMark() + "SELECTTYPE " + value + " in " + entry.definition +
                  " definition is neither JAM nor QBBS");
    }
  } else if (key == "ENDUPLINK") {
    ended = true;
  } else {
    // A misspelt keyword (SELECTYPE, ENDUPLNK) changes what gets created,
    // and so does a global keyword that belongs before the section.
    return fail(lineMark() + "Unknown keyword " + line.keyword + " in " + entry.definition +
                " definition");
  }
  return true;
}

}  // namespace

// Only a dot inside the last path part starts an extension. In "bin/tavrino.exe" the name starts
// at 4 and the dot is at 11, so ".CFG" gives "bin/tavrino.CFG". In "conf.d/tavrino" the dot at 4
// lies before the name at 7, so the result is "conf.d/tavrino.CFG". With several dots in the name
// only the part from the last one is replaced.
std::string replaceExtension(const std::string& path, const std::string& ext) {
  const std::size_t nameStart = path.find_last_of('/') + 1;  // npos + 1 == 0
  const std::size_t dot = path.find_last_of('.');
  // A dot that begins the name marks a hidden file, not an extension.
  if (dot == std::string::npos || dot <= nameStart) return path + ext;
  return path.substr(0, dot) + ext;
}

// The extension is in capitals, which matters on a file system that tells upper from lower case.
std::string defaultConfigPath(const std::string& programPath) {
  return replaceExtension(programPath, ".CFG");
}

std::string chooseConfigPath(Host& host, const std::string& programPath,
                             const std::string& systemPath) {
  std::string beside = defaultConfigPath(programPath);
  return host.fileExists(beside) ? beside : systemPath;
}

// Needs run.configPath to be set beforehand. On false the run has already ended with its message,
// so the caller has nothing to report.
bool readConfiguration(Run& run) {
  run.console.consoleLine("\x10 Reading Tavrino configuration...");
  return ConfigReader(run).read();
}

}  // namespace tavrino
