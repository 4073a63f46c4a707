#include "app/journal.h"

#include "app/admission.h"
#include "app/area_file.h"
#include "app/config.h"
#include "app/logs.h"
#include "app/notify.h"
#include "app/run.h"

namespace tavrino {

namespace {

constexpr std::string_view kEntryWord = "AREA";
// The journal is one slot of this size at the start of the file, written in
// place: its size never changes after the first entry, so forcing an entry
// to disk needs no change of the file's metadata.
constexpr std::size_t kSlotSize = 512;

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

// A line padded with blanks to the slot (a longer one, which the lengths of
// tags and addresses rule out, is written whole).
std::string slotOf(std::string line) {
  if (line.size() < kSlotSize) line.insert(line.size() - 1, kSlotSize - line.size(), ' ');
  return line;
}

bool openJournal(Run& run) {
  if (run.journal) return true;
  // What an earlier run left is posted before this run writes its own.
  if (const IoResult result = run.host.openFile(run.journalPath, OpenMode::kCreate, run.journal);
      result != kIoOk) {
    return fatalError(run, "Could not create " + ShortText(run.journalPath),
                      fileDetail(run.journalPath, result));
  }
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
  std::string_view rest = line;
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) rest.remove_suffix(1);
  if (!rest.starts_with(kEntryWord) || rest.size() <= kEntryWord.size() ||
      rest[kEntryWord.size()] != ' ') {
    return false;
  }
  rest.remove_prefix(kEntryWord.size() + 1);
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return false;
  if (!unescape(rest.substr(0, space), facts.areaTag) ||
      !unescape(rest.substr(space + 1), facts.senderText) || facts.areaTag.empty()) {
    return false;
  }
  facts.sender = splitAddress(facts.senderText);
  facts.reasonLine = "-";
  return true;
}

bool journalArea(Run& run, const BadEchoFacts& facts) {
  if (!openJournal(run)) return false;
  const std::string slot = slotOf(journalLine(facts));
  IoResult result = run.journal->writeAt(0, slot.data(), slot.size());
  if (result == kIoOk) result = run.journal->syncData();
  if (result != kIoOk) {
    return fatalError(run, "Could not write " + ShortText(run.journalPath),
                      fileDetail(run.journalPath, result));
  }
  return true;
}

void clearJournal(Run& run) {
  if (!run.journal) return;
  const std::string blank = slotOf("\n");
  (void)run.journal->writeAt(0, blank.data(), blank.size());
}

void closeJournal(Run& run) {
  if (!run.journal) return;
  (void)run.journal->close();
  run.journal.reset();
  (void)run.host.removeFile(run.journalPath);
}

bool postJournaledAreas(Run& run) {
  std::string text;
  if (readWholeFile(run.host, run.journalPath, text) != kIoOk) return true;
  std::vector<BadEchoFacts> entries;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    BadEchoFacts facts;
    // A line cut by a crash while it was written names nothing.
    if (parseJournalLine(text.substr(start, end - start), facts)) entries.push_back(facts);
    start = end + 1;
  }
  if (entries.empty()) {
    // Emptied by a run that ended early with nothing pending.
    if (!run.dryRun()) (void)run.host.removeFile(run.journalPath);
    return true;
  }
  if (!loadKnownAreas(run)) return false;
  for (const BadEchoFacts& facts : entries) {
    const ShortText what = facts.areaTag + " from " + facts.senderText;
    if (!run.areaFile.knownTags.contains(storedTagKey(facts.areaTag))) {
      // The earlier run ended before the record was appended; the bad-echo
      // message is still there and creates the area in this run.
      continue;
    }
    int uplink = findUplink(run, facts.sender);
    if (uplink == 0 && run.settings.defaultUplinkDefined) uplink = kDefaultUplink;
    if (uplink == 0) continue;
    const UplinkEntry& entry = run.uplinks[uplink];
    run.console.consoleLine("Posting the notifications of " + what + ", left by an earlier run");
    logLine(run, '#', "Posting the notifications of " + what + ", left by an earlier run");
    if (entry.echoNotify && !announceArea(run, entry, facts)) return false;
    if (entry.netmailNotify && !notifySysop(run, facts)) return false;
  }
  if (run.dryRun()) return true;
  if (!openJournal(run)) return false;
  clearJournal(run);
  return true;
}

}  // namespace tavrino
