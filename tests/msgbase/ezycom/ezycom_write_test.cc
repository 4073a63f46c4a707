// Saving into an Ezycom area: texts of any length, the stamps, the shared
// files by area kind, the limits of the stored fields, creation, header
// rewrites, the last-read words, the writers' turn, and every I/O step of a
// save failed in turn.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/shared_file.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/checking.h"
#include "msgbase/factory.h"
#include "tests/msgbase/ezycom/ezycom_test_util.h"
#include "tests/support/bounded_memory.h"

namespace tavrino::testing {
namespace {

// Each byte goes through unsigned char first: a plain char such as 0xA0 may be negative and would
// sign-extend to 0xFFFFFFA0, setting all the higher bits of the result. There is no bounds check,
// so at + 4 must not pass the end of bytes.
std::uint32_t le32At(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return v;
}

TEST_F(EzycomFixture, TextsAreNeverCut) {
  std::string body;
  for (int i = 0; body.size() < 40'000; ++i) body += "Line " + std::to_string(i) + " of a long text\r";
  {
    // The writing base lives in its own block, so it is gone before the second one opens the area
    // and what is read back comes from the files.
    auto base = openArea(3);
    base->beginNewMessage();
    // Pieces of 200 characters mostly end in the middle of a line, so appendText has to join them
    // without adding a line end of its own.
    for (std::size_t at = 0; at < body.size(); at += 200) base->appendText(body.substr(at, 200));
    base->setDateText("03-07-26");
    base->setTimeText("09:05");
    ASSERT_EQ(base->saveMessage(), 0);
  }
  const std::string header = dir_.read("AREA1/MSGH003.BBS");
  EXPECT_EQ(le32At(header, 8), body.size() + 1) << "the length counts the byte 0";
  EXPECT_EQ(dir_.read("AREA1/MSGT003.BBS"), body + '\0');

  auto base = openArea(3);
  base->scanFrom(1);
  base->loadHeader();
  base->restartText();
  std::string read;
  // The end shows only after a call has run into it, so textEnded is asked again after
  // nextTextLine and that last result is dropped. A wrapped line gets no "\r" back, because the
  // text had none there.
  while (!base->textEnded()) {
    const ShortText line = base->nextTextLine(255);
    if (!base->textEnded()) read += line.str() + (base->lineWasWrapped() ? "" : "\r");
  }
  EXPECT_EQ(read, body);
}

TEST_F(EzycomFixture, DateAndTimeTextsBecomeBothStamps) {
  struct Case {
    const char* date;
    const char* time;
    std::uint32_t stamp;
    const char* dateText;
    const char* timeText;
  };
  // The date is the high word, (year - 1980) << 9 | month << 5 | day, and the time the low word,
  // hour << 11 | minute << 5. For 03-07-26 09:05 that is 0x5C00 + 0x60 + 7 = 0x5C67 and 0x4800 +
  // 0xA0 = 0x48A0; the seconds are dropped. Year 80 is 1980, the lowest a stamp can hold, while 79
  // is taken as 2079: 99 << 9 gives the 0xC600 in 0xC79F.
  const Case cases[] = {
      {"03-07-26", "09:05:30", 0x5C6748A0, "03-07-26", "09:05"},
      {"01-01-80", "00:00", 0x00210000, "01-01-80", "00:00"},
      {"12-31-79", "23:59:59", 0xC79FBF60, "12-31-79", "23:59"},
  };
  auto base = openArea(1);
  std::int32_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    base->beginNewMessage();
    base->setDateText(c.date);
    base->setTimeText(c.time);
    ASSERT_EQ(base->saveMessage(), 0);
    ++number;
    // Headers are fixed records of 186 bytes in message order, so message 2 starts at byte 186.
    // The stamps at 33 and 37 are the written and the received one, and a new message gets the
    // same value in both.
    const std::string header = dir_.read("AREA1/MSGH001.BBS").substr((number - 1) * 186, 186);
    EXPECT_EQ(le32At(header, 33), c.stamp);
    EXPECT_EQ(le32At(header, 37), c.stamp);
    base->setScanPosition(number);
    base->loadHeader();
    EXPECT_EQ(base->getDateText(), ShortText(c.dateText));
    EXPECT_EQ(base->getTimeText(), ShortText(c.timeText));
  }
}

TEST_F(EzycomFixture, SharedFilesFollowTheAreaKind) {
  struct Case {
    const char* name;
    std::uint16_t kind;
    bool exportPending;
    bool received;
    std::uint8_t attributes;
    char exportByte;
    std::size_t fastRecords;
  };
  // The attribute byte adds up from 0x40 for the local flag that save() sets, 0x20 for waiting
  // echomail, 0x02 for waiting netmail and 0x10 for received. Waiting echomail is thus 0x60, and a
  // local area keeps 0x40 even though an export was asked for.
  const Case cases[] = {
      {"echomail waiting", kAreaKindEchomail, true, false, 0x60, 1, 1},
      {"netmail waiting", kAreaKindNetmail, true, false, 0x42, 1, 1},
      {"local area: no export", kAreaKindLocal, true, false, 0x40, 0, 1},
      {"echomail not waiting", kAreaKindEchomail, false, false, 0x40, 0, 1},
      {"received: no fast record", kAreaKindEchomail, false, true, 0x50, 0, 0},
  };
  int area = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++area;
    // Each case has an area of its own, while the export, count and fast files are shared and keep
    // growing through the loop.
    auto base = openArea(area);
    ASSERT_EQ(save(*base, {.received = c.received, .kind = c.kind, .exportPending = c.exportPending}),
              0);
    EXPECT_EQ(base->isExportPending(), c.exportByte == 1);
    const std::string header = dir_.read("AREA1/MSGH00" + std::to_string(area) + ".BBS");
    EXPECT_EQ(static_cast<std::uint8_t>(header[30]), c.attributes);
    // The export file has one byte for each area and the count file a 16-bit word, both starting
    // with area 1: area 3 is at byte 2 here and at bytes 4 and 5 in the count file.
    EXPECT_EQ(dir_.read("MSGEXPRT.BBS")[area - 1], c.exportByte);
    EXPECT_EQ(dir_.read("MSGCOUNT.BBS")[2 * (area - 1)], 1);
    const std::string fast = dir_.read("MSGFAST.BBS");
    EXPECT_EQ(fast.size() % 8, 0u);
    if (c.fastRecords == 1) {
      // The newest fast record is the last 8 bytes: four for the recipient's name, the same
      // throughout as save() writes to Sysop, then the area and the message number as words.
      EXPECT_EQ(hexDump(fast.substr(fast.size() - 8)),
                hexDump(fromHex("066F1B82") + static_cast<char>(area) + fromHex("00 0100")));
    }
  }
  // Four of the five cases add a record. This total also catches one wrongly added for the
  // received message, which the loop does not look for.
  EXPECT_EQ(dir_.read("MSGFAST.BBS").size(), 4u * 8);

  // The area manager marks the export before it names the area kind.
  auto base = openArea(9);
  base->beginNewMessage();
  base->setAreaKind(kAreaKindLocal);
  base->setExportPending(true);
  base->setAreaKind(kAreaKindEchomail);
  ASSERT_EQ(base->saveMessage(), 0);
  // Without the local flag only the echomail bit is left. It is set although the area kind was
  // local when the export was marked, so the kind that counts is the one in force at the save.
  EXPECT_EQ(static_cast<std::uint8_t>(dir_.read("AREA1/MSGH009.BBS")[30]), 0x20);
  EXPECT_EQ(dir_.read("MSGEXPRT.BBS")[8], 1);
}

TEST_F(EzycomFixture, ValuesThatDoNotFitAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    const char* file;
    std::uint64_t size;  // sparse
    const char* reason;  // what hostReason then tells for the code
  };
  const Case cases[] = {
      {"text offset beyond 32 bits", "AREA1/MSGT001.BBS", 0x7FFFFFFFull - 6, "disk full"},
      {"message number beyond 16 bits", "AREA1/MSGH001.BBS", 65535ull * 186,
       "the base can number no more messages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)dosErrorFromErrno(0, IoOp::kOther);
    ScratchDir fresh;
    EzycomBase base(host_);
    base.setLocation(ShortText("0001" + fresh.path()));
    ASSERT_EQ(base.createBase(0, 0), 0);
    std::filesystem::resize_file(fresh.file(c.file), c.size);
    ASSERT_EQ(base.openBase(), 0);
    const auto sizes = [&] {
      std::vector<std::uintmax_t> out;
      for (const char* name : {"AREA1/MSGH001.BBS", "AREA1/MSGT001.BBS", "MSGFAST.BBS"}) {
        out.push_back(std::filesystem::file_size(fresh.file(name)));
      }
      return out;
    };
    const auto before = sizes();
    const std::string count = fresh.read("MSGCOUNT.BBS");
    base.beginNewMessage();
    base.appendText("Hello");
    EXPECT_EQ(base.saveMessage(), kIoDiskFull);
    EXPECT_EQ(hostReason(kIoDiskFull), c.reason);
    EXPECT_EQ(sizes(), before);
    EXPECT_EQ(fresh.read("MSGCOUNT.BBS"), count);
  }
}

// The count word is the number of header records: one that says anything
// else (a writer killed between its header and its word, a word counted
// on from a wrong value) is set at the opening, with a note, and every
// save sets it from the records again.
TEST_F(EzycomFixture, CountWordsAreSetFromTheHeaderRecords) {
  const std::string torn = "MSGH001.BBS: a torn header record of 93 bytes at the end cut off";
  const auto countSet = [](int was, int records) {
    return "MSGCOUNT.BBS: count of area 1 " + std::to_string(was) + " set to " +
           std::to_string(records) + ", the records of its header file";
  };
  const struct {
    const char* name;
    std::string countFile;  // as found
    int stored;             // header records of area 1
    std::size_t torn;       // bytes of a header record written in part
    std::vector<std::string> repairs;
  } cases[] = {
      {"a word that cannot grow", zerosWith(2048, 0, fromHex("FFFF")), 0, 0, {countSet(65535, 0)}},
      {"one behind", zerosWith(2048, 0, fromHex("0100")), 2, 0, {countSet(1, 2)}},
      {"ahead", zerosWith(2048, 0, fromHex("0500")), 2, 0, {countSet(5, 2)}},
      {"no word for the area", "\x02", 1, 0, {countSet(0, 1)}},
      {"one behind and a torn record", zerosWith(2048, 0, fromHex("0100")), 2, 93,
       {torn, countSet(1, 2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir fresh;
    EzycomBase base(host_);
    base.setLocation(ShortText("0001" + fresh.path()));
    ASSERT_EQ(base.openBase(), 0);
    for (int i = 0; i < c.stored; ++i) ASSERT_EQ(save(base, {}), 0);
    ASSERT_EQ(base.closeBase(), 0);
    fresh.write("MSGCOUNT.BBS", c.countFile);
    const std::string headers = fresh.read("AREA1/MSGH001.BBS");
    fresh.write("AREA1/MSGH001.BBS", headers + std::string(c.torn, 'h'));

    ASSERT_EQ(base.openBase(), 0);
    EXPECT_EQ(base.repairs(), c.repairs);
    const std::string count = fresh.read("MSGCOUNT.BBS");
    ASSERT_GE(count.size(), 2u);
    EXPECT_EQ(count.substr(0, 2), std::string({static_cast<char>(c.stored), '\0'}));
    EXPECT_EQ(count.size(), std::max<std::size_t>(c.countFile.size(), 2));
    EXPECT_EQ(fresh.read("AREA1/MSGH001.BBS"), headers);
    ASSERT_EQ(save(base, {}), 0);
    EXPECT_EQ(fresh.read("MSGCOUNT.BBS")[0], static_cast<char>(c.stored + 1));
    ASSERT_EQ(base.closeBase(), 0);
    ASSERT_EQ(base.openBase(), 0);
    EXPECT_TRUE(base.repairs().empty()) << "a right count is left alone";
  }
}

// Files of gigabytes (damaged, or made so on purpose: a sparse file costs
// no disk) are read through windows: a text that claims 2 GiB, a header
// file of 3 GiB (walked as far as message numbers reach), fast and count
// files of 3 GiB.  Reader and checker work with a few megabytes.
TEST_F(EzycomFixture, FilesOfGigabytesAreReadThroughWindows) {
  constexpr std::uint64_t k3GiB = std::uint64_t{3} << 30;
  const struct {
    const char* what;
    const char* file;
    // The text length claimed by message 1, 0 to keep it.
    std::uint32_t textLength;
  } cases[] = {
      {"a text of gigabytes", "AREA1/MSGT001.BBS", 0x7FFFFF00u},
      {"a header file of gigabytes", "AREA1/MSGH001.BBS", 0},
      {"a fast file of gigabytes", "MSGFAST.BBS", 0},
      {"a count file of gigabytes", "MSGCOUNT.BBS", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir fresh;
    const std::string location = "0001" + fresh.path();
    {
      EzycomBase base(host_);
      base.setLocation(ShortText(location));
      ASSERT_EQ(base.openBase(), 0);
      ASSERT_EQ(save(base, {.text = "First line\rSecond line\r"}), 0);
      ASSERT_EQ(save(base, {.text = "Other"}), 0);
      ASSERT_EQ(base.closeBase(), 0);
    }
    if (c.textLength != 0) {
      fresh.writeAt("AREA1/MSGH001.BBS", 8, fromHex("00FFFF7F"));
    }
    std::filesystem::resize_file(fresh.file(c.file), k3GiB);
    const int status = runWithBoundedMemory(64u << 20, [&] {
      EzycomBase base(systemHost());
      base.setLocation(ShortText(location));
      if (base.openBase() != 0) return 1;
      base.scanFrom(1);
      base.loadHeader();
      base.restartText();
      if (base.nextTextLine(79) != ShortText("First line")) return 2;
      if (base.nextTextLine(79) != ShortText("Second line")) return 3;
      base.scanForward();
      base.loadHeader();
      base.restartText();
      if (base.nextTextLine(79) != ShortText("Other")) return 4;
      for (const std::string& identifier : {"E" + location, "E" + fresh.path()}) {
        InspectReport report;
        if (inspectBase(systemHost(), ShortText(identifier), report) == InspectOutcome::kUnreadable) {
          return 5;
        }
        if (report.findings.size() > 1001) return 6;
      }
      return base.closeBase() == 0 ? 0 : 7;
    });
    EXPECT_EQ(status, 0);
  }
}

TEST_F(EzycomFixture, CreationMakesTheAreaDirectoryAndEmptiesNothing) {
  // Area 250 is the first of its group: its directory does not exist yet.
  auto base = makeBase(250);
  EXPECT_FALSE(base->baseExists());
  ASSERT_EQ(base->createBase(0, 0), 0);
  EXPECT_TRUE(dir_.exists("AREA3/MSGH250.BBS"));
  ASSERT_EQ(base->openBase(), 0);
  ASSERT_EQ(save(*base, {}), 0);
  // Taken with a message stored, so a second createBase that emptied or rewrote a file would show
  // up in the comparison.
  const auto stored = snapshot();
  EXPECT_EQ(base->createBase(0, 0), kEzycomBaseExists);
  EXPECT_EQ(snapshot(), stored);

  // A message directory that cannot be made fails the opening.
  dir_.write("plain", "a file, not a directory");
  EzycomBase blocked(host_);
  blocked.setLocation(ShortText("0001" + dir_.file("plain/msgs")));
  EXPECT_NE(blocked.openBase(), 0);
}

TEST_F(EzycomFixture, HeaderRewritesTouchOnlyTheirMessage) {
  auto base = openArea(1);
  ASSERT_EQ(save(*base, {.subject = "one"}), 0);
  ASSERT_EQ(save(*base, {.subject = "two"}), 0);
  const std::string headers = dir_.read("AREA1/MSGH001.BBS");

  // A new message's empty header is never written over the one the scan
  // stands on.
  base->setScanPosition(1);
  base->beginNewMessage();
  base->updateHeader();
  EXPECT_EQ(dir_.read("AREA1/MSGH001.BBS"), headers);

  // removeMessage sets the deleted bit and nothing else.
  base->setScanPosition(1);
  EXPECT_EQ(base->removeMessage(), 0);
  std::string expected = headers;
  expected[30] = static_cast<char>(expected[30] | 0x01);
  EXPECT_EQ(hexDump(dir_.read("AREA1/MSGH001.BBS")), hexDump(expected));
  // The count file still says 2, since a deleted message keeps its place in the area until then.
  EXPECT_EQ(dir_.read("MSGCOUNT.BBS")[0], 2);

  base->setScanPosition(2);
  // updateHeader writes the fields the base holds, so message 2 has to be loaded before one of its
  // flags is changed. The expected bytes keep the deleted bit of message 1 from the step before.
  base->loadHeader();
  base->setReceivedFlag(true);
  base->updateHeader();
  expected[186 + 30] = static_cast<char>(expected[186 + 30] | 0x10);
  EXPECT_EQ(hexDump(dir_.read("AREA1/MSGH001.BBS")), hexDump(expected));

  base->setScanPosition(3);
  EXPECT_EQ(base->removeMessage(), kIoFileNotFound);
}

// A header whose text does not lie whole in the text file (a save whose
// text never reached the disk leaves one, and the next save would put its
// text where the header claims one) gives no text.  Here the reader cannot
// take the writers' turn, so its opening repairs nothing.
TEST_F(EzycomFixture, TextOutsideTheTextFile) {
  auto base = openArea(1);
  ASSERT_EQ(save(*base, {.text = "Hello\r"}), 0);
  ASSERT_EQ(base->closeBase(), 0);
  const std::string stored = dir_.read("AREA1/MSGH001.BBS");
  const struct {
    const char* what;
    const char* fields;  // text offset and length
  } cases[] = {
      {"one past the 7 text bytes", "08000000 07000000"},
      {"a negative offset", "FFFFFFFF 07000000"},
      {"a length past the end of the file", "00000000 00010000"},
  };
  host_.addFault({FaultOp::kLock, "MSGT001", 1, true, FaultKind::kIoError});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string headers = stored;
    headers.replace(4, 8, fromHex(c.fields));
    dir_.write("AREA1/MSGH001.BBS", headers);
    auto reader = openArea(1);
    reader->scanFrom(1);
    reader->loadHeader();
    reader->restartText();
    EXPECT_EQ(reader->lastError(), kEzycomBadTextOffset);
    EXPECT_TRUE(reader->textEnded() || reader->nextTextLine(79).empty());
    EXPECT_EQ(dir_.read("AREA1/MSGH001.BBS"), headers) << "nothing repaired";
  }
  host_.clearFaults();
  // With the turn the opening cuts the header, as a save cut short, and
  // what counts it.
  auto writer = openArea(1);
  EXPECT_EQ(writer->repairs(),
            (std::vector<std::string>{
                "MSGH001.BBS: 1 header record at the end cut off (their messages never reached "
                "the disk whole)",
                "MSGCOUNT.BBS: count of area 1 1 set to 0, the records of its header file",
                "MSGFAST.BBS: 1 fast record of messages that are not there taken out"}));
  EXPECT_EQ(dir_.read("AREA1/MSGH001.BBS"), "");
  EXPECT_EQ(dir_.read("MSGFAST.BBS"), "");
}

TEST_F(EzycomFixture, LastReadWordsOfTheSystemFile) {
  auto base = openArea(17);
  base->setSystemDirectory(ShortText(dir_.path() + "sys"));
  base->setLastReadRecordSize(200);
  // The file belongs to the BBS: without it nothing is written.
  base->writeLastReadMark(3, 41);
  EXPECT_FALSE(dir_.exists("sys/LASTCOMB.BBS"));
  EXPECT_EQ(base->readLastReadMark(3), 0);

  dir_.makeDir("sys");
  dir_.write("sys/LastComb.Bbs", "");
  base->writeLastReadMark(3, 41);
  // User 0 is written after user 3, so the shorter offset must not cut the file. Mark 0 is stored
  // as word 1, which keeps it apart from a word never written.
  base->writeLastReadMark(0, 0);
  // Area 17 has word 18: user 3 at 3 * 200 + 36; the word is the mark + 1.
  EXPECT_EQ(hexDump(dir_.read("sys/LastComb.Bbs")),
            hexDump(zerosWith(638, 36, fromHex("0100")).replace(636, 2, fromHex("2A00"))));
  EXPECT_EQ(base->readLastReadMark(3), 41);
  EXPECT_EQ(base->readLastReadMark(0), 0);
  EXPECT_EQ(base->readLastReadMark(1), 0) << "a word 0 holds no mark";
  EXPECT_EQ(base->readLastReadMark(9), 0) << "past the end of the file";
  // The stored word would be 65535 + 1 = 65536, one more than 16 bits hold, so the mark is
  // refused.
  base->writeLastReadMark(1, 65535);
  EXPECT_EQ(base->lastError(), kIoDiskFull);
  EXPECT_EQ(dir_.read("sys/LastComb.Bbs").size(), 638u);
}

// Through the factory: the caller names the system directory and the record
// size, and each user's mark lands in that user's record.  Without them no
// mark is read or written (every user would share one word), and no file
// is touched.
TEST_F(EzycomFixture, LastReadMarksThroughTheFactoryNeedTheirSettings) {
  dir_.makeDir("sys");
  dir_.write("sys/LASTCOMB.BBS", "");
  const ShortText sys(dir_.path() + "sys");
  BaseHandle area17;
  BaseHandle area1;
  ASSERT_TRUE(openMessageBase(host_, area17, ShortText("E" + location(17)), {sys, 200}));
  ASSERT_TRUE(openMessageBase(host_, area1, ShortText("E" + location(1)), {sys, 200}));
  area17->writeLastReadMark(0, 5);
  area17->writeLastReadMark(2, 41);
  area1->writeLastReadMark(2, 7);
  // Area 17 has word 18 (byte 36) of each 200-byte record, area 1 word 1
  // (byte 2); each word holds the mark + 1.
  std::string expected = zeroBytes(438);
  expected.replace(36, 2, fromHex("0600"));
  expected.replace(402, 2, fromHex("0800"));
  expected.replace(436, 2, fromHex("2A00"));
  EXPECT_EQ(hexDump(dir_.read("sys/LASTCOMB.BBS")), hexDump(expected));
  EXPECT_EQ(area17->readLastReadMark(0), 5);
  EXPECT_EQ(area17->readLastReadMark(1), 0);
  EXPECT_EQ(area17->readLastReadMark(2), 41);
  EXPECT_EQ(area1->readLastReadMark(2), 7);
  ASSERT_TRUE(closeMessageBase(area17));
  ASSERT_TRUE(closeMessageBase(area1));

  const struct {
    const char* name;
    BaseSettings settings;
  } cases[] = {
      {"no settings", {}},
      {"no record size", {sys, 0}},
      {"no system directory", {ShortText(), 200}},
      {"a record too small for the area's word", {sys, 37}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BaseHandle base;
    ASSERT_TRUE(openMessageBase(host_, base, ShortText("E" + location(17)), c.settings));
    const auto files = snapshot();
    host_.addFault({FaultOp::kAny, "", 1 << 30, false, FaultKind::kIoError});
    base->writeLastReadMark(0, 9);
    EXPECT_EQ(dynamic_cast<EzycomBase&>(*base).lastError(), kEzycomLastReadUnset);
    EXPECT_EQ(base->readLastReadMark(0), 0);
    EXPECT_EQ(dynamic_cast<EzycomBase&>(*base).lastError(), kEzycomLastReadUnset);
    EXPECT_EQ(host_.callsSeen(0), 0) << "no file looked at";
    host_.clearFaults();
    EXPECT_EQ(snapshot(), files);
    ASSERT_TRUE(closeMessageBase(base));
  }
}

TEST_F(EzycomFixture, AnotherWriterHoldingTheTurnKeepsTheSaveOut) {
  auto base = openArea(1);
  ASSERT_EQ(save(*base, {}), 0);
  const auto stored = snapshot();
  std::unique_ptr<File> holder;
  // Opened through systemHost() and not host_, as another program would do it. The turn is held
  // for as long as this handle denies writing to the text file.
  ASSERT_TRUE(openExistingRetry(systemHost(), dir_.file("AREA1/MSGT001.BBS"),
                                kOpenReadWriteDenyWrite, holder));
  EXPECT_EQ(save(*base, {}), kIoAccessDenied);
  EXPECT_EQ(snapshot(), stored);
  // Waited for like a refused lock.
  EXPECT_EQ(host_.sleptMilliseconds(), kFileRetryCount * kLockRetryDelayMs);
  ASSERT_EQ(holder->close(), 0);
  EXPECT_EQ(save(*base, {}), 0);
  // The refused save used up no number: the next one stored is message 2.
  EXPECT_EQ(base->getMessageNumber(), 2);
}

// Every I/O call that a save makes, failed in turn.
class EzycomSaveFaults : public EzycomFixture {
 protected:
  // The base is closed before the snapshot, so stored_ is the settled state of an area with two
  // messages, to which each round returns.
  EzycomSaveFaults() {
    auto base = openArea(7);
    EXPECT_EQ(save(*base, {.text = "First\r"}), 0);
    EXPECT_EQ(save(*base, {.text = "Second\r"}), 0);
    EXPECT_EQ(base->closeBase(), 0);
    stored_ = snapshot();
  }

  void restore() const { EzycomFixture::restore(stored_); }

  // The area holds the messages with these texts, whole, and counts them.
  void expectArea(const std::vector<std::string>& texts) {
    // A new base on systemHost() reads the area as another program would, apart from the faults
    // and from whatever the tested base still holds in memory.
    EzycomBase base(systemHost());
    base.setLocation(ShortText(location(7)));
    ASSERT_EQ(base.openBase(), 0);
    // Stops here when the count differs, which also keeps texts[i] below within range.
    ASSERT_EQ(base.countMessages(), static_cast<std::int32_t>(texts.size()));
    std::size_t i = 0;
    for (base.scanFrom(1); base.scanFound(); base.scanForward(), ++i) {
      base.loadHeader();
      base.restartText();
      EXPECT_EQ(base.nextTextLine(79).str() + "\r", texts[i]);
    }
    // Byte 12 is the low byte of area 7's word, 2 * (7 - 1). The fast file must hold one 8-byte
    // record for each message, which is right only while none is saved as received.
    EXPECT_EQ(dir_.read("MSGCOUNT.BBS")[12], static_cast<char>(texts.size()));
    EXPECT_EQ(dir_.read("MSGFAST.BBS").size(), 8 * texts.size());
  }

  std::map<std::string, std::string> stored_;
};

TEST_F(EzycomSaveFaults, NothingStoredIsLostAndTheTurnIsFreeAfterwards) {
  struct Kind {
    FaultOp op;
    FaultKind kind;
    const char* name;
  };
  const Kind kinds[] = {
      {FaultOp::kOpen, FaultKind::kNoSpace, "open"},
      {FaultOp::kSeek, FaultKind::kIoError, "seek"},
      {FaultOp::kRead, FaultKind::kIoError, "read"},
      {FaultOp::kWrite, FaultKind::kNoSpace, "write"},
      {FaultOp::kWrite, FaultKind::kShortWrite, "short write"},
      {FaultOp::kSize, FaultKind::kIoError, "size"},
      {FaultOp::kLock, FaultKind::kIoError, "lock"},
      {FaultOp::kClose, FaultKind::kIoError, "close"},
  };
  int failedSaves = 0;
  for (const Kind& k : kinds) {
    // Fails the first call of this kind, then the second, and so on, until a save finishes without
    // reaching the nth. That save must succeed and ends the loop, so the number of calls need not
    // be known here.
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(k.name) + " #" + std::to_string(nth));
      restore();
      auto base = openArea(7);
      // Added after the area is open, so that only the calls of the save are counted.
      host_.addFault(Fault{.op = k.op, .pathPart = "", .nth = nth, .kind = k.kind});
      const ResultCode result = save(*base, {.text = "Third\r"});
      // Has to be asked before clearFaults takes the fault and its counter away.
      const bool fired = host_.callsSeen(0) >= nth;
      host_.clearFaults();
      {
        // Whatever happened, another writer gets the turn at once.
        std::unique_ptr<File> other;
        // One try without retries, so a turn still held fails at once. The block closes the handle
        // again, as it would otherwise keep out the saves that follow.
        EXPECT_EQ(systemHost().openFile(dir_.file("AREA1/MSGT007.BBS"), OpenMode::kReadWrite,
                                        ShareMode::kDenyWrite, other),
                  0);
      }
      if (!fired) {
        EXPECT_EQ(result, 0);
        break;
      }
      if (result == 0) {
        // A turn that could not be given up was given up by closing.
        expectArea({"First\r", "Second\r", "Third\r"});
        ASSERT_EQ(save(*base, {.text = "Fourth\r"}), 0);
        continue;
      }
      ++failedSaves;
      // A failed save must leave every file byte for byte as it was, the shared ones included.
      EXPECT_EQ(snapshot(), stored_);
      // The same message saves again as it was given, so no turn was kept.
      ASSERT_EQ(base->saveMessage(), 0);
      EXPECT_EQ(base->getMessageNumber(), 3);
      expectArea({"First\r", "Second\r", "Third\r"});
      // "First\r" and "Second\r" take 7 + 8 = 15 bytes with their bytes 0. Comparing all the rest
      // shows that the failed attempt left no stray text before or after the third.
      EXPECT_EQ(dir_.read("AREA1/MSGT007.BBS").substr(15), std::string("Third\r\0", 7));
    }
  }
  // Opens, seeks, reads, writes and sizes of a save all matter.
  EXPECT_GE(failedSaves, 10);
}

}  // namespace
}  // namespace tavrino::testing
