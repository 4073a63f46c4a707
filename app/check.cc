#include "app/check.h"

#include <string>

#include "app/area_record.h"
#include "app/notify.h"
#include "app/serial.h"
#include "app/run.h"
#include "base/text_reader.h"

namespace tavrino {

namespace {

class Checker {
 public:
  // A checker of a run (SCAN or a dry run) ends the run at the first
  // problem; one of a check run reports every problem.
  explicit Checker(Run& run) : run_(run), host_(run.host), fatal_(!run.checking()) {}

  void checkAll();
  // What every run meets before it writes anything: the directory of the
  // busy flag and the journal, and in a dry run the logs that the real run
  // opens.
  void checkSetup();
  bool stopped() const { return stopped_; }

 private:
  using Lines = std::unordered_map<std::string, std::int32_t>;

  // The keys are upper-case keywords, as the configuration reader stores them. A keyword that was
  // not given yields the fallback, and with the default 0 problem() leaves out the "(line)" mark,
  // as for a log whose name was not configured.
  static std::int32_t lineOf(const Lines& lines, const std::string& keyword,
                             std::int32_t fallback = 0) {
    const auto it = lines.find(keyword);
    return it != lines.end() ? it->second : fallback;
  }

  static ShortText numbered(std::int32_t line, const ShortText& text) {
    return line > 0 ? "(" + formatNumber(line) + ") " + text : text;
  }
  void problem(std::int32_t line, const ShortText& text, const ShortText& detail = {}) {
    if (stopped_) return;
    if (fatal_) {
      stopped_ = true;
      fatalError(run_, numbered(line, text), detail);
      return;
    }
    reportProblem(run_, numbered(line, text));
    if (!detail.empty()) run_.console.consoleLine(detail);
  }
  // Something the run will do that the sysop may want to know before it;
  // not a problem.
  void note(std::int32_t line, const ShortText& text) {
    if (!fatal_) run_.console.consoleLine(numbered(line, "Note: " + text));
  }

  // A directory that must exist and take new files.
  void directory(std::int32_t line, const ShortText& what, const ShortText& path);
  // A file that is written: it, or where it does not exist its directory,
  // must be writable.
  void writableFile(std::int32_t line, const ShortText& what, const ShortText& path);
  // A file the run creates in the directory of the configuration.
  void ownFile(std::int32_t line, const std::string& path);
  // The serial file of the MSGIDs: kept from run to run, so one that exists
  // must take writes, and where there is none its directory.
  void serialFile(std::int32_t line);
  // A text file read whole.
  void textFile(std::int32_t line, const ShortText& what, const ShortText& path);
  void areaFile(std::int32_t line, const ShortText& path);
  void uplink(const UplinkEntry& entry);
  void announcementArea(const UplinkEntry& entry, std::int32_t line, const ShortText& in);

  Run& run_;
  Host& host_;
  bool fatal_;
  bool stopped_ = false;
};

void Checker::directory(std::int32_t line, const ShortText& what, const ShortText& path) {
  // An empty path means the current directory, which also covers a file name without a directory
  // part.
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
  // For a file that exists only its own permission counts; its directory is not looked at, because
  // no new file has to be made there.
  if (host_.fileExists(path.str())) {
    if (!host_.isWritable(path.str())) {
      problem(line, what + " " + path + ": cannot be written (Permission denied)");
    }
    return;
  }
  directory(line, what + " directory of", ShortText(directoryOf(path.str())));
}

void Checker::ownFile(std::int32_t line, const std::string& path) {
  std::string dir = directoryOf(path);
  if (dir.empty()) dir = ".";
  if (const std::string why = creationProblem(host_, dir); !why.empty()) {
    problem(line, "Could not create " + ShortText(path), fileDetail(dir, why));
  }
}

void Checker::serialFile(std::int32_t line) {
  const std::string path = host_.resolvePath(serialPathFor(run_.journalPath));
  if (host_.fileSize(path) >= 0) {
    if (!host_.isWritable(path)) {
      problem(line, "Could not write " + ShortText(path), fileDetail(path, "Permission denied"));
    }
    return;
  }
  ownFile(line, path);
}

void Checker::textFile(std::int32_t line, const ShortText& what, const ShortText& path) {
  TextReader reader;
  if (const IoResult result = reader.open(host_, path.str()); result != kIoOk) {
    problem(line, what + " " + path + ": " + ShortText(hostReason(result)));
    return;
  }
  // The lines are thrown away. Reading to the end brings out errors that a successful open does
  // not show.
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
  // The run puts it right by itself.
  if (const std::string why = areaIndexMismatch(host_, path.str()); !why.empty()) {
    note(line, "AREAFILE " + path + ": its index " + ShortText(areaIndexPath(path.str())) + " " +
                   ShortText(why) + "; the next run rebuilds it");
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
  // An announcement without a TEMPLATE or a FROMADDR is an error of the
  // configuration itself, reported as it is read.
  if (!entry.templateFile.empty()) {
    textFile(lineOf(lines, "TEMPLATE"), "TEMPLATE" + in, entry.templateFile);
  }
  announcementArea(entry, lineOf(lines, "PATH", lineOf(lines, "ECHONOTIFY", start)), in);
}

void Checker::announcementArea(const UplinkEntry& entry, std::int32_t line, const ShortText& in) {
  // The reading refused an entry of no format.
  const MessageBaseFormat* format = announcementFormat(entry);
  if (format == nullptr) return;
  const ShortText kind = format->name;
  // A board that does not exist names no area: the reading said so.
  if (format->areaDigits > 0 &&
      (entry.notifyAreaNumber < 1 || entry.notifyAreaNumber > format->lastArea)) {
    return;
  }
  if (namesABase(entry) && baseNameOf(entry.notifyPath.str()).empty()) {
    problem(line, "PATH" + in + " names no " + kind + " base");
    return;
  }
  const std::string dir = announcementAreaDirectory(entry);
  const ShortText area = "the " + kind + " announcement area " + entry.notifyPath;
  if (!announcementAreaExists(host_, entry)) {
    // The first announcement creates it, with the directories it needs.
    if (const std::string why = creationProblem(host_, dir); !why.empty()) {
      problem(line, "PATH of " + area + in + " cannot be created", fileDetail(dir, why));
    } else {
      note(line, area + " does not exist yet; the first announcement creates it");
    }
    return;
  }
  directory(line, "PATH of the " + kind + " announcement area" + in, ShortText(dir));
  // Its first file, when the base exists already.
  if (namesABase(entry) && !format->files.empty()) {
    const std::string first = entry.notifyPath.str() + format->files.front().name;
    if (host_.fileExists(first) && !host_.isWritable(first)) {
      problem(line, kind + " announcement base " + entry.notifyPath +
                        ": cannot be written (Permission denied)");
    }
  }
}

void Checker::checkSetup() {
  const Settings& s = run_.settings;
  if (s.useBusyFlag) ownFile(lineOf(s.keywordLines, "USEBSY"), run_.busyFlagPath);
  // The journal of the announcements and notices lies beside the busy flag,
  // and so does the serial file of their MSGIDs.
  std::int32_t serialLine = 0;
  for (int i = 1; i <= kDefaultUplink; ++i) {
    const UplinkEntry& entry = run_.uplinks[i];
    if ((i <= s.uplinkCount || (i == kDefaultUplink && s.defaultUplinkDefined)) &&
        (entry.echoNotify || entry.netmailNotify)) {
      const Lines& lines = entry.keywordLines;
      const std::int32_t line =
          lineOf(lines, entry.echoNotify ? "ECHONOTIFY" : "NETMAILNOTIFY", -1);
      ownFile(line, run_.journalPath);
      serialLine = line;
      break;
    }
  }
  // The report of unknown uplinks takes its MSGID from the serial file too.
  if (serialLine == 0 && s.checkBadUplinks) serialLine = lineOf(s.keywordLines, "CHECKBADUPLINKS", -1);
  if (serialLine != 0) serialFile(serialLine);
  if (!run_.dryRun()) return;
  writableFile(lineOf(s.keywordLines, "LOGNAME"), "Main log", s.logName);
  if (s.hasSummary()) writableFile(lineOf(s.keywordLines, "SUMMARY"), "Summary log", s.summaryName);
  if (s.debugLog) writableFile(lineOf(s.keywordLines, "DEBUG"), "Debug log", kDebugLogName);
}

void Checker::checkAll() {
  const Settings& s = run_.settings;
  const Lines& lines = s.keywordLines;
  checkSetup();
  if (s.badEchoPath.view() != kUnset) {
    directory(lineOf(lines, "BADECHO"), "BADECHO directory", s.badEchoPath);
  }
  if (s.areaFilePath.view() != kUnset) areaFile(lineOf(lines, "AREAFILE"), s.areaFilePath);
  if (s.netmailPath.view() != kUnset) {
    directory(lineOf(lines, "NETMAIL"), "NETMAIL directory", s.netmailPath);
  }
  writableFile(lineOf(lines, "LOGNAME"), "Main log", s.logName);
  if (s.hasSummary()) writableFile(lineOf(lines, "SUMMARY"), "Summary log", s.summaryName);
  if (s.debugLog) writableFile(lineOf(lines, "DEBUG"), "Debug log", kDebugLogName);
  for (int i = 1; i <= s.uplinkCount; ++i) uplink(run_.uplinks[i]);
  if (s.defaultUplinkDefined) uplink(run_.uplinks[kDefaultUplink]);
}

}  // namespace

bool checkRunSetup(Run& run) {
  Checker checker(run);
  checker.checkSetup();
  return !checker.stopped();
}

int checkConfiguration(Run& run) {
  Checker(run).checkAll();
  if (run.problemCount == 0) {
    run.console.consoleLine("Configuration check: no problems found");
    // Despite its name, this is the exit code 0 of a check that found nothing.
    return kExitUsage;
  }
  run.console.consoleLine("Configuration check: " + formatNumber(run.problemCount) +
                          (run.problemCount == 1 ? " problem found" : " problems found"));
  return kExitFatal;
}

}  // namespace tavrino
