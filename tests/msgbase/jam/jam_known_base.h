// A small JAM base laid out by hand, as other software writes one: upper-
// case extensions, base number 5, a control subfield of every kind, an
// unknown subfield, a removed record and a record without header.  Written
// as AREA.JHR (kFixedHeader + kHeader5 + kHeader7), AREA.JDT (kText),
// AREA.JDX (kIndex) and AREA.JLR (kLastRead).

#ifndef TAVRINO_TESTS_MSGBASE_JAM_JAM_KNOWN_BASE_H_
#define TAVRINO_TESTS_MSGBASE_JAM_JAM_KNOWN_BASE_H_

#include <string>

#include "tests/msgbase/jam/jam_test_util.h"
#include "tests/support/hex.h"

namespace tavrino::testing {

inline const std::string kFixedHeader =
    fromHex("4A414D00"   // signature
        "80009265"   // created 2024-01-01 00:00:00
        "07000000"   // modification counter 7
        "02000000"   // active count 2
        "FFFFFFFF"   // no password
        "05000000"   // base message number 5
        "44332211")  // reserved, used by other software
    + zeros(996);

// Message 5 at offset 1024.
inline const std::string kHeader5 =
    fromHex("4A414D00 0100 0000"  // signature, revision 1, reserved
        "05010000"            // subfield length 261
        "02000000"            // times read 2
        "A223C7F1"            // CRC of the MSGID value
        "358D852F"            // CRC of the REPLY value
        "00000000"            // reply-to
        "07000000"            // first reply 7
        "00000000"            // next reply
        "207D9365"            // written 2024-01-02 03:04:00
        "00000000"            // received
        "5C7D9365"            // processed 2024-01-02 03:05:00
        "05000000"            // message number 5
        "04010002"            // private, crash, netmail
        "00000000"            // attributes 2
        "00000000"            // text offset 0
        "18000000"            // text length 24
        "FFFFFFFF"            // no password
        "03000000")           // cost 3
    + fromHex("0000 0000 07000000") + "2:450/1"             // origin
    + fromHex("0100 0000 09000000") + "2:450/2.5"           // destination
    + fromHex("0200 0000 09000000") + "Ann Smith"           // sender
    + fromHex("0300 0000 09000000") + "Bob Jones"           // recipient
    + fromHex("0600 0000 09000000") + "Greetings"           // subject
    + fromHex("0400 0000 10000000") + "2:450/1 12ab34cd"    // MSGID
    + fromHex("0500 0000 10000000") + "2:450/2 00ff00ff"    // REPLY
    + fromHex("0700 0000 09000000") + "Other 1.0"           // PID
    + fromHex("0800 0000 0E000000") + "2:450/2 Tosser"      // trace
    + fromHex("E803 0000 07000000") + "skip me"             // unknown identifier 1000
    + fromHex("D007 0000 0D000000") + "CHRS: CP437 2"       // other control line
    + fromHex("D107 0000 07000000") + "450/1 2"             // SEEN-BY
    + fromHex("D207 0000 05000000") + "450/2"               // PATH
    + fromHex("D307 0000 03000000") + "DIR"                 // FLAGS
    + fromHex("0900 0000 08000000") + "FILE.ZIP";           // attached file, attribute clear

// Message 7 at offset 1361: a file request, dated after 2038.
inline const std::string kHeader7 =
    fromHex("4A414D00 0100 0000"
        "2D000000"            // subfield length 45
        "00000000"
        "FFFFFFFF FFFFFFFF"   // no MSGID, no REPLY
        "00000000 00000000 00000000"
        "C42809CD"            // written 2079-01-02 23:59:00
        "00000000 00000000"
        "07000000"            // message number 7
        "00100000"            // file request
        "00000000"
        "18000000"            // text offset 24
        "08000000"            // text length 8
        "FFFFFFFF"
        "00000000")
    + fromHex("0200 0000 04000000") + "Carl"
    + fromHex("0300 0000 05000000") + "Sysop"
    + fromHex("0B00 0000 0C000000") + "NODELIST.ZIP";

inline const std::string kIndex =
    fromHex("6979255A 00040000"    // 5: CRC of "bob jones", header at 1024
        "FFFFFFFF FFFFFFFF"    // 6: removed, no header
        "B6AD4F75 51050000"    // 7: CRC of "sysop", header at 1361
        "6979255A FFFFFFFF");  // 8: a CRC but no header: no message

inline const std::string kText = std::string("Hello Bob.\r\rSecond line\r") + "Send it\r";

inline const std::string kLastRead =
    fromHex("11111111 01000000 05000000 07000000"    // user 1: last 5, highest 7
        "22222222 09000000 05000000 05000000");  // user 9

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_MSGBASE_JAM_JAM_KNOWN_BASE_H_
