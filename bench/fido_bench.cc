// How fast a Fido *.MSG directory of 10,000 messages is read, against the
// least any program needs for the same bytes, measured in the same run.
//
//   list   a forward scan that loads each header and asks for every header
//          field (names, subject, date and time, addresses with the zones
//          and points of the control lines, reply numbers, flags, whether
//          the message is deleted), as `tavmsg list` does;
//   read   the same, and each text read line by line to its end.
// The floor lists the directory once (the numbered names, sorted), then
// reads every message file with open, one read and close; for the full read
// it also walks each text for its line ends.  Each time is the best of five
// or more runs, the library and its floor taking turns.  The system calls
// per message are counted with strace where it is installed (a child runs
// only the list, or its floor, on a directory built beforehand; the calls
// of an idle child are taken off).  A directory of a tenth of the size
// tells how the time grows with the work.
//
//   fido_bench [list] [read] [--no-calls]
//   list (best of 15): 0.066 s (6.6 us per message), floor 0.036 s, ratio
//   1.81; system calls per message: 4.0 (floor 3.0); ten times the work: 9.94
//   times the time (floor 9.90)

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/host.h"
#include "base/short_text.h"
#include "bench/bench_util.h"
#include "msgbase/factory.h"

namespace {

using tavrino::bench::haveStrace;
using tavrino::bench::ScratchDir;
using tavrino::bench::selfPath;
using tavrino::bench::secondsOf;
using tavrino::bench::writeFile;

constexpr int kMessages = 10'000;
constexpr int kRepetitions = 5;
constexpr int kMostRepetitions = 15;
constexpr double kRepetitionSeconds = 3.0;
constexpr std::size_t kHeaderSize = 190;

enum class Job { kList, kRead };
constexpr const char* kJobNames[] = {"list", "read"};

void putWord(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

// A netmail message as a tosser stores it: addresses with points in the
// control lines, a MSGID and a PID, a dozen lines of text, tearline and
// origin (about 700 bytes).
std::string messageBytes(int n) {
  std::string bytes(kHeaderSize, '\0');
  const auto put = [&](std::size_t at, const std::string& text) { text.copy(bytes.data() + at, text.size()); };
  put(0, "Area Manager");
  put(36, "Sysop of node " + std::to_string(n % 100));
  put(72, "New area on 2:450/10, number " + std::to_string(n));
  put(144, "07 Mar 26  09:05:00");
  putWord(bytes, 166, static_cast<std::uint16_t>(n % 500));
  putWord(bytes, 168, 10);
  putWord(bytes, 172, 450);
  putWord(bytes, 174, 5020);
  putWord(bytes, 186, 0x0181);
  std::string text = "\x01INTL 2:5020/" + std::to_string(n % 500) + " 2:450/10\r";
  text += "\x01" "FMPT 1\r\x01TOPT 2\r";
  text += "\x01MSGID: 2:450/10.1 " + std::to_string(0x5D990000 + n) + "\r";
  text += "\x01PID: Tavrino 1.31.Z0614/LNX+\r";
  for (int line = 0; line < 12; ++line) {
    text += "Line " + std::to_string(line) + " of the message text, as long as a line may be.\r";
  }
  text += "--- Tavrino 1.31.Z0614/LNX+\r * Origin: The example node of Tavrino (2:450/10.1)\r";
  return bytes + text + '\0';
}

void buildDirectory(const std::string& dir, int messages) {
  for (int n = 1; n <= messages; ++n) {
    writeFile(dir + "/" + std::to_string(n) + ".msg", messageBytes(n));
  }
}

// What the library's readers touch, so that nothing is left out.
struct Tally {
  std::size_t messages = 0;
  std::size_t bytes = 0;
  std::size_t lines = 0;
};

Tally readThroughLibrary(const std::string& dir, Job job) {
  tavrino::Host& host = tavrino::systemHost();
  tavrino::BaseHandle base;
  if (!tavrino::openMessageBase(host, base, tavrino::ShortText("F" + dir))) {
    throw std::runtime_error("cannot open the directory");
  }
  Tally tally;
  for (base->scanFrom(1); base->scanFound(); base->scanForward()) {
    base->loadHeader();
    tavrino::NetAddress origin, destination;
    base->getOriginAddress(origin);
    base->getDestinationAddress(destination);
    tally.bytes += base->getSenderName().size() + base->getRecipientName().size() +
                   base->getSubject().size() + base->getDateText().size() +
                   base->getTimeText().size() + origin.zone + destination.point +
                   static_cast<std::size_t>(base->getReplyToNumber() +
                                            base->getFirstReplyNumber()) +
                   base->hasPrivateFlag() + base->hasReceivedFlag() + base->hasLocalFlag() +
                   base->hasCrashFlag() + base->hasSentFlag() + base->hasKillSentFlag() +
                   base->hasFileAttachFlag() + base->hasFileRequestFlag() +
                   base->hasReceiptRequestFlag() + base->hasAuditRequestFlag() +
                   base->hasIsReceiptFlag() + base->isMessageDeleted();
    if (job == Job::kRead) {
      base->restartText();
      while (!base->textEnded()) {
        tally.bytes += base->nextTextLine(79).size();
        ++tally.lines;
      }
    }
    ++tally.messages;
  }
  if (!tavrino::closeMessageBase(base)) throw std::runtime_error("cannot close");
  return tally;
}

// The floor: the directory listed once, every file read with open, one
// read and close.
Tally readFloor(const std::string& dir, Job job) {
  std::vector<int> numbers;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) throw std::runtime_error("cannot list " + dir);
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".msg") {
      numbers.push_back(std::atoi(entry->d_name));
    }
  }
  ::closedir(d);
  std::sort(numbers.begin(), numbers.end());
  std::vector<char> buffer(64 * 1024);
  Tally tally;
  for (const int n : numbers) {
    const std::string path = dir + "/" + std::to_string(n) + ".msg";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    if (got < static_cast<ssize_t>(kHeaderSize)) throw std::runtime_error("short " + path);
    const auto* text = buffer.data() + kHeaderSize;
    const auto* end = buffer.data() + got;
    tally.bytes += static_cast<std::size_t>(buffer[0] + buffer[36] + buffer[72] + buffer[144]);
    if (job == Job::kRead) {
      tally.lines += static_cast<std::size_t>(std::count(text, end, '\r'));
    } else {
      // The control lines at the start carry the zones and points.
      tally.lines += static_cast<std::size_t>(std::count(text, std::min(end, text + 80), '\x01'));
    }
    ++tally.messages;
  }
  return tally;
}

double timeOf(Job job, bool floor, int messages) {
  ScratchDir dir;
  buildDirectory(dir.path(), messages);
  Tally tally;
  const double seconds = secondsOf([&] {
    tally = floor ? readFloor(dir.path(), job) : readThroughLibrary(dir.path(), job);
  });
  if (tally.messages != static_cast<std::size_t>(messages)) {
    throw std::logic_error("read " + std::to_string(tally.messages) + " messages");
  }
  return seconds;
}

// ---------------------------------------------------------------------------
// System calls, counted by strace on a child.


long straceCalls(const std::string& arguments) {
  ScratchDir out;
  const std::string summary = out.file("summary");
  const std::string command =
      "strace -f -c -o " + summary + " " + selfPath() + " " + arguments + " > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return -1;
  std::ifstream in(summary);
  std::string line;
  long total = -1;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.size() < 5 || !std::isdigit(static_cast<unsigned char>(words[3][0]))) continue;
    if (words.back() == "total") total = std::atol(words[3].c_str());
  }
  return total;
}

double callsPerMessage(Job job, bool floor) {
  const long idle = straceCalls("--nothing");
  ScratchDir dir;
  buildDirectory(dir.path(), kMessages);
  const long calls = straceCalls(std::string(floor ? "--floor " : "--library ") +
                                 std::to_string(static_cast<int>(job)) + " " + dir.path());
  if (idle < 0 || calls < 0) return -1;
  return static_cast<double>(calls - idle) / kMessages;
}

void runJob(Job job, bool withCalls) {
  double best = 1e30;
  double bestFloor = 1e30;
  int repetitions = 0;
  double spent = 0;
  while (repetitions < kRepetitions ||
         (repetitions < kMostRepetitions && spent < kRepetitionSeconds)) {
    const double library = timeOf(job, false, kMessages);
    const double floor = timeOf(job, true, kMessages);
    best = std::min(best, library);
    bestFloor = std::min(bestFloor, floor);
    spent += library + floor;
    ++repetitions;
  }
  std::printf("%s (best of %d): %.3f s (%.1f us per message), floor %.3f s, ratio %.2f",
              kJobNames[static_cast<int>(job)], repetitions, best, best / kMessages * 1e6,
              bestFloor, best / bestFloor);
  if (withCalls) {
    std::printf("; system calls per message: %.1f (floor %.1f)", callsPerMessage(job, false),
                callsPerMessage(job, true));
  }
  double tenth = 1e30;
  double floorTenth = 1e30;
  for (int rep = 0; rep < 3 * kRepetitions; ++rep) {
    tenth = std::min(tenth, timeOf(job, false, kMessages / 10));
    floorTenth = std::min(floorTenth, timeOf(job, true, kMessages / 10));
  }
  std::printf("; ten times the work: %.2f times the time (floor %.2f)\n", best / tenth,
              bestFloor / floorTenth);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 2 && std::string_view(argv[1]) == "--nothing") return 0;
    if (argc == 4 && (std::string_view(argv[1]) == "--library" ||
                      std::string_view(argv[1]) == "--floor")) {
      const auto job = static_cast<Job>(std::atoi(argv[2]));
      if (std::string_view(argv[1]) == "--floor") {
        (void)readFloor(argv[3], job);
      } else {
        (void)readThroughLibrary(argv[3], job);
      }
      return 0;
    }
    bool withCalls = true;
    std::vector<Job> chosen;
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == "--no-calls") withCalls = false;
      if (arg == "list") chosen.push_back(Job::kList);
      if (arg == "read") chosen.push_back(Job::kRead);
    }
    if (chosen.empty()) chosen = {Job::kList, Job::kRead};
    if (withCalls && !haveStrace()) {
      std::printf("strace is not installed: no system call counts\n");
      withCalls = false;
    }
    std::printf("a Fido directory of %d messages of about %zu bytes\n", kMessages,
                messageBytes(kMessages).size());
    for (const Job job : chosen) runJob(job, withCalls);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fido_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
