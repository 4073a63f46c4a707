// Walkers over the bytes of a binary record, field by field: each call
// encodes (or decodes) one little-endian field and moves on by its size, so
// that a record's offsets follow from the order and sizes of its fields.

#ifndef TAVRINO_BASE_FIELD_CODING_H_
#define TAVRINO_BASE_FIELD_CODING_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/coding.h"

namespace tavrino {

class FieldWriter {
 public:
  explicit FieldWriter(std::uint8_t* dst) : p_(dst) {}
  void u16(std::uint16_t v) {
    encodeFixed16(p_, v);
    p_ += 2;
  }
  void u32(std::uint32_t v) {
    encodeFixed32(p_, v);
    p_ += 4;
  }
  template <std::size_t N>
  void bytes(const std::array<std::uint8_t, N>& a) {
    p_ = std::copy(a.begin(), a.end(), p_);
  }

 private:
  std::uint8_t* p_;
};

class FieldReader {
 public:
  explicit FieldReader(const std::uint8_t* src) : p_(src) {}
  std::uint16_t u16() {
    const std::uint16_t v = decodeFixed16(p_);
    p_ += 2;
    return v;
  }
  std::uint32_t u32() {
    const std::uint32_t v = decodeFixed32(p_);
    p_ += 4;
    return v;
  }
  template <std::size_t N>
  void bytes(std::array<std::uint8_t, N>& a) {
    std::copy(p_, p_ + N, a.begin());
    p_ += N;
  }

 private:
  const std::uint8_t* p_;
};

}  // namespace tavrino

#endif  // TAVRINO_BASE_FIELD_CODING_H_
