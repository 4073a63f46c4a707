// The Ezycom reader: the input is split into the header and text files of
// area 1, which is opened through the factory and read the way a reader
// reads an area: counts, last-read marks, a scan over every message with
// its header, every getter and its text line by line, a scan backwards and
// an addressee scan.  Then one message is saved into it, over whatever the
// files hold.
//
// Input layout: one 16-bit little-endian length (the header file), then
// that part, then the text file (the rest).
//
// Each line read takes at least one character of the text, and each scan
// step moves by one header record, so loops that outrun those counts are
// readers that stopped moving.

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

constexpr std::size_t kHeaderRecord = 186;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t headerLength = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
  const std::string_view headerPart = input.substr(2, headerLength);
  const std::string_view textPart = input.substr(2 + headerLength);

  const std::string& root = scratchRoot("ezycom");
  static FuzzHost host(systemHost(), root);
  makeDirectories(root + "AREA1");
  writeFile(root + "AREA1/MSGH001.BBS", headerPart);
  writeFile(root + "AREA1/MSGT001.BBS", textPart);
  writeFile(root + "MSGCOUNT.BBS", std::string(2048, '\0'));

  BaseHandle handle;
  if (!openMessageBase(host, handle, ShortText("E0001" + root))) return 0;
  MessageBase& ezycom = *handle;
  use(ezycom.countMessages());
  use(ezycom.getHighestNumber());
  use(ezycom.readLastReadMark(0));

  const std::size_t records = headerPart.size() / kHeaderRecord;
  std::size_t steps = 0;
  ShortText firstRecipient;
  for (ezycom.scanFrom(1); ezycom.scanFound(); ezycom.scanForward()) {
    if (++steps > records + 2) __builtin_trap();
    ezycom.loadHeader();
    readHeader(ezycom);
    if (firstRecipient.empty()) firstRecipient = ezycom.getRecipientName();
    readText(ezycom, textPart.size() + 8);
  }
  steps = 0;
  for (ezycom.setScanPosition(static_cast<std::int32_t>(records)); ezycom.scanFound();
       ezycom.scanBackward()) {
    if (++steps > records + 2) __builtin_trap();
    ezycom.loadHeader();
    use(ezycom.getSubject());
  }
  steps = 0;
  for (ezycom.startAddresseeScan(firstRecipient, "Sysop"); ezycom.addresseeFound();
       ezycom.continueAddresseeScan()) {
    if (++steps > records + 2) __builtin_trap();
    readHeader(ezycom);
  }

  ezycom.beginNewMessage();
  ezycom.appendLine("A message saved over what the files hold");
  ezycom.setRecipientName(firstRecipient);
  ezycom.setDateText("03-07-26");
  ezycom.setTimeText("09:05");
  if (ezycom.saveMessage() == 0 && ezycom.getMessageNumber() != static_cast<std::int32_t>(records) + 1) {
    __builtin_trap();
  }
  (void)closeMessageBase(handle);
  return 0;
}
