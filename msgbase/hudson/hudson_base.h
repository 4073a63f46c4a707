// HudsonBase: one board of a Hudson message base directory (layout in
// hudson_format.h).
//
// The location is three characters of board number (1 to 200; blanks
// allowed) followed by the directory, kept whole; a separator is added when
// it is missing, and an empty directory is the current one.  openBase
// creates the five files when none exists, and keeps them open until
// closeBase.
//
// The directory is shared with the tosser and the board software.  Every
// file is opened in the shared read-write mode.  Writers serialise on a
// byte-range lock over bytes 406 and 407 of the info file; under the lock the
// info record is re-read, the files' sizes are checked to agree, new records
// go to the ends of the files as found, and the info record is written back
// before the lock is released.  Reading and scanning take no lock.
//
// Writing: beginNewMessage, the header setters and the text operations in
// any order, then saveMessage.  The text is built in memory in 256-byte
// blocks; it may be as long as the 16-bit block count allows.  A save writes
// the text, the header, the to-index record, the export record (echomail and
// netmail waiting for export) and last the index record, with which the
// message exists; then the info record (under a lock the caller holds, at
// its unlock).  A save that fails cuts every file it appended to back to
// its size before the save and leaves the info record as it was, so the
// base stays consistent and the message does not exist.
//
// A writer killed part-way (this program or another) leaves what the next
// writer repairs under the lock, before it writes anything of its own, and
// names in repairs(): records beyond those that all three record files
// hold, and torn ones, are cut off (or a to-index record the index and the
// header already have is completed), so are export records of messages
// that are no longer there and text blocks no header claims; the counters
// and the highest number are set from what the files hold, when the last
// header is numbered above the highest number or anything was cut.
// Removals and header updates rewrite records in place under a mark in the
// info file (hudson_format.h) that tells the next writer which message to
// bring into line.  openBase looks for the same signs and repairs too.
//
// A power cut keeps some writes of each file and not others, and some new
// names and not others.  openBase completes the files of a creation that
// lack a name, as creation makes them; it looks at the last records for
// records of zeros (a later write kept, this one not) and, when the
// highest number is above the last header's, at the counters; and the
// repair cuts every record file back to the last message that all of
// them hold whole, its first text block included, then counts anew.
// Files of more records than message numbers, or an info file of a
// length no writer makes, are refused (kHudsonInconsistent) and left as
// they are.
//
// Nothing is flushed: the order of the writes keeps the base whole when the
// process dies; flushBase makes it durable.
//
// Reading: a scan chooses the current message by header index (scans visit
// this board's records whose numbers rise or fall strictly), loadHeader reads
// its header, restartText its text.  A text ends after its last block or at
// a byte 0, whichever comes first.

#ifndef TAVRINO_MSGBASE_HUDSON_HUDSON_BASE_H_
#define TAVRINO_MSGBASE_HUDSON_HUDSON_BASE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/host.h"
#include "base/net_address.h"
#include "base/short_text.h"
#include "msgbase/base_lock.h"
#include "msgbase/hudson/hudson_format.h"
#include "msgbase/message_base.h"

namespace tavrino {

// Result codes of the format besides the host's.
// 1: openBase could not read the info record, or createBase could not make
// the directory.
inline constexpr ResultCode kHudsonCannotCreate = 1;
inline constexpr ResultCode kHudsonLockFailed = 5;      // lock not taken or not released
inline constexpr ResultCode kHudsonTextFull = 99;       // more than 0xFF00 text blocks
inline constexpr ResultCode kHudsonInconsistent = 5000; // files missing or sizes disagree
inline constexpr ResultCode kHudsonBadBoard = 5001;     // board outside 1 to 200
// createBase: one of the five files exists already; nothing was written.
inline constexpr ResultCode kHudsonBaseExists = 80;

// checkFileSet results.
inline constexpr int kHudsonFilesConsistent = 0;
inline constexpr int kHudsonFilesAbsent = 1;
inline constexpr int kHudsonFilesInconsistent = 2;

class HudsonBase : public MessageBase, private BaseLock::Holder {
 public:
  explicit HudsonBase(Host& host);
  // Files still open are closed without reporting, a lock still held with
  // them; closeBase reports.
  ~HudsonBase() override;

  void setLocation(const ShortText& location) override;                                    // 1
  // 0 when open.  Creates the files when none exists (and completes a
  // creation cut short: record files that are all empty, the info record
  // missing or short); repairs what an interrupted writer left (see above).
  // kHudsonInconsistent when files disagree beyond repair
  // (nothing stays open), kHudsonBadBoard for a board outside 1 to 200, the
  // code of a failed open or repair, kHudsonCannotCreate when the info
  // record cannot be read.
  [[nodiscard]] ResultCode openBase() override;                                            // 2
  // Closes every file, each even if an earlier close failed; the first
  // failure.  Closing releases a lock still held.
  [[nodiscard]] ResultCode closeBase() override;                                           // 3
  // The five files of an empty base, and the missing directories.  Both
  // numbers are ignored.  kHudsonBaseExists when any of the five exists.
  // The info file gets its name last, whole: until then the directory holds
  // no base that another program could open.
  [[nodiscard]] ResultCode createBase(std::uint16_t maxMessages,
                                      std::uint16_t keepDays) override;                    // 4
  // True unless none of the five files exists.
  bool baseExists() override;                                                              // 5
  // Takes the writers' lock (retrying while another holder has it) and
  // re-reads the info record; true at once when held already.  False, and
  // not locked, when the lock was refused or the record could not be read.
  bool lockBase() override;                                                                // 6
  // Writes the info record and releases the lock; true when both worked.
  // True without a lock held.
  bool unlockBase() override;                                                              // 7

  // Zone (low 8 bits), net and node go into the header; a point other than
  // 0 is kept and appended to the text as a TOPT (FMPT) control line, on a
  // line of its own (after a carriage return when the text does not end
  // with one).
  void setDestinationAddress(const NetAddress& address) override;                          // 8
  void setOriginAddress(const NetAddress& address) override;                               // 9
  // Names are kept to 35 characters, the subject to 72.
  void setSenderName(const ShortText& name) override;                                      // 10
  void setRecipientName(const ShortText& name) override;                                   // 11
  void setSubject(const ShortText& subject) override;                                      // 12
  void setMessageCost(std::uint16_t cost) override;                                        // 13
  void setReplyToNumber(std::int32_t number) override;                                     // 14
  void setFirstReplyNumber(std::int32_t number) override;                                  // 15
  // "MM-DD-YY": right-aligned with zeros to 8 characters, "-" in places 3
  // and 6.  "HH:MM": right-aligned with zeros to 5, ":" in place 3.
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
  // Stored exactly as given; line feeds and soft carriage returns too.
  void appendChar(char c) override;                                                        // 30
  void appendLine(const ShortText& text) override;                                         // 31
  // Adds a carriage return when the text does not end with one, and stores
  // the message under the highest number plus one; 0, and the object then
  // stands on the new message.  Otherwise nothing of the message is stored:
  // kHudsonLockFailed, kHudsonTextFull, kHudsonInconsistent when the files
  // disagree under the lock, kIoDiskFull when the number, a counter or the
  // block count would not fit its field (for the number and the counters,
  // hostReason then says kNoMoreNumbersReason), or the code of the failed
  // file operation.  The lock is released unless the caller held it.
  [[nodiscard]] ResultCode saveMessage() override;                                         // 33

  // The next character of the text; 0 once it has ended.
  char nextTextChar() override;                                                            // 34
  bool textEnded() override;                                                               // 35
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
  // Zone, net and node from the header; the point from the FMPT (TOPT)
  // line of a loaded message's text, or as set while composing.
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
  bool isMessageDeleted() override;                                                        // 63
  // As set by setExportPending.
  bool isExportPending() override;                                                         // 64

  // The position is the header index (record number).  setScanPosition
  // also moves the scan there, so that scanForward and scanBackward go on
  // from that record.
  std::int32_t getScanPosition() override;                                                 // 65
  void setScanPosition(std::int32_t position) override;                                    // 66
  // Reads the header at the header index; on failure the previous header
  // stays and lastError() tells why.  The text is read by restartText.
  void loadHeader() override;                                                              // 67
  // Reads every block of the current message's text (as far as the text
  // file holds them) and starts reading at its first character.
  void restartText() override;                                                             // 68
  void beginNewMessage() override;                                                         // 69
  void scanFrom(std::int32_t number) override;                                             // 70
  void scanForward() override;                                                             // 71
  void scanBackward() override;                                                            // 72
  bool scanFound() override;                                                               // 73
  // Messages of this board whose recipient is the name or the alias
  // (compared upper-cased, without surrounding blanks, 35 characters) and
  // that are not received; an empty name or alias matches nothing.
  void startAddresseeScan(const ShortText& name, const ShortText& alias) override;         // 74
  void continueAddresseeScan() override;                                                   // 75
  bool addresseeFound() override;                                                          // 76
  // Of the info record as last read.
  std::int32_t getHighestNumber() override;                                                // 77
  void setAreaKind(std::uint16_t kind) override;                                           // 78
  std::uint16_t getAreaNumber() override;                                                  // 79
  // Writes the header held back at the header index, with its to-index
  // record ("* Received *" or "* Deleted *" when so marked) and its index
  // record, under the writers' lock (released unless the caller held it).
  // A message deleted meanwhile stays deleted.  Failures show in
  // lastError().
  void updateHeader() override;                                                            // 80
  // Marks the current message deleted in its header, to-index and index
  // records, and lowers the message count and the board's counter by one
  // (never below 0; the numbers stay, so none is used twice).  0 also when
  // it was deleted already; kHudsonLockFailed, or the failed operation's
  // code.  The lock is released unless the caller held it.
  [[nodiscard]] ResultCode removeMessage() override;                                       // 81
  void setExportPending(bool on) override;                                                 // 82
  // The message count of the info file as it is on disk now; 0 when it
  // cannot be read.
  std::int32_t countMessages() override;                                                   // 83
  // The user slot's last-read number for this board; 0 without one.
  std::int32_t readLastReadMark(std::int32_t user) override;                               // 84
  // Sets it, growing the last-read file with zero records as needed; the
  // record is written in one piece, so a killed writer never tears it.
  void writeLastReadMark(std::int32_t user, std::int32_t value) override;                  // 85
  // Text block (from 1) * 65536 + index in that block; seekTextPosition
  // of such a value reads on from there, also after the end was reached.
  std::int32_t tellTextPosition() override;                                                // 87
  void seekTextPosition(std::int32_t position) override;                                   // 88
  std::string_view nextTextSpan() override;                                                // 90

  // Operations of the format.
  // Moves the index, to-index, text and header files to their ends.
  [[nodiscard]] virtual ResultCode seekFilesToEnd();                                       // 89
  // Moves the index, to-index and header files to record n.
  [[nodiscard]] virtual ResultCode seekToHeaderIndex(std::uint32_t n);                     // 91
  // kHudsonFilesConsistent, kHudsonFilesAbsent or kHudsonFilesInconsistent.
  virtual int checkFileSet();                                                              // 92
  // Appends header index n to the export list name of the directory,
  // creating it when missing.
  [[nodiscard]] virtual ResultCode appendExportRecord(const char* name, std::uint16_t n);  // 93
  // Records of the index file; 0 while no directory is set or not open.
  virtual std::uint32_t indexRecordCount();                                                // 94
  virtual std::uint16_t infoMessageCount();                                                // 95
  virtual std::uint16_t infoLowestNumber();                                                // 96
  // Fills record with the user slot's last-read record; zeros when the
  // file does not hold it.
  virtual void readLastReadRecord(std::int32_t user, hudson::LastReadRecord& record);      // 97
  // The highest message number of each board (highest[b - 1] for board b)
  // as the index file holds them; deleted records are passed over.
  virtual void highestNumbersByBoard(std::array<std::uint16_t, hudson::kBoards>& highest); // 98

  // The code of the last reading step that failed (0 after one that
  // worked).
  ResultCode lastError() const { return lastError_; }

 private:
  struct SavedSizes;
  // The sizes of the four files a save appends to.
  struct FileSizes {
    std::uint64_t text = 0;
    std::uint64_t header = 0;
    std::uint64_t toIndex = 0;
    std::uint64_t index = 0;
  };

  std::string filePath(const char* name) const;
  // "msghdr.bbs: " with the name as found on disk, for repairs().
  std::string repairPrefix(const char* name);
  bool boardValid() const;
  void closeFiles();
  // Creates the files of the base that are missing, the info file last.
  [[nodiscard]] ResultCode createFiles();
  // Reads the info record and what follows it (infoBytes_, markedRecord_);
  // a record shorter than its 406 bytes is a read fault.
  [[nodiscard]] IoResult readInfo();
  [[nodiscard]] IoResult writeInfo();
  // Sets the rewrite mark after the info record, or cuts it off.
  [[nodiscard]] IoResult writeMark(std::uint32_t record);
  [[nodiscard]] IoResult clearMark();
  // Releases the byte range (the info record is not written).
  [[nodiscard]] IoResult releaseLock();
  [[nodiscard]] IoResult measure(FileSizes& sizes);
  // True when the sizes or the info file show an interrupted writer.
  bool needsRepair(const FileSizes& sizes) const;
  // The sizes as measure finds them, the index file's from its last record
  // unless exact; with checkNumbers, ahead tells whether the last message
  // holds a number above the highest number.
  [[nodiscard]] IoResult measureForWriting(FileSizes& sizes, bool checkNumbers, bool exact,
                                           bool& ahead);
  // Under the lock (held or taken here, the info record re-read): the four
  // sizes, after repairing what an interrupted writer left.  On failure a
  // lock taken here is released again.
  [[nodiscard]] ResultCode beginWrite(FileSizes& sizes);
  // The repair itself, under the lock; 0, kHudsonInconsistent for damage
  // beyond repair (nothing changed), or the code of a failed write.
  [[nodiscard]] ResultCode repairLocked();
  // Whether the records of one message (to-index nullptr when its file
  // does not reach it) are there: none is all zeros where a writer stores
  // something, and the text blocks lie within a text file of textBlocks.
  static bool recordWhole(const std::uint8_t* index, const std::uint8_t* header,
                          const std::uint8_t* toIndex, std::uint64_t textBlocks);
  // How many of the first records are whole (recordWhole, and the first
  // text block is not all zeros): the base ends there.
  [[nodiscard]] ResultCode wholeRecords(const FileSizes& sizes, std::uint64_t records,
                                        std::uint64_t& whole);
  // Whether one of the last kTailRecords records is not whole, or the
  // counters count messages the files lack: signs of a power cut that kept
  // some writes and not others.
  [[nodiscard]] ResultCode tailShowsLoss(const FileSizes& sizes, bool& shows);
  static constexpr std::uint64_t kTailRecords = 64;
  // Whether the info record's counters differ from what the index counts.
  [[nodiscard]] ResultCode countersDisagree(const FileSizes& sizes, bool& disagree);
  [[nodiscard]] ResultCode repairRecords(const FileSizes& sizes, std::uint64_t keep,
                                         std::uint16_t& highest);
  [[nodiscard]] ResultCode repairExportList(const char* name, std::uint64_t keep);
  // Counts the messages of the first records anew, cuts off text blocks
  // none of them claims, and writes the info record (found: as the repair
  // found it, for repairs()); the mark goes last.
  [[nodiscard]] ResultCode recountInfo(std::uint64_t records, std::uint64_t textSize,
                                       std::uint16_t highest, const hudson::InfoRecord& found);
  [[nodiscard]] ResultCode writeMessage(std::uint32_t headerIndex, std::uint32_t firstBlock,
                                        SavedSizes& sizes);
  void rollBack(const SavedSizes& sizes);
  // appendExportRecord; sizeBefore receives the list's size before the
  // record, or -1 when nothing was found to append to.
  [[nodiscard]] ResultCode appendExport(const char* name, std::uint16_t n,
                                        std::int64_t& sizeBefore);
  // Opens a file of the directory that may not exist yet, creating it under
  // this program's spelling when missing; created tells which.
  [[nodiscard]] IoResult openOrCreate(const char* name, std::unique_ptr<File>& file,
                                      bool& created);
  // Writes the header held, its to-index and its index record at record n.
  [[nodiscard]] ResultCode writeRecordsAt(std::uint32_t n);
  // The byte of block b (from 1) at index i (0 is the length byte).
  std::uint8_t& textByte(std::uint32_t block, std::uint32_t index);
  std::uint32_t loadedBlocks() const;
  // Moves past exhausted blocks; true when a character is left, in c.  A
  // byte 0 ends the text.
  bool peekChar(char& c);
  void loadText();
  void forgetTextWindow();
  void findPoints();
  void setMsgBit(std::uint8_t bit, bool on);
  void setNetBit(std::uint8_t bit, bool on);
  void setAddress(const NetAddress& address, bool destination);
  // Index buffer of the scans: records held from file index indexFirst_.
  void fillIndexBuffer(std::uint32_t count);
  bool takesRecord(const hudson::IndexRecord& record, bool forward) const;
  void readHeaderNumberAt(std::uint32_t n, std::int32_t& number);

  std::string directory_;
  std::uint16_t board_ = 0;
  std::uint8_t areaKind_ = 0;

  std::unique_ptr<File> infoFile_;
  std::unique_ptr<File> textFile_;
  std::unique_ptr<File> headerFile_;
  std::unique_ptr<File> toIndexFile_;
  std::unique_ptr<File> indexFile_;
  bool open_ = false;
  // The lock: the byte range of the info file; the info record is read
  // again at the outermost lock and written back at the outermost unlock.
  File* lockFile() override { return infoFile_.get(); }
  [[nodiscard]] IoResult lockTaken(bool& held) override;
  [[nodiscard]] IoResult writeBack() override;
  BaseLock lock_{*this, hudson::kLockOffset, hudson::kLockLength};
  // The lock was taken and no write under it has looked for the number of
  // a writer killed before its info record.
  bool lockFresh_ = false;
  ResultCode lastError_ = 0;

  hudson::Header header_;
  hudson::InfoRecord info_;
  // The info file's length as last read (up to one byte past the mark),
  // and the mark's record when it is marked.
  std::size_t infoBytes_ = hudson::InfoRecord::kEncodedSize;
  std::uint32_t markedRecord_ = hudson::kMarkNoRecord;
  std::uint32_t headerIndex_ = 0;

  // The text: blocks of 256 bytes, length byte first.
  std::vector<std::uint8_t> text_;
  std::uint32_t textBlock_ = 1;
  std::uint32_t textIndex_ = 0;
  bool textEnded_ = true;
  bool lastWasCr_ = true;
  bool exportPending_ = false;
  // The text buffer holds the current message's stored text.
  bool textLoaded_ = false;
  // The points of a loaded message are not yet taken from its text.
  bool pointsPending_ = false;
  std::uint16_t origPoint_ = 0;
  std::uint16_t destPoint_ = 0;

  // Text blocks read ahead: window_ holds windowBlocks_ blocks from block
  // windowFirst_ on.
  static constexpr std::size_t kWindowBlocks = 64;
  std::vector<std::uint8_t> window_;
  std::uint32_t windowFirst_ = 0;
  std::uint32_t windowBlocks_ = 0;

  // Scans.
  static constexpr std::size_t kIndexBufferRecords = 250;
  std::array<hudson::IndexRecord, kIndexBufferRecords> indexBuffer_{};
  std::uint32_t indexCount_ = 0;
  std::uint32_t indexPosition_ = 0;  // 1-based
  std::uint32_t indexFirst_ = 0;
  bool scanEnded_ = true;
  // 0 to 65536: a number above every stored one stands for "from the end".
  std::int32_t scanNumber_ = 0;

  // Addressee scans.
  static constexpr std::size_t kToIndexBufferRecords = 100;
  std::vector<std::uint8_t> toIndexBuffer_;
  std::uint32_t addresseeCount_ = 0;
  std::uint32_t addresseeFirst_ = 0;
  std::uint32_t addresseePosition_ = 0;
  bool addresseeFound_ = false;
  ShortText addresseeName_;
  ShortText addresseeAlias_;
};

}  // namespace tavrino

#endif  // TAVRINO_MSGBASE_HUDSON_HUDSON_BASE_H_
