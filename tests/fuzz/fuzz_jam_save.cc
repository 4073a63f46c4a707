// A JAM save into a damaged base: the input is split into the four files of
// a base (layout in jam_input.h), one message is saved into it, read back,
// and removed.  A save reported as done must be found under its number with
// its own header and text and counted once; once removed, no scan finds it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/short_text.h"
#include "msgbase/factory.h"
#include "tests/fuzz/fuzz_host.h"
#include "tests/fuzz/jam_input.h"
#include "tests/fuzz/read_header.h"

namespace {

using namespace tavrino;
using namespace tavrino::fuzzing;

// Texts above the in-memory part go through the spill file.
constexpr std::size_t kLongestText = 9000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  JamInput input;
  BaseHandle handle;
  if (!openJamInput(data, size, "jam_save", input, handle)) return 0;
  MessageBase& jam = *handle;
  const auto countBefore = static_cast<std::uint32_t>(jam.countMessages());

  const std::size_t textLength = size * 37 % kLongestText;
  jam.beginNewMessage();
  jam.setSenderName("Fuzzer");
  jam.setRecipientName("All");
  jam.setSubject("Saved by the fuzzer");
  jam.appendControlLine("\x01MSGID: 2:450/10 12345678");
  jam.appendLine("First line");
  for (std::size_t i = 0; i < textLength; ++i) jam.appendChar(i % 70 == 69 ? '\r' : 'x');
  if (jam.saveMessage() != 0) {
    (void)closeMessageBase(handle);
    return 0;
  }
  const std::int32_t number = jam.getMessageNumber();
  if (static_cast<std::uint32_t>(jam.countMessages()) - countBefore != 1) __builtin_trap();

  jam.scanFrom(number);
  if (!jam.scanFound()) __builtin_trap();
  jam.loadHeader();
  readHeader(jam);
  if (jam.getMessageNumber() != number || jam.getSubject() != ShortText("Saved by the fuzzer")) {
    __builtin_trap();
  }
  jam.restartText();
  ShortText first = jam.nextTextLine(79);
  while (first.startsWith("\x01") && !jam.textEnded()) first = jam.nextTextLine(79);
  if (first != ShortText("First line")) __builtin_trap();
  readText(jam, input.text.size() + textLength + 4100);

  if (jam.removeMessage() != 0) __builtin_trap();
  jam.scanFrom(number);
  if (jam.scanFound()) {
    jam.loadHeader();
    if (jam.getMessageNumber() == number) __builtin_trap();
  }
  (void)closeMessageBase(handle);
  return 0;
}
