// The site-list client (see site_list_client.h): path, identity, link,
// request, response, each step with its own bounded wait. The waits poll
// with fixed steps and count only the time slept, so a slow stack call never
// cuts a wait short. From the moment the link is up, it is torn down on
// every way out of the exchange; a link that never came up is the stack's
// to clean away.
#include "mesh/site_list_client.h"

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "mesh/mesh_constants.h"
#include "reticulum/bytes.h"
#include "reticulum/destination.h"
#include "reticulum/link.h"
#include "reticulum/request_receipt.h"
#include "reticulum/reticulum.h"
#include "storage/errors.h"

namespace moorlet {

namespace {

constexpr double PATH_STEP = 0.5;
constexpr double LINK_STEP = 0.25;
constexpr double RESPONSE_STEP = 0.5;
constexpr size_t HASH_BYTES = 16;

// What start-up and tests set; read by every call.
struct ClientState {
  std::mutex lock;
  std::shared_ptr<reticulum::Reticulum> stack;
  SiteListFetcher fetcher;
  SiteListWaits waits;
};

ClientState& state() {
  static ClientState* instance = new ClientState;  // never destroyed: daemon threads may still call
  return *instance;
}

void sleep_seconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Polls `done` every `step` seconds until it holds or the summed sleep
// reaches `limit`.
template <typename Done>
void wait_while_not(Done done, double step, double limit) {
  double waited = 0;
  while (!done() && waited < limit) {
    sleep_seconds(step);
    waited += step;
  }
}

class LinkTeardown {
 public:
  explicit LinkTeardown(std::shared_ptr<reticulum::Link> link) : link_(std::move(link)) {}
  ~LinkTeardown() { link_->teardown(); }
  LinkTeardown(const LinkTeardown&) = delete;
  LinkTeardown& operator=(const LinkTeardown&) = delete;

 private:
  std::shared_ptr<reticulum::Link> link_;
};

reticulum::Bytes hash_from_hex(const std::string& hex) {
  reticulum::Bytes hash;
  try {
    hash = reticulum::from_hex(hex);
  } catch (const std::invalid_argument&) {
    throw InvalidValue("Not a destination hash: " + hex);
  }
  // Any other length can address nothing; refusing it here spares the
  // caller a futile path search.
  if (hash.size() != HASH_BYTES) throw InvalidValue("Not a destination hash: " + hex);
  return hash;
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

nlohmann::ordered_json fetch_over_mesh(reticulum::Reticulum& rns, const std::string& hex, const std::string& since,
                                       const SiteListWaits& waits) {
  const reticulum::Bytes hash = hash_from_hex(hex);

  if (!rns.has_path(hash)) {
    rns.request_path(hash);
    wait_while_not([&] { return rns.has_path(hash); }, PATH_STEP, waits.path);
    if (!rns.has_path(hash)) throw ConnectionFailure("Could not find path to " + hex);
  }

  std::optional<reticulum::Identity> identity = rns.recall_identity(hash);
  if (!identity) throw ConnectionFailure("Could not recall identity for " + hex);

  reticulum::Destination peer(*identity, reticulum::Direction::OUT, reticulum::DestinationType::SINGLE,
                              MESH_APP_NAME, std::vector<std::string>{MESH_ASPECT});
  std::shared_ptr<reticulum::Link> link = rns.open_link(peer);
  wait_while_not([&] { return link->status() != reticulum::Link::Status::PENDING; }, LINK_STEP, waits.link);
  if (link->status() != reticulum::Link::Status::ACTIVE) {
    throw ConnectionFailure("Could not establish link to " + hex);
  }

  LinkTeardown teardown(link);
  std::shared_ptr<reticulum::RequestReceipt> receipt =
      link->request(MESH_REQUEST_PATH, request_value(since), waits.response);
  using Status = reticulum::RequestReceipt::Status;
  auto ended = [&] {
    Status status = receipt->status();
    return status == Status::READY || status == Status::DELIVERED || status == Status::FAILED;
  };
  wait_while_not(ended, RESPONSE_STEP, waits.response);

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

void set_site_list_stack(std::shared_ptr<reticulum::Reticulum> stack) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().stack = std::move(stack);
}

nlohmann::ordered_json fetch_remote_sites(const std::string& dest_hash_hex, const std::string& since) {
  std::shared_ptr<reticulum::Reticulum> stack;
  SiteListFetcher fetcher;
  SiteListWaits waits;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    stack = state().stack;
    fetcher = state().fetcher;
    waits = state().waits;
  }
  if (fetcher) return fetcher(dest_hash_hex, since);
  if (!stack) throw ConnectionFailure("The mesh network is not running");
  return fetch_over_mesh(*stack, dest_hash_hex, since, waits);
}

ScopedSiteListFetcher::ScopedSiteListFetcher(SiteListFetcher fetcher) {
  std::lock_guard<std::mutex> guard(state().lock);
  previous_ = std::exchange(state().fetcher, std::move(fetcher));
}

ScopedSiteListFetcher::~ScopedSiteListFetcher() {
  std::lock_guard<std::mutex> guard(state().lock);
  state().fetcher = std::move(previous_);
}

ScopedSiteListWaits::ScopedSiteListWaits(SiteListWaits waits) {
  std::lock_guard<std::mutex> guard(state().lock);
  previous_ = std::exchange(state().waits, waits);
}

ScopedSiteListWaits::~ScopedSiteListWaits() {
  std::lock_guard<std::mutex> guard(state().lock);
  state().waits = previous_;
}

}  // namespace moorlet
