#include "app/admission.h"

#include <string_view>
#include <vector>

#include "app/area_file.h"
#include "app/journal.h"
#include "app/logs.h"
#include "app/notify.h"
#include "app/run.h"
#include "base/date_time.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_format.h"

namespace tavrino {

namespace {

constexpr std::size_t kJamNameLength = 8;
// The path field holds the path and at least one byte 0.
constexpr std::size_t kMaxJamPathLength = kAreaPathField - 1;
// Two double bars and a right-pointing triangle.
constexpr std::string_view kArrow = "\xCD\xCD\x10";

DosStamp nowStamp(Run& run) { return stampOf(run.host.now()); }

bool debug(Run& run, const ShortText& text) {
  return !run.settings.debugLog || debugLine(run, text);
}

void forgetSessionArea(Run& run) {
  RunState& state = run.state;
  state.sessionTags.erase(storedTagKey(state.sessionAreas.back().tag));
  state.sessionAreas.pop_back();
  --state.createdCount;
}

// The comment of tag from an area list: upper-cased first word -> the rest
// of the line.  Each list is read once per run; the last matching line wins.
bool lookUpAreaList(Run& run, const ShortText& listName, const ShortText& tag, bool& found,
                    ShortText& comment) {
  auto it = run.areaLists.find(listName.str());
  if (it == run.areaLists.end()) {
    // Read into its place first: the index points into the text's buffer.
    it = run.areaLists.try_emplace(listName.str()).first;
    Run::AreaList& list = it->second;
    if (!readTextLines(run, listName, "Cannot open arealist file ", "Cannot read arealist file ",
                       list.text)) {
      run.areaLists.erase(it);
      return false;
    }
    list.text.forEach([&](std::string_view raw) {
      const ShortText line = trimBoth(ShortText(raw));
      const std::size_t space = line.view().find(' ');
      list.lines[upperCased(line.substr(0, space)).str()] = raw;
    });
  }
  const auto match = it->second.lines.find(tag.str());
  found = match != it->second.lines.end();
  if (found) {
    const ShortText line = trimBoth(ShortText(match->second));
    const std::size_t space = line.view().find(' ');
    comment = space == std::string_view::npos
                  ? ShortText()
                  : trimBoth(line.substr(space + 1)).substr(0, kAreaCommentField);
  }
  return true;
}

// Turns the characters that a file name cannot hold, or that would change
// the path, into "_".
ShortText fileNameComponent(const ShortText& name) {
  ShortText out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = name.byteAt(i);
    out += (c < 0x20 || c == '/' || c == '\\') ? '_' : static_cast<char>(c);
  }
  return out;
}

// The files of the directory of basePath.  Looking each new name up in the
// directory itself would read the whole directory for every name that does
// not exist yet (the lookup ignores case), which grows with the square of
// the number of bases a run creates.  One listing serves every spelling of
// the directory, and it is kept up to date as bases are made.
std::unordered_map<std::string, std::string>& jamDirectoryOf(Run& run, const ShortText& basePath) {
  const std::string dir = directoryOf(basePath.str());
  if (const auto known = run.jamDirectoryByPath.find(dir); known != run.jamDirectoryByPath.end()) {
    return run.jamDirectories[known->second].names;
  }
  FileIdentity identity;
  const bool exists = run.host.fileIdentity(dir.empty() ? "." : dir, identity);
  if (exists) {
    for (std::size_t i = 0; i < run.jamDirectories.size(); ++i) {
      if (sameFile(run.jamDirectories[i].identity, identity)) {
        run.jamDirectoryByPath.emplace(dir, i);
        return run.jamDirectories[i].names;
      }
    }
  }
  Run::JamDirectory listing;
  listing.identity = identity;
  std::vector<std::string> names;
  if (exists && run.host.findFiles(dir, "*", names) == kIoOk) {
    for (std::string& name : names) listing.names.emplace(upperCased(name).str(), std::move(name));
  }
  // A directory that does not exist yet gets a listing of its own, never
  // shared: its identity is unknown.
  run.jamDirectoryByPath.emplace(dir, run.jamDirectories.size());
  run.jamDirectories.push_back(std::move(listing));
  return run.jamDirectories.back().names;
}

constexpr std::string_view kJamExtensions[] = {".jhr", ".jdt", ".jlr", ".jdx"};

bool holdsNothing(Run& run, const ShortText& basePath) {
  bool whole = false;
  return jamBaseHoldsNothing(run, basePath, whole);
}

// The files of an empty base that a run killed while it made them leaves
// behind: no area of the area file has the path, the header file holds at
// most the fixed header, and the others nothing.
bool leftOverJamBase(Run& run, const ShortText& basePath) {
  const std::string dir = directoryOf(basePath.str());
  const std::string base = baseNameOf(basePath.str());
  if (const auto used = run.areaFile.jamBases.find(upperCased(base).str());
      used != run.areaFile.jamBases.end()) {
    // The same directory may be written in many ways.
    FileIdentity here;
    if (!run.host.fileIdentity(dir.empty() ? "." : dir, here)) return false;
    for (const std::string& other : used->second) {
      FileIdentity there;
      if (other == dir ||
          (run.host.fileIdentity(other.empty() ? "." : other, there) && sameFile(here, there))) {
        return false;
      }
    }
  }
  return holdsNothing(run, basePath);
}

}  // namespace

bool jamBaseHoldsNothing(Run& run, const ShortText& basePath, bool& whole) {
  const std::string dir = directoryOf(basePath.str());
  const std::string base = baseNameOf(basePath.str());
  const auto& names = jamDirectoryOf(run, basePath);
  whole = true;
  for (const std::string_view extension : kJamExtensions) {
    const auto found = names.find(upperCased(base + std::string(extension)).str());
    if (found == names.end()) {
      whole = false;
      continue;
    }
    const std::string path = dir + found->second;
    const std::int64_t size = run.host.fileSize(path);
    if (extension == ".jhr" && size != std::int64_t{kJamHeaderSize}) whole = false;
    if (size == 0) continue;
    if (extension != ".jhr" || size > std::int64_t{kJamHeaderSize}) return false;
    // The fixed header of a base without messages as a run writes it, or
    // the start of it that a power cut kept.
    std::string bytes;
    if (readWholeFile(run.host, path, bytes) != kIoOk || bytes.size() > kJamHeaderSize) {
      return false;
    }
    const auto header = emptyJamHeader(0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const bool creationDate = i >= 4 && i < 8;
      if (!creationDate && static_cast<std::uint8_t>(bytes[i]) != header[i]) return false;
    }
  }
  return true;
}

namespace {

// A base name is taken when any of its four files exists under any case: a
// stray text or index file is part of somebody's base too.  The files of an
// interrupted creation are taken over instead.
bool jamBaseExists(Run& run, const ShortText& basePath) {
  const auto& names = jamDirectoryOf(run, basePath);
  const std::string base = baseNameOf(basePath.str());
  for (const std::string_view extension : kJamExtensions) {
    if (names.contains(upperCased(base + std::string(extension)).str())) {
      return !leftOverJamBase(run, basePath);
    }
  }
  return false;
}

// Creates one file of a new JAM base, never over an existing file: the name
// was chosen free, so a file found now belongs to another program.
bool createJamFile(Run& run, const ShortText& basePath, std::string_view extension,
                   std::string_view bytes) {
  auto& names = jamDirectoryOf(run, basePath);
  const std::string fileName = baseNameOf(basePath.str()) + std::string(extension);
  const std::string key = upperCased(fileName).str();
  const std::string name = directoryOf(basePath.str()) + fileName;
  if (run.dryRun()) {
    names.emplace(key, fileName);
    return true;
  }
  std::unique_ptr<File> file;
  // A file found is one of an interrupted creation (makeJamBaseName took
  // the name only so): it is made anew in its place.
  const auto found = names.find(key);
  const std::string path =
      found == names.end() ? name : directoryOf(basePath.str()) + found->second;
  IoResult result = run.host.openFile(path, found == names.end() ? OpenMode::kCreateNew
                                                                 : OpenMode::kCreateExact,
                                      file);
  if (result == kIoOk) {
    run.state.pending.jamFiles.push_back(path);
    names.emplace(key, fileName);
    if (!bytes.empty()) result = file->write(bytes.data(), bytes.size());
  }
  if (result != kIoOk) {
    return fatalError(run, "Error while creating " + ShortText(name), fileDetail(name, result));
  }
  if (const IoResult closed = file->close(); closed != kIoOk) {
    return ioCheckFailed(run, IoOp::kOther, closed, "closing", path);
  }
  return true;
}

ShortText announceKind(const ShortText& tag, const ShortText& sender, const ShortText& kind) {
  return tag + " (" + sender + ") " + ShortText(kArrow) + " " + kind;
}

void logAdding(Run& run, const BadEchoFacts& facts, std::string_view logKind,
               std::string_view summaryKind) {
  const ShortText what = facts.areaTag + " from " + facts.senderText;
  logLine(run, '#', "Adding area " + what + " (" + ShortText(logKind) + ")");
  if (run.settings.hasSummary()) {
    summaryLine(run, "Added area " + what + " (" + ShortText(summaryKind) + ")");
  }
}

}  // namespace

int findUplink(const Run& run, const NetAddress& address) {
  for (int i = 1; i <= run.settings.uplinkCount; ++i) {
    for (const NetAddress& candidate : run.uplinks[i].addresses) {
      if (candidate == address) return i;
    }
  }
  return 0;
}

ShortText makeJamBaseName(Run& run, const ShortText& tag, const ShortText& jamPath) {
  ShortText name;
  for (std::size_t i = 0; i < tag.size() && name.size() < kJamNameLength; ++i) {
    if (tag[i] != '.') name += tag[i];
  }
  name = upperCased(fileNameComponent(name));
  // A tag of dots alone (or none) would leave only the extension: a hidden
  // file that names no base.
  if (name.empty()) name = "_";
  const ShortText dir = withSeparator(jamPath);
  if (!jamBaseExists(run, dir + name)) return dir + name;

  name = extendTo(name, static_cast<int>(kJamNameLength), '0');
  std::string candidate = name.str();
  for (const char suffix : std::string_view(kJamNameSuffixes)) {
    candidate[kJamNameLength - 1] = suffix;
    if (!jamBaseExists(run, dir + ShortText(candidate))) return dir + ShortText(candidate);
  }
  // The stamp changes only every two seconds: a taken stamp name moves on to
  // the next value until one is free.
  DosStamp stamp = nowStamp(run);
  while (jamBaseExists(run, dir + hexOf32(stamp))) ++stamp;
  return dir + hexOf32(stamp);
}

namespace {

jam::FixedHeader emptyFixedHeader(std::uint32_t createdSeconds) {
  jam::FixedHeader fixed;
  fixed.creationDate = createdSeconds;
  fixed.modificationCounter = 1;
  fixed.reserved[0] = 1;
  return fixed;
}

}  // namespace

std::array<std::uint8_t, kJamHeaderSize> emptyJamHeader(std::uint32_t createdSeconds) {
  std::array<std::uint8_t, kJamHeaderSize> header{};
  emptyFixedHeader(createdSeconds).encodeTo(header.data());
  return header;
}

bool createJamFiles(Run& run, const ShortText& basePath) {
  if (run.dryRun()) run.plan.actions.push_back("create the JAM base " + basePath);
  // Taken from now on, as if its record were in the file already.
  run.areaFile.addJamBase(basePath.view());
  const std::string base = basePath.str();
  const IoResult result = createEmptyJamBase(
      base, emptyFixedHeader(static_cast<std::uint32_t>(secondsFromStamp(nowStamp(run)))),
      JamHeaderTurn::kFirst, [&](const std::string& path, std::string_view bytes) {
        // A file that cannot be made has ended the run with its message;
        // the code only stops the creation.
        return createJamFile(run, basePath, std::string_view(path).substr(base.size()), bytes)
                   ? kIoOk
                   : kIoGeneralFailure;
      });
  return result == kIoOk;
}

void takeBackPendingArea(Run& run) {
  PendingArea& pending = run.state.pending;
  if (!pending.active) return;
  const auto say = [&](const ShortText& text) {
    run.console.consoleLine(text);
    if (run.state.logsOpen) logLine(run, '!', text);
  };
  if (pending.announced) {
    say("  The area " + pending.tag + " stays; the next run posts its netmail notice");
    pending = {};
    return;
  }
  bool whole = true;
  const bool anything = pending.recordAppended || !pending.jamFiles.empty();
  if (pending.recordAppended) {
    AreaFileState& area = run.areaFile;
    const IoResult result =
        area.file ? area.file->truncate(pending.areaFileSizeBefore) : kIoBadHandle;
    area.endKnown = false;
    if (result == kIoOk) {
      --run.state.appendedCount;
    } else {
      whole = false;
      say("  The area " + pending.tag + " could not be taken back from " +
          run.settings.areaFilePath + ": " + ShortText(hostReason(result)) +
          (run.journal ? "; the next run posts its notifications" : ""));
    }
  }
  for (const std::string& name : pending.jamFiles) {
    if (const IoResult result = run.host.removeFile(name); result != kIoOk) {
      say("  Could not remove " + ShortText(name) + ": " + ShortText(hostReason(result)));
    }
  }
  if (whole) {
    // The journal may name it still: with its record gone, nothing of it
    // is posted from there.
    if (anything) say("  The area " + pending.tag + " was taken back; the next run creates it again");
  }
  pending = {};
}

ShortText autoAddedComment(Run& run) {
  return "Auto-added by Tavrino on " + dayText(run.host.now().parts);
}

bool admitArea(Run& run, const BadEchoFacts& facts) {
  RunState& state = run.state;
  const Settings& settings = run.settings;

  // An empty tag names no area: a record without a name would only confuse
  // the tosser.
  if (facts.areaTag.empty()) return debug(run, "No area tag. Message skipped.");
  // The record stores the tag through the national upper-case table, so
  // tags that differ only in case are one area.
  const std::string storedTag = storedTagKey(facts.areaTag);
  if (state.sessionTags.contains(storedTag)) {
    return debug(run, "This area was already created at this session");
  }
  if (settings.checkDupes && run.areaFile.knownTags.contains(storedTag)) {
    return debug(run, "Already in AREAFILE.GE");
  }

  state.sessionAreas.push_back({facts.areaTag.substr(0, kAreaTagField),
                                facts.senderText.substr(0, kAreaTagField)});
  state.sessionTags.insert(storedTag);
  ++state.createdCount;

  state.currentUplink = findUplink(run, facts.sender);
  if (state.currentUplink != 0) {
    if (!debug(run, "Uplink found in uplink list... Continuing...")) return false;
  } else if (settings.defaultUplinkDefined) {
    state.currentUplink = kDefaultUplink;
  } else {
    forgetSessionArea(run);
    if (!debug(run, "Unknown uplink. Message stopped.")) return false;
    if (settings.checkBadUplinks) state.unknownUplinks.push_back(facts.sender);
    if (settings.killBadMessages) return deleteMessage(run);
    return true;
  }
  const UplinkEntry& entry = run.uplinks[state.currentUplink];

  if (facts.reasonLine.contains("Security") && !entry.allowCreateUnsecured) {
    forgetSessionArea(run);
    return debug(run, "Refused for security, and the uplink does not allow creating it. "
                      "Message stopped.");
  }

  AreaRecord record;
  setPaddedField(record.tag, nationalUpperText(facts.areaTag));
  // From here on the area is begun: a fatal error takes it back.
  state.pending = {};
  state.pending.active = true;
  state.pending.tag = facts.areaTag;
  if (settings.writeComment) setPaddedField(record.comment, autoAddedComment(run));
  if (!entry.areaList.empty()) {
    bool found = false;
    ShortText comment;
    if (!lookUpAreaList(run, entry.areaList, facts.areaTag, found, comment)) return false;
    if (found) setPaddedField(record.comment, comment);
  }
  record.group = static_cast<std::uint8_t>(entry.group);
  record.options1 = entry.options1;
  record.options2 = entry.options2;
  record.originIndex = entry.originIndex;
  record.akaIndex = entry.akaIndex;
  record.maxMsgs = entry.maxMsgs;
  record.daysOld = entry.daysOld;
  record.daysRcvd = entry.daysRcvd;
  record.extraOptions = entry.extraOptions;

  if (entry.newAreaType == kNewAreaHudson) {
    int board = 1;
    while (board <= kHudsonBoards && run.areaFile.boardUsed[board]) ++board;
    // With every board taken the area stays a passthru area, silently.
    if (board <= kHudsonBoards) {
      record.areaType = kAreaTypeHudson;
      record.boardNumber = static_cast<std::uint16_t>(board);
      run.areaFile.boardUsed[board] = true;
      run.console.consoleLine(
          announceKind(facts.areaTag, facts.senderText, "QBBS, board " + formatNumber(board)));
      logAdding(run, facts, "QBBS", "Hudson");
    }
  } else if (entry.newAreaType == kNewAreaJam) {
    const ShortText basePath = makeJamBaseName(run, facts.areaTag, entry.jamPath);
    if (basePath.size() > kMaxJamPathLength) {
      return fatalError(run, "JAM base path " + basePath + " does not fit the " +
                                 formatNumber(static_cast<std::int32_t>(kMaxJamPathLength)) +
                                 " characters of AREAFILE.GE");
    }
    record.areaType = kAreaTypeJam;
    setPaddedField(record.path, basePath);
    run.console.consoleLine(announceKind(facts.areaTag, facts.senderText, "JAM, ") + basePath);
    logAdding(run, facts, "JAM", "JAM");
    if (!createJamFiles(run, basePath)) return false;
  } else {
    run.console.consoleLine(announceKind(facts.areaTag, facts.senderText, "Passthru"));
    logAdding(run, facts, "Passthru", "Passthru");
  }

  const bool notifies = entry.echoNotify || entry.netmailNotify;
  if (run.dryRun()) {
    run.plan.actions.push_back("append the area " + facts.areaTag + " to " +
                               settings.areaFilePath);
  } else {
    // The journal names the area before its record exists, so that a run
    // killed before the announcement is stored leaves it to the next run.
    if (notifies && !startJournal(run, facts)) return false;
    if (!appendAreaRecord(run, record, facts.sender, entry)) return false;
    ++state.appendedCount;
  }
  PlannedPosts posts;
  if (notifies && !postsFor(run, facts.areaTag, entry, posts)) return false;
  bool announce = entry.echoNotify;
  bool notice = entry.netmailNotify;
  if (posts.carried && !run.dryRun()) {
    bool stored = false;
    if (announce && !announcementStored(run, entry, posts.announcementMsgid, stored)) return false;
    announce = announce && !stored;
    stored = false;
    if (notice && !noticeStored(run, posts.noticeMsgid, stored)) return false;
    notice = notice && !stored;
  }
  if (announce && !announceArea(run, entry, facts, posts.announcementMsgid)) return false;
  state.pending.announced = true;
  if (notice && !notifySysop(run, facts, posts.noticeMsgid)) return false;
  state.pending = {};
  return true;
}

}  // namespace tavrino
