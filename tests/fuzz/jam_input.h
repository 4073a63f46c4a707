// The input layout of the JAM fuzz targets: three 16-bit little-endian
// lengths (header file, text file, index file), then those parts, then the
// last-read file (the rest).  The 1000 reserved bytes of the fixed header
// mean nothing to a reader, so the header file is the first 24 bytes of its
// part, 1000 zero bytes, then the rest of its part: mutations land on bytes
// that matter.

#ifndef TAVRINO_TESTS_FUZZ_JAM_INPUT_H_
#define TAVRINO_TESTS_FUZZ_JAM_INPUT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/short_text.h"
#include "msgbase/factory.h"
#include "tests/fuzz/fuzz_host.h"

namespace tavrino::fuzzing {

struct JamInput {
  std::string header;
  std::string_view text;
  std::string_view index;
  std::string_view lastRead;
};

// False when the input is too short to hold the three lengths.
inline bool splitJamInput(const std::uint8_t* data, std::size_t size, JamInput& out) {
  constexpr std::size_t kFixedPart = 24;
  constexpr std::size_t kReserved = 1000;
  if (size < 6) return false;
  const auto lengthAt = [&](std::size_t at) {
    return static_cast<std::size_t>(data[at] | (data[at + 1] << 8));
  };
  std::string_view rest(reinterpret_cast<const char*>(data) + 6, size - 6);
  const auto take = [&](std::size_t n) {
    const std::string_view part = rest.substr(0, std::min(n, rest.size()));
    rest.remove_prefix(part.size());
    return part;
  };
  const std::string_view headerPart = take(lengthAt(0));
  out.text = take(lengthAt(2));
  out.index = take(lengthAt(4));
  out.lastRead = rest;
  out.header.assign(headerPart.substr(0, kFixedPart));
  if (headerPart.size() >= kFixedPart) {
    out.header.append(kReserved, '\0');
    out.header.append(headerPart.substr(kFixedPart));
  }
  return true;
}

// Splits the input, writes the four files of a base in the target's
// scratch directory (name tells the targets apart) and opens the base
// through the factory; false when there is no base to work on.
inline bool openJamInput(const std::uint8_t* data, std::size_t size, std::string_view name,
                         JamInput& input, BaseHandle& handle) {
  if (!splitJamInput(data, size, input)) return false;
  const std::string& root = scratchRoot(name);
  static FuzzHost host(systemHost(), root);
  const std::string base = root + "area";
  writeFile(base + ".jhr", input.header);
  writeFile(base + ".jdt", input.text);
  writeFile(base + ".jdx", input.index);
  writeFile(base + ".jlr", input.lastRead);
  return openMessageBase(host, handle, ShortText("J" + base));
}

}  // namespace tavrino::fuzzing

#endif  // TAVRINO_TESTS_FUZZ_JAM_INPUT_H_
