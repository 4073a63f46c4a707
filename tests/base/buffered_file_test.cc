/*
 * Checks a file object that keeps one window of bytes in memory between its caller and the disk.
 * The tests seek, read and write through it, then compare what it reports with what the scratch
 * directory really holds, so bytes still in the window can be told from bytes written back. The
 * fault host sits between the object and the disk, where it counts calls or makes them fail. Data
 * reaches the disk when the window moves, is flushed, or the file is closed, reopened or
 * destroyed. The last tests compare it with a plain string and try the largest position.
 */
#include "base/buffered_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "base/shared_file.h"
#include "tests/support/fault_host.h"
#include "tests/support/scratch_dir.h"

namespace tavrino {
namespace {

using testing::Fault;
using testing::FaultHost;
using testing::FaultKind;
using testing::FaultOp;
using testing::ScratchDir;

// Counts every matching call without ever failing one.
constexpr int kNever = 1'000'000;

class BufferedFileTest : public ::testing::Test {
 protected:
  // The length is narrowed to 16 bits, so one call can carry at most 65535 bytes; a longer text
  // would be cut without notice. A failed seek skips the write.
  static bool writeAt(BufferedFile& file, std::int32_t at, std::string_view bytes) {
    return file.seekTo(at) &&
           file.writeBytes(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
  }

  // The bytes read from at on; ok receives the outcome.
  static std::string readAt(BufferedFile& file, std::int32_t at, std::uint16_t count,
                            bool& ok) {
    std::string bytes(count, '\0');
    std::uint16_t got = 0;
    // A failed seek leaves got at 0, so the result is empty both at the end of the file and on
    // failure. Tests have to look at ok to tell the two apart.
    ok = file.seekTo(at) && file.readBytes(bytes.data(), count, got);
    bytes.resize(got);
    return bytes;
  }

  // Letters repeat after 26 bytes, so a byte shows where it came from: offset 40 holds 'O', as 40
  // % 26 is 14. A window misplaced by a multiple of 26 would not show.
  static std::string pattern(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>('A' + i % 26);
    return bytes;
  }

  // The index of a fault that only counts the calls of op on the file.
  std::size_t countCalls(FaultOp op, const std::string& name) {
    // The fault is set for a call number far above what a test makes, so the host just counts. The
    // index returned counts only faults added here, so call this before a test adds faults to
    // host_ directly.
    host_.addFault(Fault{op, name, kNever});
    return faults_++;
  }

  ScratchDir dir_;
  FaultHost host_{systemHost()};
  std::size_t faults_ = 0;
};

TEST_F(BufferedFileTest, OpeningAMissingNameCreatesAnEmptyFile) {
  BufferedFile file(host_, 4000);
  ASSERT_TRUE(file.openFile(dir_.file("1.msg"), kOpenReadWriteDenyNone));
  EXPECT_TRUE(file.isOpen());
  EXPECT_TRUE(dir_.exists("1.msg"));
  EXPECT_EQ(file.fileSize(), 0);
  EXPECT_EQ(file.tellPosition(), 0);
  bool ok = false;
  EXPECT_EQ(readAt(file, 0, 10, ok), "");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(file.closeFile());
  EXPECT_FALSE(file.isOpen());

  // A missing file is created, but a missing directory is not: the open fails and the object stays
  // closed.
  EXPECT_FALSE(file.openFile(dir_.file("nodir/1.msg"), kOpenReadWriteDenyNone));
  EXPECT_FALSE(file.isOpen());
}

TEST_F(BufferedFileTest, HeaderAndTextThatFitTheWindowAreWrittenInOneFlush) {
  const std::size_t writes = countCalls(FaultOp::kWrite, "2.msg");
  const std::string text = pattern(300);
  BufferedFile file(host_, 4000);
  ASSERT_TRUE(file.openFile(dir_.file("2.msg"), kOpenReadWriteDenyNone));
  // Lays down 190 zero bytes, then goes back to patch offsets 0, 36 and 186. All of it lies inside
  // the 4000-byte window, so these backward seeks must not cause a write.
  ASSERT_TRUE(writeAt(file, 0, std::string(190, '\0')));
  ASSERT_TRUE(writeAt(file, 0, "F"));
  ASSERT_TRUE(writeAt(file, 36, "T"));
  ASSERT_TRUE(writeAt(file, 186, "\x01"));
  ASSERT_TRUE(writeAt(file, 190, text));
  EXPECT_EQ(file.tellPosition(), 490);

  // Nothing has reached the disk yet, and the size says so.
  EXPECT_EQ(host_.callsSeen(writes), 0);
  EXPECT_EQ(file.fileSize(), 0);
  EXPECT_EQ(dir_.read("2.msg"), "");

  ASSERT_TRUE(file.closeFile());
  // The 190 header bytes and 300 text bytes go out as one write of 490, made by the close.
  EXPECT_EQ(host_.callsSeen(writes), 1);
  std::string expected(190, '\0');
  expected[0] = 'F';
  expected[36] = 'T';
  expected[186] = '\x01';
  EXPECT_EQ(dir_.read("2.msg"), expected + text);
}

TEST_F(BufferedFileTest, WritesSpanningSeveralWindows) {
  struct Case {
    const char* what;
    std::int32_t window;
    std::size_t before;  // bytes of the file when opened
    std::int32_t at;
    std::size_t length;
  };
  // Windows are small against most lengths, so a write has to move the window several times. In
  // "overwrite across the end", 45 bytes at 30 turn a file of 50 bytes into one of 75, with a
  // window of 7 that divides none of these numbers.
  const Case cases[] = {
      {"new file", 16, 0, 0, 100},
      {"append to an existing file", 16, 37, 37, 70},
      {"append inside the first window", 4000, 10, 10, 5},
      {"overwrite inside", 16, 100, 10, 40},
      {"overwrite across the end", 7, 50, 30, 45},
      {"window of one byte", 1, 20, 5, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected(c.before, '.');
    dir_.write("3.msg", expected);
    const std::string bytes = pattern(c.length);
    // The expected text grows first, because replace alone could not keep an old tail: 40 bytes at
    // 10 in a file of 100 must leave it at 100. No case starts past the old end, so the position
    // given to replace is valid.
    expected.resize(std::max(expected.size(), static_cast<std::size_t>(c.at) + c.length));
    expected.replace(static_cast<std::size_t>(c.at), c.length, bytes);

    BufferedFile file(host_, c.window);
    ASSERT_TRUE(file.openFile(dir_.file("3.msg"), kOpenReadWriteDenyNone));
    // This is an upper bound that allows equality, since an overwrite inside the file leaves its
    // size unchanged while bytes are still held.
    ASSERT_TRUE(writeAt(file, c.at, bytes));
    // Whole windows went to disk on the way; the last one is still held.
    EXPECT_LT(file.fileSize(), static_cast<std::int32_t>(expected.size()) + 1);
    bool ok = false;
    // 1000 is more than the longest result, 107 bytes, so the read covers the whole file,
    // including the part still in the window.
    EXPECT_EQ(readAt(file, 0, 1000, ok), expected);
    EXPECT_TRUE(ok);
    ASSERT_TRUE(file.closeFile());
    EXPECT_EQ(dir_.read("3.msg"), expected);
  }
}

TEST_F(BufferedFileTest, FileSizeCountsOnlyWhatReachedTheDisk) {
  BufferedFile file(host_, 16);
  ASSERT_TRUE(file.openFile(dir_.file("4.msg"), kOpenReadWriteDenyNone));
  ASSERT_TRUE(writeAt(file, 0, pattern(40)));
  EXPECT_EQ(file.fileSize(), 32);  // two windows written back, eight bytes held
  ASSERT_TRUE(file.flushBuffer());
  EXPECT_EQ(file.fileSize(), 40);
  ASSERT_TRUE(file.closeFile());
}

TEST_F(BufferedFileTest, ReadingPastTheEndReturnsTheBytesUpToIt) {
  dir_.write("5.msg", "0123456789");
  for (const std::int32_t window : {1, 4, 7, 4000}) {
    SCOPED_TRACE(window);
    BufferedFile file(host_, window);
    ASSERT_TRUE(file.openFile(dir_.file("5.msg"), kOpenReadDenyNone));
    bool ok = false;
    EXPECT_EQ(readAt(file, 5, 10, ok), "56789");
    EXPECT_TRUE(ok);
    EXPECT_EQ(file.tellPosition(), 10);
    // Starts at a value no read could leave here, to prove that a read at the end sets the count
    // to 0 and still succeeds.
    std::uint16_t got = 99;
    char rest[4];
    EXPECT_TRUE(file.readBytes(rest, sizeof rest, got));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(readAt(file, 0, 10, ok), "0123456789");
    EXPECT_EQ(readAt(file, 3, 4, ok), "3456");
    EXPECT_EQ(file.tellPosition(), 7);
    ASSERT_TRUE(file.closeFile());
  }
}

TEST_F(BufferedFileTest, ReadsSeeBytesNotYetWrittenBack) {
  dir_.write("6.msg", "0123456789");
  BufferedFile file(host_, 4000);
  ASSERT_TRUE(file.openFile(dir_.file("6.msg"), kOpenReadWriteDenyNone));
  ASSERT_TRUE(writeAt(file, 4, "ab"));
  ASSERT_TRUE(writeAt(file, 10, "XYZ"));
  bool ok = false;
  // The nine bytes come from three sources: "ab" written over the old text, "6789" from disk, and
  // "XYZ" beyond the old end.
  EXPECT_EQ(readAt(file, 4, 100, ok), "ab6789XYZ");
  EXPECT_EQ(readAt(file, 11, 100, ok), "YZ");
  EXPECT_EQ(dir_.read("6.msg"), "0123456789");
  // Reading before the window moves it, and what it held goes to disk.
  EXPECT_EQ(readAt(file, 0, 100, ok), "0123ab6789XYZ");
  EXPECT_EQ(dir_.read("6.msg"), "0123ab6789XYZ");
  ASSERT_TRUE(file.closeFile());
  EXPECT_EQ(dir_.read("6.msg"), "0123ab6789XYZ");
}

TEST_F(BufferedFileTest, PartialOverwriteOfAMovedWindowLoadsItFirst) {
  const std::string original = pattern(64);
  dir_.write("7.msg", original);
  const std::size_t reads = countCalls(FaultOp::kRead, "7.msg");
  BufferedFile file(host_, 16);
  ASSERT_TRUE(file.openFile(dir_.file("7.msg"), kOpenReadWriteDenyNone));
  ASSERT_TRUE(writeAt(file, 20, "xyz"));
  // Three bytes do not fill a window of 16, so the rest must be read before the window is marked
  // for writing. Without that one read, the write-back would put wrong bytes around "xyz".
  EXPECT_EQ(host_.callsSeen(reads), 1);
  ASSERT_TRUE(file.closeFile());
  std::string expected = original;
  expected.replace(20, 3, "xyz");
  EXPECT_EQ(dir_.read("7.msg"), expected);
}

TEST_F(BufferedFileTest, OverwritingWholeWindowsLoadsNothing) {
  // The write ends at the end of the file, so no window around it is left
  // to load either.
  dir_.write("8.msg", std::string(48, '.'));
  const std::size_t reads = countCalls(FaultOp::kRead, "8.msg");
  BufferedFile file(host_, 16);
  ASSERT_TRUE(file.openFile(dir_.file("8.msg"), kOpenReadWriteDenyNone));
  ASSERT_TRUE(writeAt(file, 16, pattern(32)));
  // Bytes 16 to 47 fill two windows completely, so nothing old in them needs keeping and a read
  // would be wasted.
  EXPECT_EQ(host_.callsSeen(reads), 0);
  ASSERT_TRUE(file.closeFile());
  EXPECT_EQ(dir_.read("8.msg"), std::string(16, '.') + pattern(32));
}

TEST_F(BufferedFileTest, FailedFlushOnCloseKeepsTheFileOpenAndDirty) {
  for (const FaultKind kind : {FaultKind::kNoSpace, FaultKind::kShortWrite}) {
    SCOPED_TRACE(static_cast<int>(kind));
    dir_.write("9.msg", "old text");
    const std::string text = pattern(500);
    BufferedFile file(host_, 4000);
    ASSERT_TRUE(file.openFile(dir_.file("9.msg"), kOpenReadWriteDenyNone));
    ASSERT_TRUE(writeAt(file, 4, text));

    // The fault keeps firing until it is cleared, so the second close fails as well. A short write
    // is reported as a full disk, just like a refused one.
    host_.addFault(Fault{FaultOp::kWrite, "9.msg", 1, true, kind});
    EXPECT_FALSE(file.closeFile());
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(lastFileError(), kIoDiskFull);
    EXPECT_FALSE(file.closeFile());

    host_.clearFaults();
    // The window was kept through both failures, so the same close now succeeds and the file is
    // complete, even after a short write.
    ASSERT_TRUE(file.closeFile());
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(dir_.read("9.msg"), "old " + text);
  }
}

TEST_F(BufferedFileTest, FailedWriteBackWhenTheWindowMovesFailsTheWrite) {
  BufferedFile file(host_, 16);
  ASSERT_TRUE(file.openFile(dir_.file("10.msg"), kOpenReadWriteDenyNone));
  host_.addFault(Fault{FaultOp::kWrite, "10.msg", 1, true, FaultKind::kNoSpace});
  EXPECT_TRUE(writeAt(file, 0, pattern(10)));  // still in the window
  // The first ten bytes fit the window of 16. These would end at 20, so the window must be written
  // back and moved, and that failure has to reach the caller of the write.
  EXPECT_FALSE(writeAt(file, 10, pattern(10)));
  EXPECT_EQ(lastFileError(), kIoDiskFull);
}

TEST_F(BufferedFileTest, ReadErrorsStopReadsAndPartialOverwrites) {
  dir_.write("11.msg", pattern(100));
  BufferedFile file(host_, 16);
  ASSERT_TRUE(file.openFile(dir_.file("11.msg"), kOpenReadWriteDenyNone));
  host_.addFault(Fault{FaultOp::kRead, "11.msg", 1, true, FaultKind::kIoError});
  bool ok = true;
  EXPECT_EQ(readAt(file, 0, 50, ok), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(lastFileError(), kIoReadFault);
  // A partial overwrite needs the neighbouring bytes first. If they cannot be read, the write is
  // refused rather than risk losing them.
  EXPECT_FALSE(writeAt(file, 40, "xyz"));

  host_.clearFaults();
  // The refused "xyz" must not linger in the window: offset 40 still reads as the pattern's "OPQ",
  // and the file is unchanged after the close.
  EXPECT_EQ(readAt(file, 40, 3, ok), "OPQ");
  EXPECT_TRUE(ok);
  ASSERT_TRUE(file.closeFile());
  EXPECT_EQ(dir_.read("11.msg"), pattern(100));
}

TEST_F(BufferedFileTest, FileCutByAnotherProgramEndsReadsAndWrites) {
  dir_.write("12.msg", pattern(100));
  BufferedFile file(host_, 16);
  ASSERT_TRUE(file.openFile(dir_.file("12.msg"), kOpenReadWriteDenyNone));
  // Empties the file behind the open object, which found 100 bytes when it opened it. Position 50
  // was inside the file then, unlike the gap sought past the end in a later test, where the write
  // succeeds.
  dir_.write("12.msg", "");
  bool ok = false;
  EXPECT_EQ(readAt(file, 50, 10, ok), "");
  EXPECT_TRUE(ok);
  EXPECT_FALSE(writeAt(file, 50, "xyz"));  // no bytes around it to keep
}

TEST_F(BufferedFileTest, ClosedObjectDoesNothing) {
  BufferedFile file(host_, 16);
  char bytes[4] = {};
  std::uint16_t got = 7;
  EXPECT_FALSE(file.readBytes(bytes, sizeof bytes, got));
  // The count is reset even when the read fails, so a caller that ignores the result does not take
  // stale bytes for data.
  EXPECT_EQ(got, 0);
  EXPECT_FALSE(file.writeBytes(bytes, sizeof bytes));
  EXPECT_FALSE(file.seekTo(0));
  EXPECT_FALSE(file.flushBuffer());
  EXPECT_FALSE(file.fillBuffer());
  // Closing a closed object reports failure, so a second close cannot be mistaken for a successful
  // write-back.
  EXPECT_FALSE(file.closeFile());
  EXPECT_EQ(file.fileSize(), 0);
}

TEST_F(BufferedFileTest, ReopeningAndDestroyingWriteTheWindowBack) {
  {
    BufferedFile file(host_, 4000);
    ASSERT_TRUE(file.openFile(dir_.file("13.msg"), kOpenReadWriteDenyNone));
    ASSERT_TRUE(writeAt(file, 0, "first"));
    // Opening another file through the same object first writes back and lets go of the one it
    // holds, and the position starts again at 0.
    ASSERT_TRUE(file.openFile(dir_.file("14.msg"), kOpenReadWriteDenyNone));
    EXPECT_EQ(dir_.read("13.msg"), "first");
    EXPECT_EQ(file.tellPosition(), 0);
    ASSERT_TRUE(writeAt(file, 0, "second"));
  }
  EXPECT_EQ(dir_.read("14.msg"), "second");

  // A reopen whose write-back fails keeps the first file.
  BufferedFile file(host_, 4000);
  ASSERT_TRUE(file.openFile(dir_.file("13.msg"), kOpenReadWriteDenyNone));
  ASSERT_TRUE(writeAt(file, 5, "+"));
  host_.addFault(Fault{FaultOp::kWrite, "13.msg", 1, true, FaultKind::kNoSpace});
  EXPECT_FALSE(file.openFile(dir_.file("15.msg"), kOpenReadWriteDenyNone));
  // The write-back comes before the new name is touched, so a failure leaves no empty file behind
  // and the "+" is still held for a later close.
  EXPECT_FALSE(dir_.exists("15.msg"));
  host_.clearFaults();
  ASSERT_TRUE(file.closeFile());
  EXPECT_EQ(dir_.read("13.msg"), "first+");
}

// The window is reused from file to file; a position sought past the end
// must not bring the previous file's bytes along.
TEST_F(BufferedFileTest, GapSoughtPastTheEndHoldsZeros) {
  BufferedFile file(host_, 4000);
  ASSERT_TRUE(file.openFile(dir_.file("16.msg"), kOpenReadWriteDenyNone));
  ASSERT_TRUE(writeAt(file, 0, "previous"));
  ASSERT_TRUE(file.openFile(dir_.file("17.msg"), kOpenReadWriteDenyNone));
  ASSERT_TRUE(writeAt(file, 5, "x"));
  ASSERT_TRUE(file.closeFile());
  // Bytes left from the first file would give "previx" here. The length 6 is needed because the
  // literal starts with a zero byte and would otherwise make an empty string.
  EXPECT_EQ(dir_.read("17.msg"), std::string("\0\0\0\0\0x", 6));
}

// Random seeks, reads, writes and write-backs against a plain string, with
// windows from one byte up, over files that start empty or filled.
TEST_F(BufferedFileTest, AgreesWithAPlainStringUnderRandomTraffic) {
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // The remainder is used instead of a library distribution, whose results may differ between
    // standard libraries; the generator's own sequence is fixed, so a failing seed and step can be
    // repeated anywhere.
    auto below = [&random](std::size_t bound) { return random() % bound; };
    const auto window = static_cast<std::int32_t>(1 + below(24));
    std::string model(below(60), '\0');
    for (char& c : model) c = static_cast<char>('a' + below(26));
    dir_.write("model.dat", model);

    BufferedFile file(host_, window);
    ASSERT_TRUE(file.openFile(dir_.file("model.dat"), kOpenReadWriteDenyNone));
    std::int32_t position = 0;
    for (int step = 0; step < 300; ++step) {
      SCOPED_TRACE(step);
      // The start may equal the size, which appends, but never exceeds it, so no gaps arise and
      // substr and replace stay in range. The length runs from 0 to 40, so empty transfers occur
      // too.
      const std::size_t at = below(model.size() + 1);
      const std::size_t length = below(41);
      const std::size_t action = below(10);
      if (action < 5) {
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>('A' + below(26));
        ASSERT_TRUE(writeAt(file, static_cast<std::int32_t>(at), bytes));
        model.resize(std::max(model.size(), at + length));
        model.replace(at, length, bytes);
        position = static_cast<std::int32_t>(at + length);
      } else if (action < 9) {
        bool ok = false;
        const std::string bytes =
            readAt(file, static_cast<std::int32_t>(at), static_cast<std::uint16_t>(length), ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(bytes, model.substr(at, length));
        // A read moves the position by the bytes it got, not those asked for; near the end these
        // differ. A flush leaves the position alone.
        position = static_cast<std::int32_t>(at + bytes.size());
      } else {
        ASSERT_TRUE(file.flushBuffer());
        // The sizes can be compared only right after a flush, since before it the window may hold
        // bytes the disk lacks.
        ASSERT_EQ(file.fileSize(), static_cast<std::int32_t>(model.size()));
      }
      ASSERT_EQ(file.tellPosition(), position);
    }
    ASSERT_TRUE(file.closeFile());
    EXPECT_EQ(dir_.read("model.dat"), model);
  }
}

// A file beyond 2 GiB (sparse, so it costs no disk) reads as if it ended at
// the largest 31-bit position, and a write that would pass it is refused as
// a full disk with the file unchanged.
TEST_F(BufferedFileTest, FileBeyondTheLargestPositionEndsThere) {
  constexpr std::int32_t kLast = std::numeric_limits<std::int32_t>::max();
  dir_.write("big.msg", "");
  // The shift binds before the or, and the bits do not overlap, so the size is 2147483648 + 5000
  // bytes.
  dir_.resize("big.msg", std::uintmax_t{1} << 31 | 5000);
  dir_.writeAt("big.msg", kLast - 3, "ABCDEFGH");
  BufferedFile file(host_, 4000);
  ASSERT_TRUE(file.openFile(dir_.file("big.msg"), kOpenReadWriteDenyNone));
  EXPECT_EQ(file.fileSize(), kLast);
  bool ok = false;
  // The eight letters straddle the limit: "ABC" fills the last three readable offsets and "D" lies
  // at kLast itself, where the object sees the end.
  EXPECT_EQ(readAt(file, kLast - 3, 255, ok), "ABC");
  EXPECT_TRUE(ok);
  EXPECT_EQ(file.tellPosition(), kLast);
  EXPECT_EQ(readAt(file, kLast, 10, ok), "");

  // Three bytes from kLast - 2 would end one past the limit. The write is refused whole, not
  // shortened to the two that fit.
  ASSERT_TRUE(file.seekTo(kLast - 2));
  EXPECT_FALSE(file.writeBytes("xyz", 3));
  EXPECT_EQ(lastFileError(), kIoDiskFull);
  EXPECT_TRUE(writeAt(file, kLast - 3, "ab"));
  EXPECT_TRUE(file.closeFile());
  std::ifstream in(dir_.file("big.msg"), std::ios::binary);
  in.seekg(kLast - 3);
  std::string back(8, '\0');
  in.read(back.data(), 8);
  // Only "ab" changed: the refused "xyz" left no trace, and the letters beyond the limit survived
  // the write-back.
  EXPECT_EQ(back, "abCDEFGH");
}

TEST_F(BufferedFileTest, OpeningAnExistingFileOnlyNeverCreatesOne) {
  BufferedFile file(host_, 4000);
  EXPECT_FALSE(file.openExistingFile(dir_.file("7.msg"), kOpenReadWriteDenyNone));
  EXPECT_EQ(lastFileError(), kIoFileNotFound);
  EXPECT_FALSE(file.isOpen());
  EXPECT_FALSE(dir_.exists("7.msg"));
  // Once the file exists, the same call succeeds, so the refusal came from the missing name and
  // not from the open mode.
  dir_.write("7.msg", "x");
  ASSERT_TRUE(file.openExistingFile(dir_.file("7.msg"), kOpenReadWriteDenyNone));
  EXPECT_EQ(file.fileSize(), 1);
}

}  // namespace
}  // namespace tavrino
