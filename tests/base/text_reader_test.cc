/*
 * Checks how a text becomes lines: which bytes end a line, where the text stops, how long a line
 * may grow, and what a failed open, read or close leaves behind. linesOf drives the reader over a
 * real file and returns plain strings, with marker strings for failures, so one comparison covers
 * both the lines and the way the reading ended. A host wrapped around the system's own makes a
 * chosen read or close fail. The last test puts readAllLines on top of the same reader.
 */
#include "base/text_reader.h"

#include <gtest/gtest.h>

#include "tests/support/fault_host.h"
#include "tests/support/scratch_dir.h"

namespace tavrino {
namespace {

using testing::Fault;
using testing::FaultHost;
using testing::FaultKind;
using testing::FaultOp;
using testing::ScratchDir;

class TextReaderTest : public ::testing::Test {
 protected:
  // All lines of text read with the given block size; "<error>" marks a
  // kError, which ends the reading.
  std::vector<std::string> linesOf(std::string_view text, std::size_t bufferSize,
                                   Host& host = systemHost()) {
    // Written in lower case but opened in upper case, so every call also needs the host to find a
    // name that differs in case.
    dir_.write("t.cfg", text);
    TextReader reader(bufferSize);
    std::vector<std::string> lines;
    if (reader.open(host, dir_.file("T.CFG")) != kIoOk) return {"<open failed>"};
    ShortText line;
    for (;;) {
      const TextReader::Status status = reader.readLine(line);
      if (status == TextReader::Status::kEnd) break;
      if (status == TextReader::Status::kError) {
        lines.push_back("<error>");
        break;
      }
      lines.push_back(line.str());
    }
    // Holds after kEnd and kError alike: a failed read also leaves the reader at its end, and
    // close still gives kIoOk.
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(reader.close(), kIoOk);
    return lines;
  }

  ScratchDir dir_;
};

TEST_F(TextReaderTest, LineEndsAndEndOfText) {
  using Lines = std::vector<std::string>;
  const std::string longLine(300, 'x');
  struct Case {
    const char* name;
    std::string text;
    Lines expected;
  };
  const Case cases[] = {
      {"empty file", "", {}},
      {"LF", "a\nbc\n", {"a", "bc"}},
      {"CR LF", "a\r\nbc\r\n", {"a", "bc"}},
      {"CR", "a\rbc\r", {"a", "bc"}},
      {"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"no final line end", "abc\ndef", {"abc", "def"}},
      {"empty lines", "\n\r\n\r\n", {"", "", ""}},
      {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"end-of-file byte mid-line", "abc\nde\x1A" "f\ng\n", {"abc", "de"}},
      {"end-of-file byte after CR", "ab\r\x1A\n", {"ab"}},
      {"end-of-file byte first", "\x1A" "abc\n", {}},
      {"long line cut", longLine + "\nnext", {std::string(255, 'x'), "next"}},
      {"long line, CR LF end", longLine + "\r\nnext\r\n", {std::string(255, 'x'), "next"}},
      {"other control bytes kept", std::string("a\tb\0c\x01\n", 7), {std::string("a\tb\0c\x01", 6)}},
  };
  // Tiny blocks put a block end between every pair of bytes, the CR and LF
  // of a line end included.
  for (std::size_t bufferSize : {1, 2, 3, 4, 5, 64 * 1024}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(bufferSize));
      EXPECT_EQ(linesOf(c.text, bufferSize), c.expected);
    }
  }
}

TEST_F(TextReaderTest, ReadErrorEndsTheText) {
  FaultHost host(systemHost());
  // First block "abcd" reads, the second fails in the middle of the line.
  host.addFault(Fault{FaultOp::kRead, "", 2, false, FaultKind::kIoError});
  // The first four bytes are "ab", a line end and "c". The "c" already read is not handed out as a
  // line when the next block fails.
  EXPECT_EQ(linesOf("ab\ncdef\n", 4, host), (std::vector<std::string>{"ab", "<error>"}));

  host.clearFaults();
  host.addFault(Fault{FaultOp::kRead, "", 1, false, FaultKind::kIoError});
  dir_.write("e.cfg", "text\n");
  TextReader reader(4);
  // Opening succeeds although the very first read will fail, so the failure shows only in
  // readLine.
  ASSERT_EQ(reader.open(host, dir_.file("e.cfg")), kIoOk);
  ShortText line;
  EXPECT_EQ(reader.readLine(line), TextReader::Status::kError);
  EXPECT_EQ(reader.error(), kIoReadFault);
  // The error stays: a further call must not turn it into kEnd, which would make a broken read
  // look like a complete text.
  EXPECT_EQ(reader.readLine(line), TextReader::Status::kError);
}

TEST_F(TextReaderTest, OpenAndCloseReportResults) {
  FaultHost host(systemHost());
  TextReader reader;
  EXPECT_EQ(reader.open(host, dir_.file("missing.cfg")), kIoFileNotFound);
  EXPECT_FALSE(reader.isOpen());
  ShortText line;
  // Without an open file the answer is kError, not kEnd, so a missing file cannot pass for an
  // empty one.
  EXPECT_EQ(reader.readLine(line), TextReader::Status::kError);

  dir_.write("a.cfg", "one\n");
  ASSERT_EQ(reader.open(host, dir_.file("a.cfg")), kIoOk);
  EXPECT_FALSE(reader.atEnd());
  EXPECT_EQ(reader.readLine(line), TextReader::Status::kLine);
  EXPECT_EQ(line.str(), "one");
  // True as soon as the last line is out, before any readLine has returned kEnd.
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(reader.readLine(line), TextReader::Status::kEnd);

  host.addFault(Fault{FaultOp::kClose, "", 1, false, FaultKind::kNoSpace});
  EXPECT_EQ(reader.close(), kIoDiskFull);
  // A close that fails still leaves the reader closed.
  EXPECT_FALSE(reader.isOpen());
}

// All lines of a text in one buffer: empty lines and overlong ones (cut to
// 255) keep their places, the filter drops lines, and the buffer costs the
// text's own bytes, one line end each.
TEST_F(TextReaderTest, AllLinesInOneBuffer) {
  const std::string text = std::string("; note\r\n\n\nTAG one\r") + std::string(300, 'y') +
                           "\n;x\nlast";
  dir_.write("all.txt", text);
  for (const bool filtered : {false, true}) {
    SCOPED_TRACE(filtered);
    TextReader reader;
    ASSERT_EQ(reader.open(systemHost(), dir_.file("all.txt")), kIoOk);
    TextLines lines;
    ASSERT_EQ(readAllLines(reader, lines,
                           filtered ? +[](std::string_view l) { return !l.starts_with(';'); }
                                    : nullptr),
              TextReader::Status::kEnd);
    std::vector<std::string> seen;
    lines.forEach([&](std::string_view line) { seen.emplace_back(line); });
    // Unfiltered, the lines cost 7 + 1 + 1 + 8 + 256 + 3 + 5 = 281 bytes; without the two that
    // start with a semicolon, 271.
    std::vector<std::string> expected = {"; note", "", "", "TAG one", std::string(255, 'y'),
                                         ";x", "last"};
    // Indexing an empty std::string at 0 gives a zero character, so the empty lines stay in.
    if (filtered) std::erase_if(expected, [](const std::string& l) { return l[0] == ';'; });
    EXPECT_EQ(seen, expected);
    std::size_t bytes = 0;
    for (const std::string& line : expected) bytes += line.size() + 1;
    EXPECT_EQ(lines.byteCount(), bytes);
  }

  FaultHost failing(systemHost());
  failing.addFault(Fault{FaultOp::kRead, "all.txt", 1, false, FaultKind::kIoError});
  TextReader reader;
  ASSERT_EQ(reader.open(failing, dir_.file("all.txt")), kIoOk);
  TextLines lines;
  EXPECT_EQ(readAllLines(reader, lines), TextReader::Status::kError);
}

}  // namespace
}  // namespace tavrino
