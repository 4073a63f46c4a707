// The message-base interface: one abstract type through which Tavrino reads
// and writes FidoNet message areas, whatever their storage format.
//
// Every format derives from MessageBase and declares its operations in the
// order below (the number before each is its place in that order); formats
// add helpers of their own only after the last one.  Operations that touch
// files return a result code (0 success, otherwise a DOS-style I/O code or a
// code of the format) or a boolean; nothing throws or stops the program.
//
// Dates and times cross the interface only as texts: a date "MM-DD-YY" and a
// time "HH:MM", optionally followed by ":SS" (formats read the hour from
// characters 1-2 and the minute from 4-5).  Control lines are text lines
// whose first byte is 0x01; writers pass them with that byte.
//
// Writing one message:
//   beginNewMessage; any mix of appendControlLine / appendLine / appendText /
//   appendChar; header setters in any order (also after the text); then
//   saveMessage, whose non-zero result means the message was not stored.
// Reading:
//   scanFrom(1) (or startAddresseeScan); while scanFound: loadHeader, the
//   getters, restartText, nextTextLine or nextVisibleLine until textEnded
//   (or nextTextSpan until it is empty), then scanForward.

#ifndef TAVRINO_MSGBASE_MESSAGE_BASE_H_
#define TAVRINO_MSGBASE_MESSAGE_BASE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/host.h"
#include "base/net_address.h"
#include "base/short_text.h"

namespace tavrino {

using ResultCode = std::uint16_t;

// What hostReason tells for the kIoDiskFull of a save into a base whose
// format can number no more messages (a 16-bit number at its end).
inline constexpr const char* kNoMoreNumbersReason = "the base can number no more messages";

// Kinds of area a new message belongs to.
inline constexpr std::uint16_t kAreaKindLocal = 0;
inline constexpr std::uint16_t kAreaKindEchomail = 1;
inline constexpr std::uint16_t kAreaKindNetmail = 2;

class MessageBase {
 public:
  // 0: closes whatever the format still holds open, an unfinished new
  // message included, and frees the format's state.
  virtual ~MessageBase() = default;
  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;

  // Base management.
  virtual void setLocation(const ShortText& location) = 0;                                // 1
  [[nodiscard]] virtual ResultCode openBase() = 0;                                        // 2
  [[nodiscard]] virtual ResultCode closeBase() = 0;                                       // 3
  [[nodiscard]] virtual ResultCode createBase(std::uint16_t maxMessages,
                                              std::uint16_t keepDays) = 0;                // 4
  virtual bool baseExists() = 0;                                                          // 5
  // The lock of the base: while one handle holds it, no other handle, of
  // this process or another, changes the base.  Locks nest: lockBase counts
  // one more, unlockBase one less.  The outermost lockBase takes the
  // format's lock, waiting (with retries) while another holder has it, and
  // reads the base's control record again, repairing what an interrupted
  // writer left; false when the lock could not be had or the record could
  // not be read, and nothing is held then.  An inner lockBase is true.  The
  // outermost unlockBase writes the control record back and gives the lock
  // up (given up also when the write fails: false then); an inner one only
  // counts.  unlockBase without a lock is false and does nothing.  Closing
  // the base gives up a lock still held.  A format without a lock of its
  // own counts all the same and holds nothing.
  virtual bool lockBase();                                                                // 6
  virtual bool unlockBase();                                                              // 7

  // The header of the message being built.
  virtual void setDestinationAddress(const NetAddress& address) = 0;                      // 8
  virtual void setOriginAddress(const NetAddress& address) = 0;                           // 9
  virtual void setSenderName(const ShortText& name) = 0;                                  // 10
  virtual void setRecipientName(const ShortText& name) = 0;                               // 11
  virtual void setSubject(const ShortText& subject) = 0;                                  // 12
  virtual void setMessageCost(std::uint16_t cost);                                        // 13
  virtual void setReplyToNumber(std::int32_t number) = 0;                                 // 14
  virtual void setFirstReplyNumber(std::int32_t number) = 0;                              // 15
  virtual void setDateText(const ShortText& date) = 0;                                    // 16
  virtual void setTimeText(const ShortText& time) = 0;                                    // 17
  virtual void setLocalFlag(bool on) = 0;                                                 // 18
  virtual void setReceivedFlag(bool on) = 0;                                              // 19
  virtual void setPrivateFlag(bool on) = 0;                                               // 20
  virtual void setCrashFlag(bool on) = 0;                                                 // 21
  virtual void setKillSentFlag(bool on) = 0;                                              // 22
  virtual void setSentFlag(bool on) = 0;                                                  // 23
  virtual void setFileAttachFlag(bool on) = 0;                                            // 24
  virtual void setReceiptRequestFlag(bool on) = 0;                                        // 25
  virtual void setAuditRequestFlag(bool on) = 0;                                          // 26
  virtual void setIsReceiptFlag(bool on) = 0;                                             // 27
  virtual void setFileRequestFlag(bool on) = 0;                                           // 28

  // The text of the message being built.
  virtual void appendText(const ShortText& text) = 0;                                     // 29
  virtual void appendChar(char c) = 0;                                                    // 30
  virtual void appendLine(const ShortText& text) = 0;                                     // 31
  // Default: appendLine of the line as given.
  virtual void appendControlLine(const ShortText& line);                                  // 32
  // Inside the caller's lock saveMessage takes no lock of its own and gives
  // none up (nor do removeMessage and the header update): what it changes
  // in the control record goes out at the latest with the outermost
  // unlockBase.  Without a lock it takes the lock for its own length.
  [[nodiscard]] virtual ResultCode saveMessage() = 0;                                     // 33

  // Reading the text of the current message.
  // The next character, or 0 when none is left.
  virtual char nextTextChar() = 0;                                                        // 34
  virtual bool textEnded() = 0;                                                           // 35
  // The next line, word-wrapped to at most maxLen (at most 255) characters.
  virtual ShortText nextTextLine(std::uint16_t maxLen);                                   // 36
  // Like nextTextLine, but skips control lines.
  virtual ShortText nextVisibleLine(std::uint16_t maxLen);                                // 37
  // True when the last line of nextTextLine had no carriage return.
  virtual bool lineWasWrapped() = 0;                                                      // 38

  // The header of the current message.
  virtual ShortText getSenderName() = 0;                                                  // 39
  virtual ShortText getRecipientName() = 0;                                               // 40
  virtual ShortText getSubject() = 0;                                                     // 41
  virtual std::uint16_t getMessageCost();                                                 // 42
  virtual ShortText getDateText() = 0;                                                    // 43
  virtual ShortText getTimeText() = 0;                                                    // 44
  virtual std::int32_t getReplyToNumber() = 0;                                            // 45
  virtual std::int32_t getFirstReplyNumber() = 0;                                         // 46
  virtual std::int32_t getNextReplyNumber();                                              // 47
  virtual void setNextReplyNumber(std::int32_t number);                                   // 48
  virtual std::int32_t getMessageNumber() = 0;                                            // 49
  virtual void getOriginAddress(NetAddress& address) = 0;                                 // 50
  virtual void getDestinationAddress(NetAddress& address) = 0;                            // 51
  virtual bool hasLocalFlag() = 0;                                                        // 52
  virtual bool hasCrashFlag() = 0;                                                        // 53
  virtual bool hasKillSentFlag() = 0;                                                     // 54
  virtual bool hasSentFlag() = 0;                                                         // 55
  virtual bool hasFileAttachFlag() = 0;                                                   // 56
  virtual bool hasReceiptRequestFlag() = 0;                                               // 57
  virtual bool hasAuditRequestFlag() = 0;                                                 // 58
  virtual bool hasIsReceiptFlag() = 0;                                                    // 59
  virtual bool hasFileRequestFlag() = 0;                                                  // 60
  virtual bool hasReceivedFlag() = 0;                                                     // 61
  virtual bool hasPrivateFlag() = 0;                                                      // 62
  virtual bool isMessageDeleted() = 0;                                                    // 63
  virtual bool isExportPending() = 0;                                                     // 64

  // Scanning.
  virtual std::int32_t getScanPosition() = 0;                                             // 65
  virtual void setScanPosition(std::int32_t position) = 0;                                // 66
  virtual void loadHeader() = 0;                                                          // 67
  virtual void restartText() = 0;                                                         // 68
  virtual void beginNewMessage() = 0;                                                     // 69
  virtual void scanFrom(std::int32_t number) = 0;                                         // 70
  virtual void scanForward() = 0;                                                         // 71
  virtual void scanBackward() = 0;                                                        // 72
  virtual bool scanFound() = 0;                                                           // 73
  virtual void startAddresseeScan(const ShortText& name, const ShortText& alias) = 0;     // 74
  virtual void continueAddresseeScan() = 0;                                               // 75
  virtual bool addresseeFound() = 0;                                                      // 76
  virtual std::int32_t getHighestNumber() = 0;                                            // 77
  virtual void setAreaKind(std::uint16_t kind) = 0;                                       // 78
  virtual std::uint16_t getAreaNumber() = 0;                                              // 79
  virtual void updateHeader() = 0;                                                        // 80
  [[nodiscard]] virtual ResultCode removeMessage() = 0;                                   // 81
  virtual void setExportPending(bool on);                                                 // 82
  virtual std::int32_t countMessages() = 0;                                               // 83
  virtual std::int32_t readLastReadMark(std::int32_t user) = 0;                           // 84
  virtual void writeLastReadMark(std::int32_t user, std::int32_t value) = 0;              // 85
  virtual std::int32_t getOrdinal();                                                      // 86
  virtual std::int32_t tellTextPosition() = 0;                                            // 87
  virtual void seekTextPosition(std::int32_t position) = 0;                               // 88
  // Makes durable what this handle wrote: every file and directory written
  // through the host since its last sync point is flushed (Host::syncWritten),
  // this handle's among them.  A save never flushes by itself; a caller that
  // stores many messages asks once, at its end.  Non-zero: a flush failed,
  // and what it should have made durable may be lost to a power cut.
  [[nodiscard]] virtual ResultCode flushBase();                                           // 89
  // The next span of the current message's text: the characters that
  // nextTextChar would return next, as many as the format holds at hand in
  // one piece (its loaded file, text window or text block), at least one
  // while the text has not ended, at consecutive text positions (the
  // position after the span is where the call leaves it).  Empty when the
  // text has ended; textEnded is true then.  The position moves past the span, so spans, nextTextChar
  // and nextTextLine mix freely, and restartText starts the spans again from
  // the text's first character.  The view stays valid until the next call on
  // this handle.  Default: one character, taken with nextTextChar.
  virtual std::string_view nextTextSpan();                                                // 90

  // What the latest openBase, saveMessage or removeMessage found left by an
  // interrupted save of any program and put right on its own (one line
  // each, naming the file and what was done: "msghdr.bbs: 1 header record
  // beyond the index cut off"), for the caller's log.  openBase starts the
  // list afresh.  Not an operation of the formats: they only add to it.
  const std::vector<std::string>& repairs() const { return repairs_; }
  void clearRepairs() { repairs_.clear(); }

 protected:
  // Formats reach the file system through host.
  explicit MessageBase(Host& host) : host_(host) {}
  Host& host() { return host_; }
  // A repair made on the caller's behalf, for repairs().
  void noteRepair(std::string text) { repairs_.push_back(std::move(text)); }

  // The last line of nextTextLine was not ended by a carriage return.
  bool lineWrapped_ = false;

 private:
  Host& host_;
  std::vector<std::string> repairs_;
  // The depth of lockBase for a format without a lock of its own.
  int lockDepth_ = 0;
  // What the default nextTextSpan hands out.
  char span_ = '\0';
};

}  // namespace tavrino

#endif  // TAVRINO_MSGBASE_MESSAGE_BASE_H_
