// The state of one run of the area manager, and the two ways a run ends
// early: a fatal error with its message, and an unmessaged I/O check.
//
// Nothing unwinds.  Every step returns true to go on or false when the run
// has ended; the exit code is then in RunState::exitCode, and the step that
// ended it has already written its messages and closed the logs.

#ifndef TAVRINO_APP_RUN_H_
#define TAVRINO_APP_RUN_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/area_file.h"
#include "app/bad_echo.h"
#include "app/journal.h"
#include "app/console.h"
#include "app/logs.h"
#include "app/settings.h"
#include "base/host.h"
#include "base/net_address.h"
#include "base/short_text.h"
#include "base/tag_set.h"
#include "base/text_reader.h"
#include "msgbase/factory.h"

namespace tavrino {

inline constexpr const char* kVersion = "1.31.Z0614";
inline constexpr const char* kPlatformTag = "LNX";

// Exit codes the calling batch file tests.
inline constexpr int kExitUsage = 0;
inline constexpr int kExitNothingCreated = 1;
inline constexpr int kExitCreated = 2;
inline constexpr int kExitFatal = 255;
// Unmessaged I/O checks.
inline constexpr int kExitReadFailed = 100;
inline constexpr int kExitWriteFailed = 101;

// A run that finds the area file locked by another run waits this long for
// it, trying every kRunLockStepMs: long enough for the usual run of a node
// to end, short enough that a cron job does not pile up behind a run that
// hangs.
inline constexpr unsigned kRunLockWaitMs = 10'000;
inline constexpr unsigned kRunLockStepMs = 100;

struct SessionArea {
  ShortText tag;     // at most 51 characters
  ShortText sender;  // at most 51 characters
};

// An area whose record or JAM files this run has begun to write and whose
// announcement is not stored yet.  A run that ends fatally takes it back, so
// that the next run creates and announces it again.
struct PendingArea {
  bool active = false;
  ShortText tag;
  bool recordAppended = false;
  std::uint64_t areaFileSizeBefore = 0;
  // The files of its new JAM base made so far.
  std::vector<std::string> jamFiles;
  // Set once the announcement is stored: the area then stays, and only its
  // netmail notice can still be lost.
  bool announced = false;
};

// What a dry run would have done, in order, for the closing list.
struct DryRunPlan {
  std::vector<ShortText> actions;
};

struct RunState {
  bool logsOpen = false;
  bool busyFlagMade = false;
  std::int32_t scannedCount = 0;
  std::int32_t cleanedCount = 0;
  std::int32_t createdCount = 0;
  // Areas created in this run, in order, and their tags for lookup.
  std::vector<SessionArea> sessionAreas;
  TagSet sessionTags;
  std::vector<NetAddress> unknownUplinks;
  bool messageOpen = false;
  int currentUplink = 0;
  std::uint32_t lastMsgidSerial = 0;
  int exitCode = 0;
  PendingArea pending;
  // Records appended in this run that stay in the area file: the index is
  // rebuilt for them, even when the run ends fatally.
  std::int32_t appendedCount = 0;
  // Set once the run has begun to end fatally: a failure while it cleans
  // up is reported as a further line and does not end it again.
  bool ending = false;
  // Set while the index is written, so that its own failure is not met by
  // writing it again.
  bool indexing = false;
  // Set when an earlier run appended records and may not have indexed
  // them: the index is rebuilt even where there is none.
  bool indexWanted = false;
};

// How the program was asked to run.
enum class RunMode {
  kScan,    // the normal run
  kDryRun,  // the whole decision, nothing written
  kCheck,   // the configuration and what it names checked, nothing written
};

// Everything a run works with.  Lives for the whole run.
class Run {
 public:
  explicit Run(Host& runHost) : host(runHost), console(runHost), logs(runHost) {}

  Host& host;
  Console console;
  Logs logs;
  Settings settings;
  UplinkTable uplinks;
  RunState state;
  RunMode mode = RunMode::kScan;
  bool dryRun() const { return mode == RunMode::kDryRun; }
  bool checking() const { return mode == RunMode::kCheck; }
  DryRunPlan plan;
  // Problems reported by a check run.
  int problemCount = 0;
  AreaFileState areaFile;
  // The bad-echo message being read, open while state.messageOpen is set.
  std::unique_ptr<File> messageFile;
  std::string messagePath;
  // The read buffer of the bad-echo messages, one for the whole run.
  std::vector<char> messageBuffer;
  // The bad-echo messages in the order they are handled (names in
  // badEchoDir), the one being handled, and the facts of later ones that
  // were read ahead for the journal: those are not read again.
  std::string badEchoDir;
  std::vector<std::string> badEchoNames;
  std::size_t badEchoIndex = 0;
  struct ReadAheadMessage {
    BadEchoFacts facts;
    IoResult closeResult = kIoOk;  // reported in the message's turn
  };
  std::vector<std::optional<ReadAheadMessage>> readAhead;
  std::string configPath;
  std::string busyFlagPath;
  // The journal of the notifications this run posts (journal.h).
  std::string journalPath;
  std::unique_ptr<File> journal;
  // Where the next line of the journal goes.
  std::uint64_t journalEnd = 0;
  // The serials of the MSGIDs that the journal planned for the posts of
  // the area of each bad-echo message (by its place in badEchoNames); 0
  // for none.
  struct PlannedSerials {
    std::uint32_t announcement = 0;
    std::uint32_t notice = 0;
  };
  std::vector<PlannedSerials> plannedSerials;
  // The MSGID serials reserved for this run and not yet handed out, and the
  // file they are reserved from (serial.h).
  struct SerialBlock {
    std::uint32_t next = 0;
    std::uint32_t left = 0;
  };
  SerialBlock serials;
  std::string serialPath;
  // How long the run waits for a lock another run holds on the area file
  // or the serial file before it gives up (exit code 255).
  unsigned lockWaitMs = kRunLockWaitMs;
  // The MSGIDs an interrupted run planned for areas whose record it lost,
  // by storedTagKey: this run uses them again when it creates the area.
  std::unordered_map<std::string, PlannedPosts> carriedPosts;
  // Area lists read so far, by file name: the text in one buffer, and the
  // upper-cased first word of its lines -> the line holding its comment.
  struct AreaList {
    TextLines text;
    std::unordered_map<std::string, std::string_view> lines;
  };
  std::unordered_map<std::string, AreaList> areaLists;
  // Announcement templates read so far, by file name: their lines without
  // the comment lines.
  std::unordered_map<std::string, TextLines> templates;
  // The files of the message bases stored into, open from their first
  // message to the end of the run.
  OpenFileCache baseFiles;
  // The announcement areas posted into, open from their first post to the
  // end of the run, by identifier (after baseFiles: closed before it goes).
  std::unordered_map<std::string, BaseHandle> announcementAreas;
  // The files of each JAM directory, read once per run and kept up to date
  // as bases are created: upper-cased name -> the name as spelled.  Keyed by
  // the directory's identity, so that two spellings of one directory
  // ("./jam" and "jam") share one listing.
  struct JamDirectory {
    FileIdentity identity;
    std::unordered_map<std::string, std::string> names;
  };
  std::vector<JamDirectory> jamDirectories;
  std::unordered_map<std::string, std::size_t> jamDirectoryByPath;
};

// Ends the run with exit code 255: the message on the console, and when the
// logs are open, in the main log with the exit line, then the logs closed.
// detail, when given, is a second line after the message (the file and the
// host's reason).  An area begun and not yet announced is taken back first,
// and the index is rebuilt for the records of this run that stay.  Always
// returns false.
bool fatalError(Run& run, const ShortText& message, const ShortText& detail = {});

// The second line of an error about a file: "  " + path + ": " + the host's
// reason for result.
ShortText fileDetail(const std::string& path, IoResult result);
ShortText fileDetail(const std::string& path, std::string_view reason);

// Ends the run for a failed file operation that has no message of its own:
// exit code 100 for a read, 101 for anything else, and a run-time error
// report on the console naming what failed, followed by the file and the
// host's reason; the same two lines go to the main log when it is open, so
// that an unattended run leaves a trace.  Always returns false.
bool ioCheckFailed(Run& run, IoOp op, IoResult result, const ShortText& what,
                   const std::string& path);

// Removes the busy flag this run made, if any; a removal that fails is
// reported on the console and in the main log when it is open.
void removeBusyFlag(Run& run);

// writeAreaIndex, marked as under way for the failure path.
[[nodiscard]] bool rebuildAreaIndex(Run& run);

// One problem found by a check run, on the console.
void reportProblem(Run& run, const ShortText& text);

// All lines of a text file (those keep accepts, when given).  When the file
// cannot be opened or read, the run ends with openError or readError
// followed by the file name.
[[nodiscard]] bool readTextLines(Run& run, const ShortText& name, const ShortText& openError,
                                 const ShortText& readError, TextLines& lines,
                                 bool (*keep)(std::string_view) = nullptr);

// Closes the current bad-echo message; a failure ends the run.
[[nodiscard]] bool closeMessage(Run& run);
// Closes and deletes the current bad-echo message; a failure ends the run.
[[nodiscard]] bool deleteMessage(Run& run);

// The banner line: "Tavrino 1.31.Z0614/LNX " + diamond + ...
ShortText bannerLine();

}  // namespace tavrino

#endif  // TAVRINO_APP_RUN_H_
