// The area manager's configuration: global settings and the uplink table.

#ifndef TAVRINO_APP_SETTINGS_H_
#define TAVRINO_APP_SETTINGS_H_

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/net_address.h"
#include "base/short_text.h"

namespace tavrino {

inline constexpr int kHudsonBoards = 200;
inline constexpr int kMaxNamedUplinks = 24;

// Kind of a new area.
inline constexpr std::uint8_t kNewAreaHudson = 0;
inline constexpr std::uint8_t kNewAreaJam = 1;
inline constexpr std::uint8_t kNewAreaPassthru = 2;

// Format of the announcement area: the letter of its row in the format
// table (msgbase/format_registry.h), which its configuration keyword names.
inline constexpr char kNotifyHudson = 'H';
inline constexpr char kNotifyFido = 'F';
inline constexpr char kNotifyJam = 'J';
inline constexpr char kNotifySquish = 'S';
inline constexpr char kNotifyEzycom = 'E';

// The text that marks a mandatory setting as not given.
inline constexpr const char* kUnset = "?";

struct Settings {
  ShortText areaFilePath = kUnset;
  ShortText logName;
  ShortText sysopName = "Anonymous Sysop";
  ShortText summaryName = "none";
  ShortText mainAddressText = kUnset;
  NetAddress mainAddress;
  bool useBusyFlag = false;
  bool shortLog = false;
  bool checkBadUplinks = false;
  bool killBadMessages = false;
  bool checkIllegal = false;
  bool killIllegal = false;
  bool checkDupes = false;
  bool writeComment = false;
  bool binkleyStyle = false;
  bool debugLog = false;
  // Index 1 to 200; index 0 is unused.
  std::array<bool, kHudsonBoards + 1> excludedBoards{};
  ShortText netmailPath = kUnset;
  ShortText badEchoPath = kUnset;
  bool defaultUplinkDefined = false;
  int uplinkCount = 0;
  // The configuration line of each global keyword's last use, for reports
  // about what it names.
  std::unordered_map<std::string, std::int32_t> keywordLines;

  bool hasSummary() const { return summaryName.view() != "none"; }
};

// How areas arriving from one uplink are created and announced.
struct UplinkEntry {
  // The UPLINK line's value as written: its address list, or "DEFAULT".
  ShortText definition;
  std::vector<NetAddress> addresses;
  std::uint8_t akaIndex = 0;
  std::uint8_t originIndex = 0;
  std::uint8_t options1 = 0;
  std::uint8_t options2 = 0;
  std::uint8_t extraOptions = 0;
  char group = 0;
  std::uint16_t maxMsgs = 0;
  std::uint16_t daysOld = 0;
  std::uint16_t daysRcvd = 0;
  ShortText templateFile;
  std::vector<NetAddress> subscribers;
  bool echoNotify = false;
  bool netmailNotify = false;
  char notifyFormat = kNotifyHudson;
  std::uint8_t notifyBoard = 0;
  // BOARD as written, the number the announcement area's identifier
  // carries: an Ezycom area keeps numbers beyond 8 bits.
  std::int32_t notifyAreaNumber = 0;
  ShortText notifyPath;
  ShortText origin;
  ShortText fromName;
  ShortText toName;
  ShortText subject;
  NetAddress fromAddress;
  ShortText fromAddressText;
  std::uint8_t newAreaType = kNewAreaHudson;
  ShortText jamPath;
  bool allowCreate = false;
  bool allowDelete = false;
  ShortText areaList;
  bool allowCreateUnsecured = false;
  // The configuration line of the UPLINK line and of each keyword's last
  // use in the section.
  std::int32_t definitionLine = 0;
  std::unordered_map<std::string, std::int32_t> keywordLines;
};

// Entries 1 to 24 are the named uplinks in configuration order, entry 25 the
// DEFAULT uplink; entry 0 is unused.
inline constexpr int kDefaultUplink = 25;
using UplinkTable = std::array<UplinkEntry, kDefaultUplink + 1>;

}  // namespace tavrino

#endif  // TAVRINO_APP_SETTINGS_H_
