#include "msgbase/message_base.h"

#include <algorithm>
#include <string>

namespace tavrino {

// Formats without a base-wide lock keep these: the locks are counted, and
// nothing is held.
bool MessageBase::lockBase() {
  ++lockDepth_;
  return true;
}

bool MessageBase::unlockBase() {
  if (lockDepth_ <= 0) return false;
  --lockDepth_;
  return true;
}

void MessageBase::setMessageCost(std::uint16_t) {}

void MessageBase::appendControlLine(const ShortText& line) { appendLine(line); }

// Word-wrapping line reader built on nextTextSpan and the text position,
// so that every format can keep it.  It takes a span, goes through its
// characters and, where the line ends or is cut inside the span, moves the
// position back to the first character it leaves (positions run one per
// character within a span; the one after the span's last character is
// where the span left the position).  Formats report the end of the text
// by comparing positions or by a flag set on the read past the last
// character; either way the span after the last character is empty.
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
  const std::size_t limit = std::min<std::size_t>(maxLen, kShortTextMax);
  for (;;) {
    const std::int32_t spanStart = tellTextPosition();
    const std::string_view span = nextTextSpan();
    // The text ran out: the line is returned as it stands.
    if (span.empty()) break;
    const std::int32_t spanEnd = tellTextPosition();
    const auto positionOf = [&](std::size_t i) {
      return i == span.size() ? spanEnd : spanStart + static_cast<std::int32_t>(i);
    };
    for (std::size_t i = 0; i < span.size(); ++i) {
      if (line.size() >= limit) {
        // The length limit was reached with this character unused.
        if (haveBreak) {
          line.resize(breakLen);
          seekTextPosition(breakPos);
        } else {
          seekTextPosition(positionOf(i));
        }
        return ShortText(line);
      }
      const char c = span[i];
      switch (static_cast<unsigned char>(c)) {
        case 0x0D:
          lineWrapped_ = false;
          if (i + 1 < span.size()) seekTextPosition(positionOf(i + 1));
          return ShortText(line);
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
            breakPos = positionOf(i + 1);
            haveBreak = true;
          }
          break;
        default:
          line += c;
          break;
      }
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

// One character: a format that ends its text with a flag set by the read
// past the last character must not be read further than the caller asks.
std::string_view MessageBase::nextTextSpan() {
  if (textEnded()) return {};
  span_ = nextTextChar();
  if (span_ == '\0' && textEnded()) return {};
  return std::string_view(&span_, 1);
}

}  // namespace tavrino
