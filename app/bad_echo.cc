#include "app/bad_echo.h"

#include <algorithm>
#include <cstring>

#include "app/logs.h"
#include "app/run.h"

namespace tavrino {

namespace {

constexpr std::size_t kTextBlockSize = 16 * 1024;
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
    any = true;
    const char* start = buffer_.data() + pos_;
    const char* end = buffer_.data() + count_;
    const char* cr = static_cast<const char*>(std::memchr(start, '\r', static_cast<std::size_t>(end - start)));
    const char* stop = cr ? cr : end;
    line.append(std::string_view(start, static_cast<std::size_t>(stop - start)));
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

ScanOutcome scanMessage(Run& run, std::uint64_t size, BadEchoFacts& facts) {
  IoResult error = kIoOk;
  const FactsRead read = readBadEchoFacts(*run.messageFile, run.messageBuffer, size, facts, error);
  const auto detail = [&] {
    return fileDetail(run.messagePath,
                      error != kIoOk ? hostReason(error) : "the file ended early");
  };
  if (read == FactsRead::kHeaderFailed) {
    fatalError(run, "Error reading message", detail());
    return ScanOutcome::kEnded;
  }
  if (run.settings.debugLog && !debugLine(run, "Reading message " + ShortText(run.messagePath))) {
    return ScanOutcome::kEnded;
  }
  if (read == FactsRead::kTextFailed) {
    fatalError(run, "Error reading message in Badecho directory", detail());
    return ScanOutcome::kEnded;
  }
  return judgeMessage(run, facts);
}

ScanOutcome judgeMessage(Run& run, const BadEchoFacts& facts) {
  const bool debug = run.settings.debugLog;
  if (run.settings.checkIllegal && !isLegalAreaTag(upperCased(facts.areaTag))) {
    ++run.state.cleanedCount;
    const bool ok = run.settings.killIllegal ? deleteMessage(run) : closeMessage(run);
    return ok ? ScanOutcome::kSkip : ScanOutcome::kEnded;
  }
  if (debug && (!debugLine(run, "Reason why in badecho : " + facts.reasonLine) ||
                !debugLine(run, "Echoarea : " + facts.areaTag) ||
                !debugLine(run, "From : " + facts.senderText))) {
    return ScanOutcome::kEnded;
  }
  if (!asksForNewArea(facts)) return ScanOutcome::kSkip;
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
