// tavmsg and the Fido reader and checker on messages far larger than any a
// tosser writes (a damaged size, a hostile base): nothing is held whole.
// A message file of several GiB (sparse: it costs no disk) is listed,
// shown, checked and counted, and a message with a line of several MiB is
// shown, each in a child whose data segment may grow by a small part of
// that only.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/host.h"
#include "base/terminal_text.h"
#include "msgbase/checking.h"
#include "tests/msgbase/fido/fido_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/tools/tavmsg/json_reader.h"
#include "tools/tavmsg/tavmsg.h"

#if defined(__SANITIZE_ADDRESS__)
#define TAVRINO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRINO_SANITIZED 1
#endif
#endif

namespace tavrino::testing {
namespace {

constexpr std::uint64_t kHugeFile = (std::uint64_t{5} << 30) + 77;  // 5 GiB and a bit
#ifdef TAVRINO_SANITIZED
constexpr std::size_t kLongLine = 256u << 10;  // no limit there: the pieces alone
#else
constexpr std::size_t kLongLine = 4u << 20;  // 4 MiB
#endif
// What a child may add to its data segment: well below either size.
constexpr std::size_t kHeadroom = 2u << 20;

// Runs tavmsg with args in a child whose data segment may grow by
// kHeadroom at most (without the limit in a sanitizer build, whose shadow
// memory counts as data); output is dropped.  The child's exit code (103
// when an allocation was refused), or -1 when it died.
int runLimited(const std::vector<std::string>& args) {
  return waitFor(runInChild([&] {
    std::ostream null(nullptr);
    tavmsg::Terminal terminal{null, null, false};
#ifndef TAVRINO_SANITIZED
    long pages = 0;
    long dataPages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      long unused = 0;
      const int read = std::fscanf(statm, "%ld %ld %ld %ld %ld %ld", &pages, &unused, &unused,
                                   &unused, &unused, &dataPages);
      std::fclose(statm);
      if (read != 6) return 101;
    }
    const auto limit =
        static_cast<rlim_t>(dataPages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + kHeadroom;
    const rlimit data{limit, limit};
    if (::setrlimit(RLIMIT_DATA, &data) != 0) return 102;
#endif
    // An allocation refused must end the child here, not unwind into the
    // test runner that the child shares with its parent.
    try {
      return tavmsg::runTavmsg(systemHost(), args, terminal);
    } catch (...) {
      return 103;
    }
  }));
}

class TavmsgLimits : public ::testing::Test {
 protected:
  std::string fido() const { return "F" + dir_.path(); }

  ScratchDir dir_;
};

// A message file of 5 GiB: its text ends at the first zero byte of the
// hole; the checker reads its header only.
TEST_F(TavmsgLimits, AMessageFileOfGigabytesIsNeverReadWhole) {
  RawMessage message;
  message.to = "All";
  message.text = "Hello\r";
  dir_.write("2.msg", rawMessageBytes(message));
  dir_.resize("2.msg", kHugeFile);

  InspectReport report;
  EXPECT_EQ(inspectBase(systemHost(), ShortText(fido()), report), InspectOutcome::kClean);
  for (const InspectFigure& figure : report.figures) {
    if (figure.name == "message file bytes") {
      EXPECT_EQ(figure.value, static_cast<std::int64_t>(kHugeFile));
    }
  }
  for (const char* command : {"list", "check", "stat"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(runLimited({command, fido()}), 0);
    EXPECT_EQ(runLimited({command, "--json", fido()}), 0);
  }
  EXPECT_EQ(runLimited({"show", fido(), "--all"}), 0);
  EXPECT_EQ(runLimited({"show", "--json", fido(), "2"}), 0);
}

// A line of 4 MiB without a line end, and a control line as long: shown
// and listed in pieces, never held whole.
TEST_F(TavmsgLimits, ALineOfMegabytesIsShownInPieces) {
  RawMessage message;
  message.to = "All";
  message.text = "First\r" + std::string(kLongLine, 'A') + "\r\x01" + std::string(kLongLine, 'K') +
                 "\rLast" + '\0';
  dir_.write("2.msg", rawMessageBytes(message));
  EXPECT_EQ(runLimited({"list", fido()}), 0);
  EXPECT_EQ(runLimited({"show", fido(), "2"}), 0);
  EXPECT_EQ(runLimited({"show", "--json", fido(), "2"}), 0);
}

// Lines longer than a piece come out as they are stored: on a UTF-8
// terminal a UTF-8 sequence that a piece boundary would cut stays whole,
// and in JSON the pieces make one string.
TEST_F(TavmsgLimits, LinesLongerThanAPieceComeOutWhole) {
  std::string line;
  while (line.size() < 200'000) line += "ab\xC3\xA4\x84";  // UTF-8, then code page 437
  RawMessage message;
  message.to = "All";
  message.text = line + "\r\x01" + line + "\rEnd\r" + '\0';
  dir_.write("2.msg", rawMessageBytes(message));
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "UTF-8 terminal" : "bytes as stored");
    std::ostringstream out;
    std::ostringstream err;
    tavmsg::Terminal terminal{out, err, utf8};
    ASSERT_EQ(tavmsg::runTavmsg(systemHost(), {"show", fido(), "2"}, terminal), 0) << err.str();
    const std::string shown = utf8 ? toTerminalText(line) : line;
    const std::string text = out.str();
    EXPECT_NE(text.find("\n^A" + shown + "\n\n" + shown + "\nEnd\n\n"), std::string::npos);
  }
  std::ostringstream out;
  std::ostringstream err;
  tavmsg::Terminal terminal{out, err, false};
  ASSERT_EQ(tavmsg::runTavmsg(systemHost(), {"show", "--json", fido(), "2"}, terminal), 0);
  std::string object = out.str();
  ASSERT_TRUE(!object.empty() && object.back() == '\n');
  object.pop_back();
  std::vector<JsonValue> shown(1);
  ASSERT_TRUE(JsonReader::parse(object, shown[0]));
  const std::string expected = utf8FromCodePage437(line, ControlBytes::kKept);
  ASSERT_EQ(shown[0]["control"].items.size(), 1u);
  EXPECT_EQ(shown[0]["control"].items[0].text, expected);
  ASSERT_EQ(shown[0]["text"].items.size(), 2u);
  EXPECT_EQ(shown[0]["text"].items[0].text, expected);
  EXPECT_EQ(shown[0]["text"].items[1].text, "End");
  EXPECT_EQ(shown[0]["size"].number, static_cast<std::int64_t>(line.size() + 1 + 4));
}

}  // namespace
}  // namespace tavrino::testing
