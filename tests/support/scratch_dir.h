// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.

#ifndef TAVRINO_TESTS_SUPPORT_SCRATCH_DIR_H_
#define TAVRINO_TESTS_SUPPORT_SCRATCH_DIR_H_

#include <string>
#include <string_view>
#include <cstdint>
#include <vector>

namespace tavrino::testing {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory, ending in "/".
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + std::string(name); }

  // Direct file helpers for setting up fixtures and checking results; they
  // bypass the host layer on purpose.
  void write(std::string_view name, std::string_view bytes) const;
  std::string read(std::string_view name) const;
  bool exists(std::string_view name) const;
  void makeDir(std::string_view name) const;
  // Grows (leaving a hole, so huge sizes cost no disk) or cuts the file.
  void resize(std::string_view name, std::uintmax_t bytes) const;
  // Writes bytes at offset of an existing file.
  void writeAt(std::string_view name, std::uintmax_t offset, std::string_view bytes) const;
  // The entries of the directory (or of a directory inside it), sorted.
  std::vector<std::string> names(std::string_view sub = "") const;

 private:
  std::string path_;
};

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_SUPPORT_SCRATCH_DIR_H_
