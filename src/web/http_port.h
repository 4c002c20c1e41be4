// The TCP port the HTTP front end really serves on. Start-up may settle on
// another port than the one asked for (the free-port search), and pages that
// hand the browser an absolute address to this machine (the bookmarklet on
// the settings page) must name the port that answers. Start-up sets it once
// the port is chosen; the web pages only read it.
//
// Thread-safe: the value is atomic.
#pragma once

namespace moorlet {

// The port assumed until start-up says otherwise: the default of --port.
inline constexpr int DEFAULT_HTTP_PORT = 8080;

// Records the port the HTTP server listens on. Called by start-up after the
// server is up; later calls replace the value.
void set_http_port(int port);

// The port recorded by set_http_port, or DEFAULT_HTTP_PORT before any call.
int http_port();

}  // namespace moorlet
