// The configuration reader: the input is the configuration file of a small
// node (an area file without areas, an empty bad-echo directory) on which
// SCAN runs.  Whatever the text, the run must end with an exit code.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_host.h"

namespace {

using namespace tavrino;
using namespace tavrino::fuzzing;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& root = scratchRoot("config");
  static FuzzHost host(systemHost(), root);

  // A fresh node for every input: the text may name logs, flags and
  // directories of its own, and logs grow with every run.
  resetNode(root, std::string_view(reinterpret_cast<const char*>(data), size));
  writeFile(root + "areafile.ge", emptyAreaFile());
  runScan(host, root);
  return 0;
}
