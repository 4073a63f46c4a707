// Area identifiers and the factory: the format letter, the location handed
// to the format, and the handle's life.

#include <unistd.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "base/host.h"
#include "msgbase/factory.h"
#include "msgbase/fido/fido_message_base.h"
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
    EXPECT_NE(dynamic_cast<FidoMessageBase*>(handle.get()), nullptr);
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

// The factory passes at most 128 characters on and the Fido base keeps 110
// of them as its directory; a longer location loses its tail.
TEST(Factory, LongFidoLocationIsCut) {
  ScratchDir dir;
  const std::size_t kKept = 110;
  if (dir.path().size() + 10 > kKept) GTEST_SKIP() << "temporary directory path too long";
  const std::string kept = dir.path() + std::string(kKept - dir.path().size(), 'd');
  ASSERT_EQ(kept.size(), kKept);
  dir.makeDir(kept.substr(dir.path().size()));
  const std::string identifier = "F" + kept + std::string(60, 'x') + "/";
  ASSERT_GT(identifier.size(), 129u);

  BaseHandle handle;
  ASSERT_TRUE(openMessageBase(systemHost(), handle, identifier));
  EXPECT_TRUE(handle->baseExists());
  EXPECT_TRUE(storeOne(*handle));
  EXPECT_TRUE(dir.exists(kept.substr(dir.path().size()) + "/2.msg"));
}

}  // namespace
}  // namespace tavrino
