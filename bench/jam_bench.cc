// Reading and saving into JAM bases of 10,000 and 100,000 messages, each
// figure against its floor measured in the same run, with the host file
// calls per message:
//
//   list    every header loaded, from the first message to the last.
//   full    every header and text (line by line).
//           Floor of both: the base's header, index and text files read
//           once, 256 KiB per call (bench/base_read_bench.h).
//   save    1,000 saves that each open the base, save one message and
//           close it again.  Floor, per save, as a writer sharing the base
//           must do it: open the three files, lock, read the fixed header,
//           the three sizes, write the text, the header with its
//           subfields, the fixed header and the index record, unlock,
//           close: 16 calls, no flush.
//
// Each figure is the best of three runs; the last lines set the 100,000
// figures against the 10,000 ones (ten times the work).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/host.h"
#include "base/short_text.h"
#include "bench/base_read_bench.h"
#include "bench/bench_util.h"
#include "msgbase/jam/jam_base.h"

namespace {

using tavrino::Host;
using tavrino::JamBase;
using tavrino::ShortText;
using tavrino::bench::Figure;

constexpr int kSaves = 1'000;
constexpr int kRepetitions = 3;

std::string textOf(int i) { return tavrino::bench::announcementLines(i); }

void saveOne(JamBase& base, int i) {
  base.beginNewMessage();
  base.setSenderName("Tavrino");
  base.setRecipientName("All");
  base.setSubject("New areas");
  base.setDateText("03-07-26");
  base.setTimeText("10:11:12");
  base.setLocalFlag(true);
  base.appendControlLine(ShortText("\x01MSGID: 2:5020/1 " + std::to_string(10000000 + i)));
  base.appendControlLine(ShortText("\x01PID: Tavrino 1.31.Z0614/LNX+"));
  base.appendText(ShortText(textOf(i)));
  if (base.saveMessage() != 0) throw std::runtime_error("save failed");
}

std::unique_ptr<JamBase> makeBase(Host& host, const std::string& path) {
  auto base = std::make_unique<JamBase>(host);
  base->setLocation(ShortText(path));
  return base;
}

void buildBase(const std::string& path, int count) {
  auto base = makeBase(tavrino::systemHost(), path);
  if (base->createBase(0, 0) != 0 || base->openBase() != 0) throw std::runtime_error("create");
  for (int i = 0; i < count; ++i) saveOne(*base, i);
  if (base->closeBase() != 0) throw std::runtime_error("close");
}

std::vector<std::string> filesOf(const std::string& path) {
  return {path + ".jhr", path + ".jdx", path + ".jdt"};
}

void copyBase(const std::string& from, const std::string& to) {
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    std::filesystem::copy_file(from + ext, to + ext,
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// The floor's saves, by plain system calls (counted in calls).
double savesFloor(const std::string& path, long& calls) {
  std::vector<std::string> texts;
  for (int i = 0; i < kSaves; ++i) texts.push_back(textOf(i));
  const std::string header(76 + 130, 'h');
  const std::string record(8, 'i');
  std::vector<char> fixed(1024);
  return tavrino::bench::secondsOf([&] {
    for (int i = 0; i < kSaves; ++i) {
      int fds[3];
      for (int k = 0; k < 3; ++k) {
        fds[k] = ::open(filesOf(path)[static_cast<std::size_t>(k)].c_str(), O_RDWR);
        if (fds[k] < 0) throw std::runtime_error("open");
      }
      struct flock range {};
      range.l_type = F_WRLCK;
      range.l_whence = SEEK_SET;
      range.l_len = 1;
      if (::fcntl(fds[0], F_OFD_SETLKW, &range) != 0) throw std::runtime_error("lock");
      if (::pread(fds[0], fixed.data(), fixed.size(), 0) != 1024) throw std::runtime_error("read");
      struct stat st[3];
      for (int k = 0; k < 3; ++k) ::fstat(fds[k], &st[k]);
      const std::string& text = texts[static_cast<std::size_t>(i)];
      bool ok = ::pwrite(fds[2], text.data(), text.size(), st[2].st_size) > 0;
      ok = ok && ::pwrite(fds[0], header.data(), header.size(), st[0].st_size) > 0;
      ok = ok && ::pwrite(fds[0], fixed.data(), fixed.size(), 0) > 0;
      ok = ok && ::pwrite(fds[1], record.data(), record.size(), st[1].st_size) > 0;
      if (!ok) throw std::runtime_error("write");
      range.l_type = F_UNLCK;
      (void)::fcntl(fds[0], F_OFD_SETLK, &range);
      for (const int fd : fds) ::close(fd);
      calls += 16;
    }
  });
}

Figure benchSaves(const std::string& master, const std::string& work, int existing) {
  const auto run = [&](Host& host) {
    for (int i = 0; i < kSaves; ++i) {
      auto base = makeBase(host, work);
      if (base->openBase() != 0) throw std::runtime_error("open");
      saveOne(*base, existing + i);
      if (base->closeBase() != 0) throw std::runtime_error("close");
    }
  };
  Figure f;
  f.seconds = 1e30;
  f.floor = 1e30;
  long floorCalls = 0;
  for (int rep = 0; rep < kRepetitions; ++rep) {
    copyBase(master, work);
    f.seconds = std::min(f.seconds, tavrino::bench::secondsOf([&] { run(tavrino::systemHost()); }));
    copyBase(master, work);
    floorCalls = 0;
    f.floor = std::min(f.floor, savesFloor(work, floorCalls));
  }
  copyBase(master, work);
  f.calls = static_cast<double>(tavrino::bench::hostCalls(run)) / kSaves;
  f.floorCalls = static_cast<double>(floorCalls) / kSaves;
  return f;
}

}  // namespace

int main() {
  try {
    tavrino::bench::ScratchDir dir;
    Figure list[2], full[2], saves[2];
    const int sizes[2] = {10'000, 100'000};
    for (int s = 0; s < 2; ++s) {
      const std::string master = dir.file("BASE" + std::to_string(s));
      buildBase(master, sizes[s]);
      const std::string label = std::to_string(sizes[s]);
      tavrino::bench::benchReads(
          "JAM", label, [&](Host& host) { return makeBase(host, master); }, filesOf(master),
          sizes[s], kRepetitions, list[s], full[s]);
      const std::string work = dir.file("WORK" + std::to_string(s));
      saves[s] = benchSaves(master, work, sizes[s]);
      tavrino::bench::printFigure("JAM", std::to_string(kSaves) + " reopening saves into " + label,
                                  saves[s]);
    }
    tavrino::bench::printScaling("JAM", "list", list[0], list[1]);
    tavrino::bench::printScaling("JAM", "full read", full[0], full[1]);
    tavrino::bench::printScaling("JAM", "reopening saves (same count, ten times the base)",
                                 saves[0], saves[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "jam_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
