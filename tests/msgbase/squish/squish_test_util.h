// Helpers of the Squish tests: a fixture with a scratch directory and a host
// on a fixed clock, and the pieces from which the tests write stored bytes
// by hand: little-endian numbers and zero-padded text fields.

#ifndef TAVRINO_TESTS_MSGBASE_SQUISH_SQUISH_TEST_UTIL_H_
#define TAVRINO_TESTS_MSGBASE_SQUISH_SQUISH_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/host.h"
#include "msgbase/squish/squish_base.h"
#include "tests/support/fault_host.h"
#include "tests/support/hex.h"
#include "tests/support/scratch_dir.h"

namespace tavrino::testing {

inline std::string le16(std::uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

inline std::string le32(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
          static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

// text followed by zeros up to size bytes.
inline std::string field(std::string_view text, std::size_t size) {
  std::string bytes(text.substr(0, size));
  bytes.resize(size, '\0');
  return bytes;
}

// A 238-byte message header written from the layout, field by field.
struct HandHeader {
  std::uint32_t attributes = 0;
  std::string from;
  std::string to;
  std::string subject;
  std::string orig = std::string(8, '\0');
  std::string dest = std::string(8, '\0');
  std::uint32_t written = 0;
  std::uint32_t arrived = 0;
  std::uint32_t replyTo = 0;
  std::uint32_t firstReply = 0;
  std::string dateText;

  std::string bytes() const {
    std::string b = le32(attributes) + field(from, 36) + field(to, 36) + field(subject, 72) + orig +
                    dest + le32(written) + le32(arrived) + le16(0) + le32(replyTo) +
                    le32(firstReply) + std::string(32, '\0') + le32(0) + field(dateText, 20);
    EXPECT_EQ(b.size(), 238u);
    return b;
  }
};

// Saves a message with the fixed date 12-31-99 23:59; saveMessage's result.
inline ResultCode saveTestMessage(SquishBase& base, const ShortText& to, const ShortText& subject,
                                  const std::string& text) {
  base.beginNewMessage();
  base.setSenderName("Tester");
  base.setRecipientName(to);
  base.setSubject(subject);
  base.setDateText("12-31-99");
  base.setTimeText("23:59");
  for (const char c : text) base.appendChar(c);
  return base.saveMessage();
}

class SquishFixture : public ::testing::Test {
 protected:
  SquishFixture() : host_(systemHost()) { host_.setTime(LocalTime{{2024, 5, 6, 7, 8, 10}, 0}); }

  std::string pathOf(std::string_view name) const { return dir_.file(name); }

  std::unique_ptr<SquishBase> makeBase(std::string_view name) {
    auto base = std::make_unique<SquishBase>(host_);
    base->setLocation(ShortText(pathOf(name)));
    return base;
  }

  std::unique_ptr<SquishBase> createAndOpen(std::string_view name, std::uint16_t maxMessages = 0) {
    auto base = makeBase(name);
    EXPECT_EQ(base->createBase(maxMessages, 0), 0);
    EXPECT_EQ(base->openBase(), 0);
    return base;
  }

  std::unique_ptr<SquishBase> openExisting(std::string_view name) {
    auto base = makeBase(name);
    EXPECT_EQ(base->openBase(), 0);
    return base;
  }

  static ResultCode saveSimple(SquishBase& base, const ShortText& to, const ShortText& subject,
                               const std::string& text = "Text\r") {
    return saveTestMessage(base, to, subject, text);
  }

  // The subjects of the messages in index order.
  static std::vector<std::string> subjects(SquishBase& base) {
    std::vector<std::string> found;
    for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
      base.loadHeader();
      found.push_back(base.getSubject().str());
    }
    return found;
  }

  std::string readFile(std::string_view name) const { return dir_.read(name); }

  ScratchDir dir_;
  FaultHost host_;
};

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_MSGBASE_SQUISH_SQUISH_TEST_UTIL_H_
