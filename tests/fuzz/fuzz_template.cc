// The announcement template: the input is the TEMPLATE file of an uplink
// that announces every new area in a Fido *.MSG directory, and SCAN runs on
// a node with two bad-echo messages for new areas (the second announcement
// takes the template as the first left it).  The same text, split in
// lines, also goes through the placeholder expansion directly, where a line
// without placeholders must come out unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/bad_echo.h"
#include "app/notify.h"
#include "app/settings.h"
#include "base/short_text.h"
#include "tests/fuzz/fuzz_host.h"

namespace {

using namespace tavrino;
using namespace tavrino::fuzzing;

constexpr const char* kConfig =
    "ADDRESS 2:450/10\n"
    "AREAFILE areafile.ge\n"
    "BADECHO bad\n"
    "NETMAIL net\n"
    "UPLINK 2:5020/100\n"
    "  GROUP C\n"
    "  ECHONOTIFY\n"
    "  FIDO\n"
    "  PATH announce\n"
    "  TEMPLATE newarea.tpl\n"
    "  FROMNAME Area Robot\n"
    "  FROMADDR 2:450/10\n"
    "  TONAME All Sysops\n"
    "  SUBJ New area\n"
    "  ORIGIN The node\n"
    "ENDUPLINK\n";

bool hasPlaceholder(std::string_view line) {
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] == '%' && line[i + 1] >= '1' && line[i + 1] <= '8') return true;
  }
  return false;
}

void expandEachLine(std::string_view text) {
  UplinkEntry entry;
  entry.fromName = "Area Robot";
  entry.toName = "All Sysops";
  entry.fromAddressText = "2:450/10";
  entry.group = 'C';
  BadEchoFacts facts;
  facts.areaTag = "NEW.AREA";
  facts.senderText = "2:5020/100";
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    const ShortText line(text.substr(start, end - start));
    const ShortText out = expandTemplate(line, entry, facts);
    if (!hasPlaceholder(line.view()) && out != line) __builtin_trap();
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  expandEachLine(input);

  const std::string& root = scratchRoot("template");
  static FuzzHost host(systemHost(), root);

  resetNode(root, kConfig);
  writeFile(root + "areafile.ge", emptyAreaFile());
  makeDirectories(root + "announce");
  writeFile(root + "bad/1.msg", badEchoMessage("NEW.AREA", "2:5020/100"));
  writeFile(root + "bad/2.msg", badEchoMessage("SECOND.AREA", "2:5020/100"));
  writeFile(root + "newarea.tpl", input);
  runScan(host, root);
  return 0;
}
