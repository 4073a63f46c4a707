// The operator's console.
//
// Console texts are code page 437 mixed with host text such as file names.
// On a UTF-8 terminal each line is converted: bytes that form valid UTF-8
// sequences are kept (host text), every other byte is read as code page 437,
// and so are the control bytes 0x01 to 0x1F (except TAB) and 0x7F, which
// show as their graphics; so no byte taken from a message can reach the
// terminal as a control sequence.  Elsewhere the bytes go out unchanged.

#ifndef TAVRINO_APP_CONSOLE_H_
#define TAVRINO_APP_CONSOLE_H_

#include <string>
#include <string_view>

#include "base/host.h"
#include "base/short_text.h"
#include "base/terminal_text.h"

namespace tavrino {

class Console {
 public:
  explicit Console(Host& host) : host_(host) {}

  // Looks at the terminal once; there is no multitasker to detect here.
  void initConsole();
  // Would tell that the program runs under a multitasker window; never
  // does on this host.
  void showDesqviewNotice() {}
  void consoleLine(const ShortText& text);
  // Normal intensity and the default foreground, the background kept; only
  // on a terminal.
  void resetTextColour();

 private:
  Host& host_;
  bool utf8_ = false;
  bool terminal_ = false;
};

}  // namespace tavrino

#endif  // TAVRINO_APP_CONSOLE_H_
