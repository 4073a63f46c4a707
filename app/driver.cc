#include "app/driver.h"

#include <optional>

#include "app/admission.h"
#include "app/area_file.h"
#include "app/bad_echo.h"
#include "app/config.h"
#include "app/logs.h"
#include "app/notify.h"
#include "app/run.h"

namespace tavrino {

namespace {

constexpr const char* kRightsLine =
    "Copyright (c) the Tavrino developers. Free to use, change and pass on.";

struct CommandLine {
  std::vector<std::string> params;
  std::optional<std::string> configPath;
  bool help = false;
  bool version = false;
  ShortText error;
};

// Host options come before the command.
CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  std::size_t i = 0;
  for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
    const std::string& option = args[i];
    if (option == "-c" || option == "--config") {
      if (i + 1 == args.size()) {
        cl.error = "Missing file name after --config";
        return cl;
      }
      cl.configPath = args[++i];
    } else if (option == "-h" || option == "--help") {
      cl.help = true;
    } else if (option == "-V" || option == "--version") {
      cl.version = true;
    } else {
      cl.error = "Unknown option " + ShortText(option);
      return cl;
    }
  }
  cl.params.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return cl;
}

void showBanner(Console& console) {
  console.consoleLine("");
  console.consoleLine(bannerLine());
  console.consoleLine(kRightsLine);
  console.consoleLine("");
}

int showUsage(Console& console) {
  showBanner(console);
  for (const char* line : {"Usage:", "", "   Tavrino <command> [logfilename]", "", "Commands:", "",
                           "   Scan      Scan BadEcho directory and autocreate unknown areas",
                           ""}) {
    console.consoleLine(line);
  }
  return kExitUsage;
}

int finishRun(Run& run, int code, const ShortText& message) {
  run.console.resetTextColour();
  run.console.consoleLine(message);
  closeLogs(run);
  run.console.flush();
  return code;
}

bool makeBusyFlag(Run& run) {
  const std::string& name = run.busyFlagPath;
  if (run.host.fileExists(name)) {
    return fatalError(run, "Other line running Tavrino on your node. Aborted.");
  }
  std::unique_ptr<File> flag;
  if (run.host.openFile(name, OpenMode::kCreate, flag) != kIoOk) {
    return fatalError(run, "Could not create " + ShortText(name));
  }
  (void)flag->close();
  run.state.busyFlagMade = true;
  return true;
}

// One bad-echo message: open, count, scan, admit.
bool handleMessage(Run& run, const std::string& path) {
  RunState& state = run.state;
  state.messageOpen = true;
  run.messagePath = path;
  if (run.host.openFile(path, OpenMode::kReadOnly, run.messageFile) != kIoOk) {
    return fatalError(run, "Could not open message in badecho directory");
  }
  ++state.scannedCount;
  std::uint64_t size = 0;
  if (const IoResult result = run.messageFile->size(size); result != kIoOk) {
    return ioCheckFailed(run, IoOp::kRead, result, "reading", path);
  }
  if (size < kFidoHeaderSize) {
    ++state.cleanedCount;
    return deleteMessage(run);
  }
  BadEchoFacts facts;
  switch (scanMessage(run, facts)) {
    case ScanOutcome::kEnded:
      return false;
    case ScanOutcome::kFacts:
      if (!admitArea(run, facts)) return false;
      break;
    case ScanOutcome::kSkip:
      break;
  }
  return closeMessage(run);
}

// Steps from the configuration to the exit code, once the command is known
// to be SCAN.
int scan(Run& run) {
  Settings& settings = run.settings;
  RunState& state = run.state;
  const auto ended = [&] { return state.exitCode; };

  if (!readConfiguration(run)) return ended();
  if (!openMainLog(run)) return ended();
  if (settings.hasSummary() && !openSummaryLog(run)) return ended();
  state.logsOpen = true;
  if (settings.debugLog && !openDebugLog(run)) return ended();
  run.console.resetTextColour();
  if (settings.useBusyFlag && !makeBusyFlag(run)) return ended();

  if (!openAreaFile(run)) return ended();
  const std::string dir = withBackslash(settings.badEchoPath).str();
  std::vector<std::string> names;
  // A directory that cannot be searched holds no messages.
  if (run.host.findFiles(dir, "*.MSG", names) != kIoOk) names.clear();
  if (!names.empty()) {
    if (!loadKnownAreas(run)) return ended();
    // The lines of every message go out together, at the end of the run.
    run.console.bufferLines();
    for (const std::string& name : names) {
      if (!handleMessage(run, dir + name)) return ended();
    }
  }
  if (!closeAreaFile(run)) return ended();

  if (!state.unknownUplinks.empty() && !reportUnknownUplinks(run)) return ended();
  closeDebugLog(run);
  if (!settings.shortLog) {
    logLine(run, '#', "Total: " + formatNumber(state.scannedCount) + " msgs scanned, " +
                          formatNumber(state.createdCount) + " areas created");
    logLine(run, '#', "       " + formatNumber(state.cleanedCount) + " illegal names cleaned");
  }
  if (state.createdCount == 0) {
    if (settings.shortLog) {
      logLine(run, '#', "Nothing to do");
    } else {
      logLine(run, '.', "Exiting with errorlevel 1");
    }
    return finishRun(run, kExitNothingCreated, "No new areas found");
  }
  if (!writeAreaIndex(run)) return ended();
  if (!settings.shortLog) logLine(run, '.', "Exiting with errorlevel 2");
  return finishRun(run, kExitCreated, "Done!");
}

}  // namespace

int runProgram(const std::vector<std::string>& args, Host& host) {
  Run run(host);
  run.console.initConsole();

  const CommandLine cl = parseCommandLine(args);
  if (!cl.error.empty()) {
    showBanner(run.console);
    fatalError(run, cl.error);
    return run.state.exitCode;
  }
  if (cl.help) return showUsage(run.console);
  if (cl.version) {
    run.console.consoleLine(bannerLine());
    return kExitUsage;
  }
  if (cl.params.empty()) return showUsage(run.console);

  run.settings.logName = cl.params.size() >= 2 ? ShortText(cl.params[1]) : "TAVRINO.LOG";
  showBanner(run.console);
  if (upperCased(cl.params[0]).view() != "SCAN") {
    fatalError(run, "Invalid command given");
    return run.state.exitCode;
  }
  run.console.showDesqviewNotice();

  run.configPath = cl.configPath ? *cl.configPath : defaultConfigPath(host.programPath());
  run.busyFlagPath = replaceExtension(host.resolvePath(run.configPath), ".BSY");
  return scan(run);
}

}  // namespace tavrino
