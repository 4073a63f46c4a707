// Reading the facts of a bad-echo message: the area, the reason and the
// sending system, from the first lines of its text.
//
// A bad-echo message is a Fido message file: a 190-byte header, then the
// text, a series of lines each ended by a carriage return.  A line feed is no
// line end; it stays in the next line as its first character.

#ifndef TAVRINO_APP_BAD_ECHO_H_
#define TAVRINO_APP_BAD_ECHO_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/host.h"
#include "base/net_address.h"
#include "base/short_text.h"

namespace tavrino {

class Run;

inline constexpr std::size_t kFidoHeaderSize = 190;

struct BadEchoFacts {
  ShortText areaTag;     // at most 46 characters, trimmed
  ShortText reasonLine;  // the whole TYPE line
  ShortText senderText;  // the address as written on the FROM line
  NetAddress sender;
};

// The text lines of a message file, read in large blocks.
class MessageTextReader {
 public:
  enum class Status { kLine, kEnd, kError };

  explicit MessageTextReader(File& file);
  // Reads a file known to hold size bytes through buffer, which the caller
  // keeps from message to message: once the bytes are read, the text ends
  // without asking the file for more.
  MessageTextReader(File& file, std::vector<char>& buffer, std::uint64_t size);

  // Skips the header; false when the file is shorter or cannot be read.
  [[nodiscard]] bool skipHeader();
  // The next line, without its carriage return.  The end of the file ends a
  // last line that has no carriage return; its trailing bytes 0 (the text's
  // terminator) are dropped.  kEnd when the text has no more lines.
  [[nodiscard]] Status readTextLine(ShortText& line);
  // The result of the read that failed, kIoOk when none did.
  IoResult error() const { return error_; }

 private:
  bool fill();

  File& file_;
  std::vector<char> ownBuffer_;
  std::vector<char>& buffer_;
  std::size_t pos_ = 0;
  std::size_t count_ = 0;
  std::uint64_t unread_ = UINT64_MAX;  // bytes the file is known to hold still
  bool eof_ = false;
  bool failed_ = false;
  IoResult error_ = kIoOk;
};

// True when every character is a capital letter, a digit or one of
// ! . _ ` ' @ # $ % ^ & * ( ) - =   (true for an empty tag).
bool isLegalAreaTag(const ShortText& tag);

// Reads the facts of a message file known to hold size bytes (at least
// 190), from its start, through buffer; judges nothing and reports nothing.
// kHeaderFailed or kTextFailed: the read that failed left its result in
// error (kIoOk when the file only ended early).
enum class FactsRead { kRead, kHeaderFailed, kTextFailed };
[[nodiscard]] FactsRead readBadEchoFacts(File& file, std::vector<char>& buffer, std::uint64_t size,
                                         BadEchoFacts& facts, IoResult& error);
// True when the reason is one that may create the area: an unknown area,
// or an area refused for security.
bool asksForNewArea(const BadEchoFacts& facts);

enum class ScanOutcome { kFacts, kSkip, kEnded };

// Reads the open message file of the run (at its start, size bytes long,
// at least 190).  kFacts: facts are filled for admission.  kSkip: the
// message was handled here (an illegal tag, a reason other than an unknown
// area or a security refusal, or a read that failed: told and passed
// over).  kEnded: the run has ended.
[[nodiscard]] ScanOutcome scanMessage(Run& run, std::uint64_t size, BadEchoFacts& facts);
// The open message file of the run is shorter than a message header (size
// bytes): most likely the tosser is still writing it.  It is closed and
// left as it is, with a line naming it; it counts as scanned, not cleaned.
// False when the run has ended.
[[nodiscard]] bool passOverShortMessage(Run& run, std::uint64_t size);
// Reads the facts of every bad-echo message after the current one of the
// run into run.readAhead, where their turn takes them from instead of
// reading them again.  A message that cannot be read now is left to its
// turn, which reports the failure.
void readAheadMessages(Run& run);
// The judging half of scanMessage, for facts read already (the current
// message of the run is the one they were read from, open or not).
[[nodiscard]] ScanOutcome judgeMessage(Run& run, const BadEchoFacts& facts);

}  // namespace tavrino

#endif  // TAVRINO_APP_BAD_ECHO_H_
