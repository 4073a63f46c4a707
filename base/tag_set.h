// A set of short texts (area tags) for many lookups: one flat table of
// 64-bit hashes and positions, the texts themselves one after another in
// one buffer.  A lookup compares hashes first and the text only on a hash
// match; inserting costs no allocation of its own.

#ifndef TAVRINO_BASE_TAG_SET_H_
#define TAVRINO_BASE_TAG_SET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrino {

class TagSet {
 public:
  void clear() {
    slots_.clear();
    texts_.clear();
    count_ = 0;
  }
  std::size_t size() const { return count_; }

  // Adds text; false when it was there already.
  bool insert(std::string_view text) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t hash = hashOf(text);
    Slot* slot = find(text, hash);
    if (slot->used()) return false;
    slot->hash = hash;
    slot->start = texts_.size();
    slot->length = static_cast<std::uint32_t>(text.size());
    texts_.append(text);
    ++count_;
    return true;
  }

  bool contains(std::string_view text) const {
    if (slots_.empty()) return false;
    return const_cast<TagSet*>(this)->find(text, hashOf(text))->used();
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t start = 0;
    std::uint32_t length = kEmpty;
    bool used() const { return length != kEmpty; }
  };
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

  // FNV-1a, with a final mix so that the low bits (the slot) depend on
  // every byte.
  static std::uint64_t hashOf(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : text) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
  }

  // The slot holding text, or the empty slot where it belongs.
  Slot* find(std::string_view text, std::uint64_t hash) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (!slot.used()) return &slot;
      if (slot.hash == hash && std::string_view(texts_).substr(slot.start, slot.length) == text) {
        return &slot;
      }
    }
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (!slot.used()) continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].used()) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::string texts_;
  std::size_t count_ = 0;
};

}  // namespace tavrino

#endif  // TAVRINO_BASE_TAG_SET_H_
