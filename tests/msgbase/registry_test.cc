// The format table: a format registered by a program (here a test) is made
// by the factory, inspected by the checker, recognised from a path and
// explains its result codes, with no other file knowing it; and the texts
// and identifiers the table gives for the five formats.

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/host.h"
#include "msgbase/checking.h"
#include "msgbase/factory.h"
#include "msgbase/format_registry.h"
#include "msgbase/hudson/hudson_base.h"
#include "msgbase/squish/squish_base.h"
#include "tests/support/scratch_dir.h"

namespace tavrino {
namespace {

using testing::ScratchDir;

// A format that keeps its messages in memory, one list per location: only
// what a registration needs to show (save, scan, read a header and text).
struct MemoryMessage {
  // The body is one string. appendLine() ends each line in it with a carriage return, while
  // appendText() and appendChar() add nothing of their own.
  std::string from, to, subject, text;
};
// The map is a function-local static that every handle shares, so a message saved through one
// handle is still there for the next after closeBase(). It also outlives a single test, which is
// why SetUp() clears it.
std::map<std::string, std::vector<MemoryMessage>>& memoryAreas() {
  static std::map<std::string, std::vector<MemoryMessage>> areas;
  return areas;
}

// The format's own code: an area of "FULL" takes no message.
constexpr ResultCode kMemoryFull = 7001;
constexpr ResultText kMemoryResults[] = {{kMemoryFull, "the memory area is full"}};

// A handle holds only a location, a draft and two cursors; the messages stay in memoryAreas().
// Setters and append calls fill draft_, saveMessage() copies it into the area, and getters read
// the stored message that at_ points to, never the draft.
class MemoryBase final : public MessageBase {
 public:
  explicit MemoryBase(Host& host) : MessageBase(host) {}

  void setLocation(const ShortText& location) override { location_ = location.str(); }
  // Nothing is really opened: an area exists once its key is in the map, so this fails until
  // createBase() or a save has added the key.
  ResultCode openBase() override { return baseExists() ? 0 : kIoFileNotFound; }
  ResultCode closeBase() override { return 0; }
  ResultCode createBase(std::uint16_t, std::uint16_t) override {
    // Indexing adds an empty list when the key is new and leaves the messages of an existing area
    // alone.
    memoryAreas()[location_];
    return 0;
  }
  // Uses contains() because indexing the map would create the very area being asked about.
  bool baseExists() override { return memoryAreas().contains(location_); }

  void setDestinationAddress(const NetAddress&) override {}
  void setOriginAddress(const NetAddress&) override {}
  void setSenderName(const ShortText& name) override { draft_.from = name.str(); }
  void setRecipientName(const ShortText& name) override { draft_.to = name.str(); }
  void setSubject(const ShortText& subject) override { draft_.subject = subject.str(); }
  void setReplyToNumber(std::int32_t) override {}
  void setFirstReplyNumber(std::int32_t) override {}
  void setDateText(const ShortText&) override {}
  void setTimeText(const ShortText&) override {}
  void setLocalFlag(bool) override {}
  void setReceivedFlag(bool) override {}
  void setPrivateFlag(bool) override {}
  void setCrashFlag(bool) override {}
  void setKillSentFlag(bool) override {}
  void setSentFlag(bool) override {}
  void setFileAttachFlag(bool) override {}
  void setReceiptRequestFlag(bool) override {}
  void setAuditRequestFlag(bool) override {}
  void setIsReceiptFlag(bool) override {}
  void setFileRequestFlag(bool) override {}

  void appendText(const ShortText& text) override { draft_.text += text.str(); }
  void appendChar(char c) override { draft_.text += c; }
  void appendLine(const ShortText& text) override { draft_.text += text.str() + '\r'; }
  // The refusal comes before the map is touched, so "FULL" gives its code even when no such area
  // was created. A successful save neither clears draft_ nor moves at_: beginNewMessage() must
  // come before the next message, and scanFrom() before reading the saved one.
  ResultCode saveMessage() override {
    if (location_ == "FULL") return kMemoryFull;
    memoryAreas()[location_].push_back(draft_);
    return 0;
  }

  char nextTextChar() override {
    // textEnded() is asked first, so the text is indexed only at a position it has; past the end
    // the result is a null character and textAt_ stays put.
    return textEnded() ? '\0' : current().text[static_cast<std::size_t>(textAt_++)];
  }
  bool textEnded() override {
    // The order matters: scanFound() guards current(), which must not be called while the scan
    // stands outside the list.
    return !scanFound() || textAt_ >= static_cast<std::int32_t>(current().text.size());
  }
  bool lineWasWrapped() override { return lineWrapped_; }

  // Like the two getters below, needs scanFound() to be true, since current() does not check the
  // index.
  ShortText getSenderName() override { return current().from; }
  ShortText getRecipientName() override { return current().to; }
  ShortText getSubject() override { return current().subject; }
  ShortText getDateText() override { return ""; }
  ShortText getTimeText() override { return ""; }
  std::int32_t getReplyToNumber() override { return 0; }
  std::int32_t getFirstReplyNumber() override { return 0; }
  // Numbers start at 1 and at_ at 0, so the first message, at index 0, is number 1.
  std::int32_t getMessageNumber() override { return at_ + 1; }
  void getOriginAddress(NetAddress& address) override { address = {}; }
  void getDestinationAddress(NetAddress& address) override { address = {}; }
  bool hasLocalFlag() override { return false; }
  bool hasCrashFlag() override { return false; }
  bool hasKillSentFlag() override { return false; }
  bool hasSentFlag() override { return false; }
  bool hasFileAttachFlag() override { return false; }
  bool hasReceiptRequestFlag() override { return false; }
  bool hasAuditRequestFlag() override { return false; }
  bool hasIsReceiptFlag() override { return false; }
  bool hasFileRequestFlag() override { return false; }
  bool hasReceivedFlag() override { return false; }
  bool hasPrivateFlag() override { return false; }
  bool isMessageDeleted() override { return false; }
  bool isExportPending() override { return false; }

  std::int32_t getScanPosition() override { return at_; }
  // Takes the zero-based index that getScanPosition() gives, not a message number; the value is
  // not checked here, scanFound() judges it afterwards.
  void setScanPosition(std::int32_t position) override { at_ = position; }
  // Nothing to load: the getters read the stored message directly.
  void loadHeader() override {}
  // Moving the scan leaves textAt_ as it was, so this call is what starts another message's text
  // at its beginning.
  void restartText() override { textAt_ = 0; }
  void beginNewMessage() override { draft_ = {}; }
  void scanFrom(std::int32_t number) override { at_ = number - 1; }
  void scanForward() override { ++at_; }
  void scanBackward() override { --at_; }
  // Both ends are tested because scanBackward() can step to -1 and scanForward() to the count. In
  // an empty area scanFrom(1) sets at_ to 0, and 0 < 0 already ends the scan.
  bool scanFound() override { return at_ >= 0 && at_ < countMessages(); }
  void startAddresseeScan(const ShortText&, const ShortText&) override { at_ = -1; }
  void continueAddresseeScan() override {}
  bool addresseeFound() override { return false; }
  std::int32_t getHighestNumber() override { return countMessages(); }
  void setAreaKind(std::uint16_t) override {}
  std::uint16_t getAreaNumber() override { return 0; }
  void updateHeader() override {}
  ResultCode removeMessage() override { return kIoAccessDenied; }
  std::int32_t countMessages() override {
    return static_cast<std::int32_t>(memoryAreas()[location_].size());
  }
  std::int32_t readLastReadMark(std::int32_t) override { return 0; }
  void writeLastReadMark(std::int32_t, std::int32_t) override {}
  std::int32_t tellTextPosition() override { return textAt_; }
  void seekTextPosition(std::int32_t position) override { textAt_ = position; }

 private:
  // Precondition: scanFound(). The reference points into the area's vector, so a later save to the
  // same area may invalidate it.
  const MemoryMessage& current() { return memoryAreas()[location_][static_cast<std::size_t>(at_)]; }

  std::string location_;
  MemoryMessage draft_;
  // Before the first message, so scanFound() is false until a scan is started.
  std::int32_t at_ = -1;
  std::int32_t textAt_ = 0;
};

// The base has an empty location until setLocation() is called on it; the settings are not used.
BaseHandle makeMemoryBase(Host& host, const BaseSettings&) {
  return std::make_unique<MemoryBase>(host);
}

// One figure, and a finding for an area without messages.
void inspectMemoryBase(Host&, const ShortText& location, InspectReport& report) {
  // Looks the area up with find() so that inspecting a missing area reports it unreadable instead
  // of creating it.
  const auto area = memoryAreas().find(location.str());
  if (area == memoryAreas().end()) {
    report.unreadable = "no memory area " + location.str();
    return;
  }
  report.addFigure("messages", static_cast<std::int64_t>(area->second.size()));
  // The finding concerns the area as a whole, hence -1 in place of a position.
  if (area->second.empty()) report.addFinding(location.str(), -1, -1, "holds no message");
}

// A file "NAME.mem" stands for the memory area NAME.
bool recogniseMemoryFile(Host& host, const MessageBaseFormat& format, const std::string& path,
                         ShortText& identifier) {
  // The length test comes first: it keeps size() - 4 from wrapping below zero and turns down a
  // bare ".mem". The host is asked last, only for a name that fits.
  if (path.size() <= 4 || path.substr(path.size() - 4) != ".mem" || !host.fileExists(path)) {
    return false;
  }
  // For a path ending in "NEWS.mem" the last four characters go, then the directories, leaving
  // "NEWS"; with the format's letter in front that gives "TNEWS".
  identifier = areaIdentifier(format, 0, baseNameOf(path.substr(0, path.size() - 4)));
  return true;
}

constexpr MessageBaseFormat kMemoryFormat = {
    't',     "Memory", nullptr, &makeMemoryBase, &inspectMemoryBase, &recogniseMemoryFile, false,
    0,       0,        nullptr, nullptr,         false,              nullptr,              {},
    kMemoryResults};

// Registers the memory format for one test and takes it out again.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    memoryAreas().clear();
    ASSERT_TRUE(registerMessageBaseFormat(kMemoryFormat));
  }
  // The table outlasts the test, so a row left behind would make the next SetUp() fail on a letter
  // already taken.
  void TearDown() override { EXPECT_TRUE(unregisterMessageBaseFormat('T')); }
};

TEST_F(Registry, ARegisteredFormatIsMadeOpenedAndReadThroughTheFactory) {
  const MessageBaseFormat* format = messageBaseFormat('t');
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->letter, 'T');  // the letter is kept upper case
  EXPECT_EQ(messageBaseFormats().back().letter, 'T');

  BaseHandle handle;
  EXPECT_FALSE(openMessageBase(systemHost(), handle, "TNEWS"));  // not created yet
  // Making a handle does not open the base, so this succeeds for an area that does not exist yet,
  // and the lower-case letter finds the same format.
  ASSERT_TRUE(makeMessageBase(systemHost(), handle, "tNEWS"));
  ASSERT_EQ(handle->createBase(0, 0), 0);
  handle->beginNewMessage();
  handle->setSenderName("John Smith");
  handle->appendLine("Hello");
  ASSERT_EQ(handle->saveMessage(), 0);
  EXPECT_TRUE(closeMessageBase(handle));

  ASSERT_TRUE(openMessageBase(systemHost(), handle, "TNEWS"));
  handle->scanFrom(1);
  ASSERT_TRUE(handle->scanFound());
  handle->loadHeader();
  EXPECT_EQ(handle->getSenderName().str(), "John Smith");
  // The stored text is "Hello" and a carriage return; the line comes back without its terminator.
  EXPECT_EQ(handle->nextTextLine(79).str(), "Hello");
  EXPECT_TRUE(closeMessageBase(handle));
}

TEST_F(Registry, ARegisteredFormatIsInspectedAndRecognised) {
  InspectReport report;
  EXPECT_EQ(inspectBase(systemHost(), "TNEWS", report), InspectOutcome::kUnreadable);
  memoryAreas()["NEWS"];
  EXPECT_EQ(inspectBase(systemHost(), "TNEWS", report), InspectOutcome::kInconsistent);
  memoryAreas()["NEWS"].push_back({});
  ASSERT_EQ(inspectBase(systemHost(), "tNEWS", report), InspectOutcome::kClean);
  // The previous inspection put a figure of 0 into this same report, so a count of one also shows
  // that inspectBase() starts the report afresh.
  ASSERT_EQ(report.figures.size(), 1u);
  EXPECT_EQ(report.figures[0].value, 1);

  // Its recogniser goes before the one that claims any directory, and
  // the others still find theirs.
  ScratchDir dir;
  dir.write("NEWS.mem", "");
  ShortText identifier;
  ASSERT_TRUE(identifierForPath(systemHost(), dir.file("NEWS.mem"), identifier));
  EXPECT_EQ(identifier.str(), "TNEWS");
  ASSERT_TRUE(identifierForPath(systemHost(), dir.path(), identifier));
  EXPECT_EQ(identifier.str(), "F" + dir.path());
}

TEST_F(Registry, LettersAreTakenOnce) {
  MessageBaseFormat row = kMemoryFormat;
  EXPECT_FALSE(registerMessageBaseFormat(row));  // 't' is taken now
  // Letters of the five built-in formats in either case, then a digit and a space, which are no
  // letters at all.
  for (const char letter : {'J', 's', 'F', 'H', 'e', '1', ' '}) {
    SCOPED_TRACE(letter);
    row.letter = letter;
    EXPECT_FALSE(registerMessageBaseFormat(row));
  }
  // X is free, so the refusal below can only come from the keyword.
  row.letter = 'X';
  row.keyword = "QBBS";  // a keyword names one format
  EXPECT_FALSE(registerMessageBaseFormat(row));
  // The keyword is taken back so that the absent make function is the one reason left to refuse
  // the row.
  row.keyword = nullptr;
  row.make = nullptr;
  EXPECT_FALSE(registerMessageBaseFormat(row));
  EXPECT_EQ(messageBaseFormat('X'), nullptr);
  // Built-in rows stay.
  EXPECT_FALSE(unregisterMessageBaseFormat('J'));
  EXPECT_NE(messageBaseFormat('J'), nullptr);
}

TEST_F(Registry, ResultsAreExplainedByTheFormatThatReturnedThem) {
  BaseHandle handle;
  ASSERT_TRUE(makeMessageBase(systemHost(), handle, "TFULL"));
  // No area was created and no message begun; the "FULL" test in saveMessage() answers before
  // either matters.
  const ResultCode result = handle->saveMessage();
  EXPECT_EQ(result, kMemoryFull);
  EXPECT_EQ(resultText(*messageBaseFormat('T'), result), "the memory area is full");

  // One number, a meaning per format; host codes keep the host's text.
  struct Case {
    char letter;
    ResultCode code;
    const char* text;
  };
  const Case cases[] = {
      {'S', kSquishBadHeader, "the base header gives a length it cannot have"},
      {'F', 1001, "no temporary file name can be made"},
      {'J', 1003, "the base can number no more messages"},
      {'H', kHudsonInconsistent, "files of the base are missing or their sizes disagree"},
      {'E', 1101, "the area number is not 1 to 999"},
      {'H', kIoDiskFull, "disk full"},
      {'T', kIoFileNotFound, "file not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter) + " " + std::to_string(c.code));
    EXPECT_EQ(resultText(*messageBaseFormat(c.letter), c.code), c.text);
  }

  // The host's own words win where a host error gave the code.
  noteHostError(EACCES, kIoAccessDenied);
  EXPECT_EQ(resultReason(*messageBaseFormat('H'), kIoAccessDenied), std::strerror(EACCES));
  // Replaces the error noted above, so that it does not colour the next reason.
  noteHostError(0, kIoOk);
  EXPECT_EQ(resultReason(*messageBaseFormat('H'), kHudsonLockFailed),
            "the base cannot be locked or unlocked");
}

TEST(FormatTable, IdentifiersCarryTheAreaNumberUncut) {
  struct Case {
    char letter;
    std::int32_t area;
    const char* identifier;
  };
  const Case cases[] = {
      {'H', 7, "H007/bbs/"},       {'H', 200, "H200/bbs/"}, {'E', 12, "E0012/bbs/"},
      {'E', 12345, "E12345/bbs/"}, {'J', 7, "J/bbs/"},      {'F', 7, "F/bbs/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    // The number is padded to three digits for H and four for E, as 7 gives "007" and 12 gives
    // "0012", but a longer one is kept whole: 12345 stays five digits. J and F leave the number
    // out.
    EXPECT_EQ(areaIdentifier(*messageBaseFormat(c.letter), c.area, "/bbs/").str(), c.identifier);
  }
  EXPECT_EQ(messageBaseFormatOfKeyword("QBBS")->letter, 'H');
  EXPECT_EQ(messageBaseFormatOfKeyword("qbbs"), nullptr);  // keywords as written
}

}  // namespace
}  // namespace tavrino
