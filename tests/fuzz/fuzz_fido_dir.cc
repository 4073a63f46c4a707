// A Fido directory with hostile entries: the input lists entries (numbers
// at the edges of the range, names in other cases, directories and
// hidden files under message names, messages of any bytes), one message is
// saved into the directory, and every message is read back.  The save must
// replace no entry, and a save reported as done must be found under its
// number with its own header.
//
// Input: entries of [kind byte][name length byte][name][16-bit length][bytes];
// kind bit 0 makes a directory instead of a file.  Names keep only the
// characters a message name is made of.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/short_text.h"
#include "msgbase/fido/fido_base.h"
#include "tests/fuzz/fuzz_host.h"
#include "tests/fuzz/read_header.h"

namespace {

using namespace tavrino;
using namespace tavrino::fuzzing;

namespace fs = std::filesystem;

// Digits, the letters of "msg" in both cases, the dot and a few others.
char nameChar(std::uint8_t byte) {
  static constexpr std::string_view kChars = "0123456789.msgMSG_-x";
  return kChars[byte % kChars.size()];
}

// The regular files of dir and their bytes.
std::map<std::string, std::string> filesOf(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string bytes;
    if (FILE* f = std::fopen(entry.path().c_str(), "rb")) {
      char block[4096];
      std::size_t got = 0;
      while ((got = std::fread(block, 1, sizeof block, f)) > 0) bytes.append(block, got);
      std::fclose(f);
    }
    files.emplace(entry.path().filename().string(), std::move(bytes));
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& root = scratchRoot("fido_dir");
  static FuzzHost host(systemHost(), root);
  // A fresh directory name each run: the highest number of a directory is
  // remembered for the whole process.
  static std::size_t run = 0;
  const std::string dir = root + "area" + std::to_string(run++) + "/";
  emptyDirectory(root);
  makeDirectories(dir);

  std::size_t at = 0;
  std::size_t entries = 0;
  while (at + 2 <= size && entries < 64) {
    const std::uint8_t kind = data[at];
    const std::size_t nameLength = data[at + 1] % 24;
    at += 2;
    std::string name;
    for (std::size_t i = 0; i < nameLength && at < size; ++i) name += nameChar(data[at++]);
    std::size_t length = 0;
    if (at + 2 <= size) {
      length = static_cast<std::size_t>(data[at] | (data[at + 1] << 8));
      at += 2;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data) + at,
                                 std::min(length, size - at));
    at += bytes.size();
    if (name.empty() || name == "." || name == ".." || fs::exists(dir + name)) continue;
    ++entries;
    if (kind & 1) {
      makeDirectories(dir + name);
    } else {
      writeFile(dir + name, bytes);
    }
  }
  const std::map<std::string, std::string> before = filesOf(dir);

  FidoBase base(host);
  base.setLocation(ShortText(dir));
  base.beginNewMessage();
  base.setSenderName("Fuzzer");
  base.setRecipientName("All");
  base.setSubject("Saved by the fuzzer");
  base.appendLine("First line");
  const ResultCode saved = base.saveMessage();
  const std::int32_t number = base.getMessageNumber();

  const std::map<std::string, std::string> after = filesOf(dir);
  for (const auto& [name, bytes] : before) {
    const auto it = after.find(name);
    if (it == after.end() || it->second != bytes) __builtin_trap();  // replaced or removed
  }
  if (after.size() != before.size() + (saved == 0 ? 1 : 0)) __builtin_trap();

  std::size_t found = 0;
  bool ours = false;
  for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
    if (++found > after.size()) __builtin_trap();
    base.loadHeader();
    readHeader(base);
    readText(base, 70000);
    if (saved == 0 && base.getMessageNumber() == number &&
        base.getSubject() == ShortText("Saved by the fuzzer")) {
      ours = true;
    }
  }
  if (saved == 0 && !ours) __builtin_trap();
  return 0;
}
