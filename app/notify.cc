#include "app/notify.h"

#include <algorithm>
#include <vector>

#include "app/admission.h"
#include "app/logs.h"
#include "app/run.h"
#include "app/serial.h"
#include "base/date_time.h"
#include "msgbase/factory.h"

namespace tavrino {

namespace {

ShortText pidLine() { return ShortText("\x01PID: Tavrino ") + kVersion + "/" + kPlatformTag + "+"; }
ShortText tearLine() { return ShortText("--- Tavrino ") + kVersion + "/" + kPlatformTag + "+"; }

ShortText msgidOf(const ShortText& address, std::uint32_t serial) {
  return address + " " + hexOf32(serial);
}

// What an open or a save of the area found left by an interrupted save and
// put right, for the main log: the sysop need do nothing, but may want to
// know.
void logRepairs(Run& run, MessageBase& base, const ShortText& area) {
  for (const std::string& repair : base.repairs()) {
    logLine(run, '#', "Repaired " + area + ": " + ShortText(repair));
  }
  base.clearRepairs();
}

// Whether the open area holds a message whose MSGID line is msgid: the
// control lines at the start of each text are compared.
bool holdsMsgid(MessageBase& base, const ShortText& msgid) {
  const ShortText wanted = "\x01MSGID: " + msgid;
  for (base.scanFrom(0); base.scanFound(); base.scanForward()) {
    base.loadHeader();
    base.restartText();
    while (!base.textEnded()) {
      const ShortText line = base.nextTextLine(255);
      if (line.size() == 0 || line[0] != '\x01') break;
      if (line == wanted) return true;
    }
  }
  return false;
}

// makeMessageBase, then openBase, whose result tells why an area did not
// open; on any failure the handle is empty.
ResultCode openArea(Run& run, BaseHandle& base, const ShortText& id) {
  if (!makeMessageBase(run.host, base, id)) return kIoGeneralFailure;
  const ResultCode result = base->openBase();
  if (result != 0) base.reset();
  return result;
}

// A base of a format whose location names its files (JAM, Squish) that
// does not open and whose files hold no more than an empty base is what a
// creation cut short by a kill or a power cut left (a data file without
// its index, a header file whose bytes were lost): its files are removed,
// the first one first, so that it can be created again.  False when it is
// no such base or a file stays.
bool removeCutCreation(Run& run, const ShortText& id) {
  const MessageBaseFormat* format = id.empty() ? nullptr : messageBaseFormat(id[0]);
  // Only a format that says what its first file holds when empty tells a
  // cut creation from a base.
  if (format == nullptr || !format->locationNamesFiles || format->files.empty() ||
      format->files.front().emptySize < 0) {
    return false;
  }
  const std::string base = basePathOf(run.host, *format, id.substr(1));
  std::vector<std::string> found;
  for (const BaseFileName& file : format->files) {
    const std::string path = run.host.resolvePath(base + file.name);
    const std::int64_t size = run.host.fileSize(path);
    if (size < 0) continue;
    if (file.emptySize >= 0 && size > file.emptySize) return false;
    found.push_back(path);
  }
  for (const std::string& path : found) {
    if (run.host.removeFile(path) != kIoOk) return false;
  }
  logLine(run, '#', "Removed the files of " + id + ", whose creation was cut short");
  return true;
}

// The announcement area of the identifier, opened at its first use and
// kept for the rest of the run: a base is opened (and, where its format
// checks a base at its first lock, checked) once per run, not once per
// post.  An area that does not exist yet is created (with create: for a
// post) first, with the missing directories of its path, as every format
// creates an empty base; without create (for a search) it is not opened,
// as it holds nothing.  nullptr when it does not open (failure: the result
// of the call that failed).
MessageBase* announcementArea(Run& run, const ShortText& id, bool create, ResultCode& failure) {
  if (const auto open = run.announcementAreas.find(id.str()); open != run.announcementAreas.end()) {
    return open->second.get();
  }
  BaseHandle base;
  failure = kIoGeneralFailure;
  if (!makeMessageBase(run.host, base, id)) return nullptr;
  bool created = false;
  if (!base->baseExists()) {
    if (!create) return nullptr;
    // A format that opens anything (a Fido directory) would only fail at
    // the save: a creation that failed is an area that does not open.
    failure = base->createBase(0, 0);
    created = failure == 0;
    if (!created && !base->baseExists()) return nullptr;
  }
  failure = base->openBase();
  if (failure != 0) {
    if (!create || !removeCutCreation(run, id) || !makeMessageBase(run.host, base, id)) {
      return nullptr;
    }
    created = base->createBase(0, 0) == 0;
    failure = base->openBase();
    if (failure != 0) return nullptr;
  }
  // A new base is made durable before the first message goes into it: a
  // power cut later may lose that message, which the next run posts
  // again, but not the files that say the base exists.
  if (created) {
    failure = base->flushBase();
    if (failure != 0) return nullptr;
  }
  return run.announcementAreas.emplace(id.str(), std::move(base)).first->second.get();
}

bool areaHolds(Run& run, const ShortText& id, const ShortText& msgid, bool& stored) {
  stored = false;
  if (msgid.empty()) return true;
  // An area that does not open holds nothing; posting into it reports why.
  ResultCode failure = 0;
  MessageBase* base = announcementArea(run, id, false, failure);
  if (base == nullptr) return true;
  // What a killed save left is put right under the base's lock before the
  // base is searched (a base with no lock of its own repairs at its open).
  if (base->lockBase()) (void)base->unlockBase();
  logRepairs(run, *base, id);
  stored = holdsMsgid(*base, msgid);
  return true;
}

void setDateAndTime(Run& run, MessageBase& base) {
  const DosStamp now = stampOf(run.host.now());
  base.setDateText(stampDateText(now));
  base.setTimeText(stampTimeText(now));
}

// Why an operation on the message area id failed with result: the host's
// words where a host call failed, else the text of its format for the code.
std::string areaReason(const ShortText& id, ResultCode result) {
  const MessageBaseFormat* format = id.empty() ? nullptr : messageBaseFormat(id[0]);
  return format != nullptr ? resultReason(*format, result) : hostReason(result);
}

// The second line of an error about the message area id (at location)
// that would not open (failure: the result of its open): the reason of the
// call that failed, in the host's words where a host call failed, for the
// directory where that is missing.  A code of the format's own names no
// host reason but the format's text for it.
ShortText areaDetail(Run& run, const ShortText& id, const ShortText& location,
                     ResultCode failure) {
  const MessageBaseFormat* format = id.empty() ? nullptr : messageBaseFormat(id[0]);
  const std::string reason =
      hostErrorOf(failure) != 0 || failure < 100
          ? areaReason(id, failure)
          : "cannot be opened as a message area (result code " + formatNumber(failure).str() +
                (format != nullptr ? ": " + resultText(*format, failure) : "") + ")";
  std::string dir = format != nullptr && format->locationNamesFiles ? directoryOf(location.str())
                                                                    : location.str();
  if (dir.empty()) dir = ".";
  if (!run.host.directoryExists(dir)) return fileDetail(dir, reason);
  return fileDetail(location.str(), reason);
}

// The netmail area is a directory of *.MSG files.
ShortText netmailAreaId(const Settings& settings) { return "F" + settings.netmailPath; }

// Opens the netmail area and starts a notice: kind, MSGID and PID lines.
bool beginNetmail(Run& run, BaseHandle& base, const ShortText& msgid) {
  const Settings& settings = run.settings;
  if (const ResultCode failure = openArea(run, base, netmailAreaId(settings)); failure != 0) {
    return fatalError(run, "Could not open netmail area at " + settings.netmailPath,
                      areaDetail(run, netmailAreaId(settings), settings.netmailPath, failure));
  }
  logRepairs(run, *base, netmailAreaId(settings));
  base->beginNewMessage();
  base->setAreaKind(kAreaKindNetmail);
  base->appendControlLine("\x01MSGID: " + msgid);
  base->appendControlLine(pidLine());
  return true;
}

// Dates, flags and addresses of a notice to the sysop, then save and close.
bool finishNetmail(Run& run, BaseHandle& base) {
  const Settings& settings = run.settings;
  setDateAndTime(run, *base);
  base->setLocalFlag(true);
  base->setExportPending(false);
  base->setReceivedFlag(false);
  base->setPrivateFlag(true);
  base->setSentFlag(false);
  base->setOriginAddress(settings.mainAddress);
  base->setDestinationAddress(settings.mainAddress);
  if (const auto code = base->saveMessage(); code != 0) {
    return fatalError(run, "Error saving netmail notify message",
                      fileDetail(settings.netmailPath.str(),
                                 areaReason(netmailAreaId(settings), code)));
  }
  logRepairs(run, *base, netmailAreaId(settings));
  (void)closeMessageBase(base);
  return true;
}

ShortText wordOf(const ShortText& name, int n) { return fieldAt(name, n, DelimiterSet(" ")); }

}  // namespace

const MessageBaseFormat* announcementFormat(const UplinkEntry& entry) {
  return messageBaseFormat(entry.notifyFormat);
}

bool namesABase(const UplinkEntry& entry) {
  const MessageBaseFormat* format = announcementFormat(entry);
  return format != nullptr && format->locationNamesFiles;
}

ShortText announceAreaId(const UplinkEntry& entry) {
  const MessageBaseFormat* format = announcementFormat(entry);
  if (format == nullptr) return entry.notifyFormat + entry.notifyPath;
  return areaIdentifier(*format, entry.notifyAreaNumber, entry.notifyPath.view());
}

std::string announcementAreaDirectory(const UplinkEntry& entry) {
  const std::string dir =
      namesABase(entry) ? directoryOf(entry.notifyPath.str()) : entry.notifyPath.str();
  return dir.empty() ? "." : dir;
}

std::string creationProblem(Host& host, const std::string& dir) {
  std::string probe = dir.empty() ? "." : dir;
  for (;;) {
    while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
    if (host.directoryExists(probe)) return host.isWritable(probe) ? "" : "Permission denied";
    if (host.fileSize(probe) >= 0) return "Not a directory";
    // The nearest level that exists must take the new ones.
    const std::size_t slash = probe.find_last_of('/');
    probe = slash == std::string::npos ? "." : slash == 0 ? "/" : probe.substr(0, slash);
  }
}

bool announcementAreaExists(Host& host, const UplinkEntry& entry) {
  BaseHandle base;
  return makeMessageBase(host, base, announceAreaId(entry)) && base->baseExists();
}

ShortText fullAddressText(const NetAddress& a) {
  // Each number as a signed 16-bit value, the point always written.
  auto number = [](std::uint16_t v) { return formatNumber(static_cast<std::int16_t>(v)); };
  return number(a.zone) + ":" + number(a.net) + "/" + number(a.node) + "." + number(a.point);
}

TemplateValues templateValues(const UplinkEntry& entry, const BadEchoFacts& facts) {
  // An uplink without a GROUP line has group byte 0, which must not reach
  // the text: a stored Fido message ends at its first 0 byte.
  const ShortText group =
      entry.group != '\0' ? ShortText(std::string(1, entry.group)) : ShortText();
  return TemplateValues{{wordOf(entry.fromName, 1), wordOf(entry.fromName, 2),
                         entry.fromAddressText, wordOf(entry.toName, 1), wordOf(entry.toName, 2),
                         facts.senderText, facts.areaTag, group}};
}

ShortText expandTemplate(const ShortText& line, const TemplateValues& values) {
  // One pass from left to right: the values are not scanned again, and a
  // "%" that starts no placeholder stays as it is, so every line ends.
  const std::string_view text = line.view();
  ShortText out;
  std::size_t copied = 0;
  for (std::size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 1)) {
    if (i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '8') {
      out.append(text.substr(copied, i - copied));
      out += values.values[text[i + 1] - '1'];
      copied = i + 2;
      ++i;
    }
  }
  if (copied == 0) return line;
  out.append(text.substr(copied));
  return out;
}

ShortText expandTemplate(const ShortText& line, const UplinkEntry& entry,
                         const BadEchoFacts& facts) {
  return expandTemplate(line, templateValues(entry, facts));
}

// The lines of a template without its comment lines.  A template is read
// once per run; every announcement of the run uses it.
const TextLines* templateLines(Run& run, const ShortText& name) {
  auto cached = run.templates.find(name.str());
  if (cached == run.templates.end()) {
    TextLines lines;
    if (!readTextLines(run, name, "Error opening template ", "Error reading template ", lines,
                       [](std::string_view line) { return !line.starts_with(';'); })) {
      return nullptr;
    }
    cached = run.templates.emplace(name.str(), std::move(lines)).first;
  }
  return &cached->second;
}

// Every message identifier of the node takes the next serial of the node's
// serial file (serial.h), so that tossers that check duplicates never drop
// a later message.  A dry run reserves nothing: it counts on from the clock.
bool nextMsgidSerial(Run& run, std::uint32_t& serial) {
  if (run.dryRun()) {
    serial = stampOf(run.host.now());
    if (serial <= run.state.lastMsgidSerial) serial = run.state.lastMsgidSerial + 1;
  } else if (!takeSerial(run, serial)) {
    return false;
  }
  run.state.lastMsgidSerial = serial;
  return true;
}

ShortText announcementMsgid(const UplinkEntry& entry, std::uint32_t serial) {
  return msgidOf(entry.fromAddressText, serial);
}

ShortText noticeMsgid(const Run& run, std::uint32_t serial) {
  return msgidOf(run.settings.mainAddressText, serial);
}

bool nextAnnouncementMsgid(Run& run, const UplinkEntry& entry, ShortText& msgid) {
  std::uint32_t serial = 0;
  if (!nextMsgidSerial(run, serial)) return false;
  msgid = announcementMsgid(entry, serial);
  return true;
}

bool nextNoticeMsgid(Run& run, ShortText& msgid) {
  std::uint32_t serial = 0;
  if (!nextMsgidSerial(run, serial)) return false;
  msgid = noticeMsgid(run, serial);
  return true;
}

bool announcementStored(Run& run, const UplinkEntry& entry, const ShortText& msgid,
                        bool& stored) {
  return areaHolds(run, announceAreaId(entry), msgid, stored);
}

bool noticeStored(Run& run, const ShortText& msgid, bool& stored) {
  return areaHolds(run, netmailAreaId(run.settings), msgid, stored);
}

bool announceArea(Run& run, const UplinkEntry& entry, const BadEchoFacts& facts,
                  const ShortText& msgid) {
  const ShortText id = announceAreaId(entry);
  if (run.settings.debugLog && !debugLine(run, "MsgAreaId: " + id)) return false;
  if (run.dryRun()) {
    // The template is read all the same: a real run would fail on it.
    if (templateLines(run, entry.templateFile) == nullptr) return false;
    if (!announcementAreaExists(run.host, entry)) {
      const ShortText create = "create the announcement area " + id;
      if (std::find(run.plan.actions.begin(), run.plan.actions.end(), create) ==
          run.plan.actions.end()) {
        // Where the real run could not create it, it would end here.
        if (const std::string why = creationProblem(run.host, announcementAreaDirectory(entry));
            !why.empty()) {
          return fatalError(run, "Could not open msgarea at " + entry.notifyPath,
                            fileDetail(announcementAreaDirectory(entry), why));
        }
        run.plan.actions.push_back(create);
      }
    }
    run.plan.actions.push_back("announce the area " + facts.areaTag + " in " + id);
    return true;
  }
  ResultCode failure = 0;
  MessageBase* base = announcementArea(run, id, true, failure);
  if (base == nullptr) {
    return fatalError(run, "Could not open msgarea at " + entry.notifyPath,
                      areaDetail(run, id, entry.notifyPath, failure));
  }
  logRepairs(run, *base, id);
  base->beginNewMessage();
  const TextLines* lines = templateLines(run, entry.templateFile);
  if (lines == nullptr) return false;
  base->appendControlLine("\x01MSGID: " + msgid);
  base->appendControlLine(pidLine());
  const TemplateValues values = templateValues(entry, facts);
  lines->forEach([&](std::string_view line) {
    base->appendLine(expandTemplate(ShortText(line), values));
  });
  base->appendLine(tearLine());
  base->appendLine(" * Origin: " + entry.origin + " (" + entry.fromAddressText + ")");
  base->setSenderName(entry.fromName);
  base->setRecipientName(entry.toName);
  base->setSubject(entry.subject);
  setDateAndTime(run, *base);
  base->setLocalFlag(true);
  base->setExportPending(true);
  base->setOriginAddress(entry.fromAddress);
  base->setAreaKind(kAreaKindEchomail);
  if (const auto code = base->saveMessage(); code != 0) {
    return fatalError(run, "Error saving notify message",
                      fileDetail(entry.notifyPath.str(), areaReason(id, code)));
  }
  logRepairs(run, *base, id);
  return true;
}

bool closeAnnouncementAreas(Run& run) {
  std::string failed;
  std::string reason;
  for (auto& [id, base] : run.announcementAreas) {
    const ResultCode result = base->closeBase();
    base.reset();
    if (result != 0 && failed.empty()) {
      failed = id;
      reason = areaReason(ShortText(id), result);
    }
  }
  run.announcementAreas.clear();
  if (!failed.empty()) {
    return fatalError(run, "Cannot close message base after announcing",
                      fileDetail(failed, reason));
  }
  return true;
}

bool notifySysop(Run& run, const BadEchoFacts& facts, const ShortText& msgid) {
  if (run.dryRun()) {
    run.plan.actions.push_back("send the sysop a netmail notice about " + facts.areaTag);
    return true;
  }
  BaseHandle base;
  if (!beginNetmail(run, base, msgid)) return false;
  base->appendLine("Area " + facts.areaTag + " received from " + facts.senderText);
  base->setSenderName("Tavrino");
  base->setRecipientName(run.settings.sysopName);
  base->setSubject("New area notification");
  return finishNetmail(run, base);
}

bool reportUnknownUplinks(Run& run) {
  run.console.consoleLine("Notificating sysop about unknown uplinks...");
  logLine(run, '#', "Making notification about unknown uplinks");
  if (run.dryRun()) {
    run.plan.actions.push_back(
        "report " + formatNumber(static_cast<std::int32_t>(run.state.unknownUplinks.size())) +
        " message(s) from unknown uplinks to the sysop by netmail");
    return true;
  }
  ShortText msgid;
  BaseHandle base;
  if (!nextNoticeMsgid(run, msgid) || !beginNetmail(run, base, msgid)) return false;
  for (const NetAddress& address : run.state.unknownUplinks) {
    base->appendLine("Received message(s) in badecho from unknown uplink " +
                     fullAddressText(address));
  }
  base->setSenderName("Tavrino");
  base->setRecipientName(run.settings.sysopName);
  base->setSubject("Unknown uplinks notification");
  return finishNetmail(run, base);
}

}  // namespace tavrino
