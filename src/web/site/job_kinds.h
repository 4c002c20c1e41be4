// The kinds of background job this build knows (see job_runner.h). A new
// kind joins with one line in job_kinds.cpp.
#pragma once

#include <span>

#include "web/jobs/job_runner.h"

namespace moorlet {

// Every built-in kind; their names differ.
std::span<const JobKind* const> builtin_job_kinds();

}  // namespace moorlet
