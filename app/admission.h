// Deciding whether the area of a bad-echo message may be created, and
// creating it: the area record, the JAM base where one is asked for, the
// console, log and summary lines, and the notifications.

#ifndef TAVRINO_APP_ADMISSION_H_
#define TAVRINO_APP_ADMISSION_H_

#include <array>
#include <cstdint>
#include <string>

#include "app/bad_echo.h"
#include "base/net_address.h"
#include "base/short_text.h"

namespace tavrino {

class Run;

inline constexpr std::size_t kJamHeaderSize = 1024;  // the fixed header of a JAM base
inline constexpr const char* kJamNameSuffixes = "1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Handles one kept message; false when the run has ended.
[[nodiscard]] bool admitArea(Run& run, const BadEchoFacts& facts);

// The first named uplink (1 to uplinkCount) with the address, or 0.
int findUplink(const Run& run, const NetAddress& address);

// The path and base name (without extension) for a new JAM base.  The name
// made from the tag is one file-name component: characters a file name
// cannot hold or that would change the path become "_".  The name is
// upper-cased; jamPath keeps its case.
ShortText makeJamBaseName(Run& run, const ShortText& tag, const ShortText& jamPath);

// The fixed header of an empty JAM base created at the given time.
std::array<std::uint8_t, kJamHeaderSize> emptyJamHeader(std::uint32_t createdSeconds);

// Whether the files of the JAM base hold no message (those that exist are
// empty, the header file at most the fixed header of an empty base, or the
// start of one); whole tells whether all four are there with the whole
// fixed header.
bool jamBaseHoldsNothing(Run& run, const ShortText& basePath, bool& whole);
// Creates the four files of an empty JAM base as createEmptyJamBase orders
// them, each never over a file of another program; files of it that exist
// (an interrupted creation's) are made anew.  False when the run has ended.
[[nodiscard]] bool createJamFiles(Run& run, const ShortText& basePath);

// "Auto-added by Tavrino on DD Mon YYYY".
ShortText autoAddedComment(Run& run);

// Takes back the area this run has begun and not yet announced (its record
// cut off the area file, its new JAM files removed), so that the next run
// creates and announces it; an area already announced stays.  Each step is
// reported on the console and in the main log.
void takeBackPendingArea(Run& run);

}  // namespace tavrino

#endif  // TAVRINO_APP_ADMISSION_H_
