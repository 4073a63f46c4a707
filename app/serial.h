// The serials of the MSGIDs the node writes: announcements, netmail notices
// and the report of unknown uplinks.
//
// Downlinks that check duplicates by MSGID drop a message whose MSGID they
// have seen, so a serial must not come again for years: not within a run,
// not in the next run a second later, not in a run beside it, not after a
// kill -9 or a power cut.  The packed two-second clock alone repeats in all
// of these.  So the node keeps the last serial it gave out in a small file
// beside its configuration (the configuration's path with ".SER", beside the
// busy flag and the journal):
//
//   OFFSET  SIZE  DESCRIPTION
//   0       8     the last serial reserved, eight hexadecimal digits
//   8       1     line feed
//
// A run reserves its serials in blocks: the file is read and advanced under
// an exclusive lock of its first byte, so two runs never get one serial, and
// the new value is on the disk (with the file's name, when it was new)
// before a serial of the block is handed out.  A message that carries a
// serial can reach the disk only after that, so no power cut can keep a
// message and lose the reservation of its serial; a run killed after its
// reservation only leaves serials unused.  A run that needs serials for
// every area it may create (the journal plans them all at once) makes one
// reservation; a later need reserves again.
//
// No serial is below the packed clock of its reservation (the floor): a
// node whose file was lost starts from the clock again, as before there was
// a file.

#ifndef TAVRINO_APP_SERIAL_H_
#define TAVRINO_APP_SERIAL_H_

#include <cstdint>
#include <string>

#include "base/host.h"

namespace tavrino {

class Run;

// Serials a reservation takes at least, so that the few a run needs after
// its first reservation (the report of unknown uplinks) come from it.
inline constexpr std::uint32_t kSerialBlock = 16;

// The serial file for a configuration (or journal) path: its extension
// replaced by ".SER".
std::string serialPathFor(const std::string& configPath);

// What a reservation gave: count serials from first on.  unreadable: the
// file held no serial (it was damaged or written by hand), and the block
// starts at the floor.
struct SerialReservation {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  bool unreadable = false;
};

// Reserves count serials (1 or more) from the serial file at path, made
// when it is missing: each above the last one the file gave out and none
// below floor.  The file is locked (waited for up to lockWaitMs), read,
// advanced and forced to disk before the call returns.  On failure nothing
// is reserved: the result of the call that failed, kIoLockViolation when
// another holder kept the lock past the wait.
[[nodiscard]] IoResult reserveSerialBlock(Host& host, const std::string& path,
                                          std::uint32_t floor, std::uint32_t count,
                                          unsigned lockWaitMs, SerialReservation& out);

// Makes sure the run holds count serials not yet handed out, reserving a
// new block (at least kSerialBlock) when it does not.  Ends the run on
// failure.  Not for a dry run, which reserves nothing.
[[nodiscard]] bool reserveSerials(Run& run, std::uint32_t count);
// The next serial of the run's block, reserving one when it is used up.
// Ends the run on failure.
[[nodiscard]] bool takeSerial(Run& run, std::uint32_t& serial);

}  // namespace tavrino

#endif  // TAVRINO_APP_SERIAL_H_
