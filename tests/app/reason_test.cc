// What the sysop reads when a file call of a run fails: the message of the
// step, as it always reads, then a detail line with the file and the reason
// of the call that failed, in the host's words ("No such file or
// directory", "Permission denied", "Read-only file system").  A reason from
// a later call (a close, a second open, a fallback) or a code's generic
// text ("I/O error", "invalid handle") tells the sysop nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/host.h"
#include "base/short_text.h"
#include "msgbase/factory.h"
#include "msgbase/positioned_io.h"
#include "tests/support/child_process.h"
#include "tests/support/fault_host.h"
#include "tests/support/node_fixture.h"
#include "tests/support/scratch_dir.h"

namespace tavrino::testing {
namespace {

namespace fs = std::filesystem;

// One bad-echo message from the uplink 2:450/1, whose section has lines.
void prepare(NodeFixture& node, std::string_view lines, std::string_view extra = "") {
  node.writeAreaFile(0, {});
  node.dir().write("new.tpl", "New area %7\r\n");
  node.writeConfig(NodeFixture::baseConfig(std::string(extra) + "UPLINK 2:450/1\n" +
                                           std::string(lines) + "ENDUPLINK\n"));
  node.writeBadEcho("1.msg", NodeFixture::badEchoText("SOME.ECHO", "2:450/1"));
}

std::string announcing(std::string_view format, std::string_view path) {
  return "ECHONOTIFY\n" + std::string(format) + "\nBOARD 7\nPATH " + std::string(path) +
         "\nTEMPLATE new.tpl\nFROMADDR 2:450/10\n";
}

// An empty base in the directory "ann" of the node: prefix is the format
// letter and number of an area identifier ("J", "H007"), location below
// the node ("ann/NEWS", "ann").
void makeBase(NodeFixture& node, std::string_view prefix, std::string_view location) {
  node.dir().makeDir("ann");
  BaseHandle base;
  ASSERT_TRUE(makeMessageBase(systemHost(), base,
                              ShortText(std::string(prefix) + node.dir().file(location))));
  ASSERT_EQ(base->createBase(0, 0), 0);
}

// Every call that would write below pathPart fails as on a file system
// mounted read-only; reading goes on.
void mountReadOnly(NodeFixture& node, const std::string& pathPart) {
  for (const FaultOp op : {FaultOp::kOpenWritable, FaultOp::kCreateUnnamed, FaultOp::kCreateUnique,
                           FaultOp::kRename, FaultOp::kRemove, FaultOp::kMakeDirectory}) {
    node.host().addFault(Fault{op, pathPart, 1, true, FaultKind::kReadOnlyFileSystem});
  }
}

struct ReasonCase {
  const char* name;
  std::function<void(NodeFixture&)> setUp;
  const char* message;  // the first line, as the step has always said it
  const char* detail;   // the detail line after its two spaces
  bool logged = true;   // the logs were open: both lines are in the main log too
};

void expectLines(const ReasonCase& c, int code, const std::string& console,
                 const std::string& log) {
  EXPECT_EQ(code, 255);
  const std::string lines = std::string(c.message) + "\n  " + c.detail + "\n";
  EXPECT_NE(console.find("\n" + lines), std::string::npos) << console;
  if (c.logged) {
    const std::string logged = "! 09:05:30  " + std::string(c.message) + "\n! 09:05:30    " +
                               c.detail + "\n";
    EXPECT_NE(log.find(logged), std::string::npos) << log;
  }
}

TEST(ReasonTest, DetailLineNamesTheHostsReason) {
  const ReasonCase cases[] = {
      {"netmail directory missing",
       [](NodeFixture& node) {
         prepare(node, "NETMAILNOTIFY\n");
         fs::remove_all(node.dir().file("net"));
       },
       "Error saving netmail notify message", "net: No such file or directory"},
      {"bad-echo directory missing",
       [](NodeFixture& node) {
         prepare(node, "");
         fs::remove_all(node.dir().file("bad"));
       },
       "Cannot read BadEcho directory bad", "bad: No such file or directory"},
      {"bad-echo directory a file",
       [](NodeFixture& node) {
         prepare(node, "");
         fs::remove_all(node.dir().file("bad"));
         node.dir().write("bad", "x");
       },
       "Cannot read BadEcho directory bad", "bad: Not a directory"},
      // A missing announcement directory is made by the first post; one
      // that cannot be made names the reason.
      {"Fido announcement directory under a file",
       [](NodeFixture& node) {
         prepare(node, announcing("FIDO", "file/ann"));
         node.dir().write("file", "x");
       },
       "Could not open msgarea at file/ann", "file/ann: Not a directory"},
      {"JAM announcement directory under a file",
       [](NodeFixture& node) {
         prepare(node, announcing("JAM", "file/NEWS"));
         node.dir().write("file", "x");
       },
       "Could not open msgarea at file/NEWS", "file/: Not a directory"},
      {"Squish announcement directory under a file",
       [](NodeFixture& node) {
         prepare(node, announcing("SQUISH", "file/NEWS"));
         node.dir().write("file", "x");
       },
       "Could not open msgarea at file/NEWS", "file/: Not a directory"},
      // A code of the format's own is named with the format's text for it.
      {"Squish announcement base whose header is damaged",
       [](NodeFixture& node) {
         prepare(node, announcing("SQUISH", "ann/NEWS"));
         makeBase(node, "S", "ann/NEWS");
         node.dir().writeAt("ann/NEWS.sqd", 0, std::string("\xff\xff", 2));
         node.dir().resize("ann/NEWS.sqd", 4096);  // more than an empty base holds
       },
       "Could not open msgarea at ann/NEWS",
       "ann/NEWS: cannot be opened as a message area (result code 1001: the base header gives "
       "a length it cannot have)"},
      {"Fido announcement area on a read-only file system",
       [](NodeFixture& node) {
         prepare(node, announcing("FIDO", "ann"));
         node.dir().makeDir("ann");
         mountReadOnly(node, "ann");
       },
       "Error saving notify message", "ann: Read-only file system"},
      {"JAM announcement base on a read-only file system",
       [](NodeFixture& node) {
         prepare(node, announcing("JAM", "ann/NEWS"));
         makeBase(node, "J", "ann/NEWS");
         mountReadOnly(node, "ann/");
       },
       "Error saving notify message", "ann/NEWS: Read-only file system"},
      {"Squish announcement base on a read-only file system",
       [](NodeFixture& node) {
         prepare(node, announcing("SQUISH", "ann/NEWS"));
         makeBase(node, "S", "ann/NEWS");
         mountReadOnly(node, "ann/");
       },
       "Error saving notify message", "ann/NEWS: Read-only file system"},
      {"Hudson announcement base on a read-only file system",
       [](NodeFixture& node) {
         prepare(node, announcing("QBBS", "ann"));
         makeBase(node, "H007", "ann");
         mountReadOnly(node, "ann");
       },
       "Could not open msgarea at ann", "ann: Read-only file system"},
      {"Ezycom announcement area on a read-only file system",
       [](NodeFixture& node) {
         prepare(node, announcing("EZYCOM", "ann"));
         makeBase(node, "E0007", "ann");
         mountReadOnly(node, "ann");
       },
       "Could not open msgarea at ann", "ann: Read-only file system"},
      {"JAM path missing",
       [](NodeFixture& node) { prepare(node, "SELECTTYPE JAM\nJAMPATH gone\n"); },
       "Error while creating gone/SOMEECHO.jhr", "gone/SOMEECHO.jhr: No such file or directory"},
      {"JAM path on a read-only file system",
       [](NodeFixture& node) {
         prepare(node, "SELECTTYPE JAM\nJAMPATH jam\n");
         node.dir().makeDir("jam");
         mountReadOnly(node, "jam/");
       },
       "Error while creating jam/SOMEECHO.jhr", "jam/SOMEECHO.jhr: Read-only file system"},
      {"log directory missing",
       [](NodeFixture& node) { prepare(node, "", "LOGNAME gone/tavrino.log\n"); },
       "Could not create log file - Disk full ?!", "gone/tavrino.log: No such file or directory",
       false},
      {"log directory without write access",
       [](NodeFixture& node) {
         prepare(node, "", "LOGNAME logs/tavrino.log\n");
         node.dir().makeDir("logs");
         node.host().addFault(
             Fault{FaultOp::kOpenWritable, "logs/", 1, true, FaultKind::kAccessDenied});
       },
       "Could not create log file - Disk full ?!", "logs/tavrino.log: Permission denied", false},
      {"existing log on a read-only file system",
       [](NodeFixture& node) {
         prepare(node, "");
         node.dir().write("TAVRINO.LOG", "");
         mountReadOnly(node, "TAVRINO.LOG");
       },
       "Could not open existing log file", "TAVRINO.LOG: Read-only file system", false},
      {"summary log directory missing",
       [](NodeFixture& node) { prepare(node, "", "SUMMARY gone/summary.log\n"); },
       "Could not create summary log file - Disk full ?!",
       "gone/summary.log: No such file or directory", false},
      {"area file on a read-only file system",
       [](NodeFixture& node) {
         prepare(node, "");
         mountReadOnly(node, "areafile.ge");
       },
       "Could not open GEcho areas file areafile.ge", "areafile.ge: Read-only file system"},
  };
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    c.setUp(node);
    const int code = node.run();
    expectLines(c, code, node.console(), node.exists("TAVRINO.LOG") ? node.file("TAVRINO.LOG") : "");
  }
}

// The host keeps its own reason where it reports a code that another error
// would give too: a missing directory is "path not found", as ENOTDIR is,
// but the host said ENOENT.
TEST(ReasonTest, HostKeepsTheReasonOfAMissingDirectory) {
  ScratchDir dir;
  dir.write("file", "x");
  Host& host = systemHost();
  std::unique_ptr<File> file;
  std::vector<std::string> names;
  std::string name;
  struct Case {
    const char* name;
    std::function<IoResult()> call;
    IoResult result;
    const char* reason;
  };
  const Case cases[] = {
      {"open a file of a missing directory",
       [&] { return host.openFile(dir.file("gone/x"), OpenMode::kReadOnly, file); },
       kIoPathNotFound, "No such file or directory"},
      {"create a file in a missing directory",
       [&] { return host.openFile(dir.file("gone/x"), OpenMode::kCreateNew, file); },
       kIoPathNotFound, "No such file or directory"},
      {"search a missing directory", [&] { return host.findFiles(dir.file("gone/"), "*", names); },
       kIoPathNotFound, "No such file or directory"},
      {"unnamed file in a missing directory",
       [&] { return host.createUnnamedFile(dir.file("gone/"), file); }, kIoPathNotFound,
       "No such file or directory"},
      {"unique file in a missing directory",
       [&] { return host.createUniqueFile(dir.file("gone/"), name, file); }, kIoPathNotFound,
       "No such file or directory"},
      {"directory in a missing directory",
       [&] { return host.makeDirectory(dir.file("gone/sub")); }, kIoPathNotFound,
       "No such file or directory"},
      {"a file where a directory should be",
       [&] { return host.openFile(dir.file("file/x"), OpenMode::kReadOnly, file); },
       kIoPathNotFound, "Not a directory"},
      {"a missing file", [&] { return host.openFile(dir.file("x"), OpenMode::kReadOnly, file); },
       kIoFileNotFound, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IoResult result = c.call();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(hostReason(result), c.reason);
  }
}

// A base file that could be opened for reading only refuses writes with the
// reason of its refused open, whatever failed in between.
TEST(ReasonTest, ReadOnlyBaseFileRefusesWithTheReasonOfItsOpen) {
  ScratchDir dir;
  dir.write("base.dat", "abc");
  FaultHost host(systemHost());
  host.addFault(
      Fault{FaultOp::kOpenWritable, "base.dat", 1, true, FaultKind::kReadOnlyFileSystem});
  std::unique_ptr<File> file;
  ASSERT_TRUE(openSharedOrForReading(host, dir.file("base.dat"), file));
  std::unique_ptr<File> other;
  ASSERT_EQ(host.openFile(dir.file("missing"), OpenMode::kReadOnly, other), kIoFileNotFound);

  for (const auto& [name, write] : std::vector<std::pair<const char*, std::function<IoResult()>>>{
           {"write", [&] { return file->write("x", 1); }},
           {"positioned write", [&] { return file->writeAt(1, "x", 1); }},
           {"truncation", [&] { return file->truncate(0); }}}) {
    SCOPED_TRACE(name);
    const IoResult result = write();
    EXPECT_EQ(result, kIoAccessDenied);
    EXPECT_EQ(hostReason(result), "Read-only file system");
  }
  char bytes[3];
  std::size_t got = 0;
  ASSERT_EQ(file->readAt(0, bytes, sizeof bytes, got), kIoOk);
  EXPECT_EQ(std::string(bytes, got), "abc");
  EXPECT_EQ(file->lockRange(0, 1), kIoOk);
  EXPECT_EQ(dir.read("base.dat"), "abc");
}

// Takes from this process what lets it pass over file permissions (a root
// test run has it): the process keeps its user id, its files their owner,
// and the owner's permission bits bind it.
bool giveUpPermissionOverrides() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    const auto bit = ~(1u << (cap % 32));
    data[cap / 32].effective &= bit;
    data[cap / 32].permitted &= bit;
    data[cap / 32].inheritable &= bit;
  }
  return syscall(SYS_capset, &header, data) == 0;
}

constexpr int kPermissionsDoNotBind = 200;

// Runs the program in a child bound by file permissions; code, console and
// main log come back through a pipe.  False when permissions cannot be made
// to bind here.
bool runBoundByPermissions(NodeFixture& node, int& code, std::string& console,
                           std::string& log) {
  node.dir().write("probe", "");
  fs::permissions(node.dir().file("probe"), fs::perms::none);
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t child = runInChild([&]() {
    close(fds[0]);
    if (!giveUpPermissionOverrides()) return kPermissionsDoNotBind;
    const int probe = ::open(node.dir().file("probe").c_str(), O_RDONLY);
    if (probe >= 0 || errno != EACCES) return kPermissionsDoNotBind;
    const int result = node.run();
    std::string out = node.console();
    out += '\0';
    if (node.exists("TAVRINO.LOG")) out += node.file("TAVRINO.LOG");
    for (std::size_t at = 0; at < out.size();) {
      const ssize_t n = write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) return 201;
      at += static_cast<std::size_t>(n);
    }
    return result;
  });
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(fds[0]);
  code = waitFor(child);
  // The scratch directory is removed whatever the case took away.
  for (const auto& entry : fs::recursive_directory_iterator(node.dir().path())) {
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
  }
  if (code == kPermissionsDoNotBind) return false;
  const std::size_t split = out.find('\0');
  console = out.substr(0, split);
  log = split == std::string::npos ? "" : out.substr(split + 1);
  return true;
}

// A directory of the node whose entries cannot be changed.
void closeDirectory(NodeFixture& node, std::string_view dir) {
  fs::permissions(node.dir().file(dir), fs::perms::owner_read | fs::perms::owner_exec);
}

// Every file below a directory of the node made read-only.
void readOnlyFiles(NodeFixture& node, std::string_view dir) {
  for (const auto& entry : fs::recursive_directory_iterator(node.dir().file(dir))) {
    if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms::owner_read);
  }
}

// The same lines for the real thing: directories and files this process
// may not write.
TEST(ReasonTest, DetailLineNamesTheReasonOfARealPermission) {
  const ReasonCase cases[] = {
      {"netmail directory without write access",
       [](NodeFixture& node) {
         prepare(node, "NETMAILNOTIFY\n");
         closeDirectory(node, "net");
       },
       "Error saving netmail notify message", "net: Permission denied"},
      {"Fido announcement directory without write access",
       [](NodeFixture& node) {
         prepare(node, announcing("FIDO", "ann"));
         node.dir().makeDir("ann");
         closeDirectory(node, "ann");
       },
       "Error saving notify message", "ann: Permission denied"},
      {"JAM announcement base read-only",
       [](NodeFixture& node) {
         prepare(node, announcing("JAM", "ann/NEWS"));
         makeBase(node, "J", "ann/NEWS");
         readOnlyFiles(node, "ann");
       },
       "Error saving notify message", "ann/NEWS: Permission denied"},
      {"Squish announcement base read-only",
       [](NodeFixture& node) {
         prepare(node, announcing("SQUISH", "ann/NEWS"));
         makeBase(node, "S", "ann/NEWS");
         readOnlyFiles(node, "ann");
       },
       "Error saving notify message", "ann/NEWS: Permission denied"},
      {"Hudson announcement base read-only",
       [](NodeFixture& node) {
         prepare(node, announcing("QBBS", "ann"));
         makeBase(node, "H007", "ann");
         readOnlyFiles(node, "ann");
       },
       "Could not open msgarea at ann", "ann: Permission denied"},
      {"Ezycom announcement area read-only",
       [](NodeFixture& node) {
         prepare(node, announcing("EZYCOM", "ann"));
         makeBase(node, "E0007", "ann");
         readOnlyFiles(node, "ann");
       },
       "Could not open msgarea at ann", "ann: Permission denied"},
      {"JAM path without write access",
       [](NodeFixture& node) {
         prepare(node, "SELECTTYPE JAM\nJAMPATH jam\n");
         node.dir().makeDir("jam");
         closeDirectory(node, "jam");
       },
       "Error while creating jam/SOMEECHO.jhr", "jam/SOMEECHO.jhr: Permission denied"},
      {"log directory without write access",
       [](NodeFixture& node) {
         prepare(node, "", "LOGNAME logs/tavrino.log\n");
         node.dir().makeDir("logs");
         closeDirectory(node, "logs");
       },
       "Could not create log file - Disk full ?!", "logs/tavrino.log: Permission denied", false},
      {"area file read-only",
       [](NodeFixture& node) {
         prepare(node, "");
         fs::permissions(node.dir().file("areafile.ge"), fs::perms::owner_read);
       },
       "Could not open GEcho areas file areafile.ge", "areafile.ge: Permission denied"},
  };
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture node;
    c.setUp(node);
    int code = 0;
    std::string console;
    std::string log;
    if (!runBoundByPermissions(node, code, console, log)) {
      GTEST_SKIP() << "file permissions do not bind this process";
    }
    expectLines(c, code, console, log);
  }
}

}  // namespace
}  // namespace tavrino::testing
