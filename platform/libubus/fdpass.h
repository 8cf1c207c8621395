// Socket reads and writes that carry descriptors along, shared by libubus
// and ubusd. Header-only and free of the C++ runtime: libubus uses it too.
#pragma once

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include "wire.h"

namespace ubus_wire {

// The control message after c. musl's CMSG_NXTHDR compares a size_t with
// a pointer difference: the warning is about the C library's macro.
inline struct cmsghdr *next_cmsg(struct msghdr *mh, struct cmsghdr *c) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
  return CMSG_NXTHDR(mh, c);
#pragma GCC diagnostic pop
}

// read() on a stream socket that also takes the descriptors coming along,
// handing each to keep(fd). keep stores the descriptor or closes it, and
// returns false when it could not store it or now holds more than it
// allows; every descriptor still goes to keep, so none is lost. -1 with
// errno EPROTO when keep refused any or the kernel had to drop some
// (MSG_CTRUNC); what keep stored stays stored either way.
template <typename Keep>
ssize_t recv_fds(int sock, void *buf, size_t len, Keep keep) {
  struct iovec iov = {buf, len};
  union {
    struct cmsghdr h;
    char buf[CMSG_SPACE(sizeof(int) * max_fds_per_read)];
  } control;
  struct msghdr mh = {};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = control.buf;
  mh.msg_controllen = sizeof(control.buf);
  ssize_t r = recvmsg(sock, &mh, MSG_CMSG_CLOEXEC);
  if (r < 0)
    return r;
  bool overflow = (mh.msg_flags & MSG_CTRUNC) != 0;
  for (struct cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = next_cmsg(&mh, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
      continue;
    size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < n; i++) {
      int fd;
      memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      if (!keep(fd))
        overflow = true;
    }
  }
  if (overflow) {
    errno = EPROTO;
    return -1;
  }
  return r;
}

// Room for the one descriptor a write carries; lives until sendmsg returns.
union fd_control {
  struct cmsghdr h;
  char buf[CMSG_SPACE(sizeof(int))];
};

// Makes mh pass fd along with its bytes. sendmsg sends all or none of the
// control data, with the first byte written.
inline void attach_fd(struct msghdr *mh, fd_control *control, int fd) {
  memset(control, 0, sizeof(*control));
  mh->msg_control = control->buf;
  mh->msg_controllen = sizeof(control->buf);
  struct cmsghdr *c = CMSG_FIRSTHDR(mh);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &fd, sizeof(int));
}

}  // namespace ubus_wire
