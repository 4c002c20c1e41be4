// Start-up of the moorlet program (see startup.h). The order matters and is
// kept in one function so that it reads top to bottom: the port is chosen
// before the database exists, the database before anything reads settings,
// the mesh stack before the web application's context (which fetches
// friends' lists over it), the context before anything that answers
// requests, the mesh node before the HTTP server so that the banner can name
// its destination, and the banner comes last.
#include "app/startup.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <utility>

#include "acquire/document_fetch.h"
#include "acquire/page_keys.h"
#include "acquire/spool_file.h"
#include "app/browser_server.h"
#include "app/command_line.h"
#include "app/port_search.h"
#include "app/version.h"
#include "http/stop_signals.h"
#include "mesh/mesh_node.h"
#include "mesh/rns_config.h"
#include "mesh/site_list_client.h"
#include "semantic/warm_up.h"
#include "storage/database.h"
#include "storage/search_words.h"
#include "web/jobs/job_runner.h"
#include "web/kit/csrf_secret.h"
#include "web/kit/web_context.h"
#include "web/link_health/binary_text_repair.h"
#include "web/link_health/link_check_schedule.h"
#include "web/feeds/feed_check_job.h"
#include "web/site/job_kinds.h"
#include "web/site/mesh_requests.h"

namespace moorlet {

namespace {

void print_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// How documents are read: the PDF reader's child beside this executable,
// and the spool folder, emptied of what a crash left in it.
DocumentOptions document_options() {
  DocumentOptions options;
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::string helper = pdf_helper_beside(error ? "" : self.string());
  if (access(helper.c_str(), X_OK) == 0) {
    options.pdf.helper = helper;
  } else {
    std::fprintf(stderr, "moorlet: %s is missing: PDFs are saved without text\n", helper.c_str());
  }
  options.spool_dir = spool_dir_in(data_dir());
  remove_spool_leftovers(options.spool_dir);
  return options;
}

// What start-up starts and shutdown stops, besides the mesh stack.
struct Running {
  std::unique_ptr<HttpServer> server;
  std::shared_ptr<const WebContext> context;
  // The looks for background work: the index of every script, the weekly
  // link check, feeds due.
  std::vector<std::unique_ptr<PeriodicLook>> schedules;
};

// Waits for SIGTERM or SIGINT, lets the requests already received finish
// (each commits its own work before it answers), stops the background looks
// (the index of every script, link checks, feeds) and the reindex worker (a reindex ends after the page it is
// embedding) and ends the process. The mesh stack's threads and the job
// runner are not wound down: nothing of theirs needs saving (a job carries
// on at the next start), and ending the process ends them.
[[noreturn]] void serve_until_stopped(Running& running) {
  wait_for_stop_signal();
  running.server->shut_down(STOP_GRACE);
  for (const std::unique_ptr<PeriodicLook>& schedule : running.schedules) schedule->stop();
  running.context->reindex_worker->stop();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace

int run_moorlet(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  CommandLineResult parsed = parse_command_line(args, std::cout, std::cerr);
  if (!parsed.options) return parsed.exit_status;
  const CommandLine& options = *parsed.options;
  if (options.version) {
    print_line("Moorlet " + get_version());
    return 0;
  }
  // A browser that goes away mid-answer must not end the program.
  signal(SIGPIPE, SIG_IGN);
  // Before any thread starts, so that only the main thread takes them.
  block_stop_signals();

  Running running;
  try {
    int first_port = options.port != 0 ? options.port : DEFAULT_HTTP_PORT;
    const int chosen_port = find_available_port(first_port, 20, options.host);
    init_db();
    // Pages that have no duplicate keys yet: every page of a file from before
    // they existed (once), and any page a writer stored without them. A large
    // library takes a while, so it runs beside start-up; the duplicates view
    // makes any keys still missing when it is opened.
    std::thread([] {
      try {
        fill_page_keys();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "moorlet: keying saved pages for the duplicates view failed: %s\n", error.what());
      }
    }).detach();

    // A transport_port that is no whole number stops start-up here, before
    // anything is written or started.
    TransportSettings transport = read_transport_settings();

    // The warm-up loads the models on its own thread; start-up does not wait.
    start_semantic_warm_up();

    // The node: configuration, stack, identity, destination with its request
    // handler (the web application behind the peer rule), announce, dest_hash.
    std::shared_ptr<reticulum::Reticulum> stack =
        start_mesh_stack(rns_config_dir_from_env(), transport.host, transport.port, std::cout);
    // Everything the web application reaches outside this process, fixed
    // from here on. The bookmarklet and the search-bar description name
    // chosen_port, which the server below binds exactly or start-up fails.
    WebContext web;
    web.page_fetch = document_fetch(document_options());
    web.site_list_fetch = mesh_site_list_fetcher(stack);
    web.http_port = chosen_port;
    web.job_kinds = builtin_job_kinds();
    web.csrf_secret = load_or_create_csrf_secret((std::filesystem::path(data_dir()) / CSRF_SECRET_FILE).string());
    web.side_worker = std::make_shared<SideWorker>();
    running.context = std::make_shared<const WebContext>(std::move(web));
    const std::shared_ptr<const WebContext>& context = running.context;

    MeshNode node = start_mesh_node(stack, [context](const RecordValue& data, bool peer_allowed) {
      return answer_mesh_request(*context, data, peer_allowed);
    });

    running.server = start_browser_server(options.host, chosen_port, context);
    const int port = running.server->port();
    // The index of every script takes in the pages written since it last
    // ran, and a file from before it gets it whole, in the background; until
    // that first build ends, search matches as it did before.
    running.schedules.push_back(start_search_words_updater());
    // A background job (a bookmarks import) that the last run left unfinished
    // goes on where it stopped, on the job runner's own thread.
    resume_jobs(*context);
    // The weekly link check, when the person has chosen it, starts from its
    // own background thread.
    running.schedules.push_back(start_link_check_schedule(*context));
    // Feed checks fall due by each feed's interval; their times are stored,
    // so what fell due while the program was not running is checked soon.
    running.schedules.push_back(start_feed_check_schedule(*context));
    start_binary_text_repair(*context);
    print_line("Moorlet running!");
    print_line("Open http://localhost:" + std::to_string(port) + " in your browser");
    print_line(destination_banner_line(node));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "moorlet: error: %s\n", error.what());
    return 1;
  }
  serve_until_stopped(running);
}

}  // namespace moorlet
