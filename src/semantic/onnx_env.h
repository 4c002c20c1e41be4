// The ONNX Runtime environment that every model of the semantic layer runs in.
//
// ONNX Runtime wants one Ort::Env per process: it owns the logging set-up and
// the global thread pools, and every session must be created from it. The
// embedding model and the cross-encoder both take theirs from here.
//
// Thread-safety: onnx_env() may be called from any thread; the environment is
// created once, on the first call, and lives until the process ends. An
// Ort::Env is safe to share between sessions on different threads.
#pragma once

#include <onnxruntime_cxx_api.h>

#include <string>

namespace moorlet {

// Returns the process-wide environment, creating it on the first call.
// Throws Ort::Exception when the runtime cannot set itself up; a later call
// tries again.
Ort::Env& onnx_env();

// The version of the ONNX Runtime library actually loaded (for example
// "1.29.0"), which may differ from the headers the program was built with.
std::string onnx_runtime_version();

}  // namespace moorlet
