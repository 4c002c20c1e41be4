// Destination names, hashes and the handler registry (see destination.h).
#include "reticulum/destination.h"

#include <algorithm>
#include <stdexcept>

#include "reticulum/crypto.h"

namespace reticulum {

std::string expand_name(std::string_view app_name, const std::vector<std::string>& aspects) {
  // Dots are refused because "a.b" with "c" and "a" with "b.c" would both join to "a.b.c" and so
  // share one hash.
  auto check = [](std::string_view part) {
    if (part.empty()) throw std::invalid_argument("destination name components must not be empty");
    if (part.find('.') != std::string_view::npos) {
      throw std::invalid_argument("destination name components must not contain dots");
    }
  };
  check(app_name);
  std::string name(app_name);
  for (const auto& aspect : aspects) {
    check(aspect);
    name += '.';
    name += aspect;
  }
  // The limit covers the joined name, dots included: 128 characters pass and 129 throw.
  if (name.size() > MAX_NAME_LENGTH) throw std::invalid_argument("destination name too long");
  return name;
}

// Hashes the raw bytes of the name, so a change of letter case or of the order of aspects gives
// another hash.
Bytes name_hash(std::string_view full_name) {
  Bytes hash = sha256(reinterpret_cast<const uint8_t*>(full_name.data()), full_name.size());
  hash.resize(NAME_HASH_SIZE);
  return hash;
}

Bytes destination_hash(const Bytes& name_hash, const std::optional<Bytes>& identity_hash) {
  Bytes material = name_hash;
  // Without an identity hash nothing is appended, so the address of a PLAIN destination depends on
  // its name alone.
  if (identity_hash) material.insert(material.end(), identity_hash->begin(), identity_hash->end());
  return truncated_hash(material);
}

std::string pretty_hash(const Bytes& hash) { return "<" + to_hex(hash) + ">"; }

Bytes parse_hash(std::string_view text) {
  // Brackets come off only as a pair around exactly 32 characters, 34 in all. Text with a single
  // bracket keeps it and fails the length test below.
  if (text.size() == 2 * TRUNCATED_HASH_SIZE + 2 && text.front() == '<' && text.back() == '>') {
    text = text.substr(1, text.size() - 2);
  }
  if (text.size() != 2 * TRUNCATED_HASH_SIZE) {
    throw std::invalid_argument("a destination hash is 32 hexadecimal digits");
  }
  return from_hex(text);
}

Destination::Destination(std::optional<Identity> identity, Direction direction, DestinationType type,
                         std::string_view app_name, const std::vector<std::string>& aspects)
    : identity_(std::move(identity)), direction_(direction), type_(type) {
  // The checks read identity_, not the parameter, which has already been moved from. They run
  // before any name or hash is derived.
  if (type == DestinationType::SINGLE) {
    if (!identity_) throw std::invalid_argument("a SINGLE destination needs an identity");
    if (direction == Direction::IN && !identity_->has_private_key()) {
      throw std::invalid_argument("an IN destination needs the identity's private key");
    }
  } else if (type == DestinationType::PLAIN) {
    if (identity_) throw std::invalid_argument("a PLAIN destination has no identity");
  } else {
    throw std::invalid_argument("only SINGLE and PLAIN destinations can be created");
  }
  name_ = expand_name(app_name, aspects);
  // The namespace prefix is needed because the member function name_hash() hides the free function
  // here. The three fields build on each other, so they must be set in the order name, name hash,
  // hash.
  name_hash_ = reticulum::name_hash(name_);
  hash_ = destination_hash(name_hash_, identity_ ? std::optional<Bytes>(identity_->hash()) : std::nullopt);
}

void Destination::register_request_handler(const std::string& path, RequestHandler handler, RequestPolicy policy,
                                           std::vector<Bytes> allowed_identity_hashes) {
  // Needs no lock, since direction_ and type_ are const.
  if (direction_ != Direction::IN || type_ != DestinationType::SINGLE) {
    throw std::logic_error("request handlers belong on IN SINGLE destinations");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Keyed by hash because find_handler is given the hash of the path, not its text. The whole
  // entry is replaced, so registering a path again drops its earlier policy and allowed list
  // instead of merging them.
  handlers_[truncated_hash(to_bytes(path))] =
      HandlerEntry{path, std::move(handler), policy, std::move(allowed_identity_hashes)};
}

// An unknown path is ignored. A handler that find_handler has already copied out can still run
// after this returns.
void Destination::deregister_request_handler(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_.erase(truncated_hash(to_bytes(path)));
}

void Destination::set_link_established_callback(LinkEstablishedCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  link_established_ = std::move(callback);
}

void Destination::set_packet_callback(PacketCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  packet_callback_ = std::move(callback);
}

// An unknown path, ALLOW_NONE and a peer that is not on the list all give the same nullopt, so the
// caller cannot tell them apart.
std::optional<Destination::HandlerLookup> Destination::find_handler(
    const Bytes& path_hash, const std::optional<Bytes>& identity_hash) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handlers_.find(path_hash);
  if (it == handlers_.end()) return std::nullopt;
  const HandlerEntry& entry = it->second;
  switch (entry.policy) {
    case RequestPolicy::ALLOW_NONE:
      return std::nullopt;
    case RequestPolicy::ALLOW_LIST:
      // The test for a missing identity comes first, so the hash is never read from an empty
      // optional. An empty list admits nobody.
      if (!identity_hash ||
          std::find(entry.allowed.begin(), entry.allowed.end(), *identity_hash) == entry.allowed.end()) {
        return std::nullopt;
      }
      break;
    case RequestPolicy::ALLOW_ALL:
      break;
  }
  // Returns copies, so the caller can run the handler after the lock is released. The handler may
  // then register or remove handlers itself without blocking on mutex_, which is not recursive.
  return HandlerLookup{entry.path, entry.handler};
}

// Returns a copy, so a callback replaced in the meantime does not affect a call in progress. The
// copy is empty when none was set, so test it before calling.
LinkEstablishedCallback Destination::link_established_callback() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return link_established_;
}

// Follows the same rule as link_established_callback: the copy is taken under the lock and may be
// empty.
PacketCallback Destination::packet_callback() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packet_callback_;
}

}  // namespace reticulum
