// A base after a power loss: of the writes made since the last sync point
// the disk kept some and lost others, each file on its own.  The states
// here are put together by hand from the files before and after three
// saves, write by write: a save writes its whole frame past the end of
// data, its index record, the links of the frame before it (every byte of
// that frame's header but its identifier) and the base header.  Readers
// show what is whole before any repair; the next save puts right the
// rest, says so and takes a number past every number readers could have
// been shown; then the checker finds nothing.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "msgbase/checking.h"
#include "msgbase/squish/squish_base.h"
#include "tests/msgbase/squish/squish_test_util.h"

namespace tavrino::testing {
namespace {

struct Files {
  std::string sqd, sqi;
};

class SquishPowerTest : public SquishFixture {
 protected:
  static std::string textOf(const std::string& subject) {
    return subject + " " + std::string(60 + 7 * subject.size(), '=') + "\r";
  }

  Files files() const { return {readFile("POWER.sqd"), readFile("POWER.sqi")}; }
  void write(const Files& f) const {
    dir_.write("POWER.sqd", f.sqd);
    dir_.write("POWER.sqi", f.sqi);
  }

  // Number and subject of every message readers show, each checked whole.
  std::vector<std::string> shown() {
    auto base = openExisting("POWER");
    std::vector<std::string> seen;
    for (base->scanFrom(1); base->scanFound(); base->scanForward()) {
      base->loadHeader();
      EXPECT_EQ(base->lastError(), 0) << base->getMessageNumber();
      base->restartText();
      std::string text;
      while (!base->textEnded()) {
        if (const char c = base->nextTextChar(); c != '\0') text += c;
      }
      const std::string subject = base->getSubject().str();
      EXPECT_EQ(text, textOf(subject)) << subject;
      seen.push_back(std::to_string(base->getMessageNumber()) + " " + subject);
    }
    return seen;
  }

  std::vector<std::string> findings() {
    InspectReport report;
    (void)inspectBase(host_, ShortText("S" + pathOf("POWER")), report);
    std::vector<std::string> out;
    if (!report.unreadable.empty()) out.push_back("unreadable: " + report.unreadable);
    for (const InspectFinding& f : report.findings) out.push_back(f.text);
    return out;
  }
};

// Messages 1 A and 2 B reached a sync point; 3 C, 4 D and 5 E did not.
TEST_F(SquishPowerTest, TheNextSaveRepairsWhatAPowerLossKeptOfTheLaterSaves) {
  {
    auto base = createAndOpen("POWER");
    for (const char* subject : {"A", "B"}) {
      ASSERT_EQ(saveSimple(*base, "All", subject, textOf(subject)), 0);
    }
  }
  const Files synced = files();
  {
    auto base = openExisting("POWER");
    for (const char* subject : {"C", "D", "E"}) {
      ASSERT_EQ(saveSimple(*base, "All", subject, textOf(subject)), 0);
    }
  }
  const Files saved = files();
  const auto frameOf = [&](int id) { return le32At(saved.sqi, (id - 1) * 12); };
  const auto frameEnd = [&](int id) {
    return frameOf(id) + 28 + le32At(saved.sqd, frameOf(id) + 12);
  };
  // The frame of message id as it was before its save: zeros past the end
  // of the data file, but for the links a later save wrote into it.
  const auto frameLost = [&](Files f, int id, bool linkKept) {
    const std::uint32_t at = frameOf(id);
    const std::string links = f.sqd.substr(at + 4, 24);
    f.sqd.replace(at, frameEnd(id) - at, std::string(frameEnd(id) - at, '\0'));
    if (linkKept) f.sqd.replace(at + 4, 24, links);
    return f;
  };

  const struct {
    const char* name;
    std::function<Files()> damage;
    std::vector<std::string> shown;  // before the save of Z
    std::vector<std::string> after;  // after it
  } cases[] = {
      {"the frame of a middle save lost, its index record and the link written into it kept",
       [&] { return frameLost(saved, 3, true); },
       {"1 A", "2 B", "4 D", "5 E"},
       {"1 A", "2 B", "4 D", "5 E", "6 Z"}},
      {"the frame of a middle save lost with its links",
       [&] { return frameLost(saved, 3, false); },
       {"1 A", "2 B", "4 D", "5 E"},
       {"1 A", "2 B", "4 D", "5 E", "6 Z"}},
      {"the index record of a middle save lost",
       [&] {
         Files f = saved;
         f.sqi.replace(2 * 12, 12, std::string(12, '\0'));
         return f;
       },
       {"1 A", "2 B", "4 D", "5 E"},
       {"1 A", "2 B", "4 D", "5 E", "6 Z"}},
      {"the link of a middle frame lost, all else kept",
       [&] {
         Files f = saved;
         f.sqd.replace(frameOf(3) + 4, 4, le32(0));
         return f;
       },
       {"1 A", "2 B", "3 C", "4 D", "5 E"},
       {"1 A", "2 B", "3 C", "4 D", "5 E", "6 Z"}},
      {"the last frame cut short, the base header and index kept",
       [&] {
         Files f = saved;
         f.sqd.resize(frameOf(5) + 28 + 238 + 12);
         return f;
       },
       {"1 A", "2 B", "3 C", "4 D"},
       {"1 A", "2 B", "3 C", "4 D", "6 Z"}},
      {"the data file as synced, the base header and index of the later saves",
       [&] {
         Files f = saved;
         f.sqd = saved.sqd.substr(0, 256) + synced.sqd.substr(256);
         return f;
       },
       {"1 A", "2 B"},
       {"1 A", "2 B", "6 Z"}},
      {"the frames and links kept, the base header and index as synced",
       [&] {
         Files f = saved;
         f.sqd.replace(0, 256, synced.sqd.substr(0, 256));
         f.sqi = synced.sqi;
         return f;
       },
       {"1 A", "2 B"},
       {"1 A", "2 B", "3 Z"}},
      // As where a purge's rewrite of the index from its first record on
      // was kept over the records of a later save, or under them.
      {"the records of two rewrites of the index out of order",
       [&] {
         Files f = saved;
         f.sqi.replace(3 * 12, 24, saved.sqi.substr(4 * 12, 12) + saved.sqi.substr(3 * 12, 12));
         return f;
       },
       {"1 A", "2 B", "3 C", "5 E", "4 D"},
       {"1 A", "2 B", "3 C", "4 D", "5 E", "6 Z"}},
      // The data file has no room for their frames: the records past the
      // first two are not read, by readers or the repair.
      {"the index records of the later saves kept, every other write lost",
       [&] { return Files{synced.sqd, saved.sqi}; },
       {"1 A", "2 B"},
       {"1 A", "2 B", "3 Z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.damage());
    EXPECT_NE(findings(), std::vector<std::string>{});
    EXPECT_EQ(shown(), c.shown) << "before the repair";
    {
      auto base = openExisting("POWER");
      ASSERT_EQ(saveSimple(*base, "All", "Z", textOf("Z")), 0);
      EXPECT_FALSE(base->repairs().empty());
    }
    EXPECT_EQ(findings(), std::vector<std::string>{});
    EXPECT_EQ(shown(), c.after);
  }
}

// The first lock walks the whole base; on a sound one it writes nothing.
TEST_F(SquishPowerTest, TheWalkOfASoundBaseWritesNothing) {
  auto base = createAndOpen("POWER");
  for (const char* subject : {"A", "B", "C"}) {
    ASSERT_EQ(saveSimple(*base, "All", subject, textOf(subject)), 0);
  }
  base->scanFrom(2);
  ASSERT_TRUE(base->scanFound());
  base->loadHeader();
  ASSERT_EQ(base->removeMessage(), 0);
  const Files before = files();
  auto other = openExisting("POWER");
  ASSERT_TRUE(other->lockBase());
  EXPECT_TRUE(other->unlockBase());
  EXPECT_EQ(other->repairs(), std::vector<std::string>{});
  EXPECT_EQ(files().sqd, before.sqd);
  EXPECT_EQ(files().sqi, before.sqi);
}

}  // namespace
}  // namespace tavrino::testing
