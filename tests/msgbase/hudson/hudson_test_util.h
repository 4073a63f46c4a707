// Helpers of the Hudson tests: a scratch directory with a host on a fixed
// clock, bases on chosen boards, byte builders for hand-written records and
// a look at a directory's five files as one consistent whole.

#ifndef TAVRINO_TESTS_MSGBASE_HUDSON_HUDSON_TEST_UTIL_H_
#define TAVRINO_TESTS_MSGBASE_HUDSON_HUDSON_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/host.h"
#include "msgbase/hudson/hudson_base.h"
#include "tests/support/fault_host.h"
#include "tests/support/hex.h"
#include "tests/support/scratch_dir.h"

namespace tavrino::testing {

// A length-prefixed text field of width bytes, zeros after the text.
inline std::string counted(std::size_t width, std::string_view text) {
  std::string field(1, static_cast<char>(text.size()));
  field += text;
  field.resize(width, '\0');
  return field;
}

// A text block: length byte, the characters, zeros to 256 bytes.
inline std::string block(std::string_view chars, std::size_t length) {
  std::string b(1, static_cast<char>(length));
  b += chars;
  b.resize(256, '\0');
  return b;
}
inline std::string block(std::string_view chars) { return block(chars, chars.size()); }

inline std::uint16_t le16At(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The current message's text, character by character.
inline std::string wholeText(HudsonBase& base) {
  std::string text;
  base.restartText();
  for (char c = base.nextTextChar(); !base.textEnded(); c = base.nextTextChar()) text += c;
  return text;
}

class HudsonFixture : public ::testing::Test {
 protected:
  HudsonFixture() : host_(systemHost()) { host_.setTime(LocalTime{{2026, 3, 7, 9, 5, 0}, 0}); }

  // The location of board in directory dir (the scratch directory itself
  // when dir is empty).
  std::string locationOf(int board, std::string_view dir = "") const {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", board);
    return digits + (dir.empty() ? dir_.path() + sub_ : std::string(dir));
  }

  std::unique_ptr<HudsonBase> makeBase(int board, std::string_view dir = "") {
    auto base = std::make_unique<HudsonBase>(host_);
    base->setLocation(ShortText(locationOf(board, dir)));
    return base;
  }

  // Opened (and created when the directory holds no base).
  std::unique_ptr<HudsonBase> openBoard(int board, std::string_view dir = "") {
    auto base = makeBase(board, dir);
    EXPECT_EQ(base->openBase(), 0);
    return base;
  }

  static ResultCode saveSimple(HudsonBase& base, const ShortText& to, const ShortText& text,
                               std::uint16_t kind = kAreaKindLocal, bool exportPending = false) {
    base.beginNewMessage();
    base.setSenderName("Tester");
    base.setRecipientName(to);
    base.setSubject("Subject");
    base.appendLine(text);
    base.setAreaKind(kind);
    base.setExportPending(exportPending);
    return base.saveMessage();
  }

  std::string readFile(std::string_view name) const { return dir_.read(sub_ + std::string(name)); }
  // The file of that name under any case.
  std::string readAnyCase(std::string_view name) {
    return dir_.read(sub_ + baseNameOf(host_.resolvePath(dir_.file(sub_ + std::string(name)))));
  }

  // The checks every other program of the directory makes before it
  // trusts the base: the five files present, the info record whole, the
  // three record files of one length, and the counters equal to the
  // records (messages not deleted, in all and per board).
  void expectConsistent() {
    const std::string info = readAnyCase("msginfo.bbs");
    const std::string index = readAnyCase("msgidx.bbs");
    const std::string toIndex = readAnyCase("msgtoidx.bbs");
    const std::string headers = readAnyCase("msghdr.bbs");
    ASSERT_TRUE(host_.fileExists(dir_.file(sub_ + "msgtxt.bbs")));
    ASSERT_EQ(info.size(), 406u);
    ASSERT_EQ(index.size() % 3, 0u);
    const std::size_t records = index.size() / 3;
    EXPECT_EQ(toIndex.size(), records * 36);
    EXPECT_EQ(headers.size(), records * 187);
    std::size_t live = 0;
    std::uint16_t highest = 0;
    std::uint16_t perBoard[201] = {};
    for (std::size_t r = 0; r < records; ++r) {
      const std::uint16_t number = le16At(index, 3 * r);
      if (number == 0xFFFF) continue;
      ++live;
      highest = std::max(highest, number);
      ++perBoard[static_cast<unsigned char>(index[3 * r + 2])];
    }
    EXPECT_EQ(le16At(info, 4), live);
    EXPECT_GE(le16At(info, 2), highest);
    for (int b = 1; b <= 200; ++b) {
      EXPECT_EQ(le16At(info, 6 + 2 * static_cast<std::size_t>(b - 1)), perBoard[b]) << "board " << b;
    }
  }

  ScratchDir dir_;
  // The directory of the base within dir_ ("" or ending in "/"), for tests
  // that need a fresh one for each case.
  std::string sub_;
  FaultHost host_;
};

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_MSGBASE_HUDSON_HUDSON_TEST_UTIL_H_
