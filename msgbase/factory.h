// The factory: makes the message base an area identifier names, with the
// format table (format_registry.h), which says what an identifier is:
//   J  path and base name of a JAM base, without extension
//   S  path and base name of a Squish base
//   F  the directory of a Fido *.MSG area
//   H  three digits of board number, then the Hudson base directory
//   E  four digits of area number, then the Ezycom base directory
// The whole location reaches the format.

#ifndef TAVRINO_MSGBASE_FACTORY_H_
#define TAVRINO_MSGBASE_FACTORY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/host.h"
#include "base/short_text.h"
#include "msgbase/format_registry.h"
#include "msgbase/message_base.h"

namespace tavrino {

// The length a location once was cut to.  Locations are handed to the
// formats whole now; a format whose stored record holds a location keeps
// what fits its field there, and nothing else.
inline constexpr std::size_t kMaxLocationLength = 128;

// Keeps the open files of message bases from one handle to the next while
// it lives: a run that stores many messages into one base opens its files
// once.  Each handle still opens, saves and closes as always; a format that
// takes part hands its files to the current cache at closeBase and takes
// them back at openBase, and checks under its lock that they are still the
// files of its base (another program may have replaced them meanwhile).
// One cache is current at a time (the latest made that still lives);
// destroying one closes every file it holds.
class OpenFileCache {
 public:
  OpenFileCache();
  ~OpenFileCache();
  OpenFileCache(const OpenFileCache&) = delete;
  OpenFileCache& operator=(const OpenFileCache&) = delete;

  // The current cache, or nullptr.
  static OpenFileCache* current();
  // Moves the files kept under key into files; false when none are kept.
  bool take(const std::string& key, std::vector<std::unique_ptr<File>>& files);
  // Keeps files under key (files kept there before are closed).
  void keep(const std::string& key, std::vector<std::unique_ptr<File>> files);

  // What a format found out about a base and need not look at again while
  // the cache lives (the counts it found right for the files' sizes, say):
  // numbers of its own under key, replacing those before.  nullptr when
  // none are kept.  Notes die with the cache, so none outlives the run
  // that made it.
  void setNote(const std::string& key, std::vector<std::uint64_t> note);
  const std::vector<std::uint64_t>* note(const std::string& key) const;
  void forgetNote(const std::string& key);

 private:
  OpenFileCache* previous_;
  std::unordered_map<std::string, std::vector<std::unique_ptr<File>>> files_;
  std::unordered_map<std::string, std::vector<std::uint64_t>> notes_;
};

// Creates the object for the identifier's format (its row's make), gives
// it its location and the settings; the base is not opened.  False (and an
// empty handle) for a letter no row has.
[[nodiscard]] bool makeMessageBase(Host& host, BaseHandle& handle, const ShortText& identifier,
                                   const BaseSettings& settings = {});
// makeMessageBase, then openBase; on any failure the handle is empty.
[[nodiscard]] bool openMessageBase(Host& host, BaseHandle& handle, const ShortText& identifier,
                                   const BaseSettings& settings = {});
// closeBase, then disposes the object whatever closeBase returned; true when
// closeBase returned 0.  False for an empty handle.
[[nodiscard]] bool closeMessageBase(BaseHandle& handle);
// Destroys the object, if any, and empties the handle.
void disposeMessageBase(BaseHandle& handle);

}  // namespace tavrino

#endif  // TAVRINO_MSGBASE_FACTORY_H_
