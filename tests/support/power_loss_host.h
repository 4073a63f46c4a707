// A host twin for tests that can lose power: it forwards every call to a
// real host (normally systemHost() on a scratch directory) and keeps apart
// what has not yet reached a flush, so that a test can cut the power and
// find its files as a machine finds them after a crash.
//
// What it keeps, from the last flush of each thing on:
//   - for every file written through it, the contents the disk holds
//     (read before the first write or truncation after a flush; test files
//     are small) and the writes and truncations since, in order;
//   - for every name, what it named at the last flush of its directory, and
//     every creation, link (File::linkAs of a file from createUnnamedFile),
//     rename, removal and made directory since, in order.
// What makes things durable:
//   - File::sync() and File::syncData(): that file's data;
//   - syncDirectory(dir): the names in dir (a rename between two
//     directories once both are flushed);
//   - syncWritten(), the sync point: everything, once the real host's sync
//     point has succeeded.
// A flush that the real host refuses makes nothing durable.  Everything is
// forwarded as it comes, so until losePower the files are exactly what the
// real host made of the calls.
//
// Only what goes through this host is known to it.  Files made or changed
// behind its back (a fixture written with ScratchDir) count as durable as
// they stand when it first meets them.  Renamed directories are not
// followed (no format renames one).

#ifndef TAVRINO_TESTS_SUPPORT_POWER_LOSS_HOST_H_
#define TAVRINO_TESTS_SUPPORT_POWER_LOSS_HOST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/host.h"

namespace tavrino::testing {

// What a power cut leaves of the work that was not flushed.
enum class PowerLoss {
  // Every file and every name is back at its last flush.
  kDropUnflushed,
  // Of each file's unflushed writes and truncations a random subset is
  // kept, applied in their order; each unflushed name change is kept or
  // undone at random.
  kKeepSomeWrites,
  // Of each file's unflushed writes and truncations a random prefix is
  // kept and the next one is torn: a write leaves its first sectors (a
  // random part of them, never all), a truncation is dropped; names as in
  // kKeepSomeWrites.
  kTearWrite,
};

// Calls counted since the host was made or resetFlushCounts, whether the
// real host succeeded or not.
struct FlushCounts {
  int files = 0;        // File::sync and File::syncData
  int directories = 0;  // Host::syncDirectory
  int syncPoints = 0;   // Host::syncWritten
};

class PowerLossHost final : public Host {
 public:
  explicit PowerLossHost(Host& target);
  ~PowerLossHost() override;
  PowerLossHost(const PowerLossHost&) = delete;
  PowerLossHost& operator=(const PowerLossHost&) = delete;

  // Cuts the power.  Before the call the test destroys (or closes) every
  // File this host handed out, as a crash would have: with a handle still
  // open nothing changes and the result is false (lossReport names the
  // open files).  Then every file and name known to the host goes back to
  // its durable state with what mode keeps of the unflushed work on top:
  //   - a name made since its directory's last flush (a creation, a link, a
  //     made directory with everything in it) vanishes or stays;
  //   - a rename is undone or kept whole: the file has either name, never
  //     both and never none; a replaced file comes back with the undo;
  //   - a removal is undone (the file comes back with its durable contents
  //     and what mode keeps of its unflushed writes) or kept;
  //   - an unflushed change that no longer applies once an earlier one is
  //     undone (the rename of a name whose creation vanished) is dropped.
  // The same history and seed give the same result.  Afterwards all is
  // durable as it stands, and the host is ready for the next round.
  [[nodiscard]] bool losePower(PowerLoss mode, std::uint32_t seed);
  // What the latest losePower kept, undid and tore (or why it refused),
  // for the trace of a failing test: a line for each name change, then a
  // line for each file with its changes in order, each "+" kept, "-"
  // dropped or "~" torn, "w@offset:bytes" a write ("w@offset:kept/bytes"
  // torn), "t:size" a truncation.
  const std::string& lossReport() const;

  // Disks write whole sectors: a torn write ends at a multiple of this
  // many bytes of its file, and a write within one sector is kept whole or
  // dropped whole (512 until changed; 1 tears between any two bytes).
  void setSectorSize(std::size_t bytes);

  // Files handed out and not yet closed or destroyed.
  int openFiles() const;
  FlushCounts flushCounts() const;
  void resetFlushCounts();

  using Host::openFile;
  IoResult openFile(const std::string& path, OpenMode mode, ShareMode share,
                    std::unique_ptr<File>& out) override;
  IoResult createUniqueFile(const std::string& dir, std::string& name,
                            std::unique_ptr<File>& out) override;
  IoResult createUnnamedFile(const std::string& dir, std::unique_ptr<File>& out) override;
  std::string resolvePath(const std::string& path) override;
  bool fileExists(const std::string& path) override;
  bool directoryExists(const std::string& path) override;
  std::int64_t fileSize(const std::string& path) override;
  IoResult findFiles(const std::string& dir, std::string_view pattern,
                     std::vector<std::string>& names) override;
  IoResult listFiles(const std::string& dir, std::string_view pattern,
                     std::vector<std::string>& names) override;
  IoResult removeFile(const std::string& path) override;
  IoResult renameFile(const std::string& from, const std::string& to, bool noReplace) override;
  IoResult makeDirectory(const std::string& path) override;
  bool fileIdentity(const std::string& path, FileIdentity& id) override;
  bool isWritable(const std::string& path) override;
  std::string hostName() override;
  std::int64_t processId() override;
  bool processRunning(std::int64_t pid) override;
  LocalTime now() override;
  void sleepMilliseconds(unsigned milliseconds) override;
  std::string programPath() override;
  std::string absolutePath(const std::string& path) override;
  IoResult syncWritten() override;
  // What this host holds apart: the files with unflushed writes and the
  // directories with unflushed names.
  SyncBacklog syncBacklog() override;
  IoResult syncDirectory(const std::string& dir) override;
  void writeConsole(std::string_view bytes) override;
  void writeErrorConsole(std::string_view bytes) override;
  bool consoleIsTerminal() override;
  bool consoleIsUtf8() override;

  // What the host keeps; used by the files it hands out.
  class Model;

 private:
  Host& target_;
  std::unique_ptr<Model> model_;
};

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_SUPPORT_POWER_LOSS_HOST_H_
