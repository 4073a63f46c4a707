// SquishBase: a message base in the Squish format (layout in
// squish_format.h).
//
// The location is the path and base name of the three files; an extension
// given with it (".sqd" or any other) is dropped from the last component.
// All files are opened in the shared read-write mode: tossers, mail readers
// and other copies of this program use the same base at the same time.
//
// Writers serialise on a byte-range lock on byte 0 of .sqd.  Under the lock
// the base header is read again; when it differs from the one this object
// last saw or wrote, the whole index is read again as well (other writers
// saved or removed messages).  Otherwise the last index records are read
// back and compared with the ones in memory: a writer that was killed
// after it wrote the index leaves the base header as it was.
//
// Crash consistency: a writer may die at any moment (kill -9, a crash), so
// every change goes to the files in an order that leaves them whole or
// repairable, without any flush:
//   1. a new message's frame goes where no reader looks: past the end of
//      data, or into a free frame whose header stays a free frame's (its
//      type and links unchanged; only its message length is set);
//   2. the index is written: this is the moment the change happens.  A
//      save's new record and the records its purge to the maximum removes
//      change in one write, so the removal becomes visible only together
//      with the new message;
//   3. the frame headers: the reused frame becomes a message frame, the
//      chains are linked, removed frames go to the free chain;
//   4. the base header, with the new counts and chain ends.
// A writer killed before step 2 leaves a base that is whole as it was.
// One killed after it leaves an index that disagrees with the base header
// (its count, its last frame or the next identifier).  Readers go by the
// index, so they already see the change whole: a reused frame that still
// has a free frame's type holds its message, and a record equal to the one
// before it (a removal that wrote the index but did not cut it) is passed
// over.  The next operation of any object that takes the lock notices the
// disagreement: under the lock it sets the frames' links, the free chain
// and the base header from the index and the frames it finds (repairBase),
// and notes what it did in repairs().  The same repair puts right a frame
// linked past the last frame, a broken free chain and counts that
// disagree, whoever left them.  Opening a base writes nothing, so that
// readers (tavmsg among them) never change a base.
//
// Power loss: nothing is flushed until the caller's sync point
// (flushBase), and a power cut may keep any part of the writes made since,
// each file on its own: an index record whose frame never reached the
// disk, a frame or a link of a later save without those of an earlier
// one, a base header that names frames past the end of the data file, a
// write torn at a sector boundary.  Two rules keep what did reach the disk
// telling: a frame's identifier is written only by its first write,
// together with what it holds (later header writes start after it), and a
// frame cut short ends past the end of the file.  Readers show no record
// whose frame does not hold a whole message, nor one that repeats the
// record before it.  Since such damage may lie anywhere among the writes
// after the last sync point, where neither the ends of the chains nor the
// index tail show it, the first lock an object takes after openBase walks
// the whole base (repairBase: every frame read once, through a window; a
// sound base is not written) and puts right what it finds; its later
// locks only look for what a killed writer left.  The handles of one run
// (one OpenFileCache) walk a base once: the first leaves a note in the
// cache, and no power can have been lost while the run lives.  Messages
// saved before the last sync point are never touched; the next save takes
// a number past every number a reader could have been shown.
//
// A purge that removes more than one message (its maximum was lowered)
// removes the first one with the new message and each further one in an
// index write of its own: an index that shrinks is written, then cut, and
// only one stale record may stand at its end between the two.
//
// Every operation that changes the base under the lock (a save with the
// purge to the maximum, a removal, a header rewrite) either completes or
// reports a non-zero code and puts the base back as it found it: each
// frame header it overwrote is written back as it was, the index records
// and the base header are written back, and the lock is released.  When it
// meets damage the checks missed, it puts everything back, repairs the
// base and tries once more.  Nothing is flushed: the caller makes the
// files durable with flushBase.
//
// Frames: the message frames form a doubly linked chain in the order of
// saving, removed messages' frames a second, free chain.  A save reuses the
// free frame with the smallest length that is greater than it needs (one of
// exactly the needed length is not reused), otherwise it appends a frame at
// the end of data.  The data file never shrinks.
//
// Reading: the index position (1 for the first message) is the only
// cursor; message identifiers are what the index holds for it.  The text
// reader delivers the control information that other software keeps in the
// frame (items separated by 0x01) as control lines, each ended by CR, ahead
// of the text; this program itself stores control lines in the text.

#ifndef TAVRINO_MSGBASE_SQUISH_SQUISH_BASE_H_
#define TAVRINO_MSGBASE_SQUISH_SQUISH_BASE_H_

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/host.h"
#include "base/net_address.h"
#include "base/short_text.h"
#include "msgbase/base_lock.h"
#include "msgbase/file_window.h"
#include "msgbase/message_base.h"
#include "msgbase/read_window.h"
#include "msgbase/squish/squish_format.h"

namespace tavrino {

// openBase: .sqi could not be opened.
inline constexpr ResultCode kSquishNoIndexFile = 100;
// createBase: the base is open in this object.
inline constexpr ResultCode kSquishBaseOpen = 176;
// createBase: a data file exists under the base path (any case), so nothing
// was written.  The DOS code for a file that already exists.
inline constexpr ResultCode kSquishBaseExists = 80;
// .sqi could not be positioned or cut.
inline constexpr ResultCode kSquishIndexSeek = 300;
// No index in memory (it could not be read).
inline constexpr ResultCode kSquishNoIndex = 999;
// The stored base header claims a length of 357 or more (or one too short
// to hold its fields, or a frame header length below 28).
inline constexpr ResultCode kSquishBadHeader = 1001;
// A frame the base points at does not start with the frame identifier, or
// is not of the kind its chain says: the base is damaged there, and nothing
// is written over it.
inline constexpr ResultCode kSquishBadFrame = 1002;
// The message would not fit in a 32-bit frame offset.
inline constexpr ResultCode kSquishNoRoom = kIoDiskFull;

// The base path of a location: made absolute by the host, with everything
// from the first "." of its last component on dropped.  Never cut.
std::string squishBasePath(Host& host, const ShortText& location);

class SquishBase : public MessageBase, private BaseLock::Holder {
 public:
  explicit SquishBase(Host& host);
  // Closes the files; a lock still held goes with them.
  ~SquishBase() override;

  // The base path: the location made absolute, with everything from the
  // first "." of its last component on dropped.  Never cut.
  void setLocation(const ShortText& location) override;                                    // 1
  // Opens .sqi (kSquishNoIndexFile when that fails), then .sqd, reads the
  // base header (kSquishBadHeader for a damaged length) and loads the
  // index; the code of the data file's open or header read.  Writes
  // nothing: what an interrupted writer left is repaired by the next
  // operation that takes the lock, and repairs() says how.  Starts
  // repairs() afresh.
  [[nodiscard]] ResultCode openBase() override;                                            // 2
  // Closes both files; always 0.
  [[nodiscard]] ResultCode closeBase() override;                                           // 3
  // Writes the base header of an empty base (maxMessages, keepDays) and
  // empty .sqi and .sql, making the missing directories of the base path.
  // kSquishBaseOpen when the base is open here, kSquishBaseExists when a
  // data file exists.
  [[nodiscard]] ResultCode createBase(std::uint16_t maxMessages,
                                      std::uint16_t keepDays) override;                    // 4
  bool baseExists() override;                                                              // 5
  // Takes the lock (retrying while another holder has it), reads the base
  // header and the whole index again and repairs what an interrupted
  // writer or a power loss left (the first lock since openBase walks the
  // whole base).  False when the lock could not be taken, the header not
  // be read or the repair not be written; the base is then not locked.
  // True at once when the lock is held already (there is no nesting).
  bool lockBase() override;                                                                // 6
  // Writes what is still unwritten (every operation writes its own changes
  // before it returns) and releases the lock; false without the lock, or
  // when a write failed.
  bool unlockBase() override;                                                              // 7

  void setDestinationAddress(const NetAddress& address) override;                          // 8
  void setOriginAddress(const NetAddress& address) override;                               // 9
  // Names are kept to 34 characters, the subject to 71.
  void setSenderName(const ShortText& name) override;                                      // 10
  void setRecipientName(const ShortText& name) override;                                   // 11
  void setSubject(const ShortText& subject) override;                                      // 12
  void setReplyToNumber(std::int32_t number) override;                                     // 14
  void setFirstReplyNumber(std::int32_t number) override;                                  // 15
  // "MM-DD-YY" and "HH:MM" (the rest ignored), each kept to 8 characters.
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
  // Stores the message (its text ended by one 0 byte) as the last of the
  // base and purges the base to its maximum in the same step; 0, and then
  // getMessageNumber gives its identifier.  5 when the base could not be
  // locked, kSquishNoIndex without an index, kSquishNoRoom when the frame
  // would pass the 32-bit offsets or the base has no message identifier
  // left (the next one is not between 1 and 2147483647); otherwise the
  // code of the first failed file operation, and then nothing of the
  // message is stored and nothing is purged.
  [[nodiscard]] ResultCode saveMessage() override;                                         // 33

  char nextTextChar() override;                                                            // 34
  bool textEnded() override;                                                               // 35
  ShortText nextTextLine(std::uint16_t maxLen) override;                                   // 36
  bool lineWasWrapped() override;                                                          // 38

  ShortText getSenderName() override;                                                      // 39
  ShortText getRecipientName() override;                                                   // 40
  ShortText getSubject() override;                                                         // 41
  ShortText getDateText() override;                                                        // 43
  // "HH:MM:SS" of the date written.
  ShortText getTimeText() override;                                                        // 44
  std::int32_t getReplyToNumber() override;                                                // 45
  std::int32_t getFirstReplyNumber() override;                                             // 46
  // The identifier at the index position; -1 off the index.  Records whose
  // identifier is 0 or beyond 2147483647 (written elsewhere) cannot be
  // numbered: every scan passes them over.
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
  // Always false: removed messages leave the index.
  bool isMessageDeleted() override;                                                        // 63
  // True while the message has not been scanned out.
  bool isExportPending() override;                                                         // 64

  // getMessageNumber; setScanPosition(n) is scanFrom(n).
  std::int32_t getScanPosition() override;                                                 // 65
  void setScanPosition(std::int32_t position) override;                                    // 66
  // Reads the frame header and the message header at the index position;
  // on failure both are empty and lastError() tells why
  // (kSquishBadFrame: the frame does not hold a whole message).
  void loadHeader() override;                                                              // 67
  // Reads the data area of the loaded message: its control information as
  // control lines, then its text.  The lengths a frame claims are held to
  // the data file; a data area beyond kTextInMemory bytes is read through
  // a window as the text is delivered, and only its first
  // kControlKept bytes of control information are delivered.
  void restartText() override;                                                             // 68
  // Empties the message header, the frame header, the text and the date
  // and time texts.
  void beginNewMessage() override;                                                         // 69
  // Reads the index again (unless this object holds the lock, when the
  // index in memory is the newest) and stands on the first message whose
  // identifier is at least number.  Position scans read the headers of
  // the message they stand on (loadHeader takes them from there) and pass
  // over a record whose frame does not hold a whole message.
  void scanFrom(std::int32_t number) override;                                             // 70
  void scanForward() override;                                                             // 71
  // Not below position 0.
  void scanBackward() override;                                                            // 72
  bool scanFound() override;                                                               // 73
  void startAddresseeScan(const ShortText& name, const ShortText& alias) override;         // 74
  // The next message whose recipient is the name or the alias (without
  // regard to case) and that is not received.
  void continueAddresseeScan() override;                                                   // 75
  bool addresseeFound() override;                                                          // 76
  // The next message identifier minus one, at most 2147483647; 0 when the
  // base header holds no next identifier.
  std::int32_t getHighestNumber() override;                                                // 77
  // Ignored.
  void setAreaKind(std::uint16_t kind) override;                                           // 78
  std::uint16_t getAreaNumber() override;                                                  // 79
  // Rewrites the message header of the loaded message under the lock and
  // sets its index hash (with the received bit while it is received).
  // The frame's links are kept as the file holds them.  lastError() tells
  // a failure.
  void updateHeader() override;                                                            // 80
  // Removes the loaded (or just saved) message: its frame goes to the free
  // chain and its record leaves the index.  kIoFileNotFound when the index
  // holds no such identifier.
  [[nodiscard]] ResultCode removeMessage() override;                                       // 81
  // On: the message waits to be scanned out (the scanned bit is cleared).
  void setExportPending(bool on) override;                                                 // 82
  // The message count of the data file's base header, read now; 0 when it
  // cannot be read.  The base need not be open.
  std::int32_t countMessages() override;                                                   // 83
  // The 32-bit value of user slot user in .sql; 0 when there is none.
  std::int32_t readLastReadMark(std::int32_t user) override;                               // 84
  // Writes the value in one write, creating .sql when it is missing; the
  // slots before it read as zeros.  lastError() tells a failure.
  void writeLastReadMark(std::int32_t user, std::int32_t value) override;                  // 85
  // The index position.
  std::int32_t getOrdinal() override;                                                      // 86
  // Bytes of the delivered text from 1.
  std::int32_t tellTextPosition() override;                                                // 87
  void seekTextPosition(std::int32_t position) override;                                   // 88
  std::string_view nextTextSpan() override;                                                // 90

  // The result of the most recent file operation that recorded one.
  ResultCode lastError() const { return lastError_; }

  // A data area up to this many bytes is read whole when the text is
  // restarted; a longer one is read through a window as it is delivered.
  static constexpr std::size_t kTextInMemory = 1u << 20;
  // Of a longer data area, the control information delivered at most.
  static constexpr std::size_t kControlKept = 64u * 1024;

 private:
  struct FreeEntry {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  static constexpr std::size_t kFreeCacheSize = 500;
  using FreeCache = std::array<FreeEntry, kFreeCacheSize>;

  // What an operation under the lock changed, so that a failure can put it
  // back: the frame headers it overwrote (in order), the changes of the
  // index, the in-memory state before it began, and whether the index file
  // and the base header were written since.
  struct IndexChange {
    enum Kind { kAppended, kErased, kHashSet } kind;
    std::size_t position;
    squish::IndexRecord before;
  };
  struct Mark {
    std::size_t writes = 0;
    std::size_t indexChanges = 0;
    std::size_t dirtyFrom = 0;
    std::size_t dirtyTo = 0;
    std::uint64_t indexFileBytes = 0;
    std::uint64_t indexStores = 0;
    std::uint64_t headerWrites = 0;
    squish::BaseHeader header;
    FreeCache freeCache;
    std::size_t freeCount = 0;
    bool freeLoaded = false;
  };

  std::string filePath(const char* extension) const;

  // Files and the base header.
  [[nodiscard]] IoResult openIndexFile();
  [[nodiscard]] IoResult openDataFile();
  void closeDataFile();
  void closeIndexFile();
  [[nodiscard]] IoResult readBaseHeader();
  [[nodiscard]] IoResult writeBaseHeader();

  // The lock: taken, the base header read again and, when it changed (or
  // wholeIndex), the index loaded again; then what an interrupted writer
  // left is repaired.  kIoOk, kIoAccessDenied when the lock was not taken,
  // or the code of the failed read or repair; nothing is held then.
  // Inside a lock already held, the lock is only counted once more.
  [[nodiscard]] IoResult lockFor(bool wholeIndex);
  // Gives up the lock without writing anything.
  void dropLock();
  // The lock's steps (base_lock.h): the byte range of the data file, then
  // what lockFor tells above; the write-back is writeChanges.
  [[nodiscard]] IoResult takeLock(Host& host, std::uint32_t offset,
                                  std::uint32_t length) override;
  [[nodiscard]] IoResult lockTaken(bool& held) override;
  [[nodiscard]] IoResult writeBack() override;
  File* lockFile() override { return dataFile_.get(); }
  // A failed lockTaken: what was read under the lock is forgotten.
  IoResult lockFailed(IoResult result);
  // Writes what changed: the index records, then the base header.
  [[nodiscard]] IoResult writeChanges();
  // Locks unless locked; lockedHere tells whether it did.
  [[nodiscard]] IoResult lockUnlessLocked(bool wholeIndex, bool& lockedHere);
  // Runs op (a change of the base) under the lock and writes what it
  // changed.  On failure everything since the start is put back; when op
  // met damage (kSquishBadFrame), the base is repaired and op runs once
  // more.  The result.
  [[nodiscard]] ResultCode changeLocked(bool wholeIndex, ResultCode (SquishBase::*op)());

  // The undo journal.
  Mark mark() const;
  void rollBack(const Mark& mark);
  // rollBack, and the index records and the base header written back where
  // they reached the files since mark.
  void putBack(const Mark& mark);
  void clearJournal();

  // Consistency.  What the base header, the index in memory and the frames
  // at the ends of the chains say about an interrupted writer: "" when
  // they agree, otherwise what disagrees.  lastFree: check the last frame
  // of the free chain too (one more read).  A read error goes to error.
  std::string disagreement(bool lastFree, IoResult& error);
  // The note in the current OpenFileCache that a handle of this run walked
  // the base: the key, the test and the note.
  std::string walkNoteKey() const;
  bool walkedInThisRun() const;
  void noteWalked();
  // The last index records in the file are the ones in memory.
  [[nodiscard]] IoResult indexTailMatches(bool& matches);
  // Under the lock, with the base header and the whole index just read:
  // the index records that point at frames are the base's messages, in
  // their order; every other frame found is free.  Sets the links of every
  // frame that disagrees, the index and the base header from that, and
  // notes each repair.
  [[nodiscard]] IoResult repairBase();

  // Frames.
  [[nodiscard]] IoResult readFrameHeader(squish::FrameHeader& header, std::uint32_t offset);
  // Writes header at offset; before is what the file held there, written
  // back if the operation fails.
  [[nodiscard]] IoResult writeFrameHeader(const squish::FrameHeader& header,
                                          const squish::FrameHeader& before, std::uint32_t offset);
  // Writes bytes at offset of .sqd, keeping before (the bytes the file held
  // there) to be written back if the operation fails.
  [[nodiscard]] IoResult writeJournaled(std::uint64_t offset, std::string_view bytes,
                                        std::string before);
  // The header of the last frame of the message chain, read unless known.
  [[nodiscard]] IoResult lastFrameHeader(squish::FrameHeader& header);
  // Stores the composed message in a frame, purges to the maximum and
  // links both; the lock is held.
  [[nodiscard]] ResultCode storeNewMessage();
  // Joins the neighbours of the frame at offset.
  [[nodiscard]] IoResult unlinkFrame(const squish::FrameHeader& header, std::uint32_t offset);
  // Room for a frame whose data (message header, control information,
  // text) takes length bytes: a free frame (its header in before, its
  // whole length in frameLength), still in the free chain, or the end of
  // data (frameLength 0).
  [[nodiscard]] IoResult allocateFrame(std::uint32_t length, std::uint32_t& offset,
                                       std::uint32_t& frameLength, squish::FrameHeader& before);
  // Takes the free frame at offset (header before) off the free chain.
  [[nodiscard]] IoResult takeFreeFrame(const squish::FrameHeader& before, std::uint32_t offset);
  [[nodiscard]] IoResult loadFreeFrames();
  // Erases the index record at position (the counts follow); its frame
  // offset goes to removed.
  void eraseRecord(std::size_t position, std::vector<std::uint32_t>& removed);
  // Moves the message frame at offset, no longer in the index, from the
  // message chain to the end of the free chain.
  [[nodiscard]] ResultCode freeFrame(std::uint32_t offset);
  // The purge to the maximum: the base holds more than its maximum, and
  // the oldest message that is not protected leaves the index.
  bool overMaximum() const;
  void purgeOne(std::vector<std::uint32_t>& removed);
  [[nodiscard]] ResultCode removeCurrent();
  [[nodiscard]] ResultCode rewriteCurrentHeader();

  // The index.  loadIndex reads no more records than the data file has
  // room for message frames.
  [[nodiscard]] IoResult loadIndex();
  [[nodiscard]] IoResult storeIndex();
  void indexAppend(const squish::IndexRecord& record);
  void indexErase(std::size_t position);
  void indexSetHash(std::size_t position, std::uint32_t hash);
  void markDirty(std::size_t from, std::size_t to);
  std::int64_t getIndexOffset() const;
  std::uint32_t getIndexHash() const;
  // An identifier a reader can show as a message number.
  static bool numbered(std::uint32_t id) {
    return id != 0 && id <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  }
  // The identifier the next save takes: the stored one, or past every
  // number of the index when that is higher.
  static std::uint32_t nextIdentifierFor(const std::vector<squish::IndexRecord>& index,
                                         std::uint32_t stored);
  // The record at a 1-based position is one a reader may stand on: it has
  // a number, and neither it nor its number repeats the record before it.
  bool readableAt(std::int64_t position) const;
  // readableAt, and its frame holds a whole message (read into head_ for
  // loadHeader): readers never show a record whose frame a power loss cut
  // short.  A frame that cannot be read is shown, so that loadHeader
  // reports the error.
  bool shownAt(std::int64_t position);
  // Reads the frame and message headers at offset into head_; whole tells
  // whether the frame holds a whole message.
  [[nodiscard]] IoResult readHead(std::uint32_t offset, bool& whole);

  void changeAttributes(bool on, std::uint32_t bits);
  bool hasAttributes(std::uint32_t bits) const;
  // The data area of the frame at currentFrame_, delivered as text.
  void readMessageText();

  std::string basePath_;
  std::unique_ptr<File> dataFile_;
  std::unique_ptr<File> indexFile_;
  ResultCode lastError_ = 0;

  // The base header in memory and its stored length; the frame header
  // length the base uses.  Taken from each base as it is opened.
  squish::BaseHeader header_;
  std::uint16_t headerLength_ = squish::BaseHeader::kEncodedSize;
  std::uint16_t frameHeaderLength_ = squish::FrameHeader::kEncodedSize;
  // The base header as this object last read or wrote it under the lock;
  // valid while synced_.
  squish::BaseHeader syncedHeader_;
  bool synced_ = false;
  // The lock every writer of the base agrees on: byte 0 of .sqd.
  static constexpr std::uint32_t kLockOffset = 0;
  static constexpr std::uint32_t kLockLength = 1;
  BaseLock lock_{*this, kLockOffset, kLockLength};
  // What lockTaken loads: the whole index, or only what changed.
  bool wholeIndexAtLock_ = false;

  std::vector<squish::IndexRecord> index_;
  bool indexLoaded_ = false;
  // Bytes .sqi holds as far as this object knows, and the positions (from
  // 0, the end excluded) whose records may differ from the file's.
  std::uint64_t indexFileBytes_ = 0;
  std::size_t dirtyFrom_ = 0;
  std::size_t dirtyTo_ = 0;
  // The latest loadIndex left records of the file out: more than the data
  // file has room for.
  bool indexCut_ = false;
  // lockTaken read the whole index again.
  bool reloadedAtLock_ = false;
  // Since openBase, a lock has walked the whole base (repairBase).
  bool walked_ = false;
  // Writes of the index file and of the base header, counted for putBack.
  std::uint64_t indexStores_ = 0;
  std::uint64_t headerWrites_ = 0;

  std::vector<std::uint8_t> ioBuffer_;
  // The size of .sqd as last measured; the file never shrinks.
  std::uint64_t dataBytes_ = 0;
  // The frame and message headers of the record at index position
  // headPosition_ (0: none), read by shownAt or loadHeader.
  std::vector<std::uint8_t> head_;
  std::int64_t headPosition_ = 0;
  // Frames and texts are read through this window of the data file (one
  // read serves the many frames that follow each other), loaded behind the
  // offset while scanning backward.  Forgotten whenever the data file may
  // have changed: at every lock and unlock, every index load (each scan
  // started outside the lock) and every change.
  static constexpr std::size_t kDataWindowBytes = 64 * 1024;
  ReadWindow dataWindow_{kDataWindowBytes};
  bool scanningBackward_ = false;
  std::uint32_t headOffset_ = 0;

  FreeCache freeCache_{};
  std::size_t freeCount_ = 0;
  bool freeLoaded_ = false;
  // The header of the last frame of the message chain as this object read
  // or wrote it under the current lock (offset 0: not known).
  std::uint32_t knownLastOffset_ = 0;
  squish::FrameHeader knownLast_;

  std::vector<std::pair<std::uint64_t, std::string>> undoWrites_;
  std::vector<IndexChange> undoIndex_;

  // The current message.
  squish::FrameHeader frame_;
  squish::MessageHeader message_;
  std::uint32_t currentFrame_ = 0;
  std::uint32_t currentId_ = 0;
  std::string text_;
  ShortText dateText_;
  ShortText timeText_;

  // Reading: the delivered text, the position in it (from 1), the end flag.
  // readText_ holds its start (or all of it); the rest is read through
  // textWindow_ from file offset windowFrom_ up to windowEnd_.
  std::string readText_;
  std::unique_ptr<FileWindow> textWindow_;
  std::uint64_t windowFrom_ = 0;
  std::uint64_t windowEnd_ = 0;
  std::int32_t textPos_ = 1;
  bool textEnded_ = false;

  // 1-based position in the index; 0 before the first.
  std::int64_t indexPos_ = 0;

  ShortText addresseeName_;
  ShortText addresseeAlias_;
  std::uint32_t addresseeHash_ = 0;
  std::uint32_t aliasHash_ = 0;
};

}  // namespace tavrino

#endif  // TAVRINO_MSGBASE_SQUISH_SQUISH_BASE_H_
