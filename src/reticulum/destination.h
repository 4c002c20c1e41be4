// Destinations: the named endpoints packets are addressed to.
//
//   name             = app name and aspects joined with dots, "moorlet.server"
//   name hash        = first 10 bytes of SHA-256(name)
//   destination hash = first 16 bytes of SHA-256(name hash || identity hash)
//                      (SINGLE), or of SHA-256(name hash) alone (PLAIN)
//
// An IN destination is one this node owns and receives on; it holds the
// identity's private key and, for SINGLE, the request handlers and callbacks
// the stack calls. An OUT destination addresses someone else: it holds the
// public identity learned from an announce. Direction never travels on the
// wire.
//
// Thread-safety: the name, hash and identity are immutable. Handlers and
// callbacks may be (re)registered from any thread while the stack is running;
// an internal mutex guards them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reticulum/bytes.h"
#include "reticulum/identity.h"
#include "reticulum/msgpack.h"

namespace reticulum {

class Link;

enum class Direction { IN, OUT };

// The values are the header's destination-type bits.
enum class DestinationType : uint8_t { SINGLE = 0, GROUP = 1, PLAIN = 2, LINK = 3 };

// Which peers may use a request handler.
enum class RequestPolicy { ALLOW_NONE, ALLOW_LIST, ALLOW_ALL };

// Called for each request on a registered path, on one of the stack's worker
// threads (several may run at once). Returns the response value, or nullopt
// to send no response (the requester's receipt then times out). Exceptions
// are caught by the stack and also leave the request unanswered.
//   path            the path string the handler was registered on
//   data            the request's data (null when the requester sent none)
//   request_id      16 bytes
//   link_id         16 bytes
//   remote_identity the peer's identity if it identified itself on the link
//   requested_at    the requester's Unix time in seconds
using RequestHandler = std::function<std::optional<Value>(
    const std::string& path, const Value& data, const Bytes& request_id, const Bytes& link_id,
    const std::optional<Identity>& remote_identity, double requested_at)>;

// Called on a worker thread when a peer's link to this destination is active.
using LinkEstablishedCallback = std::function<void(std::shared_ptr<Link> link)>;

// Called on a worker thread with the plaintext of each single packet
// received on this destination.
using PacketCallback = std::function<void(const Bytes& data)>;

constexpr size_t MAX_NAME_LENGTH = 128;

// Joins app name and aspects with dots. Throws std::invalid_argument when a
// component is empty or contains a dot (the name could then be read two
// ways), or the result exceeds MAX_NAME_LENGTH.
std::string expand_name(std::string_view app_name, const std::vector<std::string>& aspects);
Bytes name_hash(std::string_view full_name);
// T16(name_hash || identity_hash); PLAIN destinations pass no identity hash.
Bytes destination_hash(const Bytes& name_hash, const std::optional<Bytes>& identity_hash);

// "<32 lowercase hex digits>": the display form of a 16-byte hash.
std::string pretty_hash(const Bytes& hash);
// Parses a destination hash typed by a person: 32 hex digits of either case,
// optionally between "<" and ">". Throws std::invalid_argument otherwise.
Bytes parse_hash(std::string_view text);

class Destination {
 public:
  // SINGLE needs an identity (with its private key when IN); PLAIN takes
  // none. GROUP and LINK cannot be created. Throws std::invalid_argument.
  Destination(std::optional<Identity> identity, Direction direction, DestinationType type,
              std::string_view app_name, const std::vector<std::string>& aspects);

  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  const Bytes& hash() const { return hash_; }
  const Bytes& name_hash() const { return name_hash_; }
  const std::string& name() const { return name_; }
  Direction direction() const { return direction_; }
  DestinationType type() const { return type_; }
  const std::optional<Identity>& identity() const { return identity_; }
  std::string pretty_hash() const { return reticulum::pretty_hash(hash_); }

  // Registers `handler` for requests on `path` (replacing an earlier one).
  // With ALLOW_LIST only links whose peer identified as one of
  // `allowed_identity_hashes` may call it. REQUIRES: an IN SINGLE destination
  // (throws std::logic_error otherwise).
  void register_request_handler(const std::string& path, RequestHandler handler, RequestPolicy policy,
                                std::vector<Bytes> allowed_identity_hashes = {});
  void deregister_request_handler(const std::string& path);
  void set_link_established_callback(LinkEstablishedCallback callback);
  void set_packet_callback(PacketCallback callback);

  // What the stack needs to serve one request: the handler registered under
  // the path whose truncated hash is `path_hash`, if `identity_hash` (the
  // peer's, when identified) may call it.
  struct HandlerLookup {
    std::string path;
    RequestHandler handler;
  };
  std::optional<HandlerLookup> find_handler(const Bytes& path_hash,
                                            const std::optional<Bytes>& identity_hash) const;
  LinkEstablishedCallback link_established_callback() const;
  PacketCallback packet_callback() const;

 private:
  struct HandlerEntry {
    std::string path;
    RequestHandler handler;
    RequestPolicy policy;
    std::vector<Bytes> allowed;
  };

  const std::optional<Identity> identity_;
  const Direction direction_;
  const DestinationType type_;
  std::string name_;
  Bytes name_hash_;
  Bytes hash_;

  mutable std::mutex mutex_;
  std::map<Bytes, HandlerEntry> handlers_;  // by truncated hash of the path
  LinkEstablishedCallback link_established_;
  PacketCallback packet_callback_;
};

}  // namespace reticulum
