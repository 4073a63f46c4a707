// The Hudson reader: the input is split into the files of a base directory,
// which is opened through the factory on one board and read the way the
// program reads a base: counts, highest numbers, last-read marks, scans in
// both directions with every getter and the text line by line, and an
// addressee search.
//
// Input layout: the board (byte 0, 1 to 200 after reduction), the first 6
// bytes of the info record (lowest, highest, count; the 400 bytes of board
// counters are zeros), three 16-bit little-endian lengths (index, to-index,
// header file), those parts, then the text file (the rest).
//
// Each scan step visits a record whose number is strictly beyond the last,
// and each line read takes at least one character of the text, so loops
// that outrun those counts are readers that stopped moving.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/short_text.h"
#include "msgbase/factory.h"
#include "msgbase/hudson/hudson_base.h"
#include "tests/fuzz/fuzz_host.h"
#include "tests/fuzz/read_header.h"

namespace {

using namespace tavrino;
using namespace tavrino::fuzzing;

constexpr std::size_t kHead = 1 + 6 + 6;

std::size_t lengthAt(const std::uint8_t* data) {
  return static_cast<std::size_t>(data[0] | (data[1] << 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHead) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view rest = input.substr(kHead);
  const auto take = [&](std::size_t n) {
    const std::string_view part = rest.substr(0, std::min(n, rest.size()));
    rest.remove_prefix(part.size());
    return part;
  };
  const int board = data[0] % 200 + 1;
  std::string info(input.substr(1, 6));
  info.append(400, '\0');
  const std::string_view indexPart = take(lengthAt(data + 7));
  const std::string_view toIndexPart = take(lengthAt(data + 9));
  const std::string_view headerPart = take(lengthAt(data + 11));
  const std::string_view textPart = rest;

  const std::string& root = scratchRoot("hudson");
  static FuzzHost host(systemHost(), root);
  writeFile(root + "msginfo.bbs", info);
  writeFile(root + "msgidx.bbs", indexPart);
  writeFile(root + "msgtoidx.bbs", toIndexPart);
  writeFile(root + "msghdr.bbs", headerPart);
  writeFile(root + "msgtxt.bbs", textPart);

  char digits[8];
  std::snprintf(digits, sizeof digits, "H%03d", board);
  BaseHandle handle;
  if (!openMessageBase(host, handle, ShortText(digits + root))) return 0;
  auto& hudson = static_cast<HudsonBase&>(*handle);
  use(hudson.countMessages());
  use(hudson.getHighestNumber());
  use(hudson.readLastReadMark(0));
  std::array<std::uint16_t, 200> highest{};
  hudson.highestNumbersByBoard(highest);
  use(highest[static_cast<std::size_t>(board - 1)]);

  const std::size_t records = indexPart.size() / 3;
  const std::size_t maxLines = textPart.size() + 8;
  std::size_t steps = 0;
  ShortText firstRecipient;
  for (hudson.scanFrom(1); hudson.scanFound(); hudson.scanForward()) {
    if (++steps > records + 2) __builtin_trap();
    hudson.loadHeader();
    readHeader(hudson);
    if (firstRecipient.empty()) firstRecipient = hudson.getRecipientName();
    readText(hudson, maxLines);
  }
  steps = 0;
  for (hudson.scanBackward(); hudson.scanFound(); hudson.scanBackward()) {
    if (++steps > records + 2) __builtin_trap();
    hudson.loadHeader();
    readText(hudson, maxLines);
  }
  steps = 0;
  for (hudson.startAddresseeScan(firstRecipient, "Sysop"); hudson.addresseeFound();
       hudson.continueAddresseeScan()) {
    if (++steps > records + 2) __builtin_trap();
    readHeader(hudson);
  }
  (void)closeMessageBase(handle);
  return 0;
}
