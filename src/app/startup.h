// The moorlet program: command line, start-up in its fixed order, then an
// idle main thread while the HTTP server and the mesh stack work on
// threads of their own.
#pragma once

namespace moorlet {

// Runs the program. Returns the exit status after --version, --help or a
// usage error (0, 0, 2) and when start-up fails (1, with the error on
// standard error); otherwise never returns.
int run_moorlet(int argc, char** argv);

}  // namespace moorlet
