// The JAM reader: the input is split into the four files of a base, which is
// opened through the factory and read the way the program reads a base:
// counts, last-read marks, a scan over every message with its header, every
// getter and its text line by line, and an addressee scan.
//
// Input layout: three 16-bit little-endian lengths (header file, text file,
// index file), then those parts, then the last-read file (the rest).  The
// 1000 reserved bytes of the fixed header mean nothing to a reader, so the
// header file is the first 24 bytes of its part, 1000 zero bytes, then the
// rest of its part: mutations land on bytes that matter.
//
// Each line read takes at least one character of the text or of the control
// lines, and each scan step moves by at least one index record, so loops
// that outrun those counts are readers that stopped moving.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/net_address.h"
#include "base/short_text.h"
#include "msgbase/factory.h"
#include "tests/fuzz/fuzz_host.h"
#include "tests/fuzz/read_header.h"

namespace {

using namespace tavrino;
using namespace tavrino::fuzzing;

constexpr std::size_t kFixedPart = 24;
constexpr std::size_t kReserved = 1000;
// Control lines of one message: at most this many characters.
constexpr std::size_t kControlLinesMax = 2001;

std::size_t lengthAt(const std::uint8_t* data) {
  return static_cast<std::size_t>(data[0] | (data[1] << 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view rest = input.substr(6);
  const auto take = [&](std::size_t n) {
    const std::string_view part = rest.substr(0, std::min(n, rest.size()));
    rest.remove_prefix(part.size());
    return part;
  };
  const std::string_view headerPart = take(lengthAt(data));
  const std::string_view textPart = take(lengthAt(data + 2));
  const std::string_view indexPart = take(lengthAt(data + 4));
  const std::string_view lastReadPart = rest;

  std::string header(headerPart.substr(0, kFixedPart));
  if (headerPart.size() >= kFixedPart) {
    header.append(kReserved, '\0');
    header.append(headerPart.substr(kFixedPart));
  }

  const std::string& root = scratchRoot("jam");
  static FuzzHost host(systemHost(), root);
  const std::string base = root + "area";
  writeFile(base + ".jhr", header);
  writeFile(base + ".jdt", textPart);
  writeFile(base + ".jdx", indexPart);
  writeFile(base + ".jlr", lastReadPart);

  BaseHandle handle;
  if (!openMessageBase(host, handle, ShortText("J" + base))) return 0;
  MessageBase& jam = *handle;
  use(jam.countMessages());
  use(jam.getHighestNumber());
  use(jam.readLastReadMark(0));
  use(jam.readLastReadMark(0x12345678));

  const std::size_t records = indexPart.size() / 8;
  std::size_t steps = 0;
  ShortText firstRecipient;
  for (jam.scanFrom(1); jam.scanFound(); jam.scanForward()) {
    if (++steps > records + 2) __builtin_trap();
    jam.loadHeader();
    readHeader(jam);
    if (firstRecipient.empty()) firstRecipient = jam.getRecipientName();
    readText(jam, textPart.size() + kControlLinesMax + 8);
    readText(jam, textPart.size() + kControlLinesMax + 8);
  }

  steps = 0;
  for (jam.startAddresseeScan(firstRecipient, "Sysop"); jam.addresseeFound();
       jam.continueAddresseeScan()) {
    if (++steps > records + 2) __builtin_trap();
    jam.loadHeader();
    readHeader(jam);
  }
  (void)closeMessageBase(handle);
  return 0;
}
