// The link's side of resource transfers (see resource.h): accepting or
// refusing advertisements, routing part requests, parts, hashmap updates,
// proofs and cancellations to the right transfer, joining segments and
// handing finished requests and responses on.
//
// This stack accepts exactly two kinds of resource: requests on links to
// our destinations, and responses to requests we have pending. Anything
// else is refused with RESOURCE_RCL: it has no consumer here.
#include <algorithm>

#include "reticulum/crypto.h"
#include "reticulum/link.h"
#include "reticulum/log.h"
#include "reticulum/resource.h"
#include "reticulum/transport.h"

namespace reticulum {
namespace {

// Drives the resource transfers of one link through two lists, outgoing_ and incoming_, whose
// entries are found by resource hash. An accepted advertisement creates a receiver, parts fill it,
// and the assembled segment is joined with earlier ones before it is unpacked and served as a
// request or used to conclude a pending one. Senders advance on part requests and proofs. After an
// event that may end a transfer, a check step drops it from its list and settles the affected
// receipt. The _locked methods expect the transport mutex to be held.
constexpr size_t METADATA_LENGTH_SIZE = 3;

// Compares pointers, not contents; removing an item that is no longer listed does nothing.
template <typename T>
void remove_from(std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

std::shared_ptr<ResourceSender> Link::find_sender_locked(const Bytes& hash) const {
  for (const auto& sender : outgoing_) {
    if (sender->hash() == hash) return sender;
  }
  return nullptr;
}

std::shared_ptr<ResourceReceiver> Link::find_receiver_locked(const Bytes& hash) const {
  for (const auto& receiver : incoming_) {
    if (receiver->hash() == hash) return receiver;
  }
  return nullptr;
}

void Link::start_resource_locked(const std::shared_ptr<ResourceSender>& sender, double now) {
  outgoing_.push_back(sender);
  sender->advertise(*this, now);
}

// Decides from the advertisement alone, before a receiver is allocated for it. A false result
// makes the caller send a refusal.
bool Link::accept_advertisement_locked(const ResourceAdvertisement& adv) const {
  auto transport = transport_.lock();
  const size_t sdu = resource_sdu(mtu_);
  const size_t max_size = transport->max_resource_size();
  // The part count must equal the transfer size divided by the part size, rounded up: 1000 bytes
  // with an sdu of 400 need (1000 + 399) / 400 = 3 parts.
  if (adv.parts != (adv.transfer_size + sdu - 1) / sdu || adv.hashmap.empty()) return false;
  if (!adv.has(resource_flag::ENCRYPTED)) return false;
  // The segment count is bounded as well as the size: if max_size / MAX_EFFICIENT_SIZE is 2, at
  // most 3 segments pass.
  if (adv.data_size > max_size || adv.segments - 1 > max_size / MAX_EFFICIENT_SIZE) return false;
  // A later segment must be the next one of a transfer already begun, with the same segment total.
  // Its request or response role was checked with segment 1, so it is not checked again here.
  if (adv.segment_index > 1) {
    auto it = segmented_.find(adv.original_hash);
    return it != segmented_.end() && it->second.next_index == adv.segment_index &&
           it->second.segments == adv.segments;
  }
  // RESPONSE is tested first, so an advertisement with both flags is judged as a response and
  // needs a pending request.
  if (adv.has(resource_flag::RESPONSE)) return adv.request_id && pending_requests_.count(*adv.request_id);
  if (adv.has(resource_flag::REQUEST)) return owner_ != nullptr;
  return false;
}

void Link::handle_resource_advertisement_locked(const Bytes& plaintext, double now) {
  auto transport = transport_.lock();
  std::optional<ResourceAdvertisement> adv = ResourceAdvertisement::parse(plaintext);
  if (!adv) {
    transport->count(&Stats::dropped_malformed);
    return;
  }
  // A repeated advertisement for a transfer under way: our request crossed
  // it; the receiver's own time-out asks again.
  if (find_receiver_locked(adv->hash)) return;
  if (!accept_advertisement_locked(*adv)) {
    log(LogLevel::DEBUG, "refusing resource " + to_hex(adv->hash));
    send_packet_locked(context::RESOURCE_RCL, adv->hash);
    return;
  }
  // The minimum is taken in 64 bits before narrowing, so a large advertised size cannot wrap where
  // size_t is smaller.
  size_t max_data = static_cast<size_t>(std::min<uint64_t>(adv->data_size, transport->max_resource_size()));
  auto receiver = std::make_shared<ResourceReceiver>(*adv, mtu_, mdu_, max_data);
  incoming_.push_back(receiver);
  if (adv->has(resource_flag::RESPONSE)) {
    auto it = pending_requests_.find(*adv->request_id);
    if (it != pending_requests_.end()) it->second.receipt->mark_receiving();
  }
  receiver->request_next(*this, now);
}

void Link::handle_resource_request_locked(const Bytes& plaintext, double now) {
  if (plaintext.empty()) return;
  // A leading 0xFF means a map hash sits between the flag byte and the 32-byte resource hash,
  // which moves the resource hash back by MAP_HASH_SIZE.
  const size_t offset = plaintext[0] == 0xFF ? 1 + MAP_HASH_SIZE : 1;
  if (plaintext.size() < offset + 32) {
    transport_.lock()->count(&Stats::dropped_malformed);
    return;
  }
  auto sender = find_sender_locked(Bytes(plaintext.begin() + offset, plaintext.begin() + offset + 32));
  if (!sender) return;
  sender->handle_request(*this, plaintext, now);
  check_sender_locked(sender, now);
}

void Link::handle_resource_part_locked(const Bytes& data, double now) {
  // Parts carry no resource id: the map hash tells which transfer they
  // belong to. A part no transfer wants (a late duplicate) is dropped.
  std::vector<std::shared_ptr<ResourceReceiver>> receivers = incoming_;
  // Iterates over a copy because finishing or failing a receiver erases it from incoming_. The
  // first receiver that takes the part ends the search.
  for (const auto& receiver : receivers) {
    if (!receiver->receive_part(*this, data, now)) continue;
    const ResourceAdvertisement& adv = receiver->advertisement();
    if (receiver->all_received()) {
      finish_receiver_locked(receiver);
    } else if (adv.has(resource_flag::RESPONSE) && adv.request_id) {
      auto it = pending_requests_.find(*adv.request_id);
      if (it != pending_requests_.end()) {
        // Progress spans the whole transfer, not one segment: halfway through segment 2 of 4 is (1
        // + 0.5) / 4 = 0.375.
        double done = static_cast<double>(adv.segment_index - 1) + receiver->progress();
        it->second.receipt->set_progress(done / static_cast<double>(adv.segments));
      }
    }
    return;
  }
}

void Link::handle_resource_hashmap_locked(const Bytes& plaintext, double now) {
  if (plaintext.size() < 32) {
    transport_.lock()->count(&Stats::dropped_malformed);
    return;
  }
  auto receiver = find_receiver_locked(Bytes(plaintext.begin(), plaintext.begin() + 32));
  if (!receiver) return;
  receiver->handle_hashmap_update(*this, Bytes(plaintext.begin() + 32, plaintext.end()), now);
  check_receiver_locked(receiver);
}

void Link::handle_resource_proof_locked(const Bytes& data, double now) {
  // The first 32 of the 64 bytes name the resource; the sender gets the whole body to verify.
  if (data.size() != 64) return;
  auto sender = find_sender_locked(Bytes(data.begin(), data.begin() + 32));
  if (!sender || !sender->handle_proof(*this, data, now)) return;
  // An accepted proof that leaves the sender in PREPARING means another segment has to follow, so
  // the sender stays in outgoing_. Otherwise the transfer may be over and is checked for removal.
  if (sender->state() == ResourceSender::State::PREPARING) {
    prepare_next_segment_locked(sender);
  } else {
    check_sender_locked(sender, now);
  }
}

// The direction matters: a cancellation from the sending side ends our receiver, while one from
// the receiving side ends our sender.
void Link::handle_resource_cancel_locked(const Bytes& plaintext, bool from_sender) {
  if (plaintext.size() != 32) return;
  if (from_sender) {
    if (auto receiver = find_receiver_locked(plaintext)) {
      receiver->cancel(*this, false);
      check_receiver_locked(receiver);
    }
  } else if (auto sender = find_sender_locked(plaintext)) {
    sender->cancel(*this, false);
    // The time is read only for a COMPLETE sender, to restart the response wait, so a cancellation
    // passes 0.
    check_sender_locked(sender, 0);
  }
}

void Link::prepare_next_segment_locked(const std::shared_ptr<ResourceSender>& sender) {
  // Compressing and encrypting a segment takes a while: done on a worker,
  // then installed under the lock if the link and transfer are still alive.
  std::weak_ptr<Link> weak = weak_from_this();
  uint64_t next = sender->segment_index() + 1;
  // The job holds the link weakly, so queued work does not keep a dropped link alive, but it owns
  // the sender, which must outlive prepare.
  transport_.lock()->post([weak, sender, next] {
    PreparedSegment segment = sender->prepare(next);
    auto link = weak.lock();
    auto transport = link ? link->transport_.lock() : nullptr;
    if (!transport) return;
    std::lock_guard<std::mutex> lock(transport->mutex());
    // Both states may have changed while the worker ran without the lock; a segment prepared for a
    // closed link or a cancelled transfer is discarded.
    if (link->status_ != Status::ACTIVE || sender->state() != ResourceSender::State::PREPARING) return;
    sender->install(std::move(segment), next);
    sender->advertise(*link, transport->now());
  });
}

// Does nothing until the sender is COMPLETE or FAILED, so it can be called after any event.
void Link::check_sender_locked(const std::shared_ptr<ResourceSender>& sender, double now) {
  const ResourceSender::State state = sender->state();
  if (state != ResourceSender::State::COMPLETE && state != ResourceSender::State::FAILED) return;
  remove_from(outgoing_, sender);
  // Only senders carrying a request have a local receipt waiting; a finished response needs
  // nothing beyond removal.
  if (!(sender->flags() & resource_flag::REQUEST) || !sender->request_id()) return;
  if (state == ResourceSender::State::FAILED) {
    conclude_request_locked(*sender->request_id(), std::nullopt);
  } else {
    // The request is in; the wait for its response starts now.
    auto it = pending_requests_.find(*sender->request_id());
    if (it != pending_requests_.end()) it->second.receipt->set_deadline(now + it->second.timeout);
  }
}

// Cleans up after a FAILED receiver. Segments already joined are discarded too, since the transfer
// cannot continue with a gap, and a pending request fails at once rather than at its deadline.
void Link::check_receiver_locked(const std::shared_ptr<ResourceReceiver>& receiver) {
  if (receiver->state() != ResourceReceiver::State::FAILED) return;
  remove_from(incoming_, receiver);
  const ResourceAdvertisement& adv = receiver->advertisement();
  segmented_.erase(adv.original_hash);
  if (adv.has(resource_flag::RESPONSE) && adv.request_id) conclude_request_locked(*adv.request_id, std::nullopt);
}

void Link::finish_receiver_locked(const std::shared_ptr<ResourceReceiver>& receiver) {
  std::optional<Bytes> data = receiver->assemble(*this, *token_);
  if (!data) {
    log(LogLevel::WARNING, "resource " + to_hex(receiver->hash()) + " arrived corrupt");
    check_receiver_locked(receiver);
    return;
  }
  // The receiver leaves the list before delivery, so its hash no longer matches lookups. The
  // caller's shared pointer keeps the advertisement alive through the next call.
  remove_from(incoming_, receiver);
  deliver_segment_locked(receiver->advertisement(), std::move(*data));
}

void Link::deliver_segment_locked(const ResourceAdvertisement& adv, Bytes data) {
  // Every failure below drops the joined data and fails the waiting request, if this was a
  // response.
  auto fail = [this, &adv] {
    segmented_.erase(adv.original_hash);
    if (adv.has(resource_flag::RESPONSE) && adv.request_id) conclude_request_locked(*adv.request_id, std::nullopt);
  };
  if (adv.has(resource_flag::METADATA) && adv.segment_index == 1) {
    // A metadata map rides in front of the data; nothing here consumes it.
    if (data.size() < METADATA_LENGTH_SIZE) return fail();
    // The length is 24-bit big-endian and excludes its own three bytes: 00 01 02 means 258, so 261
    // bytes are removed. It is checked against the segment first, which keeps the erase in range.
    size_t length = static_cast<size_t>(data[0]) << 16 | static_cast<size_t>(data[1]) << 8 | data[2];
    if (METADATA_LENGTH_SIZE + length > data.size()) return fail();
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(METADATA_LENGTH_SIZE + length));
  }
  if (adv.segments == 1) {
    deliver_resource_locked(adv.flags, adv.request_id, data);
    return;
  }
  // Indexing creates the entry for segment 1, which is then reset so nothing left under the same
  // hash is joined in. Later segments find the entry that acceptance required.
  SegmentedTransfer& transfer = segmented_[adv.original_hash];
  if (adv.segment_index == 1) {
    transfer = SegmentedTransfer{{}, 1, adv.segments, adv.flags, adv.request_id};
  }
  // Each segment was bounded on its own; this bounds the joined total before appending.
  if (transfer.data.size() + data.size() > transport_.lock()->max_resource_size()) return fail();
  transfer.data.insert(transfer.data.end(), data.begin(), data.end());
  // Acceptance compares the next advertisement with this index, which enforces segment order.
  transfer.next_index = adv.segment_index + 1;
  if (adv.segment_index < adv.segments) return;
  // Moved out before the erase, because transfer refers to the map entry being destroyed.
  SegmentedTransfer done = std::move(transfer);
  segmented_.erase(adv.original_hash);
  deliver_resource_locked(done.flags, done.request_id, done.data);
}

void Link::deliver_resource_locked(uint8_t flags, const std::optional<Bytes>& request_id, const Bytes& data) {
  Value value;
  try {
    value = msgpack_unpack(data);
  } catch (const MsgpackError&) {
    transport_.lock()->count(&Stats::dropped_malformed);
    if ((flags & resource_flag::RESPONSE) && request_id) conclude_request_locked(*request_id, std::nullopt);
    return;
  }
  if (flags & resource_flag::REQUEST) {
    // The id is recomputed from the joined bytes, matching what Link::request derived from the
    // packed request, so the response will name the id the requester is waiting on.
    serve_request_locked(truncated_hash(data), value);
    return;
  }
  std::optional<Bytes> id;
  if (value.is_array() && value.size() == 2) id = bytes_of(value[0]);
  // The id inside the response takes precedence over the advertised one. Without a readable inner
  // id, the advertised request is failed instead of being left to time out.
  if (id) {
    conclude_request_locked(*id, std::move(value[1]));
  } else if (request_id) {
    conclude_request_locked(*request_id, std::nullopt);
  }
}

void Link::tick_resources_locked(double now) {
  // Both loops walk copies, since the checks erase finished transfers from the live lists.
  std::vector<std::shared_ptr<ResourceSender>> senders = outgoing_;
  for (const auto& sender : senders) {
    sender->tick(*this, now);
    check_sender_locked(sender, now);
  }
  std::vector<std::shared_ptr<ResourceReceiver>> receivers = incoming_;
  for (const auto& receiver : receivers) {
    receiver->tick(*this, now);
    check_receiver_locked(receiver);
  }
}

}  // namespace reticulum
