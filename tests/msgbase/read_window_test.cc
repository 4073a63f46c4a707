// Scans through read windows, and saves that open a base for one message:
// how many host calls they make (a scan may not read or size the files per
// message, a reopening save may not depend on the base's size), and that
// what the windows hold never hides what another handle wrote meanwhile.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/host.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/factory.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/squish/squish_base.h"
#include "tests/support/fault_host.h"
#include "tests/support/scratch_dir.h"

namespace tavrino::testing {
namespace {

void store(MessageBase& base, int i) {
  base.beginNewMessage();
  base.setSenderName("Sender");
  base.setRecipientName("All");
  base.setSubject(ShortText("Subject " + std::to_string(i)));
  base.setDateText("03-07-26");
  base.setTimeText("10:11");
  base.appendLine(ShortText("Text of message " + std::to_string(i)));
  ASSERT_EQ(base.saveMessage(), 0);
}

// The calls of kind op (on paths containing part) that work makes.
int callsOf(FaultOp op, const std::string& part, const std::function<void(Host&)>& work) {
  FaultHost host(systemHost());
  host.addFault(Fault{op, part, INT_MAX, false});
  work(host);
  return host.callsSeen(0);
}

// Subjects of the messages a forward (or backward) scan meets.
std::vector<std::string> subjects(MessageBase& base, bool backward = false) {
  std::vector<std::string> seen;
  if (backward) {
    base.scanFrom(base.getHighestNumber());
    for (; base.scanFound(); base.scanBackward()) {
      base.loadHeader();
      seen.push_back(base.getSubject().str());
    }
    return seen;
  }
  for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
    base.loadHeader();
    seen.push_back(base.getSubject().str());
  }
  return seen;
}

class ReadWindowTest : public ::testing::Test {
 protected:
  template <typename Base>
  std::unique_ptr<Base> make(Host& host, const std::string& location) {
    auto base = std::make_unique<Base>(host);
    base->setLocation(ShortText(location));
    return base;
  }

  template <typename Base>
  void fill(const std::string& location, int messages) {
    auto base = make<Base>(systemHost(), location);
    if (!base->baseExists()) {
      ASSERT_EQ(base->createBase(0, 0), 0);
    }
    ASSERT_EQ(base->openBase(), 0);
    for (int i = 1; i <= messages; ++i) store(*base, i);
    ASSERT_EQ(base->closeBase(), 0);
  }

  ScratchDir dir_;
};

// A scan of 3,000 messages reads the files in a few large windows and
// looks at their sizes a few times in all, not once per message; it sees
// every message once, forward and backward.
TEST_F(ReadWindowTest, ScansReadThroughWindowsAndSizeTheFilesOncePerScan) {
  constexpr int kMessages = 3000;
  const std::string jam = dir_.file("JAMBASE");
  const std::string squish = dir_.file("SQBASE");
  fill<JamBase>(jam, kMessages);
  fill<SquishBase>(squish, kMessages);
  struct Case {
    const char* name;
    std::function<std::unique_ptr<MessageBase>(Host&)> make;
  };
  const Case cases[] = {
      {"JAM", [&](Host& h) -> std::unique_ptr<MessageBase> { return make<JamBase>(h, jam); }},
      {"Squish",
       [&](Host& h) -> std::unique_ptr<MessageBase> { return make<SquishBase>(h, squish); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool backward : {false, true}) {
      SCOPED_TRACE(backward ? "backward" : "forward");
      std::vector<std::string> seen;
      const auto scan = [&](Host& host) {
        auto base = c.make(host);
        ASSERT_EQ(base->openBase(), 0);
        seen = subjects(*base, backward);
        (void)base->closeBase();
      };
      EXPECT_LE(callsOf(FaultOp::kRead, "", scan), 60);
      EXPECT_LE(callsOf(FaultOp::kSize, "", scan), 12);
      ASSERT_EQ(seen.size(), static_cast<std::size_t>(kMessages));
      EXPECT_EQ(seen.front(), backward ? "Subject 3000" : "Subject 1");
      EXPECT_EQ(seen.back(), backward ? "Subject 1" : "Subject 3000");
    }
  }
}

// A message that another handle saves while a JAM scan runs is found when
// the scan reaches the end it knew, and a header rewritten in place shows
// to the next scan: the windows never hide the other handle's writes.
TEST_F(ReadWindowTest, AJamScanSeesWhatAnotherHandleWroteMeanwhile) {
  const std::string path = dir_.file("JAMBASE");
  fill<JamBase>(path, 3);
  auto reader = make<JamBase>(systemHost(), path);
  auto writer = make<JamBase>(systemHost(), path);
  ASSERT_EQ(reader->openBase(), 0);
  ASSERT_EQ(writer->openBase(), 0);
  reader->scanFrom(1);
  reader->loadHeader();
  EXPECT_EQ(reader->getSubject(), ShortText("Subject 1"));
  store(*writer, 4);
  int seen = 1;
  for (reader->scanForward(); reader->scanFound(); reader->scanForward()) ++seen;
  EXPECT_EQ(seen, 4);

  writer->scanFrom(2);
  writer->loadHeader();
  writer->setReceivedFlag(true);
  writer->updateHeader();
  ASSERT_EQ(writer->lastError(), 0);
  std::vector<bool> received;
  for (reader->scanFrom(1); reader->scanFound(); reader->scanForward()) {
    reader->loadHeader();
    received.push_back(reader->hasReceivedFlag());
  }
  EXPECT_EQ(received, (std::vector<bool>{false, true, false, false}));
}

// A save that opens a base, stores one message and closes it makes about
// as many calls into a base of 6,000 messages as into one of 30: a JAM
// handle of its own checks the last index records through a few windows,
// and a Squish handle of a run (one OpenFileCache) does not walk the data
// file again after the run's first handle did.
TEST_F(ReadWindowTest, AReopeningSaveCostsTheSameWhateverTheBaseSize) {
  for (const bool squish : {false, true}) {
    SCOPED_TRACE(squish ? "Squish" : "JAM");
    int calls[2] = {};
    for (const int messages : {30, 6000}) {
      const std::string path = dir_.file((squish ? "SQ" : "JAM") + std::to_string(messages));
      if (squish) {
        fill<SquishBase>(path, messages);
      } else {
        fill<JamBase>(path, messages);
      }
      // JAM keeps its files and counts in a run's cache: its handles are
      // measured on their own.
      std::optional<OpenFileCache> run;
      if (squish) run.emplace();
      const auto save = [&](Host& host, int i) {
        std::unique_ptr<MessageBase> base;
        if (squish) {
          base = make<SquishBase>(host, path);
        } else {
          base = make<JamBase>(host, path);
        }
        ASSERT_EQ(base->openBase(), 0);
        store(*base, i);
        ASSERT_EQ(base->closeBase(), 0);
      };
      save(systemHost(), 1);
      calls[messages == 6000] =
          callsOf(FaultOp::kRead, "", [&](Host& host) { save(host, 2); });
    }
    // The Squish handle still loads the index at its opening (in windows).
    EXPECT_LE(calls[1], calls[0] + (squish ? 2 : 4));
  }
}

// An Ezycom save through a handle of its own opens the text file once, for
// reading and for its save.
TEST_F(ReadWindowTest, AnEzycomSaveOpensTheTextFileOnce) {
  const std::string location = "0012" + dir_.path();
  fill<EzycomBase>(location, 3);
  const auto save = [&](Host& host) {
    auto base = make<EzycomBase>(host, location);
    ASSERT_EQ(base->openBase(), 0);
    store(*base, 4);
    base->scanFrom(4);
    base->loadHeader();
    EXPECT_EQ(base->getSubject(), ShortText("Subject 4"));
    ASSERT_EQ(base->closeBase(), 0);
  };
  EXPECT_EQ(callsOf(FaultOp::kOpen, "MSGT012", save), 1);
  auto base = make<EzycomBase>(systemHost(), location);
  ASSERT_EQ(base->openBase(), 0);
  EXPECT_EQ(subjects(*base), (std::vector<std::string>{"Subject 1", "Subject 2", "Subject 3",
                                                       "Subject 4"}));
}

}  // namespace
}  // namespace tavrino::testing
