// Announcements of new areas and netmail notices to the sysop.

#ifndef TAVRINO_APP_NOTIFY_H_
#define TAVRINO_APP_NOTIFY_H_

#include <string>

#include "app/bad_echo.h"
#include "app/settings.h"
#include "base/host.h"
#include "base/net_address.h"
#include "base/short_text.h"
#include "msgbase/format_registry.h"

namespace tavrino {

class Run;

// The identifier of the area the entry announces in ("J" + PATH and so
// on), whether that area exists (the first announcement creates one that
// does not), and the directory that holds it (of its base files for JAM
// and Squish).
ShortText announceAreaId(const UplinkEntry& entry);
// The format of the entry's announcement area; nullptr for none.
const MessageBaseFormat* announcementFormat(const UplinkEntry& entry);
// True when PATH names a base (directory and base name) rather than the
// directory of the announcement area.
bool namesABase(const UplinkEntry& entry);
bool announcementAreaExists(Host& host, const UplinkEntry& entry);
std::string announcementAreaDirectory(const UplinkEntry& entry);
// Why the directory dir, with the missing levels of its path, could not
// be made or take new files (the host's reason); "" when it can.
std::string creationProblem(Host& host, const std::string& dir);

// zone:net/node.point, each number as a signed 16-bit value; the point is
// always written.
ShortText fullAddressText(const NetAddress& address);
// The line with %1 to %8 replaced: the first and second words of FROMNAME,
// FROMADDR, the first and second words of TONAME, the sender, the area tag
// and the group (empty when the uplink has none).  Values are not scanned
// again and a "%" that starts no placeholder stays, so every line ends.
ShortText expandTemplate(const ShortText& line, const UplinkEntry& entry,
                         const BadEchoFacts& facts);

// The values of the placeholders %1 to %8 for one announcement, worked out
// once for all the lines of its template.
struct TemplateValues {
  ShortText values[8];
};
TemplateValues templateValues(const UplinkEntry& entry, const BadEchoFacts& facts);
ShortText expandTemplate(const ShortText& line, const TemplateValues& values);

// The MSGID texts (address, blank, eight hexadecimal digits) that the
// announcement of an area and its netmail notice will carry, each from the
// next serial of the node: known before they are stored, so that the
// journal can name them.  False when the run has ended (no serial could be
// reserved).
[[nodiscard]] bool nextAnnouncementMsgid(Run& run, const UplinkEntry& entry, ShortText& msgid);
[[nodiscard]] bool nextNoticeMsgid(Run& run, ShortText& msgid);
// The same in parts: the next serial of the node, and the MSGID texts of a
// serial.
[[nodiscard]] bool nextMsgidSerial(Run& run, std::uint32_t& serial);
ShortText announcementMsgid(const UplinkEntry& entry, std::uint32_t serial);
ShortText noticeMsgid(const Run& run, std::uint32_t serial);
// The echomail announcement of a new area, with the MSGID given; false when
// the run has ended.
[[nodiscard]] bool announceArea(Run& run, const UplinkEntry& entry, const BadEchoFacts& facts,
                                const ShortText& msgid);
// The netmail notice of a new area to the sysop; false when the run ended.
[[nodiscard]] bool notifySysop(Run& run, const BadEchoFacts& facts, const ShortText& msgid);
// Whether the area the entry announces in (announcement) or the netmail
// area (notice) holds a message with the MSGID.  An area that cannot be
// opened holds none.  False when the run has ended.
[[nodiscard]] bool announcementStored(Run& run, const UplinkEntry& entry, const ShortText& msgid,
                                      bool& stored);
[[nodiscard]] bool noticeStored(Run& run, const ShortText& msgid, bool& stored);
// Closes the announcement areas the run kept open; a failure ends the run.
[[nodiscard]] bool closeAnnouncementAreas(Run& run);
// The netmail report of senders that are not configured uplinks.
[[nodiscard]] bool reportUnknownUplinks(Run& run);

}  // namespace tavrino

#endif  // TAVRINO_APP_NOTIFY_H_
