// The Fido *.MSG reader: the input is message 2 of a directory, read the way
// the program reads a stored message: scan, header and every getter, the
// text line by line, the visible lines, and an addressee scan.  Each line
// read takes at least one character, so a text that does not end within
// its own length plus a few lines is a reader that stopped moving.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/net_address.h"
#include "base/short_text.h"
#include "msgbase/fido/fido_base.h"
#include "tests/fuzz/fuzz_host.h"
#include "tests/fuzz/read_header.h"

namespace {

using namespace tavrino;
using namespace tavrino::fuzzing;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& root = scratchRoot("fido");
  static FuzzHost host(systemHost(), root);
  const std::string dir = root + "area/";
  static const bool made = (makeDirectories(dir), true);
  (void)made;
  writeFile(dir + "2.msg", std::string_view(reinterpret_cast<const char*>(data), size));

  FidoBase base(host);
  base.setLocation(ShortText(dir));
  if (base.openBase() != 0) return 0;
  use(base.countMessages());
  use(base.getHighestNumber());
  use(base.readLastReadMark(0));

  int found = 0;
  for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
    if (++found > 1) __builtin_trap();  // the directory holds one message
    base.loadHeader();
    readHeader(base);
    readText(base, size + 8);
    // Once more from the top: restartText must not depend on what the
    // first pass left behind.
    readText(base, size + 8);
  }

  ShortText recipient;
  base.scanFrom(1);
  if (base.scanFound()) {
    base.loadHeader();
    recipient = base.getRecipientName();
  }
  int matches = 0;
  for (base.startAddresseeScan(recipient, "Sysop"); base.addresseeFound();
       base.continueAddresseeScan()) {
    if (++matches > 1) __builtin_trap();
    readHeader(base);
  }
  (void)base.closeBase();
  return 0;
}
