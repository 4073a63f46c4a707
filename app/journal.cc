#include "app/journal.h"

#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "app/admission.h"
#include "app/area_file.h"
#include "app/area_record.h"
#include "app/config.h"
#include "app/logs.h"
#include "app/notify.h"
#include "app/run.h"
#include "app/serial.h"

namespace tavrino {

namespace {

constexpr std::string_view kEntryWord = "AREA";
constexpr std::string_view kHeaderWord = "JOURNAL";
constexpr std::string_view kPostWord = "POST";

bool needsEscape(unsigned char c) { return c <= 0x20 || c == '%' || c == 0x7F; }

void appendEscaped(std::string& out, const ShortText& text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = text.byteAt(i);
    if (needsEscape(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool unescape(std::string_view text, ShortText& out) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = hexDigit(text[i + 1]);
    const int low = hexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (bytes.size() > kShortTextMax) return false;
  out = ShortText(bytes);
  return true;
}

std::string escapedOrDash(const ShortText& text) {
  if (text.empty()) return "-";
  std::string out;
  appendEscaped(out, text);
  return out;
}

bool unescapeOrDash(std::string_view word, ShortText& out) {
  if (word == "-") {
    out = ShortText();
    return true;
  }
  return unescape(word, out) && !out.empty();
}

// The words of a line, at single blanks, without its line end and the
// blanks that padded an older journal's slot.
std::vector<std::string_view> wordsOf(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.remove_suffix(1);
  }
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const std::size_t space = line.find(' ');
    words.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return words;
}

// The uplink entry that notifies about the area of facts, or nullptr.
const UplinkEntry* notifyingUplink(Run& run, const BadEchoFacts& facts) {
  int uplink = findUplink(run, facts.sender);
  if (uplink == 0 && run.settings.defaultUplinkDefined) uplink = kDefaultUplink;
  if (uplink == 0) return nullptr;
  const UplinkEntry& entry = run.uplinks[uplink];
  return entry.echoNotify || entry.netmailNotify ? &entry : nullptr;
}

bool journalFailed(Run& run, IoResult result) {
  return fatalError(run, "Could not write " + ShortText(run.journalPath),
                    fileDetail(run.journalPath, result));
}

// What a journal left by an earlier run says.
struct LeftJournal {
  bool hasHeader = false;
  std::uint64_t areaFileSize = 0;
  std::vector<BadEchoFacts> areas;  // in order, each tag once
  std::unordered_map<std::string, PlannedPosts> posts;
};

LeftJournal parseJournal(const std::string& text) {
  LeftJournal journal;
  std::unordered_set<std::string> seen;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // A line cut by a crash while it was written names nothing.
    if (end == text.size()) break;
    const std::vector<std::string_view> words = wordsOf(line);
    if (words.empty()) continue;
    if (words[0] == kHeaderWord && words.size() == 2) {
      std::uint64_t size = 0;
      const auto [ptr, ec] = std::from_chars(words[1].data(), words[1].data() + words[1].size(), size);
      if (ec == std::errc() && ptr == words[1].data() + words[1].size()) {
        journal.hasHeader = true;
        journal.areaFileSize = size;
      }
    } else if (words[0] == kPostWord && words.size() == 4) {
      ShortText tag;
      PlannedPosts posts;
      if (unescape(words[1], tag) && !tag.empty() &&
          unescapeOrDash(words[2], posts.announcementMsgid) &&
          unescapeOrDash(words[3], posts.noticeMsgid)) {
        journal.posts[storedTagKey(tag)] = posts;
      }
    } else if (BadEchoFacts facts; parseJournalLine(line, facts)) {
      const std::string key = storedTagKey(facts.areaTag);
      if (seen.insert(key).second) journal.areas.push_back(facts);
      // The MSGIDs planned with the area, unless a POST line replaced them.
      PlannedPosts posts;
      if (words.size() == 5 && unescapeOrDash(words[3], posts.announcementMsgid) &&
          unescapeOrDash(words[4], posts.noticeMsgid)) {
        journal.posts.emplace(key, posts);
      }
    }
  }
  return journal;
}

// A power cut that kept only the start of the last record the interrupted
// run appended leaves the area file ending inside a record, beyond the size
// the journal gives: that part is cut off again (its message is still in
// the bad-echo directory and creates the area again).
bool cutTornRecord(Run& run, std::uint64_t sizeBefore) {
  AreaFileState& area = run.areaFile;
  const std::string& path = run.settings.areaFilePath.str();
  std::uint64_t size = 0;
  if (const IoResult result = area.file->size(size); result != kIoOk) {
    return ioCheckFailed(run, IoOp::kRead, result, "reading", path);
  }
  const std::uint64_t span = area.recordSpan();
  if (size < kAreaFileHeaderSize || (size - kAreaFileHeaderSize) % span == 0) return true;
  const std::uint64_t whole = size - (size - kAreaFileHeaderSize) % span;
  if (whole < sizeBefore) return true;  // not that run's record: left to the reader
  if (const IoResult result = area.file->truncate(whole); result != kIoOk) {
    return ioCheckFailed(run, IoOp::kWrite, result, "cutting a torn record off", path);
  }
  area.endKnown = false;
  logLine(run, '#', "Cut the " + ShortText(std::to_string(size - whole)) +
                        " bytes of a record that an interrupted run left torn off " +
                        ShortText(path));
  return true;
}

// The notifications of one area that the journal names, as far as they
// are missing.
bool postMissing(Run& run, const BadEchoFacts& facts, const UplinkEntry& entry,
                 PlannedPosts plan) {
  bool announce = entry.echoNotify;
  bool notice = entry.netmailNotify;
  if (!run.dryRun()) {
    bool stored = false;
    if (announce && !plan.announcementMsgid.empty()) {
      if (!announcementStored(run, entry, plan.announcementMsgid, stored)) return false;
      announce = !stored;
    }
    if (notice && !plan.noticeMsgid.empty()) {
      if (!noticeStored(run, plan.noticeMsgid, stored)) return false;
      notice = !stored;
    }
  }
  if (!announce && !notice) return true;
  const ShortText what = ShortText(announce && notice ? "the notifications"
                                   : announce         ? "the announcement"
                                                      : "the netmail notice") +
                         " of " + facts.areaTag + " from " + facts.senderText;
  run.console.consoleLine("Posting " + what + ", left by an earlier run");
  logLine(run, '#', "Posting " + what + ", left by an earlier run");
  // One that was never planned gets its MSGID now, and the journal names
  // it before it is stored, as in the run that left it.
  bool planned = false;
  if (announce && plan.announcementMsgid.empty()) {
    if (!nextAnnouncementMsgid(run, entry, plan.announcementMsgid)) return false;
    planned = true;
  }
  if (notice && plan.noticeMsgid.empty()) {
    if (!nextNoticeMsgid(run, plan.noticeMsgid)) return false;
    planned = true;
  }
  if (planned && !run.dryRun() && !journalPosts(run, facts.areaTag, plan)) return false;
  if (announce && !announceArea(run, entry, facts, plan.announcementMsgid)) return false;
  if (notice && !notifySysop(run, facts, plan.noticeMsgid)) return false;
  return true;
}

}  // namespace

std::string journalPathFor(const std::string& configPath) {
  return replaceExtension(configPath, ".PND");
}

std::string journalLine(const BadEchoFacts& facts) {
  std::string line(kEntryWord);
  line += ' ';
  appendEscaped(line, facts.areaTag);
  line += ' ';
  appendEscaped(line, facts.senderText);
  line += '\n';
  return line;
}

bool parseJournalLine(const std::string& line, BadEchoFacts& facts) {
  const std::vector<std::string_view> words = wordsOf(line);
  if ((words.size() != 3 && words.size() != 5) || words[0] != kEntryWord) return false;
  if (!unescape(words[1], facts.areaTag) || !unescape(words[2], facts.senderText) ||
      facts.areaTag.empty()) {
    return false;
  }
  facts.sender = splitAddress(facts.senderText);
  facts.reasonLine = "-";
  return true;
}

bool startJournal(Run& run, const BadEchoFacts& facts) {
  if (run.journal) return true;
  readAheadMessages(run);
  std::uint64_t areaFileSize = 0;
  if (const IoResult result = run.areaFile.file->size(areaFileSize); result != kIoOk) {
    return ioCheckFailed(run, IoOp::kRead, result, "reading", run.settings.areaFilePath.str());
  }
  std::string text(kHeaderWord);
  text += ' ';
  text += std::to_string(areaFileSize);
  text += '\n';
  // Each area with the MSGIDs its posts will carry, planned now: the run
  // needs no journal write of its own per area.  An area is planned once,
  // with the first message that names it.
  run.plannedSerials.assign(run.badEchoNames.size(), {});
  std::vector<std::pair<std::size_t, const UplinkEntry*>> areas;
  if (const UplinkEntry* entry = notifyingUplink(run, facts)) {
    areas.emplace_back(run.badEchoIndex, entry);
  }
  for (std::size_t i = 0; i < run.readAhead.size(); ++i) {
    const std::optional<Run::ReadAheadMessage>& later = run.readAhead[i];
    if (!later || !asksForNewArea(later->facts) || later->facts.areaTag.empty()) continue;
    if (const UplinkEntry* entry = notifyingUplink(run, later->facts)) {
      areas.emplace_back(i, entry);
    }
  }
  // Their serials in one reservation, with one more for the report of
  // unknown uplinks; it is on the disk before the journal, and so before
  // any message that carries one of them.
  if (!reserveSerials(run, static_cast<std::uint32_t>(2 * areas.size() + 1))) return false;
  std::unordered_set<std::string> planned;
  for (const auto& [index, entry] : areas) {
    const BadEchoFacts& area = index == run.badEchoIndex ? facts : run.readAhead[index]->facts;
    const std::string key = storedTagKey(area.areaTag);
    if (!planned.insert(key).second) continue;
    Run::PlannedSerials& serials = run.plannedSerials[index];
    PlannedPosts posts;
    if (const auto carried = run.carriedPosts.find(key); carried != run.carriedPosts.end()) {
      // Planned by the interrupted run already: named again as they are.
      posts = carried->second;
    } else if (entry->echoNotify) {
      if (!nextMsgidSerial(run, serials.announcement)) return false;
      posts.announcementMsgid = announcementMsgid(*entry, serials.announcement);
    }
    if (!posts.carried && entry->netmailNotify) {
      if (!nextMsgidSerial(run, serials.notice)) return false;
      posts.noticeMsgid = noticeMsgid(run, serials.notice);
    }
    text += journalLine(area);
    text.back() = ' ';
    text += escapedOrDash(posts.announcementMsgid);
    text += ' ';
    text += escapedOrDash(posts.noticeMsgid);
    text += '\n';
  }
  if (const IoResult result = run.host.openFile(run.journalPath, OpenMode::kCreate, run.journal);
      result != kIoOk) {
    return fatalError(run, "Could not create " + ShortText(run.journalPath),
                      fileDetail(run.journalPath, result));
  }
  // The run's first sync point: the journal and its name on the disk
  // before any record it protects.
  IoResult result = run.journal->writeAt(0, text.data(), text.size());
  if (result == kIoOk) result = run.journal->syncData();
  if (result == kIoOk) result = run.host.syncDirectory(directoryOf(run.journalPath));
  if (result != kIoOk) return journalFailed(run, result);
  run.journalEnd = text.size();
  return true;
}

bool postsFor(Run& run, const ShortText& tag, const UplinkEntry& entry, PlannedPosts& posts) {
  posts = PlannedPosts{};
  if (const auto carried = run.carriedPosts.find(storedTagKey(tag));
      carried != run.carriedPosts.end()) {
    posts = std::move(carried->second);
    run.carriedPosts.erase(carried);
    // One the interrupted run did not plan gets its MSGID now.
    const bool announcement = entry.echoNotify && posts.announcementMsgid.empty();
    const bool notice = entry.netmailNotify && posts.noticeMsgid.empty();
    if (announcement && !nextAnnouncementMsgid(run, entry, posts.announcementMsgid)) return false;
    if (notice && !nextNoticeMsgid(run, posts.noticeMsgid)) return false;
    return !(announcement || notice) || run.dryRun() || journalPosts(run, tag, posts);
  }
  if (run.badEchoIndex < run.plannedSerials.size()) {
    Run::PlannedSerials& serials = run.plannedSerials[run.badEchoIndex];
    if (serials.announcement != 0 || serials.notice != 0) {
      if (serials.announcement != 0) {
        posts.announcementMsgid = announcementMsgid(entry, serials.announcement);
      }
      if (serials.notice != 0) posts.noticeMsgid = noticeMsgid(run, serials.notice);
      serials = {};
      return true;
    }
  }
  if (entry.echoNotify && !nextAnnouncementMsgid(run, entry, posts.announcementMsgid)) {
    return false;
  }
  if (entry.netmailNotify && !nextNoticeMsgid(run, posts.noticeMsgid)) return false;
  return run.dryRun() || journalPosts(run, tag, posts);
}

bool journalPosts(Run& run, const ShortText& tag, const PlannedPosts& posts) {
  if (!run.journal) return true;
  std::string line(kPostWord);
  line += ' ';
  appendEscaped(line, tag);
  line += ' ';
  line += escapedOrDash(posts.announcementMsgid);
  line += ' ';
  line += escapedOrDash(posts.noticeMsgid);
  line += '\n';
  if (const IoResult result = run.journal->writeAt(run.journalEnd, line.data(), line.size());
      result != kIoOk) {
    return journalFailed(run, result);
  }
  run.journalEnd += line.size();
  return true;
}

namespace {

// Everything the run wrote flushed once, then the journal removed.
bool flushAndRemoveJournal(Run& run) {
  if (!closeAnnouncementAreas(run)) return false;
  // The run's second sync point: everything it wrote, then the journal
  // that protected it can go.
  if (const IoResult result = run.host.syncWritten(); result != kIoOk) {
    return ioCheckFailed(run, IoOp::kWrite, result, "flushing the files written by this run to",
                         "the disk");
  }
  if (!run.journal) return true;
  (void)run.journal->close();
  run.journal.reset();
  if (const IoResult result = run.host.removeFile(run.journalPath);
      result != kIoOk && result != kIoFileNotFound) {
    const ShortText text = "Could not remove the journal " + ShortText(run.journalPath) + " (" +
                           ShortText(hostReason(result)) +
                           "); the next run finds what it names stored";
    run.console.consoleLine(text);
    logLine(run, '!', text);
  }
  return true;
}

}  // namespace

bool finishDurably(Run& run) {
  if (!run.dryRun() && !run.checking() && !flushAndRemoveJournal(run)) return false;
  // The lock of the area file goes last: a run that starts now finds no
  // journal of this one and every area it created.
  return closeAreaFile(run);
}

bool postJournaledAreas(Run& run) {
  std::string text;
  if (readWholeFile(run.host, run.journalPath, text) != kIoOk) return true;
  const LeftJournal left = parseJournal(text);
  if (left.areas.empty()) {
    // Left by a run that ended before anything needed it.
    if (!run.dryRun()) (void)run.host.removeFile(run.journalPath);
    return true;
  }
  // The areas of the journal that its run appended: those beyond the size
  // it gives.  An older journal gives none: every area of the file counts.
  std::unordered_set<std::string> appended;
  if (left.hasHeader && !run.dryRun() && !cutTornRecord(run, left.areaFileSize)) return false;
  if (left.hasHeader) {
    std::vector<std::string> jamPaths;
    if (!readAreaTagsFrom(run, left.areaFileSize, appended, &jamPaths)) return false;
    // That run may have ended before it indexed them.
    if (!appended.empty()) run.state.indexWanted = true;
    // And a power cut may have kept a record and lost files of its base.
    for (const std::string& path : jamPaths) {
      bool whole = false;
      if (!jamBaseHoldsNothing(run, path, whole) || whole) continue;
      if (run.dryRun()) {
        run.plan.actions.push_back("make the JAM base " + ShortText(path) + " whole again");
        continue;
      }
      logLine(run, '#', "Making the JAM base " + ShortText(path) +
                            ", which an interrupted run left without all its files, whole again");
      if (!createJamFiles(run, path)) return false;
    }
  } else if (!loadKnownAreas(run)) {
    return false;
  }
  if (!run.dryRun()) {
    if (const IoResult result = run.host.openFile(run.journalPath, OpenMode::kReadWrite, run.journal);
        result != kIoOk) {
      return fatalError(run, "Could not open " + ShortText(run.journalPath),
                        fileDetail(run.journalPath, result));
    }
    run.journalEnd = text.size();
  }
  for (const BadEchoFacts& facts : left.areas) {
    const std::string key = storedTagKey(facts.areaTag);
    if (left.hasHeader ? !appended.contains(key) : !run.areaFile.knownTags.contains(key)) {
      // The earlier run ended before the record was appended, took it back,
      // or lost it to a power cut that kept its posts: the bad-echo message
      // is still there and creates the area in this run, which posts only
      // what is not found under the MSGIDs planned for it.
      if (const auto plan = left.posts.find(key); plan != left.posts.end()) {
        PlannedPosts carried = plan->second;
        carried.carried = true;
        run.carriedPosts.emplace(key, std::move(carried));
      }
      continue;
    }
    const UplinkEntry* entry = notifyingUplink(run, facts);
    if (entry == nullptr) continue;
    const auto plan = left.posts.find(key);
    if (!postMissing(run, facts, *entry, plan == left.posts.end() ? PlannedPosts{} : plan->second)) {
      return false;
    }
  }
  if (run.dryRun()) return true;
  // What this replay posted is made durable before the journal that names
  // it goes; this run writes a journal of its own later.
  return flushAndRemoveJournal(run);
}

}  // namespace tavrino
