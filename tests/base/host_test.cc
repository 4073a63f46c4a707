/*
 * Checks the file layer on real files: the mapping of errno values to DOS codes, name matching
 * that ignores case, opens, locks, renames, directory listings and the clock. HostTest runs the
 * system host in a scratch directory. FaultHostTest adds a host that wraps the same system host
 * and makes chosen calls fail, so a test can provoke an error through faults_ and then look at the
 * real outcome through host_ or dir_. Since GoogleTest builds a new fixture for each test, files
 * and planned faults do not carry over, but the current directory and a pending alarm belong to
 * the process and have to be put back.
 */
#include "base/host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "tests/support/fault_host.h"
#include "tests/support/scratch_dir.h"

namespace tavrino {
namespace {

using testing::Fault;
using testing::FaultHost;
using testing::FaultKind;
using testing::FaultOp;
using testing::ScratchDir;

// The operation matters as well as errno: EIO becomes 29 for a write, 30 for a read and 31
// otherwise, and EEXIST becomes 5 for a rename but 31 elsewhere. A caller that passes the wrong
// IoOp therefore reports a different error for the same failure.
TEST(DosErrorFromErrno, MapsHostErrors) {
  struct Case {
    int err;
    IoOp op;
    IoResult expected;
  };
  const Case cases[] = {
      {0, IoOp::kOther, kIoOk},
      {ENOENT, IoOp::kOther, 2},
      {ENOTDIR, IoOp::kOther, 3},
      {EMFILE, IoOp::kOther, 4},
      {ENFILE, IoOp::kOther, 4},
      {EACCES, IoOp::kOther, 5},
      {EPERM, IoOp::kWrite, 5},
      {EROFS, IoOp::kWrite, 5},
      {EEXIST, IoOp::kRename, 5},
      {EEXIST, IoOp::kOther, 31},
      {EBADF, IoOp::kRead, 6},
      {ENOMEM, IoOp::kOther, 8},
      {EXDEV, IoOp::kRename, 17},
      {ENOSPC, IoOp::kWrite, 39},
      {EIO, IoOp::kWrite, 29},
      {EIO, IoOp::kRead, 30},
      {EIO, IoOp::kOther, 31},
      {EAGAIN, IoOp::kOther, 31},  // only the lock code knows EAGAIN as "held"
      {EINVAL, IoOp::kOther, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.err) + " op " +
                 ::testing::PrintToString(static_cast<int>(c.op)));
    EXPECT_EQ(dosErrorFromErrno(c.err, c.op), c.expected);
  }
  EXPECT_EQ(describeIoResult(kIoDiskFull), "disk full");
}

// DOS rules differ from shell globbing in two cases: "*.*" also matches a name without a dot, and
// "*." matches only such names. A "?" needs exactly one character, so "a?.jhr" refuses A.JHR. For
// "abcbc" against "a*bc" the star has to be widened after its first try: it first stops before the
// "bc" at index 1, which leaves text over, and succeeds with the "bc" at index 3.
TEST(MatchesPattern, DosWildcardsIgnoreCase) {
  struct Case {
    const char* name;
    const char* pattern;
    bool expected;
  };
  const Case cases[] = {
      {"12.msg", "*.MSG", true},     {"12.MSG", "*.MSG", true},
      {"12.msgx", "*.MSG", false},   {"msg", "*.MSG", false},
      {"a.b.msg", "*.MSG", true},    {"README", "*", true},
      {"README", "*.*", true},       {"a.b", "*.*", true},
      {"README", "*.", true},        {"a.b", "*.", false},
      {"AB.JHR", "a?.jhr", true},    {"A.JHR", "a?.jhr", false},
      {"abc", "a*c", true},          {"abcbc", "a*bc", true},
      {"abcbd", "a*bc", false},      {"", "*", true},
      {"NETADMIN.jdx", "NETADMIN.JDX", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
    EXPECT_EQ(matchesPattern(c.name, c.pattern), c.expected);
  }
}

// The separator stays with the directory, so the two parts joined give the path again. A bare name
// has an empty directory, and a path that ends in a separator has an empty base name.
TEST(PathParts, SplitAtLastSeparator) {
  EXPECT_EQ(directoryOf("/a/b/c.msg"), "/a/b/");
  EXPECT_EQ(baseNameOf("/a/b/c.msg"), "c.msg");
  EXPECT_EQ(directoryOf("c.msg"), "");
  EXPECT_EQ(baseNameOf("c.msg"), "c.msg");
  EXPECT_EQ(directoryOf("dir/"), "dir/");
  EXPECT_EQ(baseNameOf("dir/"), "");
}

class HostTest : public ::testing::Test {
 protected:
  // Opens a file of the scratch directory through the system host and records a failure if that
  // does not work. The result may then be null, so a test that goes on to use it can check it with
  // ASSERT_NE first.
  std::unique_ptr<File> open(const std::string& name, OpenMode mode,
                             ShareMode share = ShareMode::kDenyNone) {
    std::unique_ptr<File> file;
    // This is EXPECT and not ASSERT because a fatal assertion returns without a value, which does
    // not compile in a function that returns a pointer.
    EXPECT_EQ(host_.openFile(dir_.file(name), mode, share, file), kIoOk) << name;
    return file;
  }

  Host& host_ = systemHost();
  ScratchDir dir_;
};

TEST_F(HostTest, ExistingFilesAreFoundUnderAnyCase) {
  dir_.write("Areas.BBS", "abc");
  dir_.makeDir("Sub");
  EXPECT_TRUE(host_.fileExists(dir_.file("AREAS.bbs")));
  EXPECT_EQ(host_.fileSize(dir_.file("areas.bbs")), 3);
  // The result is the spelling on disk, not the one asked for. When nothing matches, the path
  // comes back unchanged, as the check with "missing" shows, so a returned path is no proof that
  // the file exists.
  EXPECT_EQ(host_.resolvePath(dir_.file("AREAS.BBS")), dir_.file("Areas.BBS"));
  std::string bytes;
  EXPECT_EQ(readWholeFile(host_, dir_.file("aReAs.BbS"), bytes), kIoOk);
  EXPECT_EQ(bytes, "abc");

  // A directory is no file, but it has a size; nothing at all has none.
  EXPECT_FALSE(host_.fileExists(dir_.file("sub")));
  // The size of a directory depends on the file system, so only its sign is checked; -1 is kept
  // for a name that leads to nothing.
  EXPECT_GE(host_.fileSize(dir_.file("sub")), 0);
  EXPECT_EQ(host_.fileSize(dir_.file("missing")), -1);
  EXPECT_EQ(host_.resolvePath(dir_.file("missing")), dir_.file("missing"));

  // Directory components are used as written.
  dir_.write("Sub/x.txt", "x");
  EXPECT_TRUE(host_.fileExists(dir_.file("Sub/X.TXT")));
  EXPECT_FALSE(host_.fileExists(dir_.file("sub/x.txt")));
  std::unique_ptr<File> file;
  // A wrong directory component gives "path not found", while a missing last component in an
  // existing directory gives "file not found". Callers can tell the two apart.
  EXPECT_EQ(host_.openFile(dir_.file("sub/x.txt"), OpenMode::kReadOnly, file), kIoPathNotFound);
  EXPECT_EQ(host_.openFile(dir_.file("nothing.txt"), OpenMode::kReadWrite, file), kIoFileNotFound);
  EXPECT_EQ(host_.openFile(dir_.file("Sub"), OpenMode::kReadOnly, file), kIoGeneralFailure);
  EXPECT_EQ(file, nullptr);
}

// Needs a case-sensitive file system, since the three spellings must be three files. In byte order
// capitals come before small letters: LASTREAD precedes LastRead at the second letter, and both
// precede lastread at the first.
TEST_F(HostTest, ExactSpellingWinsOverOtherCases) {
  dir_.write("LASTREAD", "upper");
  dir_.write("lastread", "lower");
  dir_.write("LastRead", "mixed");
  std::string bytes;
  EXPECT_EQ(readWholeFile(host_, dir_.file("lastread"), bytes), kIoOk);
  EXPECT_EQ(bytes, "lower");
  EXPECT_EQ(readWholeFile(host_, dir_.file("LastRead"), bytes), kIoOk);
  EXPECT_EQ(bytes, "mixed");
  // No exact match: the first in byte order, so the choice is repeatable.
  EXPECT_EQ(host_.resolvePath(dir_.file("lastREAD")), dir_.file("LASTREAD"));
}

TEST_F(HostTest, CreateReusesAFileUnderAnotherCase) {
  dir_.write("NETADMIN.JHR", "old contents");
  // The write goes into the file that is there and cuts its old contents off: 12 bytes become 3. A
  // second file that differs only in case would leave two candidates for later lookups.
  EXPECT_EQ(writeWholeFile(host_, dir_.file("NETADMIN.jhr"), "new"), kIoOk);
  EXPECT_EQ(dir_.read("NETADMIN.JHR"), "new");
  EXPECT_FALSE(dir_.exists("NETADMIN.jhr"));

  // Without a twin, the name is created as given.
  EXPECT_EQ(writeWholeFile(host_, dir_.file("2.msg"), ""), kIoOk);
  EXPECT_TRUE(dir_.exists("2.msg"));
  // Creating a file does not create its directory.
  EXPECT_EQ(writeWholeFile(host_, dir_.file("nodir/2.msg"), ""), kIoPathNotFound);
}

// A new file never replaces an existing one of its exact name (other
// spellings are for the caller to rule out).
TEST_F(HostTest, CreateNewRefusesAnExistingName) {
  dir_.write("NETADMIN.JHR", "old contents");
  std::unique_ptr<File> file;
  EXPECT_EQ(host_.openFile(dir_.file("NETADMIN.JHR"), OpenMode::kCreateNew, file), kIoFileExists);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(dir_.read("NETADMIN.JHR"), "old contents");
  // ASSERT, because the next lines dereference the file, which is null after a refused open.
  ASSERT_EQ(host_.openFile(dir_.file("NETADMIN.jdt"), OpenMode::kCreateNew, file), kIoOk);
  EXPECT_EQ(file->write("x", 1), kIoOk);
  EXPECT_EQ(file->close(), kIoOk);
  EXPECT_EQ(dir_.read("NETADMIN.jdt"), "x");
}

// Two writers that append to one log never overwrite each other's lines, and
// the file is made when it is missing.
TEST_F(HostTest, AppendOrCreateWritesAtTheEndForEveryWriter) {
  // Both files are open before the first write, so each starts out when the log is empty. The
  // writes must land at offsets 0, 3, 5 and 8; a position kept per open would put the first "b"
  // over "a1". The second open also has to find run.log under its other spelling.
  std::unique_ptr<File> first, second;
  ASSERT_EQ(host_.openFile(dir_.file("run.log"), OpenMode::kAppendOrCreate, first), kIoOk);
  ASSERT_EQ(host_.openFile(dir_.file("RUN.LOG"), OpenMode::kAppendOrCreate, second), kIoOk);
  for (const char* line : {"a1\n", "a2\n"}) {
    EXPECT_EQ(first->write(line, 3), kIoOk);
    EXPECT_EQ(second->write("b\n", 2), kIoOk);
  }
  EXPECT_EQ(dir_.read("run.log"), "a1\nb\na2\nb\n");
  EXPECT_FALSE(dir_.exists("RUN.LOG"));
}

// The second line of an error names the host's reason for the latest
// failure, or the code's own text where the host gave none.
TEST_F(HostTest, HostReasonOfTheLatestFailure) {
  // The order of the calls is the test. The failed open leaves its errno text behind for "file not
  // found" only, so asking about "disk full" falls back to the code's own text. Mapping ENOSPC
  // with dosErrorFromErrno then records a new reason, and the same question gets the host's text.
  // So dosErrorFromErrno is not a pure function: calling it replaces the remembered reason.
  std::unique_ptr<File> file;
  EXPECT_EQ(host_.openFile(dir_.file("missing"), OpenMode::kReadOnly, file), kIoFileNotFound);
  EXPECT_EQ(hostReason(kIoFileNotFound), "No such file or directory");
  EXPECT_EQ(hostReason(kIoDiskFull), "disk full");
  EXPECT_EQ(dosErrorFromErrno(ENOSPC, IoOp::kWrite), kIoDiskFull);
  EXPECT_EQ(hostReason(kIoDiskFull), "No space left on device");
}

TEST_F(HostTest, FileOperations) {
  auto file = open("data.bin", OpenMode::kCreate);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->write("0123456789", 10), kIoOk);
  // Writing "ab" at offset 4 gives 0123ab6789, still 10 bytes long. Cutting at 8 leaves 0123ab67,
  // and reading from offset 2 gives the 6 bytes 23ab67.
  EXPECT_EQ(file->seek(4), kIoOk);
  EXPECT_EQ(file->write("ab", 2), kIoOk);
  std::uint64_t position = 0, bytes = 0;
  EXPECT_EQ(file->seekToEnd(position), kIoOk);
  EXPECT_EQ(position, 10u);
  EXPECT_EQ(file->truncate(8), kIoOk);
  EXPECT_EQ(file->size(bytes), kIoOk);
  EXPECT_EQ(bytes, 8u);
  EXPECT_EQ(file->sync(), kIoOk);
  EXPECT_EQ(file->seek(2), kIoOk);
  char buffer[16];
  std::size_t got = 0;
  // Asking for 16 bytes when 6 are left is no error; the count in got tells how much of the buffer
  // is filled.
  EXPECT_EQ(file->read(buffer, sizeof buffer, got), kIoOk);
  EXPECT_EQ(std::string(buffer, got), "23ab67");
  EXPECT_EQ(file->close(), kIoOk);
  // A second close is reported as a bad handle and not ignored.
  EXPECT_EQ(file->close(), kIoBadHandle);

  // Appends go to the end wherever the position was.
  file = open("DATA.BIN", OpenMode::kAppend);
  EXPECT_EQ(file->seek(0), kIoOk);
  EXPECT_EQ(file->write("Z", 1), kIoOk);
  EXPECT_EQ(file->close(), kIoOk);
  EXPECT_EQ(dir_.read("data.bin"), "0123ab67Z");

  // A read-only file refuses writes.
  file = open("data.bin", OpenMode::kReadOnly);
  // The refusal comes from the write; opening the file for reading succeeded.
  EXPECT_EQ(file->write("x", 1), kIoBadHandle);
}

TEST_F(HostTest, FindFilesOrdersNumberedNamesByValue) {
  for (const char* name : {"10.msg", "2.MSG", "1.msg", "abc.msg", "B.msg", ".hidden.msg",
                           "7.msg", "007.msg", "123456789012345678901234567890.msg",
                           "99999999999999999999.msg", "9999999999999999999.msg",
                           "18446744073709551616.msg", "1000000000000000000.msg",
                           "999999999999999999.msg", "readme.txt", "5.msg.bak"}) {
    dir_.write(name, "");
  }
  // Only what leads to a regular file is returned. The directory 3.msg and the dangling link 6.msg
  // drop out, while the link 4.msg stays because its target is a file. Names that begin with a dot
  // are left out too.
  dir_.makeDir("3.msg");
  std::filesystem::create_symlink(dir_.file("1.msg"), dir_.file("4.msg"));
  std::filesystem::create_symlink(dir_.file("gone"), dir_.file("6.msg"));

  const std::vector<std::string> expected = {
      "1.msg", "2.MSG", "4.msg", "007.msg", "7.msg", "10.msg", "999999999999999999.msg",
      "1000000000000000000.msg", "9999999999999999999.msg", "18446744073709551616.msg",
      "99999999999999999999.msg",
      "123456789012345678901234567890.msg", "B.msg", "abc.msg"};
  std::vector<std::string> names;
  EXPECT_EQ(host_.findFiles(dir_.path(), "*.MSG", names), kIoOk);
  EXPECT_EQ(names, expected);

  // The directory may lack its separator, or be the current directory.
  std::string noSlash = dir_.path();
  noSlash.pop_back();
  EXPECT_EQ(host_.findFiles(noSlash, "*.msg", names), kIoOk);
  EXPECT_EQ(names, expected);
  const auto previous = std::filesystem::current_path();
  // The current directory belongs to the whole process, so it is put back right after the one call
  // that needs it, before the result is looked at.
  std::filesystem::current_path(dir_.path());
  EXPECT_EQ(host_.findFiles("", "*.TXT", names), kIoOk);
  std::filesystem::current_path(previous);
  EXPECT_EQ(names, std::vector<std::string>{"readme.txt"});

  EXPECT_EQ(host_.findFiles(dir_.file("none/"), "*.*", names), kIoPathNotFound);
  // The list still held readme.txt from the call before; a failed search empties it, so a caller
  // cannot take old names for new ones.
  EXPECT_TRUE(names.empty());
}

// Every entry that matches, whatever it is, with what its name leads to.
TEST_F(HostTest, ListEntriesGivesEveryKind) {
  // Here directories, pipes and dangling links are listed, unlike in findFiles, but a name that
  // begins with a dot is still left out.
  dir_.write("1.msg", "");
  dir_.write(".2.msg", "hidden");
  dir_.write("readme.txt", "");
  dir_.makeDir("3.MSG");
  ASSERT_EQ(::mkfifo(dir_.file("4.msg").c_str(), 0666), 0);
  std::filesystem::create_symlink(dir_.file("1.msg"), dir_.file("5.msg"));
  std::filesystem::create_symlink(dir_.file("gone"), dir_.file("6.msg"));
  std::filesystem::create_symlink(dir_.file("3.MSG"), dir_.file("7.msg"));
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(host_.listEntries(dir_.path(), "*.MSG", entries), kIoOk);
  // Sorted here so that the comparison does not depend on the order in which the entries arrive.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<std::string> seen;
  for (const DirectoryEntry& e : entries) {
    seen.push_back(e.name + " " + std::to_string(static_cast<int>(e.kind)) +
                   (e.symbolicLink ? " link" : ""));
  }
  // The kind is that of the target, with the link noted beside it: 7.msg counts as a directory,
  // and 6.msg, whose target is missing, as kNothing.
  const auto kind = [](EntryKind k) { return " " + std::to_string(static_cast<int>(k)); };
  EXPECT_EQ(seen, (std::vector<std::string>{"1.msg" + kind(EntryKind::kRegular),
                                            "3.MSG" + kind(EntryKind::kDirectory),
                                            "4.msg" + kind(EntryKind::kFifo),
                                            "5.msg" + kind(EntryKind::kRegular) + " link",
                                            "6.msg" + kind(EntryKind::kNothing) + " link",
                                            "7.msg" + kind(EntryKind::kDirectory) + " link"}));
  EXPECT_EQ(host_.listEntries(dir_.file("none/"), "*.*", entries), kIoPathNotFound);
}

// Opening an existing file never waits on a named pipe (whose open for
// reading blocks until a writer comes, and whose reads block after), and
// opens nothing that is no regular file.
TEST_F(HostTest, ExistingFileOpensRefuseWhatIsNoFile) {
  ASSERT_EQ(::mkfifo(dir_.file("pipe.msg").c_str(), 0666), 0);
  dir_.makeDir("dir.msg");
  // A device reached through a link: the check has to look at what the name leads to, not at the
  // link itself.
  std::filesystem::create_symlink("/dev/null", dir_.file("null.msg"));
  ::alarm(30);  // an open that waits ends the test here
  // Nine opens share the 30 seconds. SIGALRM ends the whole test program, not just this test, so
  // the alarm has to be cancelled after the loop or it could strike during a later test.
  for (const char* name : {"pipe.msg", "dir.msg", "null.msg"}) {
    for (const OpenMode mode : {OpenMode::kReadOnly, OpenMode::kReadWrite, OpenMode::kAppend}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(static_cast<int>(mode)));
      std::unique_ptr<File> file;
      EXPECT_NE(host_.openFile(dir_.file(name), mode, file), kIoOk);
      EXPECT_EQ(file, nullptr);
    }
  }
  ::alarm(0);
  // An ordinary file must still open and read, which shows that the refusal is not too broad.
  dir_.write("file.msg", "text");
  std::unique_ptr<File> file = open("file.msg", OpenMode::kReadOnly);
  ASSERT_NE(file, nullptr);
  char bytes[8];
  std::size_t got = 0;
  EXPECT_EQ(file->read(bytes, sizeof bytes, got), kIoOk);
  EXPECT_EQ(got, 4u);
}

TEST_F(HostTest, RenameWithoutReplaceKeepsBothFiles) {
  dir_.write("tv1", "new message");
  dir_.write("2.msg", "old message");
  dir_.write("3.MSG", "other message");
  // The last argument forbids replacing. The refusal must leave both files as they were, which the
  // reads below confirm.
  EXPECT_EQ(host_.renameFile(dir_.file("tv1"), dir_.file("2.msg"), true), kIoAccessDenied);
  // A target under another case is the same name.
  EXPECT_EQ(host_.renameFile(dir_.file("tv1"), dir_.file("3.msg"), true), kIoAccessDenied);
  EXPECT_EQ(dir_.read("tv1"), "new message");
  EXPECT_EQ(dir_.read("2.msg"), "old message");
  EXPECT_EQ(dir_.read("3.MSG"), "other message");
  EXPECT_FALSE(dir_.exists("3.msg"));

  // The source is found under any case as well: TV1 moves the file tv1.
  EXPECT_EQ(host_.renameFile(dir_.file("TV1"), dir_.file("4.msg"), true), kIoOk);
  EXPECT_EQ(dir_.read("4.msg"), "new message");
  EXPECT_FALSE(dir_.exists("tv1"));

  // Replacing is allowed without noReplace, and keeps the target's spelling.
  EXPECT_EQ(host_.renameFile(dir_.file("4.msg"), dir_.file("3.msg"), false), kIoOk);
  EXPECT_EQ(dir_.read("3.MSG"), "new message");
  EXPECT_FALSE(dir_.exists("3.msg"));
  EXPECT_EQ(host_.renameFile(dir_.file("missing"), dir_.file("5.msg"), true), kIoFileNotFound);
}

// Making a directory that exists is an error, not a silent success, and missing parents are not
// made: x/y fails because x is not there. Removal finds 1.MSG under the name 1.msg, and a second
// removal reports the file as missing.
TEST_F(HostTest, DirectoriesAndRemoval) {
  EXPECT_EQ(host_.makeDirectory(dir_.file("area")), kIoOk);
  EXPECT_TRUE(host_.directoryExists(dir_.file("area")));
  EXPECT_TRUE(host_.directoryExists(dir_.file("area/")));
  EXPECT_EQ(host_.makeDirectory(dir_.file("area")), kIoAccessDenied);
  EXPECT_EQ(host_.makeDirectory(dir_.file("x/y")), kIoPathNotFound);

  dir_.write("area/1.MSG", "");
  EXPECT_EQ(host_.removeFile(dir_.file("area/1.msg")), kIoOk);
  EXPECT_FALSE(dir_.exists("area/1.MSG"));
  EXPECT_EQ(host_.removeFile(dir_.file("area/1.msg")), kIoFileNotFound);
}

TEST_F(HostTest, UniqueFilesHaveFreshNames) {
  std::string first, second;
  std::unique_ptr<File> a, b;
  std::string noSlash = dir_.path();
  noSlash.pop_back();
  // The directory may be given with or without its separator; the returned path contains one
  // either way.
  ASSERT_EQ(host_.createUniqueFile(dir_.path(), first, a), kIoOk);
  ASSERT_EQ(host_.createUniqueFile(noSlash, second, b), kIoOk);
  EXPECT_NE(first, second);
  EXPECT_EQ(directoryOf(first), dir_.path());
  EXPECT_EQ(directoryOf(second), dir_.path());
  // The file is on disk with length 0 as soon as the call returns, so its name is taken and not
  // merely proposed.
  EXPECT_EQ(host_.fileSize(first), 0);
  EXPECT_EQ(a->write("x", 1), kIoOk);
  EXPECT_EQ(host_.createUniqueFile(dir_.file("none"), first, a), kIoPathNotFound);
}

// OFD locks belong to the open, not to the process: two opens in one process
// conflict, and closing some other descriptor of the file keeps the lock.
TEST_F(HostTest, RangeLocksConflictBetweenOpens) {
  dir_.write("NETADMIN.jhr", "JAM header");
  auto holder = open("NETADMIN.jhr", OpenMode::kReadWrite);
  auto other = open("netadmin.JHR", OpenMode::kReadWrite);
  EXPECT_EQ(holder->lockRange(0, 1), kIoOk);
  EXPECT_EQ(other->lockRange(0, 1), kIoLockViolation);
  // Only overlapping ranges conflict. From here on other holds byte 1 while holder keeps byte 0.
  EXPECT_EQ(other->lockRange(1, 1), kIoOk);

  auto reader = open("NETADMIN.jhr", OpenMode::kReadOnly);
  EXPECT_EQ(reader->lockRange(0, 1), kIoLockViolation);
  std::string bytes;
  // This read opens and closes the file once more inside the same process. Classic POSIX record
  // locks would be dropped by that close; the lock check after it shows that holder still has byte
  // 0.
  EXPECT_EQ(readWholeFile(host_, dir_.file("NETADMIN.jhr"), bytes), kIoOk);
  EXPECT_EQ(reader->close(), kIoOk);
  EXPECT_EQ(other->lockRange(0, 1), kIoLockViolation);

  EXPECT_EQ(holder->unlockRange(0, 1), kIoOk);
  EXPECT_EQ(other->lockRange(0, 1), kIoOk);
  // Closing the holder releases what it held.
  EXPECT_EQ(other->close(), kIoOk);
  // Byte 1 had been locked by other and was not unlocked explicitly, so it is the close that set
  // it free.
  EXPECT_EQ(holder->lockRange(1, 1), kIoOk);
}

TEST_F(HostTest, DenyWriteKeepsASecondWriterOut) {
  dir_.write("AREAFILE.GE", "areas");
  auto first = open("AREAFILE.GE", OpenMode::kReadWrite, ShareMode::kDenyWrite);
  std::unique_ptr<File> second;
  // Even a read-only open is refused when it asks for deny-write, because the holder has the file
  // open for writing. kCreate is in the list because it would empty the file: the lock has to be
  // won before anything is truncated.
  for (OpenMode mode : {OpenMode::kReadWrite, OpenMode::kReadOnly, OpenMode::kCreate}) {
    SCOPED_TRACE(static_cast<int>(mode));
    EXPECT_EQ(host_.openFile(dir_.file("areafile.ge"), mode, ShareMode::kDenyWrite, second),
              kIoAccessDenied);
    EXPECT_EQ(second, nullptr);
  }
  // The refused create did not truncate the holder's file.
  EXPECT_EQ(dir_.read("AREAFILE.GE"), "areas");
  // Deny-none opens are not refused, and the sentinel lock is out of the
  // way of the formats' own range locks.
  auto shared = open("AREAFILE.GE", OpenMode::kReadWrite);
  // The range covers the first 1024 bytes, although first still holds the file with deny-write.
  EXPECT_EQ(shared->lockRange(0, 1024), kIoOk);

  EXPECT_EQ(first->close(), kIoOk);
  // With the deny-write holder closed, the same create succeeds and empties the file. The
  // deny-none open in shared, still there with its range lock, does not stand in the way.
  second = open("AREAFILE.GE", OpenMode::kCreate, ShareMode::kDenyWrite);
  EXPECT_EQ(dir_.read("AREAFILE.GE"), "");

  // Deny-write readers share the file with each other.
  second.reset();
  // The writer was destroyed just before, which must release its lock without an explicit close;
  // otherwise these opens would be refused.
  auto readerA = open("AREAFILE.GE", OpenMode::kReadOnly, ShareMode::kDenyWrite);
  auto readerB = open("AREAFILE.GE", OpenMode::kReadOnly, ShareMode::kDenyWrite);
  EXPECT_NE(readerB, nullptr);
}

TEST_F(HostTest, ClockAndProgramPath) {
  const LocalTime now = host_.now();
  EXPECT_GE(now.parts.year, 2020);
  EXPECT_LT(now.hundredths, 100);
  // /proc/self/exe is a link kept by Linux, and canonical() resolves it, so the program path has
  // to be absolute and free of links.
  EXPECT_EQ(host_.programPath(), std::filesystem::canonical("/proc/self/exe").string());
}

TEST_F(HostTest, AbsolutePathsJoinTheCurrentDirectory) {
  const std::string cwd = std::filesystem::current_path().string();
  // At the root the current directory already ends in a separator, and adding another would give
  // "//SQ".
  const std::string dir = cwd == "/" ? cwd : cwd + "/";
  struct Case {
    std::string path;
    std::string absolute;
  };
  // The join is purely textual: "squish/../SQ.sqd" and "./SQ" keep their dots, an absolute path
  // passes unchanged, and an empty path stays empty and does not become the current directory.
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"/var/spool/fido/SQ", "/var/spool/fido/SQ"},
                                         {"SQ", dir + "SQ"},
                                         {"squish/../SQ.sqd", dir + "squish/../SQ.sqd"},
                                         {"./SQ", dir + "./SQ"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(host_.absolutePath(c.path), c.absolute);
    // The path the standard library makes of it.
    if (!c.path.empty()) {
      EXPECT_EQ(host_.absolutePath(c.path), std::filesystem::absolute(c.path).string());
    }
  }
}

// Inherits the scratch directory and the system host, so one test can fail a call through faults_
// and then repeat it undisturbed through host_.
class FaultHostTest : public HostTest {
 protected:
  // Writes "ab" count times to one new file; returns each write's result.
  std::vector<IoResult> writeTimes(int count, const std::string& name = "f.dat") {
    std::vector<IoResult> results;
    std::unique_ptr<File> file;
    // If the file cannot be created the list comes back empty, which no expected list in these
    // tests equals. Creating also empties the file, so each call starts from zero bytes.
    if (faults_.openFile(dir_.file(name), OpenMode::kCreate, file) != kIoOk) return results;
    for (int i = 0; i < count; ++i) results.push_back(file->write("ab", 2));
    static_cast<void>(file->close());
    return results;
  }

  FaultHost faults_{systemHost()};
};

TEST_F(FaultHostTest, NthWriteFailsOnceOrFromThenOn) {
  struct Case {
    bool persistent;
    FaultKind kind;
    std::vector<IoResult> expected;
    const char* contents;
  };
  // Each write is 2 bytes and the second one fails. A single failure loses just that write,
  // leaving "ababab"; a persistent one stops all that follow, leaving "ab". A short write still
  // puts one byte down before it fails: ab, a, ab, ab.
  const Case cases[] = {
      {false, FaultKind::kNoSpace, {0, 39, 0, 0}, "ababab"},
      {true, FaultKind::kNoSpace, {0, 39, 39, 39}, "ab"},
      {false, FaultKind::kIoError, {0, 29, 0, 0}, "ababab"},
      {false, FaultKind::kShortWrite, {0, 39, 0, 0}, "abaabab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.persistent) + " kind " +
                 ::testing::PrintToString(static_cast<int>(c.kind)));
    // Clearing also restarts the counting, so the fault added next has index 0 again and sees
    // exactly the 4 writes of its own case.
    faults_.clearFaults();
    faults_.addFault(Fault{FaultOp::kWrite, "", 2, c.persistent, c.kind});
    EXPECT_EQ(writeTimes(4), c.expected);
    EXPECT_EQ(faults_.callsSeen(0), 4);
    EXPECT_EQ(dir_.read("f.dat"), c.contents);
  }
}

TEST_F(FaultHostTest, OnlyMatchingPathsCountAndOneFaultFires) {
  faults_.addFault(Fault{FaultOp::kWrite, ".jdt", 1, false, FaultKind::kIoError});
  faults_.addFault(Fault{FaultOp::kWrite, "", 2, false, FaultKind::kNoSpace});
  EXPECT_EQ(writeTimes(1, "a.jhr"), std::vector<IoResult>{0});
  // First matching fault wins; the second still counts the call.
  EXPECT_EQ(writeTimes(2, "a.jdt"), (std::vector<IoResult>{29, 0}));
  // The write to a.jhr counts for the second fault only. The first write to a.jdt is call 1 of the
  // first fault, which fires with 29, and call 2 of the second, which would be due but stays
  // silent. Its turn is then used up: the next write is its call 3 and succeeds, giving counts of
  // 2 and 3.
  EXPECT_EQ(faults_.callsSeen(0), 2);
  EXPECT_EQ(faults_.callsSeen(1), 3);
}

TEST_F(FaultHostTest, ShortWriteLeavesHalfTheBytes) {
  faults_.addFault(Fault{FaultOp::kWrite, "", 1, false, FaultKind::kShortWrite});
  std::unique_ptr<File> file;
  ASSERT_EQ(faults_.openFile(dir_.file("x.sqd"), OpenMode::kCreate, file), kIoOk);
  // Half of 7 bytes is rounded down to 3, and the caller sees a full disk.
  EXPECT_EQ(file->write("abcdefg", 7), kIoDiskFull);
  EXPECT_EQ(file->close(), kIoOk);
  EXPECT_EQ(dir_.read("x.sqd"), "abc");
}

TEST_F(FaultHostTest, FailedCallsOtherThanWrites) {
  dir_.write("in.txt", "text");
  faults_.addFault(Fault{FaultOp::kOpen, "out", 1, true, FaultKind::kNoSpace});
  faults_.addFault(Fault{FaultOp::kRead, "", 1, false, FaultKind::kIoError});
  // The text names the target of the rename, not its source, so a fault can be aimed at the file
  // about to appear.
  faults_.addFault(Fault{FaultOp::kRename, "9.msg", 1, false, FaultKind::kIoError});

  EXPECT_EQ(writeWholeFile(faults_, dir_.file("out.txt"), "x"), kIoDiskFull);
  EXPECT_FALSE(dir_.exists("out.txt"));
  std::string bytes;
  EXPECT_EQ(readWholeFile(faults_, dir_.file("in.txt"), bytes), kIoReadFault);
  // An I/O error is reported according to the call it hits: a read fault for the read above, a
  // write fault for this rename. The source must still be there afterwards.
  EXPECT_EQ(faults_.renameFile(dir_.file("in.txt"), dir_.file("9.msg"), true), kIoWriteFault);
  EXPECT_TRUE(dir_.exists("in.txt"));

  // A failing close reports the fault, yet the real file is closed: its
  // deny-write lock is gone.
  faults_.addFault(Fault{FaultOp::kClose, "in", 1, false, FaultKind::kIoError});
  std::unique_ptr<File> file;
  ASSERT_EQ(faults_.openFile(dir_.file("in.txt"), OpenMode::kReadWrite, ShareMode::kDenyWrite,
                             file), kIoOk);
  EXPECT_EQ(file->close(), kIoWriteFault);
  // The object in file still exists here, so a lock it had kept would make this deny-write open
  // fail.
  auto again = open("in.txt", OpenMode::kReadWrite, ShareMode::kDenyWrite);
  EXPECT_NE(again, nullptr);
}

TEST_F(FaultHostTest, SleepsMoveTheClockAndReturnAtOnce) {
  LocalTime start;
  start.parts = DateTimeParts{2025, 12, 31, 23, 59, 59};
  start.hundredths = 95;
  faults_.setTime(start);
  for (int i = 0; i < 150; ++i) faults_.sleepMilliseconds(100);
  faults_.sleepMilliseconds(3);
  faults_.sleepMilliseconds(7);
  EXPECT_EQ(faults_.sleptMilliseconds(), 15010u);
  const LocalTime now = faults_.now();
  EXPECT_EQ(now.parts, (DateTimeParts{2026, 1, 1, 0, 0, 14}));
  EXPECT_EQ(now.hundredths, 96);
}

}  // namespace
}  // namespace tavrino
