// JamBase: a message base in the JAM format (layout in jam_format.h).
//
// The location is the path and base name of the four files, without
// extension.  All files are opened in the shared read-write mode: tossers,
// mail readers and other copies of this program use the same base at the
// same time.  Writers serialise on a byte-range lock on byte 0 of the header
// file; under the lock the fixed header is re-read, so the active count and
// the modification counter are those other writers left, and the changed
// header is written back once, at the outermost unlock.  Reading takes no
// lock.
//
// Writing: beginNewMessage, then in any order the header setters,
// appendControlLine (control lines become subfields of the header, never
// text) and the text operations, then saveMessage.  The text is collected
// in memory; beyond 4000 characters it spills into a temporary file without
// a name in the base's directory (where the host cannot make one, a named
// file whose name is removed at once), which saveMessage copies into the
// text file.
// A save only appends: the text to the text file, the header and its
// subfields to the header file, one record to the index; besides those it
// writes the fixed header's counters.
//
// A writer can be killed between any two of its writes.  The order of the
// writes leaves a mark of every interruption that would leave the active
// count wrong: a save writes the counts after the header and before the
// index record, so a save cut short there leaves a header beyond the last
// one the index points at; a removal first writes a count that no base can
// hold (kJamCountBeingChanged), and the true one at its end.
//
// A power cut keeps any part of the writes made since the last flush, each
// file on its own (jam_count.h): index records of saves whose headers or
// texts were lost, records and headers of zeros before later ones that
// were kept, a fixed header older or newer than the index.  Every fixed
// header this program writes carries a count check (jam_format.h): the
// index records it was written for.
//
// openBase and lockBase look for all of that, cheaply: the sizes of the
// three files, the last window of index records with their headers and
// the ends of their texts, the count against what the window counts or
// what the count check vouches for.  Where they find anything, they count
// the base anew under the lock, set the count from what they counted, cut
// off or clear the records that stand for no whole message and what saves
// cut short left after the last header, and note each repair (repairs()).
// The counts and the sizes they were found right for are noted in the
// handle and in the current OpenFileCache, so that a run that stores one
// message after another looks at nothing more than the fixed header and
// the sizes between its saves.
//
// Reading: a scan (by number or by addressee) chooses the current message,
// loadHeader reads its header and subfields into the getters, restartText
// rewinds the text.  Scans read headers, and the text reader texts, through
// 64 KiB windows, and go by the index size taken once per scan (or seen
// under the lock); the windows are forgotten at every lock, unlock, write
// of this handle and new scan.  The text reader first delivers the control
// lines made from the control subfields (at negative text positions), then
// the stored text.  Only whole messages are read (jam_count.h): scans pass
// over a record whose header is not the whole header of its number or
// whose text does not lie whole in the text file (what a power cut leaves
// until the next lock repairs it), loadHeader finds no such header, and
// restartText gives no such text.

#ifndef TAVRINO_MSGBASE_JAM_JAM_BASE_H_
#define TAVRINO_MSGBASE_JAM_JAM_BASE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/host.h"
#include "base/net_address.h"
#include "base/short_text.h"
#include "msgbase/base_lock.h"
#include "msgbase/file_window.h"
#include "msgbase/jam/jam_format.h"
#include "msgbase/message_base.h"
#include "msgbase/read_window.h"

namespace tavrino {

// createBase: a header file exists under the base path (any case), so
// nothing was written.  The DOS code for a file that already exists.
inline constexpr ResultCode kJamBaseExists = 80;

// Message numbers are signed 32-bit, and the number after the highest must
// be one as well.  A base number beyond this (a damaged fixed header) counts
// as this number, so that scans neither count through billions of numbers
// nor step past the largest; saveMessage refuses a message whose number
// would pass it, with kJamNoFreeNumber.
inline constexpr std::int32_t kJamMaxMessageNumber = std::numeric_limits<std::int32_t>::max() - 1;
inline constexpr ResultCode kJamNoFreeNumber = 1003;

// The active count a removal writes before it marks the index: more than
// any base holds, so that a removal cut short is recognised and the count
// set anew.  Other writers that add or take away a few keep it beyond.
inline constexpr std::uint32_t kJamCountBeingChanged = 0x7FFFFFFF;

// Makes one file of a new JAM base: its path and the bytes it gets (none
// for the empty ones); kIoOk, or the result that ends the creation.
using JamFileMaker = std::function<IoResult(const std::string& path, std::string_view bytes)>;

// When the header file of a new base is made: the header file says that the
// base exists.
enum class JamHeaderTurn {
  // First, made exclusively by the maker: it claims the name before anything
  // else is made, and a creation killed on the way leaves a header file that
  // holds at most the fixed header beside empty companions, for the next
  // creation to recognise and take over.
  kFirst,
  // Last, in one piece: a creation killed on the way leaves at most empty
  // companions, which the next creation keeps, never a header file without
  // the files it needs.
  kLast,
};

// Creates the files of an empty JAM base at basePath (the path without
// extension), each through make: the header file with the fixed header, at
// its turn, and the last-read, text and index files empty, in that order.
// The first failure of make ends the creation and is returned.
[[nodiscard]] IoResult createEmptyJamBase(const std::string& basePath,
                                          const jam::FixedHeader& header, JamHeaderTurn turn,
                                          const JamFileMaker& make);

class JamBase : public MessageBase, private BaseLock::Holder {
 public:
  explicit JamBase(Host& host);
  // Closes and deletes the spill file of an unsaved message.  Files still
  // open are closed without reporting; closeBase reports.
  ~JamBase() override;

  // The whole location is the base path.
  void setLocation(const ShortText& location) override;                                    // 1
  // Opens the header, text and index files and reads the fixed header;
  // the code of the first open or read that failed, the files before it
  // staying open.  A header file shorter than the fixed header is a read
  // fault.  While an OpenFileCache is current, the files kept there for
  // this base path are used instead of opening them again.  A base that
  // shows the mark of an interrupted save or removal is repaired under the
  // lock (see above; nothing is written to a base that shows none); the
  // repairs() list starts afresh.
  [[nodiscard]] ResultCode openBase() override;                                            // 2
  // Closes the three files, each even if an earlier close failed; the first
  // failure.  Closing releases a lock still held.  While an OpenFileCache is
  // current the open files go there instead (the lock released), and 0.
  [[nodiscard]] ResultCode closeBase() override;                                           // 3
  // Creates the four files of an empty base (and the missing directories of
  // the base path); both numbers are ignored.  When a header file already
  // exists the base is left untouched and the result is kJamBaseExists.
  [[nodiscard]] ResultCode createBase(std::uint16_t maxMessages,
                                      std::uint16_t keepDays) override;                    // 4
  bool baseExists() override;                                                              // 5
  // Takes the byte-range lock (retrying while another holder has it) and
  // re-reads the fixed header, or only deepens a lock already held.  Files
  // that another program removed or renamed over since they were opened
  // are opened again by name first.  Then the counts are checked as openBase
  // checks them, and repaired.  False when the lock could not be taken or
  // the fixed header not be read; the base is then not locked.
  bool lockBase() override;                                                                // 6
  // Leaves one level; at the outermost it writes the fixed header, where an
  // operation under the lock changed it without writing it, and then
  // releases the lock.  True when both worked.  Without a lock held it does
  // nothing and returns false.
  bool unlockBase() override;                                                              // 7

  void setDestinationAddress(const NetAddress& address) override;                          // 8
  void setOriginAddress(const NetAddress& address) override;                               // 9
  // Names are kept to 65 characters, the subject to 100.
  void setSenderName(const ShortText& name) override;                                      // 10
  void setRecipientName(const ShortText& name) override;                                   // 11
  void setSubject(const ShortText& subject) override;                                      // 12
  void setMessageCost(std::uint16_t cost) override;                                        // 13
  void setReplyToNumber(std::int32_t number) override;                                     // 14
  void setFirstReplyNumber(std::int32_t number) override;                                  // 15
  // "MM-DD-YY", kept to 8 characters; "HH:MM", kept to 5.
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
  // The format has no such attribute: ignored.
  void setIsReceiptFlag(bool on) override;                                                 // 27
  // While set, the subject is stored as the requested file name.
  void setFileRequestFlag(bool on) override;                                               // 28

  void appendText(const ShortText& text) override;                                         // 29
  void appendChar(char c) override;                                                        // 30
  void appendLine(const ShortText& text) override;                                         // 31
  // Turns the line (with or without its leading 0x01) into a subfield:
  // PID, MSGID, REPLY and PATH get their own identifiers (MSGID and REPLY
  // also their CRC in the header), INTL, TOPT and FMPT are dropped (the
  // addresses travel in subfields), anything else is kept whole.  A
  // subfield that no longer fits the 4000-byte subfield area is dropped.
  void appendControlLine(const ShortText& line) override;                                  // 32
  // Stores the message under the highest number plus one; 0, and then
  // getMessageNumber gives the number.  5 when the base could not be
  // locked; the code of the first failed file operation otherwise, also a
  // failure of the spill file while the text was collected, kJamNoFreeNumber
  // when the number would pass kJamMaxMessageNumber, kIoDiskFull when the
  // text would end past 4 GiB or the header start past 2 GiB (the widths
  // of their stored offsets).  The fixed header with the new counts is
  // written before the index record (also inside a lock the caller holds).
  // A failed save stores no index record (the message does not exist),
  // takes back what it wrote where it can, leaves the counts unchanged and
  // the base unlocked.  Nothing is flushed: durability is the caller's
  // flushBase.
  [[nodiscard]] ResultCode saveMessage() override;                                         // 33

  char nextTextChar() override;                                                            // 34
  bool textEnded() override;                                                               // 35
  ShortText nextTextLine(std::uint16_t maxLen) override;                                   // 36
  bool lineWasWrapped() override;                                                          // 38

  ShortText getSenderName() override;                                                      // 39
  ShortText getRecipientName() override;                                                   // 40
  ShortText getSubject() override;                                                         // 41
  std::uint16_t getMessageCost() override;                                                 // 42
  ShortText getDateText() override;                                                        // 43
  // "HH:MM"; after loadHeader the hour is padded with a blank.
  ShortText getTimeText() override;                                                        // 44
  std::int32_t getReplyToNumber() override;                                                // 45
  std::int32_t getFirstReplyNumber() override;                                             // 46
  std::int32_t getNextReplyNumber() override;                                              // 47
  void setNextReplyNumber(std::int32_t number) override;                                   // 48
  // The number in the header last loaded or saved.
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
  // Always false.
  bool hasIsReceiptFlag() override;                                                        // 59
  bool hasFileRequestFlag() override;                                                      // 60
  bool hasReceivedFlag() override;                                                         // 61
  bool hasPrivateFlag() override;                                                          // 62
  bool isMessageDeleted() override;                                                        // 63
  // Always true.
  bool isExportPending() override;                                                         // 64

  // The position is the message number (getScanPosition: of the header
  // last loaded or saved).
  std::int32_t getScanPosition() override;                                                 // 65
  void setScanPosition(std::int32_t position) override;                                    // 66
  // Reads the header and subfields of the current message (the bytes the
  // scan that found it read); on failure, or when it is not the whole
  // header of its number (kIoReadFault), the fields are empty and
  // lastError() tells why.
  void loadHeader() override;                                                              // 67
  // Nothing to read (not even the control lines) when the text does not
  // lie whole in the text file.
  void restartText() override;                                                             // 68
  // Abandons an unsaved message (its spill file is deleted) and starts an
  // empty one dated now.  The area kind stays.
  void beginNewMessage() override;                                                         // 69
  void scanFrom(std::int32_t number) override;                                             // 70
  void scanForward() override;                                                             // 71
  void scanBackward() override;                                                            // 72
  bool scanFound() override;                                                               // 73
  void startAddresseeScan(const ShortText& name, const ShortText& alias) override;         // 74
  // The next message whose recipient is the name or the alias (compared
  // without regard to case) and that is not received.
  void continueAddresseeScan() override;                                                   // 75
  bool addresseeFound() override;                                                          // 76
  // The base number plus the records of the index, minus one; at most
  // kJamMaxMessageNumber.
  std::int32_t getHighestNumber() override;                                                // 77
  void setAreaKind(std::uint16_t kind) override;                                           // 78
  std::uint16_t getAreaNumber() override;                                                  // 79
  // Rewrites the 76 fixed bytes of the loaded header in place (its
  // subfields stay as stored), under the lock.  Only when the header held is
  // the current message's (loaded, or just saved); lastError() is 5 when the
  // base could not be locked.
  void updateHeader() override;                                                            // 80
  // Removes the current message: its stored header gets the deleted
  // attribute and its index record the recipient CRC FFFFFFFF (the header
  // offset is kept), the active count drops by one and the modification
  // counter grows.  Only the attributes field of the stored header is
  // written, and only where the record points at the header of this
  // number; the loaded header gets the attribute in memory.  A message
  // saved without a recipient has that CRC already: its header alone says
  // it.  0 also when it is removed already (by either mark of the header);
  // 5 when the base could not be locked; kIoFileNotFound when the number
  // has no index record; otherwise the code of the write that failed (the
  // message then stays, unless a mark could not be taken back; the count
  // is right after the next open or lock).
  [[nodiscard]] ResultCode removeMessage() override;                                       // 81
  // The active count as of openBase or the last lockBase.
  std::int32_t countMessages() override;                                                   // 83
  // The highest-read number of the user's last-read record; 0 without one.
  std::int32_t readLastReadMark(std::int32_t user) override;                               // 84
  // Sets both read numbers of the user's record, appending one when there
  // is none (over a torn record at the end, which a failed append cuts off
  // again).  Writes nothing when the last-read file is missing.
  void writeLastReadMark(std::int32_t user, std::int32_t value) override;                  // 85
  // Negative while the control lines are read, else the byte position in
  // the text file; while composing, the characters collected.
  std::int32_t tellTextPosition() override;                                                // 87
  void seekTextPosition(std::int32_t position) override;                                   // 88
  std::string_view nextTextSpan() override;                                                // 90

  // The result of the most recent file operation that recorded one.
  ResultCode lastError() const { return lastError_; }

 private:
  static constexpr std::size_t kSubfieldAreaSize = 4000;
  static constexpr std::size_t kWindowRecords = 500;
  static constexpr std::size_t kComposeBufferSize = 4000;
  // Texts are read through a window this large: a scan that reads the
  // texts one after another in file order reads them in few calls.
  static constexpr std::size_t kReadBufferSize = 64 * 1024;
  // Headers (with their subfields) are read through a window this large.
  static constexpr std::size_t kHeaderWindowSize = 64 * 1024;
  static constexpr std::size_t kControlLinesCapacity = 2001;
  // A header and its subfield area: what one header read takes.
  static constexpr std::size_t kHeaderReadSize =
      jam::MessageHeader::kEncodedSize + kSubfieldAreaSize;

  // What the check of the counts tells (countsBeyondDoubt).
  enum class CountVerdict { kRight, kDoubtful, kUnknown };
  // Where a save had got to when it failed, for takeBackSave.
  enum class SaveStage { kNothing, kText, kHeader, kCounts, kIndex };

  std::string filePath(const char* extension) const;
  // Makes the file path with bytes, whole before its name appears; an
  // existing file of that name stays (kIoAccessDenied).
  [[nodiscard]] IoResult writeNewFile(const std::string& dir, const std::string& path,
                                      const std::uint8_t* bytes, std::size_t count);
  // The name of the base's file as found, for the repair notes.
  std::string foundName(const char* extension);
  // Opens the header, text and index files; the first failure.
  [[nodiscard]] ResultCode openFiles();
  // True when an open file of the base has lost its last name; otherwise
  // the sizes it saw are kept for sizeUnderLock.
  bool filesReplaced();
  // The size of the header (0), text (1) or index (2) file under the lock.
  [[nodiscard]] IoResult sizeUnderLock(std::size_t which, File& file, std::uint64_t& bytes);
  // Under the lock: the header file's size, a window over it, and the fixed
  // part of the header the record points at (found false when it points at
  // none: outside the header file, or no signature there).
  [[nodiscard]] IoResult readStoredHeader(const jam::IndexRecord& record,
                                          std::uint64_t& headerBytes,
                                          std::optional<FileWindow>& window,
                                          jam::MessageHeader& stored, bool& found);
  void forgetLockedSizes();

  // The counts: checked at the opening without the lock (a doubt is looked
  // at again under it), and under every outermost lock.
  void checkCountsAtOpen();
  void checkCountsUnderLock();
  // Whether the fixed header's active count can be taken as it is for
  // files of these sizes: no torn index record, no count beyond the
  // records, every record of the last window (kWindowRecords) standing for
  // a whole message or none, the last header ending where the header file
  // ends, and the count what the window counts (the whole index) or what
  // the count check of the fixed header vouches for.  kUnknown when the
  // files could not be read.
  CountVerdict countsBeyondDoubt(std::uint64_t headerBytes, std::uint64_t textBytes,
                                 std::uint64_t indexBytes);
  // Under the lock: counts the base and writes the count when it was
  // wrong; cuts off a torn index record and the records after the last
  // whole message, clears the records before it that stand for no whole
  // message (within the window), and cuts the bytes saves cut short left
  // after the last header; every repair is noted.  The sizes follow the
  // cuts.
  [[nodiscard]] IoResult recount(std::uint64_t& headerBytes, std::uint64_t textBytes,
                                 std::uint64_t& indexBytes);
  // Whether the bytes of the header file from from on are what saves cut
  // short leave: headers for numbers from next on (the last one possibly
  // in part) and zeros.
  bool isSaveLeftover(std::uint64_t from, std::uint64_t headerBytes, std::uint64_t next);
  // The note of the counts found right (or written) for these
  // sizes, and the test against it.
  void rememberCounts(std::uint64_t headerBytes, std::uint64_t indexBytes);
  void rememberCountsAsLocked();
  void forgetCounts();
  bool countsRemembered(std::uint64_t headerBytes, std::uint64_t indexBytes) const;
  // The note of this handle, or of the current cache; false when none.
  bool rememberedState(std::vector<std::uint64_t>& note) const;
  bool fixedHeaderRemembered() const;
  // Changes the active count by delta around apply (one write that marks
  // the message removed), undo taking it back: the count being changed is
  // on disk while apply runs (see kJamCountBeingChanged).
  template <typename Apply, typename Undo>
  [[nodiscard]] ResultCode changeCountAround(int delta, Apply&& apply, Undo&& undo);
  // Removes the message of a record that stands for it: the stored
  // header's deleted attribute and the record's CRC FFFFFFFF, the count
  // around both.
  [[nodiscard]] ResultCode removeIndexed(const jam::IndexRecord& record);
  // Removes the message of a record whose recipient CRC is FFFFFFFF but
  // whose header is active (saved without a recipient): by the header's
  // deleted attribute.
  [[nodiscard]] ResultCode removeByHeader(const jam::IndexRecord& record);
  std::int32_t baseNumber() const;
  // Reads (or writes) the 1024-byte fixed header at the start of .jhr;
  // the write with a count check for an index of records.
  [[nodiscard]] IoResult readFixedHeader();
  [[nodiscard]] IoResult writeFixedHeader(std::uint64_t records);
  // The records of the index as seen under the lock; 0 when unknown.
  std::uint64_t recordsUnderLock();
  // The index record of a message number through the window, reloaded to
  // start backStep records before it when it does not hold the record.
  // False when there is no such record or it could not be read (lastError).
  bool findIndexRecord(std::int32_t number, std::int32_t backStep, jam::IndexRecord& record);
  void forgetIndexWindow();
  // Reads the header and the subfield area stored at offset into the header
  // buffer; false (lastError) when not even the fixed part could be read.
  bool readHeaderAt(std::int32_t offset);
  // The same into bytes (got of them), and from there into the buffer.
  [[nodiscard]] IoResult readHeaderBytes(std::int32_t offset,
                                         std::array<std::uint8_t, kHeaderReadSize>& bytes,
                                         std::size_t& got);
  void takeHeaderBytes(const std::array<std::uint8_t, kHeaderReadSize>& bytes, std::size_t got);
  // Whether the header read at offset (got bytes of it) is the whole header
  // of message number (jam_count.h); whether its text is whole in the text
  // file; and both for the message of a record, whose header bytes are then
  // kept for the next loadHeader.  What is not whole is no message: scans
  // pass over it, and it gives no text.
  bool headerIsWhole(const jam::MessageHeader& header, std::int32_t offset, std::size_t got,
                     std::int32_t number);
  bool textIsWhole(const jam::MessageHeader& header);
  bool messageIsWhole(std::int32_t number, const jam::IndexRecord& record);
  // Reads the text file into the read buffer from a little before position.
  void loadReadBuffer(std::int32_t position);
  // Drops what the header window and the read buffer hold, and the index
  // size a scan goes by: after this handle wrote, or when a new scan starts
  // (others may have written since).
  void forgetReadWindows();
  // The highest number as a scan goes by it: under the lock from the size
  // seen under it, otherwise from the size taken once per scan (fresh: look
  // again, where the scan seems to have reached the end).
  std::int32_t scanHighest(bool fresh);
  // Calls visit(identifier, data) for every subfield of the header buffer.
  template <typename Visit>
  void forEachSubfield(Visit&& visit) const;
  void addSubfield(std::uint16_t identifier, const ShortText& data);
  void addControlText(const ShortText& prefix, const ShortText& value);
  void setAttribute(std::uint32_t bit, bool on);
  bool hasAttribute(std::uint32_t bit) const;
  void clearLoadedFields();
  // Adds bytes to the text being composed, through the compose buffer.
  void appendBytes(std::string_view bytes);
  // Moves the collected characters into the spill file.
  void spillComposeBuffer();
  // Characters held in the compose buffer.
  std::size_t composeBufferFill() const;
  [[nodiscard]] IoResult writeText(std::uint32_t textOffset);
  // Removes the index record a failed save wrote at recordAt: the index is
  // cut back, or where that fails the record is cleared.  False when
  // neither worked.
  bool takeBackIndexRecord(std::uint64_t recordAt);
  // Takes back what a failed save wrote up to stage: the index record, the
  // counts (countsBefore), the header and the text.  What points at a thing
  // goes first, and the header stays where the counts could not be put
  // back: it is the mark by which the next check finds the wrong count.
  void takeBackSave(SaveStage stage, std::uint64_t textOffset, std::uint64_t headerOffset,
                    std::uint64_t recordAt, const jam::FixedHeader& countsBefore);
  // Makes the spill file: unnamed where the host allows it.
  [[nodiscard]] IoResult openSpillFile();
  void discardSpill();
  std::uint32_t dateWrittenSeconds() const;
  std::uint32_t nowSeconds();

  // Open files of the base.
  std::unique_ptr<File> headerFile_;
  std::unique_ptr<File> textFile_;
  std::unique_ptr<File> indexFile_;
  ShortText basePath_;
  jam::FixedHeader fixed_;

  // Fields of the message being composed or loaded.
  NetAddress destAddress_;
  NetAddress origAddress_;
  ShortText senderName_;
  ShortText recipientName_;
  ShortText subject_;
  ShortText dateText_;
  ShortText timeText_;

  // The header buffer: a message header and its subfield area.
  jam::MessageHeader header_;
  std::array<std::uint8_t, kSubfieldAreaSize> subfields_{};
  // Bytes of the subfield area read from the file with the header.
  std::size_t subfieldsRead_ = 0;
  // The message whose header the buffer holds, or -1.
  std::int32_t headerOwner_ = -1;

  std::int32_t currentNumber_ = 0;
  ShortText addresseeName_;
  ShortText addresseeAlias_;
  std::uint32_t addresseeCrc_ = 0;
  std::uint32_t aliasCrc_ = 0;

  // Text position: while composing the characters collected, while reading
  // as tellTextPosition says.
  std::int32_t textPos_ = 0;
  // The stored text being read runs from textStart_ to textEnd_: what the
  // header claims, cut to the bytes of the text file (restartText).
  std::int32_t textStart_ = 0;
  std::int64_t textEnd_ = -1;
  // Reading .jdt: the buffer holds readFill_ bytes from readStart_ on.
  std::vector<std::uint8_t> readBuffer_;
  std::int32_t readStart_ = -10;
  std::size_t readFill_ = 0;
  // Composing: the buffer holds the characters from composeStart_ on; those
  // before are in the spill file.
  std::array<char, kComposeBufferSize> composeBuffer_{};
  std::int32_t composeStart_ = 0;
  std::unique_ptr<File> spill_;
  // The name of a named spill file whose removal failed, else "".
  std::string spillName_;
  IoResult spillError_ = 0;

  std::uint8_t areaKind_ = 0;
  // The lock: the byte range of the header file; the fixed header is read
  // again at the outermost lock and written back at the outermost unlock.
  File* lockFile() override { return headerFile_.get(); }
  [[nodiscard]] IoResult lockTaken(bool& held) override;
  [[nodiscard]] IoResult writeBack() override;
  // The lock every writer of the base agrees on: byte 0 of .jhr.
  static constexpr std::uint32_t kLockOffset = 0;
  static constexpr std::uint32_t kLockLength = 1;
  BaseLock lock_{*this, kLockOffset, kLockLength};
  // fixed_ holds counts that are not on disk yet (an operation under the
  // lock could not write them): the outermost unlock writes them.
  bool fixedDirty_ = false;
  // The note of the counts found right for the files' sizes (rememberCounts).
  std::vector<std::uint64_t> counted_;
  // The index records the fixed header was last written for.
  std::uint64_t fixedRecords_ = 0;
  // The files came from an OpenFileCache, and are checked under the lock.
  bool keptFiles_ = false;
  // The sizes of the three files as seen under the lock, until the first
  // write after it.
  std::array<std::uint64_t, 3> lockedSizes_{};
  std::array<bool, 3> sizeKnown_{};

  // Made at the first look at the index: a handle that only saves never
  // needs it.
  std::vector<jam::IndexRecord> window_;
  std::int32_t windowStart_ = -30;
  std::size_t windowCount_ = 0;

  std::string controlLines_;
  ResultCode lastError_ = 0;
  // The header bytes a scan read for message scannedNumber_ (-1: none),
  // scannedFill_ of them; and the text file's size as last seen (-1: not yet).
  std::array<std::uint8_t, kHeaderReadSize> scanned_{};
  std::size_t scannedFill_ = 0;
  std::int32_t scannedNumber_ = -1;
  std::int64_t textBytesSeen_ = -1;
  // The header window, loaded ahead of the offset asked for, or behind it
  // while scanning backward.
  ReadWindow headerWindow_{kHeaderWindowSize};
  bool scanningBackward_ = false;
  // The index records as the current scan took them (-1: to be looked up).
  std::int64_t scanRecords_ = -1;
};

}  // namespace tavrino

#endif  // TAVRINO_MSGBASE_JAM_JAM_BASE_H_
