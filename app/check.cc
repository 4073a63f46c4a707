#include "app/check.h"

#include <string>

#include "app/area_record.h"
#include "app/run.h"
#include "base/text_reader.h"

namespace tavrino {

namespace {

class Checker {
 public:
  explicit Checker(Run& run) : run_(run), host_(run.host) {}

  void checkAll();

 private:
  using Lines = std::unordered_map<std::string, std::int32_t>;

  static std::int32_t lineOf(const Lines& lines, const std::string& keyword,
                             std::int32_t fallback = 0) {
    const auto it = lines.find(keyword);
    return it != lines.end() ? it->second : fallback;
  }

  void problem(std::int32_t line, const ShortText& text) {
    reportProblem(run_, line > 0 ? "(" + formatNumber(line) + ") " + text : text);
  }

  // A directory that must exist and take new files.
  void directory(std::int32_t line, const ShortText& what, const ShortText& path);
  // A file that is written: it, or where it does not exist its directory,
  // must be writable.
  void writableFile(std::int32_t line, const ShortText& what, const ShortText& path);
  // A text file read whole.
  void textFile(std::int32_t line, const ShortText& what, const ShortText& path);
  void areaFile(std::int32_t line, const ShortText& path);
  void uplink(const UplinkEntry& entry);

  Run& run_;
  Host& host_;
};

void Checker::directory(std::int32_t line, const ShortText& what, const ShortText& path) {
  const std::string dir = path.empty() ? "." : path.str();
  if (!host_.directoryExists(dir)) {
    const bool present = host_.fileSize(dir) >= 0;
    problem(line, what + " " + ShortText(dir) + ": " +
                      (present ? "Not a directory" : "No such directory"));
  } else if (!host_.isWritable(dir)) {
    problem(line, what + " " + ShortText(dir) + ": cannot be written (Permission denied)");
  }
}

void Checker::writableFile(std::int32_t line, const ShortText& what, const ShortText& path) {
  if (host_.fileExists(path.str())) {
    if (!host_.isWritable(path.str())) {
      problem(line, what + " " + path + ": cannot be written (Permission denied)");
    }
    return;
  }
  directory(line, what + " directory of", ShortText(directoryOf(path.str())));
}

void Checker::textFile(std::int32_t line, const ShortText& what, const ShortText& path) {
  TextReader reader;
  if (const IoResult result = reader.open(host_, path.str()); result != kIoOk) {
    problem(line, what + " " + path + ": " + ShortText(hostReason(result)));
    return;
  }
  for (ShortText text;;) {
    const TextReader::Status status = reader.readLine(text);
    if (status == TextReader::Status::kEnd) break;
    if (status == TextReader::Status::kError) {
      problem(line, what + " " + path + ": " + ShortText(hostReason(reader.error())));
      break;
    }
  }
  (void)reader.close();
}

void Checker::areaFile(std::int32_t line, const ShortText& path) {
  std::unique_ptr<File> file;
  if (const IoResult result = host_.openFile(path.str(), OpenMode::kReadOnly, file);
      result != kIoOk) {
    problem(line, "AREAFILE " + path + ": " + ShortText(hostReason(result)));
    return;
  }
  std::uint8_t header[kAreaFileHeaderSize];
  std::size_t got = 0;
  std::uint64_t size = 0;
  if (file->read(header, sizeof header, got) != kIoOk || got != sizeof header ||
      file->size(size) != kIoOk) {
    problem(line, "AREAFILE " + path + ": shorter than its 6-byte header");
    return;
  }
  const std::uint64_t span =
      kAreaRecordSize + kAreaConnectionSize * static_cast<std::uint64_t>(maxConnectionsOf(header));
  const std::uint64_t tail = (size - kAreaFileHeaderSize) % span;
  if (tail != 0) {
    problem(line, "AREAFILE " + path + ": ends " + ShortText(std::to_string(tail)) +
                      " bytes into a record of " + ShortText(std::to_string(span)) +
                      " bytes (not a whole number of records)");
  }
  if (!host_.isWritable(path.str())) {
    problem(line, "AREAFILE " + path + ": cannot be written (Permission denied)");
  }
  if (const std::string why = areaIndexMismatch(host_, path.str()); !why.empty()) {
    problem(line, "AREAFILE " + path + ": its index " + ShortText(areaIndexPath(path.str())) +
                      " " + ShortText(why) + "; the next run rebuilds it");
  }
}

void Checker::uplink(const UplinkEntry& entry) {
  const Lines& lines = entry.keywordLines;
  const ShortText in = " in " + entry.definition + " definition";
  const std::int32_t start = entry.definitionLine;
  if (entry.newAreaType == kNewAreaJam) {
    directory(lineOf(lines, "JAMPATH", start), "JAMPATH" + in, entry.jamPath);
  }
  if (!entry.areaList.empty()) textFile(lineOf(lines, "AREALIST"), "AREALIST" + in, entry.areaList);
  if (!entry.echoNotify) return;
  const std::int32_t notifyLine = lineOf(lines, "ECHONOTIFY", start);
  if (entry.templateFile.empty()) {
    problem(notifyLine, "ECHONOTIFY" + in + " names no TEMPLATE");
  } else {
    textFile(lineOf(lines, "TEMPLATE"), "TEMPLATE" + in, entry.templateFile);
  }
  if (entry.fromAddressText.empty()) {
    problem(notifyLine, "ECHONOTIFY" + in + " names no FROMADDR for the announcement's MSGID");
  }
  const std::int32_t pathLine = lineOf(lines, "PATH", notifyLine);
  if (namesABase(entry.notifyFormat)) {
    const bool jam = entry.notifyFormat == kNotifyJam;
    const ShortText kind = jam ? "JAM" : "Squish";
    if (baseNameOf(entry.notifyPath.str()).empty()) {
      problem(pathLine, "PATH" + in + " names no " + kind + " base");
      return;
    }
    directory(pathLine, "PATH of the " + kind + " announcement area" + in,
              ShortText(directoryOf(entry.notifyPath.str())));
    // Its first file, when the base exists already.
    if (const std::string first = entry.notifyPath.str() + (jam ? ".jhr" : ".sqd");
        host_.fileExists(first) && !host_.isWritable(first)) {
      problem(pathLine, kind + " announcement base " + entry.notifyPath +
                            ": cannot be written (Permission denied)");
    }
    return;
  }
  const ShortText kind = entry.notifyFormat == kNotifyFido     ? "Fido"
                         : entry.notifyFormat == kNotifyEzycom ? "Ezycom"
                                                               : "Hudson";
  directory(pathLine, "PATH of the " + kind + " announcement area" + in, entry.notifyPath);
}

void Checker::checkAll() {
  const Settings& s = run_.settings;
  const Lines& lines = s.keywordLines;
  if (s.badEchoPath.view() != kUnset) {
    directory(lineOf(lines, "BADECHO"), "BADECHO directory", s.badEchoPath);
  }
  if (s.areaFilePath.view() != kUnset) areaFile(lineOf(lines, "AREAFILE"), s.areaFilePath);
  if (s.netmailPath.view() != kUnset) {
    directory(lineOf(lines, "NETMAIL"), "NETMAIL directory", s.netmailPath);
  }
  writableFile(lineOf(lines, "LOGNAME"), "Main log", s.logName);
  if (s.hasSummary()) writableFile(lineOf(lines, "SUMMARY"), "Summary log", s.summaryName);
  for (int i = 1; i <= s.uplinkCount; ++i) uplink(run_.uplinks[i]);
  if (s.defaultUplinkDefined) uplink(run_.uplinks[kDefaultUplink]);
}

}  // namespace

int checkConfiguration(Run& run) {
  Checker(run).checkAll();
  if (run.problemCount == 0) {
    run.console.consoleLine("Configuration check: no problems found");
    return kExitUsage;
  }
  run.console.consoleLine("Configuration check: " + formatNumber(run.problemCount) +
                          (run.problemCount == 1 ? " problem found" : " problems found"));
  return kExitFatal;
}

}  // namespace tavrino
