// The site-list client (see site_list_client.h): path, identity, link,
// request, response, each step with its own bounded wait on the stack's
// events (peer_client.h). From the moment the link is up, it is torn down on
// every way out of the exchange; a link that never came up is the stack's
// to clean away.
#include "mesh/site_list_client.h"

#include <utility>

#include "base/errors.h"
#include "mesh/dest_hash.h"
#include "mesh/peer_client.h"
#include "reticulum/bytes.h"
#include "reticulum/link.h"
#include "reticulum/request_receipt.h"
#include "reticulum/reticulum.h"

namespace moorlet {

namespace {

class LinkTeardown {
 public:
  explicit LinkTeardown(std::shared_ptr<reticulum::Link> link) : link_(std::move(link)) {}
  ~LinkTeardown() { link_->teardown(); }
  LinkTeardown(const LinkTeardown&) = delete;
  LinkTeardown& operator=(const LinkTeardown&) = delete;

 private:
  std::shared_ptr<reticulum::Link> link_;
};

// Any text but 32 hex digits can address nothing; refusing it here spares
// the caller a futile path search.
reticulum::Bytes hash_from_hex(const std::string& hex) {
  if (dest_hash_fault(hex) != DestHashFault::NONE) throw InvalidValue("Not a destination hash: " + hex);
  return reticulum::from_hex(hex);
}

reticulum::Value request_value(const std::string& since) {
  reticulum::Value query = reticulum::Value::object();
  if (!since.empty()) query["since"] = reticulum::Value::array({since});
  return reticulum::Value{{"method", "GET"},
                          {"path", "/api/sites"},
                          {"query", std::move(query)},
                          {"body", reticulum::Value::object()},
                          {"gateway_host", ""}};
}

// The status and body of a response record as the peer's dispatcher made it.
std::pair<int, std::string> read_response(const reticulum::Value& response) {
  if (!response.is_object()) throw InvalidValue("Malformed response record: not a map");
  auto status = response.find("status");
  if (status == response.end() || !status->is_number_integer()) {
    throw InvalidValue("Malformed response record: no status");
  }
  std::string body;
  auto text = response.find("body");
  if (text != response.end()) {
    if (text->is_string()) {
      body = text->get<std::string>();
    } else if (text->is_binary()) {
      body.assign(text->get_binary().begin(), text->get_binary().end());
    } else if (!text->is_null()) {
      throw InvalidValue("Malformed response record: body is not text");
    }
  }
  return {status->get<int>(), std::move(body)};
}

nlohmann::ordered_json fetch_over_mesh(const std::shared_ptr<reticulum::Reticulum>& stack, const std::string& hex,
                                       const std::string& since, const SiteListWaits& waits) {
  const reticulum::Bytes hash = hash_from_hex(hex);
  PeerClient peer(stack);
  if (!peer.find_path(hash, waits.path)) throw ConnectionFailure("Could not find path to " + hex);

  std::shared_ptr<reticulum::Destination> server = peer.recall_server(hash);
  if (!server) throw ConnectionFailure("Could not recall identity for " + hex);
  std::shared_ptr<reticulum::Link> link = peer.open_link(*server, waits.link);
  if (link->status() != reticulum::Link::Status::ACTIVE) {
    throw ConnectionFailure("Could not establish link to " + hex);
  }

  LinkTeardown teardown(link);
  std::shared_ptr<reticulum::RequestReceipt> receipt =
      PeerClient::request(*link, request_value(since), waits.response, waits.response);
  using Status = reticulum::RequestReceipt::Status;
  const Status status = receipt->status();
  std::optional<reticulum::Value> response;
  if (status == Status::READY || status == Status::DELIVERED) response = receipt->response();
  if (!response) throw ConnectionFailure("Request failed or timed out");

  auto [code, body] = read_response(*response);
  if (code == 403) throw PermissionFailure("That instance has sharing disabled.");
  if (code != 200) throw ConnectionFailure("Remote returned status " + std::to_string(code));
  try {
    return nlohmann::ordered_json::parse(body);
  } catch (const nlohmann::json::parse_error& error) {
    throw InvalidValue(std::string("The shared list is not JSON: ") + error.what());
  }
}

}  // namespace

nlohmann::ordered_json fetch_remote_sites(const std::shared_ptr<reticulum::Reticulum>& stack,
                                          const std::string& dest_hash_hex, const std::string& since,
                                          const SiteListWaits& waits) {
  if (!stack) throw ConnectionFailure("The mesh network is not running");
  return fetch_over_mesh(stack, dest_hash_hex, since, waits);
}

SiteListFetcher mesh_site_list_fetcher(std::shared_ptr<reticulum::Reticulum> stack, SiteListWaits waits) {
  return [stack = std::move(stack), waits](const std::string& dest_hash_hex, const std::string& since) {
    return fetch_remote_sites(stack, dest_hash_hex, since, waits);
  };
}

}  // namespace moorlet
