// A small Ezycom message directory laid out by hand, as another program
// leaves one: areas 1 and 101 (AREA1 and area2, names in mixed case), a
// deleted and a received message, one fast record, and the export and
// count files.
//
//   AREA1/MsgH001.Bbs  1: "First" (7 text bytes at 0), deleted, Ann to All
//                      2: "Line one\rLine two\r" (19 at 7), Bob to Sysop,
//                         received and private, reply to 1
//   area2/msgh101.bbs  1: "Far" (5 at 0), Cy to All, "Far away"
//   MsgFast.Bbs        area 101, message 1, CRC of "ALL"
//   MsgExprt.Bbs       byte 100 (area 101) is 1
//   MsgCount.Bbs       area 1: 2, area 101: 1

#ifndef TAVRINO_TESTS_MSGBASE_EZYCOM_EZYCOM_KNOWN_BASE_H_
#define TAVRINO_TESTS_MSGBASE_EZYCOM_EZYCOM_KNOWN_BASE_H_

#include <map>
#include <string>

#include "tests/msgbase/ezycom/ezycom_test_util.h"
#include "tests/support/hex.h"
#include "tests/support/scratch_dir.h"

namespace tavrino::testing {

// The files of the directory by name, to be changed before they are
// written.
using EzycomFiles = std::map<std::string, std::string>;

inline EzycomFiles knownEzycomFiles() {
  EzycomFiles files;
  files["AREA1/MsgH001.Bbs"] =
      // 1: "First", deleted, from Ann (2:450/1) to All, first reply 2.
      fromHex("0000 0200 00000000 07000000 0000000000000000 0200C20101000000"
              "0000 41 00 00 A048675C A048675C 03416C6C") +
      zeroBytes(32) + fromHex("03416E6E") + zeroBytes(32) + fromHex("024869") + zeroBytes(70) +
      // 2: to Sysop from Bob, received and private, Kill/Sent and Crash,
      // reply to 1, cost 5, written 12-31-99 23:59:58, received 01-01-00
      // 00:00.
      fromHex("0100 0000 07000000 13000000 0200C2010A000000 0200C20101000000"
              "0500 18 09 00 7DBF9F27 00002128 05 5379736F70") +
      zeroBytes(30) + fromHex("03426F62") + zeroBytes(32) + fromHex("06 52653A204869") +
      zeroBytes(66);
  files["AREA1/MsgT001.Bbs"] = std::string("First\r\0Line one\rLine two\r\0", 26);
  files["area2/msgh101.bbs"] =
      fromHex("0000 0000 00000000 05000000 0000000000000000 0000000000000000"
              "0000 40 00 00 A048675C A048675C 03416C6C") +
      zeroBytes(32) + fromHex("024379") + zeroBytes(33) + fromHex("08 4661722061776179") +
      zeroBytes(64);
  files["area2/msgt101.bbs"] = std::string("Far\r\0", 5);
  files["MsgFast.Bbs"] = fromHex("A8CC4052 6500 0100");
  files["MsgExprt.Bbs"] = zerosWith(1024, 100, "\x01");
  files["MsgCount.Bbs"] = zerosWith(2048, 0, fromHex("0200")).replace(200, 2, fromHex("0100"));
  return files;
}

// Writes files into dir, with the two area directories.
inline void writeEzycomFiles(const ScratchDir& dir, const EzycomFiles& files) {
  dir.makeDir("AREA1");
  dir.makeDir("area2");
  for (const auto& [name, bytes] : files) dir.write(name, bytes);
}

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_MSGBASE_EZYCOM_EZYCOM_KNOWN_BASE_H_
