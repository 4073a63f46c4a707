#include "app/console.h"

#include "base/terminal_text.h"

namespace tavrino {

void Console::initConsole() {
  terminal_ = host_.consoleIsTerminal();
  utf8_ = host_.consoleIsUtf8();
}

void Console::consoleLine(const ShortText& text) {
  std::string line = utf8_ ? toTerminalText(text.view()) : text.str();
  line += '\n';
  host_.writeConsole(line);
}

void Console::resetTextColour() {
  if (terminal_) host_.writeConsole("\x1b[22;39m");
}

}  // namespace tavrino
