// Area identifiers and the factory: the only place that knows every format.
//
// An area identifier is a format letter (any case) followed by the area's
// location:
//   J  path and base name of a JAM base, without extension
//   S  path and base name of a Squish base
//   F  the directory of a Fido *.MSG area
//   H  three digits of board number, then the Hudson base directory
//   E  four digits of area number, then the Ezycom base directory
// At most 128 characters of the location reach the format.

#ifndef TAVRINO_MSGBASE_FACTORY_H_
#define TAVRINO_MSGBASE_FACTORY_H_

#include <memory>

#include "base/host.h"
#include "base/short_text.h"
#include "msgbase/message_base.h"

namespace tavrino {

// Owns one message base, or none.
using BaseHandle = std::unique_ptr<MessageBase>;

inline constexpr std::size_t kMaxLocationLength = 128;

// Creates the object for the identifier's format and gives it its location;
// the base is not opened.  False (and an empty handle) for an unknown format.
[[nodiscard]] bool makeMessageBase(Host& host, BaseHandle& handle, const ShortText& identifier);
// makeMessageBase, then openBase; on any failure the handle is empty.
[[nodiscard]] bool openMessageBase(Host& host, BaseHandle& handle, const ShortText& identifier);
// closeBase, then disposes the object whatever closeBase returned; true when
// closeBase returned 0.  False for an empty handle.
[[nodiscard]] bool closeMessageBase(BaseHandle& handle);
// Destroys the object, if any, and empties the handle.
void disposeMessageBase(BaseHandle& handle);

}  // namespace tavrino

#endif  // TAVRINO_MSGBASE_FACTORY_H_
