#include "app/notify.h"

#include "app/run.h"

namespace tavrino {

// The message bases that carry these messages come with the message-base
// library; until then the notifications send nothing.

bool announceArea(Run&, const UplinkEntry&, const BadEchoFacts&) { return true; }

bool notifySysop(Run&, const BadEchoFacts&) { return true; }

bool reportUnknownUplinks(Run&) { return true; }

}  // namespace tavrino
