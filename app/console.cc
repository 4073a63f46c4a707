/*
 * Collects console text in one pending string and hands it to the host in whole writes, at once or
 * by buffer size.
 */
#include "app/console.h"

#include "base/terminal_text.h"

namespace tavrino {

// Until this has run both flags are false, so bytes go out unconverted.
void Console::initConsole() {
  terminal_ = host_.consoleIsTerminal();
  utf8_ = host_.consoleIsUtf8();
}

void Console::consoleLine(const ShortText& text) {
  if (utf8_) {
    pending_ += toTerminalText(text.view());
  } else {
    pending_ += text.view();
  }
  pending_ += '\n';
  if (!buffered_ || terminal_ || pending_.size() >= kBufferLimit) flush();
}

void Console::resetTextColour() {
  if (!terminal_) return;
  pending_ += "\x1b[22;39m";
  flush();
}

void Console::flush() {
  if (pending_.empty()) return;
  host_.writeConsole(pending_);
  pending_.clear();
}

}  // namespace tavrino
