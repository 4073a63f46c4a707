#include "app/logs.h"

#include "app/run.h"

namespace tavrino {

namespace {

ShortText two(int value) { return twoDigits(formatNumber(value)); }

// Appends text and its LF to out.  Texts from outside (tags, sender texts,
// file names) may hold control bytes: each is written as "^" and its
// letter, so that no message can end a log line early or forge one.
void appendLogLine(std::string& out, std::string_view text) {
  // Compared as unsigned, bytes from 0x80 up pass unchanged; a signed char would make them
  // negative and so count them as controls.
  const auto isControl = [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
  };
  // start marks the first byte not yet copied. For "A", LF, "B" the loop appends "A" and "^J", and
  // the tail "B" follows after it.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isControl(text[i])) continue;
    out.append(text.substr(start, i - start));
    out += '^';
    out += static_cast<char>(static_cast<unsigned char>(text[i]) ^ 0x40);  // 0x0A: "J", 0x7F: "?"
    start = i + 1;
  }
  out.append(text.substr(start));
  out += '\n';
}

// Writes one line at once; the result of the write.
IoResult writeLine(File& file, const ShortText& text) {
  std::string line;
  line.reserve(text.size() + 1);
  appendLogLine(line, text.view());
  return file.write(line.data(), line.size());
}

// Opens a log for appending, creating it when it is missing.  Every write
// goes to the end of the file, so two runs that write at the same time never
// overwrite each other's lines.  found tells whether it existed; on failure
// detail is the detail line of the open.
IoResult openForAppend(Host& host, const std::string& name, bool& found,
                       std::unique_ptr<File>& file, ShortText& detail) {
  found = host.fileExists(name);
  const IoResult result = host.openFile(name, OpenMode::kAppendOrCreate, file);
  if (result != kIoOk) {
    // Taken before the look that follows, which makes host calls of its own.
    detail = fileDetail(name, result);
    found = host.fileExists(name);
  }
  return result;
}

}  // namespace

// Covers a run that ends without closeLogs; after closeLogs both files are null and nothing is
// written.
Logs::~Logs() { flush(); }

void Logs::flush() {
  flushTo(main_, mainPending_);
  flushTo(summary_, summaryPending_);
}

void Logs::append(std::unique_ptr<File>& file, std::string& pending, std::string_view line) {
  if (!file) return;
  appendLogLine(pending, line);
  if (pending.size() >= kBufferLimit) flushTo(file, pending);
}

void Logs::flushTo(std::unique_ptr<File>& file, std::string& pending) {
  if (file && !pending.empty()) (void)file->write(pending.data(), pending.size());
  // Cleared whatever the write returned, so a failing log neither stops the run nor lets the
  // buffer grow.
  pending.clear();
}

LocalTime Logs::readClock() {
  const LocalTime now = host_.now();
  lastHundredths_ = now.hundredths;
  return now;
}

// Goes by length alone: "7" becomes "07", while an empty or longer text comes back as it is.
ShortText twoDigits(const ShortText& text) {
  return text.size() == 1 ? ShortText("0") + text : text;
}

ShortText dayText(const DateTimeParts& parts) {
  return two(parts.day) + " " + monthAbbrev(parts.month) + " " + formatNumber(parts.year);
}

ShortText clockText(const DateTimeParts& parts) {
  // The eight-character array below has room for two digits per part, so a larger value takes this
  // slower path.
  if (parts.hour > 99 || parts.minute > 99 || parts.second > 99) {
    return two(parts.hour) + ":" + two(parts.minute) + ":" + two(parts.second);
  }
  const auto digit = [](int value) { return static_cast<char>('0' + value); };
  const char text[8] = {digit(parts.hour / 10),   digit(parts.hour % 10),   ':',
                        digit(parts.minute / 10), digit(parts.minute % 10), ':',
                        digit(parts.second / 10), digit(parts.second % 10)};
  return ShortText(std::string_view(text, sizeof text));
}

bool openMainLog(Run& run) {
  Logs& logs = run.logs;
  const std::string name = run.settings.logName.str();
  bool found = false;
  ShortText detail;
  if (openForAppend(run.host, name, found, logs.main_, detail) != kIoOk) {
    return fatalError(run,
                      found ? "Could not open existing log file"
                            : "Could not create log file - Disk full ?!",
                      detail);
  }
  const DateTimeParts now = logs.readClock().parts;
  const ShortText product = ShortText("Tavrino ") + kVersion + "/" + kPlatformTag;
  const ShortText header =
      run.settings.binkleyStyle
          ? "+ " + two(now.day) + " " + monthAbbrev(now.month) + " " + clockText(now) + " TV  " +
                product + " started"
          : "----------  " + dayText(now) + ", " + product;
  if (const IoResult result = writeLine(*logs.main_, header); result != kIoOk) {
    return ioCheckFailed(run, IoOp::kWrite, result, "writing the log header to", name);
  }
  return true;
}

bool openSummaryLog(Run& run) {
  bool found = false;
  const std::string name = run.settings.summaryName.str();
  ShortText detail;
  if (openForAppend(run.host, name, found, run.logs.summary_, detail) != kIoOk) {
    return fatalError(run,
                      found ? "Could not open existing summary log file"
                            : "Could not create summary log file - Disk full ?!",
                      detail);
  }
  return true;
}

bool openDebugLog(Run& run) {
  if (const IoResult result =
          run.host.openFile(kDebugLogName, OpenMode::kCreate, run.logs.debug_);
      result != kIoOk) {
    return ioCheckFailed(run, IoOp::kWrite, result, "creating", kDebugLogName);
  }
  return true;
}

// True without a debug log, so callers can treat false as the end of the run. Unbuffered, so
// earlier lines are already with the host if the program dies.
bool debugLine(Run& run, const ShortText& text) {
  if (!run.logs.debug_) return true;
  if (const IoResult result = writeLine(*run.logs.debug_, text); result != kIoOk) {
    return ioCheckFailed(run, IoOp::kWrite, result, "writing", kDebugLogName);
  }
  return true;
}

void closeDebugLog(Run& run) {
  if (!run.logs.debug_) return;
  (void)run.logs.debug_->close();
  run.logs.debug_.reset();
}

void logLine(Run& run, char mark, const ShortText& text) {
  if (!run.logs.main_) return;
  const DateTimeParts now = run.logs.readClock().parts;
  ShortText line(std::string_view(&mark, 1));
  line.reserve(kShortTextMax);
  // With mark '#', day 5 and time 9:05:30, this style starts "# 05 ", the month, then "09:05:30
  // TV"; the other gives "# 09:05:30" without a date.
  if (run.settings.binkleyStyle) {
    line.append(" ").append(two(now.day).view()).append(" ").append(monthAbbrev(now.month).view());
    line.append(" ").append(clockText(now).view()).append(" TV   ");
  } else {
    line.append(" ").append(clockText(now).view()).append("  ");
  }
  line.append(text.view());
  Logs::append(run.logs.main_, run.logs.mainPending_, line.view());
}

void summaryLine(Run& run, const ShortText& text) {
  if (!run.logs.summary_) return;
  const DateTimeParts now = run.logs.readClock().parts;
  const ShortText line =
      two(now.day) + " " + monthAbbrev(now.month) + " " + clockText(now) + " " + text;
  Logs::append(run.logs.summary_, run.logs.summaryPending_, line.view());
}

void closeLogs(Run& run) {
  Logs& logs = run.logs;
  // The flag goes before the main log closes, so that a removal that fails
  // is in it.
  removeBusyFlag(run);
  if (logs.main_) {
    if (run.settings.binkleyStyle) {
      logLine(run, '+', " ");
    } else {
      Logs::append(logs.main_, logs.mainPending_, "");
    }
    Logs::flushTo(logs.main_, logs.mainPending_);
    (void)logs.main_->close();
    logs.main_.reset();
  }
  if (logs.summary_) {
    Logs::flushTo(logs.summary_, logs.summaryPending_);
    (void)logs.summary_->close();
    logs.summary_.reset();
  }
  run.state.logsOpen = false;
}

}  // namespace tavrino
