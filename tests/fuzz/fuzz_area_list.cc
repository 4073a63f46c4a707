// The area list through a whole SCAN: the input is the AREALIST file of an
// uplink, and SCAN runs on a node with bad-echo messages for new areas whose
// tags the list may or may not name (its first lines name two of them).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_host.h"

namespace {

using namespace tavrino::fuzzing;

constexpr const char* kConfig =
    "ADDRESS 2:450/10\n"
    "AREAFILE areafile.ge\n"
    "BADECHO bad\n"
    "NETMAIL net\n"
    "UPLINK 2:5020/100\n"
    "  AREALIST hub.na\n"
    "  NETMAILNOTIFY\n"
    "ENDUPLINK\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string& root = scratchRoot("area_list");
  static tavrino::fuzzing::FuzzHost host(tavrino::systemHost(), root);

  resetNode(root, kConfig);
  writeFile(root + "areafile.ge", emptyAreaFile());
  writeFile(root + "bad/1.msg", badEchoMessage("NEW.AREA", "2:5020/100"));
  writeFile(root + "bad/2.msg", badEchoMessage("second.area", "2:5020/100"));
  writeFile(root + "bad/3.msg", badEchoMessage("NEW.AREA", "2:5020/100"));
  writeFile(root + "hub.na", input);
  runScan(host, root);
  return 0;
}
