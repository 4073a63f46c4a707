// The main log, the summary log and the debug log.
//
// The main log is appended to from run to run: a session header, one line
// per event, a session footer, in the default style or the BINKSTYLE style.
// The summary log gets one line per area created; the debug log traces the
// decisions on every bad-echo message and is rewritten on every run.  Logs
// are written with LF line ends.

#ifndef TAVRINO_APP_LOGS_H_
#define TAVRINO_APP_LOGS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/date_time.h"
#include "base/host.h"
#include "base/short_text.h"

namespace tavrino {

class Run;

inline constexpr const char* kDebugLogName = "TAVRINO.DBG";

// The open log files and the last clock reading.
class Logs {
 public:
  explicit Logs(Host& host) : host_(host) {}
  // Writes the lines still buffered (a run that ended by an I/O check).
  ~Logs();
  Logs(const Logs&) = delete;
  Logs& operator=(const Logs&) = delete;
  // Writes the buffered lines of the main and summary logs.
  void flush();

  // Reads the clock; its hundredths are kept for message identifiers.
  LocalTime readClock();
  std::uint16_t lastHundredths() const { return lastHundredths_; }

 private:
  friend bool openMainLog(Run& run);
  friend bool openSummaryLog(Run& run);
  friend bool openDebugLog(Run& run);
  friend bool debugLine(Run& run, const ShortText& text);
  friend void closeDebugLog(Run& run);
  friend void logLine(Run& run, char mark, const ShortText& text);
  friend void summaryLine(Run& run, const ShortText& text);
  friend void closeLogs(Run& run);

  // Main-log and summary lines go out in large writes: when a buffer is
  // full, when the logs close (at the end of a run and at a fatal error),
  // and at the destructor.  Their write failures are ignored either way.
  static constexpr std::size_t kBufferLimit = 64 * 1024;
  static void append(std::unique_ptr<File>& file, std::string& pending, std::string_view line);
  static void flushTo(std::unique_ptr<File>& file, std::string& pending);

  Host& host_;
  std::unique_ptr<File> main_;
  std::unique_ptr<File> summary_;
  std::string mainPending_;
  std::string summaryPending_;
  std::unique_ptr<File> debug_;
  std::uint16_t lastHundredths_ = 0;
};

// "0" + text when text has exactly one character.
ShortText twoDigits(const ShortText& text);
// DD, Mon, YYYY, HH, MM and SS of a clock reading.
ShortText dayText(const DateTimeParts& parts);
ShortText clockText(const DateTimeParts& parts);  // HH:MM:SS

// Opens or creates the main log and writes the session header.  Ends the
// run on failure.
[[nodiscard]] bool openMainLog(Run& run);
// Opens or creates the summary log.  Ends the run on failure.
[[nodiscard]] bool openSummaryLog(Run& run);
// Creates (or truncates) the debug log.  Ends the run on failure.
[[nodiscard]] bool openDebugLog(Run& run);
// One debug-log line; a failed write ends the run.
[[nodiscard]] bool debugLine(Run& run, const ShortText& text);
void closeDebugLog(Run& run);
// One main-log line with its mark; failures are ignored.
void logLine(Run& run, char mark, const ShortText& text);
// One summary-log line, when there is a summary log; failures are ignored.
void summaryLine(Run& run, const ShortText& text);
// The session footer, closing the logs and removing this run's busy flag.
void closeLogs(Run& run);

}  // namespace tavrino

#endif  // TAVRINO_APP_LOGS_H_
