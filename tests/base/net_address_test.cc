/*
 * Checks the conversions between NetAddress values and their text form. parseAddress fills gaps
 * from given defaults and reports whether the required parts were readable, while splitAddress
 * takes no defaults and turns what it cannot read into 0. Both parsing tests compare through
 * addressText, so they rely on the first test, which fixes how an address is printed.
 */
#include "base/net_address.h"

#include <gtest/gtest.h>

namespace tavrino {
namespace {

TEST(NetAddressTest, TextOmitsPointZeroAndPrintsUnsigned) {
  EXPECT_EQ(addressText({2, 450, 1, 0}).str(), "2:450/1");
  EXPECT_EQ(addressText({2, 450, 1, 4}).str(), "2:450/1.4");
  EXPECT_EQ(addressText({65535, 65535, 65535, 65535}).str(), "65535:65535/65535.65535");
  EXPECT_EQ(addressText({0, 0, 0, 0}).str(), "0:0/0");
}

TEST(NetAddressTest, ParseAddressTakesMissingPartsFromDefaults) {
  const NetAddress defaults{2, 400, 99, 7};
  struct Case {
    const char* text;
    NetAddress expected;
    bool ok;
  };
  const Case cases[] = {
      {"450/1", {2, 450, 1, 0}, true},  // the point never comes from defaults
      {"1", {2, 400, 1, 0}, true},
      {"", {2, 400, 99, 0}, true},
      {"2:450/1.4@fidonet", {2, 450, 1, 4}, true},
      {"  2:450/1.4 @ fido net ", {2, 450, 1, 4}, true},
      {" 3 : 450 / 1 . 4 ", {3, 450, 1, 4}, true},
      {"2:450/", {2, 450, 99, 0}, true},
      {"2:450/.5", {2, 450, 99, 5}, true},
      {"2:4x0/1", {2, 0, 1, 0}, false},
      {"2:450/1.x", {2, 450, 1, 0}, true},  // a bad point is only dropped
      {":450/1", {0, 450, 1, 0}, false},
      {"2:/1", {2, 0, 1, 0}, false},
      {"2:450/x", {2, 450, 0, 0}, false},
      {"x:y/z.4", {0, 0, 0, 4}, false},
      {"$10:-1/70000", {16, 65535, 4464, 0}, true},  // low 16 bits, no range test
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // None of these four values is expected in any row, so a part that parseAddress left unwritten
    // would show up, also in the rows that fail.
    NetAddress out{11, 22, 33, 44};
    EXPECT_EQ(parseAddress(ShortText(c.text), defaults, out), c.ok);
    EXPECT_EQ(addressText(out).str(), addressText(c.expected).str());
  }
}

TEST(NetAddressTest, SplitAddressReadsCompleteAddressesStrictly) {
  const std::pair<const char*, NetAddress> cases[] = {
      {"2:450/1", {2, 450, 1, 0}},
      {"2:450/1.4", {2, 450, 1, 4}},
      {"2:450/x", {2, 450, 0, 0}},
      {"2:450/1 ", {2, 450, 0, 0}},  // a trailing space spoils the number
      {"2:450/1.4 ", {2, 450, 1, 0}},
      {" 2: 450/ 1. 4", {2, 450, 1, 4}},  // leading spaces are skipped
      {"2:65537/$FFFF", {2, 1, 65535, 0}},
      {"2:450/1.4@fidonet", {2, 450, 1, 0}},
      {"450/1", {0, 450, 1, 0}},  // without ":" the zone is 0
      {"", {0, 0, 0, 0}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    // No success flag comes back, so a bad net in the text and a real 0 look alike to the caller.
    // Numbers wrap at 16 bits here too: 65537 becomes 1.
    const NetAddress got = splitAddress(ShortText(text));
    EXPECT_EQ(addressText(got).str(), addressText(expected).str());
  }
}

}  // namespace
}  // namespace tavrino
