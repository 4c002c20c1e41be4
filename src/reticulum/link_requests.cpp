// Requests and responses on a link (see link.h):
//
//   request  = msgpack [timestamp float64, path_hash bin16, data]
//   response = msgpack [request_id bin16, value]
//
// Each travels as one link packet (context REQUEST / RESPONSE) when it fits
// the link MDU, otherwise as a resource flagged as request or response. A
// single-packet request's id is the short hash of the packet as sent; a
// resource-borne request's id is the truncated hash of the packed request.
// Handlers run on the stack's workers; their responses are packed and,
// when large, compressed and encrypted there too, off the transport lock.
#include <algorithm>

#include "reticulum/crypto.h"
#include "reticulum/link.h"
#include "reticulum/log.h"
#include "reticulum/resource.h"
#include "reticulum/transport.h"

namespace reticulum {

std::shared_ptr<RequestReceipt> Link::request(const std::string& path, const Value& data, double timeout) {
  auto transport = transport_.lock();
  if (!transport) return RequestReceipt::failed();
  Bytes packed = msgpack_pack(Value::array({wall_time(), binary_value(truncated_hash(to_bytes(path))), data}));
  std::shared_ptr<const Token> token;
  size_t mdu = 0;
  size_t mtu = 0;
  {
    std::lock_guard<std::mutex> lock(transport->mutex());
    if (status_ != Status::ACTIVE) return RequestReceipt::failed();
    token = token_;
    mdu = mdu_;
    mtu = mtu_;
  }
  const double wait = timeout > 0 ? timeout : rtt() * REQUEST_TIMEOUT_RTT_FACTOR + RESPONSE_GRACE;
  if (packed.size() <= mdu) {
    std::lock_guard<std::mutex> lock(transport->mutex());
    if (status_ != Status::ACTIVE) return RequestReceipt::failed();
    Packet packet = link_packet(link_id_, PacketType::DATA, context::REQUEST, token_->encrypt(packed));
    auto receipt = add_request_locked(packet.short_hash(), wait, transport->now());
    send_raw_packet_locked(packet);
    return receipt;
  }
  Bytes request_id = truncated_hash(packed);
  auto sender = std::make_shared<ResourceSender>(token, std::move(packed), resource_flag::REQUEST, request_id, mtu, mdu);
  std::lock_guard<std::mutex> lock(transport->mutex());
  if (status_ != Status::ACTIVE) return RequestReceipt::failed();
  auto receipt = add_request_locked(request_id, wait, transport->now());
  start_resource_locked(sender, transport->now());
  return receipt;
}

std::shared_ptr<RequestReceipt> Link::add_request_locked(const Bytes& request_id, double timeout, double now) {
  auto receipt = std::make_shared<RequestReceipt>(request_id, now + timeout);
  pending_requests_[request_id] = PendingRequest{receipt, timeout};
  return receipt;
}

void Link::handle_request_locked(const Packet& packet, const Bytes& plaintext) {
  Value request;
  try {
    request = msgpack_unpack(plaintext);
  } catch (const MsgpackError&) {
    transport_.lock()->count(&Stats::dropped_malformed);
    return;
  }
  serve_request_locked(packet.short_hash(), request);
}

void Link::serve_request_locked(const Bytes& request_id, const Value& request) {
  auto transport = transport_.lock();
  // Only the responder serves: handlers belong to its destination.
  if (!owner_) return;
  if (!request.is_array() || request.size() != 3 || !request[0].is_number()) {
    transport->count(&Stats::dropped_malformed);
    return;
  }
  std::optional<Bytes> path_hash = bytes_of(request[1]);
  if (!path_hash || path_hash->size() != TRUNCATED_HASH_SIZE) {
    transport->count(&Stats::dropped_malformed);
    return;
  }
  std::optional<Identity> remote = remote_identity();
  auto lookup = owner_->find_handler(*path_hash, remote ? std::optional<Bytes>(remote->hash()) : std::nullopt);
  if (!lookup) {
    // Unknown path or a peer that may not call it: nothing goes back and
    // the requester's receipt times out.
    log(LogLevel::DEBUG, "no allowed handler for request path hash " + to_hex(*path_hash));
    return;
  }
  auto self = shared_from_this();
  transport->post([self, lookup = *lookup, request_id, data = request[2], remote, at = request[0].get<double>()] {
    std::optional<Value> response;
    try {
      response = lookup.handler(lookup.path, data, request_id, self->link_id(), remote, at);
    } catch (const std::exception& e) {
      log(LogLevel::WARNING, "request handler for " + lookup.path + " failed: " + e.what());
      return;
    }
    if (response) self->send_response(request_id, *response);
  });
}

void Link::send_response(const Bytes& request_id, const Value& response) {
  auto transport = transport_.lock();
  if (!transport) return;
  Bytes packed = msgpack_pack(Value::array({binary_value(request_id), response}));
  std::shared_ptr<const Token> token;
  size_t mdu = 0;
  size_t mtu = 0;
  {
    std::lock_guard<std::mutex> lock(transport->mutex());
    if (status_ != Status::ACTIVE) return;
    if (packed.size() <= mdu_) {
      send_packet_locked(context::RESPONSE, packed);
      return;
    }
    token = token_;
    mdu = mdu_;
    mtu = mtu_;
  }
  auto sender = std::make_shared<ResourceSender>(token, std::move(packed), resource_flag::RESPONSE, request_id, mtu, mdu);
  std::lock_guard<std::mutex> lock(transport->mutex());
  if (status_ == Status::ACTIVE) start_resource_locked(sender, transport->now());
}

void Link::handle_response_locked(const Bytes& plaintext) {
  Value response;
  try {
    response = msgpack_unpack(plaintext);
  } catch (const MsgpackError&) {
    transport_.lock()->count(&Stats::dropped_malformed);
    return;
  }
  std::optional<Bytes> id;
  if (response.is_array() && response.size() == 2) id = bytes_of(response[0]);
  if (!id) {
    transport_.lock()->count(&Stats::dropped_malformed);
    return;
  }
  // Responses matching no pending request (stale or replayed) are dropped.
  conclude_request_locked(*id, std::move(response[1]));
}

void Link::conclude_request_locked(const Bytes& request_id, std::optional<Value> response) {
  auto it = pending_requests_.find(request_id);
  if (it == pending_requests_.end()) return;
  std::shared_ptr<RequestReceipt> receipt = it->second.receipt;
  pending_requests_.erase(it);
  RequestReceipt::Callback callback =
      response ? receipt->conclude_ready(std::move(*response)) : receipt->conclude_failed();
  if (callback) {
    if (auto transport = transport_.lock()) transport->post([callback, receipt] { callback(*receipt); });
  }
}

}  // namespace reticulum
