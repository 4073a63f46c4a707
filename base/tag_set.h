// A set of short texts (area tags) for many lookups: one flat table of
// 8-byte slots (part of each text's 64-bit hash, and where the text lies),
// the texts themselves one after another in one buffer, each behind its
// length.  A lookup compares hashes first and the text only on a hash
// match; inserting costs no allocation of its own.  The slots are small so
// that the table of a large area file stays in the processor's cache.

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
  // Texts are kept up to this length (a tag is at most 255 characters).
  static constexpr std::size_t kMaxText = 0xFFFF;

  void clear() {
    slots_.clear();
    texts_.clear();
    count_ = 0;
  }
  std::size_t size() const { return count_; }

  // Makes room for count texts of about textBytes bytes in all, so that
  // filling the set does not grow it step by step.
  void reserve(std::size_t count, std::size_t textBytes) {
    texts_.reserve(textBytes + 2 * count);
    while (full(count)) grow();
  }

  // Adds text (cut to kMaxText); false when it was there already.
  bool insert(std::string_view text) {
    text = text.substr(0, kMaxText);
    // The buffer's offsets are 32 bits wide: a set that would pass them
    // takes no more texts.
    if (texts_.size() + 2 + text.size() > kNoText) return false;
    if (full(count_ + 1)) grow();
    const std::uint64_t hash = hashOf(text);
    Slot* slot = find(text, hash);
    if (slot->used()) return false;
    slot->check = checkOf(hash);
    slot->place = static_cast<std::uint32_t>(texts_.size()) + 1;
    texts_.push_back(static_cast<char>(text.size() & 0xFF));
    texts_.push_back(static_cast<char>(text.size() >> 8));
    texts_.append(text);
    ++count_;
    return true;
  }

  bool contains(std::string_view text) const {
    if (slots_.empty()) return false;
    text = text.substr(0, kMaxText);
    return const_cast<TagSet*>(this)->find(text, hashOf(text))->used();
  }

  // Takes text out again; false when it was not there.  (Its bytes stay in
  // the buffer until clear.)
  bool erase(std::string_view text) {
    if (slots_.empty()) return false;
    text = text.substr(0, kMaxText);
    Slot* slot = find(text, hashOf(text));
    if (!slot->used()) return false;
    // Later slots of the same run move up, so that no lookup stops early
    // at the hole.
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = static_cast<std::size_t>(slot - slots_.data());
    for (std::size_t i = (hole + 1) & mask; slots_[i].used(); i = (i + 1) & mask) {
      const std::size_t home = homeOf(slots_[i]) & mask;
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
  static constexpr std::uint64_t kNoText = 0xFFFFFFFF;

  // The high half of the hash, to compare, and 1 + the position of the
  // text's length in the buffer (0: the slot is empty).  The low half of
  // the hash picks the home slot; it is read back from the text when the
  // table grows.
  struct Slot {
    std::uint32_t check = 0;
    std::uint32_t place = 0;
    bool used() const { return place != 0; }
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
  static std::uint32_t checkOf(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash >> 32);
  }

  std::string_view textOf(const Slot& slot) const {
    const std::size_t at = slot.place - 1;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(texts_[i]); };
    const std::size_t length = byte(at) | static_cast<std::size_t>(byte(at + 1)) << 8;
    return std::string_view(texts_).substr(at + 2, length);
  }
  std::size_t homeOf(const Slot& slot) const {
    return static_cast<std::size_t>(hashOf(textOf(slot)));
  }

  // Up to 7 of every 10 slots are used: with 8-byte slots the probes of a
  // lookup mostly stay within one cache line.
  bool full(std::size_t count) const { return count * 10 > slots_.size() * 7; }

  // The slot holding text, or the empty slot where it belongs.
  Slot* find(std::string_view text, std::uint64_t hash) {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t check = checkOf(hash);
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (!slot.used()) return &slot;
      if (slot.check == check && textOf(slot) == text) return &slot;
    }
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (!slot.used()) continue;
      std::size_t i = homeOf(slot) & mask;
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
