// The table of message-base formats: one row per format, and the only
// place that names the formats.  The factory makes bases from it, the
// checker inspects them through it, identifierForPath recognises them with
// it, and programs take from it what they say about a format (its name,
// its configuration keyword, the texts of its result codes) and how they
// build its area identifiers.
//
// An area identifier is the row's letter (any case) followed by the area's
// location.  For a format of many areas in one base (numbered boards or
// areas) the location starts with the area's number in at least
// areaDigits digits, then the base directory: "H007/var/hudson/",
// "E0012/var/ezycom/".  For a format whose location names its files
// (locationNamesFiles) the location is their common path without the
// extension: "J/var/jam/NETADMIN".  Otherwise the location is the
// directory that holds the area: "F/var/netmail/".
//
// Adding a format: write its folder, then one row in format_registry.cc
// (or, for a format of a program or a test, call registerMessageBaseFormat
// before the first identifier of its letter is used).

#ifndef TAVRINO_MSGBASE_FORMAT_REGISTRY_H_
#define TAVRINO_MSGBASE_FORMAT_REGISTRY_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/host.h"
#include "base/short_text.h"
#include "msgbase/message_base.h"

namespace tavrino {

// Owns one message base, or none.
using BaseHandle = std::unique_ptr<MessageBase>;

// What a caller tells a format beside the identifier; a format ignores
// the settings that are not its own.
struct BaseSettings {
  // Ezycom: the BBS's system directory, which holds LASTCOMB.BBS ("./" for
  // the current directory), and the size in bytes of one user's record in
  // it.  While either is unset ("", 0) the base refuses last-read marks
  // (kEzycomLastReadUnset); nothing else needs them.
  ShortText ezycomSystemDirectory;
  std::uint32_t ezycomLastReadRecordSize = 0;
};

struct InspectReport;
struct MessageBaseFormat;

// A new object of the format, not yet given a location nor opened; empty
// when it cannot be made.
using MakeFunction = BaseHandle (*)(Host& host, const BaseSettings& settings);
// Walks the base at location (an identifier without its letter) and fills
// report (checking.h).
using InspectFunction = void (*)(Host& host, const ShortText& location, InspectReport& report);
// The identifier of a base of the format found at path (no '/' at its end,
// except for the root); false when path is none.  The row is passed so that
// one function serves formats of the same shape.
using RecogniseFunction = bool (*)(Host& host, const MessageBaseFormat& format,
                                   const std::string& path, ShortText& identifier);
// For a format of many areas: true when the location names no single area
// but the whole base (its checker then walks every area).
using WholeBaseFunction = bool (*)(std::string_view location);
// The path to which the extensions of the files are appended, for a format
// whose location names its files and changes it (made absolute, cut at an
// extension); nullptr when the location is that path.
using BasePathFunction = std::string (*)(Host& host, const ShortText& location);

// A file of a base.  For a format whose location names its files, name is
// the extension after that path (".jhr") and the first file is the one
// whose presence says that the base exists; otherwise a fixed name in the
// base directory ("msginfo.bbs") or a pattern ("*.MSG"; "AREAg/MSGHnnn.BBS"
// for the group g of 100 areas and the area nnn).  emptySize: the
// most the file holds in a base without messages; -1 for any size (the
// last-read marks) or where the format does not say.  Where the first file
// of a format whose location names its files has one, a base that does not
// open and whose files hold no more than that is a creation cut short,
// which the area manager removes and makes again.
struct BaseFileName {
  const char* name;
  std::int64_t emptySize;
};

// The text of one of the format's own result codes.  Codes that the
// format takes from the host (2 file not found, 39 disk full) need no row:
// the host's text serves them unless the format gives the number another
// meaning.
struct ResultText {
  ResultCode code;
  const char* text;
};

struct MessageBaseFormat {
  char letter;          // 'J', upper case
  const char* name;     // "JAM": how programs and logs name the format
  // The configuration keyword that makes an announcement area of this
  // format ("JAM", "QBBS"); nullptr for a format configurations cannot name.
  const char* keyword;
  MakeFunction make;
  InspectFunction inspect;      // nullptr while the format has no checker
  RecogniseFunction recognise;  // nullptr: never recognised from a path
  // The format's recogniser claims any directory: it is tried after every
  // other one.
  bool anyDirectory;
  // Areas in one base: the digits of the area number in the identifier and
  // the highest number (0 and 0 for a format of one area per base), the
  // word for one area ("board", "area") and whether a location names the
  // whole base.
  int areaDigits;
  int lastArea;
  const char* areaWord;
  WholeBaseFunction namesWholeBase;
  // The location is the common path of the files (see above).
  bool locationNamesFiles;
  BasePathFunction basePath;
  std::span<const BaseFileName> files;
  std::span<const ResultText> results;
};

// The rows in the order they were registered: the five formats first
// (J, S, F, H, E).  A row stays where it is while it is registered, so
// pointers to it (messageBaseFormat) stay valid.
const std::deque<MessageBaseFormat>& messageBaseFormats();
// The format of an identifier letter (any case); nullptr when the letter
// names none.
const MessageBaseFormat* messageBaseFormat(char letter);
// The format a configuration keyword names (exactly as written); nullptr
// for none.
const MessageBaseFormat* messageBaseFormatOfKeyword(std::string_view keyword);
// Adds a row; false (and nothing added) when its letter or its keyword is
// taken, the letter is no letter, or the row has no make or inspect function.
[[nodiscard]] bool registerMessageBaseFormat(const MessageBaseFormat& format);
// Takes a row added by registerMessageBaseFormat out again (for tests);
// false when there is none of that letter or it is built in.
bool unregisterMessageBaseFormat(char letter);

// The identifier of an area of format: its letter, the area number in
// areaDigits digits for a format of many areas (more digits where the
// number needs them: a number is never cut, so that an area beyond the
// format's fails to open instead of naming another one), and location.
ShortText areaIdentifier(const MessageBaseFormat& format, std::int32_t area,
                         std::string_view location);
// The path to which the format's file extensions are appended.
std::string basePathOf(Host& host, const MessageBaseFormat& format, const ShortText& location);

// The text of result as the format means it: its own text for its own
// codes, else the host's short text ("disk full").
std::string resultText(const MessageBaseFormat& format, ResultCode result);
// Why an operation of the format failed with result: the host's own words
// when a host error gave that result (hostReason), else resultText.
std::string resultReason(const MessageBaseFormat& format, ResultCode result);

}  // namespace tavrino

#endif  // TAVRINO_MSGBASE_FORMAT_REGISTRY_H_
