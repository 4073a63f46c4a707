#include "msgbase/message_base.h"

#include <algorithm>
#include <string>

namespace tavrino {

// Formats without a base-wide lock keep these; nobody reads the value.
bool MessageBase::lockBase() { return true; }
bool MessageBase::unlockBase() { return true; }

void MessageBase::setMessageCost(std::uint16_t) {}

void MessageBase::appendControlLine(const ShortText& line) { appendLine(line); }

// Word-wrapping line reader built only on textEnded, nextTextChar and the
// text position, so that every format can keep it.  Formats report the end
// of the text in one of two ways, and both must work here:
//   - by comparing positions: the end shows right after the last character
//     was read, and that character still counts, so a character is taken
//     only while the text had not ended before reading it;
//   - by a flag set on the first read past the last character: that read
//     answers 0 and yields nothing, so the line is not cut back for it (a
//     cut would seek back over words that an ended reader never returns).
// Positions are the format's own and may be negative (JAM gives its control
// lines the positions before the text), so no position value can stand for
// "no blank stored".
ShortText MessageBase::nextTextLine(std::uint16_t maxLen) {
  if (textEnded()) return ShortText();
  bool skipBlank = lineWrapped_;
  lineWrapped_ = true;
  std::string line;
  std::size_t breakLen = 0;
  std::int32_t breakPos = 0;
  bool haveBreak = false;
  std::int32_t charPos = 0;
  char c = 0;
  bool have = false;
  const auto readNext = [&] {
    have = !textEnded();
    if (!have) return;
    charPos = tellTextPosition();
    c = nextTextChar();
    if (c == '\0' && textEnded()) have = false;
  };
  readNext();
  bool complete = false;
  const std::size_t limit = std::min<std::size_t>(maxLen, kShortTextMax);
  while (!complete && have && line.size() < limit) {
    switch (static_cast<unsigned char>(c)) {
      case 0x0D:
        complete = true;
        lineWrapped_ = false;
        break;
      case 0x0A:
      case 0x8D:
      case 0x00:
        break;
      case 0x20:
        if (line.empty() && skipBlank) {
          skipBlank = false;
        } else {
          line += c;
          breakLen = line.size();
          breakPos = tellTextPosition();
          haveBreak = true;
        }
        break;
      default:
        line += c;
        break;
    }
    if (!complete) readNext();
  }
  if (!complete && have) {
    // The length limit was reached with c still unused.
    if (!haveBreak) {
      seekTextPosition(charPos);
    } else {
      line.resize(breakLen);
      seekTextPosition(breakPos);
    }
  }
  return ShortText(line);
}

ShortText MessageBase::nextVisibleLine(std::uint16_t maxLen) {
  ShortText line = nextTextLine(maxLen);
  while (!line.empty() && line[0] == '\x01' && !textEnded()) line = nextTextLine(maxLen);
  return line;
}

std::uint16_t MessageBase::getMessageCost() { return 0; }
std::int32_t MessageBase::getNextReplyNumber() { return 0; }
void MessageBase::setNextReplyNumber(std::int32_t) {}
void MessageBase::setExportPending(bool) {}
std::int32_t MessageBase::getOrdinal() { return getMessageNumber(); }

ResultCode MessageBase::flushBase() { return host().syncWritten(); }

std::string_view MessageBase::nextTextSpan() {
  constexpr std::size_t kDefaultSpan = 256;
  span_.clear();
  while (span_.size() < kDefaultSpan && !textEnded()) {
    const char c = nextTextChar();
    // A reader that finds the end on the read past the last character
    // returns 0 then.
    if (c == '\0' && textEnded()) break;
    span_ += c;
  }
  return span_;
}

}  // namespace tavrino
