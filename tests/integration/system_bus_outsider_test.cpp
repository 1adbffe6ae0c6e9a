// The daemon on a system-type bus with the packaged policy, called by root
// and by the outsider `nobody`: what nobody reads of the secrets in the
// settings, which SMTP servers its requests may name, and that its stalled
// deliveries leave apartments for root's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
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

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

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
  void Start(const std::string& mail, std::vector<std::string> options = {}) {
    std::ofstream(folder_.path() / "QzNotes.ini", std::ios::app) << mail;
    options.insert(options.begin(), {"--system", "--linger", "60"});
    daemon_.emplace(bus_, folder_.path(), options);
  }
  // `method` of cNotify on the factory path, called with gdbus as `user`.
  CliResult Gdbus(const UnixUser& user, const std::string& method,
                  std::vector<std::string> args) const {
    args.insert(args.begin(),
                {"call", "--address", bus_.address(), "--dest", kName, "--object-path", kRoot,
                 "--method", std::string(kNotify) + "." + method});
    return RunAs(user, "/usr/bin/gdbus", args);
  }
  // SendMessageCallBackEx with one mail through `server`.
  CliResult SendMail(const UnixUser& user, const std::string& server) const {
    return Gdbus(user, "SendMessageCallBackEx",
                 {"<[<[<'x'>]>]>", "<[<[<[<'ops@example.test'>]>]>]>", "<byte 0>",
                  "<[<'subject'>, <'qz@example.test'>, <''>, <'" + server + "'>, <'True'>]>",
                  "<''>", "'mail-1'"});
  }

  const std::optional<UnixUser> nobody_ = FindUser("nobody"), root_ = FindUser("root");
  ProgramFolder folder_;
  PrivateBus bus_{SystemType{{std::string(QZ_SOURCE_DIR) + "/packaging/org.qznotes.QzNotes.conf"}}};
  std::optional<Daemon> daemon_;
};

TEST_F(SystemBusOutsider, ReadsSettingsWithTheSecretsBlanked) {
  ReplaceLines(folder_.path() / "QzNotes.ini", "Header=", "Header=Authorization: Bearer s3cret");
  ReplaceLines(folder_.path() / "QzNotes.ini", "0=.*", "0=relay smtp://ops:pw0rd@relay.test");
  ReplaceLines(folder_.path() / "QzSMS.ini", "Header=", "Header=X-Token: t0ken");
  Start("");
  const std::tuple<std::string, std::vector<std::string>, std::vector<std::string>, std::string>
      cases[] = {
          // method, arguments, secrets, a value read in full by both
          {"gvarGetPagerSettings", {"3"}, {"Bearer s3cret", "password=change-me"}, "/cgi-bin"},
          {"gvarGetPagerSettingsEx", {"3"}, {"t0ken", "password=change-me"}, "'Header='"},
          {"gvarGetPagerSettings", {"2"}, {"ops:pw0rd@"}, "smtp://relay.test"},
          {"gvarGetPagerSettingsEx", {"2"}, {"ops:pw0rd@"}, "smtp://relay.test"},
      };
  for (const auto& [method, args, secrets, kept] : cases) {
    const CliResult outsider = Gdbus(*nobody_, method, args), insider = Gdbus(*root_, method, args);
    ASSERT_EQ(outsider.status, 0) << method << outsider.Describe();
    ASSERT_EQ(insider.status, 0) << method << insider.Describe();
    for (const std::string& secret : secrets) {
      EXPECT_THAT(outsider.out, Not(HasSubstr(secret))) << method << " " << args[0];
      EXPECT_THAT(insider.out, HasSubstr(secret)) << method << " " << args[0];
    }
    EXPECT_THAT(outsider.out, HasSubstr(kept)) << method << " " << args[0];
  }
  EXPECT_THAT(daemon_->Log(), HasSubstr("secret values blanked for an outsider"));
}

TEST_F(SystemBusOutsider, RequestsNameOnlyAllowedSmtpServers) {
  Start("\n[Mail]\nAllowedServers = localhost:2527, 127.0.0.1:2525\n");
  const std::string refused = "org.freedesktop.DBus.Error.AccessDenied: SMTP server ";
  const std::tuple<const UnixUser&, std::string, std::string> cases[] = {
      // user, server named, in the answer
      {*nobody_, "127.0.0.1:2526", refused + "127.0.0.1:2526 is not in [Mail] AllowedServers"},
      {*nobody_, "smtp://u:pw@evil.test", refused + "smtp://evil.test is not in"},
      {*nobody_, "127.0.0.1:2525", "Notes Server: Asynch mode"},
      {*nobody_, "smtp://LOCALHOST:2527", "Notes Server: Asynch mode"},
      {*root_, "127.0.0.1:2526", "Notes Server: Asynch mode"},
  };
  for (const auto& [user, server, answer] : cases) {
    const CliResult result = SendMail(user, server);
    EXPECT_THAT(result.out + result.err, HasSubstr(answer)) << user.name << " " << server;
  }
  EXPECT_THAT(daemon_->Log(), HasSubstr("127.0.0.1:2526 is not in [Mail] AllowedServers"));
}

// The bus's own refusal names the group that would let the call through.
TEST_F(SystemBusOutsider, PolicyRefusalNamesTheGroupToJoin) {
  Start("");
  const CliResult result =
      CliProcess({"--address", bus_.address(), "settings", "set", "Default", "Index=1"}, nobody_)
          .Wait();
  EXPECT_EQ(result.status, 2) << result.Describe();
  EXPECT_THAT(result.err,
              AllOf(HasSubstr("Rejected send message"),
                    HasSubstr("\nqznotes: hint: the bus lets only root and members of the group "
                              "qznotes make this call; an administrator adds you with `usermod "
                              "-aG qznotes USER`")));
}

// An outsider is kept from the Delivered broadcast, which names every user's
// requests, but gets the copy addressed to it for its own.
TEST_F(SystemBusOutsider, WaitingSenderLearnsWhyItsOwnRequestFailed) {
  Start("");
  const CliResult sent = CliProcess({"--address", bus_.address(), "send", "--wait", "-m", "x", "-p",
                                     "555", "--test-id", "own"},
                                    nobody_)
                             .Wait();
  EXPECT_EQ(sent.status, 1) << sent.Describe();
  EXPECT_THAT(sent.err, HasSubstr("qznotes: group 0: page (pager terminal) to 555: failed: "));
}

// Four requests of nobody's stall after DATA; with four apartments nobody's
// objects hold two, so root's object is made and its mail goes out at once.
TEST_F(SystemBusOutsider, StalledDeliveriesOfOneUserLeaveApartmentsForOthers) {
  SmtpSink tarpit({{"--stall-after-data"}}), sink;
  Start("\n[Mail]\nAllowedServers=" + tarpit.server() + "\n", {"--apartments", "4"});
  std::vector<std::unique_ptr<CliProcess>> stuck;
  for (int i = 0; i < 4; ++i)
    stuck.push_back(std::make_unique<CliProcess>(
        std::vector<std::string>{"--address", bus_.address(), "send", "-m", "x", "-e",
                                 "ops@example.test", "-s", "stuck", "--from", "qz@example.test",
                                 "--smtp-server", tarpit.server(), "--prefer-smtp", "--hold",
                                 "120"},
        nobody_));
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

}  // namespace
}  // namespace qz::testing
