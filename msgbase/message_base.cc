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
// text position, so that every format can keep it.  A character is taken
// only while the text has not ended before reading it: formats whose end
// test compares positions report the end right after the last character,
// which must still count.
ShortText MessageBase::nextTextLine(std::uint16_t maxLen) {
  if (textEnded()) return ShortText();
  bool skipBlank = lineWrapped_;
  lineWrapped_ = true;
  std::string line;
  std::size_t breakLen = 0;
  std::int32_t breakPos = -1;
  std::int32_t charPos = 0;
  char c = 0;
  bool have = false;
  const auto readNext = [&] {
    have = !textEnded();
    if (!have) return;
    charPos = tellTextPosition();
    c = nextTextChar();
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
    if (breakPos < 0) {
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

}  // namespace tavrino
