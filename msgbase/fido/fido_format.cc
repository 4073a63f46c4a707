// The 190-byte message header, encoded and decoded field by field.

#include "msgbase/fido/fido_format.h"

#include "base/field_coding.h"

namespace tavrino::fido {

// No call names an offset, so their order is the layout: texts of 36+36+72+20 bytes put timesRead
// at 164, where storeHeaderBytes expects it.
void MessageHeader::encodeTo(std::uint8_t* dst) const {
  FieldWriter w(dst);
  w.bytes(fromName);
  w.bytes(toName);
  w.bytes(subject);
  w.bytes(dateTime);
  w.u16(timesRead);
  w.u16(destNode);
  w.u16(origNode);
  w.u16(cost);
  // Nets go origin first, unlike the nodes above.
  w.u16(origNet);
  w.u16(destNet);
  w.u32(dateWritten);
  w.u32(dateArrived);
  w.u16(replyTo);
  w.u16(attributes);
  w.u16(nextReply);
}

// Must mirror encodeTo's order: FidoBase::writeAt encodes, patches bytes and decodes again, so a
// mismatch would scramble untouched fields.
void MessageHeader::decodeFrom(const std::uint8_t* src) {
  FieldReader r(src);
  r.bytes(fromName);
  r.bytes(toName);
  r.bytes(subject);
  r.bytes(dateTime);
  timesRead = r.u16();
  destNode = r.u16();
  origNode = r.u16();
  cost = r.u16();
  origNet = r.u16();
  destNet = r.u16();
  dateWritten = r.u32();
  dateArrived = r.u32();
  replyTo = r.u16();
  attributes = r.u16();
  nextReply = r.u16();
}

}  // namespace tavrino::fido
