// EzycomBase: one area of an Ezycom message directory (layout in
// ezycom_format.h).
//
// The location is four characters of area number (1 to 999) followed by the
// message directory.  A message's number is the position of its header
// record; there is no index and no lock byte.  Writers of one area take
// turns: a save holds deny-write sharing on the area's text file (opened a
// second time, for writing, at the first save), which keeps every other
// writer of the area out until the save has ended (on every path, a failed
// save included).  Readers never wait.
//
// Writing: beginNewMessage, then in any order the header setters and the
// text operations, then saveMessage.  setDateText and setTimeText must have
// been given before saveMessage: they are kept from message to message.
// The text is collected in memory, whatever its length.  A save appends the
// text, sets the area's byte of MSGEXPRT.BBS (export pending), appends the
// header, sets the area's word of MSGCOUNT.BBS to the number of header
// records and appends to MSGFAST.BBS (not received); a shared file that
// does not exist is passed over.  A save that fails on the way takes back
// what it wrote, so the area is as before (an export byte set early only
// makes the exporter look).  Nothing is flushed: durability is the
// caller's flushBase.
//
// A writer killed between two writes leaves at most text that no header
// points at (harmless), or a header that the count word does not count
// yet.  The export byte goes out before the header, so no message waits
// for export unflagged.  A power cut leaves any part of the writes made
// since the last flush (ezycom_repair.cc), and a creation cut short some of
// the files.  openBase makes the files a creation left missing, looks at
// the end of the area (its last header records, the ends of their texts,
// the count word, the export byte, the end of the fast file), and where it
// finds what a killed writer or a power cut leaves, repairs it under the
// turn, noting each repair (repairs()); a save does the same first when
// the files are not as this run last found or left them.
//
// Reading: a scan by number or by addressee chooses the current message,
// loadHeader reads its header, restartText reads its whole text.  Deleted
// messages are not passed over (readers test isMessageDeleted); records
// whose text does not lie in the text file are: they hold no message.

#ifndef TAVRINO_MSGBASE_EZYCOM_EZYCOM_BASE_H_
#define TAVRINO_MSGBASE_EZYCOM_EZYCOM_BASE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/host.h"
#include "base/net_address.h"
#include "base/short_text.h"
#include "msgbase/base_lock.h"
#include "msgbase/ezycom/ezycom_format.h"
#include "msgbase/message_base.h"

namespace tavrino {

// Codes of the format besides the host's.
// The location's area number lies outside 1 to 999: no file of the area is
// named, opened or written.
inline constexpr ResultCode kEzycomBadArea = 1101;
// restartText: the header's text offset lies outside the text file.
inline constexpr ResultCode kEzycomBadTextOffset = 400;
// createBase: the area's header file exists, so nothing was written.
inline constexpr ResultCode kEzycomBaseExists = 80;
// readLastReadMark, writeLastReadMark (in lastError()): the system
// directory or the size of a user's record in LASTCOMB.BBS is not set, or
// the record is too small to hold the area's word; no file was touched.
// Without both every user's mark would land in one word.
inline constexpr ResultCode kEzycomLastReadUnset = 1102;

class EzycomBase : public MessageBase, private BaseLock::Holder {
 public:
  explicit EzycomBase(Host& host);
  ~EzycomBase() override;

  // Characters 1 to 4 are the area number, the rest (whole) the message
  // directory, to which a separator is added when missing.
  void setLocation(const ShortText& location) override;                                    // 1
  // Creates the area's files first when its header file is missing (and
  // the text file or a shared file when only that is missing), then opens
  // the header file (read/write) and the text file (read-only), both
  // deny-none; the code of the first open that failed, and then neither is
  // open.  kEzycomBadArea for an area number outside 1 to 999.  What an
  // interrupted save or a power cut left (see above) is put right under
  // the turn of the area's writers; an area that shows nothing is not
  // written.  The repairs() list starts afresh.
  [[nodiscard]] ResultCode openBase() override;                                            // 2
  // Closes every file still open; the first close that failed.
  [[nodiscard]] ResultCode closeBase() override;                                           // 3
  // Creates the area directory (with every missing level), the area's two
  // files and the shared files that are missing; both numbers are ignored.
  // The result is that of the area's files; existing files are never
  // emptied (kEzycomBaseExists when the header file exists).
  [[nodiscard]] ResultCode createBase(std::uint16_t maxMessages,
                                      std::uint16_t keepDays) override;                    // 4
  bool baseExists() override;                                                              // 5
  // The lock is the turn of the area's writers (deny-write on the text
  // file, see above): while it is held no other writer saves into the
  // area, and saves of this handle take no turn of their own.
  bool lockBase() override;                                                                // 6
  bool unlockBase() override;                                                              // 7

  void setDestinationAddress(const NetAddress& address) override;                          // 8
  void setOriginAddress(const NetAddress& address) override;                               // 9
  // Names are kept to 35 characters, the subject to 72.
  void setSenderName(const ShortText& name) override;                                      // 10
  void setRecipientName(const ShortText& name) override;                                   // 11
  void setSubject(const ShortText& subject) override;                                      // 12
  void setMessageCost(std::uint16_t cost) override;                                        // 13
  // The low 16 bits.
  void setReplyToNumber(std::int32_t number) override;                                     // 14
  void setFirstReplyNumber(std::int32_t number) override;                                  // 15
  // "MM-DD-YY", kept to 8 characters, and "HH:MM", kept to 5; saveMessage
  // turns them into the stamps (years 80 to 99 are 19xx, the others 20xx).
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
  // The format has no such attribute: ignored.
  void setAuditRequestFlag(bool on) override;                                              // 26
  void setIsReceiptFlag(bool on) override;                                                 // 27
  void setFileRequestFlag(bool on) override;                                               // 28

  void appendText(const ShortText& text) override;                                         // 29
  // Stores c at the text position, which then grows by one.
  void appendChar(char c) override;                                                        // 30
  void appendLine(const ShortText& text) override;                                         // 31
  // Ends the text with a carriage return (when its last character is none)
  // and one byte 0, and stores the message as the area's next number; 0,
  // and then getMessageNumber gives the number.  5 when the text file
  // could not be opened for writing (it is missing, or another writer kept
  // it through every wait); kIoDiskFull when the text offset or the message
  // number would not fit its field (for the number, hostReason then says
  // kNoMoreNumbersReason); kEzycomBadArea; otherwise the code of the first file
  // operation that failed, and then nothing stored has changed and the
  // message can be saved again as it was.
  [[nodiscard]] ResultCode saveMessage() override;                                         // 33

  // The next character of the text read by restartText, up to its first
  // byte 0; 0 when none is left, which ends the text.
  char nextTextChar() override;                                                            // 34
  bool textEnded() override;                                                               // 35
  ShortText nextTextLine(std::uint16_t maxLen) override;                                   // 36
  bool lineWasWrapped() override;                                                          // 38

  ShortText getSenderName() override;                                                      // 39
  ShortText getRecipientName() override;                                                   // 40
  ShortText getSubject() override;                                                         // 41
  std::uint16_t getMessageCost() override;                                                 // 42
  // Of the stamp written: "MM-DD-YY" and "HH:MM".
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
  // Always false.
  bool hasAuditRequestFlag() override;                                                     // 58
  bool hasIsReceiptFlag() override;                                                        // 59
  bool hasFileRequestFlag() override;                                                      // 60
  bool hasReceivedFlag() override;                                                         // 61
  bool hasPrivateFlag() override;                                                          // 62
  bool isMessageDeleted() override;                                                        // 63
  // Echomail areas: the echomail export bit; netmail areas: the netmail
  // export bit; local areas: false.
  bool isExportPending() override;                                                         // 64

  // The position is the message number.
  std::int32_t getScanPosition() override;                                                 // 65
  void setScanPosition(std::int32_t position) override;                                    // 66
  // Reads the current message's header, when the current number is that
  // of a stored message; otherwise nothing changes.  A header that could
  // not be read reads as empty, and lastError() tells why.
  void loadHeader() override;                                                              // 67
  // Starts reading the text of the loaded header, through a window of
  // kTextWindow bytes (a header may claim gigabytes).  kEzycomBadTextOffset
  // (in lastError()), and no text, when the text does not lie whole in the
  // text file.
  void restartText() override;                                                             // 68
  // An empty header and text; the date and time texts and the area kind
  // stay.
  void beginNewMessage() override;                                                         // 69
  void scanFrom(std::int32_t number) override;                                             // 70
  void scanForward() override;                                                             // 71
  void scanBackward() override;                                                            // 72
  bool scanFound() override;                                                               // 73
  // Names compared upper-cased, up to 35 characters; an empty alias names
  // nobody.
  void startAddresseeScan(const ShortText& name, const ShortText& alias) override;         // 74
  // The next message addressed to the name or the alias and not received.
  void continueAddresseeScan() override;                                                   // 75
  bool addresseeFound() override;                                                          // 76
  // The header file's records, found by name; 0 when it is missing.
  std::int32_t getHighestNumber() override;                                                // 77
  void setAreaKind(std::uint16_t kind) override;                                           // 78
  std::uint16_t getAreaNumber() override;                                                  // 79
  // Writes the header held back over the current message's record, when
  // it is that message's header (loaded, or just saved).
  void updateHeader() override;                                                            // 80
  // Sets the deleted bit of the current message's header and writes it;
  // nothing else changes.  kIoFileNotFound when there is no current message.
  [[nodiscard]] ResultCode removeMessage() override;                                       // 81
  // Echomail areas: the echomail export bit; netmail areas: the netmail
  // export bit; local areas: nothing.  For a new message the area kind
  // given last before saveMessage decides.
  void setExportPending(bool on) override;                                                 // 82
  // The records of the header file.
  std::int32_t countMessages() override;                                                   // 83
  // The mark of user in LASTCOMB.BBS of the system directory; 0 when the
  // file or the word is missing or holds no mark, and when the settings
  // below are missing (lastError() kEzycomLastReadUnset).
  std::int32_t readLastReadMark(std::int32_t user) override;                               // 84
  // Stores value + 1 in the user's word; the file is not created.  A value
  // outside 0 to 65534 is not stored (lastError() kIoDiskFull), nor is any
  // while the settings below are missing (kEzycomLastReadUnset).
  void writeLastReadMark(std::int32_t user, std::int32_t value) override;                  // 85
  std::int32_t tellTextPosition() override;                                                // 87
  void seekTextPosition(std::int32_t position) override;                                   // 88
  std::string_view nextTextSpan() override;                                                // 90

  // Settings beside the interface (the factory gives them from its
  // BaseSettings): the BBS's system directory, where LASTCOMB.BBS lives
  // ("./" for the current directory), and the size in bytes of one user's
  // record in it.  Both start unset ("" and 0), and last-read marks are
  // refused until both are set.
  void setSystemDirectory(const ShortText& directory);
  void setLastReadRecordSize(std::uint32_t bytes);

  // The result of the most recent file operation that recorded one.
  ResultCode lastError() const { return lastError_; }

 private:
  // One open shared file of the message directory, opened at the first
  // save that finds it and kept for the run.
  struct SharedFile {
    const char* name;
    std::unique_ptr<File> file;
  };
  static constexpr std::size_t kWindowRecords = 64;
  // The most of a text held while it is read.
  static constexpr std::size_t kTextWindow = 64 * 1024;

  bool areaValid() const;
  // The area directory (found under any case), ending in the separator.
  std::string areaDirectory();
  std::string areaFileName(const char* prefix) const;
  std::string headerPath();
  std::string textPath();
  std::string lastReadPath() const;
  // The byte offset of user's word for the area in LASTCOMB.BBS; false
  // (lastError_ kEzycomLastReadUnset) while the settings are missing or
  // the record cannot hold the word.
  bool lastReadOffset(std::int32_t user, std::uint64_t& at);
  // Opens the shared file when it exists; false when it exists but could
  // not be opened (lastError_).
  bool openShared(SharedFile& shared, bool append);

  // Header records of the open header file, refreshed from its size.
  std::int32_t refreshRecordCount();
  // The bytes of message number's header record through the window;
  // nullptr on failure (lastError_).
  const std::uint8_t* windowRecord(std::int32_t number);
  // Reads the header of message number into header_; false on failure.
  bool readHeaderRecord(std::int32_t number);
  // Whether the header's text lies in the text file (at least its byte 0),
  // and whether message number's does (true when its record cannot be
  // read: loadHeader tells why).
  bool textWithinFile(const ezycom::MessageHeader& header);
  bool recordHasText(std::int32_t number);
  void forgetWindow();

  void setBit(std::uint8_t& bits, std::uint8_t bit, bool on);
  std::uint8_t exportBit() const;

  // Takes the area's turn on the text writer (opened at the first save),
  // waiting while another writer has it; false when it could not be taken.
  bool takeTurn();
  // Gives the turn up; a writer that cannot is closed, which gives it up.
  void endTurn();
  // An area as an interrupted creation, a killed writer or a power cut may
  // leave it (ezycom_repair.cc).  openBase's look, and its repair under the
  // turn where it finds anything.
  void checkAreaAtOpen();
  // Makes the shared files that are missing as the creation makes them;
  // false when one could not be made.
  bool completeFiles();
  // Whether the area with a header file of headerEnd bytes and a text file
  // of textEnd shows what a killed writer or a power cut leaves; false also
  // when that cannot be told (a file could not be read) or the area is
  // damaged past it.
  bool areaInDoubt(std::uint64_t headerEnd, std::int64_t textEnd);
  // Under the turn: puts right what areaInDoubt looks for; headerEnd is the
  // header file's size, and becomes the size it is left with.
  [[nodiscard]] ResultCode repairUnderTurn(std::uint64_t& headerEnd);
  // The area's export byte (0 where the file has none); false on a read
  // error (lastError_).
  bool readExportByte(std::uint8_t& flag);
  // The note of the sizes found right (or left by a save): this handle's,
  // and the current OpenFileCache's.
  std::string noteKey();
  void noteArea(std::uint64_t headerEnd, std::int64_t textEnd);
  void forgetArea();
  bool areaNoted(std::uint64_t headerEnd, std::int64_t textEnd);
  // The area's word of the count file (0 where the file has none); false
  // on a read error (lastError_).
  bool readCountWord(std::uint16_t& word);
  [[nodiscard]] IoResult writeCountWord(std::int64_t records);
  // Loads the window of the text being read that holds position.
  bool loadTextWindow(std::int64_t position);
  // The save's steps under the turn; see saveMessage.
  [[nodiscard]] ResultCode storeUnderTurn(File& writer, std::int32_t& number);

  // Opens the text file once, for reading and writing where this process
  // may write it (then it is the writer too), else for reading; true when
  // it is open.
  bool openTextFile();
  // The text file for writing: the one open file, or where that could only
  // be opened for reading, one opened for writing at the first save (which
  // reports why it cannot be); nullptr when neither.
  File* textWriter();

  std::unique_ptr<File> headerFile_;
  std::unique_ptr<File> textReader_;
  // textReader_ was opened for writing as well.
  bool textWritable_ = false;
  // The text file opened for writing apart from the reader (see textWriter).
  std::unique_ptr<File> textWriter_;
  SharedFile fast_{ezycom::kFastFileName, nullptr};
  SharedFile export_{ezycom::kExportFileName, nullptr};
  SharedFile count_{ezycom::kCountFileName, nullptr};

  ShortText messageDir_;
  std::int32_t areaNumber_ = 0;
  std::string textPath_;
  // The area's directory as found (areaDirectory), or "".
  std::string areaDir_;
  ShortText systemDir_;
  std::uint32_t lastReadRecordSize_ = 0;

  ezycom::MessageHeader header_;
  // The message whose header header_ holds, or 0.
  std::int32_t headerOwner_ = 0;
  // Composing: the text; reading: the window of the text from
  // textWindowStart_ on.
  std::vector<char> text_;
  std::int32_t textPos_ = 0;
  std::int64_t textWindowStart_ = 0;
  // Reading: the text's offset in the text file and its length there.
  std::int64_t readOffset_ = 0;
  std::int64_t readLength_ = 0;
  bool reading_ = false;
  // The sizes of the header and text files for which the area was found
  // right (or left so by a save), or -1.
  std::int64_t countedHeaderEnd_ = -1;
  std::int64_t countedTextEnd_ = -1;
  bool textEnded_ = false;
  bool lastWasCr_ = false;
  ShortText dateText_;
  ShortText timeText_;
  std::uint8_t areaKind_ = 0;
  bool exportRequested_ = false;
  // The last save found the area numbered to its last number.
  bool numbersFull_ = false;

  std::int32_t currentNumber_ = 0;
  std::int32_t records_ = 0;
  bool scanFound_ = false;
  ShortText addresseeName_;
  ShortText addresseeAlias_;

  // Header records windowStart_ to windowStart_ + windowCount_ - 1 as read.
  std::array<std::uint8_t, kWindowRecords * ezycom::MessageHeader::kEncodedSize> window_{};
  std::int32_t windowStart_ = 0;
  std::int32_t windowCount_ = 0;
  // The text reader's file position and the text file's size as last seen.
  std::int64_t readerPosition_ = -1;
  std::int64_t textFileSize_ = -1;

  ResultCode lastError_ = 0;
  // The turn as the lock of base_lock.h: no byte range, no control record.
  [[nodiscard]] IoResult takeLock(Host& host, std::uint32_t offset,
                                  std::uint32_t length) override;
  [[nodiscard]] IoResult giveLock(std::uint32_t offset, std::uint32_t length) override;
  BaseLock lock_{*this, 0, 0};
};

}  // namespace tavrino

#endif  // TAVRINO_MSGBASE_EZYCOM_EZYCOM_BASE_H_
