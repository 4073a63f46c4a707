// Saving into and scanning a large Squish base, against the least any
// program needs to do the same job with plain system calls.
//
//   saves   5,000 saves into a base that already holds 10,000 (and 100,000)
//           messages.  Floor: for each message the same bytes written with
//           one positioned write each, to files kept open: the frame, the
//           previous frame's header, the index record, the base header.
//   index   what rewriting the whole index under every lock would cost:
//           the whole index written once per save, by plain system calls.
//   scan    a forward scan reading 10,000 headers and texts.  Floor: the
//           frame and message headers and the text of each message read with
//           one positioned read each.
// Each figure is the best of three runs, printed with its ratio to the
// floor and the file calls per message (counted through the host layer).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/host.h"
#include "bench/bench_util.h"
#include "base/short_text.h"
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
  std::string text = "\x01MSGID: 2:5020/1 " + std::to_string(10000000 + i) + "\r";
  for (int line = 0; line < 6; ++line) {
    text += "New area SOME.ECHO" + std::to_string(i) + " from 2:5020/100, line " +
            std::to_string(line) + "\r";
  }
  return text;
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

std::unique_ptr<SquishBase> openBase(Host& host, const std::string& path) {
  auto base = std::make_unique<SquishBase>(host);
  base->setLocation(ShortText(path));
  if (!base->baseExists() && base->createBase(0, 0) != 0) throw std::runtime_error("create");
  if (base->openBase() != 0) throw std::runtime_error("open failed");
  return base;
}

// A base of count messages, saved by Tavrino itself.
void buildBase(const std::string& path, int count) {
  auto base = openBase(tavrino::systemHost(), path);
  for (int i = 0; i < count; ++i) saveOne(*base, i);
}

void copyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// File calls of the host layer while work runs.
long fileCalls(const std::function<void(Host&)>& work) {
  FaultHost host(tavrino::systemHost());
  const FaultOp ops[] = {FaultOp::kOpen, FaultOp::kRead,     FaultOp::kWrite, FaultOp::kSeek,
                         FaultOp::kSize, FaultOp::kTruncate, FaultOp::kLock,  FaultOp::kClose};
  for (const FaultOp op : ops) host.addFault(Fault{op, "", INT_MAX, false});
  work(host);
  long calls = 0;
  for (std::size_t i = 0; i < std::size(ops); ++i) calls += host.callsSeen(i);
  return calls;
}

void writeAt(int fd, const std::string& bytes, off_t at) {
  if (::pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("pwrite failed");
  }
}

// The bytes of kSaves saves, written by plain system calls.
double savesFloor(const ScratchDir& dir, std::size_t existing, bool wholeIndex) {
  const int data = ::open(dir.file("floor.sqd").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  const int index = ::open(dir.file("floor.sqi").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (data < 0 || index < 0) throw std::runtime_error("floor files");
  const std::string header(kBaseHeader, 'h');
  const std::string frameHeader(kFrameHeader, 'f');
  const std::string record(kIndexRecord, 'i');
  std::vector<std::string> frames;
  for (int i = 0; i < kSaves; ++i) {
    frames.push_back(std::string(kFrameHeader + kMessageHeader, 'm') + textOf(i) + '\0');
  }
  std::string wholeIndexBytes(existing * kIndexRecord, 'i');
  off_t end = kBaseHeader;
  const double seconds = secondsOf([&] {
    for (int i = 0; i < kSaves; ++i) {
      writeAt(data, frames[static_cast<std::size_t>(i)], end);
      writeAt(data, frameHeader, end > static_cast<off_t>(kBaseHeader) ? end - 100 : end);
      if (wholeIndex) {
        wholeIndexBytes += record;
        writeAt(index, wholeIndexBytes, 0);
      } else {
        writeAt(index, record, static_cast<off_t>((existing + i) * kIndexRecord));
      }
      writeAt(data, header, 0);
      end += static_cast<off_t>(frames[static_cast<std::size_t>(i)].size());
    }
  });
  ::close(data);
  ::close(index);
  return seconds;
}

void benchSaves(int existing) {
  ScratchDir dir;
  const std::string master = dir.file("MASTER");
  buildBase(master, existing);
  const std::string work = dir.file("WORK");
  const auto fresh = [&] {
    for (const char* ext : {".sqd", ".sqi", ".sql"}) copyFile(master + ext, work + ext);
  };
  double best = 1e30;
  double floor = 1e30;
  double whole = 1e30;
  for (int rep = 0; rep < kRepetitions; ++rep) {
    fresh();
    auto base = openBase(tavrino::systemHost(), work);
    best = std::min(best, secondsOf([&] {
                      for (int i = 0; i < kSaves; ++i) saveOne(*base, existing + i);
                    }));
    base.reset();
    floor = std::min(floor, savesFloor(dir, static_cast<std::size_t>(existing), false));
    whole = std::min(whole, savesFloor(dir, static_cast<std::size_t>(existing), true));
  }
  fresh();
  const long calls = fileCalls([&](Host& host) {
    auto base = openBase(host, work);
    for (int i = 0; i < kSaves; ++i) saveOne(*base, existing + i);
  });
  std::printf("saves into %d: %.3f s, floor %.3f s, ratio %.2f, %.1f file calls per message; "
              "whole-index rewrite per save alone would take %.3f s (%.1f x the floor)\n",
              existing, best, floor, best / floor, static_cast<double>(calls) / kSaves, whole,
              whole / floor);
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
    auto base = openBase(tavrino::systemHost(), path);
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
  std::vector<char> buffer(1 << 18);
  for (int rep = 0; rep < kRepetitions; ++rep) {
    best = std::min(best, secondsOf([&] { scan(tavrino::systemHost()); }));
    floor = std::min(floor, secondsOf([&] {
                       const int data = ::open((path + ".sqd").c_str(), O_RDONLY);
                       const int index = ::open((path + ".sqi").c_str(), O_RDONLY);
                       if (::pread(index, buffer.data(), kScanned * kIndexRecord, 0) < 0) {
                         throw std::runtime_error("index");
                       }
                       for (const auto& [at, text] : frames) {
                         if (::pread(data, buffer.data(), kFrameHeader + kMessageHeader, at) < 0 ||
                             ::pread(data, buffer.data(), text,
                                     at + static_cast<off_t>(kFrameHeader + kMessageHeader)) < 0) {
                           throw std::runtime_error("pread");
                         }
                       }
                       ::close(data);
                       ::close(index);
                     }));
  }
  const long calls = fileCalls(scan);
  std::printf("forward scan of %d headers and texts: %.3f s, floor %.3f s, ratio %.2f, "
              "%.1f file calls per message\n",
              kScanned, best, floor, best / floor, static_cast<double>(calls) / kScanned);
  if (bytes == 0) throw std::logic_error("the scan read nothing");
  std::fflush(stdout);
}

}  // namespace

int main() {
  try {
    std::printf("Squish: %d saves, best of %d\n", kSaves, kRepetitions);
    benchSaves(10'000);
    benchSaves(100'000);
    benchScan();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "squish_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
