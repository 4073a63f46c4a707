#include "app/driver.h"

#include <optional>

#include "app/admission.h"
#include "app/area_file.h"
#include "app/bad_echo.h"
#include "app/check.h"
#include "app/config.h"
#include "app/journal.h"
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
  RunMode mode = RunMode::kScan;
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
    } else if (option == "--check") {
      cl.mode = RunMode::kCheck;
    } else if (option == "-n" || option == "--dry-run") {
      cl.mode = RunMode::kDryRun;
    } else {
      cl.error = "Unknown option " + ShortText(option);
      return cl;
    }
  }
  cl.params.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  // After the command only a log file name may follow: an option there would
  // otherwise be taken for one, and the run would use another configuration
  // than the one asked for.
  for (std::size_t k = 1; k < cl.params.size(); ++k) {
    if (!cl.params[k].empty() && cl.params[k][0] == '-') {
      cl.error = "Options go before the command: " + ShortText(cl.params[k]);
      return cl;
    }
  }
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
                           "",
                           "Options, before the command:",
                           "",
                           "   -c, --config FILE   read FILE instead of the configuration beside the program",
                           "   --check             check the configuration and what it names, write nothing",
                           "   -n, --dry-run       decide the whole scan, write nothing",
                           "   -h, --help          this screen",
                           "   -V, --version       the version line",
                           "",
                           "Exit codes:",
                           "",
                           "   0    usage screen, version, or a check that found no problem",
                           "   1    no new areas found",
                           "   2    new areas created",
                           "   100  a file could not be read",
                           "   101  a file could not be created, written, closed or deleted",
                           "   255  a fatal error, or a check that found problems",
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

// The busy flag holds the process id and the host name of the run that
// made it: "1234 node.example.org".
std::string busyFlagText(Host& host) {
  return std::to_string(host.processId()) + " " + host.hostName() + "\n";
}

// True when the flag text names a process of this host that no longer runs.
// A flag of another host, or one that says nothing readable (as older
// copies leave it: empty), is never stale.
bool staleBusyFlag(Host& host, const std::string& text, std::int64_t& pid) {
  const std::size_t space = text.find(' ');
  if (space == 0 || space == std::string::npos || text.back() != '\n') return false;
  pid = 0;
  for (std::size_t i = 0; i < space; ++i) {
    if (text[i] < '0' || text[i] > '9' || pid > 1'000'000'000) return false;
    pid = pid * 10 + (text[i] - '0');
  }
  const std::string owner = text.substr(space + 1, text.size() - space - 2);
  return !owner.empty() && owner == host.hostName() && !host.processRunning(pid);
}

bool refuseBusy(Run& run) {
  return fatalError(run, "Other line running Tavrino on your node. Aborted.",
                    "  Busy flag " + ShortText(run.busyFlagPath) +
                        ": remove it if no other copy of Tavrino runs");
}

// Puts the flag in place whole: written under no name (or a unique one)
// and then given its name in one step that never replaces an entry, so a
// run killed at any moment leaves no flag or one that names its process,
// never an empty one.  kIoFileExists when another run was first.  named is
// set once the flag is in place, even when a later step fails.
IoResult placeBusyFlag(Run& run, const std::string& name, bool& named) {
  const std::string text = busyFlagText(run.host);
  const std::string dir = directoryOf(name);
  const auto taken = [&](IoResult result) {
    if (result == kIoOk) named = true;
    return result == kIoAccessDenied && run.host.fileSize(name) >= 0 ? kIoFileExists : result;
  };
  std::unique_ptr<File> flag;
  IoResult result = run.host.createUnnamedFile(dir, flag);
  if (result == kIoOk) {
    result = flag->write(text.data(), text.size());
    if (result == kIoOk) result = taken(flag->linkAs(name));
    if (const IoResult closed = flag->close(); result == kIoOk) result = closed;
    return result;
  }
  if (result != kIoNotSupported) return result;
  std::string temp;
  if (result = run.host.createUniqueFile(dir, temp, flag); result != kIoOk) return result;
  result = flag->write(text.data(), text.size());
  if (const IoResult closed = flag->close(); result == kIoOk) result = closed;
  if (result == kIoOk) result = taken(run.host.renameFile(temp, name, true));
  if (result != kIoOk) {
    if (const IoResult removed = run.host.removeFile(temp); removed != kIoOk) {
      run.console.consoleLine("Could not remove " + ShortText(temp) + ": " +
                              ShortText(hostReason(removed)));
    }
  }
  return result;
}

bool makeBusyFlag(Run& run) {
  const std::string& name = run.busyFlagPath;
  // Made exclusively, so two runs that start together cannot both pass.
  // The second round follows the removal of a stale flag.
  for (int round = 0; round < 2; ++round) {
    IoResult result = kIoFileExists;
    if (!run.host.fileExists(name)) {  // under any case of its name
      if (run.dryRun()) return true;   // a dry run makes no flag
      bool named = false;
      result = placeBusyFlag(run, name, named);
      // A flag in place is this run's, and goes at its end, however it ends.
      if (named) run.state.busyFlagMade = true;
    }
    if (result == kIoOk) {
      run.state.busyFlagMade = true;
      return true;
    }
    if (result != kIoFileExists) {
      return fatalError(run, "Could not create " + ShortText(name), fileDetail(name, result));
    }
    std::string text;
    std::int64_t pid = 0;
    if (readWholeFile(run.host, name, text) != kIoOk || !staleBusyFlag(run.host, text, pid)) {
      return refuseBusy(run);
    }
    const ShortText notice = "Removed the stale busy flag " + ShortText(name) + " of process " +
                             ShortText(std::to_string(pid)) + ", which no longer runs";
    if (run.dryRun()) {
      run.plan.actions.push_back("remove the stale busy flag " + ShortText(name));
      return true;
    }
    // Read again just before the removal: a run that replaced the stale flag
    // meanwhile keeps its own.
    std::string again;
    if (readWholeFile(run.host, name, again) != kIoOk || again != text ||
        run.host.removeFile(name) != kIoOk) {
      return refuseBusy(run);
    }
    run.console.consoleLine(notice);
    logLine(run, '#', notice);
  }
  return refuseBusy(run);
}

// The closing list of a dry run: what the real run would have written.
void showPlan(Run& run) {
  if (!run.dryRun()) return;
  run.console.consoleLine("");
  run.console.consoleLine("Dry run: nothing was written. A real run would:");
  if (run.plan.actions.empty()) run.console.consoleLine("   change nothing");
  for (const ShortText& action : run.plan.actions) run.console.consoleLine("   " + action);
  run.console.consoleLine("");
}

// What follows the judging of a message: its area admitted when it may be
// created; false when the run has ended.
bool admitJudged(Run& run, ScanOutcome outcome, const BadEchoFacts& facts) {
  switch (outcome) {
    case ScanOutcome::kEnded:
      return false;
    case ScanOutcome::kFacts:
      return admitArea(run, facts);
    case ScanOutcome::kSkip:
      return true;
  }
  return true;
}

// One bad-echo message: open, count, scan, admit.  A message whose facts
// were read ahead for the journal is judged from them, without a read.
bool handleMessage(Run& run, const std::string& path) {
  RunState& state = run.state;
  run.messagePath = path;
  const std::size_t index = run.badEchoIndex;
  if (index < run.readAhead.size() && run.readAhead[index]) {
    const Run::ReadAheadMessage ahead = std::move(*run.readAhead[index]);
    run.readAhead[index].reset();
    ++state.scannedCount;
    if (run.settings.debugLog && !debugLine(run, "Reading message " + ShortText(path))) {
      return false;
    }
    if (!admitJudged(run, judgeMessage(run, ahead.facts), ahead.facts)) return false;
    if (ahead.closeResult != kIoOk) {
      return ioCheckFailed(run, IoOp::kOther, ahead.closeResult, "closing", path);
    }
    return true;
  }
  state.messageOpen = true;
  if (const IoResult result = run.host.openFile(path, OpenMode::kReadOnly, run.messageFile);
      result != kIoOk) {
    state.messageOpen = false;
    // Another program (the tosser on another line) took it since the
    // listing: it is passed over as if it had not been listed.
    if (result == kIoFileNotFound) return true;
    return fatalError(run, "Could not open message in badecho directory",
                      fileDetail(path, result));
  }
  ++state.scannedCount;
  std::uint64_t size = 0;
  if (const IoResult result = run.messageFile->sizeAtOpen(size); result != kIoOk) {
    return ioCheckFailed(run, IoOp::kRead, result, "reading", path);
  }
  if (size < kFidoHeaderSize) return passOverShortMessage(run, size);
  BadEchoFacts facts;
  const ScanOutcome outcome = scanMessage(run, size, facts);
  return admitJudged(run, outcome, facts) && closeMessage(run);
}

// Steps from the configuration to the exit code, once the command is known
// to be SCAN.
int scan(Run& run) {
  Settings& settings = run.settings;
  RunState& state = run.state;
  const auto ended = [&] { return state.exitCode; };

  if (!readConfiguration(run)) return ended();
  if (run.checking()) return checkConfiguration(run);
  // A set-up that the run would fail on ends it before it writes anything.
  if (!checkRunSetup(run)) return ended();
  // A dry run writes no log: its lines go to the console only.
  if (!run.dryRun()) {
    if (!openMainLog(run)) return ended();
    if (settings.hasSummary() && !openSummaryLog(run)) return ended();
    state.logsOpen = true;
    if (settings.debugLog && !openDebugLog(run)) return ended();
  }
  run.console.resetTextColour();
  if (settings.useBusyFlag && !makeBusyFlag(run)) return ended();

  if (!openAreaFile(run)) return ended();
  if (!postJournaledAreas(run)) return ended();
  // An index that a killed or failed run left behind is made whole again,
  // whether or not this run creates an area.
  std::string why = areaIndexMismatch(run.host, *run.areaFile.file, settings.areaFilePath.str());
  if (why.empty() && state.indexWanted) why = "may lack the areas of an interrupted run";
  if (!why.empty()) {
    const ShortText index = ShortText(areaIndexPath(settings.areaFilePath.str()));
    if (run.dryRun()) {
      run.plan.actions.push_back("rebuild the index " + index + ", which " + ShortText(why));
    } else {
      logLine(run, '#', "Rebuilding the index " + index + ", which " + ShortText(why));
      if (!rebuildAreaIndex(run)) return ended();
    }
  }
  const std::string dir = withSeparator(settings.badEchoPath).str();
  std::vector<std::string> names;
  // A missing bad-echo directory is a mistake of the set-up, not a node
  // with nothing to do.
  std::string searched = settings.badEchoPath.str();
  while (searched.size() > 1 && searched.back() == '/') searched.pop_back();
  if (searched.empty()) searched = ".";
  const ShortText badEchoError = "Cannot read BadEcho directory " + settings.badEchoPath;
  // The search fails for a directory that is missing or is none, with the
  // host's reason.
  if (const IoResult result = run.host.findFiles(dir, "*.MSG", names); result != kIoOk) {
    fatalError(run, badEchoError, fileDetail(searched, result));
    return ended();
  }
  if (!names.empty()) {
    if (!loadKnownAreas(run)) return ended();
    // The lines of every message go out together, at the end of the run.
    run.console.bufferLines();
    run.badEchoDir = dir;
    run.badEchoNames = std::move(names);
    std::string path;
    for (run.badEchoIndex = 0; run.badEchoIndex < run.badEchoNames.size(); ++run.badEchoIndex) {
      path.assign(dir).append(run.badEchoNames[run.badEchoIndex]);
      if (!handleMessage(run, path)) return ended();
    }
  }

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
    if (!finishDurably(run)) return ended();
    showPlan(run);
    return finishRun(run, kExitNothingCreated, "No new areas found");
  }
  if (run.dryRun()) {
    run.plan.actions.push_back("rebuild the index " +
                               ShortText(areaIndexPath(settings.areaFilePath.str())));
  } else if (!rebuildAreaIndex(run)) {
    return ended();
  }
  if (!finishDurably(run)) return ended();
  if (!settings.shortLog) logLine(run, '.', "Exiting with errorlevel 2");
  showPlan(run);
  return finishRun(run, kExitCreated, "Done!");
}

}  // namespace

int runProgram(const std::vector<std::string>& args, Host& host, const ProgramSetup& setup) {
  Run run(host);
  run.lockWaitMs = setup.lockWaitMs;
  run.console.initConsole();

  const CommandLine cl = parseCommandLine(args);
  run.mode = cl.mode;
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
  // A check needs no command.
  if (cl.params.empty() && !run.checking()) return showUsage(run.console);

  run.settings.logName = cl.params.size() >= 2 ? ShortText(cl.params[1]) : "TAVRINO.LOG";
  showBanner(run.console);
  if (!cl.params.empty() && upperCased(cl.params[0]).view() != "SCAN") {
    fatalError(run, "Invalid command given");
    return run.state.exitCode;
  }
  run.configPath = cl.configPath ? *cl.configPath
                                 : chooseConfigPath(host, host.programPath(), setup.systemConfigPath);
  run.busyFlagPath = replaceExtension(host.resolvePath(run.configPath), ".BSY");
  run.journalPath = journalPathFor(host.resolvePath(run.configPath));
  return scan(run);
}

}  // namespace tavrino
