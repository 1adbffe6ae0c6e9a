#include "dispatch/pg_journal.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "dispatch/retry_schedule.h"

namespace qz {

namespace {

using PgParams = std::vector<std::optional<std::string>>;

// Each applied once, in its own transaction, in this order; a database's
// qznotes_schema says how many it has. Append only: never edit one.
constexpr const char* kPgMigrations[] = {
    R"sql(
CREATE TABLE qznotes_requests (
  key bigint PRIMARY KEY,
  payload bytea NOT NULL,
  failed bool NOT NULL DEFAULT false,
  owner text,
  lease_until timestamptz,
  due timestamptz NOT NULL DEFAULT now(),
  needs text[] NOT NULL DEFAULT '{}',
  accepted_by text NOT NULL,
  updated timestamptz NOT NULL DEFAULT now());
CREATE INDEX qznotes_requests_due ON qznotes_requests (due) WHERE NOT failed;
CREATE INDEX qznotes_requests_owner ON qznotes_requests (owner);
CREATE TABLE qznotes_daemons (
  name text PRIMARY KEY,
  serves text[] NOT NULL,
  seen timestamptz NOT NULL,
  host text,
  pid int);
CREATE SEQUENCE qznotes_keys INCREMENT BY 1024;
)sql",
};
constexpr uint64_t kPgKeyBlock = 1024;  // the sequence's increment
// Any fixed number: daemons starting together take turns migrating.
constexpr const char* kPgSchemaLockSql = "SELECT pg_advisory_lock(7140251903)";
constexpr const char* kPgSchemaUnlockSql = "SELECT pg_advisory_unlock(7140251903)";

// One statement for a whole batch, so a batch costs one round trip. Puts
// and removes never share a key (a put supersedes a removal in its batch).
// A row another live daemon holds is left alone: its put is refused.
// $1 keys, $2 payloads (hex), $3 needs (comma-separated), $4 due (Unix ms,
// 0: now), $5 failed, $6 owned here, $7 this daemon, $8 lease seconds,
// $9 keys to remove.
constexpr const char* kPgBatchSql = R"sql(
WITH v AS (
  SELECT * FROM unnest($1::bigint[], $2::text[], $3::text[], $4::bigint[], $5::bool[],
                       $6::bool[]) AS v(key, payload, needs, due, failed, own)),
put AS (
  INSERT INTO qznotes_requests AS r
    (key, payload, failed, owner, lease_until, due, needs, accepted_by, updated)
  SELECT key, decode(payload, 'hex'), failed,
         CASE WHEN own THEN $7 END,
         CASE WHEN own THEN now() + make_interval(secs => $8) END,
         CASE WHEN due > 0 THEN to_timestamp(due / 1000.0) ELSE now() END,
         CASE WHEN needs = '' THEN '{}'::text[] ELSE string_to_array(needs, ',') END,
         $7, now()
  FROM v
  ON CONFLICT (key) DO UPDATE SET
    payload = EXCLUDED.payload, failed = EXCLUDED.failed, owner = EXCLUDED.owner,
    lease_until = EXCLUDED.lease_until, due = EXCLUDED.due, needs = EXCLUDED.needs,
    updated = now()
  WHERE r.owner IS NULL OR r.owner = $7 OR r.lease_until < now()
  RETURNING r.key, r.owner IS NOT NULL AS owned),
gone AS (
  DELETE FROM qznotes_requests
  WHERE key = ANY($9::bigint[]) AND (owner = $7 OR owner IS NULL)
  RETURNING key)
SELECT key, owned FROM put
)sql";

// $1 this daemon, $2 keys it holds, $3 lease seconds, $4 serves, $5 host,
// $6 pid. Answers the keys still this daemon's.
constexpr const char* kPgRenewSql = R"sql(
WITH r AS (
  UPDATE qznotes_requests SET lease_until = now() + make_interval(secs => $3)
  WHERE owner = $1 AND key = ANY($2::bigint[])
  RETURNING key),
d AS (
  INSERT INTO qznotes_daemons (name, serves, seen, host, pid)
  VALUES ($1, $4::text[], now(), $5, $6::int)
  ON CONFLICT (name) DO UPDATE SET
    serves = EXCLUDED.serves, seen = now(), host = EXCLUDED.host, pid = EXCLUDED.pid)
SELECT key FROM r
)sql";

// $1 this daemon, $2 serves, $3 lease seconds, $4 claim ahead (s), $5 at
// most (NULL: all), $6 a start taking over: due or not, with this daemon's
// own rows of a run before. Rows held by a live daemon or that it cannot
// send are skipped, and so are rows another claim has locked right now.
constexpr const char* kPgClaimSql = R"sql(
WITH c AS (
  SELECT key FROM qznotes_requests
  WHERE NOT failed AND (owner IS NULL OR lease_until < now() OR ($6 AND owner = $1))
    AND needs <@ $2::text[]
    AND ($6 OR due <= now() + make_interval(secs => $4))
  ORDER BY due LIMIT $5
  FOR UPDATE SKIP LOCKED)
UPDATE qznotes_requests r
SET owner = $1, lease_until = now() + make_interval(secs => $3), updated = now()
FROM c WHERE r.key = c.key
RETURNING r.key, r.payload, r.accepted_by
)sql";

// $1 this daemon, $2 serves. Milliseconds (rounded up) until the first
// lease of another daemon on a row this one may claim runs out; NULL for none.
constexpr const char* kPgNextLeaseEndSql = R"sql(
SELECT ceil(extract(epoch FROM min(lease_until) - now()) * 1000)::bigint FROM qznotes_requests
WHERE NOT failed AND owner <> $1 AND lease_until >= now() AND needs <@ $2::text[]
)sql";

constexpr const char* kPgFailedSql =
    "SELECT key, payload FROM qznotes_requests WHERE failed ORDER BY key";

constexpr auto kPgBackoffFirst = std::chrono::milliseconds(250);
constexpr auto kPgBackoffMost = std::chrono::milliseconds(5000);
constexpr auto kPgRemoveDelay = std::chrono::milliseconds(10);

std::string PgHostName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

std::string JoinKeys(const std::vector<uint64_t>& keys) {
  std::string literal = "{";
  for (uint64_t key : keys) {
    if (literal.size() > 1) literal += ',';
    literal += std::to_string(key);
  }
  return literal + "}";
}

template <typename Items, typename Text>
std::string PgArrayOf(const Items& items, Text text) {
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (const auto& item : items) texts.push_back(text(item));
  return PgTextArray(texts);
}

std::vector<std::string> SplitNeeds(const std::string& joined) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < joined.size()) {
    const size_t comma = std::min(joined.find(',', start), joined.size());
    parts.push_back(joined.substr(start, comma - start));
    start = comma + 1;
  }
  return parts;
}

}  // namespace

std::string PgJournal::WithoutPassword(const std::string& url) {
  std::string out = url;
  // postgresql://user:secret@host/… keeps user@host.
  const size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    const size_t authority = scheme + 3;
    const size_t end = std::min(out.find('/', authority), out.size());
    const size_t at = out.rfind('@', end);
    if (at != std::string::npos && at >= authority) {
      const size_t colon = out.find(':', authority);
      if (colon < at) out.erase(colon, at - colon);
    }
  }
  // password=… as a keyword or a URL parameter.
  for (size_t at = out.find("password="); at != std::string::npos; at = out.find("password=")) {
    const size_t end = std::min(out.find_first_of(" &", at), out.size());
    out.erase(at, end - at + (end < out.size() ? 1 : 0));
  }
  while (!out.empty() && (out.back() == '&' || out.back() == ' ' || out.back() == '?'))
    out.pop_back();
  return out;
}

PgJournal::PgJournal(Made, std::string url, Options options)
    : url_(std::move(url)), where_(WithoutPassword(url_)), options_(std::move(options)) {
  if (options_.name.empty()) options_.name = PgHostName() + ":" + std::to_string(getpid());
}

std::unique_ptr<PgJournal> PgJournal::Open(const std::string& url, Options options,
                                           Status& status) {
  auto journal = std::make_unique<PgJournal>(Made{}, url, std::move(options));
  Status connected;
  journal->query_link_.connection = PgConnection::Open(url, connected);
  if (!journal->query_link_.connection) {
    status = Status::IoError("cannot reach the journal database " + journal->where_ + ": " +
                             connected.message());
    return nullptr;
  }
  status = journal->Migrate();
  if (!status.ok()) return nullptr;
  if (!journal->Renew()) {
    status = Status::IoError("cannot enter " + journal->options_.name + " in the fleet of " +
                             journal->where_);
    return nullptr;
  }
  journal->writer_ = std::thread([j = journal.get()] { j->WriterLoop(); });
  journal->renewer_ = std::thread([j = journal.get()] { j->LeaseLoop(); });
  return journal;
}

PgJournal::~PgJournal() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_writer_.notify_all();
  wake_lease_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (renewer_.joinable()) renewer_.join();
}

Status PgJournal::Migrate() {
  PgConnection& db = *query_link_.connection;
  // The lock is the session's: a daemon that dies while migrating frees it.
  if (PgResult locked = db.Exec(kPgSchemaLockSql); !locked.ok())
    return Status::IoError("cannot lock the journal schema of " + where_ + ": " + locked.error());
  Status status;
  const size_t known = std::size(kPgMigrations);
  PgResult version = db.Exec(
      "CREATE TABLE IF NOT EXISTS qznotes_schema (version int PRIMARY KEY);"
      "SELECT coalesce(max(version), 0) FROM qznotes_schema");
  if (!version.ok()) {
    status =
        Status::IoError("cannot read the journal schema of " + where_ + ": " + version.error());
  } else if (static_cast<size_t>(version.Int(0, 0)) > known) {
    status = Status::InvalidArgument("the journal schema of " + where_ + " is version " +
                                     version.value(0, 0) + ", newer than this daemon's " +
                                     std::to_string(known));
  }
  for (size_t i = status.ok() ? version.Int(0, 0) : known; i < known; ++i) {
    PgResult applied =
        db.Exec(std::string("BEGIN;") + kPgMigrations[i] + ";INSERT INTO qznotes_schema VALUES (" +
                std::to_string(i + 1) + ");COMMIT");
    if (!applied.ok()) {
      db.Exec("ROLLBACK");
      status = Status::IoError("cannot bring the journal schema of " + where_ + " to version " +
                               std::to_string(i + 1) + ": " + applied.error());
      break;
    }
  }
  db.Exec(kPgSchemaUnlockSql);
  return status;
}

bool PgJournal::Connect(Link& link) const {
  Status status;
  link.connection = PgConnection::Open(url_, status);
  if (link.connection) {
    link.backoff = std::chrono::milliseconds(0);
    return true;
  }
  link.backoff = std::clamp(link.backoff * 2, kPgBackoffFirst, kPgBackoffMost);
  link.retry_at = std::chrono::steady_clock::now() + link.backoff;
  Reachable(false, status.message());
  return false;
}

PgResult PgJournal::Run(Link& link, const std::function<PgResult(PgConnection&)>& statement) const {
  const bool had = link.connection && link.connection->Connected();
  if (!had) {
    if (std::chrono::steady_clock::now() < link.retry_at)
      return PgResult(nullptr, "the journal database is out of reach");
    if (!Connect(link)) return PgResult(nullptr, "the journal database is out of reach");
  }
  PgResult result = statement(*link.connection);
  // A connection the server cut (a restart) is made again at once, once.
  if (!result.ok() && !link.connection->Connected()) {
    const std::string why = result.error();
    link.connection.reset();
    if (had && Connect(link)) result = statement(*link.connection);
    if (!result.ok() && (!link.connection || !link.connection->Connected())) {
      Reachable(false, why);
      return result;
    }
  }
  if (result.ok()) {
    Reachable(true, {});
  } else {
    ReportFailure("journal: " + where_ + ": " + result.error());
  }
  return result;
}

void PgJournal::Reachable(bool reachable, const std::string& why) const {
  {
    std::lock_guard lock(report_mutex_);
    if (reachable_ == reachable) return;
    reachable_ = reachable;
  }
  ReportFailure(reachable ? "journal: database " + where_ + " is reachable again"
                          : "journal: database " + where_ + " is out of reach: " + why);
}

void PgJournal::ReportFailure(std::string_view line) const {
  if (options_.report) options_.report(line);
}

PgResult PgJournal::Query(const std::string& sql,
                          std::vector<std::optional<std::string>> params) const {
  std::lock_guard lock(query_mutex_);
  return Run(query_link_, [&](PgConnection& db) { return db.ExecParams(sql, params); });
}

std::string PgJournal::ServesArray() const {
  return PgTextArray(std::vector<std::string>(options_.serves.begin(), options_.serves.end()));
}

uint64_t PgJournal::NewKey() {
  std::lock_guard lock(query_mutex_);
  if (keys_left_ == 0) {
    PgResult block = Run(
        query_link_, [](PgConnection& db) { return db.Exec("SELECT nextval('qznotes_keys')"); });
    if (!block.ok() || block.Int(0, 0) <= 0) return 0;
    next_key_ = static_cast<uint64_t>(block.Int(0, 0));
    keys_left_ = kPgKeyBlock;
  }
  --keys_left_;
  return next_key_++;
}

bool PgJournal::Put(uint64_t key, std::string_view payload) {
  try {
    return PutRecord(key, payload, DecodeRequest(payload));
  } catch (const std::exception&) {
    // Bytes no daemon can read: kept here, due now, for whoever lists them.
    if (key == 0) return false;
    Op op{.kind = OpKind::kPut, .key = key, .payload_hex = PgHex(payload)};
    return Submit(op);
  }
}

bool PgJournal::PutRecord(uint64_t key, std::string_view payload, const RequestRecord& record) {
  if (key == 0) return false;
  Op op{.kind = OpKind::kPut,
        .key = key,
        .payload_hex = PgHex(payload),
        .due_unix_ms = record.next_try_unix_ms};
  if (options_.needs)
    for (const std::string& need : options_.needs(record)) {
      if (!op.needs.empty()) op.needs += ',';
      op.needs += need;
      op.own = op.own && options_.serves.contains(need);
    }
  return Submit(op);
}

bool PgJournal::PutFailed(uint64_t key, std::string_view payload) {
  if (key == 0) return false;
  Op op{.kind = OpKind::kPutFailed, .key = key, .payload_hex = PgHex(payload)};
  op.own = false;
  return Submit(op);
}

bool PgJournal::Remove(uint64_t key) {
  if (keep_everything_) return true;
  {
    // Written with the next batch, not waited for: the next put's commit
    // carries it.
    std::lock_guard lock(mutex_);
    if (removing_.empty()) {
      removing_since_ = std::chrono::steady_clock::now();
      // A writer asleep with nothing to do learns when this one is due.
      wake_writer_.notify_one();
    }
    removing_.push_back(key);
  }
  std::lock_guard lock(report_mutex_);
  return reachable_;
}

bool PgJournal::Submit(Op& op) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  pending_.push_back(&op);
  wake_writer_.notify_one();
  written_.wait(lock, [&] { return op.outcome != Outcome::kWaiting; });
  return op.outcome == Outcome::kOwned || op.outcome == Outcome::kLeft;
}

void PgJournal::WriterLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Removals wait a little for a put's commit to carry them.
    const auto now = std::chrono::steady_clock::now();
    const bool removals_due =
        !removing_.empty() && (stopping_ || now >= removing_since_ + kPgRemoveDelay);
    const bool retry_due = !unremoved_.empty() && now >= retry_removes_at_;
    if (pending_.empty() && !removals_due && !retry_due) {
      if (stopping_ && removing_.empty()) break;
      auto until = std::chrono::steady_clock::time_point::max();
      if (!unremoved_.empty()) until = retry_removes_at_;
      if (!removing_.empty()) until = std::min(until, removing_since_ + kPgRemoveDelay);
      wake_writer_.wait_until(lock, until);
      continue;
    }
    std::vector<Op*> batch = std::exchange(pending_, {});
    // Removals that failed before go first, with whatever is waiting.
    std::vector<uint64_t> removes;
    if (retry_due || !batch.empty()) removes.assign(unremoved_.begin(), unremoved_.end());
    removes.insert(removes.end(), removing_.begin(), removing_.end());
    removing_.clear();
    lock.unlock();
    WriteBatch(batch, removes);
    lock.lock();
    written_.notify_all();
  }
  // The last chance for removals the database did not take.
  std::vector<uint64_t> removes(unremoved_.begin(), unremoved_.end());
  if (removes.empty()) return;
  lock.unlock();
  std::vector<Op*> none;
  WriteBatch(none, removes);
}

void PgJournal::WriteBatch(std::vector<Op*>& batch, const std::vector<uint64_t>& removing) {
  // The last put of each key is written; earlier ones share its outcome.
  std::map<uint64_t, Op*> last;
  for (Op* op : batch) last[op->key] = op;
  std::vector<Op*> puts;
  for (auto& entry : last) puts.push_back(entry.second);
  // A put supersedes a removal of its key in the same batch (a slot puts
  // again under the key it cleared).
  std::vector<uint64_t> removes;
  for (uint64_t key : removing)
    if (!last.contains(key)) removes.push_back(key);
  std::sort(removes.begin(), removes.end());
  removes.erase(std::unique(removes.begin(), removes.end()), removes.end());

  const auto text = [](const auto& value) { return std::to_string(value); };
  PgParams params = {
      PgArrayOf(puts, [&](const Op* op) { return text(op->key); }),
      PgArrayOf(puts, [](const Op* op) { return op->payload_hex; }),
      PgArrayOf(puts, [](const Op* op) { return op->needs; }),
      PgArrayOf(puts, [&](const Op* op) { return text(op->due_unix_ms); }),
      PgArrayOf(puts, [](const Op* op) { return op->kind == OpKind::kPutFailed ? "t" : "f"; }),
      PgArrayOf(puts, [](const Op* op) { return op->own ? "t" : "f"; }),
      options_.name,
      LeaseSeconds(),
      JoinKeys(removes)};
  PgResult result = Run(write_link_, [&](PgConnection& db) {
    return db.ExecPrepared("qz_batch", kPgBatchSql, params);
  });

  std::unordered_map<uint64_t, bool> put_owned;
  for (int row = 0; row < result.rows(); ++row)
    put_owned[static_cast<uint64_t>(result.Int(row, 0))] = result.value(row, 1) == "t";

  std::lock_guard lock(mutex_);
  for (const Op* op : puts) unremoved_.erase(op->key);
  if (!result.ok()) {
    const bool first = unremoved_.empty();
    unremoved_.insert(removes.begin(), removes.end());
    if (!unremoved_.empty()) {
      retry_backoff_ = first ? kPgBackoffFirst : std::min(retry_backoff_ * 2, kPgBackoffMost);
      retry_removes_at_ = std::chrono::steady_clock::now() + retry_backoff_;
    }
  } else {
    for (uint64_t key : removes) {
      unremoved_.erase(key);
      held_.erase(key);
      left_.erase(key);
      elsewhere_.erase(key);
    }
    for (Op* op : puts) {
      const auto found = put_owned.find(op->key);
      if (found == put_owned.end()) {
        held_.erase(op->key);
      } else if (found->second) {
        held_[op->key] = ++hold_stamp_;
        left_.erase(op->key);
      } else {
        held_.erase(op->key);
        if (op->kind == OpKind::kPut) left_.insert(op->key);
      }
    }
  }
  for (Op* op : batch) {
    const auto found = put_owned.find(op->key);
    op->outcome = !result.ok()               ? Outcome::kNotWritten
                  : found == put_owned.end() ? Outcome::kRefused
                  : found->second            ? Outcome::kOwned
                                             : Outcome::kLeft;
  }
}

void PgJournal::LeaseLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_lease_.wait_for(lock, std::chrono::milliseconds(options_.lease) / 3);
    if (stopping_ || keep_everything_) continue;
    lock.unlock();
    Renew();
    lock.lock();
  }
}

bool PgJournal::Renew() {
  const auto sent = std::chrono::steady_clock::now();
  std::unordered_map<uint64_t, uint64_t> held;
  {
    std::lock_guard lock(mutex_);
    held = held_;
  }
  std::vector<uint64_t> keys;
  keys.reserve(held.size());
  for (const auto& entry : held) keys.push_back(entry.first);
  PgResult renewed = Query(kPgRenewSql, {options_.name, JoinKeys(keys), LeaseSeconds(),
                                         ServesArray(), PgHostName(), std::to_string(getpid())});
  if (!renewed.ok()) return false;
  std::unordered_set<uint64_t> still;
  for (int row = 0; row < renewed.rows(); ++row)
    still.insert(static_cast<uint64_t>(renewed.Int(row, 0)));
  std::lock_guard lock(mutex_);
  renewed_at_ = sent;
  // A key another daemon took meanwhile is no longer this daemon's.
  for (const auto& [key, stamp] : held) {
    const auto now_held = held_.find(key);
    if (!still.contains(key) && now_held != held_.end() && now_held->second == stamp)
      held_.erase(now_held);
  }
  return true;
}

void PgJournal::KeepEverything() {
  keep_everything_ = true;
  {
    std::lock_guard lock(mutex_);
    held_.clear();
  }
  Query("UPDATE qznotes_requests SET owner = NULL, lease_until = NULL WHERE owner = $1",
        {options_.name});
}

bool PgJournal::StillHolds(uint64_t key) {
  {
    std::lock_guard lock(mutex_);
    if (!held_.contains(key)) return false;
    // Renewed within two thirds of the lease: it runs a third longer yet.
    if (std::chrono::steady_clock::now() - renewed_at_ <
        std::chrono::milliseconds(options_.lease) * 2 / 3)
      return true;
  }
  PgResult asked =
      Query("SELECT 1 FROM qznotes_requests WHERE key = $1 AND owner = $2 AND lease_until > now()",
            {std::to_string(key), options_.name});
  return asked.rows() == 1;
}

bool PgJournal::AcceptedElsewhere(uint64_t key) const {
  std::lock_guard lock(mutex_);
  return elsewhere_.contains(key);
}

bool PgJournal::WaitsHere(uint64_t key) const {
  std::lock_guard lock(mutex_);
  return !left_.contains(key);
}

std::vector<PgJournal::Leftover> PgJournal::ClaimRows(PgParams params) {
  PgResult claimed = Query(kPgClaimSql, std::move(params));
  std::vector<Leftover> rows;
  std::lock_guard lock(mutex_);
  for (int row = 0; row < claimed.rows(); ++row) {
    const uint64_t key = static_cast<uint64_t>(claimed.Int(row, 0));
    // One this daemon runs already (its lease had run out) is not run twice.
    const bool running = held_.contains(key);
    held_[key] = ++hold_stamp_;
    if (running) continue;
    left_.erase(key);
    if (claimed.value(row, 2) != options_.name) elsewhere_.insert(key);
    rows.emplace_back(key, claimed.Bytes(row, 1));
  }
  return rows;
}

std::vector<PgJournal::Leftover> PgJournal::Claim(size_t at_most) {
  if (at_most == 0 || keep_everything_) return {};
  const double ahead_s = std::chrono::duration<double>(options_.claim_ahead).count();
  return ClaimRows({options_.name, ServesArray(), LeaseSeconds(), std::to_string(ahead_s),
                    std::to_string(at_most), "f"});
}

std::optional<std::chrono::milliseconds> PgJournal::NextLeaseEnd() {
  if (keep_everything_) return std::nullopt;
  PgResult next = Query(kPgNextLeaseEndSql, {options_.name, ServesArray()});
  if (next.rows() != 1 || next.value(0, 0).empty()) return std::nullopt;
  return std::chrono::milliseconds(std::max<int64_t>(0, next.Int(0, 0)));
}

std::vector<PgJournal::Leftover> PgJournal::TakeOverEarlierRuns() {
  std::vector<Leftover> rows =
      ClaimRows({options_.name, ServesArray(), LeaseSeconds(), "0", std::nullopt, "t"});
  std::vector<Leftover> failed = Failed();
  rows.insert(rows.end(), std::make_move_iterator(failed.begin()),
              std::make_move_iterator(failed.end()));
  return rows;
}

size_t PgJournal::LiveCount() const {
  PgResult counted = Query("SELECT count(*) FROM qznotes_requests WHERE NOT failed", {});
  std::lock_guard lock(query_mutex_);
  if (counted.ok()) live_count_ = static_cast<size_t>(counted.Int(0, 0));
  return live_count_;
}

size_t PgJournal::FailedCount() const {
  PgResult counted = Query("SELECT count(*) FROM qznotes_requests WHERE failed", {});
  std::lock_guard lock(query_mutex_);
  if (counted.ok()) failed_count_ = static_cast<size_t>(counted.Int(0, 0));
  return failed_count_;
}

std::vector<PgJournal::Leftover> PgJournal::Failed() const {
  PgResult listed = Query(kPgFailedSql, {});
  std::vector<Leftover> rows;
  for (int row = 0; row < listed.rows(); ++row)
    rows.emplace_back(static_cast<uint64_t>(listed.Int(row, 0)), listed.Bytes(row, 1));
  return rows;
}

std::vector<FleetDaemon> PgJournal::Daemons() const {
  PgResult listed = Query(
      "SELECT name, array_to_string(serves, ','), "
      "(extract(epoch FROM seen) * 1000)::bigint, seen > now() - make_interval(secs => $1), "
      "(SELECT count(*) FROM qznotes_requests r WHERE NOT r.failed AND r.owner = d.name "
      "AND r.lease_until > now()) "
      "FROM qznotes_daemons d ORDER BY name",
      {LeaseSeconds()});
  std::vector<FleetDaemon> daemons;
  for (int row = 0; row < listed.rows(); ++row)
    daemons.push_back({listed.value(row, 0), SplitNeeds(listed.value(row, 1)), listed.Int(row, 2),
                       listed.value(row, 3) == "t", static_cast<uint32_t>(listed.Int(row, 4))});
  return daemons;
}

size_t PgJournal::Unclaimable() const {
  PgResult counted = Query(
      "SELECT count(*) FROM qznotes_requests r "
      "WHERE NOT failed AND due < now() - make_interval(secs => $1) "
      "AND NOT EXISTS (SELECT 1 FROM qznotes_daemons d "
      "WHERE d.seen > now() - make_interval(secs => $1) AND r.needs <@ d.serves)",
      {LeaseSeconds()});
  return static_cast<size_t>(counted.Int(0, 0));
}

std::optional<std::string> PgJournal::Holder(uint64_t key) const {
  PgResult held = Query(
      "SELECT owner FROM qznotes_requests WHERE key = $1 AND owner IS NOT NULL "
      "AND lease_until > now()",
      {std::to_string(key)});
  if (held.rows() != 1) return std::nullopt;
  return held.value(0, 0);
}

}  // namespace qz
