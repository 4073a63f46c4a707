// A walk over a large Fido directory lists it a few times, not once per
// message; messages added above during a forward walk are still reached,
// and files named in capitals are read under their own names.

#include <climits>
#include <iterator>
#include <utility>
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

// Reading a message is one open, one read and one close, whatever is asked
// of its header and text: no size query, no seek, no second read.
TEST_F(FidoScan, AMessageIsOneReadOfItsFile) {
  for (int n = 1; n <= 20; ++n) put(n);
  const std::pair<FaultOp, const char*> kinds[] = {
      {FaultOp::kOpen, "opens"}, {FaultOp::kRead, "reads"}, {FaultOp::kSize, "size queries"},
      {FaultOp::kSeek, "seeks"},  {FaultOp::kClose, "closes"}, {FaultOp::kAny, "calls"}};
  for (const auto& kind : kinds) host_.addFault({kind.first, ".msg", INT_MAX, false});
  {
    FidoBase base(host_);
    base.setLocation(dir_.path());
    for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
      base.loadHeader();
      EXPECT_EQ(base.getRecipientName(), ShortText("Reader " + std::to_string(base.getMessageNumber())));
      EXPECT_FALSE(base.isMessageDeleted());
      EXPECT_FALSE(base.hasReceivedFlag());
      NetAddress origin;
      base.getOriginAddress(origin);
      EXPECT_EQ(base.nextTextLine(79), ShortText("Text"));
    }
  }
  const int expected[] = {20, 20, 0, 0, 20, 60};
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    EXPECT_EQ(host_.callsSeen(i + 1), expected[i]) << kinds[i].second;
  }
}

// A text longer than the first read: the zones of an INTL line at its end
// (one of them across the end of the first 64 KiB), and the text whole.
TEST_F(FidoScan, ATextBeyondTheFirstReadIsReadWhole) {
  for (const std::size_t filler : {std::size_t{70'000}, std::size_t{65'536 - 190 - 3}}) {
    SCOPED_TRACE(filler);
    std::string text;
    while (text.size() + 60 < filler) text += std::string(58, 'x') + " \r";
    text += std::string(filler - text.size(), 'y');
    text += "\r\x01INTL 3:1/2 4:5/6\r\x01TOPT 7\rLast\r";
    RawMessage m;
    m.text = text + '\0';
    dir_.write("2.msg", rawMessageBytes(m));
    FidoBase base(host_);
    base.setLocation(dir_.path());
    base.scanFrom(1);
    base.loadHeader();
    NetAddress dest, orig;
    base.getDestinationAddress(dest);
    base.getOriginAddress(orig);
    EXPECT_EQ(dest.zone, 3);
    EXPECT_EQ(dest.point, 7);
    EXPECT_EQ(orig.zone, 4);
    std::string read;
    while (!base.textEnded()) read += base.nextTextChar();
    EXPECT_TRUE(read == m.text) << read.size() << " bytes read of " << m.text.size();
  }
}

}  // namespace
}  // namespace tavrino
