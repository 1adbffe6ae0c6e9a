// The daemon on a system-type bus with the packaged policy, called by root
// and by the outsider `nobody`: what each may call, what nobody reads of the
// secrets in the settings, which SMTP servers its requests may name, that
// its stalled deliveries and its connections together, held to its share
// and its limits, leave room for root's, and that it can neither open nor
// lock the files the daemon writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "cli_runner.h"
#include "daemon_harness.h"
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
// servers. What the daemon writes (the log, the settings, the registry and
// its shared memory, which a reader of the database would lock) is closed
// to other users, even in a folder every user may enter.
TEST_F(SystemBusOutsider, WhatRootAndNobodyMayDo) {
  fs::permissions(folder_.path(), fs::perms(0755));
  ReplaceLines(folder_.path() / "QzNotes.ini", "Header=", "Header=Authorization: Bearer s3cret");
  ReplaceLines(folder_.path() / "QzNotes.ini", "0=.*", "0=relay smtp://ops:pw0rd@relay.test");
  Start("\n[Mail]\nAllowedServers = localhost:2527, 127.0.0.1:2525\n");

  // dbus-daemon's words, and dbus-broker's (QZ_TEST_BUS=dbus-broker)
  const std::string bus_refused =
      "(Rejected send message|Sender is not authorized to send message)";
  const std::tuple<const UnixUser&, std::vector<std::string>, int, std::string> cases[] = {
      // user, client command line, exit status, in stdout for 0 and stderr otherwise
      {*root_, {"call", "gblnSetSettings", R"(["from-root", "", "", "0"])"}, 0, "True"},
      {*nobody_, {"call", "0x6003000C", R"(["from-nobody", "", "", "0"])"}, 2, bus_refused},
      {*nobody_, {"settings", "get", "terminal-short"}, 0, "Number=from-root"},
      {*nobody_, {"journal", "retry", "--all"}, 2, bus_refused},
      {*nobody_,
       {"settings", "set", "Default", "Index=1"},
       2,
       bus_refused + "[^$]*\nqznotes: hint: the bus lets only root and members of the "
                     "group qznotes make this call; an administrator adds you with `usermod -aG "
                     "qznotes USER`"},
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

  CliProcess outsider = Cli(*nobody_, {"watch", "--count", "1"}),
             insider = Cli(*root_, {"watch", "--count", "1"});
  for (CliProcess* w : {&outsider, &insider})
    ASSERT_TRUE(
        Eventually([&] { return w->ErrSoFar().find("watching") != std::string::npos; }, 30s));
  Client root_client(bus_), other_root(bus_);
  ASSERT_TRUE(root_client.OwnName("org.example.RootHooks"));
  const std::string victim = root_client.Create();
  ASSERT_TRUE(SendRequest(root_client, victim, "job-42").ok());
  EXPECT_THAT(Gdbus(*nobody_, "Release", {}, victim, kDispatch).err,
              HasSubstr("org.freedesktop.DBus.Error.UnknownObject: No such object: " + victim));
  // A one-shot call on the factory path, as such tools make them, naming root.
  EXPECT_THAT(Gdbus(*nobody_, "SendMessageCallBack",
                    {"<[<[<'x'>]>]>", "<byte 0>", "<[<[<[<'1'>]>]>]>", "<byte 0>",
                     "('org.example.RootHooks', objectpath '/callback')", "'forged'"})
                  .err,
              HasSubstr("org.qznotes.QzNotes.Error.E13"));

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
  const std::string refused = "org.freedesktop.DBus.Error.AccessDenied: SMTP server ";
  const std::tuple<const UnixUser&, std::string, std::string> mails[] = {
      // user, server named, in the answer
      {*nobody_, "127.0.0.1:2526", refused + "127.0.0.1:2526 is not in [Mail] AllowedServers"},
      {*nobody_, "smtp://u:pw@evil.test", refused + "smtp://evil.test is not in"},
      {*nobody_, "127.0.0.1:2525", "Notes Server: Asynch mode"},
      {*root_, "127.0.0.1:2526", "Notes Server: Asynch mode"},
  };
  for (const auto& [user, server, answer] : mails) {
    const CliResult result = SendMail(user, server);
    EXPECT_THAT(result.out + result.err, HasSubstr(answer)) << user.name << " " << server;
  }

  ASSERT_EQ(root_client
                .Call(kRoot, "org.qznotes.QzNotes.Profiles", "Set",
                      g_variant_new_parsed("('Ops', {'Transport': 'smtp://127.0.0.1:25'})"))
                .Print(),
            "()");
  for (const char* name : {"QzNotesLog.log", "QzNotes.ini", "QzRegistry.db", "QzRegistry.db-wal",
                           "QzRegistry.db-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((folder_.path() / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & S_IRWXO, 0u) << name << " is open to others";
  }
}

// Four requests of nobody's stall after DATA: with four apartments its
// objects hold two, and with its four requests pending a fifth is refused;
// root's mail is still taken and goes out at once.
TEST_F(SystemBusOutsider, OneUsersStalledDeliveriesAndLimitsLeaveRoomForOthers) {
  SmtpSink tarpit({{"--stall-after-data"}}), sink;
  Start("\n[Mail]\nAllowedServers=" + tarpit.server() + "\n",
        {"--apartments", "4", "--max-user-pending", "4"});
  CliProcess stuck[] = {Stuck(tarpit), Stuck(tarpit), Stuck(tarpit), Stuck(tarpit)};
  ASSERT_GE(tarpit.WaitForMails(2, 30s).size(), 2u) << daemon_->Log();
  // Time for every run that could start to reach the tarpit.
  EXPECT_EQ(tarpit.WaitForMails(4, 3s).size(), 2u)
      << "nobody's deliveries took more than its share";
  ASSERT_TRUE(Eventually(
      [&] { return Cli(*root_, {"status"}).Wait().out.find(" 4 pending,") != std::string::npos; },
      30s))
      << daemon_->Log();
  // A one-shot call: a new object of nobody's would wait for a seat.
  EXPECT_THAT(SendMail(*nobody_, tarpit.server()).err,
              HasSubstr("LimitsExceeded: limit max-user-pending (4) exceeded"));
  EXPECT_THAT(SendMail(*root_, sink.server()).out, HasSubstr("Notes Server: Asynch mode"));
  EXPECT_EQ(sink.WaitForMails(1, 5s).size(), 1u) << daemon_->Log();
}

}  // namespace
}  // namespace qz::testing
