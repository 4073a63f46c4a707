// A small Squish base laid out by hand from the published layout, as other
// software leaves it: message 1 (to All), a removed message in a 300-byte
// free frame, message 3 (to Sysop) with control information in its frame;
// a base header length of 256 or 0, a frame header length of 28, 0 or 32
// (kLayouts).  HandBase holds the bytes of .SQD (sqd) and .SQI (sqi).

#ifndef TAVRINO_TESTS_MSGBASE_SQUISH_SQUISH_KNOWN_BASE_H_
#define TAVRINO_TESTS_MSGBASE_SQUISH_SQUISH_KNOWN_BASE_H_

#include <cstdint>
#include <string>

#include "tests/msgbase/squish/squish_test_util.h"
#include "tests/support/hex.h"

namespace tavrino::testing {

inline constexpr std::uint32_t kWritten1999 = 0xBF60279F;  // 1999-12-31 23:59:00
inline constexpr std::uint32_t kNow = 0x390558A6;         // 2024-05-06 07:08:10
inline constexpr const char* kDateText1999 = "31 Dec 99  23:59:00";

struct Layout {
  const char* name;
  std::uint16_t headerField;  // as stored; 0 stands for 256
  std::uint16_t frameField;   // as stored; 0 stands for 28
  std::uint32_t frameHeaderLength() const { return frameField == 0 ? 28 : frameField; }
};

inline std::string frameHeader(const Layout& layout, std::uint32_t next, std::uint32_t previous,
                        std::uint32_t frameLength, std::uint32_t messageLength,
                        std::uint32_t controlLength, std::uint16_t type) {
  return fromHex("53 44 AE AF") + le32(next) + le32(previous) + le32(frameLength) +
         le32(messageLength) + le32(controlLength) + le16(type) + le16(0) +
         std::string(layout.frameHeaderLength() - 28, '\0');
}

// Message 1 (to All), a removed message in a 300-byte free frame, message 3
// (to Sysop) with control information.
struct HandBase {
  explicit HandBase(const Layout& shape) : layout(shape) {
    const std::uint32_t fhl = layout.frameHeaderLength();
    f2 = f1 + fhl + 245;
    f3 = f2 + fhl + 300;
    end = f3 + fhl + 290;
    HandHeader m1{.attributes = 0x100, .from = "Sysop", .to = "All", .subject = "First",
                  .written = kWritten1999, .arrived = kNow, .dateText = kDateText1999};
    HandHeader gone{.from = "Sysop", .to = "Bob", .subject = "Removed", .written = kWritten1999, .dateText = ""};
    HandHeader m3{.attributes = 0x1, .from = "Other", .to = "Sysop", .subject = "Third",
                  .written = kNow, .arrived = kNow, .replyTo = 1, .dateText = ""};
    const std::string control = std::string("\x01MSGID: 2:5020/1 12345678\x01PID: Other 1.0") + '\0';
    sqd = header(2, 4, f3, f2, f2) +
          frameHeader(layout, f3, 0, 245, 245, 0, 0) + m1.bytes() + std::string("Hello\r") + '\0' +
          frameHeader(layout, 0, 0, 300, 244, 0, 1) + field(gone.bytes() + "Gone\r", 300) +
          frameHeader(layout, 0, f1, 290, 290, 41, 0) + m3.bytes() + control + "Body text\r" + '\0';
    EXPECT_EQ(sqd.size(), end);
    sqi = le32(f1) + le32(1) + le32(0x682C) + le32(f3) + le32(3) + le32(0x7B0A60);
  }

  // As stored; a frame header length stored as 0 is written back as the
  // length it stands for.
  std::string header(std::uint32_t count, std::uint32_t nextId, std::uint32_t last,
                     std::uint32_t firstFree, std::uint32_t lastFree,
                     bool rewritten = false) const {
    return le16(layout.headerField) + le16(0) + le32(count) + le32(count) + le32(0) + le32(0) +
           le32(nextId) + field("HAND", 80) + le32(f1) + le32(last) + le32(firstFree) +
           le32(lastFree) + le32(end) + le32(0) + le16(0) +
           le16(static_cast<std::uint16_t>(rewritten ? layout.frameHeaderLength() : layout.frameField)) +
           std::string(124, '\0');
  }

  Layout layout;
  std::uint32_t f1 = 256;
  std::uint32_t f2 = 0;
  std::uint32_t f3 = 0;
  std::uint32_t end = 0;
  std::string sqd;
  std::string sqi;
};

inline const Layout kLayouts[] = {
    {"published lengths", 256, 28},
    {"lengths stored as 0", 0, 0},
    {"a longer frame header", 256, 32},
};

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_MSGBASE_SQUISH_SQUISH_KNOWN_BASE_H_
