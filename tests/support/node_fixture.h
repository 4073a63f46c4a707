// A scratch FidoNet node for tests of the area manager: a configuration, an
// area file, a bad-echo directory, and a way to run the program on it
// through a FaultHost, with the scratch directory as the current directory.

#ifndef TAVRINO_TESTS_SUPPORT_NODE_FIXTURE_H_
#define TAVRINO_TESTS_SUPPORT_NODE_FIXTURE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/host.h"
#include "tests/support/fault_host.h"
#include "tests/support/scratch_dir.h"

namespace tavrino::testing {

// An existing area of the area file.
struct AreaSpec {
  std::string tag;
  std::uint8_t areaType = 0;  // 0 passthru, 1 Hudson, 3 JAM
  std::uint16_t board = 0;
  std::uint8_t options1 = 0;
};

class NodeFixture {
 public:
  // The node lives in dir(); the program "is" dir()/tavrino, so its
  // default configuration is dir()/tavrino.cfg.
  NodeFixture();
  // The same on another host than the system's (a power-loss host).
  explicit NodeFixture(Host& target);

  const ScratchDir& dir() const { return dir_; }
  FaultHost& host() { return host_; }

  // The four mandatory settings pointing into the node (AREAFILE
  // areafile.ge, BADECHO bad, NETMAIL net, ADDRESS 2:450/10), followed by
  // extra lines.
  static std::string baseConfig(std::string_view extra = "");
  void writeConfig(std::string_view text) const;
  // A 6-byte header (first words 6 and 244) and the records, each followed
  // by maxConnections zero connection entries.
  void writeAreaFile(std::uint16_t maxConnections, const std::vector<AreaSpec>& areas,
                     std::string_view name = "areafile.ge") const;
  // The index of an area file without connections whose records have these
  // tags (Hudson board 0): per record the CRC of its tag, the board and its
  // offset.
  static std::string areaIndex(const std::vector<std::string>& tags);
  // The tags of the whole records of the area file, in their order (the
  // record size from the file's own header).
  std::vector<std::string> areaTags(std::string_view name = "areafile.ge") const;
  // A bad-echo message: 190 header bytes of 0, then text as given.
  void writeBadEcho(std::string_view name, std::string_view text) const;
  // The usual three lines, each ended by a carriage return, then byte 0.
  static std::string badEchoText(std::string_view tag, std::string_view from,
                                 std::string_view type = "Unknown area");

  // What the runs read in place of /etc/tavrino/tavrino.cfg when no
  // configuration lies beside the program; absent unless a test writes it.
  std::string systemConfigPath() const { return dir_.file("etc/tavrino.cfg"); }
  // Runs the program with args in dir(); returns the exit code.
  int run(const std::vector<std::string>& args = {"SCAN"});

  // Copies the example node of the source tree (examples/node) into dir().
  void copyExampleNode() const;
  // Every file below dir() (relative name -> bytes), for showing that a run
  // changed nothing.
  std::map<std::string, std::string> snapshot() const;

  std::string console() const { return host_.console(); }
  std::string file(std::string_view name) const { return dir_.read(name); }
  bool exists(std::string_view name) const { return dir_.exists(name); }

 private:
  ScratchDir dir_;
  FaultHost host_;
};

// The last line of console text without its line end, passing over the
// detail lines ("  " + a file and a reason) that follow an error message.
std::string lastConsoleLine(const std::string& console);

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_SUPPORT_NODE_FIXTURE_H_
