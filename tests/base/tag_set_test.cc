#include "base/tag_set.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace tavrino {
namespace {

// Against the standard set, through growth: every text added is found,
// nothing else is, and a second insert of a text is refused.
TEST(TagSet, AgreesWithAPlainSetThroughGrowth) {
  TagSet tags;
  std::unordered_set<std::string> model;
  EXPECT_FALSE(tags.contains(""));
  for (int i = 0; i < 5000; ++i) {
    // Texts that share long prefixes and lengths, the empty text among them.
    const std::string text = i == 0 ? "" : "AREA." + std::to_string(i * 7919 % 3000);
    EXPECT_EQ(tags.insert(text), model.insert(text).second) << text;
    if (i % 97 == 0) {
      for (int k = 0; k < 3100; k += 13) {
        const std::string probe = "AREA." + std::to_string(k);
        ASSERT_EQ(tags.contains(probe), model.contains(probe)) << probe;
      }
    }
  }
  EXPECT_EQ(tags.size(), model.size());
  // Taking texts out keeps every other one findable.
  for (int k = 0; k < 3000; k += 3) {
    const std::string text = "AREA." + std::to_string(k);
    EXPECT_EQ(tags.erase(text), model.erase(text) == 1) << text;
  }
  EXPECT_FALSE(tags.erase("AREA.0"));
  for (int k = 0; k < 3100; ++k) {
    const std::string probe = "AREA." + std::to_string(k);
    ASSERT_EQ(tags.contains(probe), model.contains(probe)) << probe;
  }
  EXPECT_EQ(tags.size(), model.size());
  EXPECT_TRUE(tags.contains(""));
  EXPECT_FALSE(tags.contains("AREA"));
  EXPECT_FALSE(tags.contains("AREA.1 "));
  // Lengths past one byte, bytes 0 inside, and texts that differ only in
  // their last byte.
  const std::string longer(300, 'L');
  const std::string withZero("A\0B", 3);
  EXPECT_TRUE(tags.insert(longer));
  EXPECT_TRUE(tags.insert(longer.substr(0, 299) + "M"));
  EXPECT_TRUE(tags.insert(withZero));
  EXPECT_TRUE(tags.contains(longer));
  EXPECT_FALSE(tags.contains(longer.substr(0, 256)));
  EXPECT_TRUE(tags.contains(withZero));
  EXPECT_FALSE(tags.contains("A"));
  tags.clear();
  EXPECT_EQ(tags.size(), 0u);
  EXPECT_FALSE(tags.contains("AREA.1"));
  EXPECT_TRUE(tags.insert("AREA.1"));
}

// A set made its full size at once takes every text once.
TEST(TagSet, ReservedSetHoldsEveryText) {
  TagSet tags;
  tags.reserve(20'000, 20'000 * 12);
  for (int i = 0; i < 20'000; ++i) ASSERT_TRUE(tags.insert("NEW" + std::to_string(i)));
  for (int i = 0; i < 20'000; ++i) ASSERT_FALSE(tags.insert("NEW" + std::to_string(i)));
  EXPECT_EQ(tags.size(), 20'000u);
  EXPECT_FALSE(tags.contains("NEW20000"));
}

}  // namespace
}  // namespace tavrino
