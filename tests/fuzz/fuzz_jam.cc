// The JAM reader: the input is split into the four files of a base, which is
// opened through the factory and read the way the program reads a base:
// counts, last-read marks, a scan over every message with its header, every
// getter and its text line by line, and an addressee scan.
//
// Input layout: see jam_input.h.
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
#include "tests/fuzz/jam_input.h"
#include "tests/fuzz/read_header.h"

namespace {

using namespace tavrino;
using namespace tavrino::fuzzing;

// Control lines of one message: at most this many characters.
constexpr std::size_t kControlLinesMax = 2001;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  JamInput input;
  BaseHandle handle;
  if (!openJamInput(data, size, "jam", input, handle)) return 0;
  MessageBase& jam = *handle;
  use(jam.countMessages());
  use(jam.getHighestNumber());
  use(jam.readLastReadMark(0));
  use(jam.readLastReadMark(0x12345678));

  const std::size_t records = input.index.size() / 8;
  std::size_t steps = 0;
  ShortText firstRecipient;
  for (jam.scanFrom(1); jam.scanFound(); jam.scanForward()) {
    if (++steps > records + 2) __builtin_trap();
    jam.loadHeader();
    readHeader(jam);
    if (firstRecipient.empty()) firstRecipient = jam.getRecipientName();
    readText(jam, input.text.size() + kControlLinesMax + 8);
    readText(jam, input.text.size() + kControlLinesMax + 8);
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
