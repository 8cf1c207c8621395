// ubusd: clients, their objects, and the calls routed between them.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "acl.h"
#include "frame_reader.h"
#include "wire.h"

namespace ubusd {

// A descriptor passed along with a frame, closed unless handed on.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  unique_fd &operator=(unique_fd &&o) noexcept;
  unique_fd(const unique_fd &) = delete;
  unique_fd &operator=(const unique_fd &) = delete;
  ~unique_fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// One frame waiting in a client's output queue.
struct out_frame {
  ubus_wire::hdr h;
  std::vector<uint8_t> payload;
  unique_fd fd;     // goes with the frame's first byte
  size_t sent = 0;  // bytes of header and payload already written
};

struct client {
  int fd = -1;
  std::string user, group;  // the names a call it makes tells its callee
  uint32_t id = 0;
  bool dead = false;
  client_cred cred;  // root unless the socket's peer says otherwise

  // Input: the frame being read, its payload so far in `in`.
  ubus_wire::frame_reader reader = {};
  std::vector<uint8_t> in;
  std::deque<unique_fd> fds_in;  // received, not yet paired with a frame

  std::deque<out_frame> out;
  size_t out_bytes = 0;
  bool want_write = false;
  bool flush_due = false;  // queued output, written at the end of this round

  std::vector<uint32_t> objects;           // ids of the objects it owns
  std::unordered_set<uint64_t> calls_in;   // calls waiting for its answer
  std::unordered_set<uint64_t> calls_out;  // calls it made, not yet answered
  std::unordered_set<uint32_t> types;      // of the objects it has added
};

// Blob attributes in the platform's layout (big-endian headers), for a
// monitor's copies (monitor.cc).
struct monitor_blob {
  std::vector<uint8_t> out;
  void put(uint32_t id, const void *value, uint32_t len);
  void put_u32(uint32_t id, uint32_t v);
  void put_str(uint32_t id, const char *s);
  void put_field(uint32_t type, const char *name, const void *value, uint32_t len);
  // A data or signature attribute of this daemon's frames, nested.
  void put_nested(uint32_t id, const uint8_t *p, uint32_t len);
  size_t begin(uint32_t id);
  void end(size_t at);
};
monitor_blob monitor_attrs(const ubus_wire::attrs &a);

// A client that monitors, and the number of its last copy.
struct monitor {
  uint32_t client;
  uint32_t seq;
};

struct object {
  uint32_t id;
  uint32_t type_id;
  // Empty for an anonymous object (an event handler), never listed.
  std::string path;
  std::vector<uint8_t> signature;  // a blob attribute, passed on unread
  uint32_t owner;
};

// An object hearing the events whose type is key (prefix: starts with it).
struct listener {
  std::string key;
  bool prefix;
  uint32_t object;
};

// A call on its way: caller id and its request number, to the callee.
struct call {
  uint32_t caller;
  uint32_t seq;
  uint32_t callee;
  uint32_t object;
};

class bus {
 public:
  bool listen_on(const std::string &path);
  // Reads the access files of dir (acl.h).
  void load_acl(const std::string &dir) { acl_.load(dir); }
  // Runs until SIGTERM or SIGINT.
  int run();
  // Without socket or loop (feed.cc, for the frame reader's fuzz target):
  // clients clients, then each chunk of bytes read as if it came from one.
  struct chunk {
    uint32_t client;
    const uint8_t *data;
    size_t size;
  };
  void feed(uint32_t clients, const chunk *chunks, size_t n);

 private:
  void accept_clients();
  void pause_accept(int err);
  void resume_accept();
  void on_readable(client &c);
  void on_writable(client &c);
  // The frame reader's sink for one client: payloads grow in c.in as
  // they arrive, and each complete frame is handled at once.
  struct input_sink {
    bus &b;
    client &c;
    bool begin(const ubus_wire::hdr &h);
    uint8_t *room(uint32_t at, size_t n);
    ubus_wire::frame_step done();
  };
  // Takes bytes from the stream; false when the client broke the framing.
  bool consume(client &c, const uint8_t *p, size_t n);
  // read() that also takes the descriptors coming along.
  ssize_t receive(client &c, void *buf, size_t len);
  bool handle(client &c, ubus_wire::hdr &h, std::vector<uint8_t> &payload);

  bool add_object(client &c, const ubus_wire::hdr &h, const ubus_wire::attrs &a);
  bool remove_object(client &c, const ubus_wire::hdr &h, const ubus_wire::attrs &a);
  bool lookup(client &c, const ubus_wire::hdr &h, const ubus_wire::attrs &a);
  bool invoke(client &c, ubus_wire::hdr &h, const ubus_wire::attrs &a,
              std::vector<uint8_t> &payload, unique_fd fd);
  bool answer(client &c, ubus_wire::hdr &h, std::vector<uint8_t> &payload, unique_fd fd);
  void cancel(client &c, const ubus_wire::hdr &h);
  // An object goes: its patterns, the remove event of a named one.
  void erase_object(uint32_t id);

  // event.cc
  void event_listen(client &c, const ubus_wire::hdr &h, const ubus_wire::attrs &a);
  void event_send(client &c, const ubus_wire::hdr &h, const ubus_wire::attrs &a);
  // To every object with a matching pattern, once, but not to from's own.
  void event_route(const client *from, const char *type, const uint8_t *data, uint32_t len);
  // "ubus.object.add" or "ubus.object.remove", with the object's id and path.
  void event_object(const object &o, bool added);

  void send(client &c, const ubus_wire::hdr &h, std::vector<uint8_t> payload,
            unique_fd fd = unique_fd());
  // copy: a monitor hears of it as it stands (false: the caller tells it).
  void send_built(client &c, ubus_wire::builder &b, bool copy = true);
  void send_status(client &c, uint32_t seq, uint32_t peer, uint32_t status);
  void flush(client &c);
  void set_want_write(client &c, bool on);

  // monitor.cc
  bool monitoring() const;
  void monitor_copy(const client &c, bool sent, uint8_t type, uint32_t seq, uint32_t peer,
                    const monitor_blob &data);
  void monitor_frame(const client &c, bool sent, const ubus_wire::hdr &h, const ubus_wire::attrs &a,
                     uint32_t peer);
  void monitor_received(const client &c, const ubus_wire::hdr &h, const ubus_wire::attrs &a);
  uint32_t known_type(const client &c, const ubus_wire::attrs &a) const;
  uint32_t monitor_call(client &c, const char *method);
  void monitor_remove(uint32_t client);

  void drop(client &c);
  void reap();
  void flush_due();
  void forget_call(uint64_t key);
  uint32_t type_id_for(const std::string &type, const std::vector<uint8_t> &sig);

  static uint64_t call_key(uint32_t caller, uint32_t seq) { return (uint64_t(caller) << 32) | seq; }

  int epfd_ = -1;
  int listen_fd_ = -1;
  int sig_fd_ = -1;
  std::string path_;
  ino_t path_ino_ = 0;          // the socket file we made, removed at exit
  bool accept_paused_ = false;  // out of descriptors: listening socket unwatched
  bool accept_pause_logged_ = false;
  int64_t accept_paused_ms_ = 0;
  static constexpr int accept_retry_ms = 1000;
  uint32_t next_client_ = 0;
  uint32_t next_object_ = 0;
  uint32_t next_type_ = 0;
  std::unordered_map<uint32_t, std::unique_ptr<client>> clients_;
  std::map<std::string, object> by_path_;
  std::unordered_map<uint32_t, object> anonymous_;
  std::unordered_map<uint32_t, object *> by_id_;
  std::vector<listener> listeners_;
  uint32_t event_seq_ = 0;
  std::map<std::pair<std::string, std::vector<uint8_t>>, uint32_t> types_;
  std::unordered_map<uint64_t, call> calls_;
  std::vector<uint32_t> dying_;
  std::vector<uint32_t> flush_due_;
  std::vector<uint8_t> chunk_;
  acl_rules acl_;
  std::vector<monitor> monitors_;  // in the order they asked
};

}  // namespace ubusd
