// The ONNX Runtime environment that every model of the semantic layer runs in.
//
// ONNX Runtime wants one Ort::Env per process: it owns the logging set-up and
// the global thread pools, and every session must be created from it. The
// embedding model and the cross-encoder both take theirs from here.
//
// The runtime library itself is loaded on first use, not when the program
// starts: it is large, and most runs never embed anything, so linking it
// would cost every start-up its loading time and several megabytes of memory.
// The C++ API is therefore built with ORT_API_MANUAL_INIT, and no Ort:: call
// may come before load_onnx_runtime() (onnx_env() calls it).
//
// Thread-safety: every function may be called from any thread; the library
// and the environment are set up once and live until the process ends. An
// Ort::Env is safe to share between sessions on different threads.
#pragma once

#include <onnxruntime_cxx_api.h>

#include <string>

namespace moorlet {

// Loads the ONNX Runtime library and points the C++ API at it; does nothing
// once that has succeeded. Throws Ort::Exception when the library cannot be
// loaded or is older than the headers; a later call tries again.
void load_onnx_runtime();

// Returns the process-wide environment, creating it on the first call.
// Throws Ort::Exception when the runtime cannot set itself up; a later call
// tries again.
Ort::Env& onnx_env();

// The version of the ONNX Runtime library actually loaded (for example
// "1.29.0"), which may differ from the headers the program was built with.
std::string onnx_runtime_version();

}  // namespace moorlet
