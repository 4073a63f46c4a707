// A walk over a large Fido directory lists it a few times, not once per
// message; messages added above during a forward walk are still reached,
// and files named in capitals are read under their own names.

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/host.h"
#include "msgbase/fido/fido_base.h"
#include "tests/msgbase/fido/fido_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/scratch_dir.h"

namespace tavrino {
namespace {

using testing::FaultHost;
using testing::FaultOp;
using testing::RawMessage;
using testing::rawMessageBytes;
using testing::ScratchDir;

class FidoScan : public ::testing::Test {
 protected:
  FidoScan() : host_(systemHost()) {
    // Counts the directory listings and fails none.
    host_.addFault({FaultOp::kFindFiles, "", INT_MAX, false});
  }

  void put(int number, const char* extension = ".msg") {
    RawMessage m;
    m.to = "Reader " + std::to_string(number);
    m.text = std::string("Text\r") + '\0';
    dir_.write(std::to_string(number) + extension, rawMessageBytes(m));
  }

  std::vector<std::int32_t> walkForward(FidoBase& base) {
    std::vector<std::int32_t> numbers;
    for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
      base.loadHeader();
      numbers.push_back(base.getMessageNumber());
    }
    return numbers;
  }

  ScratchDir dir_;
  FaultHost host_;
};

TEST_F(FidoScan, AWalkListsTheDirectoryAFewTimes) {
  for (int n = 1; n <= 200; ++n) put(n);
  FidoBase base(host_);
  base.setLocation(dir_.path());
  EXPECT_EQ(walkForward(base).size(), 200u);
  // One listing to start, one at the end to look for messages added since.
  EXPECT_EQ(host_.callsSeen(0), 2);
  std::vector<std::int32_t> backward;
  for (base.scanFrom(200); base.scanFound(); base.scanBackward()) {
    backward.push_back(base.getScanPosition());
  }
  EXPECT_EQ(backward.size(), 200u);
  EXPECT_EQ(backward.front(), 200);
  EXPECT_LE(host_.callsSeen(0), 4);
}

TEST_F(FidoScan, MessagesAddedDuringAWalkAreReachedAndRemovedOnesPassedOver) {
  put(2);
  put(5);
  FidoBase base(host_);
  base.setLocation(dir_.path());
  base.scanFrom(1);
  ASSERT_EQ(base.getMessageNumber(), 2);
  put(9);
  base.scanForward();
  EXPECT_EQ(base.getMessageNumber(), 5);
  ASSERT_EQ(base.removeMessage(), 0);
  base.scanForward();
  EXPECT_EQ(base.getMessageNumber(), 9);
  base.scanBackward();
  EXPECT_EQ(base.getMessageNumber(), 2);
}

TEST_F(FidoScan, CapitalNamesAreReadUnderTheirOwnNames) {
  put(3, ".MSG");
  put(4, ".Msg");
  FidoBase base(host_);
  base.setLocation(dir_.path());
  base.scanFrom(1);
  base.loadHeader();
  EXPECT_EQ(base.getRecipientName(), ShortText("Reader 3"));
  EXPECT_FALSE(base.isMessageDeleted());
  base.scanForward();
  base.loadHeader();
  EXPECT_EQ(base.getRecipientName(), ShortText("Reader 4"));
  ASSERT_EQ(base.removeMessage(), 0);
  EXPECT_FALSE(host_.fileExists(dir_.file("4.Msg")));
}

}  // namespace
}  // namespace tavrino
