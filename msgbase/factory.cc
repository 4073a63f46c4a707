#include "msgbase/factory.h"


namespace tavrino {

namespace {
OpenFileCache* gCurrentCache = nullptr;
}  // namespace

OpenFileCache::OpenFileCache() : previous_(gCurrentCache) { gCurrentCache = this; }

OpenFileCache::~OpenFileCache() {
  // Caches usually go in the reverse order of their making; one that goes
  // earlier is taken out of the chain, so that no later one points at it.
  if (gCurrentCache == this) {
    gCurrentCache = previous_;
  } else {
    for (OpenFileCache* cache = gCurrentCache; cache != nullptr; cache = cache->previous_) {
      if (cache->previous_ == this) {
        cache->previous_ = previous_;
        break;
      }
    }
  }
  // The files close as the map goes; their results have nobody to go to,
  // as every write to them was checked when it was made.
}

OpenFileCache* OpenFileCache::current() { return gCurrentCache; }

bool OpenFileCache::take(const std::string& key, std::vector<std::unique_ptr<File>>& files) {
  const auto it = files_.find(key);
  if (it == files_.end()) return false;
  files = std::move(it->second);
  files_.erase(it);
  return true;
}

void OpenFileCache::keep(const std::string& key, std::vector<std::unique_ptr<File>> files) {
  files_[key] = std::move(files);
}

void OpenFileCache::setNote(const std::string& key, std::vector<std::uint64_t> note) {
  notes_[key] = std::move(note);
}

const std::vector<std::uint64_t>* OpenFileCache::note(const std::string& key) const {
  const auto it = notes_.find(key);
  return it == notes_.end() ? nullptr : &it->second;
}

void OpenFileCache::forgetNote(const std::string& key) { notes_.erase(key); }

bool makeMessageBase(Host& host, BaseHandle& handle, const ShortText& identifier,
                     const BaseSettings& settings) {
  handle.reset();
  if (identifier.empty()) return false;
  const MessageBaseFormat* format = messageBaseFormat(identifier[0]);
  if (format == nullptr) return false;
  BaseHandle base = format->make(host, settings);
  if (!base) return false;
  // The whole rest of the identifier: a location cut short names another
  // base.
  base->setLocation(identifier.substr(1));
  handle = std::move(base);
  return true;
}

bool openMessageBase(Host& host, BaseHandle& handle, const ShortText& identifier,
                     const BaseSettings& settings) {
  if (!makeMessageBase(host, handle, identifier, settings)) return false;
  if (handle->openBase() != 0) {
    handle.reset();
    return false;
  }
  return true;
}

bool closeMessageBase(BaseHandle& handle) {
  if (!handle) return false;
  const bool closed = handle->closeBase() == 0;
  handle.reset();
  return closed;
}

void disposeMessageBase(BaseHandle& handle) { handle.reset(); }

}  // namespace tavrino
