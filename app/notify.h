// Announcements of new areas and netmail notices to the sysop.

#ifndef TAVRINO_APP_NOTIFY_H_
#define TAVRINO_APP_NOTIFY_H_

#include "app/bad_echo.h"
#include "app/settings.h"

namespace tavrino {

class Run;

// The echomail announcement of a new area; false when the run has ended.
[[nodiscard]] bool announceArea(Run& run, const UplinkEntry& entry, const BadEchoFacts& facts);
// The netmail notice of a new area to the sysop; false when the run ended.
[[nodiscard]] bool notifySysop(Run& run, const BadEchoFacts& facts);
// The netmail report of senders that are not configured uplinks.
[[nodiscard]] bool reportUnknownUplinks(Run& run);

}  // namespace tavrino

#endif  // TAVRINO_APP_NOTIFY_H_
