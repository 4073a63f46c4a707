// Helpers for the Fido *.MSG tests: hex dumps for byte-exact comparisons and
// raw message files built from literal offsets, independent of the code under
// test.

#ifndef TAVRINO_TESTS_MSGBASE_FIDO_FIDO_FIXTURE_H_
#define TAVRINO_TESTS_MSGBASE_FIDO_FIDO_FIXTURE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "tests/support/hex.h"

namespace tavrino::testing {

// The header fields of a stored message, for building files to read.
struct RawMessage {
  std::string from;
  std::string to;
  std::string subject;
  std::string dateText = "01 Jan 94  12:34:56";
  std::uint16_t destNode = 0;
  std::uint16_t origNode = 0;
  std::uint16_t cost = 0;
  std::uint16_t origNet = 0;
  std::uint16_t destNet = 0;
  std::uint16_t replyTo = 0;
  std::uint16_t attributes = 0;
  std::uint16_t nextReply = 0;
  // Everything after the 190-byte header, terminator included if wanted.
  std::string text;
};

inline void putWord(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

inline std::string rawMessageBytes(const RawMessage& m) {
  std::string bytes(190, '\0');
  bytes.replace(0, m.from.size(), m.from);
  bytes.replace(36, m.to.size(), m.to);
  bytes.replace(72, m.subject.size(), m.subject);
  bytes.replace(144, m.dateText.size(), m.dateText);
  putWord(bytes, 166, m.destNode);
  putWord(bytes, 168, m.origNode);
  putWord(bytes, 170, m.cost);
  putWord(bytes, 172, m.origNet);
  putWord(bytes, 174, m.destNet);
  putWord(bytes, 184, m.replyTo);
  putWord(bytes, 186, m.attributes);
  putWord(bytes, 188, m.nextReply);
  bytes.resize(190);
  return bytes + m.text;
}

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_MSGBASE_FIDO_FIDO_FIXTURE_H_
