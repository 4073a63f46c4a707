// What every benchmark program needs: a scratch directory, plain file
// writes that bypass the host layer (for building the inputs), and a
// stopwatch.

#ifndef TAVRINO_BENCH_BENCH_UTIL_H_
#define TAVRINO_BENCH_BENCH_UTIL_H_

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrino::bench {

// The six lines of an announcement's text, different for every i, each
// ended by a carriage return.
inline std::string announcementLines(int i) {
  std::string text;
  for (int line = 0; line < 6; ++line) {
    text += "New area SOME.ECHO" + std::to_string(i) + " from 2:5020/100, line " +
            std::to_string(line) + "\r";
  }
  return text;
}

// Whether strace runs here (the system calls are counted with it).
inline bool haveStrace() { return std::system("strace -V > /dev/null 2>&1") == 0; }

// This program's path (as it was started, should it have been rebuilt since),
// for a child that strace runs.
inline std::string selfPath() {
  std::string path = std::filesystem::read_symlink("/proc/self/exe").string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

// A fresh directory under /tmp, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/tavrino-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count();
}

}  // namespace tavrino::bench

#endif  // TAVRINO_BENCH_BENCH_UTIL_H_
