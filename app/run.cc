#include "app/run.h"

#include "base/text_reader.h"

namespace tavrino {

ShortText bannerLine() {
  return ShortText("Tavrino ") + kVersion + "/" + kPlatformTag +
         " \x04 GEcho Foremost New Area Manager \x04 Beta version";
}

bool fatalError(Run& run, const ShortText& message) {
  run.console.consoleLine(message);
  if (run.state.logsOpen) {
    logLine(run, '!', message);
    logLine(run, '.', "Exiting with errorlevel 255.");
    closeLogs(run);
  }
  closeDebugLog(run);
  run.console.flush();
  run.state.exitCode = kExitFatal;
  return false;
}

bool ioCheckFailed(Run& run, IoOp op, IoResult result, const ShortText& what,
                   const std::string& path) {
  const int code = op == IoOp::kRead ? kExitReadFailed : kExitWriteFailed;
  run.console.consoleLine("Runtime error " + formatNumber(code) + ": " + what + " " +
                          ShortText(path) + " failed (" + ShortText(describeIoResult(result)) +
                          ")");
  // The busy flag of this run must not outlive it, or it would stop every
  // later run of the node.
  if (run.state.busyFlagMade) {
    (void)run.host.removeFile(run.busyFlagPath);
    run.state.busyFlagMade = false;
  }
  // What the run logged so far goes out before it ends.
  run.logs.flush();
  run.console.flush();
  run.state.exitCode = code;
  return false;
}

bool readTextLines(Run& run, const ShortText& name, const ShortText& openError,
                   const ShortText& readError, TextLines& lines,
                   bool (*keep)(std::string_view)) {
  TextReader reader;
  if (reader.open(run.host, name.str()) != kIoOk) return fatalError(run, openError + name);
  if (readAllLines(reader, lines, keep) == TextReader::Status::kError) {
    return fatalError(run, readError + name);
  }
  (void)reader.close();
  return true;
}

bool closeMessage(Run& run) {
  if (!run.state.messageOpen) return true;
  run.state.messageOpen = false;
  const IoResult result = run.messageFile->close();
  run.messageFile.reset();
  if (result != kIoOk) return ioCheckFailed(run, IoOp::kOther, result, "closing", run.messagePath);
  return true;
}

bool deleteMessage(Run& run) {
  if (!closeMessage(run)) return false;
  if (const IoResult result = run.host.removeFile(run.messagePath); result != kIoOk) {
    return ioCheckFailed(run, IoOp::kOther, result, "deleting", run.messagePath);
  }
  return true;
}

}  // namespace tavrino
