// The real host's notes of what waits for the next sync point: which files
// and directories syncWritten will flush, seen through syncBacklog.
//
// A file whose flush the system refuses shows that a flush really happens
// and under which name: a link to this process's /proc/self/comm (a regular
// file that takes writes: the thread's name) cannot be flushed (EINVAL), so
// a sync point that reaches it reports an error while one that looks under
// a stale name finds nothing and succeeds.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/host.h"
#include "tests/support/scratch_dir.h"

namespace tavrino {
namespace {

using testing::ScratchDir;

struct Backlog {
  std::size_t files;
  std::size_t directories;
  bool operator==(const Backlog&) const = default;
  friend void PrintTo(const Backlog& b, std::ostream* out) {
    *out << b.files << " files, " << b.directories << " directories";
  }
};

class SyncNotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream comm("/proc/self/comm");
    std::getline(comm, threadName_);
    // The notes belong to the process: start from none.
    ASSERT_EQ(host_.syncWritten(), kIoOk);
    ASSERT_EQ(backlog(), (Backlog{0, 0}));
  }

  void TearDown() override {
    // A link to the unflushable file must not stay noted for the tests after this.
    for (const std::string& name : dir_.names()) {
      if (std::filesystem::is_symlink(dir_.file(name))) {
        EXPECT_EQ(host_.removeFile(dir_.file(name)), kIoOk);
      }
    }
    EXPECT_EQ(host_.syncWritten(), kIoOk);
    std::ofstream("/proc/self/comm") << threadName_;
  }

  Backlog backlog() {
    const SyncBacklog b = host_.syncBacklog();
    return {b.files, b.directories};
  }

  std::unique_ptr<File> open(const std::string& name, OpenMode mode) {
    std::unique_ptr<File> file;
    EXPECT_EQ(host_.openFile(dir_.file(name), mode, file), kIoOk) << name;
    return file;
  }

  // A file whose flush fails, made behind the host's back.
  void makeUnflushable(const std::string& name) {
    std::filesystem::create_symlink("/proc/self/comm", dir_.file(name));
  }

  // Such a file, written, then renamed to "renamed"; closed before the
  // rename or still open.
  std::unique_ptr<File> renamedAfterWriting(bool closeFirst) {
    makeUnflushable("device");
    std::unique_ptr<File> file = open("device", OpenMode::kReadWrite);
    EXPECT_EQ(file->write("x", 1), kIoOk);
    if (closeFirst) {
      EXPECT_EQ(file->close(), kIoOk);
      file.reset();
    }
    EXPECT_EQ(host_.renameFile(dir_.file("device"), dir_.file("renamed"), true), kIoOk);
    return file;
  }

  Host& host_ = systemHost();
  ScratchDir dir_;
  std::string threadName_;
};

TEST_F(SyncNotesTest, AWrittenFileIsNotedOnceHoweverOftenWritten) {
  dir_.write("file", "0123456789");
  std::unique_ptr<File> file = open("file", OpenMode::kReadWrite);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(file->write("x", 1), kIoOk);
  ASSERT_EQ(file->writeAt(8, "yy", 2), kIoOk);
  ASSERT_EQ(file->truncate(9), kIoOk);
  EXPECT_EQ(backlog(), (Backlog{1, 0}));
  // Closed, it stays noted by its name, also when written again later.
  ASSERT_EQ(file->close(), kIoOk);
  EXPECT_EQ(backlog(), (Backlog{1, 0}));
  file = open("file", OpenMode::kAppend);
  ASSERT_EQ(file->write("z", 1), kIoOk);
  file.reset();
  EXPECT_EQ(backlog(), (Backlog{1, 0}));
  EXPECT_EQ(host_.syncWritten(), kIoOk);
  EXPECT_EQ(backlog(), (Backlog{0, 0}));
  EXPECT_EQ(dir_.read("file"), "xxxxx567yz");
}

TEST_F(SyncNotesTest, OpensThatWriteNothingNoteNothing) {
  dir_.write("file", "data");
  for (const OpenMode mode : {OpenMode::kReadOnly, OpenMode::kReadWrite, OpenMode::kAppend}) {
    SCOPED_TRACE(static_cast<int>(mode));
    std::unique_ptr<File> file = open("file", mode);
    char buffer[4];
    std::size_t got = 0;
    if (mode != OpenMode::kAppend) {
      ASSERT_EQ(file->read(buffer, sizeof buffer, got), kIoOk);
    }
    std::uint64_t size = 0;
    ASSERT_EQ(file->size(size), kIoOk);
    ASSERT_EQ(file->seek(1), kIoOk);
    EXPECT_EQ(backlog(), (Backlog{0, 0}));
    ASSERT_EQ(file->close(), kIoOk);
    EXPECT_EQ(backlog(), (Backlog{0, 0}));
  }
}

TEST_F(SyncNotesTest, ChangedNamesNoteTheirDirectories) {
  dir_.makeDir("one");
  dir_.makeDir("two");
  dir_.write("existing", "data");
  dir_.write("one/victim", "data");
  dir_.write("one/mover", "data");
  dir_.write("one/traveller", "data");
  struct Case {
    const char* name;
    std::function<void()> change;
    Backlog expected;
  };
  const Case cases[] = {
      {"an exclusive create", [&] { open("one/new", OpenMode::kCreateNew).reset(); }, {0, 1}},
      // Made or cut to nothing: the size waits for the sync point too.
      {"a create", [&] { open("one/made", OpenMode::kCreate).reset(); }, {1, 1}},
      {"a create of an existing file", [&] { open("existing", OpenMode::kCreate).reset(); },
       {1, 1}},
      {"an append that creates",
       [&] {
         std::unique_ptr<File> file = open("two/log", OpenMode::kAppendOrCreate);
         ASSERT_EQ(file->write("line\n", 5), kIoOk);
       },
       {1, 1}},
      {"a unique file",
       [&] {
         std::string name;
         std::unique_ptr<File> file;
         ASSERT_EQ(host_.createUniqueFile(dir_.file("two"), name, file), kIoOk);
       },
       {0, 1}},
      {"a linked unnamed file",
       [&] {
         std::unique_ptr<File> file;
         ASSERT_EQ(host_.createUnnamedFile(dir_.file("one"), file), kIoOk);
         ASSERT_EQ(file->write("data", 4), kIoOk);
         ASSERT_EQ(file->linkAs(dir_.file("one/linked")), kIoOk);
       },
       {1, 1}},
      // Never named, it vanished with its descriptor.
      {"an unnamed file never linked",
       [&] {
         std::unique_ptr<File> file;
         ASSERT_EQ(host_.createUnnamedFile(dir_.file("one"), file), kIoOk);
         ASSERT_EQ(file->write("data", 4), kIoOk);
       },
       {0, 0}},
      {"a made directory", [&] { ASSERT_EQ(host_.makeDirectory(dir_.file("one/sub")), kIoOk); },
       {0, 1}},
      {"a rename in one directory",
       [&] {
         ASSERT_EQ(host_.renameFile(dir_.file("one/mover"), dir_.file("one/moved"), true), kIoOk);
       },
       {0, 1}},
      {"a rename into another directory",
       [&] {
         ASSERT_EQ(host_.renameFile(dir_.file("one/traveller"), dir_.file("two/traveller"), false),
                   kIoOk);
       },
       {0, 2}},
      {"a removal", [&] { ASSERT_EQ(host_.removeFile(dir_.file("one/victim")), kIoOk); }, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    EXPECT_EQ(backlog(), c.expected);
    EXPECT_EQ(host_.syncWritten(), kIoOk);
    EXPECT_EQ(backlog(), (Backlog{0, 0}));
  }
}

TEST_F(SyncNotesTest, AClosedFileIsFlushedByTheNameItHasAtTheSyncPoint) {
  renamedAfterWriting(true);
  // Reached under its new name: the device refuses the flush, and the
  // failure is reported; the file stays noted for the next sync point.
  EXPECT_NE(host_.syncWritten(), kIoOk);
  EXPECT_EQ(backlog(), (Backlog{1, 0}));
  EXPECT_NE(host_.syncWritten(), kIoOk);
  EXPECT_EQ(backlog(), (Backlog{1, 0}));
  // Removed, it is passed over.
  ASSERT_EQ(host_.removeFile(dir_.file("renamed")), kIoOk);
  EXPECT_EQ(backlog(), (Backlog{0, 1}));
  EXPECT_EQ(host_.syncWritten(), kIoOk);
  EXPECT_EQ(backlog(), (Backlog{0, 0}));
}

TEST_F(SyncNotesTest, AnOpenFileIsFlushedByItsDescriptor) {
  // Renamed and even removed while open, it is still flushed (and fails).
  std::unique_ptr<File> file = renamedAfterWriting(false);
  EXPECT_NE(host_.syncWritten(), kIoOk);
  EXPECT_EQ(backlog(), (Backlog{1, 0}));
  ASSERT_EQ(host_.removeFile(dir_.file("renamed")), kIoOk);
  EXPECT_NE(host_.syncWritten(), kIoOk);
  EXPECT_EQ(backlog(), (Backlog{1, 0}));
  // Closed after its removal, it is noted by a name that leads nowhere
  // and passed over.
  file.reset();
  EXPECT_EQ(host_.syncWritten(), kIoOk);
  EXPECT_EQ(backlog(), (Backlog{0, 0}));
}

TEST_F(SyncNotesTest, EveryNotedFileIsTriedAndTheFirstFailureReported) {
  makeUnflushable("device");
  dir_.write("plain", "data");
  std::unique_ptr<File> plain = open("plain", OpenMode::kReadWrite);
  ASSERT_EQ(plain->write("x", 1), kIoOk);
  std::unique_ptr<File> device = open("device", OpenMode::kReadWrite);
  ASSERT_EQ(device->write("x", 1), kIoOk);
  ASSERT_EQ(host_.makeDirectory(dir_.file("sub")), kIoOk);
  EXPECT_EQ(backlog(), (Backlog{2, 1}));
  EXPECT_NE(host_.syncWritten(), kIoOk);
  // The plain file and the directory were flushed all the same.
  EXPECT_EQ(backlog(), (Backlog{1, 0}));
}

// Many files are flushed with their file system at once: the notes of
// every one of them, open or closed, are gone after the sync point, and a
// file written again afterwards is noted anew.
TEST_F(SyncNotesTest, ManyFilesAreFlushedWithTheirFileSystem) {
  std::vector<std::unique_ptr<File>> open;
  for (int i = 0; i < 40; ++i) {
    std::unique_ptr<File> file;
    ASSERT_EQ(host_.openFile(dir_.file(std::to_string(i) + ".msg"), OpenMode::kCreateNew, file),
              kIoOk);
    ASSERT_EQ(file->write("x", 1), kIoOk);
    if (i % 2 == 0) open.push_back(std::move(file));
  }
  EXPECT_EQ(backlog(), (Backlog{40, 1}));
  EXPECT_EQ(host_.syncWritten(), kIoOk);
  EXPECT_EQ(backlog(), (Backlog{0, 0}));
  ASSERT_EQ(open[0]->write("y", 1), kIoOk);
  EXPECT_EQ(backlog(), (Backlog{1, 0}));
}

}  // namespace
}  // namespace tavrino
