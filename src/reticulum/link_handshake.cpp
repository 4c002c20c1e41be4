// Handshake packet layouts (see link_handshake.h).
#include "reticulum/link_handshake.h"

#include "reticulum/crypto.h"

namespace reticulum {

// Converts link handshake values to wire bytes and back, without keeping any state between calls.
// The request, the signed data and the proof each end in the same three-byte trailer when
// signalling is given, so a caller must pass equal signalling to link_proof_signed_data and
// build_link_proof or the signature will not cover the bytes sent. Encoding masks both fields to
// their widths: mode 1 with MTU 500 gives 0x2001F4, sent as 20 01 F4.
Bytes encode_signalling(const Signalling& s) {
  uint32_t value = (static_cast<uint32_t>(s.mode & 0x07) << 21) | (s.mtu & 0x1FFFFF);
  return {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

Signalling decode_signalling(const uint8_t* b) {
  Signalling s;
  s.mode = static_cast<uint8_t>((b[0] & 0xE0) >> 5);
  // The first byte also holds the mode, so the mask clears its top three bits: 20 01 F4 yields
  // 0x1F4, which is 500.
  s.mtu = (static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2]) & 0x1FFFFF;
  return s;
}

Packet build_link_request(const Bytes& destination_hash, const Bytes& x25519_public, const Bytes& ed25519_public,
                          const std::optional<Signalling>& signalling) {
  Packet p;
  p.packet_type = PacketType::LINKREQUEST;
  p.destination_type = DestinationType::SINGLE;
  p.destination = destination_hash;
  p.data = x25519_public;
  p.data.insert(p.data.end(), ed25519_public.begin(), ed25519_public.end());
  if (signalling) {
    Bytes trailer = encode_signalling(*signalling);
    p.data.insert(p.data.end(), trailer.begin(), trailer.end());
  }
  return p;
}

Bytes link_id_of(const Packet& link_request) {
  Bytes part = link_request.hashable_part();
  // Only a body of exactly 67 bytes is trimmed. This relies on the trailer being the last bytes of
  // the hashable part.
  if (link_request.data.size() == LINK_REQUEST_SIZE + SIGNALLING_SIZE) part.resize(part.size() - SIGNALLING_SIZE);
  return truncated_hash(part);
}

// The responder's signing key is covered by the signature but is not in the proof body, so the
// verifying side has to supply it from elsewhere.
Bytes link_proof_signed_data(const Bytes& link_id, const Bytes& responder_x25519_public,
                             const Bytes& responder_signing_public, const std::optional<Signalling>& signalling) {
  Bytes out = link_id;
  out.insert(out.end(), responder_x25519_public.begin(), responder_x25519_public.end());
  out.insert(out.end(), responder_signing_public.begin(), responder_signing_public.end());
  if (signalling) {
    Bytes trailer = encode_signalling(*signalling);
    out.insert(out.end(), trailer.begin(), trailer.end());
  }
  return out;
}

Packet build_link_proof(const Bytes& link_id, const Bytes& signature, const Bytes& responder_x25519_public,
                        const std::optional<Signalling>& signalling) {
  Bytes body = signature;
  body.insert(body.end(), responder_x25519_public.begin(), responder_x25519_public.end());
  if (signalling) {
    Bytes trailer = encode_signalling(*signalling);
    body.insert(body.end(), trailer.begin(), trailer.end());
  }
  return link_packet(link_id, PacketType::PROOF, context::LRPROOF, std::move(body));
}

std::optional<LinkProof> parse_link_proof(const Bytes& body) {
  // This check makes the fixed offsets below valid: signature at 0 to 63, key at 64 to 95, trailer
  // at 96 to 98.
  if (body.size() != LINK_PROOF_SIZE && body.size() != LINK_PROOF_SIZE + SIGNALLING_SIZE) return std::nullopt;
  LinkProof proof;
  proof.signature.assign(body.begin(), body.begin() + 64);
  proof.responder_x25519_public.assign(body.begin() + 64, body.begin() + 96);
  if (body.size() > LINK_PROOF_SIZE) proof.signalling = decode_signalling(body.data() + LINK_PROOF_SIZE);
  return proof;
}

Packet link_packet(const Bytes& link_id, PacketType type, uint8_t ctx, Bytes data) {
  Packet p;
  p.packet_type = type;
  p.destination_type = DestinationType::LINK;
  p.destination = link_id;
  p.context = ctx;
  p.data = std::move(data);
  return p;
}

}  // namespace reticulum
