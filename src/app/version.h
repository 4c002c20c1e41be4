// The program's version text, as `--version` prints it. Thread-safe, but it
// runs a child process; call it only where a version is asked for.
#pragma once

#include <string>

namespace moorlet {

// The latest tag of the git checkout in the working directory (with a
// leading "v" dropped), else the contents of the VERSION file beside the
// executable, else "0.0.0".
std::string get_version();

// The directory holding the running executable ("" when it cannot be told).
std::string program_directory();

}  // namespace moorlet
