#include "msgbase/factory.h"

#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/fido/fido_message_base.h"
#include "msgbase/hudson/hudson_base.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/squish/squish_base.h"

namespace tavrino {

bool makeMessageBase(Host& host, BaseHandle& handle, const ShortText& identifier) {
  handle.reset();
  if (identifier.empty()) return false;
  BaseHandle base;
  switch (asciiUpper(identifier[0])) {
    case 'F':
      base = std::make_unique<FidoMessageBase>(host);
      break;
    case 'J': base = std::make_unique<JamBase>(host); break;
    case 'S': base = std::make_unique<SquishBase>(host); break;
    case 'E': base = std::make_unique<EzycomBase>(host); break;
    case 'H': base = std::make_unique<HudsonBase>(host); break;
    default:
      // Formats not built into this library are unknown letters.
      return false;
  }
  base->setLocation(identifier.substr(1, kMaxLocationLength));
  handle = std::move(base);
  return true;
}

bool openMessageBase(Host& host, BaseHandle& handle, const ShortText& identifier) {
  if (!makeMessageBase(host, handle, identifier)) return false;
  if (handle->openBase() != 0) {
    handle.reset();
    return false;
  }
  return true;
}

bool closeMessageBase(BaseHandle& handle) {
  if (!handle) return false;
  const bool closed = handle->closeBase() == 0;
  handle.reset();
  return closed;
}

void disposeMessageBase(BaseHandle& handle) { handle.reset(); }

}  // namespace tavrino
