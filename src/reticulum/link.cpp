// Links: handshake, per-context dispatch, keepalive and staleness, identify
// and teardown (see link.h). Requests live in link_requests.cpp and the
// resource plumbing in link_resources.cpp.
#include "reticulum/link.h"

#include <algorithm>
#include <cmath>

#include "reticulum/crypto.h"
#include "reticulum/log.h"
#include "reticulum/resource.h"
#include "reticulum/transport.h"

namespace reticulum {
namespace {

// The RTT report is a peer's claim; values that are not a plausible duration
// are ignored rather than let into the timers.
constexpr double RTT_REPORT_MAX = 600.0;

// Zero hops count as one: 0 or 1 hop gives 10 + 6 = 16 s, 3 hops give 10 + 18 = 28 s.
double establishment_timeout(uint8_t hops) {
  return ESTABLISHMENT_TIMEOUT_BASE + ESTABLISHMENT_TIMEOUT_PER_HOP * std::max<int>(1, hops);
}

}  // namespace

Link::Link(const std::shared_ptr<Transport>& transport, bool initiator, Bytes link_id, Bytes destination_hash)
    : transport_(transport),
      initiator_(initiator),
      link_id_(std::move(link_id)),
      destination_hash_(std::move(destination_hash)),
      status_(initiator ? Status::PENDING : Status::HANDSHAKE) {}

Link::~Link() = default;

// Builds the link and its request but sends nothing; the caller gets both. The request has to
// exist first, because the link id is computed from it. The X25519 key is kept for
// handle_proof_locked(), the Ed25519 key for sign_locked().
std::pair<std::shared_ptr<Link>, Packet> Link::initiate_locked(const std::shared_ptr<Transport>& transport,
                                                               const Identity& peer, const Bytes& destination_hash,
                                                               uint8_t hops, double now) {
  X25519PrivateKey x = X25519PrivateKey::generate();
  Ed25519PrivateKey ed = Ed25519PrivateKey::generate();
  Signalling signalling{LINK_MODE_AES256_CBC, static_cast<uint32_t>(MTU)};
  Packet request = build_link_request(destination_hash, x.public_bytes(), ed.public_bytes(), signalling);
  std::shared_ptr<Link> link(new Link(transport, true, link_id_of(request), destination_hash));
  link->ephemeral_ = std::move(x);
  link->signing_ = std::move(ed);
  link->peer_identity_ = peer;
  link->signalling_ = signalling;
  link->request_time_ = now;
  link->deadline_ = now + establishment_timeout(hops);
  return {link, request};
}

// Does the responder's whole key agreement in one go and leaves the finished proof in proof_ for
// send_proof_locked(). A refusal returns nullptr before any Link exists, so there is nothing to
// undo.
std::shared_ptr<Link> Link::accept_locked(const std::shared_ptr<Transport>& transport,
                                          const std::shared_ptr<Destination>& owner, const Packet& request,
                                          const std::shared_ptr<Interface>& interface, uint8_t hops, double now) {
  const Bytes& body = request.data;
  if (body.size() != LINK_REQUEST_SIZE && body.size() != LINK_REQUEST_SIZE + SIGNALLING_SIZE) return nullptr;
  // Stays empty when the request carried no signalling; the proof then carries none either and the
  // link uses MTU.
  std::optional<Signalling> confirmed;
  size_t mtu = MTU;
  if (body.size() > LINK_REQUEST_SIZE) {
    Signalling asked = decode_signalling(body.data() + LINK_REQUEST_SIZE);
    // Only AES-256-CBC is enabled; other modes are refused, not guessed at.
    if (asked.mode != LINK_MODE_AES256_CBC) return nullptr;
    // An offer above MTU is cut to MTU and a smaller one is kept, down to LINK_MTU_MIN: 256
    // passes, 255 is refused. The agreed figure goes back in the signed proof, so the initiator
    // learns it.
    mtu = std::min<size_t>(asked.mtu, MTU);
    if (mtu < LINK_MTU_MIN) return nullptr;
    confirmed = Signalling{LINK_MODE_AES256_CBC, static_cast<uint32_t>(mtu)};
  }
  // The request starts with two raw public keys: bytes 0 to 31 are X25519, bytes 32 to 63 Ed25519.
  Bytes peer_x(body.begin(), body.begin() + 32);
  X25519PrivateKey x = X25519PrivateKey::generate();
  std::optional<Bytes> shared = x.exchange(peer_x);
  if (!shared) return nullptr;

  Bytes id = link_id_of(request);
  std::shared_ptr<Link> link(new Link(transport, false, id, owner->hash()));
  link->owner_ = owner;
  link->interface_ = interface;
  link->peer_signing_public_.assign(body.begin() + 32, body.begin() + 64);
  // The session key is ready before the proof leaves, since the initiator's very next packet, the
  // RTT report, is already encrypted with it.
  link->token_ = std::make_shared<const Token>(derive_token_key(*shared, id));
  link->signalling_ = confirmed;
  link->mtu_ = mtu;
  link->mdu_ = link_mdu(mtu);
  // The signature by the long-term identity covers our ephemeral key and the link id, which binds
  // this key exchange to the destination. handle_proof_locked() rebuilds the same bytes, so both
  // calls must change together.
  Bytes signed_data = link_proof_signed_data(id, x.public_bytes(), owner->identity()->signing_public_key(), confirmed);
  link->proof_ = build_link_proof(id, owner->identity()->sign(signed_data), x.public_bytes(), confirmed);
  // Moved only now because the proof above still reads x.public_bytes().
  link->ephemeral_ = std::move(x);
  link->request_time_ = now;
  link->deadline_ = now + establishment_timeout(hops);
  link->last_inbound_ = now;
  return link;
}

// Only accept_locked() fills proof_, so this does nothing on an initiator's link or after closing.
void Link::send_proof_locked() {
  if (proof_) send_raw_packet_locked(*proof_);
}

std::optional<Identity> Link::remote_identity() const {
  std::lock_guard<std::mutex> lock(callbacks_mutex_);
  return remote_identity_;
}

void Link::set_established_callback(Callback callback) {
  {
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    established_callback_ = std::move(callback);
    // Clearing the flag lets a newly set callback run even if an earlier one has already been
    // notified.
    established_notified_ = false;
  }
  // Checked after the callback is stored. The other way round, a link activated in between would
  // find no callback and nobody would run it. If both this and activate_locked() post, the flag in
  // notify_established() lets only one through.
  if (status() == Status::ACTIVE) {
    if (auto t = transport_.lock()) {
      auto self = shared_from_this();
      t->post([self] { self->notify_established(); });
    }
  }
}

// The callback is copied and then called without the mutex, so it may use the setters or
// remote_identity() without deadlocking.
void Link::notify_established() {
  Callback callback;
  {
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    if (established_notified_ || !established_callback_) return;
    established_notified_ = true;
    callback = established_callback_;
  }
  callback(shared_from_this());
}

// Only stores the callback: on a link that is already closed it is not run.
void Link::set_closed_callback(Callback callback) {
  std::lock_guard<std::mutex> lock(callbacks_mutex_);
  closed_callback_ = std::move(callback);
}

void Link::set_packet_callback(PacketCallback callback) {
  std::lock_guard<std::mutex> lock(callbacks_mutex_);
  packet_callback_ = std::move(callback);
}

// Filters by state before content: proofs first, then the responder's handshake, then traffic of
// an established link. Keepalives and resource parts leave before the decryption step, and the
// remaining contexts share it.
void Link::receive_locked(const Packet& packet, const std::shared_ptr<Interface>& interface, double now) {
  auto self = shared_from_this();  // closing erases the transport's reference
  const Status status = status_.load();
  if (status == Status::CLOSED) return;
  auto transport = transport_.lock();
  if (!transport) return;

  if (packet.packet_type == PacketType::PROOF) {
    if (packet.context == context::LRPROOF) {
      // A repeated proof finds the link no longer PENDING and is dropped, so it cannot replace the
      // session key.
      if (initiator_ && status == Status::PENDING) handle_proof_locked(packet, interface, now);
      return;
    }
    if (status != Status::ACTIVE && status != Status::STALE) return;
    last_inbound_ = now;
    // Inbound traffic brings a STALE link back to ACTIVE, provided it arrives before the next tick
    // closes it.
    status_ = Status::ACTIVE;
    // Proofs of our link DATA packets are accepted and need no action: this
    // stack keeps no receipts for plain link packets.
    if (packet.context == context::RESOURCE_PRF) handle_resource_proof_locked(packet.data, now);
    return;
  }
  // A PENDING initiator has no session key yet. Past this line token_ is set, which the decrypt
  // calls below rely on.
  if (packet.packet_type != PacketType::DATA || status == Status::PENDING) return;

  if (status == Status::HANDSHAKE) {
    // Until the RTT report arrives the responder is not active and ignores
    // everything else on the link.
    if (packet.context != context::LRRTT) return;
    std::optional<Bytes> plaintext = token_->decrypt(packet.data);
    // An undecryptable report leaves the link in HANDSHAKE, so a good one can still complete it
    // before the deadline.
    if (!plaintext) {
      transport->count(&Stats::dropped_invalid);
      return;
    }
    last_inbound_ = now;
    handle_rtt_locked(*plaintext, now);
    return;
  }

  last_inbound_ = now;
  status_ = Status::ACTIVE;
  if (packet.context == context::KEEPALIVE) {
    // Keepalives travel in the clear and are not proved.
    if (!initiator_ && packet.data == Bytes{0xFF}) {
      send_raw_packet_locked(link_packet(link_id_, PacketType::DATA, context::KEEPALIVE, {0xFE}));
    }
    return;
  }
  if (packet.context == context::RESOURCE) {
    // Parts are slices of a token: never decrypted one by one.
    handle_resource_part_locked(packet.data, now);
    return;
  }
  std::optional<Bytes> plaintext = token_->decrypt(packet.data);
  if (!plaintext) {
    transport->count(&Stats::dropped_invalid);
    return;
  }
  switch (packet.context) {
    case context::NONE:
      handle_data_locked(packet, *plaintext);
      break;
    case context::LINKIDENTIFY:
      handle_identify_locked(*plaintext);
      break;
    case context::REQUEST:
      handle_request_locked(packet, *plaintext);
      break;
    case context::RESPONSE:
      handle_response_locked(*plaintext);
      break;
    case context::LINKCLOSE:
      // The encrypted body must repeat the link id. The reason names the other end as the one that
      // closed, and the peer is not told because it has already closed.
      if (*plaintext == link_id_) {
        close_locked(initiator_ ? TeardownReason::DESTINATION_CLOSED : TeardownReason::INITIATOR_CLOSED, false);
      }
      break;
    case context::RESOURCE_ADV:
      handle_resource_advertisement_locked(*plaintext, now);
      break;
    case context::RESOURCE_REQ:
      handle_resource_request_locked(*plaintext, now);
      break;
    case context::RESOURCE_HMU:
      handle_resource_hashmap_locked(*plaintext, now);
      break;
    case context::RESOURCE_ICL:
      handle_resource_cancel_locked(*plaintext, true);
      break;
    case context::RESOURCE_RCL:
      handle_resource_cancel_locked(*plaintext, false);
      break;
    default:
      break;  // contexts this stack does not use
  }
}

// All checks come before the first field is written, so a bad proof leaves the link PENDING and a
// genuine one can still succeed until the deadline.
void Link::handle_proof_locked(const Packet& packet, const std::shared_ptr<Interface>& interface, double now) {
  auto transport = transport_.lock();
  std::optional<LinkProof> proof = parse_link_proof(packet.data);
  if (!proof) {
    transport->count(&Stats::dropped_malformed);
    return;
  }
  // Rebuilt with the announced identity's key, not one taken from the packet, so only the holder
  // of that identity can complete the link.
  Bytes signed_data = link_proof_signed_data(link_id_, proof->responder_x25519_public,
                                             peer_identity_->signing_public_key(), proof->signalling);
  if (!peer_identity_->verify(proof->signature, signed_data)) {
    transport->count(&Stats::dropped_invalid);
    return;
  }
  size_t mtu = MTU;
  if (proof->signalling) {
    // The responder may only lower the MTU we offered.
    if (proof->signalling->mode != LINK_MODE_AES256_CBC || proof->signalling->mtu < LINK_MTU_MIN) {
      transport->count(&Stats::dropped_invalid);
      return;
    }
    mtu = std::min<size_t>(proof->signalling->mtu, MTU);
  }
  std::optional<Bytes> shared = ephemeral_->exchange(proof->responder_x25519_public);
  if (!shared) {
    transport->count(&Stats::dropped_invalid);
    return;
  }
  // Same inputs as in accept_locked(), the shared secret and the link id, so both ends arrive at
  // the same key.
  token_ = std::make_shared<const Token>(derive_token_key(*shared, link_id_));
  mtu_ = mtu;
  mdu_ = link_mdu(mtu);
  // Binds the link to the interface the proof came in on. This and token_ must be set before the
  // RTT report below, which is sent through both.
  interface_ = interface;
  double rtt = now - request_time_;
  set_rtt_locked(rtt);
  last_inbound_ = now;
  status_ = Status::ACTIVE;
  // The RTT report goes first: the responder ignores everything until then.
  send_packet_locked(context::LRRTT, msgpack_pack(Value(rtt)));
  activate_locked(now);
}

// Uses the larger of the two figures when the report is plausible. With 0.8 s measured, a report
// of 1.2 gives 1.2, while 0.5 or 900 leaves 0.8.
void Link::handle_rtt_locked(const Bytes& plaintext, double now) {
  double measured = now - request_time_;
  double rtt = measured;
  try {
    Value reported = msgpack_unpack(plaintext);
    if (reported.is_number()) {
      double value = reported.get<double>();
      if (std::isfinite(value) && value > measured && value <= RTT_REPORT_MAX) rtt = value;
    }
  } catch (const MsgpackError&) {
    // A garbled report still completes the handshake with our own figure.
  }
  set_rtt_locked(rtt);
  status_ = Status::ACTIVE;
  activate_locked(now);
}

// An RTT of 0.1 s gives a keepalive of about 20.6 s and staleness after about 41.1 s. 0.01 s would
// give 2.1 s and is raised to 5 s; 2 s would give 411 s and is cut to 360 s.
void Link::set_rtt_locked(double rtt) {
  rtt_ = rtt;
  keepalive_ = std::clamp(rtt * KEEPALIVE_RTT_FACTOR, KEEPALIVE_MIN, KEEPALIVE_MAX);
  stale_time_ = keepalive_ * STALE_FACTOR;
}

// An initiator's application already holds the link and set its callback there; a responder's
// first hears of the link through its destination's callback. Both are posted, not called, because
// the transport lock is held and a callback that used send() would wait for it for ever.
void Link::activate_locked(double) {
  auto transport = transport_.lock();
  transport->count(&Stats::links_established);
  auto self = shared_from_this();
  if (initiator_) {
    transport->post([self] { self->notify_established(); });
  } else if (LinkEstablishedCallback callback = owner_->link_established_callback()) {
    transport->post([callback, self] { callback(self); });
  }
}

void Link::handle_data_locked(const Packet& packet, const Bytes& plaintext) {
  // Proved whether or not a callback is set: the proof says the packet was received and decrypted,
  // not that the application handled it.
  prove_locked(packet);
  PacketCallback callback;
  {
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    callback = packet_callback_;
  }
  if (callback) {
    auto self = shared_from_this();
    // The plaintext is captured by value because the caller's buffer is gone by the time a worker
    // runs this.
    transport_.lock()->post([callback, self, plaintext] { callback(self, plaintext); });
  }
}

// The body is the public key followed by its signature over link id and public key. Including the
// link id makes the signature worthless on another link. A later valid identification replaces the
// earlier one.
void Link::handle_identify_locked(const Bytes& plaintext) {
  if (initiator_ || plaintext.size() != IDENTITY_KEY_SIZE + SIGNATURE_SIZE) return;
  Bytes public_key(plaintext.begin(), plaintext.begin() + IDENTITY_KEY_SIZE);
  Bytes signature(plaintext.begin() + IDENTITY_KEY_SIZE, plaintext.end());
  Identity identity = Identity::from_public_key(public_key);
  Bytes signed_data = link_id_;
  signed_data.insert(signed_data.end(), public_key.begin(), public_key.end());
  if (!identity.verify(signature, signed_data)) {
    transport_.lock()->count(&Stats::dropped_invalid);
    return;
  }
  std::lock_guard<std::mutex> lock(callbacks_mutex_);
  remote_identity_ = identity;
}

// Builds the body that handle_identify_locked() takes apart. True means the packet was handed over
// for sending; the responder sends no answer saying whether it accepted the identity.
bool Link::identify(const Identity& identity) {
  auto transport = transport_.lock();
  if (!transport || !initiator_) return false;
  std::lock_guard<std::mutex> lock(transport->mutex());
  if (status_ != Status::ACTIVE) return false;
  Bytes signed_data = link_id_;
  signed_data.insert(signed_data.end(), identity.public_key().begin(), identity.public_key().end());
  Bytes body = identity.public_key();
  Bytes signature = identity.sign(signed_data);
  body.insert(body.end(), signature.begin(), signature.end());
  send_packet_locked(context::LINKIDENTIFY, body);
  return true;
}

bool Link::send(const Bytes& data) {
  auto transport = transport_.lock();
  if (!transport) return false;
  // Held across both the check and the send, so the link cannot close or change state in between.
  std::lock_guard<std::mutex> lock(transport->mutex());
  if (status_ != Status::ACTIVE || data.size() > mdu_) return false;
  send_packet_locked(context::NONE, data);
  return true;
}

void Link::teardown() {
  auto transport = transport_.lock();
  if (!transport) return;
  std::lock_guard<std::mutex> lock(transport->mutex());
  // The reason names our own side. The peer picks the same value on receiving LINKCLOSE, so both
  // ends record who closed the link.
  close_locked(initiator_ ? TeardownReason::INITIATOR_CLOSED : TeardownReason::DESTINATION_CLOSED, true);
}

void Link::tick_locked(double now) {
  auto self = shared_from_this();
  switch (status_.load()) {
    case Status::CLOSED:
      return;
    case Status::PENDING:
    case Status::HANDSHAKE:
      if (now >= deadline_) close_locked(TeardownReason::TIMEOUT, false);
      return;
    case Status::STALE:
      // The link was marked STALE on an earlier tick and nothing has revived it since, so it is
      // closed now.
      close_locked(TeardownReason::TIMEOUT, true);
      return;
    case Status::ACTIVE:
      break;
  }
  // Tested before the keepalive, so a link that has just gone stale sends none.
  if (now - last_inbound_ >= stale_time_) {
    status_ = Status::STALE;
    return;
  }
  // Any inbound traffic postpones the keepalive, and the last condition stops every tick from
  // sending another while the answer is awaited. With a 20 s interval, silence brings a keepalive
  // after about 20 s and staleness after 40 s.
  if (initiator_ && now - last_inbound_ >= keepalive_ && now - last_keepalive_ >= keepalive_) {
    send_raw_packet_locked(link_packet(link_id_, PacketType::DATA, context::KEEPALIVE, {0xFF}));
    last_keepalive_ = now;
  }
  // A request still travelling as a resource is timed by that transfer; its
  // response clock starts when the transfer completes.
  std::vector<Bytes> expired;
  // Expired ids are collected first and concluded afterwards, so the loop does not depend on
  // pending_requests_ staying unchanged. A request is still in time at exactly its deadline.
  for (const auto& entry : pending_requests_) {
    const Bytes& id = entry.first;
    const RequestReceipt& receipt = *entry.second.receipt;
    if (receipt.status() != RequestReceipt::Status::SENT || now <= receipt.deadline()) continue;
    bool sending = std::any_of(outgoing_.begin(), outgoing_.end(), [&id](const auto& sender) {
      return sender->request_id() == id && (sender->flags() & resource_flag::REQUEST);
    });
    if (!sending) expired.push_back(id);
  }
  for (const Bytes& id : expired) conclude_request_locked(id, std::nullopt);
  tick_resources_locked(now);
}

// The order matters: tell the peer while the key exists, mark the link CLOSED, end requests and
// transfers, wipe the keys, then leave the transport. Later calls return at the status check.
void Link::close_locked(TeardownReason reason, bool tell_peer) {
  auto self = shared_from_this();
  if (status_ == Status::CLOSED) return;
  auto transport = transport_.lock();
  // Must come before token_ is reset, as the message is encrypted. A PENDING link has no key and
  // stays silent, while a responder still in HANDSHAKE can already send this.
  if (tell_peer && token_ && interface_ && status_ != Status::PENDING) {
    send_packet_locked(context::LINKCLOSE, link_id_);
  }
  // Set before requests and transfers are ended, so a nested close during that work returns at
  // once.
  status_ = Status::CLOSED;
  reason_ = reason;
  std::vector<Bytes> pending;
  for (const auto& [id, request] : pending_requests_) pending.push_back(id);
  for (const Bytes& id : pending) conclude_request_locked(id, std::nullopt);
  for (const auto& sender : outgoing_) sender->cancel(*this, false);
  for (const auto& receiver : incoming_) receiver->cancel(*this, false);
  outgoing_.clear();
  incoming_.clear();
  segmented_.clear();
  // The session keys are wiped with the link.
  token_.reset();
  ephemeral_.reset();
  signing_.reset();
  proof_.reset();
  // If the transport is already gone, the link still cleans up after itself, but there are no
  // workers to run the closed callback.
  if (transport) transport->forget_link_locked(link_id_);

  Callback callback;
  {
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    if (!closed_notified_) {
      closed_notified_ = true;
      callback = closed_callback_;
    }
  }
  if (callback && transport) transport->post([callback, self] { callback(self); });
}

// Without a session key the packet is silently dropped. Only the body is encrypted; the link id
// and context stay readable in the header.
void Link::send_packet_locked(uint8_t ctx, const Bytes& plaintext, PacketType type) {
  if (!token_) return;
  send_raw_packet_locked(link_packet(link_id_, type, ctx, token_->encrypt(plaintext)));
}

// Sends the body as it is, so keepalives and proofs, which are not encrypted, come here directly.
void Link::send_raw_packet_locked(const Packet& packet) {
  if (auto transport = transport_.lock()) transport->send_locked(packet.pack(), interface_);
}

// The proof is the packet's hash followed by a signature over that hash, letting the peer match it
// to what it sent.
void Link::prove_locked(const Packet& packet) {
  Bytes hash = packet.hash();
  Bytes body = hash;
  Bytes signature = sign_locked(hash);
  body.insert(body.end(), signature.begin(), signature.end());
  send_raw_packet_locked(link_packet(link_id_, PacketType::PROOF, context::NONE, body));
}

// Needs a link that is not closed: close_locked() drops signing_, which the initiator's branch
// dereferences.
Bytes Link::sign_locked(const Bytes& message) const {
  // The responder proves with its long-term identity, the initiator with the
  // ephemeral signing key it sent in its request.
  if (initiator_) return signing_->sign(message);
  return owner_->identity()->sign(message);
}

}  // namespace reticulum
