// The standalone gateway's remote way of answering (see remote_gateway.h).
// A browser request goes: front end -> forward() -> ensure_link() -> a
// request on "/moorlet" carrying the record as a msgpack map -> the remote
// instance's dispatcher -> the response map -> back to the front end, which
// writes it like a locally dispatched record. Every wait here ends when the
// stack reports its event (peer_client.h), at the latest at its bound.
#include "gateway/remote_gateway.h"

#include <cstdio>
#include <stdexcept>

#include "base/errors.h"
#include "mesh/dest_hash.h"
#include "mesh/mesh_constants.h"
#include "records/record_values.h"

namespace moorlet {

namespace {

using reticulum::Link;
using reticulum::RequestReceipt;

// GatewayState keeps mesh objects as untyped handles (the front end only
// stores and clears them); in the standalone gateway `link` only ever holds
// a link this file put there.
std::shared_ptr<Link> cached_link(const GatewayState& state) {
  return std::static_pointer_cast<Link>(state.link);
}

}  // namespace

RemoteGateway::RemoteGateway(GatewayState& state, std::shared_ptr<reticulum::Reticulum> stack,
                             reticulum::Identity identity, RemoteGatewayOptions options)
    : state_(state), peer_(std::move(stack)), identity_(std::move(identity)), options_(std::move(options)) {
  if (!options_.console) {
    options_.console = [](const std::string& line) {
      std::string text = line + "\n";
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    };
  }
}

void RemoteGateway::say(const std::string& line) const { options_.console(line); }

void RemoteGateway::resolve_destination(const std::string& dest_hash_hex) {
  const TypedDestHash typed = read_dest_hash(dest_hash_hex);
  if (typed.fault != DestHashFault::NONE) {
    throw InvalidValue("Invalid destination hash \"" + dest_hash_hex + "\": expected 32 hexadecimal digits");
  }
  const reticulum::Bytes hash = reticulum::from_hex(typed.digits);
  const std::string pretty = reticulum::pretty_hash(hash);

  if (!peer_.find_path(hash, options_.path_timeout, [&] { say("Requesting path to " + pretty + "..."); })) {
    throw ConnectionFailure("Could not find path to " + pretty);
  }
  std::shared_ptr<reticulum::Destination> destination = peer_.recall_server(hash);
  if (!destination) throw ConnectionFailure("Could not recall identity for " + pretty);
  // The key announced under this hash may belong to another application's
  // destination; links to it would then never come up, request after request.
  if (destination->hash() != hash) throw ConnectionFailure(pretty + " is not a Moorlet instance");
  destination_ = destination;
  say("Resolved destination: " + pretty);
}

std::unique_ptr<HttpServer> RemoteGateway::listen() {
  if (!destination_) throw std::logic_error("listen() before resolve_destination()");
  FrontEnd front_end{[this](const Request& record) { return forward(record); },
                     [this] { state_.clear_link(); }};
  ServerOptions server_options;
  server_options.console = options_.console;
  auto server = std::make_unique<HttpServer>(options_.host, options_.port, std::move(front_end),
                                             server_options);
  const std::string address = "http://localhost:" + std::to_string(server->port());
  say("Gateway listening on " + address);
  say("Open " + address + " in your browser");
  return server;
}

std::shared_ptr<Link> RemoteGateway::ensure_link() {
  if (!destination_) throw std::logic_error("ensure_link() before resolve_destination()");
  // Held through the whole set-up, so that a second request waits for this
  // link instead of opening another.
  std::lock_guard<std::mutex> hold(state_.link_lock);
  if (auto link = cached_link(state_); link && link->status() == Link::Status::ACTIVE) return link;

  say("Establishing link...");
  std::shared_ptr<Link> link = peer_.open_link(*destination_, options_.link_timeout);
  // Identify before the link is used at all: the remote decides what a peer
  // may see by the identity proven on the link.
  if (link->status() != Link::Status::ACTIVE || !link->identify(identity_)) {
    // A proof arriving after we gave up must not leave a link nobody uses.
    link->teardown();
    throw ConnectionFailure("Link establishment failed");
  }
  state_.link = link;
  say("Link established");
  return link;
}

Response RemoteGateway::forward(const Request& record) {
  std::shared_ptr<Link> link = ensure_link();
  std::shared_ptr<RequestReceipt> receipt = PeerClient::request(
      *link, request_to_value(record), options_.request_timeout + options_.receipt_grace, options_.request_timeout);
  switch (receipt->status()) {
    case RequestReceipt::Status::READY:
    case RequestReceipt::Status::DELIVERED: {
      std::optional<reticulum::Value> value = receipt->response();
      if (!value) throw ConnectionFailure("Moorlet server sent no response");
      return response_from_value(*value);
    }
    case RequestReceipt::Status::FAILED:
      throw ErrorAnswer(504, "Request to Moorlet server failed");
    default:
      throw ErrorAnswer(504, "Request to Moorlet server timed out");
  }
}

}  // namespace moorlet
