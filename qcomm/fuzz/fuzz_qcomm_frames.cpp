// Fuzz target of qcomm's fixed frames (hello, message header, reply): each
// decoder takes its frame's size of bytes from the input; what decodes must
// encode back to bytes that decode to the same frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qcomm/src/frames.h"

using namespace vr::qcomm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t buf[64] = {};
  std::memcpy(buf, data, size < sizeof buf ? size : sizeof buf);
  if (auto h = decode_hello(buf)) {
    uint8_t again[kHelloSize];
    encode_hello(*h, again);
    auto back = decode_hello(again);
    if (!back || back->flags != h->flags || back->app_port != h->app_port) std::abort();
  }
  if (auto m = decode_message_header(buf + kHelloSize)) {
    uint8_t again[kMessageHeaderSize];
    encode_message_header(*m, again);
    auto back = decode_message_header(again);
    if (!back || back->kind != m->kind || back->sequence != m->sequence || back->id != m->id ||
        back->length != m->length) {
      std::abort();
    }
  }
  if (auto r = decode_reply(buf + kHelloSize + kMessageHeaderSize)) {
    uint8_t again[kReplySize];
    encode_reply(*r, again);
    auto back = decode_reply(again);
    if (!back || back->outcome != r->outcome || back->sequence != r->sequence || back->status != r->status) {
      std::abort();
    }
  }
  return 0;
}
