/*
 * Exercises the helpers that open, read, write, lock and create files which several users may
 * share. The first tests feed result codes to a ScriptedFile, so refusals can be counted exactly
 * without a disk. The later ones use real files in a scratch directory, reached through a
 * FaultHost that injects failures, counts matching calls and adds up the time slept. A fault armed
 * with kNever works purely as a counter, read back with callsSeen. lastFileError is shared state,
 * so it is checked right after the call it describes.
 */
#include "base/shared_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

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

// A file whose reads, writes and locks answer from a script, one code per
// call; calls beyond the script succeed.
class ScriptedFile final : public File {
 public:
  // Each queue is consumed from the front, so a file that has played its script answers kIoOk from
  // then on.
  std::deque<IoResult> reads, writes, locks;
  int readCalls = 0, writeCalls = 0, lockCalls = 0;

  IoResult read(void*, std::size_t count, std::size_t& got) override {
    ++readCalls;
    const IoResult result = next(reads);
    // A granted read claims the full count but leaves the buffer alone, so tests may check the
    // count and not the contents. A refused read reports 0 bytes.
    got = result == kIoOk ? count : 0;
    return result;
  }
  IoResult write(const void*, std::size_t) override {
    ++writeCalls;
    return next(writes);
  }
  IoResult seek(std::uint64_t) override { return kIoOk; }
  IoResult seekToEnd(std::uint64_t& position) override {
    position = 0;
    return kIoOk;
  }
  IoResult size(std::uint64_t& bytes) override {
    bytes = 0;
    return kIoOk;
  }
  IoResult truncate(std::uint64_t) override { return kIoOk; }
  IoResult sync() override { return kIoOk; }
  IoResult lockRange(std::uint64_t, std::uint64_t) override {
    ++lockCalls;
    return next(locks);
  }
  // Unlocking draws on the same queue and the same counter as locking. A script for a mix of both
  // must list its codes in the order of the calls.
  IoResult unlockRange(std::uint64_t, std::uint64_t) override {
    ++lockCalls;
    return next(locks);
  }
  IoResult close() override { return kIoOk; }

 private:
  static IoResult next(std::deque<IoResult>& script) {
    if (script.empty()) return kIoOk;
    const IoResult result = script.front();
    script.pop_front();
    return result;
  }
};

// Puts the given number of equal codes in front of the tail. For example, two kIoAccessDenied with
// a tail of kIoDiskFull refuse calls one and two and fail the third for good.
std::deque<IoResult> repeatedCode(IoResult code, int times, std::deque<IoResult> tail = {}) {
  std::deque<IoResult> script(static_cast<std::size_t>(times), code);
  script.insert(script.end(), tail.begin(), tail.end());
  return script;
}

// Only kIoAccessDenied is worth another attempt, and 150 attempts are the limit. With 149 refusals
// the last attempt still succeeds; with 200 the helper stops after 150 calls and 50 codes stay in
// the queue. The helpers get no host here, so the number of calls is what is measured.
TEST(SharedFileRetry, AccessDeniedIsRetriedBackToBackOnReadAndWrite) {
  struct Case {
    const char* what;
    std::deque<IoResult> script;
    bool ok;
    int calls;
    IoResult error;
  };
  const std::vector<Case> cases = {
      {"no refusal", {}, true, 1, kIoOk},
      {"three refusals", repeatedCode(kIoAccessDenied, 3), true, 4, kIoOk},
      {"last attempt succeeds", repeatedCode(kIoAccessDenied, 149), true, 150, kIoOk},
      {"never granted", repeatedCode(kIoAccessDenied, 200), false, 150, kIoAccessDenied},
      {"other error is final", {kIoReadFault}, false, 1, kIoReadFault},
      {"refusal, then error", repeatedCode(kIoAccessDenied, 2, {kIoDiskFull}), false, 3,
       kIoDiskFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char buffer[8] = {};
    ScriptedFile reader;
    // Reader and writer each get their own copy of the script, because playing it empties the
    // queue.
    reader.reads = c.script;
    // 99 is neither the full 8 bytes nor 0, so the check below shows that the count is set on
    // failure as well as on success.
    std::size_t got = 99;
    EXPECT_EQ(readBlockRetry(reader, buffer, sizeof buffer, got), c.ok);
    EXPECT_EQ(reader.readCalls, c.calls);
    // A call that succeeds after some refusals must leave kIoOk here, not the refusal it got over.
    EXPECT_EQ(lastFileError(), c.error);
    EXPECT_EQ(got, c.ok ? sizeof buffer : 0u);

    ScriptedFile writer;
    writer.writes = c.script;
    EXPECT_EQ(writeBlockRetry(writer, buffer, sizeof buffer), c.ok);
    EXPECT_EQ(writer.writeCalls, c.calls);
    EXPECT_EQ(lastFileError(), c.error);
  }
}

// Each kIoLockViolation costs 100 ms, including the last one: 2 refusals give 200 ms, 149 give
// 14900 ms, and giving up after 150 gives 15000 ms. kIoNotSupported ends the loop as a success,
// even when it only turns up on a later attempt.
TEST(SharedFileLock, RetryWaitsAfterEveryRefusal) {
  struct Case {
    const char* what;
    std::deque<IoResult> script;
    IoResult result;
    int attempts;
    unsigned slept;
  };
  const std::vector<Case> cases = {
      {"granted at once", {}, kIoOk, 1, 0},
      {"granted on the third attempt", repeatedCode(kIoLockViolation, 2), kIoOk, 3, 200},
      {"granted on the last attempt", repeatedCode(kIoLockViolation, 149), kIoOk, 150, 14900},
      {"never granted", repeatedCode(kIoLockViolation, 300), kIoLockViolation, 150, 15000},
      {"no locking on the file system", {kIoNotSupported}, kIoOk, 1, 0},
      {"locking vanishes while waiting", repeatedCode(kIoLockViolation, 1, {kIoNotSupported}),
       kIoOk, 2, 100},
      {"other error is final", {kIoBadHandle}, kIoBadHandle, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host for each row starts the slept total at zero again.
    FaultHost host(systemHost());
    ScriptedFile file;
    file.locks = c.script;
    EXPECT_EQ(lockRangeRetry(host, file, 0, 1), c.result);
    EXPECT_EQ(file.lockCalls, c.attempts);
    EXPECT_EQ(host.sleptMilliseconds(), c.slept);
  }
}

TEST(SharedFileLock, SingleAttemptsTreatMissingLockSupportAsSuccess) {
  ScriptedFile file;
  // The first two codes answer a lock and an unlock without lock support, the last two a lock and
  // an unlock that are refused. The single-attempt helpers hand a violation straight back instead
  // of trying again.
  file.locks = {kIoNotSupported, kIoNotSupported, kIoLockViolation, kIoLockViolation};
  EXPECT_EQ(lockRange(file, 10, 2), kIoOk);
  EXPECT_EQ(unlockRange(file, 10, 2), kIoOk);
  EXPECT_EQ(lockRange(file, 10, 2), kIoLockViolation);
  EXPECT_EQ(unlockRange(file, 10, 2), kIoLockViolation);
  // No bytes, no lock: on this host a zero length would mean "to the end".
  EXPECT_EQ(lockRange(file, 10, 0), kIoOk);
  // Only the counter can prove that the zero-length request never reached the file, since the
  // script is used up by then and a fifth call would have returned kIoOk as well.
  EXPECT_EQ(file.lockCalls, 4);
}

// Gives each test its own scratch directory and a host that passes calls on to the real system, so
// sharing rules and locks are those of the actual files.
class SharedFileTest : public ::testing::Test {
 protected:
  // A failed open is recorded without ending the test. Callers that go on to use the file must
  // therefore assert the pointer first.
  std::unique_ptr<File> openShared(const std::string& name, std::uint8_t mode) {
    std::unique_ptr<File> file;
    EXPECT_TRUE(openExistingRetry(host_, dir_.file(name), mode, file)) << lastFileError();
    return file;
  }

  ScratchDir dir_;
  FaultHost host_{systemHost()};
};

// Both handles belong to the same process, so this passes only if a lock belongs to the single
// open and not to the process as a whole.
TEST_F(SharedFileTest, LockHeldByAnotherOpenGivesUpAfterAllRetries) {
  dir_.write("base.jhr", "header");
  auto holder = openShared("base.jhr", kOpenReadWriteDenyNone);
  auto waiter = openShared("base.jhr", kOpenReadWriteDenyNone);
  ASSERT_TRUE(holder && waiter);
  ASSERT_EQ(lockRangeRetry(host_, *holder, 0, 1), kIoOk);

  // The counter is armed after the holder has its lock, so it sees the attempts of the waiter
  // alone.
  host_.addFault(Fault{FaultOp::kLock, "base.jhr", kNever});
  EXPECT_EQ(lockRangeRetry(host_, *waiter, 0, 1), kIoLockViolation);
  EXPECT_EQ(host_.callsSeen(0), kFileRetryCount);
  EXPECT_EQ(host_.sleptMilliseconds(), kFileRetryCount * kLockRetryDelayMs);

  // Other bytes are free; the held one is free once let go.
  EXPECT_EQ(lockRangeRetry(host_, *waiter, 1, 1), kIoOk);
  EXPECT_EQ(unlockRange(*holder, 0, 1), kIoOk);
  EXPECT_EQ(lockRangeRetry(host_, *waiter, 0, 1), kIoOk);
  // The total has not moved since the failed attempt, which shows that both later locks were
  // granted without waiting.
  EXPECT_EQ(host_.sleptMilliseconds(), kFileRetryCount * kLockRetryDelayMs);
}

// Reading a companion file by name must not drop a lock held on another
// descriptor of the same file.
TEST_F(SharedFileTest, LockSurvivesReadingTheFileByName) {
  dir_.write("base.sqd", "frames");
  auto holder = openShared("base.sqd", kOpenReadWriteDenyNone);
  ASSERT_TRUE(holder);
  ASSERT_EQ(lockRange(*holder, 0, 1), kIoOk);
  char bytes[6];
  // With classic POSIX record locks, closing any descriptor of a file drops every lock the process
  // holds on it. The helper opens the file by name for itself, so the holder's lock has to outlast
  // that.
  ASSERT_EQ(readFileBlock(host_, dir_.file("base.sqd"), bytes, sizeof bytes), kIoOk);
  auto other = openShared("base.sqd", kOpenReadWriteDenyNone);
  ASSERT_TRUE(other);
  // A violation is the wanted result: it proves that byte 0 is still held.
  EXPECT_EQ(lockRange(*other, 0, 1), kIoLockViolation);
}

TEST_F(SharedFileTest, LockHeldByAnotherProcessGivesUpAfterAllRetries) {
  dir_.write("base.jhr", "header");
  const std::string path = dir_.file("base.jhr");
  // One pipe for each direction: the child reports on toParent whether it got the lock, then waits
  // on toChild for permission to leave.
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child holds the first byte until the parent says it is done.
    std::unique_ptr<File> file;
    char locked = '0';
    // The child goes straight to the system host and makes a single attempt. Any failure travels
    // to the parent as '0', where the assertion stops the test.
    if (systemHost().openFile(path, OpenMode::kReadWrite, file) == kIoOk &&
        file->lockRange(0, 1) == kIoOk) {
      locked = '1';
    }
    char done = 0;
    // The blocking read is what keeps the child alive, and with it the open file and the lock,
    // until the parent has finished its attempts.
    const bool talked = ::write(toParent[1], &locked, 1) == 1 && ::read(toChild[0], &done, 1) == 1;
    ::_exit(talked ? 0 : 1);
  }
  char locked = 0;
  // This read waits for the child's answer. Without it the parent could try the byte before the
  // child has locked it.
  ASSERT_EQ(::read(toParent[0], &locked, 1), 1);
  ASSERT_EQ(locked, '1');

  auto waiter = openShared("base.jhr", kOpenReadWriteDenyNone);
  ASSERT_TRUE(waiter);
  EXPECT_EQ(lockRangeRetry(host_, *waiter, 0, 1), kIoLockViolation);
  EXPECT_EQ(host_.sleptMilliseconds(), kFileRetryCount * kLockRetryDelayMs);

  // Once the holder is gone, so is its lock.
  const char done = 'x';
  // The byte ends the child's wait. It has to be sent before waitpid, or both processes would wait
  // for each other.
  ASSERT_EQ(::write(toChild[1], &done, 1), 1);
  int status = 0;
  // Waiting for the exit guarantees that the system has closed the child's file before the lock is
  // tried again.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(lockRangeRetry(host_, *waiter, 0, 1), kIoOk);
  for (const int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
}

// Two writers that both deny writing exclude each other, while deny-none opens get in beside them.
// The refused open is repeated up to the usual limit.
TEST_F(SharedFileTest, DenyWriteOpenKeepsASecondDenyWriteWriterOut) {
  dir_.write("AREA.DAT", "data");
  auto first = openShared("AREA.DAT", kOpenReadWriteDenyWrite);
  ASSERT_TRUE(first);

  // Armed after the first open, so the count covers only the attempts of the second.
  host_.addFault(Fault{FaultOp::kOpen, "AREA.DAT", kNever});
  std::unique_ptr<File> second;
  EXPECT_FALSE(openExistingRetry(host_, dir_.file("AREA.DAT"), kOpenReadWriteDenyWrite, second));
  EXPECT_EQ(lastFileError(), kIoAccessDenied);
  EXPECT_EQ(host_.callsSeen(0), kFileRetryCount);
  EXPECT_EQ(second, nullptr);
  // Refused opens are repeated without a pause, unlike refused locks, which wait after each
  // attempt.
  EXPECT_EQ(host_.sleptMilliseconds(), 0u);

  // Deny-none opens are no deny-write writers.
  EXPECT_TRUE(openShared("AREA.DAT", kOpenReadWriteDenyNone));
  EXPECT_TRUE(openShared("AREA.DAT", kOpenReadDenyNone));

  // Closing the first file ends its claim, and the same mode is then granted again.
  first.reset();
  EXPECT_TRUE(openShared("AREA.DAT", kOpenReadWriteDenyWrite));
}

TEST_F(SharedFileTest, OpenExistingReportsMissingFilesWithoutRetrying) {
  struct Case {
    const char* name;
    IoResult error;
  };
  // A missing last name and a missing directory on the way to it give different codes, and both
  // are final after one attempt.
  const Case cases[] = {{"missing.dat", kIoFileNotFound}, {"nodir/missing.dat", kIoPathNotFound}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing first makes the new counter number 0 again and starts it from zero for this row.
    host_.clearFaults();
    host_.addFault(Fault{FaultOp::kOpen, "", kNever});
    std::unique_ptr<File> file;
    EXPECT_FALSE(openExistingRetry(host_, dir_.file(c.name), kOpenReadWriteDenyNone, file));
    EXPECT_EQ(lastFileError(), c.error);
    EXPECT_EQ(host_.callsSeen(0), 1);
  }
}

TEST_F(SharedFileTest, ReadOpenCannotWrite) {
  dir_.write("ro.dat", "data");
  auto file = openShared("ro.dat", kOpenReadDenyNone);
  ASSERT_TRUE(file);
  EXPECT_FALSE(writeBlockRetry(*file, "x", 1));
  // Only the presence of an error is checked, not which code it is. The contents below show that
  // nothing reached the file.
  EXPECT_NE(lastFileError(), kIoOk);
  EXPECT_EQ(dir_.read("ro.dat"), "data");
}

TEST_F(SharedFileTest, ReadFileAtReadsExistingFilesOnly) {
  dir_.write("Numbers.Dat", "0123456789");
  dir_.makeDir("folder");
  host_.addFault(Fault{FaultOp::kOpen, "", kNever});

  // A directory counts as missing, just like a name that does not exist. This is settled before
  // any open, as the counter below confirms.
  for (const char* name : {"missing.dat", "folder", "nodir/missing.dat"}) {
    SCOPED_TRACE(name);
    char buffer[4] = {};
    EXPECT_EQ(readFileAt(host_, dir_.file(name), buffer, sizeof buffer, 0), kReadFileMissing);
  }
  EXPECT_EQ(host_.callsSeen(0), 0);  // nothing was opened

  char buffer[5] = "....";
  // The name is found although its case differs from the one on disk. Four bytes from offset 3 of
  // the ten digits are "3456".
  EXPECT_EQ(readFileAt(host_, dir_.file("NUMBERS.DAT"), buffer, 4, 3), kIoOk);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  EXPECT_EQ(readFileBlock(host_, dir_.file("numbers.dat"), buffer, 4), kIoOk);
  EXPECT_EQ(std::string(buffer, 4), "0123");

  // Lets the next read fail. The file exists and opens, so the result must be the read error and
  // not kReadFileMissing.
  host_.addFault(Fault{FaultOp::kRead, "Numbers", 1, false, FaultKind::kIoError});
  EXPECT_EQ(readFileBlock(host_, dir_.file("Numbers.Dat"), buffer, 4), kIoReadFault);
  EXPECT_EQ(lastFileError(), kIoReadFault);
}

// Writing no bytes neither shortens nor changes an existing file, and a null pointer is accepted
// for the data. A missing file comes into being empty.
TEST_F(SharedFileTest, WriteFileBlockOfNoBytesOnlyCreates) {
  dir_.write("kept.jlr", "last-read records");
  EXPECT_EQ(writeFileBlock(host_, dir_.file("KEPT.JLR"), nullptr, 0), kIoOk);
  EXPECT_EQ(dir_.read("kept.jlr"), "last-read records");
  // A name in other case must lead to the existing file. Otherwise a second one would now lie
  // beside it.
  EXPECT_FALSE(dir_.exists("KEPT.JLR"));

  EXPECT_EQ(writeFileBlock(host_, dir_.file("new.jlr"), nullptr, 0), kIoOk);
  ASSERT_TRUE(dir_.exists("new.jlr"));
  EXPECT_EQ(dir_.read("new.jlr"), "");
}

TEST_F(SharedFileTest, WriteFileAtOverwritesInPlaceOrCreates) {
  dir_.write("Index.Dat", "abcdef");
  EXPECT_EQ(writeFileAt(host_, dir_.file("INDEX.DAT"), "XY", 2, 2), kIoOk);
  EXPECT_EQ(dir_.read("Index.Dat"), "abXYef");
  // Offset 6 is the end of the six-byte file, so the same call appends.
  EXPECT_EQ(writeFileAt(host_, dir_.file("Index.Dat"), "gh", 2, 6), kIoOk);
  EXPECT_EQ(dir_.read("Index.Dat"), "abXYefgh");

  // A new file written at offset 3 gets three zero bytes in front of the data. The expected text
  // needs its length of 5 given because it starts with byte 0.
  EXPECT_EQ(writeFileAt(host_, dir_.file("fresh.dat"), "XY", 2, 3), kIoOk);
  EXPECT_EQ(dir_.read("fresh.dat"), std::string("\0\0\0XY", 5));

  // Only the file is created when missing, not its directory.
  EXPECT_EQ(writeFileAt(host_, dir_.file("nodir/x.dat"), "XY", 2, 0), kIoPathNotFound);
  host_.addFault(Fault{FaultOp::kWrite, "full.dat", 1, true, FaultKind::kNoSpace});
  EXPECT_EQ(writeFileBlock(host_, dir_.file("full.dat"), "XY", 2), kIoDiskFull);
  EXPECT_EQ(lastFileError(), kIoDiskFull);
}

TEST_F(SharedFileTest, ExtendFileWritesZeroBlocksThenTheRest) {
  struct Case {
    const char* what;
    int before;  // -1: no file
    std::uint32_t newSize;
    int writes;
  };
  // The new bytes go out in blocks of 8000. Growing by 20000 takes 8000, 8000 and 4000, so 3
  // writes; 8001 takes a full block and one byte. An exact multiple such as 16000 needs no further
  // empty write, and a smaller size writes nothing.
  const Case cases[] = {
      {"smaller", 100, 50, 0},
      {"same size", 100, 100, 0},
      {"20000 past the end", 100, 20100, 3},
      {"exactly one block", 100, 8100, 1},
      {"one block and a byte", 0, 8001, 2},
      {"two blocks", 0, 16000, 2},
      {"missing file", -1, 300, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The old contents are all 'm', so they cannot be mistaken for the zero bytes that are added
    // behind them.
    const std::string original(c.before > 0 ? static_cast<std::size_t>(c.before) : 0, 'm');
    dir_.write("grow.dat", original);
    // The file has just been written, empty in this row, and is removed again. That also disposes
    // of what the previous row left.
    if (c.before < 0) {
      ASSERT_EQ(host_.removeFile(dir_.file("grow.dat")), kIoOk);
    }
    host_.clearFaults();
    host_.addFault(Fault{FaultOp::kWrite, "grow.dat", kNever});

    EXPECT_EQ(extendFile(host_, dir_.file("grow.dat"), c.newSize), kIoOk);
    EXPECT_EQ(host_.callsSeen(0), c.writes);
    const std::string bytes = dir_.read("grow.dat");
    // The file never shrinks: with 100 bytes present and 50 asked for, it stays at 100.
    const std::size_t size = std::max<std::size_t>(original.size(), c.newSize);
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes.substr(0, original.size()), original);
    // Looks for anything but byte 0 from the old end onward. Finding nothing is also the right
    // answer when no bytes were added.
    EXPECT_EQ(bytes.find_first_not_of('\0', original.size()), std::string::npos);
  }
}

TEST_F(SharedFileTest, ExtendFileReportsAFailedBlock) {
  dir_.write("grow.dat", "");
  // Growing from empty to 20000 would take three writes. The second one fails, so the third must
  // not be tried.
  host_.addFault(Fault{FaultOp::kWrite, "grow.dat", 2, false, FaultKind::kNoSpace});
  EXPECT_EQ(extendFile(host_, dir_.file("grow.dat"), 20000), kIoDiskFull);
  EXPECT_EQ(host_.callsSeen(0), 2);  // nothing written after the failure
}

TEST_F(SharedFileTest, ExistenceIsForFilesSizesForAnyEntry) {
  dir_.write("Data.Bin", "12345");
  dir_.write("empty.bin", "");
  dir_.makeDir("folder");
  struct Case {
    const char* name;
    bool exists;
    bool sized;
  };
  const Case cases[] = {
      {"Data.Bin", true, true},    {"DATA.BIN", true, true}, {"empty.bin", true, true},
      {"folder", false, true},     {"missing", false, false}, {"nodir/Data.Bin", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fileExists(host_, dir_.file(c.name)), c.exists);
    const std::int32_t size = fileSizeByName(host_, dir_.file(c.name));
    if (c.sized) {
      // What size a directory reports depends on the file system, so only the difference from -1,
      // the mark for a missing entry, is checked.
      EXPECT_GE(size, 0);
    } else {
      EXPECT_EQ(size, -1);
    }
  }
  EXPECT_EQ(fileSizeByName(host_, dir_.file("data.bin")), 5);
  EXPECT_EQ(fileSizeByName(host_, dir_.file("empty.bin")), 0);
}

TEST_F(SharedFileTest, EnsureDirectoryCreatesEveryMissingLevel) {
  host_.addFault(Fault{FaultOp::kMakeDirectory, "", kNever});
  // In both paths two levels are missing, and the second path also ends in a separator, which must
  // not disturb the result.
  for (const std::string& path : {dir_.file("msg/net"), dir_.file("echo/area/")}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(ensureDirectory(host_, path));
    EXPECT_TRUE(host_.directoryExists(path));
  }

  // An existing directory, and the current one, need nothing created.
  host_.clearFaults();
  // Counts directory creations from here on, so those of the loop above do not enter the check for
  // zero.
  host_.addFault(Fault{FaultOp::kMakeDirectory, "", kNever});
  EXPECT_TRUE(ensureDirectory(host_, dir_.file("msg/net")));
  EXPECT_TRUE(ensureDirectory(host_, dir_.path()));
  EXPECT_TRUE(ensureDirectory(host_, ""));
  EXPECT_EQ(host_.callsSeen(0), 0);

  // A file in the way is no directory.
  dir_.write("blocked", "");
  EXPECT_FALSE(ensureDirectory(host_, dir_.file("blocked/sub")));
}

TEST_F(SharedFileTest, EnsureDirectoryAcceptsNamesWithColons) {
  // The colon has no meaning as a drive here: "c:" becomes a plain directory inside the scratch
  // directory, with "fido" in it.
  EXPECT_TRUE(ensureDirectory(host_, dir_.file("c:/fido")));
  EXPECT_TRUE(host_.directoryExists(dir_.file("c:/fido")));
}

TEST_F(SharedFileTest, UniqueFileNameNamesAFreeFileInTheDirectory) {
  dir_.write("1.msg", "");
  std::string withoutSeparator = dir_.path();
  // Takes off the final separator, so the loop asks for the same directory in both spellings. The
  // returned name must contain the separator either way.
  withoutSeparator.pop_back();
  for (const std::string& directory : {dir_.path(), withoutSeparator}) {
    SCOPED_TRACE(directory);
    const ShortText name = uniqueFileName(host_, directory);
    ASSERT_TRUE(name.startsWith(dir_.path())) << name.str();
    EXPECT_GT(name.size(), dir_.path().size());
    // No separator after the directory part means the file would lie directly in it and not
    // further down.
    EXPECT_EQ(name.str().find('/', dir_.path().size()), std::string::npos);
    EXPECT_FALSE(host_.fileExists(name.str()));
    EXPECT_EQ(fileSizeByName(host_, name.str()), -1);
  }
  std::vector<std::string> names;
  ASSERT_EQ(host_.findFiles(dir_.path(), "*", names), kIoOk);
  EXPECT_EQ(names, std::vector<std::string>{"1.msg"});  // nothing left behind

  EXPECT_EQ(uniqueFileName(host_, dir_.file("nodir")), ShortText());
  // The name is tried out by creating a file and removing it again. When that removal fails, the
  // caller gets an empty text instead of a name that is taken.
  host_.addFault(Fault{FaultOp::kRemove, "", 1});
  EXPECT_EQ(uniqueFileName(host_, dir_.path()), ShortText());
}

// Unlike uniqueFileName, this leaves an empty file in place. That is why the second call must come
// up with another name, and why the caller then owns a file and not just a name.
TEST_F(SharedFileTest, ReservedUniqueFileStaysUntilTheCallerTakesIt) {
  const ShortText first = reserveUniqueFile(host_, dir_.path());
  const ShortText second = reserveUniqueFile(host_, dir_.path());
  ASSERT_TRUE(first.startsWith(dir_.path())) << first.str();
  EXPECT_NE(first, second);
  for (const ShortText& name : {first, second}) {
    EXPECT_TRUE(host_.fileExists(name.str()));
    EXPECT_EQ(fileSizeByName(host_, name.str()), 0);
  }
  EXPECT_EQ(reserveUniqueFile(host_, dir_.file("nodir")), ShortText());
}

}  // namespace
}  // namespace tavrino
