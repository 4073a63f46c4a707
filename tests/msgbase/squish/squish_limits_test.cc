// The limits of what a base holds and what its files may claim: message
// identifiers that no reader can show, and index and data files of
// gigabytes (sparse files here) that readers, writers and the checker must
// not make room for whole.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "msgbase/checking.h"
#include "msgbase/squish/squish_base.h"
#include "tests/msgbase/squish/squish_test_util.h"
#include "tests/support/child_process.h"

namespace tavrino::testing {
namespace {

constexpr std::uint32_t kHighest = std::numeric_limits<std::int32_t>::max();

class SquishLimitsTest : public SquishFixture {
 protected:
  // Runs body in a child whose address space is held to 1 GiB (not under
  // the address sanitizer, which reserves far more): code that makes room
  // for a file of gigabytes fails there.  The child's result.
  static int underMemoryLimit(const std::function<int()>& body) {
    return waitFor(runInChild([&] {
#if !defined(__SANITIZE_ADDRESS__)
      const rlimit limit{std::uint64_t{1} << 30, std::uint64_t{1} << 30};
      if (setrlimit(RLIMIT_AS, &limit) != 0) return 90;
#endif
      try {
        return body();
      } catch (...) {
        return 91;
      }
    }));
  }

  void patchSqd(const std::string& name, std::size_t at, const std::string& bytes) {
    std::string sqd = readFile(name + ".sqd");
    sqd.replace(at, bytes.size(), bytes);
    dir_.write(name + ".sqd", sqd);
  }

  std::vector<InspectFinding> inspect(const std::string& name, std::string* unreadable = nullptr) {
    InspectReport report;
    (void)inspectBase(host_, ShortText("S" + pathOf(name)), report);
    if (unreadable != nullptr) *unreadable = report.unreadable;
    return report.findings;
  }
};

TEST_F(SquishLimitsTest, ASaveWithoutANumberLeftFailsAndChangesNothing) {
  const struct {
    std::uint32_t next;
    std::int32_t highest;  // getHighestNumber before the save
  } cases[] = {{0xFFFFFFFF, static_cast<std::int32_t>(kHighest)},
               {0x80000000u, static_cast<std::int32_t>(kHighest)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    const std::string name = "FULL" + std::to_string(c.next);
    createAndOpen(name);
    patchSqd(name, 20, le32(c.next));
    const std::string sqd = readFile(name + ".sqd");
    auto base = openExisting(name);
    EXPECT_EQ(base->getHighestNumber(), c.highest);
    EXPECT_EQ(saveSimple(*base, "All", "no room"), kIoDiskFull);
    EXPECT_EQ(readFile(name + ".sqd"), sqd);
    EXPECT_EQ(readFile(name + ".sqi"), "");
    EXPECT_EQ(base->getMessageNumber(), -1);
  }
  // The last number a reader can show is given, then there is none.
  createAndOpen("LAST");
  patchSqd("LAST", 20, le32(kHighest));
  auto base = openExisting("LAST");
  ASSERT_EQ(saveSimple(*base, "All", "last"), 0);
  EXPECT_EQ(base->getMessageNumber(), static_cast<std::int32_t>(kHighest));
  EXPECT_EQ(base->getHighestNumber(), static_cast<std::int32_t>(kHighest));
  const std::string sqi = readFile("LAST.sqi");
  EXPECT_EQ(saveSimple(*base, "All", "none"), kIoDiskFull);
  EXPECT_EQ(readFile("LAST.sqi"), sqi);
  EXPECT_EQ(subjects(*base), (std::vector<std::string>{"last"}));
}

// Records written elsewhere with identifiers no reader can show (0, or
// beyond 2147483647) are passed over by every scan; no reader shows -1.
TEST_F(SquishLimitsTest, RecordsWithoutANumberArePassedOver) {
  auto base = createAndOpen("ODD");
  for (const char* subject : {"1", "2", "3", "4"}) ASSERT_EQ(saveSimple(*base, "All", subject), 0);
  std::string sqi = readFile("ODD.sqi");
  sqi.replace(12 + 4, 4, le32(0xFFFFFFFF));
  sqi.replace(36 + 4, 4, le32(0));
  dir_.write("ODD.sqi", sqi);
  auto reader = openExisting("ODD");
  std::vector<std::int32_t> numbers;
  for (reader->scanFrom(1); reader->scanFound(); reader->scanForward()) {
    numbers.push_back(reader->getMessageNumber());
  }
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 3}));
  reader->scanFrom(3);
  reader->scanBackward();
  EXPECT_EQ(reader->getMessageNumber(), 1) << "the record between is passed over backward too";
  std::vector<std::int32_t> found;
  for (reader->startAddresseeScan("All", ""); reader->addresseeFound();
       reader->continueAddresseeScan()) {
    found.push_back(reader->getMessageNumber());
  }
  EXPECT_EQ(found, (std::vector<std::int32_t>{1, 3}));
  const std::vector<InspectFinding> findings = inspect("ODD");
  ASSERT_FALSE(findings.empty());
  EXPECT_NE(findings[0].text.find("4294967295 is beyond 2147483647"), std::string::npos)
      << findings[0].text;
}

// A next identifier of 0 (a damaged header) is set past the index's
// identifiers by the next writer, which notes it.
TEST_F(SquishLimitsTest, ANextIdentifierOfZeroIsRepaired) {
  auto base = createAndOpen("ZERO");
  ASSERT_EQ(saveSimple(*base, "All", "1"), 0);
  ASSERT_EQ(saveSimple(*base, "All", "2"), 0);
  patchSqd("ZERO", 20, le32(0));
  auto writer = openExisting("ZERO");
  EXPECT_EQ(writer->getHighestNumber(), 0);
  ASSERT_EQ(saveSimple(*writer, "All", "3"), 0);
  EXPECT_EQ(writer->getMessageNumber(), 3);
  ASSERT_EQ(writer->repairs().size(), 1u);
  EXPECT_NE(writer->repairs()[0].find("next identifier 0 -> 3"), std::string::npos)
      << writer->repairs()[0];
  EXPECT_TRUE(inspect("ZERO").empty());
}

// An index file of 4 GiB beside a data file with room for two messages:
// readers and the checker read two records, in a window; the next writer
// cuts the index to them.
TEST_F(SquishLimitsTest, AnIndexOfGigabytesIsReadAsFarAsTheDataFileGoes) {
  {
    auto base = createAndOpen("HUGEINDEX");
    ASSERT_EQ(saveSimple(*base, "All", "one"), 0);
    ASSERT_EQ(saveSimple(*base, "All", "two"), 0);
  }
  std::filesystem::resize_file(pathOf("HUGEINDEX.sqi"), (std::uint64_t{4} << 30) + 6);
  EXPECT_EQ(underMemoryLimit([&] {
              auto base = openExisting("HUGEINDEX");
              if (subjects(*base) != std::vector<std::string>{"one", "two"}) return 1;
              const std::vector<InspectFinding> findings = inspect("HUGEINDEX");
              if (findings.empty() ||
                  findings[0].text.find("more than the 2 message frames") == std::string::npos) {
                return 2;
              }
              return 0;
            }),
            0);
  EXPECT_EQ(underMemoryLimit([&] {
              auto base = openExisting("HUGEINDEX");
              if (saveSimple(*base, "All", "three") != 0) return 1;
              return base->repairs().empty() ? 2 : 0;
            }),
            0);
  EXPECT_EQ(readFile("HUGEINDEX.sqi").size(), 36u);
  EXPECT_TRUE(inspect("HUGEINDEX").empty());
}

// A frame that claims gigabytes: in a data file of that size (sparse) the
// text is delivered through a window up to its end; in a small data file
// the frame is not whole, and no reader shows it.  Neither a reader nor
// the checker makes room for the claim.
TEST_F(SquishLimitsTest, AFrameClaimingGigabytesIsNotReadWhole) {
  const std::uint32_t claim = 0xF0000000u;
  for (const bool hugeFile : {true, false}) {
    SCOPED_TRACE(hugeFile ? "data file of gigabytes" : "small data file");
    const std::string name = hugeFile ? "HUGEDATA" : "SMALLDATA";
    {
      auto base = createAndOpen(name);
      ASSERT_EQ(saveSimple(*base, "All", "big", "Hello\r"), 0);
    }
    patchSqd(name, 256 + 12, le32(claim) + le32(claim));
    if (hugeFile) {
      std::filesystem::resize_file(pathOf(name + ".sqd"), std::uint64_t{claim} + 4096);
    }
    EXPECT_EQ(underMemoryLimit([&] {
                auto base = openExisting(name);
                base->scanFrom(1);
                if (!hugeFile) {
                  if (base->scanFound()) return 4;
                  base->scanFrom(0);
                  base->scanBackward();
                  base->scanForward();
                  return base->scanFound() || inspect(name).empty() ? 5 : 0;
                }
                base->loadHeader();
                if (base->lastError() != 0) return 1;
                base->restartText();
                std::string text;
                while (!base->textEnded() && text.size() < 100) text += base->nextTextChar();
                if (text != std::string("Hello\r") + '\0') return 2;
                std::string unreadable;
                const std::vector<InspectFinding> findings = inspect(name, &unreadable);
                return unreadable.empty() && !findings.empty() ? 0 : 3;
              }),
              0);
  }
}

}  // namespace
}  // namespace tavrino::testing
