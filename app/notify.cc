#include "app/notify.h"

#include "app/logs.h"
#include "app/run.h"
#include "base/date_time.h"
#include "msgbase/factory.h"

namespace tavrino {

namespace {

ShortText pidLine() { return ShortText("\x01PID: Tavrino ") + kVersion + "/" + kPlatformTag + "+"; }
ShortText tearLine() { return ShortText("--- Tavrino ") + kVersion + "/" + kPlatformTag + "+"; }

// Every message identifier of the run takes the next serial of one counter:
// the current stamp, or the last serial plus one when that is not larger, so
// that tossers that check duplicates never drop a later message.
std::uint32_t nextMsgidSerial(Run& run) {
  std::uint32_t serial = stampOf(run.host.now());
  if (serial <= run.state.lastMsgidSerial) serial = run.state.lastMsgidSerial + 1;
  run.state.lastMsgidSerial = serial;
  return serial;
}

void setDateAndTime(Run& run, MessageBase& base) {
  const DosStamp now = stampOf(run.host.now());
  base.setDateText(stampDateText(now));
  base.setTimeText(stampTimeText(now));
}

ShortText announceAreaId(const UplinkEntry& entry) {
  switch (entry.notifyFormat) {
    case kNotifyHudson:
      return "H" + rightAlign(formatNumber(entry.notifyBoard), '0', 3) + entry.notifyPath;
    case kNotifyFido:
      return "F" + entry.notifyPath;
    default:
      return "J" + entry.notifyPath;
  }
}

// Opens the netmail area and starts a notice: kind, MSGID and PID lines.
bool beginNetmail(Run& run, BaseHandle& base) {
  const Settings& settings = run.settings;
  if (!openMessageBase(run.host, base, "F" + settings.netmailPath)) {
    return fatalError(run, "Could not open netmail area at " + settings.netmailPath);
  }
  base->beginNewMessage();
  base->setAreaKind(kAreaKindNetmail);
  base->appendControlLine("\x01MSGID: " + settings.mainAddressText + " " +
                          hexOf32(nextMsgidSerial(run)));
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
  if (base->saveMessage() != 0) return fatalError(run, "Error saving netmail notify message");
  (void)closeMessageBase(base);
  return true;
}

ShortText wordOf(const ShortText& name, int n) { return fieldAt(name, n, DelimiterSet(" ")); }

}  // namespace

ShortText fullAddressText(const NetAddress& a) {
  // Each number as a signed 16-bit value, the point always written.
  auto number = [](std::uint16_t v) { return formatNumber(static_cast<std::int16_t>(v)); };
  return number(a.zone) + ":" + number(a.net) + "/" + number(a.node) + "." + number(a.point);
}

ShortText expandTemplate(const ShortText& line, const UplinkEntry& entry,
                         const BadEchoFacts& facts) {
  // An uplink without a GROUP line has group byte 0, which must not reach
  // the text: a stored Fido message ends at its first 0 byte.
  const ShortText group =
      entry.group != '\0' ? ShortText(std::string(1, entry.group)) : ShortText();
  const ShortText values[8] = {wordOf(entry.fromName, 1), wordOf(entry.fromName, 2),
                               entry.fromAddressText,     wordOf(entry.toName, 1),
                               wordOf(entry.toName, 2),   facts.senderText,
                               facts.areaTag,             group};
  // One pass from left to right: the values are not scanned again, and a
  // "%" that starts no placeholder stays as it is, so every line ends.
  ShortText out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '%' && i + 1 < line.size() && line[i + 1] >= '1' && line[i + 1] <= '8') {
      out += values[line[i + 1] - '1'];
      ++i;
    } else {
      out += line[i];
    }
  }
  return out;
}

bool announceArea(Run& run, const UplinkEntry& entry, const BadEchoFacts& facts) {
  const ShortText id = announceAreaId(entry);
  if (run.settings.debugLog && !debugLine(run, "MsgAreaId: " + id)) return false;
  BaseHandle base;
  if (!openMessageBase(run.host, base, id)) {
    return fatalError(run, "Could not open msgarea at " + entry.notifyPath);
  }
  base->beginNewMessage();
  // A template is read once per run; every announcement of the run uses it.
  auto cached = run.templates.find(entry.templateFile.str());
  if (cached == run.templates.end()) {
    TextLines lines;
    if (!readTextLines(run, entry.templateFile, "Error opening template ",
                       "Error reading template ", lines,
                       [](std::string_view line) { return !line.starts_with(';'); })) {
      return false;
    }
    cached = run.templates.emplace(entry.templateFile.str(), std::move(lines)).first;
  }
  base->appendControlLine("\x01MSGID: " + entry.fromAddressText + " " +
                          hexOf32(nextMsgidSerial(run)));
  base->appendControlLine(pidLine());
  cached->second.forEach([&](std::string_view line) {
    base->appendLine(expandTemplate(ShortText(line), entry, facts));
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
  if (base->saveMessage() != 0) return fatalError(run, "Error saving notify message");
  if (!closeMessageBase(base)) {
    return fatalError(run, "Cannot close message base after announcing");
  }
  return true;
}

bool notifySysop(Run& run, const BadEchoFacts& facts) {
  BaseHandle base;
  if (!beginNetmail(run, base)) return false;
  base->appendLine("Area " + facts.areaTag + " received from " + facts.senderText);
  base->setSenderName("Tavrino");
  base->setRecipientName(run.settings.sysopName);
  base->setSubject("New area notification");
  return finishNetmail(run, base);
}

bool reportUnknownUplinks(Run& run) {
  run.console.consoleLine("Notificating sysop about unknown uplinks...");
  logLine(run, '#', "Making notification about unknown uplinks");
  BaseHandle base;
  if (!beginNetmail(run, base)) return false;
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
