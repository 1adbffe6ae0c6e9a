// The daemon on a system-type bus with the packaged policy, called by root
// and by the outsider `nobody`: what each may call, what nobody reads of the
// secrets in the settings, which SMTP servers its requests may name, that
// its stalled deliveries leave apartments for root's, that its connections
// together are held to its limits, and that it can
// neither open nor lock the files the daemon writes.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "cli_runner.h"
#include "daemon_harness.h"
#include "platform/file_lock.h"
#include "platform/unique_fd.h"
#include "support/smtp_sink.h"
#include "support/unix_user.h"

namespace qz::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

void ReplaceLines(const std::filesystem::path& file, const std::string& pattern,
                  const std::string& line) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::ofstream(file, std::ios::binary)
      << std::regex_replace(text, std::regex("^" + pattern + "$", std::regex::multiline), line);
}

class SystemBusOutsider : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanSwitchUsers() || !nobody_) GTEST_SKIP() << "needs root, setpriv and the user nobody";
  }

  // The daemon serving the bus, with `mail` appended to QzNotes.ini.
  void Start(const std::string& mail = "", std::vector<std::string> options = {}) {
    std::ofstream(folder_.path() / "QzNotes.ini", std::ios::app) << mail;
    options.insert(options.begin(), {"--system", "--linger", "60"});
    daemon_.emplace(bus_, folder_.path(), options);
  }
  // The client, as `user`, on the bus.
  CliProcess Cli(const UnixUser& user, std::vector<std::string> args) const {
    args.insert(args.begin(), {"--address", bus_.address()});
    return CliProcess(args, user);
  }
  // `method` of `interface` at `path`, called with gdbus as `user`.
  CliResult Gdbus(const UnixUser& user, const std::string& method, std::vector<std::string> args,
                  const std::string& path = kRoot, const char* interface = kNotify) const {
    args.insert(args.begin(),
                {"call", "--address", bus_.address(), "--dest", kName, "--object-path", path,
                 "--method", std::string(interface) + "." + method});
    return RunAs(user, "/usr/bin/gdbus", args);
  }
  // nobody's client sending one mail through `tarpit`, holding its object.
  CliProcess Stuck(const SmtpSink& tarpit) const {
    return Cli(*nobody_, {"send", "-m", "x", "-e", "ops@example.test", "-s", "stuck", "--from",
                          "qz@example.test", "--smtp-server", tarpit.server(), "--prefer-smtp",
                          "--hold", "120"});
  }
  // SendMessageCallBackEx with one mail through `server`.
  CliResult SendMail(const UnixUser& user, const std::string& server) const {
    return Gdbus(user, "SendMessageCallBackEx",
                 {"<[<[<'x'>]>]>", "<[<[<[<'ops@example.test'>]>]>]>", "<byte 0>",
                  "<[<'subject'>, <'qz@example.test'>, <''>, <'" + server + "'>, <'True'>]>",
                  "<''>", "'mail-1'"});
  }

  // Lets root's test connections own a name for callbacks.
  static std::string HooksPolicy(const ProgramFolder& folder) {
    std::ofstream(folder.path() / "hooks.conf")
        << "<busconfig><policy user=\"root\"><allow own=\"org.example.RootHooks\"/></policy>"
           "</busconfig>\n";
    return (folder.path() / "hooks.conf").string();
  }

  const std::optional<UnixUser> nobody_ = FindUser("nobody"), root_ = FindUser("root");
  ProgramFolder folder_, policies_{false};
  PrivateBus bus_{SystemType{{std::string(QZ_SOURCE_DIR) + "/packaging/org.qznotes.QzNotes.conf",
                              HooksPolicy(policies_)}}};
  std::optional<Daemon> daemon_;
};

// Only root changes settings and hears Delivered (it names every user's
// requests); nobody, through the client or a bare D-Bus tool, cannot touch
// root's objects nor have root called back; any connection of root's may.
// The bus's own refusal names the group that would let a call through; an
// outsider waiting for its own request hears why it failed; nobody reads
// the settings with their secrets blanked, and names only allowed SMTP
// servers.
TEST_F(SystemBusOutsider, WhatRootAndNobodyMayDo) {
  ReplaceLines(folder_.path() / "QzNotes.ini", "Header=", "Header=Authorization: Bearer s3cret");
  ReplaceLines(folder_.path() / "QzNotes.ini", "0=.*", "0=relay smtp://ops:pw0rd@relay.test");
  ReplaceLines(folder_.path() / "QzSMS.ini", "Header=", "Header=X-Token: t0ken");
  Start("\n[Mail]\nAllowedServers = localhost:2527, 127.0.0.1:2525\n");

  const std::tuple<const UnixUser&, std::vector<std::string>, int, const char*> cases[] = {
      // user, client command line, exit status, in stdout for 0 and stderr otherwise
      {*root_, {"call", "gblnSetSettings", R"(["from-root", "", "", "0"])"}, 0, "True"},
      {*nobody_, {"call", "gblnSetSettings", R"(["from-nobody", "", "", "0"])"}, 2, "Rejected"},
      {*nobody_, {"call", "0x6003000C", R"(["from-nobody", "", "", "0"])"}, 2, "Rejected"},
      {*nobody_, {"settings", "get", "terminal-short"}, 0, "Number=from-root"},
      {*root_, {"journal", "clear", "--failed"}, 0, "dropped 0 failed requests"},
      {*nobody_, {"journal", "retry", "--all"}, 2, "Rejected"},
      {*nobody_,
       {"settings", "set", "Default", "Index=1"},
       2,
       "Rejected send message[^$]*\nqznotes: hint: the bus lets only root and members of the "
       "group qznotes make this call; an administrator adds you with `usermod -aG qznotes USER`"},
      {*nobody_,
       {"send", "--wait", "-m", "x", "-p", "555", "--test-id", "own"},
       1,
       "qznotes: group 0: page \\(pager terminal\\) to 555: failed: "},
  };
  for (const auto& [user, args, status, output] : cases) {
    CliResult result = Cli(user, args).Wait();
    EXPECT_EQ(result.status, status) << result.Describe();
    EXPECT_THAT(status == 0 ? result.out : result.err, ContainsRegex(output)) << args[1];
  }
  EXPECT_THAT(Gdbus(*nobody_, "gvarGetSettings", {}).out, HasSubstr("'from-root'"));

  CliProcess outsider = Cli(*nobody_, {"watch", "--count", "1"}),
             insider = Cli(*root_, {"watch", "--count", "1"});
  for (CliProcess* w : {&outsider, &insider})
    ASSERT_TRUE(
        Eventually([&] { return w->ErrSoFar().find("watching") != std::string::npos; }, 30s));
  Client root_client(bus_), other_root(bus_);
  ASSERT_TRUE(root_client.OwnName("org.example.RootHooks"));
  const std::string victim = root_client.Create();
  ASSERT_TRUE(SendRequest(root_client, victim, "job-42").ok());
  for (const auto& [interface, method] :
       {std::pair{kDispatch, "Release"}, {kNotify, "gvarGetSettings"}})
    EXPECT_THAT(Gdbus(*nobody_, method, {}, victim, interface).err,
                HasSubstr("org.freedesktop.DBus.Error.UnknownObject: No such object: " + victim));
  // One-shot calls on the factory path, as such tools make them, naming root.
  for (const std::string& name : {std::string("org.example.RootHooks"), root_client.UniqueName()})
    EXPECT_THAT(Gdbus(*nobody_, "SendMessageCallBack",
                      {"<[<[<'x'>]>]>", "<byte 0>", "<[<[<[<'1'>]>]>]>", "<byte 0>",
                       "('" + name + "', objectpath '/callback')", "'forged'"})
                    .err,
                HasSubstr("org.qznotes.QzNotes.Error.E13"))
        << name;

  EXPECT_TRUE(other_root.Call(victim, kNotify, "gvarGetSettings", nullptr).ok());
  ASSERT_EQ(root_client.WaitForCallbacks(1, 30s).size(), 1u) << daemon_->Log();
  EXPECT_EQ(root_client.WaitForCallbacks(2, 3s).size(), 1u) << "a forged callback came";
  EXPECT_THAT(insider.Wait(60s).out, HasSubstr("job-42: Message Undeliverable"));
  // The bus hands a broadcast to every allowed receiver in one go, so by
  // now the outsider would have it too.
  outsider.Signal(SIGTERM);
  EXPECT_EQ(outsider.Wait(60s).out, "");

  const std::tuple<std::string, std::string, std::vector<std::string>, std::string> reads[] = {
      // method, its argument, secrets, a value read in full by both
      {"gvarGetPagerSettings", "3", {"Bearer s3cret", "password=change-me"}, "/cgi-bin"},
      {"gvarGetPagerSettingsEx", "3", {"t0ken", "password=change-me"}, "'Header='"},
      {"gvarGetPagerSettings", "2", {"ops:pw0rd@"}, "smtp://relay.test"},
      {"gvarGetPagerSettingsEx", "2", {"ops:pw0rd@"}, "smtp://relay.test"},
  };
  for (const auto& [method, arg, secrets, kept] : reads) {
    const CliResult outsider = Gdbus(*nobody_, method, {arg}),
                    insider = Gdbus(*root_, method, {arg});
    ASSERT_EQ(outsider.status + insider.status, 0) << outsider.Describe() << insider.Describe();
    for (const std::string& secret : secrets) {
      EXPECT_THAT(outsider.out, Not(HasSubstr(secret))) << method << " " << arg;
      EXPECT_THAT(insider.out, HasSubstr(secret)) << method << " " << arg;
    }
    EXPECT_THAT(outsider.out, HasSubstr(kept)) << method << " " << arg;
  }
  EXPECT_THAT(daemon_->Log(), HasSubstr("secret values blanked for an outsider"));
  const std::string refused = "org.freedesktop.DBus.Error.AccessDenied: SMTP server ";
  const std::tuple<const UnixUser&, std::string, std::string> mails[] = {
      // user, server named, in the answer
      {*nobody_, "127.0.0.1:2526", refused + "127.0.0.1:2526 is not in [Mail] AllowedServers"},
      {*nobody_, "smtp://u:pw@evil.test", refused + "smtp://evil.test is not in"},
      {*nobody_, "127.0.0.1:2525", "Notes Server: Asynch mode"},
      {*nobody_, "smtp://LOCALHOST:2527", "Notes Server: Asynch mode"},
      {*root_, "127.0.0.1:2526", "Notes Server: Asynch mode"},
  };
  for (const auto& [user, server, answer] : mails) {
    const CliResult result = SendMail(user, server);
    EXPECT_THAT(result.out + result.err, HasSubstr(answer)) << user.name << " " << server;
  }
  EXPECT_THAT(daemon_->Log(), HasSubstr("127.0.0.1:2526 is not in [Mail] AllowedServers"));
}

// Four requests of nobody's stall after DATA; with four apartments nobody's
// objects hold two, so root's object is made and its mail goes out at once.
TEST_F(SystemBusOutsider, StalledDeliveriesOfOneUserLeaveApartmentsForOthers) {
  SmtpSink tarpit({{"--stall-after-data"}}), sink;
  Start("\n[Mail]\nAllowedServers=" + tarpit.server() + "\n", {"--apartments", "4"});
  CliProcess stuck[] = {Stuck(tarpit), Stuck(tarpit), Stuck(tarpit), Stuck(tarpit)};
  ASSERT_GE(tarpit.WaitForMails(2, 30s).size(), 2u) << daemon_->Log();
  // Time for every run that could start to reach the tarpit.
  EXPECT_EQ(tarpit.WaitForMails(4, 3s).size(), 2u)
      << "nobody's deliveries took more than its share";

  Client root(bus_);
  const std::string path = root.Create();
  ASSERT_FALSE(path.empty()) << "root's CreateObject was not answered";
  const std::string server = sink.server();
  Answer sent = root.Call(
      path, kNotify, "SendMessageCallBackEx",
      g_variant_new_parsed("(<[<[<'x'>]>]>, <[<[<[<'root@example.test'>]>]>]>, <byte 0>, "
                           "<[<'urgent'>, <'qz@example.test'>, <''>, <%s>, <'True'>]>, <''>, "
                           "'root-1')",
                           server.c_str()));
  ASSERT_EQ(sent.Text(), "Notes Server: Asynch mode") << sent.Print();
  EXPECT_EQ(sink.WaitForMails(1, 5s).size(), 1u) << daemon_->Log();
}

// Each of nobody's connections stays far below its own limits, but together
// they fill nobody's; root's calls are still answered.
TEST_F(SystemBusOutsider, OneUsersConnectionsTogetherMeetItsLimit) {
  SmtpSink tarpit({{"--stall-after-data"}});
  Start("\n[Mail]\nAllowedServers=" + tarpit.server() + "\n",
        {"--apartments", "8", "--max-user-pending", "4"});
  CliProcess stuck[] = {Stuck(tarpit), Stuck(tarpit), Stuck(tarpit), Stuck(tarpit)};
  // Every one was accepted once its run reached the tarpit.
  ASSERT_EQ(tarpit.WaitForMails(4, 60s).size(), 4u) << daemon_->Log();
  // A one-shot call: a new object of nobody's would wait for a seat.
  EXPECT_THAT(SendMail(*nobody_, tarpit.server()).err,
              HasSubstr("LimitsExceeded: limit max-user-pending (4) exceeded"));
  EXPECT_EQ(Gdbus(*root_, "gvarGetSettings", {}).status, 0) << daemon_->Log();
  EXPECT_THAT(SendMail(*root_, tarpit.server()).out, HasSubstr("Notes Server: Asynch mode"));
}

// Opens the file read-only and holds it locked: flock as the log and
// settings writers once took it, or a read lock on bytes of the shared
// memory as a reader of the database would.
constexpr const char* kHolder = R"(
import fcntl, sys, time
try:
    f = open(sys.argv[1], 'rb')
except OSError as e:
    sys.exit('cannot open: ' + e.strerror)
if sys.argv[2] == 'flock':
    fcntl.flock(f, fcntl.LOCK_EX)
else:
    fcntl.lockf(f, fcntl.LOCK_SH, 0, 0)
print('holding', file=sys.stderr, flush=True)
time.sleep(120)
)";

TEST_F(SystemBusOutsider, NobodyOpensNorLocksWhatTheDaemonWrites) {
  // A folder every user may enter, as the daemon's folder was found.
  fs::permissions(folder_.path(), fs::perms(0755));
  Start();
  Client root(bus_);
  // Each run on a new object, whose log entry is never skipped as a repeat.
  auto failed_run = [&](const char* test_id) {
    const size_t before = root.WaitForCallbacks(0, 0s).size();
    EXPECT_TRUE(SendRequest(root, root.Create(), test_id).ok());
    return root.WaitForCallbacks(before + 1, 60s).size() == before + 1;
  };
  auto write = [&](const std::string& path, const char* interface, const char* method,
                   const char* args) {
    return root.Call(path, interface, method, g_variant_new_parsed(args), 30000).Print();
  };
  auto settings_write = [&] {
    return write(root.Create(), kNotify, "gblnSetSettings", "(<['555', '', '', '0']>,)");
  };
  auto profile_write = [&] {
    return write(kRoot, "org.qznotes.QzNotes.Profiles", "Set",
                 "('Ops', {'Transport': 'smtp://127.0.0.1:25'})");
  };
  ASSERT_TRUE(failed_run("first")) << daemon_->Log();
  ASSERT_EQ(settings_write(), "(true,)");
  ASSERT_EQ(profile_write(), "()");

  std::vector<std::unique_ptr<CliProcess>> holders;  // those that got a lock keep it
  for (const auto& [name, kind] : {std::pair{"QzNotesLog.log", "flock"},
                                   {"QzNotes.ini", "flock"},
                                   {"QzRegistry.db-shm", "lockf"}}) {
    const CliProcess& holder = *holders.emplace_back(std::make_unique<CliProcess>(
        std::vector<std::string>{"-c", kHolder, (folder_.path() / name).string(), kind}, *nobody_,
        "/usr/bin/python3"));
    ASSERT_TRUE(Eventually([&] { return !holder.ErrSoFar().empty(); }, 30s)) << name;
    EXPECT_THAT(holder.ErrSoFar(), HasSubstr("cannot open: Permission denied")) << name;
  }
  // Whatever nobody managed, root's calls still end.
  EXPECT_TRUE(failed_run("second")) << daemon_->Log();
  EXPECT_EQ(settings_write(), "(true,)");
  EXPECT_EQ(profile_write(), "()");

  for (const char* name : {"QzNotesLog.log", "QzNotes.ini", "QzRegistry.db", "QzRegistry.db-wal",
                           "QzRegistry.db-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((folder_.path() / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & S_IRWXO, 0u) << name << " is open to others";
  }

  // Root's own writers still wait for each other, up to a deadline, after
  // which the call ends all the same and the daemon says why.
  const UniqueFd dir(::open(folder_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::tuple<const char*, std::function<bool()>, const char*> stuck[] = {
      {"QzNotes.ini", [&] { return settings_write() == "(false,)"; },
       "settings write gblnSetSettings: .QzNotes.ini.lock: another writer held the lock for "
       "3000 ms\n"},
      {"QzNotesLog.log", [&] { return failed_run("third"); },
       "request third: .QzNotesLog.log.lock: another writer held the lock for 3000 ms; entry "
       "written without the size check\n"},
  };
  for (const auto& [name, call, line] : stuck) {
    Status status;
    const std::optional<FileLock> held = FileLock::Acquire(dir.get(), name, {}, status);
    ASSERT_TRUE(held) << status;
    EXPECT_TRUE(call()) << name;
    EXPECT_THAT(daemon_->Log(), HasSubstr(line));
  }
}

}  // namespace
}  // namespace qz::testing
