// The table of job kinds. Each kind lives in its own file with what it does
// per entry; this table only lists them, so the runner finds a job's kind by
// the name stored with the job.
#include "web/site/job_kinds.h"

#include "web/feeds/feed_check_job.h"
#include "web/link_health/link_check_job.h"
#include "web/transfer/bookmark_job.h"

namespace moorlet {

std::span<const JobKind* const> builtin_job_kinds() {
  static const JobKind* const KINDS[] = {&bookmark_import_kind(), &link_check_kind(), &refresh_kind(),
                                         &feed_check_kind()};
  return KINDS;
}

}  // namespace moorlet
