// The receiving half of a resource transfer (see resource.h): windowed part
// requests, placing parts by map hash, hashmap updates, assembly and proof.
#include <algorithm>
#include <cstring>

#include "reticulum/compression.h"
#include "reticulum/crypto.h"
#include "reticulum/link.h"
#include "reticulum/log.h"
#include "reticulum/msgpack.h"
#include "reticulum/resource.h"

namespace reticulum {

// Drives one incoming transfer from its advertisement to a proven result. request_next asks for a
// window of missing parts by map hash, receive_part files each arrival and starts the next round
// once nothing is outstanding, and handle_hashmap_update adds hashes when a request ran past the
// known ones. tick repeats a request that went quiet and gives up after too many tries. With all
// parts in, assemble decrypts, checks and proves the data. The request, receive, update, tick and
// cancel steps return early unless state_ is TRANSFERRING.
ResourceReceiver::ResourceReceiver(ResourceAdvertisement adv, size_t mtu, size_t link_mdu, size_t max_data_size)
    : adv_(std::move(adv)),
      sdu_(resource_sdu(mtu)),
      hashmap_max_(hashmap_max_len(link_mdu)),
      max_data_size_(max_data_size),
      parts_(adv_.parts),
      received_(adv_.parts, false),
      hashmap_(adv_.hashmap) {}

// The last part takes the remainder: with sdu_ 400, 3 parts and a transfer_size of 1000, index 2
// gives 1000 - 2 * 400 = 200.
size_t ResourceReceiver::expected_size(size_t index) const {
  if (index + 1 < adv_.parts) return sdu_;
  return adv_.transfer_size - (adv_.parts - 1) * sdu_;
}

// Parts may land out of order, so filling the first gap can skip a whole run of later ones. The
// index only moves forward.
void ResourceReceiver::advance_lowest_missing() {
  while (lowest_missing_ < adv_.parts && received_[lowest_missing_]) ++lowest_missing_;
}

void ResourceReceiver::request_next(Link& link, double now) {
  if (state_ != State::TRANSFERRING || waiting_hashmap_) return;
  const size_t known = hashmap_.size() / MAP_HASH_SIZE;
  std::vector<size_t> wanted;
  size_t i = lowest_missing_;
  for (; i < known && wanted.size() < window_; ++i) {
    if (!received_[i]) wanted.push_back(i);
  }
  // True when the scan reached the end of the known hashes while parts without a hash remain. With
  // 10 parts, 6 known, lowest_missing_ 4 and a window of 4, wanted is {4, 5}, i stops at 6 and
  // more hashes are requested.
  const bool exhausted = known < adv_.parts && i >= known;
  if (wanted.empty() && !exhausted) return;
  Bytes body;
  if (exhausted) {
    body.push_back(0xFF);
    // Names the last hash held, from which the sender works out which piece comes next.
    body.insert(body.end(), hashmap_.end() - MAP_HASH_SIZE, hashmap_.end());
  } else {
    body.push_back(0x00);
  }
  body.insert(body.end(), adv_.hash.begin(), adv_.hash.end());
  for (size_t index : wanted) {
    auto at = hashmap_.begin() + static_cast<std::ptrdiff_t>(index * MAP_HASH_SIZE);
    body.insert(body.end(), at, at + MAP_HASH_SIZE);
  }
  // Replaces the previous round instead of adding to it. Late parts of an older request are still
  // accepted, because receive_part matches against the hashmap and not this set.
  outstanding_ = std::set<size_t>(wanted.begin(), wanted.end());
  waiting_hashmap_ = exhausted;
  round_start_ = now;
  round_bytes_ = 0;
  last_activity_ = now;
  link.send_packet_locked(context::RESOURCE_REQ, body);
}

bool ResourceReceiver::receive_part(Link& link, const Bytes& part, double now) {
  if (state_ != State::TRANSFERRING) return false;
  // A part carries no index. Hashing it with the advertised salt, as the sender did, reveals its
  // place.
  Bytes material = part;
  material.insert(material.end(), adv_.random_hash.begin(), adv_.random_hash.end());
  const Bytes map_hash = sha256(material);
  const size_t known = hashmap_.size() / MAP_HASH_SIZE;
  // Map hashes are only unique within the collision guard window, so the
  // search never reaches further than that from the lowest missing part.
  const size_t end = std::min(known, lowest_missing_ + collision_guard(hashmap_max_));
  for (size_t i = lowest_missing_; i < end; ++i) {
    // Filled slots are skipped, so a part that arrives twice finds no match and returns false.
    if (received_[i] || std::memcmp(hashmap_.data() + i * MAP_HASH_SIZE, map_hash.data(), MAP_HASH_SIZE) != 0) {
      continue;
    }
    if (part.size() != expected_size(i)) return false;
    parts_[i] = part;
    received_[i] = true;
    ++received_count_;
    round_bytes_ += part.size();
    last_activity_ = now;
    retries_ = 0;
    outstanding_.erase(i);
    advance_lowest_missing();
    if (all_received() || !outstanding_.empty()) return true;

    // A whole round arrived: adjust the window to the rate it came at.
    double rate = static_cast<double>(round_bytes_) / std::max(now - round_start_, 1e-6);
    if (rate > RATE_FAST) {
      slow_rounds_ = 0;
      // Only an unbroken run of fast rounds raises the cap, since any other round resets the
      // count. Slow rounds lower it the same way.
      if (++fast_rounds_ >= FAST_RATE_ROUNDS) window_max_ = WINDOW_MAX_FAST;
    } else if (rate < RATE_VERY_SLOW) {
      fast_rounds_ = 0;
      if (++slow_rounds_ >= SLOW_RATE_ROUNDS) window_max_ = WINDOW_MAX_SLOW;
    } else {
      fast_rounds_ = slow_rounds_ = 0;
    }
    calibrated_ = true;
    if (window_ < window_max_) {
      ++window_;
      // Lets the minimum trail the growing window. If WINDOW_FLEXIBILITY were 4, growing to 6 over
      // a minimum of 2 gives 4 > 3, and the minimum becomes 3.
      if (window_ - window_min_ > WINDOW_FLEXIBILITY - 1) ++window_min_;
    }
    window_ = std::min(window_, window_max_);
    window_min_ = std::min(window_min_, window_);
    // Does nothing while a hashmap update is still due. Whichever comes last, the final part or
    // the update, sends the next request.
    request_next(link, now);
    return true;
  }
  return false;
}

void ResourceReceiver::handle_hashmap_update(Link& link, const Bytes& body, double now) {
  // Updates nobody asked for are ignored.
  if (state_ != State::TRANSFERRING || !waiting_hashmap_) return;
  Value update;
  try {
    update = msgpack_unpack(body);
  } catch (const MsgpackError&) {
    return;
  }
  if (!update.is_array() || update.size() != 2 || !update[0].is_number_unsigned()) return;
  std::optional<Bytes> piece = bytes_of(update[1]);
  const size_t known = hashmap_.size() / MAP_HASH_SIZE;
  // A piece must continue the map without gap or overlap: with hashmap_max_ 70 and 140 hashes
  // known, only index 2 fits. Others are ignored and the wait goes on.
  if (!piece || update[0].get<uint64_t>() * hashmap_max_ != known) return;
  if (piece->empty() || piece->size() % MAP_HASH_SIZE != 0 || known + piece->size() / MAP_HASH_SIZE > adv_.parts) {
    cancel(link, true);
    return;
  }
  hashmap_.insert(hashmap_.end(), piece->begin(), piece->end());
  waiting_hashmap_ = false;
  last_activity_ = now;
  retries_ = 0;
  if (outstanding_.empty()) request_next(link, now);
}

void ResourceReceiver::tick(Link& link, double now) {
  if (state_ != State::TRANSFERRING) return;
  const double rtt = link.rtt();
  double timeout = waiting_hashmap_ ? rtt * HMU_WAIT_FACTOR + PROCESSING_GRACE
                                    : rtt * (calibrated_ ? PART_TIMEOUT_FACTOR_CALIBRATED : PART_TIMEOUT_FACTOR) +
                                          PROCESSING_GRACE;
  if (now - last_activity_ <= timeout) return;
  // Each accepted part or hashmap update resets the count, so only tries without any progress add
  // up.
  if (++retries_ > MAX_RETRIES) {
    log(LogLevel::DEBUG, "resource " + to_hex(adv_.hash) + ": no progress after " + std::to_string(MAX_RETRIES) +
                             " requests, giving up");
    cancel(link, true);
    return;
  }
  log(LogLevel::DEBUG, "resource " + to_hex(adv_.hash) + ": asking again (" + std::to_string(received_count_) + "/" +
                           std::to_string(adv_.parts) + " parts)");
  window_ = std::max(window_min_, window_ - 1);
  // Without this request_next would return at once and a lost hashmap request would never be
  // repeated.
  waiting_hashmap_ = false;
  request_next(link, now);
}

void ResourceReceiver::cancel(Link& link, bool tell_peer) {
  if (state_ != State::TRANSFERRING) return;
  state_ = State::FAILED;
  parts_.clear();
  if (tell_peer) link.send_packet_locked(context::RESOURCE_RCL, adv_.hash);
}

std::optional<Bytes> ResourceReceiver::assemble(Link& link, const Token& token) {
  Bytes whole;
  whole.reserve(adv_.transfer_size);
  for (const Bytes& part : parts_) whole.insert(whole.end(), part.begin(), part.end());
  parts_.clear();
  std::optional<Bytes> plain = token.decrypt(whole);
  std::optional<Bytes> data;
  if (plain && plain->size() >= RESOURCE_RANDOM_SIZE) {
    // The first bytes are the sender's throwaway prefix.
    if (adv_.has(resource_flag::COMPRESSED)) {
      data = bz2_decompress(plain->data() + RESOURCE_RANDOM_SIZE, plain->size() - RESOURCE_RANDOM_SIZE,
                            max_data_size_);
    } else {
      data = Bytes(plain->begin() + RESOURCE_RANDOM_SIZE, plain->end());
    }
  }
  Bytes material;
  if (data) {
    material = *data;
    material.insert(material.end(), adv_.random_hash.begin(), adv_.random_hash.end());
  }
  if (!data || sha256(material) != adv_.hash) {
    state_ = State::TRANSFERRING;  // so that cancel() reports it
    cancel(link, true);
    return std::nullopt;
  }
  // Cuts the salt off again to reuse the buffer. The proof is the resource hash followed by
  // SHA-256 of data plus that hash, which the sender has computed beforehand as expected_proof.
  material.resize(data->size());
  material.insert(material.end(), adv_.hash.begin(), adv_.hash.end());
  Bytes proof = adv_.hash;
  Bytes proof_hash = sha256(material);
  proof.insert(proof.end(), proof_hash.begin(), proof_hash.end());
  link.send_raw_packet_locked(link_packet(link.link_id(), PacketType::PROOF, context::RESOURCE_PRF, proof));
  state_ = State::COMPLETE;
  return data;
}

}  // namespace reticulum
