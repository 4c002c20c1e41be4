// The sending half of a resource transfer (see resource.h): segment
// preparation, advertisement, serving part requests and hashmap updates,
// and the completion proof.
#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "reticulum/compression.h"
#include "reticulum/crypto.h"
#include "reticulum/link.h"
#include "reticulum/log.h"
#include "reticulum/msgpack.h"
#include "reticulum/resource.h"

namespace reticulum {
namespace {

// Serves one outgoing payload, segment by segment, at the pace the receiver's requests set.
// prepare_segment compresses, encrypts and hashes a segment, and install makes it current and
// resets the progress state. advertise then offers it, handle_request answers with the parts and
// hashes asked for, and handle_proof ends it, going back to PREPARING while segments remain so
// that the next can be installed. tick repeats an unanswered advertisement and cancels a transfer
// that has gone silent.
uint32_t map_key(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

Bytes hash_with(const uint8_t* data, size_t size, const Bytes& suffix) {
  Bytes material(data, data + size);
  material.insert(material.end(), suffix.begin(), suffix.end());
  return sha256(material);
}

}  // namespace

// The token is made once and stays fixed while salts are redrawn, so a collision costs only new
// hashes and no second encryption.
PreparedSegment prepare_segment(const Token& token, const Bytes& plaintext, size_t sdu, size_t hashmap_max) {
  PreparedSegment seg;
  Bytes body = plaintext;
  if (!plaintext.empty()) {
    Bytes compressed = bz2_compress(plaintext);
    // Kept only when strictly smaller. The flag travels in the advertisement and tells the
    // receiver whether to decompress.
    if (compressed.size() < plaintext.size()) {
      body = std::move(compressed);
      seg.compressed = true;
    }
  }
  // A throwaway random prefix, so that equal bodies never give equal tokens.
  Bytes prefixed = random_bytes(RESOURCE_RANDOM_SIZE);
  prefixed.insert(prefixed.end(), body.begin(), body.end());
  seg.token = token.encrypt(prefixed);
  // Rounds up so that a short tail gets its own part: 1000 bytes at an sdu of 400 give (1000 +
  // 399) / 400 = 3.
  seg.parts = (seg.token.size() + sdu - 1) / sdu;
  const size_t guard = collision_guard(hashmap_max);
  for (;;) {
    seg.random_hash = random_bytes(RESOURCE_RANDOM_SIZE);
    seg.hashmap.clear();
    seg.hashmap.reserve(seg.parts * MAP_HASH_SIZE);
    for (size_t i = 0; i < seg.parts; ++i) {
      size_t start = i * sdu;
      size_t size = std::min(sdu, seg.token.size() - start);
      Bytes h = hash_with(seg.token.data() + start, size, seg.random_hash);
      seg.hashmap.insert(seg.hashmap.end(), h.begin(), h.begin() + MAP_HASH_SIZE);
    }
    // Receivers place parts by map hash within a window; a repeat inside
    // one would be ambiguous, so draw a new salt until there is none.
    std::unordered_map<uint32_t, size_t> last_seen;
    bool collision = false;
    for (size_t i = 0; i < seg.parts && !collision; ++i) {
      uint32_t key = map_key(seg.hashmap.data() + i * MAP_HASH_SIZE);
      auto it = last_seen.find(key);
      // Only the latest index per key is needed, as it is the nearest earlier one. With a guard of
      // 100, equal keys at 10 and 109 collide (99 < 100), while 10 and 110 do not.
      if (it != last_seen.end() && i - it->second < guard) collision = true;
      last_seen[key] = i;
    }
    if (!collision) break;
  }
  // Both hashes cover the uncompressed plaintext, so the receiver checks the final data and not
  // just the transport form. They depend on the salt and must follow the loop that settles it.
  seg.hash = hash_with(plaintext.data(), plaintext.size(), seg.random_hash);
  seg.expected_proof = hash_with(plaintext.data(), plaintext.size(), seg.hash);
  return seg;
}

ResourceSender::ResourceSender(std::shared_ptr<const Token> token, Bytes data, uint8_t flags,
                               std::optional<Bytes> request_id, size_t mtu, size_t link_mdu)
    : token_(std::move(token)),
      data_(std::make_shared<const Bytes>(std::move(data))),
      flags_(flags | resource_flag::ENCRYPTED),
      request_id_(std::move(request_id)),
      sdu_(resource_sdu(mtu)),
      hashmap_max_(hashmap_max_len(link_mdu)) {
  // Empty data still makes one segment, so there is something to advertise and prove. One byte
  // over MAX_EFFICIENT_SIZE makes two.
  segments_ = std::max<uint64_t>(1, (data_->size() + MAX_EFFICIENT_SIZE - 1) / MAX_EFFICIENT_SIZE);
  if (segments_ > 1) flags_ |= resource_flag::SPLIT;
  install(prepare(1), 1);
}

// Segment numbers start at 1, so index 2 begins at byte MAX_EFFICIENT_SIZE. Changes no member;
// install does that separately.
PreparedSegment ResourceSender::prepare(uint64_t index) const {
  size_t start = static_cast<size_t>(index - 1) * MAX_EFFICIENT_SIZE;
  size_t end = std::min(data_->size(), start + MAX_EFFICIENT_SIZE);
  Bytes plaintext(data_->begin() + static_cast<std::ptrdiff_t>(start), data_->begin() + static_cast<std::ptrdiff_t>(end));
  return prepare_segment(*token_, plaintext, sdu_, hashmap_max_);
}

void ResourceSender::install(PreparedSegment segment, uint64_t index) {
  segment_ = std::move(segment);
  segment_index_ = index;
  // Later segments keep advertising the first one's hash, which ties them together as one payload.
  if (index == 1) original_hash_ = segment_.hash;
  sent_.assign(segment_.parts, false);
  sent_count_ = 0;
  search_base_ = 0;
  adv_retries_ = 0;
  state_ = State::PREPARING;
}

Bytes ResourceSender::advertisement() const {
  ResourceAdvertisement adv;
  adv.transfer_size = segment_.token.size();
  adv.data_size = data_->size();
  adv.parts = segment_.parts;
  adv.hash = segment_.hash;
  adv.random_hash = segment_.random_hash;
  adv.original_hash = original_hash_;
  adv.segment_index = segment_index_;
  adv.segments = segments_;
  adv.request_id = request_id_;
  adv.flags = static_cast<uint8_t>(flags_ | (segment_.compressed ? resource_flag::COMPRESSED : 0));
  // Carries only the first hashmap piece. The receiver asks for the others through handle_request
  // when it runs out.
  size_t entries = std::min(segment_.parts, hashmap_max_);
  adv.hashmap.assign(segment_.hashmap.begin(), segment_.hashmap.begin() + entries * MAP_HASH_SIZE);
  return adv.pack();
}

// The index must be below segment_.parts, or the size subtraction would wrap around.
Bytes ResourceSender::part(size_t index) const {
  size_t start = index * sdu_;
  size_t size = std::min(sdu_, segment_.token.size() - start);
  return Bytes(segment_.token.begin() + start, segment_.token.begin() + start + size);
}

void ResourceSender::advertise(Link& link, double now) {
  link.send_packet_locked(context::RESOURCE_ADV, advertisement());
  state_ = State::ADVERTISED;
  adv_sent_ = now;
  last_activity_ = now;
}

void ResourceSender::handle_request(Link& link, const Bytes& plaintext, double now) {
  // The first request doubles as acceptance of the advertisement, hence ADVERTISED is allowed
  // here.
  if (state_ != State::ADVERTISED && state_ != State::TRANSFERRING) return;
  const bool exhausted = plaintext[0] == 0xFF;
  // Skips the flag byte, the last known map hash if the receiver ran out, and the 32-byte resource
  // hash. Wanted map hashes fill the rest.
  size_t pos = exhausted ? 1 + MAP_HASH_SIZE + 32 : 1 + 32;
  if (plaintext.size() < pos) return;
  state_ = State::TRANSFERRING;
  last_activity_ = now;

  const size_t guard = collision_guard(hashmap_max_);
  // Saved because serving the parts may move search_base_ past the hash that the exhausted branch
  // looks for.
  const size_t previous_base = search_base_;
  size_t lowest = std::numeric_limits<size_t>::max();
  for (; pos + MAP_HASH_SIZE <= plaintext.size(); pos += MAP_HASH_SIZE) {
    size_t end = std::min(segment_.parts, search_base_ + guard);
    for (size_t i = search_base_; i < end; ++i) {
      if (std::memcmp(segment_.hashmap.data() + i * MAP_HASH_SIZE, plaintext.data() + pos, MAP_HASH_SIZE) != 0) {
        continue;
      }
      link.send_raw_packet_locked(link_packet(link.link_id(), PacketType::DATA, context::RESOURCE, part(i)));
      // A resent part is not counted again, so sent_count_ reaches segment_.parts only when each
      // part has gone out at least once.
      if (!sent_[i]) {
        sent_[i] = true;
        ++sent_count_;
      }
      lowest = std::min(lowest, i);
      break;
    }
  }
  // Moved after the loop, so the hashes of one request may come in any order. It follows the
  // lowest part asked for and never goes back, even for a late repeat of an old request.
  if (lowest != std::numeric_limits<size_t>::max()) search_base_ = std::max(search_base_, lowest);

  if (!exhausted) return;
  // The receiver has used up its map hashes and names the last one it has,
  // which sits at the end of a hashmap piece.
  const uint8_t* last = plaintext.data() + 1;
  std::optional<size_t> found;
  // Tests only the ends of full pieces: with hashmap_max_ 70 these are indexes 69, 139 and so on.
  // A match at 69 makes next 70 and the piece number 70 / 70 = 1, which the receiver checks
  // against its 70 known hashes.
  for (size_t k = hashmap_max_; k <= segment_.parts; k += hashmap_max_) {
    size_t j = k - 1;
    if (j + 1 < previous_base) continue;
    if (std::memcmp(segment_.hashmap.data() + j * MAP_HASH_SIZE, last, MAP_HASH_SIZE) == 0) {
      found = j;
      break;
    }
  }
  size_t next = found ? *found + 1 : 0;
  // An unknown hash, or one with nothing after it, means the two sides disagree about the map, so
  // the transfer ends.
  if (!found || next >= segment_.parts) {
    cancel(link, true);
    return;
  }
  size_t end = std::min(segment_.parts, next + hashmap_max_);
  Bytes piece(segment_.hashmap.begin() + next * MAP_HASH_SIZE, segment_.hashmap.begin() + end * MAP_HASH_SIZE);
  Bytes body = segment_.hash;
  Bytes packed = msgpack_pack(Value::array({next / hashmap_max_, binary_value(piece)}));
  body.insert(body.end(), packed.begin(), packed.end());
  link.send_packet_locked(context::RESOURCE_HMU, body);
}

bool ResourceSender::handle_proof(Link&, const Bytes& body, double now) {
  if (state_ != State::TRANSFERRING && state_ != State::ADVERTISED) return false;
  // The first 32 bytes must name the current segment, so a proof for another one is ignored
  // without changing state.
  if (body.size() != 64 || !std::equal(segment_.hash.begin(), segment_.hash.end(), body.begin())) return false;
  if (!constant_time_equal(body.data() + 32, 32, segment_.expected_proof.data(), 32)) return false;
  last_activity_ = now;
  state_ = segment_index_ < segments_ ? State::PREPARING : State::COMPLETE;
  return true;
}

void ResourceSender::tick(Link& link, double now) {
  const double rtt = link.rtt();
  const double part_timeout = rtt * PART_TIMEOUT_FACTOR + PROCESSING_GRACE;
  if (state_ == State::ADVERTISED) {
    if (now - adv_sent_ <= part_timeout + PROCESSING_GRACE) return;
    if (adv_retries_ >= MAX_ADV_RETRIES) {
      cancel(link, true);
      return;
    }
    ++adv_retries_;
    link.send_packet_locked(context::RESOURCE_ADV, advertisement());
    adv_sent_ = now;
  } else if (state_ == State::TRANSFERRING) {
    // With every part sent only the proof is still due. Before that the wait is scaled by
    // MAX_RETRIES, to leave the receiver time to repeat its requests.
    double timeout = sent_count_ == segment_.parts ? rtt * PROOF_TIMEOUT_FACTOR + SENDER_GRACE
                                                   : part_timeout * MAX_RETRIES + SENDER_GRACE;
    if (now - last_activity_ > timeout) cancel(link, true);
  }
}

void ResourceSender::cancel(Link& link, bool tell_peer) {
  // A finished or failed transfer keeps its state, so repeated calls send the peer nothing more.
  if (state_ == State::COMPLETE || state_ == State::FAILED) return;
  log(LogLevel::DEBUG, "resource " + to_hex(segment_.hash) + ": sending stopped");
  state_ = State::FAILED;
  if (tell_peer) link.send_packet_locked(context::RESOURCE_ICL, segment_.hash);
}

}  // namespace reticulum
