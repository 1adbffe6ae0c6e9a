// The fleet's journal against a throwaway PostgreSQL cluster: several
// PgJournal instances on one database stand for daemons of a fleet.
#include "dispatch/pg_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/child_process.h"
#include "support/pg_cluster.h"

namespace qz {
namespace {

using testing::Eventually;
using testing::PgCluster;
using Leftovers = std::vector<JournalStore::Leftover>;
constexpr std::chrono::seconds kPgTestWait{20};

class PgJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PgCluster::Available()) GTEST_SKIP() << "PostgreSQL 15 is not installed (or no setpriv)";
    ASSERT_TRUE(cluster_.Start()) << cluster_.log();
  }

  // A daemon `name` serving `serves`; a try needs the profile its record names.
  std::unique_ptr<PgJournal> Daemon(const std::string& name,
                                    std::set<std::string> serves = {"mail"}) {
    PgJournal::Options options{.name = name, .lease = std::chrono::seconds(2), .serves = serves};
    options.needs = [](const RequestRecord& r) {
      return r.mstrProfile.empty() ? std::vector<std::string>{} : std::vector{r.mstrProfile};
    };
    options.report = [](std::string_view) {};
    Status status;
    auto journal = PgJournal::Open(cluster_.url(), options, status);
    EXPECT_TRUE(journal) << status;
    return journal;
  }
  static std::string Payload(const std::string& id, const std::string& needs = "") {
    RequestRecord record;
    record.mstrTestID = id;
    record.mstrProfile = needs;
    return EncodeRequest(record);
  }
  PgResult Sql(const std::string& sql) {
    Status status;
    auto db = PgConnection::Open(cluster_.conninfo(), status);
    return db ? db->Exec(sql) : PgResult(nullptr, status.message());
  }

  PgCluster cluster_;
};

TEST(PgJournalAddressTest, PasswordsStayOutOfTheDaemonsLines) {
  const struct {
    std::string url, shown;
  } cases[] = {
      {"postgresql://qz:secret@db.example/qznotes", "postgresql://qz@db.example/qznotes"},
      {"postgresql:///qznotes?host=/run/pg&password=secret&user=qz",
       "postgresql:///qznotes?host=/run/pg&user=qz"},
      {"host=/run/pg password=secret dbname=qznotes", "host=/run/pg dbname=qznotes"},
  };
  for (const auto& c : cases) EXPECT_EQ(PgJournal::WithoutPassword(c.url), c.shown) << c.url;
}

// How the owner of a try goes away: it stops (its renewals stop), or its
// lease lapses while it still runs (a network cut longer than the lease).
TEST_F(PgJournalTest, TryPassesToOneDaemonOnlyOnceItsOwnersLeaseRunsOut) {
  for (const bool owner_stops : {true, false}) {
    SCOPED_TRACE(owner_stops ? "owner stops" : "owner's lease lapses");
    const std::string a_name = owner_stops ? "a1" : "a2";
    auto a = Daemon(a_name), b = Daemon("b"), c = Daemon("c");
    const uint64_t key = a->NewKey();
    ASSERT_TRUE(a->Put(key, Payload("t1")));
    EXPECT_TRUE(b->Claim(10).empty() && c->Claim(10).empty());
    // Others may claim it once a's lease (2 s, renewed) ends; a has none to wait for.
    EXPECT_THAT(b->NextLeaseEnd(), ::testing::Optional(::testing::Le(std::chrono::seconds(2))));
    EXPECT_EQ(a->NextLeaseEnd(), std::nullopt);
    if (owner_stops) a.reset();
    Leftovers claimed;
    ASSERT_TRUE(Eventually(
        [&] {
          // Lapsed just now, before the owner's next renewal.
          if (a) Sql("UPDATE qznotes_requests SET lease_until = now() - interval '1 s'");
          return !(claimed = b->Claim(10)).empty();
        },
        kPgTestWait));
    EXPECT_EQ(claimed, (Leftovers{{key, Payload("t1")}}));
    EXPECT_TRUE(b->AcceptedElsewhere(key));
    EXPECT_TRUE(b->Claim(10).empty() && c->Claim(10).empty());
    // The one it went from (or a new run of it) may no longer change it.
    if (!a) a = Daemon(a_name);
    a->Remove(key);
    ASSERT_TRUE(a->Put(a->NewKey(), Payload("t2")));  // its commit carries the removal
    EXPECT_EQ(a->Holder(key), "b");
    EXPECT_FALSE(a->Put(key, Payload("t1 again")));
    EXPECT_FALSE(a->StillHolds(key));
    EXPECT_TRUE(b->StillHolds(key));
    Sql("DELETE FROM qznotes_requests");  // the next row starts empty
  }
}

TEST_F(PgJournalTest, TryNeedingWhatThisDaemonLacksIsLeftToOneThatServesIt) {
  auto mail = Daemon("mail-only", {"mail"}), pager = Daemon("pager-1", {"1"});
  const struct {
    std::string needs;
    bool waits_here;
    const char* claimed_by;  // of the two that did not write it
  } cases[] = {{"mail", true, nullptr}, {"1", false, "pager-1"}, {"2", false, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.needs);
    const uint64_t key = mail->NewKey();
    ASSERT_TRUE(mail->Put(key, Payload("t", c.needs)));
    EXPECT_EQ(mail->WaitsHere(key), c.waits_here);
    EXPECT_TRUE(mail->Claim(10).empty());
    const Leftovers claimed = pager->Claim(10);
    EXPECT_EQ(claimed.size(), c.claimed_by ? 1u : 0u);
    EXPECT_EQ(mail->Holder(key), c.claimed_by   ? std::optional<std::string>(c.claimed_by)
                                 : c.waits_here ? std::optional<std::string>("mail-only")
                                                : std::nullopt);
  }
  // Once long due, the try nobody serves is counted, and only that one.
  ASSERT_TRUE(Sql("UPDATE qznotes_requests SET due = now() - interval '1 hour'").ok());
  EXPECT_EQ(pager->Unclaimable(), 1u);
  // Its own try, one it does not serve, one nobody holds: no lease to wait for.
  EXPECT_EQ(mail->NextLeaseEnd(), std::nullopt);
  const std::vector<FleetDaemon> fleet = mail->Daemons();
  ASSERT_EQ(fleet.size(), 2u);
  // Each holds the one try it wrote or claimed; the one nobody serves is nobody's.
  EXPECT_EQ(std::pair(fleet[0].holds, fleet[1].holds), std::pair(1u, 1u));
}

// Two daemons start together (the schema is migrated once) and put from
// threads of their own at once: every put is kept, and what they keep
// passes on at once to the next.
TEST_F(PgJournalTest, ConcurrentStartsAndPutsAreAllDurableAndKeptEntriesPassOnAtOnce) {
  std::unique_ptr<PgJournal> daemons[2];
  std::thread racing([&] { daemons[0] = Daemon("a"); });
  daemons[1] = Daemon("b");
  racing.join();
  ASSERT_TRUE(daemons[0] && daemons[1]);
  PgResult versions = Sql("SELECT count(*), min(version), max(version) FROM qznotes_schema");
  EXPECT_EQ(versions.value(0, 1), "1");
  EXPECT_EQ(versions.value(0, 0), versions.value(0, 2));
  std::vector<std::thread> threads;
  std::mutex mutex;
  Leftovers put;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      PgJournal& daemon = *daemons[t % 2];
      for (int i = 0; i < 40; ++i) {
        const uint64_t key = daemon.NewKey();
        const std::string payload = Payload(std::to_string(t) + "/" + std::to_string(i));
        if (!daemon.Put(key, payload)) continue;
        std::lock_guard lock(mutex);
        put.emplace_back(key, payload);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(put.size(), 320u);
  for (auto& daemon : daemons) daemon->KeepEverything();  // released: no lease to wait for
  Leftovers taken = Daemon("c")->TakeOverEarlierRuns();
  std::sort(put.begin(), put.end());
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, put);  // keys of both daemons, none given twice
}

}  // namespace
}  // namespace qz
