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

  // Makes room for count texts of about textBytes bytes in all, so that
  // filling the set does not grow it step by step.
  void reserve(std::size_t count, std::size_t textBytes) {
    texts_.reserve(textBytes);
    while ((count + 1) * 2 > slots_.size()) grow();
  }

  // Adds text; false when it was there already.
  bool insert(std::string_view text) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t hash = hashOf(text);
    Slot* slot = find(text, hash);
    if (slot->used()) return false;
    slot->hash = hash;
    slot->place = static_cast<std::uint64_t>(texts_.size()) << kLengthBits |
                  static_cast<std::uint64_t>(text.size());
    texts_.append(text);
    ++count_;
    return true;
  }

  bool contains(std::string_view text) const {
    if (slots_.empty()) return false;
    return const_cast<TagSet*>(this)->find(text, hashOf(text))->used();
  }

  // Takes text out again; false when it was not there.  (Its bytes stay in
  // the buffer until clear.)
  bool erase(std::string_view text) {
    if (slots_.empty()) return false;
    Slot* slot = find(text, hashOf(text));
    if (!slot->used()) return false;
    // Later slots of the same run move up, so that no lookup stops early
    // at the hole.
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = static_cast<std::size_t>(slot - slots_.data());
    for (std::size_t i = (hole + 1) & mask; slots_[i].used(); i = (i + 1) & mask) {
      const std::size_t home = slots_[i].hash & mask;
      // Whether home lies cyclically in (hole, i]: then the entry stays.
      const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
      if (!stays) {
        slots_[hole] = slots_[i];
        hole = i;
      }
    }
    slots_[hole] = Slot{};
    --count_;
    return true;
  }

 private:
  // 16 bytes: the hash, and where the text lies in the buffer (its start
  // in the high 40 bits, its length in the low 24).
  static constexpr unsigned kLengthBits = 24;
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t place = kEmpty;
    bool used() const { return place != kEmpty; }
    std::size_t start() const { return static_cast<std::size_t>(place >> kLengthBits); }
    std::size_t length() const {
      return static_cast<std::size_t>(place & ((std::uint64_t{1} << kLengthBits) - 1));
    }
  };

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
      if (slot.hash == hash &&
          std::string_view(texts_).substr(slot.start(), slot.length()) == text) {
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
