#include "app/bad_echo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/fault_host.h"
#include "tests/support/node_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text_checks.h"

namespace tavrino {
namespace {

using testing::Fault;
using testing::FaultHost;
using testing::FaultKind;
using testing::FaultOp;
using testing::lastConsoleLine;
using testing::NodeFixture;
using testing::ScratchDir;
using testing::contains;
using testing::endsWith;

// The reader takes the file in blocks of this size; the first block holds
// the 190 header bytes, so the text crosses into the second block here.
constexpr std::size_t kBlock = 16 * 1024;
constexpr std::size_t kFirstBoundary = kBlock - kFidoHeaderSize;

// A text of short CR-ended lines of exactly n bytes, and those lines.
struct Filler {
  std::string text;
  std::vector<std::string> lines;
};

Filler fillerOf(std::size_t n) {
  Filler f;
  int i = 0;
  while (f.text.size() < n) {
    const std::size_t left = n - f.text.size();
    std::size_t length = left > 80 ? 60 : left - 1;  // a line and its CR
    std::string line = "SEEN-BY: " + std::to_string(i++);
    line.resize(length, 'x');
    f.text += line + "\r";
    f.lines.push_back(line);
  }
  return f;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---------------------------------------------------------------------------
// Text lines of a message file.

class BadEchoTextLines : public ::testing::Test {
 protected:
  BadEchoTextLines() : host_(systemHost()) {}

  // The lines of a message made of 190 header bytes and text; "<error>"
  // marks a read error, which ends the reading.  The header is full of
  // carriage returns, which must not make lines.  sized: the reader is
  // told the file's size, as the SCAN tells it (knownSize, when given,
  // stands for a file that changed since its size was taken).
  std::vector<std::string> linesOf(std::string_view text, bool sized = false,
                                   std::optional<std::uint64_t> knownSize = std::nullopt) {
    std::string bytes(kFidoHeaderSize, '\r');
    bytes += text;
    dir_.write("1.msg", bytes);
    std::unique_ptr<File> file;
    if (host_.openFile(dir_.file("1.msg"), OpenMode::kReadOnly, file) != kIoOk) {
      return {"<open failed>"};
    }
    std::vector<char> buffer;
    std::optional<MessageTextReader> sizedReader;
    std::optional<MessageTextReader> plainReader;
    if (sized) {
      sizedReader.emplace(*file, buffer, knownSize.value_or(bytes.size()));
    } else {
      plainReader.emplace(*file);
    }
    MessageTextReader& reader = sized ? *sizedReader : *plainReader;
    if (!reader.skipHeader()) return {"<no header>"};
    std::vector<std::string> lines;
    for (;;) {
      ShortText line;
      const MessageTextReader::Status status = reader.readTextLine(line);
      if (status == MessageTextReader::Status::kEnd) break;
      if (status == MessageTextReader::Status::kError) {
        lines.push_back("<error>");
        break;
      }
      lines.push_back(line.str());
      if (lines.size() > 10000) return {"<runaway>"};
    }
    // The end stays the end.
    if (lines.empty() || lines.back() != "<error>") {
      ShortText line;
      if (reader.readTextLine(line) != MessageTextReader::Status::kEnd) {
        lines.push_back("<more after the end>");
      }
    }
    return lines;
  }

  ScratchDir dir_;
  FaultHost host_;
};

TEST_F(BadEchoTextLines, LinesEndAtCarriageReturnsOnly) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const std::string longLine(300, 'L');
  const Case cases[] = {
      {"no text", "", {}},
      {"CR-ended lines", "AREA:X\rTYPE: Unknown\r", {"AREA:X", "TYPE: Unknown"}},
      {"empty lines", "A\r\r\rB\r", {"A", "", "", "B"}},
      {"a line feed starts the next line", "A\r\nB\r\n", {"A", "\nB", "\n"}},
      {"line feeds alone end nothing", "A\nB\nC\r", {"A\nB\nC"}},
      {"bytes 0 inside a line are kept", "A\0B\r"s, {"A\0B"s}},
      {"line cut at 255, the next one whole", longLine + "\rB\r", {longLine.substr(0, 255), "B"}},
      // The last line needs no carriage return; the bytes 0 that end a
      // message text are not part of it.
      {"last line without CR", "A\rFROM: 2:450/1", {"A", "FROM: 2:450/1"}},
      {"last line ended by byte 0", "A\rFROM: 2:450/1\0"s, {"A", "FROM: 2:450/1"}},
      {"last line ended by several bytes 0", "FROM: 2:450/1\0\0\0\0"s, {"FROM: 2:450/1"}},
      {"only trailing bytes 0 go", "A\0\0B\0"s, {"A\0\0B"s}},
      {"the usual terminator after the last CR", "A\r\0"s, {"A", ""}},
      {"overlong last line without CR", longLine, {longLine.substr(0, 255)}},
  };
  for (const bool sized : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (sized ? ", size known" : ""));
      EXPECT_EQ(linesOf(c.text, sized), c.lines);
    }
  }
}

TEST_F(BadEchoTextLines, LinesAcrossBlockBoundaries) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::size_t fill;  // bytes of filler lines before the tail
    std::string tail;
    std::vector<std::string> lines;  // of the tail
  };
  const std::string longLine(300, 'L');
  const Case cases[] = {
      {"line across the boundary", kFirstBoundary - 3, "ABCDEF\r", {"ABCDEF"}},
      {"CR last byte of a block", kFirstBoundary - 5, "ABCD\rEF\r", {"ABCD", "EF"}},
      {"CR first byte of a block", kFirstBoundary - 4, "ABCD\rEF", {"ABCD", "EF"}},
      {"text ends at the boundary without CR", kFirstBoundary - 2, "XY", {"XY"}},
      {"text ends at the boundary with CR", kFirstBoundary - 3, "XY\r", {"XY"}},
      {"bytes 0 across the boundary", kFirstBoundary - 2, "X\0\0\0"s, {"X"}},
      {"overlong line across the boundary", kFirstBoundary - 100, longLine + "\rZ\r",
       {longLine.substr(0, 255), "Z"}},
      {"second boundary", kFirstBoundary + kBlock - 2, "ABCD\r", {"ABCD"}},
  };
  for (const bool sized : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (sized ? ", size known" : ""));
      const Filler f = fillerOf(c.fill);
      ASSERT_EQ(f.text.size(), c.fill);
      EXPECT_EQ(linesOf(f.text + c.tail, sized), concat(f.lines, c.lines));
    }
  }
}

// A file that ends inside the first block is read in one call, whether its
// size is known or found by the short read: a fault on any later read of
// it never fires.  A size taken before the file changed bounds the reading
// (bytes added later are not read) or gives way to the real end.
TEST_F(BadEchoTextLines, OneReadForAFileThatFitsTheBlock) {
  for (const bool sized : {false, true}) {
    SCOPED_TRACE(sized ? "size known" : "size found by reading");
    host_.clearFaults();
    host_.addFault(Fault{FaultOp::kRead, "1.msg", 2, true, FaultKind::kIoError});
    EXPECT_EQ(linesOf("AREA:X\rTYPE: Unknown\rFROM: 2:450/1\r", sized),
              (std::vector<std::string>{"AREA:X", "TYPE: Unknown", "FROM: 2:450/1"}));
  }
  host_.clearFaults();
  EXPECT_EQ(linesOf("A\rB\rC\r", true, kFidoHeaderSize + 2), std::vector<std::string>{"A"});
  EXPECT_EQ(linesOf("A\rB\r", true, kFidoHeaderSize + 100),
            (std::vector<std::string>{"A", "B"}));
}

TEST_F(BadEchoTextLines, HeaderMustBeWhole) {
  dir_.write("short.msg", std::string(kFidoHeaderSize - 1, 'H'));
  std::unique_ptr<File> file;
  ASSERT_EQ(host_.openFile(dir_.file("short.msg"), OpenMode::kReadOnly, file), kIoOk);
  MessageTextReader reader(*file);
  EXPECT_FALSE(reader.skipHeader());

  EXPECT_EQ(linesOf(""), std::vector<std::string>{});  // exactly 190 bytes
}

TEST_F(BadEchoTextLines, ReadErrors) {
  const Filler f = fillerOf(kFirstBoundary - 3);
  for (const FaultKind kind : {FaultKind::kIoError, FaultKind::kNoSpace}) {
    host_.clearFaults();
    host_.addFault(Fault{FaultOp::kRead, "1.msg", 1, false, kind});
    EXPECT_EQ(linesOf("A\r"), std::vector<std::string>{"<no header>"});

    // The lines of the first block, then the error; the line cut by the
    // block end is not a line.
    host_.clearFaults();
    host_.addFault(Fault{FaultOp::kRead, "1.msg", 2, false, kind});
    EXPECT_EQ(linesOf(f.text + "ABCDEF\rGH\r"), concat(f.lines, {"<error>"}));
  }
}

TEST(BadEchoLegalTag, CharacterSet) {
  EXPECT_TRUE(isLegalAreaTag(""));
  EXPECT_TRUE(isLegalAreaTag("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"));
  EXPECT_TRUE(isLegalAreaTag("\x21\x2E\x5F\x60\x27\x40\x23\x24\x25\x5E\x26\x2A\x28\x29\x2D\x3D"));
  EXPECT_TRUE(isLegalAreaTag("R50.SYSOP"));
  const std::string illegal =
      std::string(" +,/:;<>?\"[]{}\\|~\t\r\n") + std::string(1, '\0') +
      "az\x7F\x80\x84\x8E\xFF";
  for (const char c : illegal) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c)));
    EXPECT_FALSE(isLegalAreaTag(ShortText(std::string("AB") + c + "CD")));
    EXPECT_FALSE(isLegalAreaTag(ShortText(std::string(1, c))));
  }
}

// ---------------------------------------------------------------------------
// Scanning messages in a run.  The debug log shows the facts found and
// whether the message went on to admission ("* Parsing message...").

// A node with one bad-echo message; no uplink, so an admitted message stops
// at "Unknown uplink".
std::string scanTrace(std::string_view text, int* exitCode = nullptr) {
  NodeFixture node;
  node.writeAreaFile(0, {});
  node.writeConfig(NodeFixture::baseConfig("DEBUG\n"));
  node.writeBadEcho("1.MSG", text);
  const int code = node.run();
  if (exitCode != nullptr) *exitCode = code;
  std::string trace = node.file("TAVRINO.DBG");
  const std::string first = "Reading message bad/1.MSG\n";
  if (trace.compare(0, first.size(), first) != 0) return "<no first line> " + trace;
  return trace.substr(first.size());
}

std::string factsTrace(std::string_view reason, std::string_view tag, std::string_view from,
                       bool admitted) {
  std::string trace = "Reason why in badecho : " + std::string(reason) + "\nEchoarea : " +
                      std::string(tag) + "\nFrom : " + std::string(from) + "\n";
  if (admitted) {
    trace += "* Parsing message...\n";
    trace += tag.empty() ? "No area tag. Message skipped.\n" : "Unknown uplink. Message stopped.\n";
  } else {
    trace += "Neither an unknown area nor a security refusal. Message skipped.\n";
  }
  return trace;
}

TEST(BadEchoScan, FactsOfTheTextLines) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
    std::string tag;
    std::string from;
    bool admitted;
  };
  const std::string usual = NodeFixture::badEchoText("SOME.ECHO", "2:450/1");
  const std::string tag55(55, 'T');
  const Case cases[] = {
      {"the usual three lines", usual, "TYPE: Unknown area", "SOME.ECHO", "2:450/1", true},
      {"any order, other lines around",
       "\x01MSGID: 2:450/1 1a2b3c4d\rFROM: 2:450/1\rSEEN-BY: 450/1\rTYPE: Unknown area\r"
       "AREA:SOME.ECHO\r\0"s,
       "TYPE: Unknown area", "SOME.ECHO", "2:450/1", true},
      {"reading stops once all three are found",
       "AREA:FIRST\rTYPE: Unknown\rFROM: 1:2/3\rAREA:LATER\r", "TYPE: Unknown", "FIRST", "1:2/3",
       true},
      {"a later line of a kind replaces the earlier",
       "AREA:FIRST\rTYPE: Duplicate\rAREA:SECOND\rTYPE: Unknown area\rFROM: 1:2/3\r",
       "TYPE: Unknown area", "SECOND", "1:2/3", true},
      {"keywords are case-sensitive", "area:SOME.ECHO\rType: Unknown\rfrom: 1:2/3\r", "-", "",
       "", false},
      {"CR LF text: only the first line is seen",
       "AREA:SOME.ECHO\r\nTYPE: Unknown area\r\nFROM: 2:450/1\r\n", "-", "SOME.ECHO", "", false},
      {"the tag is trimmed", "AREA: \t SOME.ECHO \t\rTYPE: Unknown\rFROM: 1:2/3\r",
       "TYPE: Unknown", "SOME.ECHO", "1:2/3", true},
      {"five characters go, whatever they are", "AREA SOME.ECHO\rTYPE: Unknown\rFROM: 1:2/3\r",
       "TYPE: Unknown", "SOME.ECHO", "1:2/3", true},
      {"the tag keeps its case", "AREA:Some.Echo\rTYPE: Unknown\rFROM: 1:2/3\r", "TYPE: Unknown",
       "Some.Echo", "1:2/3", true},
      {"a 60-character AREA line gives 46", "AREA:" + tag55 + "\rTYPE: Unknown\rFROM: 1:2/3\r",
       "TYPE: Unknown", tag55.substr(0, 46), "1:2/3", true},
      {"FROM cut to 25 characters",
       "AREA:X\rTYPE: Unknown\rFROM: 2:450/1.7 (Some Sysop Name)\r", "TYPE: Unknown", "X",
       "2:450/1.7 (Some Sys", true},
      {"six characters of FROM go", "AREA:X\rTYPE: Unknown\rFROM:2:450/1\r", "TYPE: Unknown",
       "X", ":450/1", true},
      {"security refusal", NodeFixture::badEchoText("X", "1:2/3", "Security violation"),
       "TYPE: Security violation", "X", "1:2/3", true},
      {"reason anywhere in the line", NodeFixture::badEchoText("X", "1:2/3", "Area is Unknown"),
       "TYPE: Area is Unknown", "X", "1:2/3", true},
      {"other reason", NodeFixture::badEchoText("X", "1:2/3", "Duplicate"), "TYPE: Duplicate",
       "X", "1:2/3", false},
      {"reason is case-sensitive", NodeFixture::badEchoText("X", "1:2/3", "unknown area"),
       "TYPE: unknown area", "X", "1:2/3", false},
      {"no TYPE line", "AREA:X\rFROM: 1:2/3\r\0"s, "-", "X", "1:2/3", false},
      {"no FROM line", "AREA:X\rTYPE: Unknown\r\0"s, "TYPE: Unknown", "X", "", true},
      // An empty tag names no area: the message never reaches the uplink test.
      {"no AREA line", "TYPE: Unknown\rFROM: 1:2/3\r\0"s, "TYPE: Unknown", "", "1:2/3", true},
      {"no text", "", "-", "", "", false},
      // A text that ends without a carriage return ends its last line.
      {"FROM ends the text with byte 0", "AREA:SOME.ECHO\rTYPE: Unknown area\rFROM: 2:450/1\0"s,
       "TYPE: Unknown area", "SOME.ECHO", "2:450/1", true},
      {"FROM ends the text", "AREA:SOME.ECHO\rTYPE: Unknown area\rFROM: 2:450/1",
       "TYPE: Unknown area", "SOME.ECHO", "2:450/1", true},
      {"AREA ends the text with bytes 0", "TYPE: Unknown\rFROM: 1:2/3\rAREA:SOME.ECHO\0\0"s,
       "TYPE: Unknown", "SOME.ECHO", "1:2/3", true},
      {"text ends in a line of other words", "AREA:X\rTYPE: Unknown\rSEEN-BY: 450/1\0"s,
       "TYPE: Unknown", "X", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int exitCode = 0;
    EXPECT_EQ(scanTrace(c.text, &exitCode), factsTrace(c.reason, c.tag, c.from, c.admitted));
    EXPECT_EQ(exitCode, 1);
  }
}

// The facts end up in the new area record: the tag, and the sender as its
// first connection.
TEST(BadEchoScan, FactsReachTheAreaRecord) {
  struct Case {
    const char* name;
    std::string tag;
    std::string from;
    std::string recordTag;        // 51 bytes
    std::string connection;       // 9 bytes
    std::string logged;           // as written in the log line
  };
  const std::string tag60 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ.ABCDEFGHIJKLMNOPQRSTUVWXYZ.ABCDE";
  const Case cases[] = {
      {"point", "SOME.ECHO", "2:450/1.7", "SOME.ECHO" + std::string(42, '\0'),
       std::string("\x02\x00\xC2\x01\x01\x00\x07\x00\x00", 9), "SOME.ECHO from 2:450/1.7"},
      {"no point", "SOME.ECHO", "2:5020/52", "SOME.ECHO" + std::string(42, '\0'),
       std::string("\x02\x00\x9C\x13\x34\x00\x00\x00\x00", 9), "SOME.ECHO from 2:5020/52"},
      // The cut FROM line leaves "7 (Some Sys" as the point: not a number.
      {"cut FROM line", "SOME.ECHO", "2:450/1.7 (Some Sysop Name)",
       "SOME.ECHO" + std::string(42, '\0'),
       std::string("\x02\x00\xC2\x01\x01\x00\x00\x00\x00", 9), "SOME.ECHO from 2:450/1.7 (Some Sys"},
      {"long tag", tag60.substr(0, 55), "1:2/3", tag60.substr(0, 46) + std::string(5, '\0'),
       std::string("\x01\x00\x02\x00\x03\x00\x00\x00\x00", 9),
       tag60.substr(0, 46) + " from 1:2/3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeAreaFile(1, {});
    node.writeConfig(NodeFixture::baseConfig("UPLINK DEFAULT\nENDUPLINK\n"));
    const std::string text = NodeFixture::badEchoText(c.tag, c.from);
    node.writeBadEcho("1.MSG", text);
    ASSERT_EQ(node.run(), 2);
    const std::string areas = node.file("areafile.ge");
    ASSERT_EQ(areas.size(), 6u + 244u + 9u);
    EXPECT_EQ(areas.substr(6, 51), c.recordTag);
    EXPECT_EQ(areas.substr(6 + 244, 9), c.connection);
    EXPECT_NE(node.file("TAVRINO.LOG").find("  Adding area " + c.logged + " (Passthru)\n"),
              std::string::npos);
    // The message stays for the tosser.
    EXPECT_EQ(node.file("bad/1.MSG"), std::string(190, '\0') + text);
  }
}

TEST(BadEchoScan, IllegalTags) {
  struct Case {
    const char* name;
    std::string tag;
    std::string type;
    std::string config;
    bool created;
    bool deleted;
  };
  const Case cases[] = {
      {"lower case is legal", "some.echo", "Unknown area", "CHECKILLEGAL\n", true, false},
      {"inner space", "SOME ECHO", "Unknown area", "CHECKILLEGAL\n", false, false},
      {"plus, killed", "A+B", "Unknown area", "CHECKILLEGAL KILL\n", false, true},
      {"byte above 127, killed", "K\x84SE", "Unknown area", "CHECKILLEGAL kill\n", false, true},
      {"checked before the reason", "A+B", "Duplicate", "CHECKILLEGAL KILL\n", false, true},
      {"no check", "A+B", "Unknown area", "", true, false},
      // A record would keep the tag up to the byte 0, the logs all of it.
      {"byte 0, also without the check", std::string("FOO\0BAR", 7), "Unknown area", "", false,
       false},
      {"byte 0, killed", std::string("FOO\0BAR", 7), "Unknown area", "CHECKILLEGAL KILL\n",
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    node.writeAreaFile(0, {});
    node.writeConfig(NodeFixture::baseConfig("DEBUG\nUPLINK DEFAULT\nENDUPLINK\n" + c.config));
    node.writeBadEcho("1.MSG", NodeFixture::badEchoText(c.tag, "2:450/1", c.type));
    const bool illegal = !c.created;
    EXPECT_EQ(node.run(), c.created ? 2 : 1);
    EXPECT_EQ(node.exists("bad/1.MSG"), !c.deleted);
    const std::string log = node.file("TAVRINO.LOG");
    EXPECT_EQ(log.find("Adding area " + c.tag + " from 2:450/1 (Passthru)") != std::string::npos,
              c.created);
    EXPECT_NE(log.find("# 09:05:30  Total: 1 msgs scanned, " +
                       std::string(c.created ? "1" : "0") + " areas created\n# 09:05:30         " +
                       (illegal ? "1" : "0") + " illegal names cleaned\n"),
              std::string::npos)
        << log;
    // A message set aside for its tag leaves no facts in the trace.
    if (illegal) {
      EXPECT_EQ(node.file("TAVRINO.DBG"), "Reading message bad/1.MSG\n");
      EXPECT_EQ(node.file("areafile.ge").size(), 6u);
    }
  }
}

TEST(BadEchoScan, DeletingAnIllegalMessageFails) {
  NodeFixture node;
  node.writeAreaFile(0, {});
  node.writeConfig(NodeFixture::baseConfig("CHECKILLEGAL KILL\n"));
  node.writeBadEcho("1.MSG", NodeFixture::badEchoText("A+B", "2:450/1"));
  node.host().addFault(Fault{FaultOp::kRemove, "bad/1.MSG", 1, false, FaultKind::kIoError});
  EXPECT_EQ(node.run(), 101);
  const std::string line = lastConsoleLine(node.console());
  EXPECT_EQ(line.substr(0, 19), "Runtime error 101: ") << line;
  EXPECT_NE(line.find("bad/1.MSG"), std::string::npos) << line;
  // The file and the host's reason follow, also in the main log.
  EXPECT_TRUE(node.console().ends_with("\n  bad/1.MSG: Input/output error\n")) << node.console();
  EXPECT_NE(node.file("TAVRINO.LOG").find(":30    bad/1.MSG: Input/output error"), std::string::npos);
  EXPECT_TRUE(node.exists("bad/1.MSG"));
}

// A file shorter than a header is most likely one the tosser is still
// writing: it is left as it is, byte for byte, with one line naming it, and
// is not "cleaned" (also with CHECKILLEGAL KILL, which deletes only what it
// names).  A file of just the header is scanned and has no facts.
TEST(BadEchoScan, ShorterThanAHeaderIsLeftInPlace) {
  for (const char* extra : {"DEBUG\n", "DEBUG\nCHECKILLEGAL KILL\n"}) {
    SCOPED_TRACE(extra);
    NodeFixture node;
    node.writeAreaFile(0, {});
    node.writeConfig(NodeFixture::baseConfig(extra));
    // The start of a header as a tosser writes it: names, then nothing yet.
    const std::string partial = std::string("Sysop\0", 6) + std::string(30, '\0') + "All";
    node.dir().write("bad/1.MSG", partial);
    node.dir().write("bad/2.MSG", std::string(189, '\0'));
    node.dir().write("bad/3.MSG", "");
    node.dir().write("bad/4.MSG", std::string(190, '\0'));
    ASSERT_EQ(node.run(), 1);
    EXPECT_EQ(node.file("bad/1.MSG"), partial);
    EXPECT_EQ(node.file("bad/2.MSG"), std::string(189, '\0'));
    EXPECT_EQ(node.file("bad/3.MSG"), "");
    EXPECT_TRUE(node.exists("bad/4.MSG"));
    EXPECT_EQ(node.file("TAVRINO.DBG"),
              "Reading message bad/4.MSG\n" + factsTrace("-", "", "", false));
    const std::string log = node.file("TAVRINO.LOG");
    EXPECT_TRUE(contains(log, "# 09:05:30  Left bad/1.MSG in place: 39 bytes, shorter than a "
                              "message header (still being written?)\n"
                              "# 09:05:30  Left bad/2.MSG in place: 189 bytes, shorter than a "
                              "message header (still being written?)\n"
                              "# 09:05:30  Left bad/3.MSG in place: 0 bytes, shorter than a "
                              "message header (still being written?)\n"))
        << log;
    EXPECT_TRUE(contains(log, "# 09:05:30  Total: 4 msgs scanned, 0 areas created\n"
                              "# 09:05:30         0 illegal names cleaned\n"))
        << log;
  }
}

// A message that cannot be read is passed over with the Part's message and
// the file and the host's reason, on the console and in the main log; the
// run goes on and ends with the exit code of its other messages.
TEST(BadEchoScan, ReadErrorsPassTheMessageOver) {
  const Filler f = fillerOf(kFirstBoundary + 500);
  const std::string late = f.text + NodeFixture::badEchoText("LATE.ECHO", "2:450/1");
  struct Case {
    const char* name;
    std::string text;
    int nth;
    std::string message;
  };
  const Case cases[] = {
      {"header", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"), 1, "Error reading message"},
      {"text", late, 2, "Error reading message in Badecho directory"},
  };
  for (const Case& c : cases) {
    for (const FaultKind kind : {FaultKind::kIoError, FaultKind::kNoSpace}) {
      SCOPED_TRACE(c.name);
      NodeFixture node;
      node.writeAreaFile(0, {});
      node.writeConfig(NodeFixture::baseConfig("UPLINK DEFAULT\nENDUPLINK\n"));
      node.writeBadEcho("1.MSG", NodeFixture::badEchoText("FIRST.ECHO", "2:450/1"));
      node.writeBadEcho("2.MSG", c.text);
      node.writeBadEcho("3.MSG", NodeFixture::badEchoText("LAST.ECHO", "2:450/1"));
      node.host().addFault(Fault{FaultOp::kRead, "bad/2.MSG", c.nth, false, kind});
      EXPECT_EQ(node.run(), 2);
      const std::string reason =
          kind == FaultKind::kIoError ? "Input/output error" : "No space left on device";
      const std::string detail = "  bad/2.MSG: " + reason + "; passed over, left in place\n";
      EXPECT_TRUE(contains(node.console(), c.message + "\n" + detail)) << node.console();
      const std::string log = node.file("TAVRINO.LOG");
      EXPECT_TRUE(contains(log, "! 09:05:30  " + c.message + "\n! 09:05:30  " + detail)) << log;
      EXPECT_TRUE(contains(log, "Total: 3 msgs scanned, 2 areas created\n")) << log;
      EXPECT_TRUE(endsWith(log, ". 09:05:30  Exiting with errorlevel 2\n\n")) << log;
      const std::string areas = node.file("areafile.ge");
      ASSERT_EQ(areas.size(), 6u + 2 * 244);
      EXPECT_EQ(areas.substr(6, 10), std::string("FIRST.ECHO"));
      EXPECT_EQ(areas.substr(6 + 244, 9), std::string("LAST.ECHO"));
      EXPECT_TRUE(node.exists("bad/2.MSG"));
    }
  }
}

// Nothing after the three lines is read: a read error behind them does not
// matter.
TEST(BadEchoScan, StopsReadingAfterTheThreeLines) {
  const Filler f = fillerOf(3 * kBlock);
  NodeFixture node;
  node.writeAreaFile(0, {});
  node.writeConfig(NodeFixture::baseConfig("UPLINK DEFAULT\nENDUPLINK\n"));
  node.writeBadEcho("1.MSG", NodeFixture::badEchoText("SOME.ECHO", "2:450/1") + f.text);
  node.host().addFault(Fault{FaultOp::kRead, "bad/1.MSG", 2, true, FaultKind::kIoError});
  EXPECT_EQ(node.run(), 2);
  EXPECT_EQ(lastConsoleLine(node.console()), "Done!");
}

// Every message of the directory is scanned, in the order of their numbers.
TEST(BadEchoScan, EveryMessageInNumberOrder) {
  NodeFixture node;
  node.writeAreaFile(0, {});
  node.writeConfig(NodeFixture::baseConfig("UPLINK DEFAULT\nENDUPLINK\n"));
  node.writeBadEcho("10.MSG", NodeFixture::badEchoText("TEN", "2:450/1"));
  node.writeBadEcho("9.msg", NodeFixture::badEchoText("NINE", "2:450/1"));
  node.writeBadEcho("2.MSG", NodeFixture::badEchoText("TWO", "2:450/1", "Duplicate"));
  node.writeBadEcho("note.txt", NodeFixture::badEchoText("NOT.A.MESSAGE", "2:450/1"));
  ASSERT_EQ(node.run(), 2);
  const std::string log = node.file("TAVRINO.LOG");
  const std::size_t nine = log.find("Adding area NINE ");
  const std::size_t ten = log.find("Adding area TEN ");
  ASSERT_NE(nine, std::string::npos);
  ASSERT_NE(ten, std::string::npos);
  EXPECT_LT(nine, ten);
  EXPECT_EQ(log.find("TWO"), std::string::npos);
  EXPECT_EQ(log.find("NOT.A.MESSAGE"), std::string::npos);
  EXPECT_NE(log.find("Total: 3 msgs scanned, 2 areas created"), std::string::npos);
}

}  // namespace
}  // namespace tavrino
