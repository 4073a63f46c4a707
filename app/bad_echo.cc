#include "app/bad_echo.h"

#include <algorithm>
#include <cstring>

#include "app/logs.h"
#include "app/run.h"

namespace tavrino {

namespace {

constexpr std::size_t kTextBlockSize = 16 * 1024;
// Less the 5 characters of "AREA:", 51 leaves 46 for the tag; in the same way 25 less the 6 of
// "FROM: " leaves 19 for the address.
constexpr std::size_t kAreaLineLength = 51;
constexpr std::size_t kFromLineLength = 25;

bool isLegalTagCharacter(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kMarks = "!._`'@#$%^&*()-=";
  return kMarks.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

MessageTextReader::MessageTextReader(File& file)
    : file_(file), ownBuffer_(kTextBlockSize), buffer_(ownBuffer_) {}

MessageTextReader::MessageTextReader(File& file, std::vector<char>& buffer, std::uint64_t size)
    : file_(file), buffer_(buffer), unread_(size) {
  if (buffer_.size() < kTextBlockSize) buffer_.resize(kTextBlockSize);
}

// Overwrites the buffer, so it may be called only when pos_ has reached count_; otherwise unread
// bytes are lost. After an end or an error it keeps returning false without touching the file.
bool MessageTextReader::fill() {
  if (eof_ || failed_) return false;
  if (unread_ == 0) {
    eof_ = true;
    return false;
  }
  // Asking for no more than the file holds lets the read end without a
  // second call that only finds the end.
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), unread_));
  std::size_t got = 0;
  if (const IoResult result = file_.read(buffer_.data(), want, got); result != kIoOk) {
    failed_ = true;
    error_ = result;
    return false;
  }
  pos_ = 0;
  count_ = got;
  // A read shorter than asked for counts as the end, so the next call sets eof_ without reading.
  // With 20000 bytes known and a 16384-byte buffer, the first call leaves 3616 for the second, and
  // the third finds 0.
  unread_ = got < want ? 0 : unread_ - got;
  if (got == 0) eof_ = true;
  return got > 0;
}

bool MessageTextReader::skipHeader() {
  std::size_t skipped = 0;
  while (skipped < kFidoHeaderSize) {
    if (pos_ == count_ && !fill()) return false;
    const std::size_t n = std::min(count_ - pos_, kFidoHeaderSize - skipped);
    pos_ += n;
    skipped += n;
  }
  return true;
}

MessageTextReader::Status MessageTextReader::readTextLine(ShortText& line) {
  // Built in place: a caller that passes the same text for every line
  // reuses its buffer.
  line.clear();
  bool any = false;
  for (;;) {
    if (pos_ == count_ && !fill()) {
      if (failed_) return Status::kError;
      if (!any) return Status::kEnd;
      // A last line without its carriage return: the end of the file ends
      // it, and the bytes 0 that end a message text are not part of it.
      const std::string_view text = line.view();
      const std::size_t kept = text.find_last_not_of('\0');
      line = line.substr(0, kept == std::string_view::npos ? 0 : kept + 1);
      return Status::kLine;
    }
    // Tells an unfinished last line from no line: text that stops right after a carriage return
    // gives kEnd. Bytes 0 after the last carriage return still count, so they give one empty line
    // before kEnd.
    any = true;
    const char* start = buffer_.data() + pos_;
    const char* end = buffer_.data() + count_;
    const char* cr = static_cast<const char*>(std::memchr(start, '\r', static_cast<std::size_t>(end - start)));
    const char* stop = cr ? cr : end;
    line.append(std::string_view(start, static_cast<std::size_t>(stop - start)));
    // When the block holds no carriage return this leaves pos_ at count_, so the next round loads
    // a block and appends the rest of the line.
    pos_ += static_cast<std::size_t>(stop - start);
    if (cr) {
      ++pos_;
      return Status::kLine;
    }
  }
}

bool isLegalAreaTag(const ShortText& tag) {
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (!isLegalTagCharacter(tag.byteAt(i))) return false;
  }
  return true;
}

FactsRead readBadEchoFacts(File& file, std::vector<char>& buffer, std::uint64_t size,
                           BadEchoFacts& facts, IoResult& error) {
  MessageTextReader reader(file, buffer, size);
  error = kIoOk;
  if (!reader.skipHeader()) {
    error = reader.error();
    return FactsRead::kHeaderFailed;
  }
  ShortText areaLine = "-";
  ShortText reasonLine = "-";
  ShortText senderLine = "-";
  auto found = [](const ShortText& s) { return s.view() != "-"; };
  ShortText line;
  for (;;) {
    const MessageTextReader::Status status = reader.readTextLine(line);
    if (status == MessageTextReader::Status::kEnd) break;
    if (status == MessageTextReader::Status::kError) {
      error = reader.error();
      return FactsRead::kTextFailed;
    }
    if (line.startsWith("AREA")) {
      areaLine = line.substr(0, kAreaLineLength);
    } else if (line.startsWith("TYPE")) {
      reasonLine = line;
    } else if (line.startsWith("FROM")) {
      senderLine = line.substr(0, kFromLineLength);
    }
    if (found(areaLine) && found(reasonLine) && found(senderLine)) break;
  }

  // "FROM: " and "AREA:" are cut off; a line that was not found ("-") leaves
  // nothing.
  facts.senderText = senderLine.substr(6);
  facts.sender = splitAddress(facts.senderText);
  facts.areaTag = trimBoth(areaLine.substr(5));
  facts.reasonLine = reasonLine;
  return FactsRead::kRead;
}

bool asksForNewArea(const BadEchoFacts& facts) {
  return facts.reasonLine.contains("Unknown") || facts.reasonLine.contains("Security");
}

namespace {

// A message that could not be read is passed over: it stays where it is,
// for the tosser or the next run, and the run goes on with the others.
// What failed is still told, on the console and in the main log, with the
// file and the host's reason; the run's exit code is the one its other
// messages give, as for any message passed over.
ScanOutcome passOverUnreadable(Run& run, const ShortText& message, IoResult error) {
  const ShortText detail =
      fileDetail(run.messagePath, (error != kIoOk ? hostReason(error) : "the file ended early") +
                                      "; passed over, left in place");
  for (const ShortText& line : {message, detail}) {
    run.console.consoleLine(line);
    logLine(run, '!', line);
  }
  return closeMessage(run) ? ScanOutcome::kSkip : ScanOutcome::kEnded;
}

}  // namespace

ScanOutcome scanMessage(Run& run, std::uint64_t size, BadEchoFacts& facts) {
  IoResult error = kIoOk;
  const FactsRead read = readBadEchoFacts(*run.messageFile, run.messageBuffer, size, facts, error);
  if (read == FactsRead::kHeaderFailed) {
    return passOverUnreadable(run, "Error reading message", error);
  }
  if (run.settings.debugLog && !debugLine(run, "Reading message " + ShortText(run.messagePath))) {
    return ScanOutcome::kEnded;
  }
  if (read == FactsRead::kTextFailed) {
    return passOverUnreadable(run, "Error reading message in Badecho directory", error);
  }
  return judgeMessage(run, facts);
}

bool passOverShortMessage(Run& run, std::uint64_t size) {
  const ShortText text = "Left " + ShortText(run.messagePath) + " in place: " +
                         ShortText(std::to_string(size)) +
                         " bytes, shorter than a message header (still being written?)";
  run.console.consoleLine(text);
  logLine(run, '#', text);
  return closeMessage(run);
}

ScanOutcome judgeMessage(Run& run, const BadEchoFacts& facts) {
  const bool debug = run.settings.debugLog;
  // A byte 0 cannot be stored: the record would hold the tag up to it, and
  // the logs another tag than the area file.  Such a tag is illegal with or
  // without CHECKILLEGAL; only CHECKILLEGAL KILL deletes its message.
  const bool holdsZero = facts.areaTag.view().find('\0') != std::string_view::npos;
  if (holdsZero || (run.settings.checkIllegal && !isLegalAreaTag(upperCased(facts.areaTag)))) {
    ++run.state.cleanedCount;
    const bool kill = run.settings.checkIllegal && run.settings.killIllegal;
    const bool ok = kill ? deleteMessage(run) : closeMessage(run);
    return ok ? ScanOutcome::kSkip : ScanOutcome::kEnded;
  }
  if (debug && (!debugLine(run, "Reason why in badecho : " + facts.reasonLine) ||
                !debugLine(run, "Echoarea : " + facts.areaTag) ||
                !debugLine(run, "From : " + facts.senderText))) {
    return ScanOutcome::kEnded;
  }
  if (!asksForNewArea(facts)) {
    if (debug &&
        !debugLine(run, "Neither an unknown area nor a security refusal. Message skipped.")) {
      return ScanOutcome::kEnded;
    }
    return ScanOutcome::kSkip;
  }
  if (debug && !debugLine(run, "* Parsing message...")) return ScanOutcome::kEnded;
  return ScanOutcome::kFacts;
}

void readAheadMessages(Run& run) {
  run.readAhead.assign(run.badEchoNames.size(), std::nullopt);
  std::string path;
  for (std::size_t i = run.badEchoIndex + 1; i < run.badEchoNames.size(); ++i) {
    path.assign(run.badEchoDir).append(run.badEchoNames[i]);
    std::unique_ptr<File> file;
    // What cannot be read now is read again in its turn, and reported then.
    if (run.host.openFile(path, OpenMode::kReadOnly, file) != kIoOk) continue;
    std::uint64_t size = 0;
    BadEchoFacts facts;
    IoResult error = kIoOk;
    if (file->sizeAtOpen(size) != kIoOk || size < kFidoHeaderSize ||
        readBadEchoFacts(*file, run.messageBuffer, size, facts, error) != FactsRead::kRead) {
      continue;
    }
    const IoResult closed = file->close();
    run.readAhead[i] = Run::ReadAheadMessage{std::move(facts), closed};
  }
}

}  // namespace tavrino
