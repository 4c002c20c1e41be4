// What start-up hands the web application: the ways it reaches the world
// outside this process (web pages, friends' shared lists), the one fact
// about the running program that pages name (the port the browser uses),
// the secret its CSRF tokens are made with, the job kinds, the reindex
// worker and the search page's side thread.
// Start-up builds one context before the first request and never changes
// it; the dispatcher passes it to every handler that asks for it (see
// call<> in route_table.h), and background work started from a handler or at
// start-up (the job runner, the link-check schedule) keeps a copy. Tests
// build contexts with fakes in place of the network.
//
// Thread-safety: a context is read from every thread at once and never
// written after it is built; the functions it holds must be safe to call
// from several threads at once.
#pragma once

#include <memory>
#include <span>

#include "acquire/fetcher.h"
#include "acquire/indexer.h"
#include "acquire/link_check.h"
#include "base/side_work.h"
#include "mesh/site_list_client.h"
#include "semantic/reindex_worker.h"
#include "web/kit/csrf_secret.h"

namespace moorlet {

struct JobKind;

// The port --port defaults to.
inline constexpr int DEFAULT_HTTP_PORT = 8080;

struct WebContext {
  // How a page is fetched to be saved or refreshed.
  PageFetch page_fetch = fetch_page;
  // How the host names of feeds are resolved when they are checked or
  // subscribed to (the guard and the pinning of http_client.h apply to
  // whatever it returns).
  Resolver feed_resolve = system_resolve;
  // How a saved page's address is checked.
  LinkProbe link_probe = probe_link;
  // How a friend's shared list is fetched. The default has no mesh stack:
  // every fetch fails with ConnectionFailure.
  SiteListFetcher site_list_fetch = mesh_site_list_fetcher(nullptr);
  // The TCP port the HTTP front end serves on, which pages that hand the
  // browser an absolute address to this machine (the bookmarklet, the
  // search-bar description) must name.
  int http_port = DEFAULT_HTTP_PORT;
  // What makes the CSRF tokens this instance hands out its own. Start-up
  // loads the one kept in the data directory, so tokens outlive a restart;
  // a context built without it has a fresh one of its own.
  CsrfSecret csrf_secret = random_csrf_secret();
  // The kinds of background job the runner can run (job_runner.h); a job
  // whose kind is not here is left alone. Start-up hands in every kind the
  // program has; a test, the kinds it runs.
  std::span<const JobKind* const> job_kinds;
  // The worker the semantic index page starts; copies of the context share
  // it. Start-up stops the program's at shutdown; a context built without
  // one has its own, which stops when the last copy goes.
  std::shared_ptr<ReindexWorker> reindex_worker = std::make_shared<ReindexWorker>();
  // The thread the search page reads its suggestions and friends' matches
  // on while it ranks (side_work.h). Start-up makes one; without it a page
  // reads everything on its own thread, one part after another.
  std::shared_ptr<SideWorker> side_worker;
};

}  // namespace moorlet
