#include "app/run.h"

#include "app/admission.h"
#include "base/text_reader.h"

namespace tavrino {

namespace {

// A line of a run that is ending: on the console, and with mark "!" in the
// main log when it is open.
void endingLine(Run& run, const ShortText& text) {
  run.console.consoleLine(text);
  if (run.state.logsOpen) logLine(run, '!', text);
}

// What every early end does once its own lines are out: the area begun and
// not announced is taken back, and the index is rebuilt for the records of
// this run that stay.
void cleanUpAfterFailure(Run& run) {
  takeBackPendingArea(run);
  if (run.state.appendedCount > 0 && !run.dryRun() && !run.state.indexing) {
    // A failure here reports its own line through the ending path.
    if (rebuildAreaIndex(run)) endingLine(run, "  AREAFILE.GE index rebuilt for the areas that stay");
  }
}

}  // namespace

ShortText bannerLine() {
  return ShortText("Tavrino ") + kVersion + "/" + kPlatformTag +
         " \x04 GEcho Foremost New Area Manager \x04 Beta version";
}

ShortText fileDetail(const std::string& path, std::string_view reason) {
  return "  " + ShortText(path) + ": " + ShortText(reason);
}

ShortText fileDetail(const std::string& path, IoResult result) {
  return fileDetail(path, hostReason(result));
}

bool fatalError(Run& run, const ShortText& message, const ShortText& detail) {
  if (run.state.ending) {
    // A step of the clean-up failed: say so, the run ends as it was going to.
    endingLine(run, "  " + message);
    if (!detail.empty()) endingLine(run, detail);
    return false;
  }
  run.state.ending = true;
  run.console.consoleLine(message);
  if (!detail.empty()) run.console.consoleLine(detail);
  if (run.state.logsOpen) {
    logLine(run, '!', message);
    if (!detail.empty()) logLine(run, '!', detail);
  }
  cleanUpAfterFailure(run);
  if (run.state.logsOpen) {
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
  // The reason is the failed call's: the lines written below make calls of
  // their own.
  const ShortText detail = fileDetail(path, result);
  const ShortText report = "Runtime error " + formatNumber(code) + ": " + what + " " +
                           ShortText(path) + " failed (" +
                           ShortText(describeIoResult(result)) + ")";
  if (run.state.ending) {
    endingLine(run, "  " + report);
    return false;
  }
  run.state.ending = true;
  endingLine(run, report);
  endingLine(run, detail);
  cleanUpAfterFailure(run);
  if (run.state.logsOpen) {
    logLine(run, '.', "Exiting with errorlevel " + formatNumber(code) + ".");
    closeLogs(run);
  }
  // The busy flag of this run must not outlive it, or it would stop every
  // later run of the node.
  removeBusyFlag(run);
  closeDebugLog(run);
  // What the run logged so far goes out before it ends.
  run.logs.flush();
  run.console.flush();
  run.state.exitCode = code;
  return false;
}

void removeBusyFlag(Run& run) {
  if (!run.state.busyFlagMade) return;
  run.state.busyFlagMade = false;
  const IoResult result = run.host.removeFile(run.busyFlagPath);
  if (result == kIoOk || result == kIoFileNotFound) return;
  const ShortText text = "Could not remove the busy flag " + ShortText(run.busyFlagPath) + ": " +
                         ShortText(hostReason(result));
  run.console.consoleLine(text);
  if (run.state.logsOpen) logLine(run, '!', text);
}

void reportProblem(Run& run, const ShortText& text) {
  run.console.consoleLine(text);
  ++run.problemCount;
}

bool rebuildAreaIndex(Run& run) {
  run.state.indexing = true;
  const bool ok = writeAreaIndex(run);
  run.state.indexing = false;
  return ok;
}

bool readTextLines(Run& run, const ShortText& name, const ShortText& openError,
                   const ShortText& readError, TextLines& lines,
                   bool (*keep)(std::string_view)) {
  TextReader reader;
  if (const IoResult result = reader.open(run.host, name.str()); result != kIoOk) {
    return fatalError(run, openError + name, fileDetail(name.str(), result));
  }
  if (readAllLines(reader, lines, keep) == TextReader::Status::kError) {
    return fatalError(run, readError + name, fileDetail(name.str(), reader.error()));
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
  if (run.dryRun()) {
    run.plan.actions.push_back("delete " + ShortText(run.messagePath));
    return true;
  }
  if (const IoResult result = run.host.removeFile(run.messagePath); result != kIoOk) {
    return ioCheckFailed(run, IoOp::kOther, result, "deleting", run.messagePath);
  }
  return true;
}

}  // namespace tavrino
