#include "tools/tavmsg/tavmsg.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.h"
#include "base/net_address.h"
#include "base/short_text.h"
#include "base/terminal_text.h"
#include "msgbase/factory.h"
#include "msgbase/checking.h"
#include "msgbase/message_base.h"
#include "tools/tavmsg/json.h"

namespace tavrino::tavmsg {

namespace {

constexpr std::string_view kUsage =
    "Usage: tavmsg COMMAND [--json] AREA [N...]\n"
    "  list AREA            one line per message\n"
    "  show AREA N...       the messages whole (--all for every message)\n"
    "  check AREA           every inconsistency of the base's files\n"
    "  stat AREA            counts, dates, sizes and free space\n"
    "AREA is an area identifier (J/path/NAME, S/path/NAME, F/dir, H001/dir,\n"
    "E0001/dir) or a plain path whose format is found from its files.\n"
    "--json writes one JSON object per line.  check and stat never write; list and show put right what a killed save left.\n"
    "Exit codes: 0 done, 1 inconsistencies found (check) or a message\n"
    "missing (show), 2 the base cannot be read or the command line is wrong.\n";

constexpr std::string_view kVersion = "tavmsg 1.31.Z0614/LNX\n";

// One message as the interface gives it.
struct Message {
  std::int32_t number = 0;
  std::string date;  // "2026-12-25", or the date text as stored
  std::string time;  // "08:38"
  std::string from;
  std::string to;
  std::string subject;
  NetAddress origin;
  NetAddress destination;
  std::int32_t replyTo = 0;
  std::int32_t firstReply = 0;
  std::int32_t nextReply = 0;
  std::vector<std::string> flags;
  bool isPrivate = false, received = false, local = false, deleted = false, exportPending = false;
  // Bytes of the text without its control lines, one for each line end.
  std::int64_t size = 0;
};

// The longest piece of a text line held at once: a damaged or hostile
// message may run for gigabytes without a line end, and neither its text
// nor one of its lines is ever held whole.
constexpr std::size_t kLinePiece = 64 * 1024;

// Receives a text line in pieces: the first piece has first set (it may be
// empty), the last has last set; a control line comes without its 0x01.
using LineSink = std::function<void(bool control, std::string_view piece, bool first, bool last)>;

// Walks the text of the loaded message from its start, a span at a time: a
// carriage return ends a line; line feeds, soft carriage returns and zero
// bytes are dropped, as the library's line reader drops them.  Each
// line goes to sink (nullptr: none); the result is the size of the text
// without its control lines, one byte for each line end.
std::int64_t walkText(MessageBase& base, const LineSink& sink) {
  base.restartText();
  std::string piece;
  bool open = false;
  bool first = true;
  bool control = false;
  std::int64_t lineLength = 0;
  std::int64_t size = 0;
  const auto flush = [&](bool last) {
    std::size_t cut = piece.size();
    // A piece that does not end the line keeps its trailing bytes above
    // 0x7F for the next one, so that no UTF-8 sequence is split.
    if (!last) {
      std::size_t keep = 0;
      while (keep < 3 && keep + 1 < cut && static_cast<unsigned char>(piece[cut - 1 - keep]) > 0x7F) {
        ++keep;
      }
      cut -= keep;
    }
    if (sink) sink(control, std::string_view(piece).substr(0, cut), first, last);
    piece.erase(0, cut);
    first = false;
  };
  const auto startLine = [&](bool isControl) {
    open = true;
    first = true;
    control = isControl;
    lineLength = 0;
  };
  const auto endLine = [&](bool ended) {
    if (!open) startLine(false);
    if (!control) size += lineLength + (ended ? 1 : 0);
    flush(true);
    open = false;
  };
  for (std::string_view span = base.nextTextSpan(); !span.empty(); span = base.nextTextSpan()) {
    for (const char c : span) {
      switch (c) {
        case '\r': endLine(true); break;
        case '\n':
        case '\x8d':
        case '\0': break;
        default:
          if (!open) startLine(c == '\x01');
          ++lineLength;
          // A control line's pieces come without its mark.
          if (!sink || (control && lineLength == 1)) break;
          piece += c;
          if (piece.size() >= kLinePiece) flush(false);
      }
    }
  }
  if (open) endLine(false);
  return size;
}

// The interface's date text "MM-DD-YY" and time text "HH:MM" as
// "YYYY-MM-DD" and "HH:MM" (years before 80 are this century's, as the
// formats store them); texts in another form are kept as they are.
void setDate(const ShortText& dateText, const ShortText& timeText, Message& m) {
  std::string date(dateText.view());
  std::string time(timeText.view().substr(0, 5));
  std::replace(date.begin(), date.end(), ' ', '0');
  std::replace(time.begin(), time.end(), ' ', '0');
  const auto digits = [](std::string_view s, std::size_t at) {
    return at + 2 <= s.size() && s[at] >= '0' && s[at] <= '9' && s[at + 1] >= '0' &&
           s[at + 1] <= '9';
  };
  if (date.size() == 8 && digits(date, 0) && digits(date, 3) && digits(date, 6) &&
      date[2] == '-' && date[5] == '-') {
    const int year = (date[6] - '0') * 10 + (date[7] - '0');
    m.date = std::to_string(fullYearOf(year)) + "-" + date.substr(0, 2) +
             "-" + date.substr(3, 2);
  } else {
    m.date = date;
  }
  m.time = time;
}

std::string textOf(const ShortText& s) { return std::string(s.view()); }

// Reads the header of the message the scan stands on, and the size of its
// text.
void readMessage(MessageBase& base, Message& m) {
  base.loadHeader();
  m = Message{};
  m.number = base.getMessageNumber();
  setDate(base.getDateText(), base.getTimeText(), m);
  m.from = textOf(base.getSenderName());
  m.to = textOf(base.getRecipientName());
  m.subject = textOf(base.getSubject());
  base.getOriginAddress(m.origin);
  base.getDestinationAddress(m.destination);
  m.replyTo = base.getReplyToNumber();
  m.firstReply = base.getFirstReplyNumber();
  m.nextReply = base.getNextReplyNumber();
  m.isPrivate = base.hasPrivateFlag();
  m.received = base.hasReceivedFlag();
  m.local = base.hasLocalFlag();
  m.deleted = base.isMessageDeleted();
  m.exportPending = base.isExportPending();
  const std::pair<bool, const char*> flags[] = {
      {m.isPrivate, "private"},
      {m.received, "received"},
      {m.local, "local"},
      {m.deleted, "deleted"},
      {m.exportPending, "export-pending"},
      {base.hasCrashFlag(), "crash"},
      {base.hasSentFlag(), "sent"},
      {base.hasKillSentFlag(), "kill-sent"},
      {base.hasFileAttachFlag(), "file-attached"},
      {base.hasFileRequestFlag(), "file-request"},
      {base.hasReceiptRequestFlag(), "receipt-request"},
      {base.hasAuditRequestFlag(), "audit-request"},
      {base.hasIsReceiptFlag(), "is-receipt"},
  };
  for (const auto& [on, name] : flags) {
    if (on) m.flags.emplace_back(name);
  }
  m.size = walkText(base, nullptr);
}

// An address worth showing: a zone alone (the default some formats give)
// is none.
bool hasAddress(const NetAddress& a) { return a.net != 0 || a.node != 0 || a.point != 0; }

class Session {
 public:
  // Only references are kept, so the host and the terminal must outlive the session.
  Session(Host& host, Terminal& terminal) : host_(host), t_(terminal) {}

  int run(const std::vector<std::string>& args);

 private:
  // A line of texts from the base (code page 437) or the host.
  void out(std::string_view line) {
    if (t_.utf8) {
      t_.out << toTerminalText(line) << '\n';
    } else {
      t_.out << line << '\n';
    }
  }
  // A piece of such a line, the line end written by the caller.
  void outPiece(std::string_view piece) {
    if (t_.utf8) {
      t_.out << toTerminalText(piece);
    } else {
      t_.out << piece;
    }
  }
  void json(const JsonObject& object) { t_.out << object.str() << '\n'; }
  // The control lines (control) or the text lines of the loaded message,
  // each as a line of its own ("^A" before a control line), or as the
  // strings of a JSON array.
  void showLines(MessageBase& base, bool control);
  int fail(std::string_view message) {
    t_.err << "tavmsg: " << (t_.utf8 ? toTerminalText(message) : std::string(message)) << '\n';
    return kExitUnreadable;
  }
  int usage(std::string_view message) {
    if (!message.empty()) t_.err << "tavmsg: " << message << '\n';
    t_.err << kUsage;
    return kExitUnreadable;
  }

  // Finds the identifier of the area argument; false with a message.
  bool resolveArea(const std::string& area);
  // Opens the base for reading through the factory; 0 or the exit code.
  int openBase();
  // True for an identifier of a format of many boards (areas) that names
  // none of them: the whole directory (a plain path of one area's files
  // names that area).
  bool namesWholeBase() const {
    return format_->namesWholeBase != nullptr &&
           format_->namesWholeBase(identifier_.view().substr(1));
  }
  std::string baseName() const {
    return std::string(format_->name) + " base " + std::string(identifier_.view().substr(1));
  }

  int list();
  int show(const std::vector<std::int32_t>& numbers, bool all);
  int check();
  int stat();

  void listLine(const Message& m);
  void showMessage(MessageBase& base, const Message& m);

  Host& host_;
  Terminal& t_;
  bool json_ = false;
  ShortText identifier_;
  // Null until resolveArea has found the format.
  const MessageBaseFormat* format_ = nullptr;
  BaseHandle base_;
};

bool Session::resolveArea(const std::string& area) {
  if (identifierForPath(host_, area, identifier_)) {
    format_ = messageBaseFormat(identifier_[0]);
    return true;
  }
  if (!area.empty() && messageBaseFormat(area[0]) != nullptr) {
    identifier_ = ShortText(area);
    format_ = messageBaseFormat(area[0]);
    return true;
  }
  fail("no message base at " + area);
  return false;
}

int Session::openBase() {
  if (!makeMessageBase(host_, base_, identifier_)) {
    return fail("no message base at " + std::string(identifier_.view()));
  }
  // A plain path names a whole Hudson or Ezycom base; its messages are read
  // a board (an area) at a time.  The path of an area's file names that area.
  const std::string location(identifier_.view().substr(1));
  if (namesWholeBase()) {
    base_.reset();
    return fail("the " + std::string(format_->name) + " base " + location +
                " holds many " + format_->areaWord + "s: name one, as in " +
                areaIdentifier(*format_, 1, location).str());
  }
  if (!base_->baseExists()) return fail("no " + baseName());
  if (const ResultCode result = base_->openBase(); result != 0) {
    return fail("cannot open the " + baseName() + ": " + resultReason(*format_, result));
  }
  return kExitOk;
}

// Widths count bytes. In code page 437 a byte is one character, so padding before out() converts
// the line keeps the columns straight. A longer text is not cut and pushes the rest of its line to
// the right.
std::string padded(std::string_view s, std::size_t width) {
  std::string out(s);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// With width 6, 42 gets four leading spaces; 1234567 is already wider and stays whole.
std::string rightAligned(std::int64_t value, std::size_t width) {
  std::string out = std::to_string(value);
  if (out.size() < width) out.insert(0, width - out.size(), ' ');
  return out;
}

void Session::listLine(const Message& m) {
  if (json_) {
    // The adders return a reference to this temporary object, which lives until the json() call is
    // over.
    json(JsonObject()
             .number("number", m.number)
             .text("date", m.date)
             .text("time", m.time)
             .text("from", m.from)
             .text("to", m.to)
             .text("subject", m.subject)
             .texts("flags", m.flags)
             .number("size", m.size));
    return;
  }
  // Each flag has a fixed place, so a private local message shows as "P-L--".
  std::string flags = "-----";
  if (m.isPrivate) flags[0] = 'P';
  if (m.received) flags[1] = 'R';
  if (m.local) flags[2] = 'L';
  if (m.deleted) flags[3] = 'D';
  if (m.exportPending) flags[4] = 'E';
  // The width 16 is ten characters of date, a space and five of time.
  out(rightAligned(m.number, 6) + " " + padded(m.date + " " + m.time, 16) + " " + flags + " " +
      rightAligned(m.size, 6) + " " + padded(m.from, 20) + " " + padded(m.to, 20) + " " +
      m.subject);
}

int Session::list() {
  if (const int code = openBase(); code != kExitOk) return code;
  MessageBase& base = *base_;
  if (!json_) {
    out(baseName() + ": " + std::to_string(base.countMessages()) + " messages, highest number " +
        std::to_string(base.getHighestNumber()));
    out("   NUM DATE             FLAGS   SIZE " + padded("FROM", 20) + " " + padded("TO", 20) +
        " SUBJECT");
  }
  Message m;
  for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
    readMessage(base, m);
    listLine(m);
  }
  return kExitOk;
}

void Session::showLines(MessageBase& base, bool control) {
  bool any = false;
  static_cast<void>(walkText(base, [&](bool isControl, std::string_view piece, bool first,
                                       bool last) {
    if (isControl != control) return;
    if (json_) {
      if (first) t_.out << (any ? ",\"" : "\"");
      t_.out << jsonEscaped(piece);
      if (last) t_.out << '"';
    } else {
      // Control lines show as "^A" and the line, so that they read as what
      // they are and carry no control byte to the terminal.
      if (first && control) t_.out << "^A";
      outPiece(piece);
      if (last) t_.out << '\n';
    }
    any = true;
  }));
}

void Session::showMessage(MessageBase& base, const Message& m) {
  // The text is read again for the control lines and for the text lines,
  // and written as it is read: it is never held whole.
  if (json_) {
    JsonObject object;
    object.number("number", m.number)
        .text("date", m.date)
        .text("time", m.time)
        .text("from", m.from)
        .text("to", m.to)
        .text("subject", m.subject);
    if (hasAddress(m.origin)) object.text("origin", addressText(m.origin).view());
    if (hasAddress(m.destination)) object.text("destination", addressText(m.destination).view());
    object.number("replyTo", m.replyTo)
        .number("firstReply", m.firstReply)
        .number("nextReply", m.nextReply)
        .texts("flags", m.flags)
        .number("size", m.size);
    t_.out << object.opening() << ",\"control\":[";
    showLines(base, true);
    t_.out << "],\"text\":[";
    showLines(base, false);
    t_.out << "]}\n";
    return;
  }
  const auto withAddress = [](const std::string& name, const NetAddress& a) {
    return hasAddress(a) ? name + ", " + std::string(addressText(a).view()) : name;
  };
  out("Message " + std::to_string(m.number));
  out("From:    " + withAddress(m.from, m.origin));
  out("To:      " + withAddress(m.to, m.destination));
  out("Subject: " + m.subject);
  out("Date:    " + m.date + " " + m.time);
  std::string flags;
  for (const std::string& flag : m.flags) flags += (flags.empty() ? "" : " ") + flag;
  out("Flags:   " + flags);
  if (m.replyTo != 0 || m.firstReply != 0 || m.nextReply != 0) {
    out("Replies: to " + std::to_string(m.replyTo) + ", first " + std::to_string(m.firstReply) +
        ", next " + std::to_string(m.nextReply));
  }
  showLines(base, true);
  out("");
  showLines(base, false);
  out("");
}

int Session::show(const std::vector<std::int32_t>& numbers, bool all) {
  if (const int code = openBase(); code != kExitOk) return code;
  MessageBase& base = *base_;
  Message m;
  if (all) {
    for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
      readMessage(base, m);
      showMessage(base, m);
    }
    return kExitOk;
  }
  int code = kExitOk;
  for (const std::int32_t number : numbers) {
    base.scanFrom(number);
    if (base.scanFound()) readMessage(base, m);
    if (!base.scanFound() || m.number != number) {
      t_.err << "tavmsg: no message " << number << " in the " << baseName() << '\n';
      code = kExitFindings;
      continue;
    }
    showMessage(base, m);
  }
  return code;
}

int Session::check() {
  InspectReport report;
  switch (inspectBase(host_, identifier_, report)) {
    case InspectOutcome::kUnknownFormat:
      return fail("no message base at " + std::string(identifier_.view()));
    case InspectOutcome::kUnreadable:
      return fail("cannot check the " + baseName() + ": " + report.unreadable);
    case InspectOutcome::kClean:
    case InspectOutcome::kInconsistent:
      break;
  }
  if (!json_) {
    const std::size_t n = report.findings.size();
    out(baseName() + ": " +
        (n == 0 ? std::string("no inconsistencies")
                : std::to_string(n) + (n == 1 ? " inconsistency" : " inconsistencies")));
  }
  for (const InspectFinding& f : report.findings) {
    if (json_) {
      json(JsonObject()
               .text("file", f.file)
               .numberOrNull("record", f.record)
               .numberOrNull("offset", f.offset)
               .text("text", f.text));
      continue;
    }
    std::string place = f.file + ":";
    if (f.record >= 0) place += " message " + std::to_string(f.record) + ",";
    if (f.offset >= 0) place += " offset " + std::to_string(f.offset) + ",";
    place.back() = ':';
    out(place + " " + f.text);
  }
  return report.findings.empty() ? kExitOk : kExitFindings;
}

int Session::stat() {
  InspectReport report;
  const InspectOutcome outcome = inspectBase(host_, identifier_, report);
  if (outcome == InspectOutcome::kUnknownFormat) {
    return fail("no message base at " + std::string(identifier_.view()));
  }
  if (outcome == InspectOutcome::kUnreadable) {
    return fail("cannot read the " + baseName() + ": " + report.unreadable);
  }
  // A plain directory of a format of many boards (areas) has the figures of
  // the whole base only: its messages are read a board at a time.
  const bool wholeBase = namesWholeBase();
  std::vector<InspectFigure> figures;
  std::string oldest;
  std::string newest;
  if (!wholeBase) {
    if (const int code = openBase(); code != kExitOk) return code;
    MessageBase& base = *base_;
    std::int64_t messages = 0;
    std::int64_t textBytes = 0;
    Message m;
    for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
      readMessage(base, m);
      ++messages;
      textBytes += m.size;
      const std::string when = m.date + " " + m.time;
      if (oldest.empty() || when < oldest) oldest = when;
      if (newest.empty() || when > newest) newest = when;
    }
    figures = {
        {"messages", messages},
        {"highest number", base.getHighestNumber()},
        {"text bytes shown", textBytes},
    };
  }
  figures.insert(figures.end(), report.figures.begin(), report.figures.end());
  figures.push_back({"inconsistencies", static_cast<std::int64_t>(report.findings.size())});
  if (json_) {
    JsonObject object;
    object.text("format", format_->name).text("base", identifier_.view().substr(1));
    if (!wholeBase) object.text("oldest", oldest).text("newest", newest);
    for (const InspectFigure& figure : figures) {
      std::string key = figure.name;
      std::replace(key.begin(), key.end(), ' ', '_');
      std::replace(key.begin(), key.end(), '-', '_');
      object.number(key, figure.value);
    }
    json(object);
    return kExitOk;
  }
  out(baseName());
  if (!wholeBase) {
    out(padded("oldest", 24) + oldest);
    out(padded("newest", 24) + newest);
  }
  for (const InspectFigure& figure : figures) {
    out(padded(figure.name, 24) + std::to_string(figure.value));
  }
  return kExitOk;
}

// A message number of the command line.
bool messageNumberArgument(const std::string& text, std::int32_t& number) {
  // Ten digits at most keep std::stoll in range, so it cannot throw. The limit below then settles
  // the rest: "2147483647" is accepted, "2147483648" is not. Signs are refused, leading zeros are
  // allowed, and number is left alone on failure.
  if (text.empty() || text.size() > 10 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const long long value = std::stoll(text);
  if (value > std::numeric_limits<std::int32_t>::max()) return false;
  number = static_cast<std::int32_t>(value);
  return true;
}

int Session::run(const std::vector<std::string>& args) {
  if (args.empty()) return usage("");
  const std::string& command = args[0];
  // Help and version are recognised only as the first argument.
  if (command == "-h" || command == "--help") {
    t_.out << kUsage;
    return kExitOk;
  }
  if (command == "-V" || command == "--version") {
    t_.out << kVersion;
    return kExitOk;
  }
  bool all = false;
  std::vector<std::string> operands;
  // Options may stand anywhere after the command, before or after the area.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json_ = true;
    } else if (args[i] == "--all" && command == "show") {
      all = true;
    } else if (args[i].size() > 1 && args[i][0] == '-' && args[i][1] == '-') {
      return usage("unknown option " + args[i]);
    } else {
      operands.push_back(args[i]);
    }
  }
  const bool known = command == "list" || command == "show" || command == "check" ||
                     command == "stat";
  if (!known) return usage("unknown command " + command);
  if (operands.empty()) return usage("no area given");
  if (command != "show" && operands.size() > 1) return usage("one area only");
  std::vector<std::int32_t> numbers;
  // Only show gets here with more than one operand, so the numbers stay empty for the other
  // commands.
  for (std::size_t i = 1; i < operands.size(); ++i) {
    std::int32_t number = 0;
    if (!messageNumberArgument(operands[i], number))
      return usage("not a message number: " + operands[i]);
    numbers.push_back(number);
  }
  if (command == "show" && numbers.empty() && !all) return usage("no message numbers given");
  // The area is looked up last, so a wrong command line is reported before the host is asked about
  // any file.
  if (!resolveArea(operands[0])) return kExitUnreadable;
  if (command == "list") return list();
  if (command == "show") return show(numbers, all);
  if (command == "check") return check();
  return stat();
}

}  // namespace

// A new session for each call, so --json and the area found do not pass from one command line to
// the next.
int runTavmsg(Host& host, const std::vector<std::string>& args, Terminal& terminal) {
  return Session(host, terminal).run(args);
}

}  // namespace tavrino::tavmsg
