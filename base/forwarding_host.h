// A host that passes every call to another one.
//
// Hosts that wrap the real one (to count calls, to inject failures, to keep
// a program inside a scratch directory) derive from it and override only
// what they change; every other call, the durability calls among them,
// reaches the wrapped host unchanged.  A wrapper written against Host
// itself must forward each call by hand, and one it forgets (a sync point)
// fails unseen.

#ifndef TAVRINO_BASE_FORWARDING_HOST_H_
#define TAVRINO_BASE_FORWARDING_HOST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/host.h"

namespace tavrino {

class ForwardingHost : public Host {
 public:
  explicit ForwardingHost(Host& target) : target_(target) {}

  using Host::openFile;
  IoResult openFile(const std::string& path, OpenMode mode, ShareMode share,
                    std::unique_ptr<File>& out) override {
    return target_.openFile(path, mode, share, out);
  }
  IoResult createUniqueFile(const std::string& dir, std::string& name,
                            std::unique_ptr<File>& out) override {
    return target_.createUniqueFile(dir, name, out);
  }
  IoResult createUnnamedFile(const std::string& dir, std::unique_ptr<File>& out) override {
    return target_.createUnnamedFile(dir, out);
  }
  std::string resolvePath(const std::string& path) override { return target_.resolvePath(path); }
  bool fileExists(const std::string& path) override { return target_.fileExists(path); }
  bool directoryExists(const std::string& path) override { return target_.directoryExists(path); }
  std::int64_t fileSize(const std::string& path) override { return target_.fileSize(path); }
  IoResult findFiles(const std::string& dir, std::string_view pattern,
                     std::vector<std::string>& names) override {
    return target_.findFiles(dir, pattern, names);
  }
  IoResult listFiles(const std::string& dir, std::string_view pattern,
                     std::vector<std::string>& names) override {
    return target_.listFiles(dir, pattern, names);
  }
  IoResult listEntries(const std::string& dir, std::string_view pattern,
                       std::vector<DirectoryEntry>& entries) override {
    return target_.listEntries(dir, pattern, entries);
  }
  IoResult removeFile(const std::string& path) override { return target_.removeFile(path); }
  IoResult renameFile(const std::string& from, const std::string& to, bool noReplace) override {
    return target_.renameFile(from, to, noReplace);
  }
  IoResult makeDirectory(const std::string& path) override { return target_.makeDirectory(path); }
  bool fileIdentity(const std::string& path, FileIdentity& id) override {
    return target_.fileIdentity(path, id);
  }
  bool isWritable(const std::string& path) override { return target_.isWritable(path); }
  std::string hostName() override { return target_.hostName(); }
  std::int64_t processId() override { return target_.processId(); }
  bool processRunning(std::int64_t pid) override { return target_.processRunning(pid); }
  LocalTime now() override { return target_.now(); }
  void sleepMilliseconds(unsigned milliseconds) override {
    target_.sleepMilliseconds(milliseconds);
  }
  std::string programPath() override { return target_.programPath(); }
  std::string absolutePath(const std::string& path) override { return target_.absolutePath(path); }
  IoResult syncWritten() override { return target_.syncWritten(); }
  SyncBacklog syncBacklog() override { return target_.syncBacklog(); }
  IoResult syncDirectory(const std::string& dir) override { return target_.syncDirectory(dir); }
  void writeConsole(std::string_view bytes) override { target_.writeConsole(bytes); }
  void writeErrorConsole(std::string_view bytes) override { target_.writeErrorConsole(bytes); }
  bool consoleIsTerminal() override { return target_.consoleIsTerminal(); }
  bool consoleIsUtf8() override { return target_.consoleIsUtf8(); }

 protected:
  Host& target() { return target_; }

 private:
  Host& target_;
};

}  // namespace tavrino

#endif  // TAVRINO_BASE_FORWARDING_HOST_H_
