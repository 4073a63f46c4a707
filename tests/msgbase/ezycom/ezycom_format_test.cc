// The Ezycom layout against bytes written out by hand: the records alone, a
// small message directory read as another program left it (areas 1 and 101,
// names in mixed case, a deleted and a received message, a fast record, the
// export and count files), and the files as Tavrino writes them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/ezycom/ezycom_format.h"
#include "tests/msgbase/ezycom/ezycom_known_base.h"
#include "tests/msgbase/ezycom/ezycom_test_util.h"

namespace tavrino::testing {
namespace {

// The header of "Hello" from John Smith (2:450/10) to Sysop, subject Test,
// written 03-07-26 09:05 (DOS stamp 5C6748A0), local, echomail waiting for
// export, text at offset 0 with its 7 bytes.
std::string helloHeader() {
  return fromHex(
             "0000 0000"            // reply-to, first reply
             "00000000 07000000"    // text offset, text length
             "0000 0000 0000 0000"  // destination
             "0200 C201 0A00 0000"  // origin 2:450/10
             "0000 60 00 00"        // cost, local + echomail export, network, unused
             "A048675C A048675C"    // written, received
             "05 5379736F70") +     // "Sysop"
         zeroBytes(30) + fromHex("0A 4A6F686E20536D697468") + zeroBytes(25) +  // "John Smith"
         fromHex("04 54657374") + zeroBytes(68);                               // "Test"
}

std::string encodedHeader(const ezycom::MessageHeader& header) {
  std::string bytes(ezycom::MessageHeader::kEncodedSize, '\x55');
  header.encodeTo(reinterpret_cast<std::uint8_t*>(bytes.data()));
  return bytes;
}

TEST(EzycomFormat, RecordLayouts) {
  const std::string bytes = helloHeader();
  ASSERT_EQ(bytes.size(), ezycom::MessageHeader::kEncodedSize);
  ezycom::MessageHeader h;
  h.decodeFrom(reinterpret_cast<const std::uint8_t*>(bytes.data()));
  EXPECT_EQ(h.textLength, 7);
  EXPECT_EQ(h.origin, (NetAddress{2, 450, 10, 0}));
  EXPECT_EQ(h.messageAttributes, ezycom::kMsgLocal | ezycom::kMsgEchoExport);
  EXPECT_EQ(h.dateWritten, 0x5C6748A0u);
  EXPECT_EQ(h.recipient, ShortText("Sysop"));
  EXPECT_EQ(h.sender, ShortText("John Smith"));
  EXPECT_EQ(h.subject, ShortText("Test"));
  EXPECT_EQ(hexDump(encodedHeader(h)), hexDump(bytes));

  // Every number field a value of its own, so a field out of place shows;
  // texts longer than their room are cut, and so is a length byte that
  // claims more than the room.
  h.replyTo = 0x0102;
  h.firstReply = 0x0304;
  h.textOffset = -2;
  h.textLength = 0x05060708;
  h.destination = {0x1112, 0x1314, 0x1516, 0x1718};
  h.cost = 0x191A;
  h.networkAttributes = 0xB7;
  h.unused = 0x5A;
  h.dateReceived = 0x21222324;
  h.subject = ShortText(std::string(80, 's'));
  const std::string numbers = encodedHeader(h);
  EXPECT_EQ(hexDump(numbers.substr(0, 41)),
            hexDump(fromHex("0201 0403 FEFFFFFF 08070605 1211 1413 1615 1817"
                            "0200 C201 0A00 0000 1A19 60 B7 5A A048675C 24232221")));
  EXPECT_EQ(hexDump(numbers.substr(113)), hexDump("\x48" + std::string(72, 's')));
  std::string claims = bytes;
  claims[41] = '\x60';
  h.decodeFrom(reinterpret_cast<const std::uint8_t*>(claims.data()));
  EXPECT_EQ(h.recipient.size(), 35u);

  ezycom::FastRecord fast{0x821B6F06, 12, 0x0201};
  std::string fastBytes(8, '\x55');
  fast.encodeTo(reinterpret_cast<std::uint8_t*>(fastBytes.data()));
  EXPECT_EQ(hexDump(fastBytes), hexDump(fromHex("066F1B82 0C00 0102")));
  ezycom::FastRecord back;
  back.decodeFrom(reinterpret_cast<const std::uint8_t*>(fastBytes.data()));
  EXPECT_EQ(back.messageNumber, 0x0201);
}

TEST(EzycomFormat, RecipientCrcAndLastReadWords) {
  // The CRC-32 register without the final complement, over the name in
  // upper case.
  EXPECT_EQ(ezycom::recipientCrc("Sysop"), 0x821B6F06u);
  EXPECT_EQ(ezycom::recipientCrc("SYSOP"), 0x821B6F06u);
  EXPECT_EQ(ezycom::recipientCrc("all"), 0x5240CCA8u);
  EXPECT_EQ(ezycom::recipientCrc(""), 0xFFFFFFFFu);
  // One unused word before every group of 16 areas.
  const std::pair<int, std::uint32_t> words[] = {{1, 1}, {16, 16}, {17, 18}, {32, 33},
                                                 {33, 35}, {999, 1061}};
  for (const auto& [area, index] : words) {
    SCOPED_TRACE(area);
    EXPECT_EQ(ezycom::lastReadWordIndex(area), index);
  }
}

// A message directory as another program left it.
class EzycomDirectory : public EzycomFixture {
 protected:
  EzycomDirectory() { writeEzycomFiles(dir_, knownEzycomFiles()); }

  static std::vector<std::string> lines(EzycomBase& base) {
    std::vector<std::string> out;
    base.restartText();
    while (!base.textEnded()) out.push_back(base.nextTextLine(79).str());
    return out;
  }
};

TEST_F(EzycomDirectory, ReadsWhatAnotherProgramWrote) {
  auto base = makeBase(1);
  ASSERT_TRUE(base->baseExists());
  ASSERT_EQ(base->openBase(), 0);
  EXPECT_EQ(base->countMessages(), 2);
  EXPECT_EQ(base->getHighestNumber(), 2);
  EXPECT_EQ(base->getAreaNumber(), 1);

  base->scanFrom(1);
  ASSERT_TRUE(base->scanFound());
  base->loadHeader();
  EXPECT_EQ(base->getMessageNumber(), 1);
  EXPECT_TRUE(base->isMessageDeleted());
  EXPECT_TRUE(base->hasLocalFlag());
  EXPECT_EQ(base->getSenderName(), ShortText("Ann"));
  EXPECT_EQ(base->getRecipientName(), ShortText("All"));
  EXPECT_EQ(base->getSubject(), ShortText("Hi"));
  EXPECT_EQ(base->getFirstReplyNumber(), 2);
  EXPECT_EQ(base->getDateText(), ShortText("03-07-26"));
  EXPECT_EQ(base->getTimeText(), ShortText("09:05"));
  EXPECT_EQ(lines(*base), (std::vector<std::string>{"First", ""}));

  // Deleted messages are not passed over.
  base->scanForward();
  ASSERT_TRUE(base->scanFound());
  base->loadHeader();
  EXPECT_EQ(base->getMessageNumber(), 2);
  EXPECT_FALSE(base->isMessageDeleted());
  EXPECT_TRUE(base->hasReceivedFlag());
  EXPECT_TRUE(base->hasPrivateFlag());
  EXPECT_TRUE(base->hasKillSentFlag());
  EXPECT_TRUE(base->hasCrashFlag());
  EXPECT_FALSE(base->hasSentFlag());
  EXPECT_EQ(base->getReplyToNumber(), 1);
  EXPECT_EQ(base->getMessageCost(), 5);
  NetAddress dest;
  base->getDestinationAddress(dest);
  EXPECT_EQ(dest, (NetAddress{2, 450, 10, 0}));
  EXPECT_EQ(base->getDateText(), ShortText("12-31-99"));
  EXPECT_EQ(base->getTimeText(), ShortText("23:59"));
  EXPECT_EQ(lines(*base), (std::vector<std::string>{"Line one", "Line two", ""}));
  base->scanForward();
  EXPECT_FALSE(base->scanFound());

  // The received message is no match; the deleted one is.
  base->startAddresseeScan("sysop", "");
  EXPECT_FALSE(base->addresseeFound());
  base->startAddresseeScan("nobody", "ALL");
  ASSERT_TRUE(base->addresseeFound());
  EXPECT_EQ(base->getMessageNumber(), 1);
  base->continueAddresseeScan();
  EXPECT_FALSE(base->addresseeFound());
  EXPECT_EQ(base->closeBase(), 0);

  auto far = makeBase(101);
  ASSERT_EQ(far->openBase(), 0);
  EXPECT_EQ(far->countMessages(), 1);
  far->scanFrom(1);
  far->loadHeader();
  EXPECT_EQ(far->getSubject(), ShortText("Far away"));
  EXPECT_EQ(far->getSenderName(), ShortText("Cy"));
  EXPECT_EQ(lines(*far), (std::vector<std::string>{"Far", ""}));
}

TEST_F(EzycomDirectory, SavesIntoTheFilesAsTheyAreNamed) {
  const auto before = snapshot();
  {
    auto base = openArea(101);
    ASSERT_EQ(save(*base, {}), 0);
    EXPECT_EQ(base->getMessageNumber(), 2);
    EXPECT_EQ(base->closeBase(), 0);
  }
  {
    auto base = openArea(1);
    ASSERT_EQ(save(*base, {.to = "All", .text = "Seen\r", .received = true,
                           .kind = kAreaKindLocal}),
              0);
    EXPECT_EQ(base->getMessageNumber(), 3);
  }
  // No file of another spelling appeared beside the ones found.
  auto after = snapshot();
  std::vector<std::string> names;
  for (const auto& [name, bytes] : after) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"AREA1/MsgH001.Bbs", "AREA1/MsgT001.Bbs", "MsgCount.Bbs",
                                              "MsgExprt.Bbs", "MsgFast.Bbs", "area2/msgh101.bbs",
                                              "area2/msgt101.bbs"}));

  std::string header = helloHeader();
  header.replace(4, 4, fromHex("05000000"));  // after "Far\r\0"
  EXPECT_EQ(hexDump(after["area2/msgh101.bbs"]), hexDump(before.at("area2/msgh101.bbs") + header));
  EXPECT_EQ(after["area2/msgt101.bbs"], std::string("Far\r\0Hello\r\0", 12));
  // The received message in the local area: no fast record, no export.
  EXPECT_EQ(hexDump(after["MsgFast.Bbs"]), hexDump(fromHex("A8CC4052 6500 0100 066F1B82 6500 0200")));
  EXPECT_EQ(after["MsgExprt.Bbs"], before.at("MsgExprt.Bbs"));
  EXPECT_EQ(hexDump(after["MsgCount.Bbs"]),
            hexDump(zerosWith(2048, 0, fromHex("0300")).replace(200, 2, fromHex("0200"))));
  const std::string area1 = after["AREA1/MsgH001.Bbs"];
  ASSERT_EQ(area1.size(), 3u * 186);
  EXPECT_EQ(hexDump(area1.substr(2 * 186, 41)),
            hexDump(fromHex("0000 0000 1A000000 06000000 0000000000000000 0200C2010A000000"
                            "0000 50 00 00 A048675C A048675C")));
}

TEST_F(EzycomFixture, NewAreaFilesByteByByte) {
  // Area 12 of an empty message directory: the area directory and every
  // file are made, with the names Linux software of the format opens.
  {
    auto base = openArea(12);
    ASSERT_EQ(save(*base, {}), 0);
    EXPECT_EQ(base->getMessageNumber(), 1);
  }
  const auto files = snapshot();
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"AREA1/MSGH012.BBS", "AREA1/MSGT012.BBS",
                                              "MSGCOUNT.BBS", "MSGEXPRT.BBS", "MSGFAST.BBS"}));
  EXPECT_EQ(hexDump(files.at("AREA1/MSGH012.BBS")), hexDump(helloHeader()));
  EXPECT_EQ(hexDump(files.at("AREA1/MSGT012.BBS")), hexDump(fromHex("48656C6C6F 0D 00")));
  EXPECT_EQ(hexDump(files.at("MSGFAST.BBS")), hexDump(fromHex("066F1B82 0C00 0100")));
  EXPECT_EQ(files.at("MSGEXPRT.BBS"), zerosWith(1024, 11, "\x01"));
  EXPECT_EQ(files.at("MSGCOUNT.BBS"), zerosWith(2048, 22, fromHex("0100")));
}

TEST_F(EzycomFixture, LocationsNameTheAreaFiles) {
  struct Case {
    const char* location;  // after the message directory's place
    int area;
    const char* header;    // below the message directory
  };
  const Case cases[] = {
      {"0012", 12, "AREA1/MSGH012.BBS"},
      {"0100", 100, "AREA1/MSGH100.BBS"},
      {"0101", 101, "AREA2/MSGH101.BBS"},
      {"0999", 999, "AREA10/MSGH999.BBS"},
      {" 7  ", 7, "AREA1/MSGH007.BBS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EzycomBase base(host_);
    base.setLocation(ShortText(std::string(c.location) + dir_.path()));
    EXPECT_EQ(base.getAreaNumber(), c.area);
    ASSERT_EQ(base.createBase(0, 0), 0);
    EXPECT_TRUE(dir_.exists(c.header));
    EXPECT_TRUE(base.baseExists());
  }
  // The directory gets its separator.
  EzycomBase bare(host_);
  bare.setLocation(ShortText("0012" + dir_.path().substr(0, dir_.path().size() - 1)));
  EXPECT_TRUE(bare.baseExists());
}

TEST_F(EzycomFixture, AreaNumbersOutsideTheRangeOpenNothing) {
  for (const char* number : {"0000", "1000", "-001", "12ab", "    ", "9999"}) {
    SCOPED_TRACE(number);
    EzycomBase base(host_);
    base.setLocation(ShortText(std::string(number) + dir_.path()));
    EXPECT_EQ(base.openBase(), kEzycomBadArea);
    EXPECT_EQ(base.createBase(0, 0), kEzycomBadArea);
    EXPECT_FALSE(base.baseExists());
    EXPECT_EQ(base.getAreaNumber(), 0);
    base.beginNewMessage();
    base.appendLine("lost");
    EXPECT_EQ(base.saveMessage(), kEzycomBadArea);
    base.writeLastReadMark(0, 1);
  }
  EXPECT_TRUE(snapshot().empty());
}

TEST_F(EzycomFixture, LongDirectoriesAreKeptWhole) {
  // Far beyond the 110 characters a DOS path could hold.
  std::string deep = dir_.path();
  while (deep.size() < 180) deep += "level-of-a-long-path/";
  ASSERT_TRUE(std::filesystem::create_directories(deep));
  EzycomBase base(host_);
  base.setLocation(ShortText("0005" + deep));
  ASSERT_EQ(base.openBase(), 0);
  base.beginNewMessage();
  base.appendLine("deep");
  base.setDateText("03-07-26");
  base.setTimeText("09:05");
  ASSERT_EQ(base.saveMessage(), 0);
  EXPECT_TRUE(std::filesystem::exists(deep + "AREA1/MSGT005.BBS"));
  EXPECT_TRUE(std::filesystem::exists(deep + "MSGCOUNT.BBS"));
}

}  // namespace
}  // namespace tavrino::testing
