// The configuration reader: the input is the configuration file of a small
// node (an area file without areas, an empty bad-echo directory) on which
// SCAN runs.  Whatever the text, the run must end with an exit code.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/driver.h"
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
  emptyDirectory(root);
  writeFile(root + "areafile.ge", emptyAreaFile());
  makeDirectories(root + "bad");
  makeDirectories(root + "net");
  const std::string config = root + "tavrino.cfg";
  writeFile(config, std::string_view(reinterpret_cast<const char*>(data), size));

  const InDirectory inRoot(root);
  (void)runProgram({"-c", config, "SCAN"}, host);
  (void)host.takeConsole();
  return 0;
}
