// The job tables (see job_store.h). Statements are plain and indexed: the
// progress page counts a job's entries by outcome on every refresh, and the
// runner reads pending entries a batch at a time, both through
// idx_job_entries_outcome (job_id, outcome, seq), so neither reads the
// entries' data.
#include "storage/job_store.h"

#include "base/timestamp.h"

namespace moorlet {

namespace {

constexpr const char* JOB_COLUMNS = "id, kind, state, options, created, finished, run_ms";
constexpr const char* ENTRY_COLUMNS = "seq, url, title, data, outcome, reason, attempts";

Job read_job(const Statement& row) {
  return Job{row.integer(0), row.text(1), row.text(2), row.text(3),
             row.text(4),    row.text(5), row.integer(6)};
}

JobEntry read_entry(const Statement& row) {
  return JobEntry{row.integer(0), row.text(1), row.text(2),   row.text(3),
                  row.text(4),    row.text(5), row.integer(6)};
}

std::optional<Job> first_job(Statement& select) {
  if (!select.step()) return std::nullopt;
  Job job = read_job(select);
  select.reset();
  return job;
}

// `words` as a JSON array of strings, for `IN (SELECT value FROM json_each(?))`.
std::string json_text_array(std::span<const std::string_view> words) {
  std::string out = "[";
  for (std::string_view word : words) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (char c : word) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace

bool Job::active() const {
  return state == JOB_READING || state == JOB_RUNNING || state == JOB_CANCELLING;
}

int64_t create_job(Connection& db, std::string_view kind, std::string_view options) {
  // Old finished jobs go first; their entries follow through the foreign key.
  db.prepare(
        "DELETE FROM jobs WHERE state IN ('done', 'cancelled') AND id NOT IN "
        "(SELECT id FROM jobs WHERE state IN ('done', 'cancelled') ORDER BY id DESC LIMIT ?)")
      .bind(1, JOBS_KEPT - 1)
      .run();
  db.prepare("INSERT INTO jobs (kind, state, options, created) VALUES (?, ?, ?, ?)")
      .bind_all(kind, JOB_READING, options, local_timestamp())
      .run();
  return db.last_insert_rowid();
}

void delete_job(Connection& db, int64_t job_id) {
  db.prepare("DELETE FROM jobs WHERE id = ?").bind(1, job_id).run();
}

std::optional<Job> load_job(Connection& db, int64_t job_id) {
  Statement select = db.prepare(std::string("SELECT ") + JOB_COLUMNS + " FROM jobs WHERE id = ?");
  select.bind(1, job_id);
  return first_job(select);
}

std::optional<Job> latest_job(Connection& db) {
  Statement select =
      db.prepare(std::string("SELECT ") + JOB_COLUMNS + " FROM jobs ORDER BY id DESC LIMIT 1");
  return first_job(select);
}

std::optional<Job> oldest_job_in(Connection& db, std::span<const std::string_view> states) {
  Statement select = db.prepare(std::string("SELECT ") + JOB_COLUMNS +
                                " FROM jobs WHERE state IN (SELECT value FROM json_each(?)) "
                                "ORDER BY id LIMIT 1");
  select.bind(1, json_text_array(states));
  return first_job(select);
}

void set_job_state(Connection& db, int64_t job_id, std::string_view state) {
  const bool ended = state == JOB_DONE || state == JOB_CANCELLED;
  db.prepare("UPDATE jobs SET state = ?, finished = ? WHERE id = ?")
      .bind_all(state, ended ? local_timestamp() : std::string(), job_id)
      .run();
}

void add_job_run_time(Connection& db, int64_t job_id, int64_t ms) {
  db.prepare("UPDATE jobs SET run_ms = run_ms + ? WHERE id = ?").bind_all(ms, job_id).run();
}

JobCounts count_job_entries(Connection& db, int64_t job_id) {
  Statement select =
      db.prepare("SELECT outcome, count(*) FROM job_entries WHERE job_id = ? GROUP BY outcome");
  select.bind(1, job_id);
  JobCounts counts;
  while (select.step()) {
    const std::string outcome = select.text(0);
    const int64_t n = select.integer(1);
    counts.total += n;
    if (outcome.empty()) {
      counts.pending = n;
    } else {
      counts.outcomes[outcome] = n;
    }
  }
  return counts;
}

std::vector<JobEntry> pending_job_entries(Connection& db, int64_t job_id, int64_t after_seq,
                                          int64_t limit) {
  Statement select = db.prepare(std::string("SELECT ") + ENTRY_COLUMNS +
                                " FROM job_entries WHERE job_id = ? AND outcome = '' AND seq > ? "
                                "ORDER BY seq LIMIT ?");
  select.bind_all(job_id, after_seq, limit);
  std::vector<JobEntry> entries;
  while (select.step()) entries.push_back(read_entry(select));
  return entries;
}

void finish_job_entry(Connection& db, int64_t job_id, int64_t seq, std::string_view outcome,
                      std::string_view reason) {
  db.prepare(
        "UPDATE job_entries SET outcome = ?, reason = ?, attempts = attempts + 1 "
        "WHERE job_id = ? AND seq = ?")
      .bind_all(outcome, reason, job_id, seq)
      .run();
}

std::vector<JobEntry> job_entries_with(Connection& db, int64_t job_id,
                                       std::span<const std::string_view> outcomes, int64_t offset,
                                       int64_t limit) {
  Statement select = db.prepare(std::string("SELECT ") + ENTRY_COLUMNS +
                                " FROM job_entries WHERE job_id = ? AND outcome IN "
                                "(SELECT value FROM json_each(?)) ORDER BY seq LIMIT ? OFFSET ?");
  select.bind_all(job_id, json_text_array(outcomes), limit, offset);
  std::vector<JobEntry> entries;
  while (select.step()) entries.push_back(read_entry(select));
  return entries;
}

int64_t reopen_job_entries(Connection& db, int64_t job_id,
                           std::span<const std::string_view> outcomes) {
  db.prepare(
        "UPDATE job_entries SET outcome = '' WHERE job_id = ? AND outcome IN "
        "(SELECT value FROM json_each(?))")
      .bind_all(job_id, json_text_array(outcomes))
      .run();
  return db.changes();
}

JobEntryWriter::JobEntryWriter(Connection& db, int64_t job_id)
    : db_(db),
      job_id_(job_id),
      next_seq_(0),
      insert_(db.prepare(
          "INSERT INTO job_entries (job_id, seq, url, title, data, outcome, reason) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)")),
      select_(db.prepare(std::string("SELECT ") + ENTRY_COLUMNS +
                         " FROM job_entries WHERE job_id = ? AND url = ? ORDER BY seq LIMIT 1")),
      update_(db.prepare("UPDATE job_entries SET title = ?, data = ? WHERE job_id = ? AND seq = ?")) {
  Statement last = db.prepare("SELECT ifnull(max(seq), 0) FROM job_entries WHERE job_id = ?");
  last.bind(1, job_id);
  last.step();
  next_seq_ = last.integer(0) + 1;
}

int64_t JobEntryWriter::add(const JobEntry& entry) {
  const int64_t seq = next_seq_++;
  insert_.bind_all(job_id_, seq, entry.url, entry.title, entry.data, entry.outcome, entry.reason)
      .run();
  ++added_;
  count_write();
  return seq;
}

std::optional<JobEntry> JobEntryWriter::find(std::string_view url) {
  select_.bind(1, job_id_);
  select_.bind(2, url);
  std::optional<JobEntry> found;
  if (select_.step()) found = read_entry(select_);
  select_.reset();
  return found;
}

void JobEntryWriter::update(int64_t seq, std::string_view title, std::string_view data) {
  update_.bind_all(title, data, job_id_, seq).run();
  count_write();
}

void JobEntryWriter::commit() {
  db_.commit();
  uncommitted_ = 0;
}

void JobEntryWriter::count_write() {
  if (++uncommitted_ >= JOB_WRITE_BATCH) commit();
}

}  // namespace moorlet
