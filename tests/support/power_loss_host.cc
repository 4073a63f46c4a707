#include "tests/support/power_loss_host.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <utility>

namespace tavrino::testing {
namespace {

namespace fs = std::filesystem;

// A path as the model keys it: no doubled separators, no "." components,
// no separator at the end; "." for the current directory.  The real host
// gets every path as the caller gave it.
std::string normalPath(const std::string& path) {
  std::string out;
  if (!path.empty() && path.front() == '/') out = "/";
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    at = end + 1;
  }
  return out.empty() ? std::string(".") : out;
}

// The directory whose entries hold key.
std::string parentOf(const std::string& key) {
  const std::size_t slash = key.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : key.substr(0, slash);
}

// The model reads and restores files past the real host, so that none of
// this shows in the real host's own notes of what it wrote.
bool readPlain(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool writePlain(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

// One write or truncation of a file.
struct DataChange {
  bool truncation = false;
  std::uint64_t offset = 0;  // the new size of a truncation
  std::string bytes;
};

void applyChange(std::string& contents, const DataChange& change) {
  const std::size_t offset = static_cast<std::size_t>(change.offset);
  if (change.truncation) {
    contents.resize(offset, '\0');
    return;
  }
  // A write beyond the end leaves a hole of zeros, as the file system does.
  if (contents.size() < offset + change.bytes.size()) {
    contents.resize(offset + change.bytes.size(), '\0');
  }
  contents.replace(offset, change.bytes.size(), change.bytes);
}

// A file or directory the model knows, whatever names it.
struct Node {
  bool directory = false;
  // Its name now; "" for a file made without a name or one removed.
  std::string path;
  // The contents at its last flush; unset while that is what the file
  // holds now (nothing written since, and a name to read it under).
  std::optional<std::string> durable;
  // The writes and truncations since, in order.
  std::vector<DataChange> pending;
  int handles = 0;
};

// One change of a name, from the last flush of its directory on.
struct NameChange {
  enum Kind { kAdd, kRemove, kRename };
  Kind kind = kAdd;
  std::string from;  // kRemove, kRename
  std::string to;    // kAdd, kRename
  int node = 0;
  int replaced = 0;  // kRename: the node that had the name "to", or 0
  std::set<std::string> unflushed;  // the directories still to be flushed

  std::string describe() const {
    switch (kind) {
      case kAdd: return "creation of " + to;
      case kRemove: return "removal of " + from;
      case kRename: return "rename " + from + " -> " + to + (replaced != 0 ? " (replacing)" : "");
    }
    return {};
  }
};

}  // namespace

class PowerLossHost::Model {
 public:
  // The node of the entry key names, registered at first sight as durable
  // as it stands; 0 when there is no entry.
  int nodeAt(const std::string& key) {
    if (const auto it = byPath_.find(key); it != byPath_.end()) return it->second;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(key, ec);
    if (ec || !fs::exists(status)) return 0;
    return addNode(key, fs::is_directory(status), std::nullopt);
  }

  // Before the first change of a name since its directory's last flush,
  // what it named then.
  void touchName(const std::string& key) {
    if (durableNames_.count(key) == 0) durableNames_[key] = nodeAt(key);
  }

  // Before the first write or truncation since the file's last flush: its
  // durable contents are what it holds now.
  void beforeChange(int id) {
    Node& node = nodes_.at(id);
    if (node.durable || node.directory) return;
    std::string bytes;
    if (!node.path.empty() && !readPlain(node.path, bytes)) bytes.clear();
    node.durable = std::move(bytes);
  }

  void changed(int id, DataChange change) { nodes_.at(id).pending.push_back(std::move(change)); }

  // A new entry, made by the real host just now: empty until written.
  int created(const std::string& key, bool directory) {
    durableNames_.try_emplace(key, 0);
    std::optional<std::string> empty;
    if (!directory) empty.emplace();
    const int id = addNode(key, directory, std::move(empty));
    nameChanges_.push_back({NameChange::kAdd, "", key, id, 0, {parentOf(key)}});
    return id;
  }

  int unnamed() { return addNode("", false, std::string()); }

  void linked(int id, const std::string& key) {
    nodes_.at(id).path = key;
    byPath_[key] = id;
    nameChanges_.push_back({NameChange::kAdd, "", key, id, 0, {parentOf(key)}});
  }

  void removed(const std::string& key, int id) {
    nodes_.at(id).path.clear();
    byPath_.erase(key);
    nameChanges_.push_back({NameChange::kRemove, key, "", id, 0, {parentOf(key)}});
  }

  void renamed(const std::string& from, const std::string& to, int id, int replaced) {
    if (replaced != 0) nodes_.at(replaced).path.clear();
    nodes_.at(id).path = to;
    byPath_.erase(from);
    byPath_[to] = id;
    nameChanges_.push_back(
        {NameChange::kRename, from, to, id, replaced, {parentOf(from), parentOf(to)}});
  }

  void fileFlushed(int id) { flushData(nodes_.at(id)); }

  void directoryFlushed(const std::string& dir) {
    for (auto it = nameChanges_.begin(); it != nameChanges_.end();) {
      it->unflushed.erase(dir);
      if (!it->unflushed.empty()) {
        ++it;
        continue;
      }
      if (it->kind != NameChange::kAdd) durableNames_[it->from] = 0;
      if (it->kind != NameChange::kRemove) durableNames_[it->to] = it->node;
      it = nameChanges_.erase(it);
    }
  }

  void allFlushed() {
    for (auto& [id, node] : nodes_) flushData(node);
    nameChanges_.clear();
    durableNames_.clear();
    // Only the files still open need to be known from here on.
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      if (it->second.handles > 0) {
        ++it;
        continue;
      }
      if (!it->second.path.empty()) byPath_.erase(it->second.path);
      it = nodes_.erase(it);
    }
  }

  SyncBacklog backlog() const {
    SyncBacklog backlog;
    for (const auto& [id, node] : nodes_) {
      if (!node.pending.empty()) ++backlog.files;
    }
    std::set<std::string> directories;
    for (const NameChange& change : nameChanges_) {
      directories.insert(change.unflushed.begin(), change.unflushed.end());
    }
    backlog.directories = directories.size();
    return backlog;
  }

  void opened(int id) {
    ++nodes_.at(id).handles;
    ++openFiles_;
  }
  void closed(int id) {
    --nodes_.at(id).handles;
    --openFiles_;
  }
  int openFiles() const { return openFiles_; }

  bool losePower(PowerLoss mode, std::uint32_t seed);
  const std::string& report() const { return report_; }
  void setSectorSize(std::uint64_t bytes) { sectorSize_ = bytes > 0 ? bytes : 1; }

  FlushCounts counts;

 private:
  int addNode(const std::string& key, bool directory, std::optional<std::string> durable) {
    const int id = nextId_++;
    Node& node = nodes_[id];
    node.directory = directory;
    node.path = key;
    node.durable = std::move(durable);
    if (!key.empty()) byPath_[key] = id;
    return id;
  }

  // What the file holds now becomes its durable contents.
  static void flushData(Node& node) {
    if (node.pending.empty()) return;
    if (node.path.empty()) {
      // No name to read it under later: the contents are kept here.
      for (const DataChange& change : node.pending) applyChange(*node.durable, change);
    } else {
      node.durable.reset();
    }
    node.pending.clear();
  }

  // The contents the file has after the power cut.  The report gives
  // each change: "+" kept, "-" dropped, "~" torn; "w@offset:bytes" a write
  // ("w@offset:kept/bytes" torn), "t:size" a truncation.
  std::string settle(int id, const Node& node, PowerLoss mode, std::mt19937& random) {
    std::string contents = *node.durable;
    const std::vector<DataChange>& pending = node.pending;
    if (pending.empty() || mode == PowerLoss::kDropUnflushed) return contents;
    // What reaches the disk of each change: all of it, none, or this many
    // of its first bytes.
    constexpr std::size_t kAll = static_cast<std::size_t>(-1);
    std::vector<std::size_t> reached(pending.size(), 0);
    if (mode == PowerLoss::kKeepSomeWrites) {
      for (std::size_t& part : reached) part = (random() & 1u) != 0 ? kAll : 0;
    } else {
      const std::size_t whole = random() % (pending.size() + 1);
      for (std::size_t i = 0; i < whole; ++i) reached[i] = kAll;
      if (whole < pending.size() && !pending[whole].truncation) {
        // The sector boundaries inside the write: one of them ends what
        // reached the disk.
        const DataChange& next = pending[whole];
        const std::uint64_t end = next.offset + next.bytes.size();
        const std::uint64_t first = (next.offset / sectorSize_ + 1) * sectorSize_;
        if (first < end) {
          const std::uint64_t boundaries = (end - 1 - first) / sectorSize_ + 1;
          const std::uint64_t cut = first + (random() % boundaries) * sectorSize_;
          reached[whole] = static_cast<std::size_t>(cut - next.offset);
        }
      }
    }
    report_ += node.path.empty() ? "(file " + std::to_string(id) + ")" : node.path;
    report_ += " (" + std::to_string(contents.size()) + " bytes flushed):";
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const DataChange& change = pending[i];
      const std::size_t part = reached[i];
      report_ += part == kAll ? " +" : part == 0 ? " -" : " ~";
      if (change.truncation) {
        report_ += "t:" + std::to_string(change.offset);
      } else {
        report_ += "w@" + std::to_string(change.offset) + ':' +
                   (part == kAll || part == 0 ? "" : std::to_string(part) + '/') +
                   std::to_string(change.bytes.size());
      }
      if (part == kAll) {
        applyChange(contents, change);
      } else if (part > 0) {
        DataChange torn = change;
        torn.bytes.resize(part);
        applyChange(contents, torn);
      }
    }
    report_ += "\n";
    return contents;
  }

  void forgetAll() {
    nodes_.clear();
    byPath_.clear();
    durableNames_.clear();
    nameChanges_.clear();
  }

  std::map<int, Node> nodes_;
  int nextId_ = 1;
  // The node each name the model knows names now.
  std::map<std::string, int> byPath_;
  // For each name changed since its directory's last flush, the node it
  // named at that flush (0: none).
  std::map<std::string, int> durableNames_;
  std::vector<NameChange> nameChanges_;
  int openFiles_ = 0;
  std::uint64_t sectorSize_ = 512;
  std::string report_;
};

bool PowerLossHost::Model::losePower(PowerLoss mode, std::uint32_t seed) {
  report_.clear();
  if (openFiles_ > 0) {
    report_ = "refused: " + std::to_string(openFiles_) + " files still open:";
    for (const auto& [id, node] : nodes_) {
      if (node.handles > 0) report_ += ' ' + (node.path.empty() ? "(unnamed)" : node.path);
    }
    return false;
  }
  std::mt19937 random(seed);

  // The names: from their durable state, each change kept or undone.
  std::map<std::string, int> names = durableNames_;
  const auto nodeNamed = [&](const std::string& key) {
    const auto it = names.find(key);
    return it == names.end() ? 0 : it->second;
  };
  for (const NameChange& change : nameChanges_) {
    const bool keep = mode != PowerLoss::kDropUnflushed && (random() & 1u) != 0;
    bool applies = false;
    switch (change.kind) {
      case NameChange::kAdd:
        applies = nodeNamed(change.to) == 0;
        break;
      case NameChange::kRemove:
        applies = nodeNamed(change.from) == change.node;
        break;
      case NameChange::kRename:
        applies = nodeNamed(change.from) == change.node && nodeNamed(change.to) == change.replaced;
        break;
    }
    if (keep && applies) {
      if (change.kind != NameChange::kAdd) names[change.from] = 0;
      if (change.kind != NameChange::kRemove) names[change.to] = change.node;
    }
    report_ += std::string(!keep ? "undone " : applies ? "kept " : "dropped, no longer applies: ") +
               change.describe() + "\n";
  }
  // A name no change touched keeps its file.
  for (const auto& [id, node] : nodes_) {
    if (!node.path.empty()) names.try_emplace(node.path, id);
  }

  // The contents of every file that keeps a name, all found before any
  // file is touched: a file may move back to a name another one holds now.
  std::set<int> named;
  for (const auto& [key, id] : names) {
    if (id != 0 && !nodes_.at(id).directory) named.insert(id);
  }
  std::map<int, std::string> contents;
  for (const int id : named) {
    const Node& node = nodes_.at(id);
    if (node.durable) {
      contents[id] = settle(id, node, mode, random);
    } else if (!readPlain(node.path, contents[id])) {
      report_ += "cannot read " + node.path + "\n";
      forgetAll();
      return false;
    }
  }

  bool ok = true;
  std::vector<std::string> gone;
  for (const auto& [key, id] : names) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(key, ec);
    const bool exists = !ec && fs::exists(status);
    if (id == 0) {
      if (exists) gone.push_back(key);
      continue;
    }
    const Node& node = nodes_.at(id);
    if (node.directory) {
      if (!exists) fs::create_directory(key, ec);
      continue;
    }
    const bool asItStands = node.path == key && !node.durable;
    if (asItStands) continue;
    if (exists && fs::is_directory(status)) fs::remove_all(key, ec);
    if (!writePlain(key, contents[id])) {
      report_ += "cannot write " + key + "\n";
      ok = false;
    }
  }
  // Last, so that a directory that vanishes takes along what was put into it.
  for (const std::string& key : gone) {
    std::error_code ec;
    fs::remove_all(key, ec);
    if (ec) {
      report_ += "cannot remove " + key + ": " + ec.message() + "\n";
      ok = false;
    }
  }
  forgetAll();
  return ok;
}

namespace {

// A file handed out by a PowerLossHost: every call is forwarded; writes,
// truncations, flushes and a link are told to the model first.
class PowerLossFile final : public File {
 public:
  PowerLossFile(PowerLossHost::Model& model, int node, std::unique_ptr<File> real, bool append)
      : model_(model), node_(node), real_(std::move(real)), append_(append) {
    model_.opened(node_);
  }
  ~PowerLossFile() override {
    if (open_) model_.closed(node_);
  }

  IoResult read(void* buffer, std::size_t count, std::size_t& got) override {
    const IoResult result = real_->read(buffer, count, got);
    position_ += got;
    return result;
  }

  IoResult write(const void* buffer, std::size_t count) override {
    std::uint64_t offset = position_;
    if (append_ && real_->size(offset) != kIoOk) offset = position_;
    model_.beforeChange(node_);
    const IoResult result = real_->write(buffer, count);
    position_ = offset + noteWrite(offset, buffer, count, result);
    return result;
  }

  IoResult writeAt(std::uint64_t position, const void* buffer, std::size_t count) override {
    model_.beforeChange(node_);
    const IoResult result = real_->writeAt(position, buffer, count);
    noteWrite(position, buffer, count, result);
    return result;
  }

  IoResult seek(std::uint64_t position) override {
    const IoResult result = real_->seek(position);
    if (result == kIoOk) position_ = position;
    return result;
  }

  IoResult readAt(std::uint64_t position, void* buffer, std::size_t count,
                  std::size_t& got) override {
    return real_->readAt(position, buffer, count, got);
  }

  IoResult seekToEnd(std::uint64_t& position) override {
    const IoResult result = real_->seekToEnd(position);
    if (result == kIoOk) position_ = position;
    return result;
  }

  IoResult size(std::uint64_t& bytes) override { return real_->size(bytes); }
  IoResult sizeAtOpen(std::uint64_t& bytes) override { return real_->sizeAtOpen(bytes); }

  IoResult truncate(std::uint64_t bytes) override {
    model_.beforeChange(node_);
    const IoResult result = real_->truncate(bytes);
    if (result == kIoOk) model_.changed(node_, {true, bytes, {}});
    return result;
  }

  IoResult sync() override { return flushed(real_->sync()); }
  IoResult syncData() override { return flushed(real_->syncData()); }

  IoResult lockRange(std::uint64_t offset, std::uint64_t length) override {
    return real_->lockRange(offset, length);
  }
  IoResult unlockRange(std::uint64_t offset, std::uint64_t length) override {
    return real_->unlockRange(offset, length);
  }

  IoResult close() override {
    const IoResult result = real_->close();
    if (open_) {
      open_ = false;
      model_.closed(node_);
    }
    return result;
  }

  IoResult linkAs(const std::string& path) override {
    const std::string key = normalPath(path);
    model_.touchName(key);
    const IoResult result = real_->linkAs(path);
    if (result == kIoOk) model_.linked(node_, key);
    return result;
  }

  bool identity(Identity& out) override { return real_->identity(out); }

 private:
  // Tells the model what a write left in the file; returns how many bytes.
  std::size_t noteWrite(std::uint64_t offset, const void* buffer, std::size_t count,
                        IoResult result) {
    DataChange change{false, offset, {}};
    if (result == kIoOk) {
      change.bytes.assign(static_cast<const char*>(buffer), count);
    } else {
      // Some bytes may have reached the file: what it holds there now.
      change.bytes.assign(count, '\0');
      std::size_t got = 0;
      if (real_->readAt(offset, change.bytes.data(), count, got) != kIoOk) got = 0;
      change.bytes.resize(got);
    }
    const std::size_t written = change.bytes.size();
    if (written > 0) model_.changed(node_, std::move(change));
    return written;
  }

  IoResult flushed(IoResult result) {
    ++model_.counts.files;
    if (result == kIoOk) model_.fileFlushed(node_);
    return result;
  }

  PowerLossHost::Model& model_;
  const int node_;
  std::unique_ptr<File> real_;
  const bool append_;
  bool open_ = true;
  // Where the next write() lands, followed as the real file moves.
  std::uint64_t position_ = 0;
};

bool createsEntry(OpenMode mode) {
  return mode == OpenMode::kCreate || mode == OpenMode::kCreateExact ||
         mode == OpenMode::kCreateNew || mode == OpenMode::kAppendOrCreate;
}

bool truncatesEntry(OpenMode mode) {
  return mode == OpenMode::kCreate || mode == OpenMode::kCreateExact;
}

}  // namespace

PowerLossHost::PowerLossHost(Host& target) : target_(target), model_(std::make_unique<Model>()) {}

PowerLossHost::~PowerLossHost() = default;

bool PowerLossHost::losePower(PowerLoss mode, std::uint32_t seed) {
  return model_->losePower(mode, seed);
}

const std::string& PowerLossHost::lossReport() const { return model_->report(); }

void PowerLossHost::setSectorSize(std::size_t bytes) { model_->setSectorSize(bytes); }

int PowerLossHost::openFiles() const { return model_->openFiles(); }

FlushCounts PowerLossHost::flushCounts() const { return model_->counts; }

void PowerLossHost::resetFlushCounts() { model_->counts = {}; }

IoResult PowerLossHost::openFile(const std::string& path, OpenMode mode, ShareMode share,
                                 std::unique_ptr<File>& out) {
  out.reset();
  // The name the real host opens: the exact one, or the one it finds under
  // another case.
  const bool exact = mode == OpenMode::kCreateExact || mode == OpenMode::kCreateNew;
  const std::string key = normalPath(exact ? path : target_.resolvePath(path));
  const int existing = model_->nodeAt(key);
  if (createsEntry(mode) && existing == 0) model_->touchName(key);
  if (truncatesEntry(mode) && existing != 0) model_->beforeChange(existing);
  std::unique_ptr<File> real;
  const IoResult result = target_.openFile(path, mode, share, real);
  if (result != kIoOk) return result;
  int node = existing;
  if (node == 0) {
    node = createsEntry(mode) ? model_->created(key, false) : model_->nodeAt(key);
  } else if (truncatesEntry(mode)) {
    model_->changed(node, {true, 0, {}});
  }
  // A file that was there and yet could not be seen: known from now on.
  if (node == 0) node = model_->created(key, false);
  const bool append = mode == OpenMode::kAppend || mode == OpenMode::kAppendOrCreate;
  out = std::make_unique<PowerLossFile>(*model_, node, std::move(real), append);
  return kIoOk;
}

IoResult PowerLossHost::createUniqueFile(const std::string& dir, std::string& name,
                                         std::unique_ptr<File>& out) {
  out.reset();
  std::unique_ptr<File> real;
  const IoResult result = target_.createUniqueFile(dir, name, real);
  if (result != kIoOk) return result;
  const int node = model_->created(normalPath(name), false);
  out = std::make_unique<PowerLossFile>(*model_, node, std::move(real), false);
  return kIoOk;
}

IoResult PowerLossHost::createUnnamedFile(const std::string& dir, std::unique_ptr<File>& out) {
  out.reset();
  std::unique_ptr<File> real;
  const IoResult result = target_.createUnnamedFile(dir, real);
  if (result != kIoOk) return result;
  out = std::make_unique<PowerLossFile>(*model_, model_->unnamed(), std::move(real), false);
  return kIoOk;
}

IoResult PowerLossHost::removeFile(const std::string& path) {
  const std::string key = normalPath(target_.resolvePath(path));
  const int node = model_->nodeAt(key);
  if (node != 0) {
    model_->touchName(key);
    model_->beforeChange(node);
  }
  const IoResult result = target_.removeFile(path);
  if (result == kIoOk && node != 0) model_->removed(key, node);
  return result;
}

IoResult PowerLossHost::renameFile(const std::string& from, const std::string& to,
                                   bool noReplace) {
  const std::string source = normalPath(target_.resolvePath(from));
  const std::string target = normalPath(noReplace ? to : target_.resolvePath(to));
  if (source == target) return target_.renameFile(from, to, noReplace);
  const int moved = model_->nodeAt(source);
  const int replaced = noReplace ? 0 : model_->nodeAt(target);
  model_->touchName(source);
  model_->touchName(target);
  // A replaced file can come back with an undo: its contents are kept.
  if (replaced != 0) model_->beforeChange(replaced);
  const IoResult result = target_.renameFile(from, to, noReplace);
  if (result == kIoOk && moved != 0) model_->renamed(source, target, moved, replaced);
  return result;
}

IoResult PowerLossHost::makeDirectory(const std::string& path) {
  const std::string key = normalPath(path);
  model_->touchName(key);
  const IoResult result = target_.makeDirectory(path);
  if (result == kIoOk) model_->created(key, true);
  return result;
}

IoResult PowerLossHost::syncWritten() {
  ++model_->counts.syncPoints;
  const IoResult result = target_.syncWritten();
  if (result == kIoOk) model_->allFlushed();
  return result;
}

SyncBacklog PowerLossHost::syncBacklog() { return model_->backlog(); }

IoResult PowerLossHost::syncDirectory(const std::string& dir) {
  ++model_->counts.directories;
  const IoResult result = target_.syncDirectory(dir);
  if (result == kIoOk) model_->directoryFlushed(normalPath(dir));
  return result;
}

std::string PowerLossHost::resolvePath(const std::string& path) {
  return target_.resolvePath(path);
}
bool PowerLossHost::fileExists(const std::string& path) { return target_.fileExists(path); }
bool PowerLossHost::directoryExists(const std::string& path) {
  return target_.directoryExists(path);
}
std::int64_t PowerLossHost::fileSize(const std::string& path) { return target_.fileSize(path); }
IoResult PowerLossHost::findFiles(const std::string& dir, std::string_view pattern,
                                  std::vector<std::string>& names) {
  return target_.findFiles(dir, pattern, names);
}
IoResult PowerLossHost::listFiles(const std::string& dir, std::string_view pattern,
                                  std::vector<std::string>& names) {
  return target_.listFiles(dir, pattern, names);
}
bool PowerLossHost::fileIdentity(const std::string& path, FileIdentity& id) {
  return target_.fileIdentity(path, id);
}
bool PowerLossHost::isWritable(const std::string& path) { return target_.isWritable(path); }
std::string PowerLossHost::hostName() { return target_.hostName(); }
std::int64_t PowerLossHost::processId() { return target_.processId(); }
bool PowerLossHost::processRunning(std::int64_t pid) { return target_.processRunning(pid); }
LocalTime PowerLossHost::now() { return target_.now(); }
void PowerLossHost::sleepMilliseconds(unsigned milliseconds) {
  target_.sleepMilliseconds(milliseconds);
}
std::string PowerLossHost::programPath() { return target_.programPath(); }
std::string PowerLossHost::absolutePath(const std::string& path) {
  return target_.absolutePath(path);
}
void PowerLossHost::writeConsole(std::string_view bytes) { target_.writeConsole(bytes); }
void PowerLossHost::writeErrorConsole(std::string_view bytes) {
  target_.writeErrorConsole(bytes);
}
bool PowerLossHost::consoleIsTerminal() { return target_.consoleIsTerminal(); }
bool PowerLossHost::consoleIsUtf8() { return target_.consoleIsUtf8(); }

}  // namespace tavrino::testing
