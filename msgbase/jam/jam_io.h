// Positioned reads and writes on the base's open files, shared by the .cc
// files of JamBase (the routines every format uses).

#ifndef TAVRINO_MSGBASE_JAM_JAM_IO_H_
#define TAVRINO_MSGBASE_JAM_JAM_IO_H_

#include "msgbase/positioned_io.h"

namespace tavrino::jam {

using ::tavrino::readAt;
using ::tavrino::readExactlyAt;
using ::tavrino::writeAt;

}  // namespace tavrino::jam

#endif  // TAVRINO_MSGBASE_JAM_JAM_IO_H_
