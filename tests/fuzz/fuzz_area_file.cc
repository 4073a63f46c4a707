// The area file reader: the input is the tosser's area file of a node with
// two bad-echo messages, one for an area the file may already hold and one
// for a new area, which becomes a Hudson board (so the boards in use are
// read) with a subscriber.  SCAN reads the known areas, appends the new
// record and rebuilds the index; whatever the file holds, it must end with
// an exit code.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_host.h"

namespace {

using namespace tavrino;
using namespace tavrino::fuzzing;

constexpr const char* kConfig =
    "ADDRESS 2:450/10\n"
    "AREAFILE areafile.ge\n"
    "BADECHO bad\n"
    "NETMAIL net\n"
    "CHECKDUPES\n"
    "EXCLUDE 2\n"
    "UPLINK DEFAULT\n"
    "  SELECTTYPE QBBS\n"
    "  SUBSCRIBE 2:450/11\n"
    "ENDUPLINK\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& root = scratchRoot("area-file");
  static FuzzHost host(systemHost(), root);

  resetNode(root, kConfig);
  writeFile(root + "bad/1.msg", badEchoMessage("KNOWN.AREA", "2:5020/100"));
  writeFile(root + "bad/2.msg", badEchoMessage("NEW.AREA", "2:5020/100"));
  writeFile(root + "areafile.ge", std::string_view(reinterpret_cast<const char*>(data), size));
  runScan(host, root);
  return 0;
}
