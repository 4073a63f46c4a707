// Area identifiers and the factory: the format letter, the location handed
// to the format, and the handle's life.

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/host.h"
#include "msgbase/factory.h"
#include "msgbase/fido/fido_base.h"
#include "tests/support/scratch_dir.h"

namespace tavrino {
namespace {

using testing::ScratchDir;

// Stores one message through the handle; true when it worked.
bool storeOne(MessageBase& base) {
  base.beginNewMessage();
  base.appendLine("Hello");
  return base.saveMessage() == 0;
}

TEST(Factory, FidoLetterInEitherCase) {
  for (const char* letter : {"F", "f"}) {
    SCOPED_TRACE(letter);
    ScratchDir dir;
    BaseHandle handle;
    ASSERT_TRUE(openMessageBase(systemHost(), handle, ShortText(letter + dir.path())));
    EXPECT_NE(dynamic_cast<FidoBase*>(handle.get()), nullptr);
    EXPECT_TRUE(storeOne(*handle));
    EXPECT_TRUE(dir.exists("2.msg"));  // the location reached the format
    EXPECT_TRUE(closeMessageBase(handle));
    EXPECT_EQ(handle, nullptr);
  }
}

TEST(Factory, UnknownFormatsGiveAnEmptyHandle) {
  for (const char* identifier : {"", "X/tmp/", "1/tmp/", " F/tmp/", "-"}) {
    SCOPED_TRACE(std::string("\"") + identifier + "\"");
    BaseHandle handle;
    ASSERT_TRUE(makeMessageBase(systemHost(), handle, "F"));
    EXPECT_FALSE(makeMessageBase(systemHost(), handle, identifier));
    EXPECT_EQ(handle, nullptr);  // whatever it held before
    EXPECT_FALSE(openMessageBase(systemHost(), handle, identifier));
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(closeMessageBase(handle));
    disposeMessageBase(handle);
    EXPECT_EQ(handle, nullptr);
  }
}

TEST(Factory, CloseAndDisposeOnEmptyHandle) {
  BaseHandle handle;
  EXPECT_FALSE(closeMessageBase(handle));
  disposeMessageBase(handle);
  ASSERT_TRUE(makeMessageBase(systemHost(), handle, "F/tmp/"));
  disposeMessageBase(handle);
  EXPECT_EQ(handle, nullptr);
  EXPECT_FALSE(closeMessageBase(handle));  // after dispose: nothing left
}

// The letter alone gives the format an empty location: for Fido the current
// directory, not the root.
TEST(Factory, LetterAloneIsTheCurrentDirectory) {
  ScratchDir dir;
  char previous[PATH_MAX];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  BaseHandle handle;
  const bool opened = openMessageBase(systemHost(), handle, "F");
  const bool exists = opened && handle->baseExists();
  const bool stored = opened && storeOne(*handle);
  disposeMessageBase(handle);
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(exists);
  EXPECT_TRUE(stored);
  EXPECT_TRUE(dir.exists("2.msg"));
}

// A location is never cut: a long Fido directory or JAM base path (past the
// 110, 124 and 128 characters that once were kept) names that very
// directory or base, never the shorter one its first characters spell.
TEST(Factory, LongLocationsAreKeptWhole) {
  for (const char letter : {'F', 'J'}) {
    SCOPED_TRACE(letter);
    ScratchDir dir;
    const std::string shortPart = std::string(110 - std::min<std::size_t>(dir.path().size(), 100), 'd');
    const std::string longPart = shortPart + std::string(80, 'x');
    ASSERT_GT(dir.path().size() + longPart.size(), 130u);
    dir.makeDir(longPart);
    dir.makeDir(shortPart);
    const std::string location =
        letter == 'F' ? dir.path() + longPart + "/" : dir.path() + longPart + "/BASE";
    BaseHandle handle;
    ASSERT_TRUE(makeMessageBase(systemHost(), handle, ShortText(letter + location)));
    ASSERT_EQ(handle->createBase(0, 0), 0);
    ASSERT_EQ(handle->openBase(), 0);
    EXPECT_TRUE(handle->baseExists());
    EXPECT_TRUE(storeOne(*handle));
    EXPECT_TRUE(closeMessageBase(handle));
    EXPECT_EQ(dir.names(longPart).size(), letter == 'F' ? 1u : 4u) << "the whole location";
    EXPECT_TRUE(dir.names(shortPart).empty()) << "nothing where a cut path would lead";
  }
}

// The current cache is the latest made that still lives, whatever order
// the caches go in.
TEST(Factory, OpenFileCachesInAnyOrder) {
  EXPECT_EQ(OpenFileCache::current(), nullptr);
  auto first = std::make_unique<OpenFileCache>();
  auto second = std::make_unique<OpenFileCache>();
  auto third = std::make_unique<OpenFileCache>();
  EXPECT_EQ(OpenFileCache::current(), third.get());
  second.reset();
  EXPECT_EQ(OpenFileCache::current(), third.get());
  third.reset();
  EXPECT_EQ(OpenFileCache::current(), first.get());
  first.reset();
  EXPECT_EQ(OpenFileCache::current(), nullptr);
}

}  // namespace
}  // namespace tavrino
