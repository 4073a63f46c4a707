// Helpers of the Ezycom tests: a fixture with a scratch message directory
// and a host on a fixed clock, a message saved as the area manager saves
// one, and snapshots of every file below the directory.

#ifndef TAVRINO_TESTS_MSGBASE_EZYCOM_EZYCOM_TEST_UTIL_H_
#define TAVRINO_TESTS_MSGBASE_EZYCOM_EZYCOM_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/host.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "tests/support/fault_host.h"
#include "tests/support/hex.h"
#include "tests/support/scratch_dir.h"

namespace tavrino::testing {

inline std::string zeroBytes(std::size_t n) { return std::string(n, '\0'); }

// n bytes of 0 with the given bytes at offset at.
inline std::string zerosWith(std::size_t n, std::size_t at, std::string_view bytes) {
  std::string out(n, '\0');
  out.replace(at, bytes.size(), bytes);
  return out;
}

struct Outgoing {
  std::string from = "John Smith";
  std::string to = "Sysop";
  std::string subject = "Test";
  std::string text = "Hello";
  bool received = false;
  std::uint16_t kind = kAreaKindEchomail;
  bool exportPending = true;
};

class EzycomFixture : public ::testing::Test {
 protected:
  EzycomFixture() : host_(systemHost()) { host_.setTime(LocalTime{{2026, 3, 7, 9, 5, 30}, 0}); }

  // The identifier's location of area in the scratch directory.
  std::string location(int area) const {
    const std::string digits = std::to_string(area);
    return std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits + dir_.path();
  }

  std::unique_ptr<EzycomBase> makeBase(int area, Host* host = nullptr) {
    auto base = std::make_unique<EzycomBase>(host != nullptr ? *host : host_);
    base->setLocation(ShortText(location(area)));
    return base;
  }

  // The base of area, opened (and so created when missing).
  std::unique_ptr<EzycomBase> openArea(int area) {
    auto base = makeBase(area);
    EXPECT_EQ(base->openBase(), 0);
    return base;
  }

  static ResultCode save(EzycomBase& base, const Outgoing& m) {
    base.beginNewMessage();
    base.appendText(ShortText(m.text));
    base.setSenderName(ShortText(m.from));
    base.setRecipientName(ShortText(m.to));
    base.setSubject(ShortText(m.subject));
    base.setDateText("03-07-26");
    base.setTimeText("09:05:30");
    base.setLocalFlag(true);
    base.setReceivedFlag(m.received);
    base.setOriginAddress(NetAddress{2, 450, 10, 0});
    base.setAreaKind(m.kind);
    base.setExportPending(m.exportPending);
    return base.saveMessage();
  }

  // Every file below the scratch directory with its bytes.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().string().substr(dir_.path().size());
      files[name] = dir_.read(name);
    }
    return files;
  }

  // Puts the files of a snapshot back, and removes the others.
  void restore(const std::map<std::string, std::string>& stored) const {
    for (const auto& [name, bytes] : snapshot()) {
      if (!stored.contains(name)) std::filesystem::remove(dir_.file(name));
    }
    for (const auto& [name, bytes] : stored) dir_.write(name, bytes);
  }

  ScratchDir dir_;
  FaultHost host_;
};

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_MSGBASE_EZYCOM_EZYCOM_TEST_UTIL_H_
