// What the format benchmarks share for reading a base and for saves that
// open and close it: a list (every header) and a full read (every header
// and text) through MessageBase, the floor of reading the same files once
// in large blocks, the host file calls per message, and the line that
// prints a figure against its floor.
//
// The read floor is the least any reader of the base must do: open each of
// its files, read it whole with one pread per 256 KiB, close it.  A reader
// that looks at the headers alone reads less in a real base with long
// texts; here the texts are short, so the floor is the same for both.

#ifndef TAVRINO_BENCH_BASE_READ_BENCH_H_
#define TAVRINO_BENCH_BASE_READ_BENCH_H_

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/host.h"
#include "bench/bench_util.h"
#include "msgbase/message_base.h"
#include "tests/support/fault_host.h"

namespace tavrino::bench {

// The best of reps runs of work, in seconds.
inline double bestOf(int reps, const std::function<void()>& work) {
  double best = 1e30;
  for (int rep = 0; rep < reps; ++rep) best = std::min(best, secondsOf(work));
  return best;
}

// The host file calls (every call that reaches a file or the file system)
// while work runs on the host it is given.
inline long hostCalls(const std::function<void(Host&)>& work) {
  testing::FaultHost host(systemHost());
  host.addFault(testing::Fault{testing::FaultOp::kAny, "", INT_MAX, false});
  work(host);
  return host.callsSeen(0);
}

// Scans the open base from its first message: loads every header, and with
// texts reads every text line by line.  The messages seen.
inline int readAll(MessageBase& base, bool texts) {
  int seen = 0;
  std::size_t bytes = 0;
  for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
    base.loadHeader();
    bytes += base.getSubject().size();
    if (texts) {
      base.restartText();
      while (!base.textEnded()) bytes += base.nextTextLine(79).size();
    }
    ++seen;
  }
  if (bytes == 0) throw std::logic_error("the scan read nothing");
  return seen;
}

// Reads the files whole, 256 KiB per pread; calls counts the system calls.
inline void readFilesFloor(const std::vector<std::string>& files, long& calls) {
  static std::vector<char> buffer(256 * 1024);
  for (const std::string& path : files) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ++calls;
    if (fd < 0) throw std::runtime_error("open " + path);
    for (off_t at = 0;; at += static_cast<off_t>(buffer.size())) {
      ++calls;
      const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
      if (got < 0) throw std::runtime_error("pread " + path);
      if (static_cast<std::size_t>(got) < buffer.size()) break;
    }
    ::close(fd);
    ++calls;
  }
}

// One figure against its floor.
struct Figure {
  double seconds = 0;
  double floor = 0;
  double calls = 0;       // host file calls per message
  double floorCalls = 0;  // system calls of the floor per message
};

inline void printFigure(const char* format, const std::string& what, const Figure& f) {
  std::printf("%s %s: %.4f s, floor %.4f s, ratio %.2f; %.2f calls per message (floor %.3f)\n",
              format, what.c_str(), f.seconds, f.floor, f.seconds / f.floor, f.calls,
              f.floorCalls);
  std::fflush(stdout);
}

// Ten times the work against the time: the larger run's time over the
// smaller one's.
inline void printScaling(const char* format, const std::string& what, const Figure& small,
                         const Figure& large) {
  std::printf("%s %s: ten times the work, %.2f times the time (floor %.2f)\n", format,
              what.c_str(), large.seconds / small.seconds, large.floor / small.floor);
  std::fflush(stdout);
}

// A list and a full read of the base at path (opened through make), against
// reading files once; messages is what the base holds.
template <typename Make>
void benchReads(const char* format, const std::string& label, Make make,
                const std::vector<std::string>& files, int messages, int reps, Figure& list,
                Figure& full) {
  for (const bool texts : {false, true}) {
    Figure& f = texts ? full : list;
    const auto run = [&](Host& host) {
      auto base = make(host);
      if (base->openBase() != 0) throw std::runtime_error("open failed");
      if (readAll(*base, texts) != messages) throw std::runtime_error("wrong number of messages");
      (void)base->closeBase();
    };
    f.seconds = bestOf(reps, [&] { run(systemHost()); });
    long floorCalls = 0;
    f.floor = bestOf(reps, [&] {
      floorCalls = 0;
      readFilesFloor(files, floorCalls);
    });
    f.calls = static_cast<double>(hostCalls(run)) / messages;
    f.floorCalls = static_cast<double>(floorCalls) / messages;
    printFigure(format, (texts ? "full read of " : "list of ") + label, f);
  }
}

}  // namespace tavrino::bench

#endif  // TAVRINO_BENCH_BASE_READ_BENCH_H_
