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
  // Writes what is still buffered.
  ~Console() { flush(); }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Looks at the terminal once; there is no multitasker to detect here.
  void initConsole();
  void consoleLine(const ShortText& text);
  // Normal intensity and the default foreground, the background kept; only
  // on a terminal.
  void resetTextColour();
  // From bufferLines on, lines go out in large writes: when the buffer is
  // full, at flush (the end of a run, a fatal error) and at the destructor.
  // On a terminal each line goes out at once all the same, so that a person
  // watching sees the progress.
  void bufferLines() { buffered_ = true; }
  void flush();

 private:
  static constexpr std::size_t kBufferLimit = 64 * 1024;

  Host& host_;
  std::string pending_;
  bool buffered_ = false;
  bool utf8_ = false;
  bool terminal_ = false;
};

}  // namespace tavrino

#endif  // TAVRINO_APP_CONSOLE_H_
