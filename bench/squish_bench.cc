// Saving into and scanning a large Squish base, each figure against its
// floor measured in the same run: the same bytes, read and written with the
// fewest system calls that keep the same safety, on files kept open.
//
//   saves   5,000 saves into a base of 10,000 (and 100,000) messages.
//           Floor, per save, as a writer that shares the base and survives
//           a kill at any moment must do it: lock byte 0 of the data file,
//           read the base header, the last two index records (a writer
//           killed after its index write left them; they tell) and the
//           last frame's header; write the frame, the index record, the
//           last frame's header with its new link and the base header, in
//           that order; unlock.  9 calls, no flush.
//   purge   5,000 saves into a base at its maximum of 10,000: each save
//           also removes the oldest message, whose index record leaves in
//           the same index write (so the index from it on is rewritten).
//           Floor: as above, the index written from the removed record on,
//           and the removed frame's header read, its neighbour's and the
//           last free frame's links and its own header written.  13 calls.
//   index   what rewriting the whole index under every lock would cost on
//           top of the first floor (the way the format's own description
//           stores it), for comparison.
//   scan    a forward scan reading 10,000 headers and texts.  Floor: the
//           index read, then the frame and message headers and the text of
//           each message read with one positioned read each.
//   reads   a list (every header) and a full read (headers and texts) of
//           bases of 10,000 and 100,000 messages.  Floor: the data and
//           index files read once, 256 KiB per call.
//   reopen  1,000 saves that each open the base, save one message and
//           close it, into bases of 10,000 and 100,000: once as single
//           handles (the first lock of every opened base walks its data
//           file, for what a power cut may have left), once inside one
//           OpenFileCache, as a run of the area manager saves them (the
//           run's first handle walks, the others do not).  Floor, per save:
//           open the data and index files, then the 9 calls of the saves
//           floor, then close both: 13 calls.
// Each figure is the best of three runs.  File calls are counted through
// the host layer; flushes are counted too (a save makes none).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/host.h"
#include "base/short_text.h"
#include "bench/base_read_bench.h"
#include "bench/bench_util.h"
#include "msgbase/factory.h"
#include "msgbase/squish/squish_base.h"
#include "tests/support/fault_host.h"

namespace {

using tavrino::Host;
using tavrino::ShortText;
using tavrino::SquishBase;
using tavrino::testing::Fault;
using tavrino::testing::FaultHost;
using tavrino::testing::FaultOp;

constexpr int kSaves = 5'000;
constexpr int kReopeningSaves = 1'000;
constexpr int kScanned = 10'000;
constexpr int kRepetitions = 3;
constexpr std::size_t kFrameHeader = 28;
constexpr std::size_t kMessageHeader = 238;
constexpr std::size_t kIndexRecord = 12;
constexpr std::size_t kBaseHeader = 256;

using tavrino::bench::ScratchDir;
using tavrino::bench::secondsOf;

// An announcement-sized text, different for every message.
std::string textOf(int i) {
  return "\x01MSGID: 2:5020/1 " + std::to_string(10000000 + i) + "\r" +
         tavrino::bench::announcementLines(i);
}

void saveOne(SquishBase& base, int i) {
  base.beginNewMessage();
  base.setSenderName("Tavrino");
  base.setRecipientName("All");
  base.setSubject("New areas");
  base.setDateText("03-07-26");
  base.setTimeText("10:11:12");
  base.setLocalFlag(true);
  for (const char c : textOf(i)) base.appendChar(c);
  if (base.saveMessage() != 0) throw std::runtime_error("save failed");
}

std::unique_ptr<SquishBase> openBase(Host& host, const std::string& path,
                                     std::uint16_t maximum = 0) {
  auto base = std::make_unique<SquishBase>(host);
  base->setLocation(ShortText(path));
  if (!base->baseExists() && base->createBase(maximum, 0) != 0) throw std::runtime_error("create");
  if (base->openBase() != 0) throw std::runtime_error("open failed");
  return base;
}

// A base of count messages, saved by Tavrino itself.
void buildBase(const std::string& path, int count, std::uint16_t maximum = 0) {
  auto base = openBase(tavrino::systemHost(), path, maximum);
  for (int i = 0; i < count; ++i) saveOne(*base, i);
}

void copyBase(const std::string& from, const std::string& to) {
  for (const char* ext : {".sqd", ".sqi", ".sql"}) {
    std::filesystem::copy_file(from + ext, to + ext,
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// File calls (and flushes among them) of the host layer while work runs.
struct Calls {
  long all = 0;
  long flushes = 0;
};
Calls fileCalls(const std::function<void(Host&)>& work) {
  FaultHost host(tavrino::systemHost());
  host.addFault(Fault{FaultOp::kAny, "", INT_MAX, false});
  host.addFault(Fault{FaultOp::kSync, "", INT_MAX, false});
  work(host);
  return {host.callsSeen(0), host.callsSeen(1)};
}

// The floor's system calls, counted as they are made.
class PlainFile {
 public:
  PlainFile(const std::string& path, long& calls)
      : fd_(::open(path.c_str(), O_RDWR)), calls_(calls) {
    if (fd_ < 0) throw std::runtime_error("open " + path);
  }
  ~PlainFile() { ::close(fd_); }
  PlainFile(const PlainFile&) = delete;
  PlainFile& operator=(const PlainFile&) = delete;

  void read(void* buffer, std::size_t count, off_t at) {
    ++calls_;
    if (::pread(fd_, buffer, count, at) < 0) throw std::runtime_error("pread");
  }
  void write(const void* buffer, std::size_t count, off_t at) {
    ++calls_;
    if (::pwrite(fd_, buffer, count, at) != static_cast<ssize_t>(count)) {
      throw std::runtime_error("pwrite");
    }
  }
  void lock(short type) {
    ++calls_;
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    if (::fcntl(fd_, F_OFD_SETLKW, &range) != 0) throw std::runtime_error("lock");
  }

 private:
  int fd_;
  long& calls_;
};

// kSaves saves by plain system calls into a copy of the base at path that
// holds existing messages; purge: each also removes the oldest message.
// The calls made go to calls.
double savesFloor(const std::string& path, std::size_t existing, bool purge, bool wholeIndex,
                  long& calls, int saves = kSaves, bool reopen = false) {
  calls = 0;
  auto data = std::make_unique<PlainFile>(path + ".sqd", calls);
  auto index = std::make_unique<PlainFile>(path + ".sqi", calls);
  std::vector<std::string> frames;
  for (int i = 0; i < saves; ++i) {
    frames.push_back(std::string(kFrameHeader + kMessageHeader, 'm') + textOf(i) + '\0');
  }
  std::vector<char> header(kBaseHeader), frameHeader(kFrameHeader), tail(3 * kIndexRecord);
  std::vector<char> record(kIndexRecord, 'i');
  const std::string link(4, 'l');
  std::size_t records = existing;
  std::vector<char> indexBytes((existing + 1) * kIndexRecord, 'i');
  off_t end = static_cast<off_t>(std::filesystem::file_size(path + ".sqd"));
  off_t oldest = static_cast<off_t>(kBaseHeader);
  off_t lastFree = oldest;
  off_t last = end - 700;
  const double seconds = secondsOf([&] {
    for (int i = 0; i < saves; ++i) {
      const std::string& frame = frames[static_cast<std::size_t>(i)];
      if (reopen) {
        // Both closed and opened again.
        data.reset();
        index.reset();
        calls += 4;
        data = std::make_unique<PlainFile>(path + ".sqd", calls);
        index = std::make_unique<PlainFile>(path + ".sqi", calls);
      }
      data->lock(F_WRLCK);
      data->read(header.data(), header.size(), 0);
      index->read(tail.data(), tail.size(), static_cast<off_t>((records - 2) * kIndexRecord));
      data->read(frameHeader.data(), frameHeader.size(), last);
      data->write(frame.data(), frame.size(), end);
      if (purge) {
        // The records after the oldest move one place forward, the new one
        // goes last: one write from the removed record on.
        index->write(indexBytes.data(), records * kIndexRecord, 0);
      } else if (wholeIndex) {
        index->write(indexBytes.data(), (records + 1) * kIndexRecord, 0);
        indexBytes.resize(indexBytes.size() + kIndexRecord, 'i');
        ++records;
      } else {
        index->write(record.data(), record.size(), static_cast<off_t>(records * kIndexRecord));
        ++records;
      }
      data->write(frameHeader.data(), frameHeader.size(), last);
      if (purge) {
        data->read(frameHeader.data(), frameHeader.size(), oldest);
        data->write(link.data(), link.size(), oldest + 700 + 8);
        data->write(link.data(), link.size(), lastFree + 4);
        data->write(frameHeader.data(), frameHeader.size(), oldest);
        lastFree = oldest;
        oldest += 700;
      }
      data->write(header.data(), header.size(), 0);
      data->lock(F_UNLCK);
      last = end;
      end += static_cast<off_t>(frame.size());
    }
  });
  return seconds;
}

struct SaveRun {
  const char* what;
  int existing;
  std::uint16_t maximum;
};

void benchSaves(const SaveRun& run) {
  ScratchDir dir;
  const std::string master = dir.file("MASTER");
  buildBase(master, run.existing, run.maximum);
  const std::string work = dir.file("WORK");
  const bool purge = run.maximum != 0;
  double best = 1e30, floor = 1e30, whole = 1e30;
  long floorCalls = 0, wholeCalls = 0;
  for (int rep = 0; rep < kRepetitions; ++rep) {
    copyBase(master, work);
    auto base = openBase(tavrino::systemHost(), work);
    best = std::min(best, secondsOf([&] {
                      for (int i = 0; i < kSaves; ++i) saveOne(*base, run.existing + i);
                    }));
    base.reset();
    copyBase(master, work);
    floor = std::min(floor, savesFloor(work, static_cast<std::size_t>(run.existing), purge, false,
                                       floorCalls));
    if (!purge) {
      copyBase(master, work);
      whole = std::min(whole, savesFloor(work, static_cast<std::size_t>(run.existing), false, true,
                                         wholeCalls));
    }
  }
  copyBase(master, work);
  const Calls calls = fileCalls([&](Host& host) {
    auto base = openBase(host, work);
    for (int i = 0; i < kSaves; ++i) saveOne(*base, run.existing + i);
  });
  std::printf("%s: %.3f s, floor %.3f s, ratio %.2f; %.1f file calls per save (floor %.1f), "
              "%ld flushes\n",
              run.what, best, floor, best / floor, static_cast<double>(calls.all) / kSaves,
              static_cast<double>(floorCalls) / kSaves, calls.flushes);
  if (!purge) {
    std::printf("  the whole index rewritten under every lock would take %.3f s alone, "
                "%.1f x the floor\n",
                whole, whole / floor);
  }
  std::fflush(stdout);
}

void benchScan() {
  ScratchDir dir;
  const std::string path = dir.file("SCAN");
  buildBase(path, kScanned);
  std::size_t bytes = 0;
  const auto scan = [&](Host& host) {
    auto base = openBase(host, path);
    int seen = 0;
    for (base->scanFrom(1); base->scanFound(); base->scanForward()) {
      base->loadHeader();
      base->restartText();
      while (!base->textEnded()) bytes += base->nextTextLine(79).size();
      ++seen;
    }
    if (seen != kScanned) throw std::runtime_error("scan saw the wrong number of messages");
  };
  // The offsets and lengths a reader must learn: from the index and the
  // frame headers, read the same way.
  std::vector<std::pair<off_t, std::size_t>> frames;
  {
    const int index = ::open((path + ".sqi").c_str(), O_RDONLY);
    std::vector<unsigned char> records(kScanned * kIndexRecord);
    if (::pread(index, records.data(), records.size(), 0) !=
        static_cast<ssize_t>(records.size())) {
      throw std::runtime_error("index");
    }
    ::close(index);
    for (int i = 0; i < kScanned; ++i) {
      const unsigned char* r = records.data() + i * kIndexRecord;
      const off_t at = r[0] | r[1] << 8 | r[2] << 16 | static_cast<off_t>(r[3]) << 24;
      frames.emplace_back(at, textOf(i).size() + 1);
    }
  }
  double best = 1e30;
  double floor = 1e30;
  long floorCalls = 0;
  std::vector<char> buffer(1 << 18);
  for (int rep = 0; rep < kRepetitions; ++rep) {
    best = std::min(best, secondsOf([&] { scan(tavrino::systemHost()); }));
    floor = std::min(floor, secondsOf([&] {
                       floorCalls = 0;
                       PlainFile data(path + ".sqd", floorCalls);
                       PlainFile index(path + ".sqi", floorCalls);
                       index.read(buffer.data(), kScanned * kIndexRecord, 0);
                       for (const auto& [at, text] : frames) {
                         data.read(buffer.data(), kFrameHeader + kMessageHeader, at);
                         data.read(buffer.data(), text,
                                   at + static_cast<off_t>(kFrameHeader + kMessageHeader));
                       }
                     }));
  }
  const Calls calls = fileCalls(scan);
  std::printf("forward scan of %d headers and texts: %.3f s, floor %.3f s, ratio %.2f; "
              "%.1f file calls per message (floor %.1f)\n",
              kScanned, best, floor, best / floor, static_cast<double>(calls.all) / kScanned,
              static_cast<double>(floorCalls) / kScanned);
  if (bytes == 0) throw std::logic_error("the scan read nothing");
  std::fflush(stdout);
}

using tavrino::bench::Figure;

// kReopeningSaves saves, each through a handle of its own that opens the
// base, saves and closes it; inRun: all inside one OpenFileCache.
Figure benchReopeningSaves(int existing, bool inRun) {
  ScratchDir dir;
  const std::string master = dir.file("MASTER");
  buildBase(master, existing);
  const std::string work = dir.file("WORK");
  const auto run = [&](Host& host) {
    std::unique_ptr<tavrino::OpenFileCache> cache;
    if (inRun) cache = std::make_unique<tavrino::OpenFileCache>();
    for (int i = 0; i < kReopeningSaves; ++i) {
      auto base = openBase(host, work);
      saveOne(*base, existing + i);
      if (base->closeBase() != 0) throw std::runtime_error("close failed");
    }
  };
  Figure f;
  f.seconds = f.floor = 1e30;
  long floorCalls = 0;
  for (int rep = 0; rep < kRepetitions; ++rep) {
    copyBase(master, work);
    f.seconds = std::min(f.seconds, secondsOf([&] { run(tavrino::systemHost()); }));
    copyBase(master, work);
    f.floor = std::min(f.floor, savesFloor(work, static_cast<std::size_t>(existing), false, false,
                                           floorCalls, kReopeningSaves, true));
  }
  copyBase(master, work);
  f.calls = static_cast<double>(tavrino::bench::hostCalls(run)) / kReopeningSaves;
  f.floorCalls = static_cast<double>(floorCalls) / kReopeningSaves;
  tavrino::bench::printFigure("Squish",
                              std::to_string(kReopeningSaves) + " reopening saves into " +
                                  std::to_string(existing) + (inRun ? " in one run" : ""),
                              f);
  return f;
}

void benchReadsAndReopens() {
  Figure list[2], full[2], single[2], inRun[2];
  const int sizes[2] = {10'000, 100'000};
  for (int s = 0; s < 2; ++s) {
    ScratchDir dir;
    const std::string path = dir.file("READ");
    buildBase(path, sizes[s]);
    tavrino::bench::benchReads(
        "Squish", std::to_string(sizes[s]),
        [&](Host& host) {
          auto base = std::make_unique<SquishBase>(host);
          base->setLocation(ShortText(path));
          return base;
        },
        {path + ".sqd", path + ".sqi"}, sizes[s], kRepetitions, list[s], full[s]);
  }
  for (int s = 0; s < 2; ++s) single[s] = benchReopeningSaves(sizes[s], false);
  for (int s = 0; s < 2; ++s) inRun[s] = benchReopeningSaves(sizes[s], true);
  tavrino::bench::printScaling("Squish", "list", list[0], list[1]);
  tavrino::bench::printScaling("Squish", "full read", full[0], full[1]);
  tavrino::bench::printScaling("Squish", "reopening saves (same count, ten times the base)",
                               single[0], single[1]);
  tavrino::bench::printScaling("Squish", "reopening saves in one run (ten times the base)",
                               inRun[0], inRun[1]);
}

}  // namespace

int main() {
  try {
    std::printf("Squish: %d saves, best of %d\n", kSaves, kRepetitions);
    benchSaves({"saves into 10,000", 10'000, 0});
    benchSaves({"saves into 100,000", 100'000, 0});
    benchSaves({"saves into 10,000 at its maximum (each purges one)", 10'000, 10'000});
    benchScan();
    benchReadsAndReopens();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "squish_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
