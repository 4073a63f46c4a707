// Helpers of the JAM tests: byte fixtures written as hex, hex views of files
// for readable failures, and a fixture with a scratch directory and a host
// on a fixed clock.

#ifndef TAVRINO_TESTS_MSGBASE_JAM_JAM_TEST_UTIL_H_
#define TAVRINO_TESTS_MSGBASE_JAM_JAM_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/host.h"
#include "msgbase/jam/jam_base.h"
#include "tests/support/fault_host.h"
#include "tests/support/hex.h"
#include "tests/support/scratch_dir.h"

namespace tavrino::testing {


class JamFixture : public ::testing::Test {
 protected:
  JamFixture() : host_(systemHost()) { host_.setTime(LocalTime{{2024, 5, 6, 7, 8, 10}, 0}); }

  // The base path of base name in the scratch directory.
  std::string pathOf(std::string_view name) const { return dir_.file(name); }

  std::unique_ptr<JamBase> makeBase(std::string_view name) {
    auto base = std::make_unique<JamBase>(host_);
    base->setLocation(ShortText(pathOf(name)));
    return base;
  }

  // A new, empty base, opened.
  std::unique_ptr<JamBase> createAndOpen(std::string_view name) {
    auto base = makeBase(name);
    EXPECT_EQ(base->createBase(0, 0), 0);
    EXPECT_EQ(base->openBase(), 0);
    return base;
  }

  std::unique_ptr<JamBase> openExisting(std::string_view name) {
    auto base = makeBase(name);
    EXPECT_EQ(base->openBase(), 0);
    return base;
  }

  // Saves a small message; returns saveMessage's result.
  static ResultCode saveSimple(JamBase& base, const ShortText& to, const ShortText& subject,
                               const ShortText& text = "Text") {
    base.beginNewMessage();
    base.setSenderName("Tester");
    base.setRecipientName(to);
    base.setSubject(subject);
    base.appendLine(text);
    return base.saveMessage();
  }

  std::string readFile(std::string_view name) const { return dir_.read(name); }

  // The names in the scratch directory, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir dir_;
  FaultHost host_;
};

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_MSGBASE_JAM_JAM_TEST_UTIL_H_
