/*
 * Makes a temporary directory on construction, deletes it with its contents on destruction, and
 * works on the files inside it by direct file system calls. The path kept from construction ends
 * in a slash, and the other methods build their targets by putting a name after it. A failed write
 * throws, while read and exists turn a failure into an empty string or false.
 */
#include "tests/support/scratch_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace tavrino::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  if (pattern.back() != '/') pattern += '/';
  pattern += "tavrino-XXXXXX";
  // mkdtemp overwrites the six X in place, so the string must be writable, and path_ is taken from
  // it afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern + '/';
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
}

void ScratchDir::write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file(name));
}

// "" for a file that cannot be read.
std::string ScratchDir::read(std::string_view name) const {
  std::ifstream in(file(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ScratchDir::exists(std::string_view name) const {
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(file(name), ignored));
}

void ScratchDir::resize(std::string_view name, std::uintmax_t bytes) const {
  fs::resize_file(file(name), bytes);
}

void ScratchDir::writeAt(std::string_view name, std::uintmax_t offset,
                         std::string_view bytes) const {
  // Opening for both reading and writing keeps the present bytes and fails when the file does not
  // exist.
  std::fstream out(file(name), std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file(name));
}

std::vector<std::string> ScratchDir::names(std::string_view sub) const {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(file(sub))) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void ScratchDir::makeDir(std::string_view name) const { fs::create_directories(file(name)); }

}  // namespace tavrino::testing
