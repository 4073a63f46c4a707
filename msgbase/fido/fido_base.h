// FidoBase: a directory of numbered *.MSG files (layout in fido_format.h).
// fido_base.cc holds the directory: location, creation, numbering, the
// scans, removal and the last-read file; fido_message.cc one message: its
// header fields, composing and saving, loading and reading the text;
// fido_file.cc the file of a loaded message; fido_check.cc the checker.
//
// Writing: the message is composed in memory, header and text as they are
// stored, so header fields may be set before, between or after the text.
// saveMessage ends the text, stamps the dates, writes the whole message in
// one write into a file without a name in the directory and links it under
// the next free number, which never replaces an existing file: when another
// writer took the number meanwhile, the next free number is tried.  A crash
// leaves no temporary file.  Where the file system makes no unnamed files,
// a uniquely named file is renamed the same no-replace way instead; one
// that a killed save left is removed by the next process that saves into
// the directory this way (repairs()).
//
// Reading: the scan walks the message numbers of the directory as listed
// when it started (listed again when a listed message is gone); loadHeader
// opens the current message's existing file (read/write, so attribute
// changes go straight into it) and reads it with one call: the header and
// the text up to 64 KiB (a longer text is read on in large blocks as it is
// needed), its end known from the short read, never from a size query.  The
// file stays open until the next loadHeader, beginNewMessage, removeMessage
// or the destructor.
//
// No locking: other programs share the directory at any moment.

#ifndef TAVRINO_MSGBASE_FIDO_FIDO_BASE_H_
#define TAVRINO_MSGBASE_FIDO_FIDO_BASE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/host.h"
#include "base/net_address.h"
#include "base/short_text.h"
#include "msgbase/fido/fido_file.h"
#include "msgbase/fido/fido_format.h"
#include "msgbase/message_base.h"

namespace tavrino {

// Codes of this format, left in the load/begin status and, for the last two,
// returned by saveMessage when no message could be built.
inline constexpr ResultCode kFidoMessageMissing = 200;   // no file for the number
inline constexpr ResultCode kFidoOpenFailed = 1000;      // message file not opened
inline constexpr ResultCode kFidoNoTempName = 1001;      // no temporary name
inline constexpr ResultCode kFidoTempOpenFailed = 1002;  // temporary file not opened
inline constexpr ResultCode kFidoNoFreeNumber = 1003;    // every 16-bit number is taken

class FidoBase final : public MessageBase {
 public:
  explicit FidoBase(Host& host);
  // Closes an open message file; an unsaved message is dropped.
  ~FidoBase() override;

  // The directory: location, whole, with a trailing separator unless empty
  // (empty is the current directory).
  void setLocation(const ShortText& location) override;                                    // 1
  [[nodiscard]] ResultCode openBase() override;                                            // 2
  [[nodiscard]] ResultCode closeBase() override;                                           // 3
  // Creates the directory and its missing parents; 0 when it exists after.
  [[nodiscard]] ResultCode createBase(std::uint16_t maxMessages,
                                      std::uint16_t keepDays) override;                    // 4
  bool baseExists() override;                                                              // 5

  // Header of the message being built (or, for the flags, of the loaded
  // message, written into its file at once).  The address setters also add
  // the TOPT, FMPT and INTL control lines at the current end of the text.
  void setDestinationAddress(const NetAddress& address) override;                          // 8
  void setOriginAddress(const NetAddress& address) override;                               // 9
  void setSenderName(const ShortText& name) override;                                      // 10
  void setRecipientName(const ShortText& name) override;                                   // 11
  void setSubject(const ShortText& subject) override;                                      // 12
  void setMessageCost(std::uint16_t cost) override;                                        // 13
  void setReplyToNumber(std::int32_t number) override;                                     // 14
  void setFirstReplyNumber(std::int32_t number) override;                                  // 15
  void setDateText(const ShortText& date) override;                                        // 16
  void setTimeText(const ShortText& time) override;                                        // 17
  void setLocalFlag(bool on) override;                                                     // 18
  void setReceivedFlag(bool on) override;                                                  // 19
  void setPrivateFlag(bool on) override;                                                   // 20
  void setCrashFlag(bool on) override;                                                     // 21
  void setKillSentFlag(bool on) override;                                                  // 22
  void setSentFlag(bool on) override;                                                      // 23
  void setFileAttachFlag(bool on) override;                                                // 24
  void setReceiptRequestFlag(bool on) override;                                            // 25
  void setAuditRequestFlag(bool on) override;                                              // 26
  void setIsReceiptFlag(bool on) override;                                                 // 27
  void setFileRequestFlag(bool on) override;                                               // 28

  void appendText(const ShortText& text) override;                                         // 29
  void appendChar(char c) override;                                                        // 30
  void appendLine(const ShortText& text) override;                                         // 31
  // Stores the message under the next free number; 0 on success, and then
  // getMessageNumber gives the number.  Non-zero when nothing was stored:
  // kFidoNoTempName / kFidoTempOpenFailed when the file could not be made or
  // opened, the I/O result when it could not be written out, linked or
  // renamed, kFidoNoFreeNumber when the directory already
  // holds message 65535.  The temporary file of a failed save is deleted
  // before it returns.
  [[nodiscard]] ResultCode saveMessage() override;                                         // 33

  char nextTextChar() override;                                                            // 34
  bool textEnded() override;                                                               // 35
  // The word-wrap reader of MessageBase, on the file position; a call after
  // the end returns "" and sets the wrapped flag.
  ShortText nextTextLine(std::uint16_t maxLen) override;                                   // 36
  bool lineWasWrapped() override;                                                          // 38

  ShortText getSenderName() override;                                                      // 39
  ShortText getRecipientName() override;                                                   // 40
  ShortText getSubject() override;                                                         // 41
  std::uint16_t getMessageCost() override;                                                 // 42
  ShortText getDateText() override;                                                        // 43
  ShortText getTimeText() override;                                                        // 44
  std::int32_t getReplyToNumber() override;                                                // 45
  std::int32_t getFirstReplyNumber() override;                                             // 46
  std::int32_t getMessageNumber() override;                                                // 49
  void getOriginAddress(NetAddress& address) override;                                     // 50
  void getDestinationAddress(NetAddress& address) override;                                // 51
  bool hasLocalFlag() override;                                                            // 52
  bool hasCrashFlag() override;                                                            // 53
  bool hasKillSentFlag() override;                                                         // 54
  bool hasSentFlag() override;                                                             // 55
  bool hasFileAttachFlag() override;                                                       // 56
  bool hasReceiptRequestFlag() override;                                                   // 57
  bool hasAuditRequestFlag() override;                                                     // 58
  bool hasIsReceiptFlag() override;                                                        // 59
  bool hasFileRequestFlag() override;                                                      // 60
  bool hasReceivedFlag() override;                                                         // 61
  bool hasPrivateFlag() override;                                                          // 62
  // True when no file exists for the current number (for the loaded
  // message: when none existed as it was loaded).
  bool isMessageDeleted() override;                                                        // 63
  bool isExportPending() override;                                                         // 64

  std::int32_t getScanPosition() override;                                                 // 65
  void setScanPosition(std::int32_t position) override;                                    // 66
  // Opens the current message, reads its addresses (zones and points from
  // its control lines) and date, finds the end of its text and puts the
  // text reader at its start.
  void loadHeader() override;                                                              // 67
  void restartText() override;                                                             // 68
  // Abandons an unsaved message and starts a new one, in memory.
  void beginNewMessage() override;                                                         // 69
  void scanFrom(std::int32_t number) override;                                             // 70
  void scanForward() override;                                                             // 71
  void scanBackward() override;                                                            // 72
  bool scanFound() override;                                                               // 73
  void startAddresseeScan(const ShortText& name, const ShortText& alias) override;         // 74
  void continueAddresseeScan() override;                                                   // 75
  bool addresseeFound() override;                                                          // 76
  // The highest message number in the directory as it is now, at least 1.
  std::int32_t getHighestNumber() override;                                                // 77
  void setAreaKind(std::uint16_t kind) override;                                           // 78
  std::uint16_t getAreaNumber() override;                                                  // 79
  void updateHeader() override;                                                            // 80
  [[nodiscard]] ResultCode removeMessage() override;                                       // 81
  std::int32_t countMessages() override;                                                   // 83
  std::int32_t readLastReadMark(std::int32_t user) override;                               // 84
  void writeLastReadMark(std::int32_t user, std::int32_t value) override;                  // 85
  // The absolute offset in the message file (the text starts at 190).
  std::int32_t tellTextPosition() override;                                                // 87
  void seekTextPosition(std::int32_t position) override;                                   // 88
  std::string_view nextTextSpan() override;                                                // 90

  // Helpers of this format.
  // Zone given to loaded messages without an INTL line (1 by default).
  virtual void setDefaultZone(std::int16_t zone);                                          // 89
  // Steps over a line feed and then a 0x01 at the text position.
  virtual void skipLineStartMarks();                                                       // 91
  // "INTL dest orig": takes the two zones (0 when malformed).
  virtual void parseIntlLine(const ShortText& line);                                       // 92
  // "TOPT point" / "FMPT point": takes the point when it is a number.
  virtual void parsePointLines(const ShortText& line);                                     // 93
  // Drops a leading line feed and 0x01, then applies the two parsers.
  virtual void examineControlLine(const ShortText& line);                                  // 94
  // Converts the header's date text into the date and time texts; false
  // when it is in none of the known forms.
  [[nodiscard]] virtual bool parseHeaderDate();                                            // 95
  // Little-endian word, byte and zero-ended string of the open file; 0 and
  // "" where nothing can be read.
  virtual std::uint16_t readHeaderWord(std::int32_t offset);                               // 96
  virtual std::uint8_t readHeaderByte(std::int32_t offset);                                // 97
  virtual ShortText readHeaderString(std::int32_t offset, std::int32_t maxLen);            // 98

 private:
  std::string messagePath(std::int32_t number) const;
  std::string lastReadPath() const;
  // Bytes at an offset of the message being built or of the loaded file:
  // the byte (0 where there is none), or how many of count were there.
  std::uint8_t byteAt(std::int32_t offset) {
    if (readFileOpen_) return file_.byteAt(offset);
    return newFileOpen_ ? draftByteAt(offset) : 0;
  }
  std::uint8_t draftByteAt(std::int32_t offset);
  std::uint16_t readBytesAt(std::int32_t offset, void* bytes, std::uint16_t count);
  // Writes bytes at an absolute offset of the message being built, or at
  // once into the loaded file (a write that fails is tried once more when
  // the file is closed; nothing is reported).
  void writeAt(std::int32_t offset, const void* bytes, std::uint16_t count);
  // The header bytes [offset, offset + count) of header_ changed: into the
  // loaded file with them.
  void storeHeaderBytes(std::int32_t offset, std::int32_t count);
  template <std::size_t N>
  void setTextField(std::array<std::uint8_t, N>& field, std::int32_t offset,
                    const ShortText& text);
  void setWord(std::uint16_t& field, std::int32_t offset, std::uint16_t value);
  void setAttribute(std::uint16_t bit, bool on);
  bool hasAttribute(std::uint16_t bit) const { return (header_.attributes & bit) != 0; }
  bool holdsMessage() const { return newFileOpen_ || readFileOpen_; }
  // A carriage return unless the text is empty or already ends with one.
  void startFreshLine();
  void appendIntlLine();
  // The position of the last keyword of a control line (INTL, TOPT, FMPT in
  // any case) from from up to the first zero byte, -1 for none; plain tells
  // that no line feed or soft return came before that zero.
  std::int32_t lastKeywordFrom(std::int32_t from, bool& plain);
  // Forgets an unsaved message.
  void discardNewMessage();
  void closeReadFile();
  // The number a new message gets: one above the highest number this process
  // knows for the directory (scanned once per directory and process),
  // passing over the numbers of entries that are no regular files.
  std::int32_t nextFreeNumber();
  // saveMessage once the message is built.
  ResultCode storeNewMessage();
  ResultCode storeThroughNamedFile();
  ResultCode writeThroughNamedFile();
  // Removes the named temporary files that interrupted or failed saves left
  // in the directory (noted as repairs).
  void sweepTemporaryFiles();
  // Calls place with the path of the next free number, and of further ones
  // while another writer holds them; the number placed becomes current.
  ResultCode placeUnderNextNumber(const std::function<IoResult(const std::string&)>& place);
  ResultCode finishStored();
  // The message numbers of the directory, ascending, taken when a scan
  // starts; saves and removals of this object keep them current.
  void listDirectory();
  void addListed(std::int32_t number);
  void forgetListed(std::int32_t number);

  // The header of the message being built or of the loaded message; all
  // zeros while there is neither.
  fido::MessageHeader header_;
  // The file of the loaded message (readFileOpen_), and how many bytes of
  // its header it holds.
  fido::MessageFile file_;
  std::int32_t loadedHeaderBytes_ = 0;
  std::int32_t loadedNumber_ = 0;
  std::int32_t textPos_;
  // The message being built (newFileOpen_) as stored: its first 190 bytes
  // are written from header_ when they are needed.
  std::string compose_;
  bool newFileOpen_ = false;
  bool readFileOpen_ = false;
  ResultCode status_ = 0;
  // The first write of the message being built that failed (a text past
  // the largest position): the save must not succeed.
  IoResult writeError_ = kIoOk;
  // The directory with its separator, whole ("" is the current directory).
  std::string directory_;
  NetAddress destAddress_;
  NetAddress origAddress_;
  std::int32_t textStart_;
  std::int32_t textEndFound_ = 0;
  std::int32_t textEnd_ = 0;
  std::int16_t defaultZone_ = 1;
  ShortText dateText_;
  ShortText timeText_;
  bool endReached_ = false;
  std::int32_t currentNumber_ = 0;
  ShortText searchName_;
  ShortText searchAlias_;
  std::vector<std::int32_t> listing_;
  bool listed_ = false;
};

}  // namespace tavrino

#endif  // TAVRINO_MSGBASE_FIDO_FIDO_BASE_H_
