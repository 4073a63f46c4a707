/*
 * Builds a scratch node on disk, runs the program on it inside the test process and reads back
 * what it left. A test writes a configuration and area file, adds bad-echo messages, calls run,
 * then checks the tags, a snapshot or the captured console. The binary writers and readers here
 * share one layout, a 6-byte header and records of 244 bytes plus 9 per connection, so they must
 * change together. Console text, clock and faults live in the one host and carry over from run to
 * run.
 */
#include "tests/support/node_fixture.h"

#include <unistd.h>

#include <filesystem>

#include "app/driver.h"
#include "base/coding.h"
#include "base/crc32.h"

namespace tavrino::testing {

NodeFixture::NodeFixture() : NodeFixture(systemHost()) {}

NodeFixture::NodeFixture(Host& target) : host_(target) {
  host_.setProgramPath(dir_.file("tavrino"));
  LocalTime time;
  time.parts = {2026, 3, 7, 9, 5, 30};
  time.hundredths = 42;
  host_.setTime(time);
  // baseConfig names these two directories; the configuration and area file are left for the test
  // to write.
  dir_.makeDir("bad");
  dir_.makeDir("net");
}

std::string NodeFixture::baseConfig(std::string_view extra) {
  std::string text =
      "AREAFILE areafile.ge\n"
      "BADECHO bad\n"
      "NETMAIL net\n"
      "ADDRESS 2:450/10\n";
  text += extra;
  return text;
}

void NodeFixture::writeConfig(std::string_view text) const { dir_.write("tavrino.cfg", text); }

void NodeFixture::writeAreaFile(std::uint16_t maxConnections, const std::vector<AreaSpec>& areas,
                                std::string_view name) const {
  std::string bytes(6, '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(bytes.data());
  encodeFixed16(p, 6);
  encodeFixed16(p + 2, 244);
  encodeFixed16(p + 4, maxConnections);
  for (const AreaSpec& area : areas) {
    // With maxConnections 2 a record takes 244 + 18 = 262 bytes, though the header's second word
    // stays 244.
    std::string record(244 + 9 * static_cast<std::size_t>(maxConnections), '\0');
    // Both lengths stop at 51, so the record keeps its size; a tag of 51 bytes or more fills the
    // field with no zero after it.
    record.replace(0, std::min<std::size_t>(area.tag.size(), 51), area.tag.substr(0, 51));
    auto* r = reinterpret_cast<std::uint8_t*>(record.data());
    encodeFixed16(r + 224, area.board);
    r[227] = area.options1;
    r[242] = area.areaType;
    bytes += record;
  }
  dir_.write(name, bytes);
}

std::vector<std::string> NodeFixture::areaTags(std::string_view name) const {
  const std::string bytes = file(name);
  std::vector<std::string> tags;
  if (bytes.size() < 6) return tags;
  const auto* header = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t span = 244 + 9 * std::size_t{decodeFixed16(header + 4)};
  // A partial record at the end is skipped. With 2 connections, records start at 6, 268, 530.
  for (std::size_t at = 6; at + span <= bytes.size(); at += span) {
    const std::string tag = bytes.substr(at, 51);
    tags.push_back(tag.substr(0, tag.find('\0')));
  }
  return tags;
}

std::string NodeFixture::areaIndex(const std::vector<std::string>& tags) {
  std::string index;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    std::uint8_t entry[10] = {};
    encodeFixed32(entry, crc32Finish(crc32Update(
                             kCrc32Start, reinterpret_cast<const std::uint8_t*>(tags[i].data()),
                             tags[i].size())));
    // Bytes 4 and 5, the board, stay zero. The second record's offset is 6 + 244 = 250, which
    // holds only without connections.
    encodeFixed32(entry + 6, static_cast<std::uint32_t>(6 + 244 * i));
    index.append(reinterpret_cast<const char*>(entry), sizeof entry);
  }
  return index;
}

void NodeFixture::writeBadEcho(std::string_view name, std::string_view text) const {
  std::string bytes(190, '\0');
  bytes += text;
  dir_.write(std::string("bad/") + std::string(name), bytes);
}

std::string NodeFixture::badEchoText(std::string_view tag, std::string_view from,
                                     std::string_view type) {
  std::string text = "AREA:" + std::string(tag) + "\rTYPE: " + std::string(type) + "\rFROM: " +
                     std::string(from) + "\r";
  // Appended as a char, since a zero inside the literal would end the string there.
  text += '\0';
  return text;
}

int NodeFixture::run(const std::vector<std::string>& args) {
  char previous[4096];
  const bool havePrevious = getcwd(previous, sizeof previous) != nullptr;
  // The paths in baseConfig are relative, so they resolve only from here. The current directory
  // belongs to the whole process, hence the return to the previous one below; -1 means a change of
  // directory failed.
  if (chdir(dir_.path().c_str()) != 0) return -1;
  ProgramSetup setup;
  setup.systemConfigPath = systemConfigPath();
  const int code = runProgram(args, host_, setup);
  if (havePrevious && chdir(previous) != 0) return -1;
  return code;
}

void NodeFixture::copyExampleNode() const {
  std::filesystem::copy(std::filesystem::path(TAVRINO_SOURCE_DIR) / "examples" / "node",
                        dir_.path(),
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::overwrite_existing);
}

std::map<std::string, std::string> NodeFixture::snapshot() const {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    const std::string name = std::filesystem::relative(entry.path(), dir_.path()).string();
    // Directories get an entry too, so a run that only makes or removes one still changes the
    // snapshot.
    files[name] = entry.is_regular_file() ? dir_.read(name) : "<dir>";
  }
  return files;
}

std::string lastConsoleLine(const std::string& console) {
  std::string text = console;
  for (;;) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t nl = text.rfind('\n');
    std::string line = nl == std::string::npos ? text : text.substr(nl + 1);
    if (!line.starts_with("  ") || nl == std::string::npos) return line;
    // Cuts the detail line and the line end before it: "failed\n  a.cfg: reason\n" becomes
    // "failed", returned on the next pass.
    text.resize(nl);
  }
}

}  // namespace tavrino::testing
