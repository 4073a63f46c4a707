// The Squish reader and writer: the input is split into the three files of a
// base, which is opened through the factory and read the way a reader reads
// it (counts, last-read values, a scan over every message with its header,
// every getter and its text line by line, an addressee scan), and then
// changed the way a writer changes it: one message saved (reusing a free
// frame where one fits) and the first message removed.  Damaged chains and
// frame headers must be refused, never followed round in circles or
// written over.
//
// Input layout: two 16-bit little-endian lengths (data file, index file),
// then those parts, then the last-read file (the rest).
//
// Each line read takes at least one character of the delivered text, and
// each scan step moves by one index record, so loops that outrun those
// counts are readers that stopped moving.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/short_text.h"
#include "msgbase/factory.h"
#include "tests/fuzz/fuzz_host.h"
#include "tests/fuzz/read_header.h"

namespace {

using namespace tavrino;
using namespace tavrino::fuzzing;

constexpr std::size_t kIndexRecord = 12;

std::size_t lengthAt(const std::uint8_t* data) {
  return static_cast<std::size_t>(data[0] | (data[1] << 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view rest = input.substr(4);
  const auto take = [&](std::size_t n) {
    const std::string_view part = rest.substr(0, std::min(n, rest.size()));
    rest.remove_prefix(part.size());
    return part;
  };
  const std::string_view dataPart = take(lengthAt(data));
  const std::string_view indexPart = take(lengthAt(data + 2));
  const std::string_view lastReadPart = rest;

  const std::string& root = scratchRoot("squish");
  static FuzzHost host(systemHost(), root);
  const std::string base = root + "area";
  writeFile(base + ".sqd", dataPart);
  writeFile(base + ".sqi", indexPart);
  writeFile(base + ".sql", lastReadPart);

  BaseHandle handle;
  if (!openMessageBase(host, handle, ShortText("S" + base))) return 0;
  MessageBase& squish = *handle;
  use(squish.countMessages());
  use(squish.getHighestNumber());
  use(squish.readLastReadMark(0));
  use(squish.readLastReadMark(0x12345678));

  const std::size_t records = indexPart.size() / kIndexRecord;
  // The delivered text: at most the data file, and one CR for each control
  // item, which takes at least one byte of it.
  const std::size_t maxLines = 2 * dataPart.size() + 8;
  std::size_t steps = 0;
  ShortText firstRecipient;
  for (squish.scanFrom(1); squish.scanFound(); squish.scanForward()) {
    if (++steps > records + 2) __builtin_trap();
    squish.loadHeader();
    readHeader(squish);
    if (firstRecipient.empty()) firstRecipient = squish.getRecipientName();
    readText(squish, maxLines);
  }

  steps = 0;
  for (squish.startAddresseeScan(firstRecipient, "Sysop"); squish.addresseeFound();
       squish.continueAddresseeScan()) {
    if (++steps > records + 2) __builtin_trap();
    squish.loadHeader();
    readHeader(squish);
  }

  squish.beginNewMessage();
  squish.setRecipientName("All");
  squish.setDateText("03-07-26");
  squish.setTimeText("10:11");
  squish.appendLine("A message saved into whatever the base holds");
  use(squish.saveMessage());
  squish.scanFrom(1);
  if (squish.scanFound()) {
    squish.loadHeader();
    use(squish.removeMessage());
  }
  (void)closeMessageBase(handle);
  return 0;
}
