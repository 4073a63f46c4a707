// What the message-base fuzz targets do with every loaded message: call
// every header getter and read the whole text, so that each reader of
// stored fields runs.

#ifndef TAVRINO_TESTS_FUZZ_READ_HEADER_H_
#define TAVRINO_TESTS_FUZZ_READ_HEADER_H_

#include <cstddef>
#include <cstdint>

#include "base/net_address.h"
#include "base/short_text.h"
#include "msgbase/message_base.h"

namespace tavrino::fuzzing {

// Keeps the getters' results alive without looking at them.
inline volatile std::size_t sink = 0;

inline void use(const ShortText& text) { sink = sink + text.size(); }
inline void use(std::int64_t value) { sink = sink + static_cast<std::size_t>(value); }
inline void use(const NetAddress& a) { sink = sink + a.zone + a.net + a.node + a.point; }

inline void readHeader(MessageBase& base) {
  use(base.getSenderName());
  use(base.getRecipientName());
  use(base.getSubject());
  use(base.getMessageCost());
  use(base.getDateText());
  use(base.getTimeText());
  use(base.getReplyToNumber());
  use(base.getFirstReplyNumber());
  use(base.getNextReplyNumber());
  use(base.getMessageNumber());
  use(base.getScanPosition());
  NetAddress address;
  base.getOriginAddress(address);
  use(address);
  base.getDestinationAddress(address);
  use(address);
  use(base.hasLocalFlag() + base.hasCrashFlag() + base.hasKillSentFlag() + base.hasSentFlag() +
      base.hasFileAttachFlag() + base.hasReceiptRequestFlag() + base.hasAuditRequestFlag() +
      base.hasIsReceiptFlag() + base.hasFileRequestFlag() + base.hasReceivedFlag() +
      base.hasPrivateFlag() + base.isMessageDeleted() + base.isExportPending());
}

// Reads the text twice, by lines and by visible lines; a reader that makes
// no progress within maxLines lines is a fault.
inline void readText(MessageBase& base, std::size_t maxLines) {
  base.restartText();
  std::size_t lines = 0;
  while (!base.textEnded()) {
    if (++lines > maxLines) __builtin_trap();
    use(base.nextTextLine(79));
    use(base.lineWasWrapped());
    use(base.tellTextPosition());
  }
  base.restartText();
  lines = 0;
  while (!base.textEnded()) {
    if (++lines > maxLines) __builtin_trap();
    use(base.nextVisibleLine(79));
  }
}

}  // namespace tavrino::fuzzing

#endif  // TAVRINO_TESTS_FUZZ_READ_HEADER_H_
