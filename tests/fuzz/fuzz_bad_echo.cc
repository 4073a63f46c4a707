// The bad-echo reader: the input is the message bad/1.msg of a node whose
// configuration sets illegal tags aside, traces every decision and creates
// every area as a JAM base under jam/ with a netmail notice to the sysop.
// Whatever the message holds, SCAN must end with an exit code.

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
    "CHECKILLEGAL\n"
    "DEBUG\n"
    "UPLINK DEFAULT\n"
    "  SELECTTYPE JAM\n"
    "  JAMPATH jam\n"
    "  NETMAILNOTIFY\n"
    "ENDUPLINK\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& root = scratchRoot("bad-echo");
  static FuzzHost host(systemHost(), root);

  // The node as it was before any run: the area file without areas, no
  // bases, no notices, no logs.
  resetNode(root, kConfig);
  writeFile(root + "areafile.ge", emptyAreaFile());
  makeDirectories(root + "jam");
  writeFile(root + "bad/1.msg", std::string_view(reinterpret_cast<const char*>(data), size));
  runScan(host, root);
  return 0;
}
