// Frames out of a byte stream, for libubus and ubusd alike: the 16-byte
// header, then its payload, however the reads cut them. Header-only and
// free of the C++ runtime: libubus uses it too.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "wire.h"

namespace ubus_wire {

// What the reader's owner says after a complete frame.
enum class frame_step {
  next,  // go on with the bytes that follow
  stop,  // the reader is done for now: drop the rest of this read
  fail,  // a frame the other end should never send
};

// The reader hands payload bytes to a sink, whose three members are:
//   bool begin(const hdr &h)              a header is in (h.len is at most
//                                         max_payload); false rejects it
//   uint8_t *room(uint32_t at, size_t n)  where payload bytes at..at+n go
//   frame_step done()                     the payload is complete
struct frame_reader {
  hdr h;          // the frame being read, once its header is in
  uint32_t have;  // payload bytes of it so far
  bool in_payload;
  uint8_t hdr_buf[sizeof(hdr)];
  uint32_t hdr_have;

  // Between frames, with nothing read.
  void reset() {
    have = 0;
    in_payload = false;
    hdr_have = 0;
  }

  // Payload bytes still to come, 0 between frames: a large rest may be
  // read straight to sink.room(have, n) and then taken with advance.
  uint32_t missing() const { return in_payload ? h.len - have : 0; }

  // Takes n bytes of the stream. False when the sink refused a header or a
  // frame, or a header announced more than max_payload.
  template <class Sink>
  bool feed(const uint8_t *p, size_t n, Sink &sink) {
    for (;;) {
      if (!in_payload) {
        if (n == 0)
          return true;
        size_t take = sizeof(hdr_buf) - hdr_have;
        if (take > n)
          take = n;
        memcpy(hdr_buf + hdr_have, p, take);
        hdr_have += static_cast<uint32_t>(take);
        p += take;
        n -= take;
        if (hdr_have < sizeof(hdr_buf))
          return true;
        memcpy(&h, hdr_buf, sizeof(h));
        if (h.len > max_payload || !sink.begin(h))
          return false;
        in_payload = true;
        have = 0;
      }
      size_t take = h.len - have;
      if (take > n)
        take = n;
      if (take)
        memcpy(sink.room(have, take), p, take);
      p += take;
      n -= take;
      if (have + take < h.len) {  // the read ends inside the payload
        have += static_cast<uint32_t>(take);
        return true;
      }
      switch (advance(take, sink)) {
        case frame_step::next: continue;
        case frame_step::stop: return true;
        case frame_step::fail: return false;
      }
    }
  }

  // The next n payload bytes are in place (at sink.room(have, n)). After
  // the last one the frame goes to sink.done(); before it, next.
  template <class Sink>
  frame_step advance(size_t n, Sink &sink) {
    have += static_cast<uint32_t>(n);
    if (have < h.len)
      return frame_step::next;
    reset();
    return sink.done();
  }
};

}  // namespace ubus_wire
