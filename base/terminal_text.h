// Code page 437 text for a UTF-8 world.
//
// Message texts and console texts are code page 437, mixed with host text
// such as file names.  Converted, bytes that form valid UTF-8 sequences are
// kept as they are (host text), and every other byte is read as code page
// 437.  For a terminal the control bytes 0x01 to 0x1F (except TAB) and 0x7F
// become their code page 437 graphics too, so that no byte taken from a
// message can reach the terminal as a control sequence; where the text goes
// on to an escaping format (JSON) they can be kept as they are.

#ifndef TAVRINO_BASE_TERMINAL_TEXT_H_
#define TAVRINO_BASE_TERMINAL_TEXT_H_

#include <string>
#include <string_view>

namespace tavrino {

enum class ControlBytes {
  kGraphics,  // 0x01-0x1F but TAB, and 0x7F, become their graphics
  kKept,      // every byte below 0x80 stays as it is
};

// The UTF-8 text of bytes under the rule above.
std::string utf8FromCodePage437(std::string_view bytes, ControlBytes controls);

// Appends the UTF-8 form of a code point of the basic plane.
void appendUtf8(std::string& out, char16_t code);

// The conversion for a UTF-8 terminal.
inline std::string toTerminalText(std::string_view bytes) {
  return utf8FromCodePage437(bytes, ControlBytes::kGraphics);
}

}  // namespace tavrino

#endif  // TAVRINO_BASE_TERMINAL_TEXT_H_
