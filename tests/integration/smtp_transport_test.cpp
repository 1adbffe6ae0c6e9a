// The SMTP sender against a real SMTP server on loopback.
#include "gateways/mail/smtp_transport.h"

#include <gtest/gtest.h>

#include "gateways/mail/mail_message.h"
#include "support/child_process.h"
#include "support/smtp_sink.h"

namespace qz::testing {
namespace {

using namespace std::chrono_literals;

std::string Composed(std::string_view to, std::string_view subject = "Disk full",
                     std::string_view body = "Volume /srv is at 99%.") {
  return ComposeMail({{"QzNotes", "notes@example.org"},
                      {{"", std::string(to)}},
                      {},
                      std::string(subject),
                      std::string(body)});
}

SmtpOutcome Send(const SmtpSink& sink, std::vector<std::string> to, std::string_view data,
                 SmtpOptions options = {}) {
  options.ca_file = sink.ca_file();
  return SendSmtp(sink.server(), "notes@example.org", to, data, options);
}

TEST(SmtpTransportTest, DeliversOneMailToEveryRecipientOnTheEnvelope) {
  SmtpSink sink;
  const std::string data = Composed("ops@example.org", "dots", ".\r\n..\r\n.end");
  SmtpOutcome outcome = Send(sink, {"ops@example.org", "dba@example.org"}, data);
  EXPECT_TRUE(outcome.accepted) << outcome.reply;
  EXPECT_EQ(outcome.reply, "250 2.0.0 Ok: queued as 000001");
  auto mails = sink.WaitForMails(1, 10s);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].from, "notes@example.org");
  EXPECT_EQ(mails[0].to, (std::vector<std::string>{"ops@example.org", "dba@example.org"}));
  EXPECT_EQ(mails[0].data, data);  // byte for byte, dot-stuffing undone
  EXPECT_EQ(mails[0].Body(), ".\r\n..\r\n.end\r\n");
  EXPECT_FALSE(mails[0].tls);
}

TEST(SmtpTransportTest, ServerFormsReachTheSameServer) {
  SmtpSink sink;
  const std::string port = std::to_string(sink.port());
  for (const std::string& server :
       {"127.0.0.1:" + port, " localhost:" + port + " ", "smtp://127.0.0.1:" + port,
        "SMTP://localhost:" + port + "/client.example.org"}) {
    SmtpOutcome outcome =
        SendSmtp(server, "notes@example.org", std::vector<std::string>{"a@example.org"},
                 Composed("a@example.org"));
    EXPECT_TRUE(outcome.accepted) << server << ": " << outcome.reply;
  }
  EXPECT_EQ(sink.WaitForMails(4, 10s).size(), 4u);
}

TEST(SmtpTransportTest, IPv6LoopbackInBracketsAndBare) {
  std::unique_ptr<SmtpSink> sink;
  try {
    sink = std::make_unique<SmtpSink>(SinkOptions{.host = "::1"});
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  const std::string port = std::to_string(sink->port());
  for (const std::string& server : {"[::1]:" + port, "smtp://[::1]:" + port}) {
    SmtpOutcome outcome =
        SendSmtp(server, "notes@example.org", std::vector<std::string>{"a@example.org"},
                 Composed("a@example.org"));
    EXPECT_TRUE(outcome.accepted) << server << ": " << outcome.reply;
  }
}

struct Refusal {
  const char* why;
  SinkOptions sink;
  std::vector<std::string> to;
  std::string reply;
};

TEST(SmtpTransportTest, RefusalsAnswerWithTheServersFinalReplyLine) {
  const Refusal cases[] = {
      {"recipient refused",
       {.refuse_rcpt = {"gone@example.org"}},
       {"gone@example.org"},
       "550 5.1.1 <gone@example.org>: Recipient address rejected by the test sink"},
      {"one of two recipients refused",
       {.refuse_rcpt = {"gone@example.org"}},
       {"ops@example.org", "gone@example.org"},
       "550 5.1.1 <gone@example.org>: Recipient address rejected by the test sink"},
      {"sender refused",
       {.refuse_from = {"notes@example.org"}},
       {"ops@example.org"},
       "550 5.7.1 Sender <notes@example.org> refused by the test sink"},
      {"data refused",
       {.refuse_data = true},
       {"ops@example.org"},
       "554 5.6.0 Message refused by the test sink"},
  };
  for (const auto& c : cases) {
    SmtpSink sink(c.sink);
    SmtpOutcome outcome = Send(sink, c.to, Composed("ops@example.org"));
    EXPECT_FALSE(outcome.accepted) << c.why;
    EXPECT_EQ(outcome.reply, c.reply) << c.why;
    EXPECT_TRUE(sink.Mails().empty()) << c.why;
  }
}

TEST(SmtpTransportTest, ConnectionDroppedDuringOrAfterTheDataIsNoAcceptance) {
  // A body large enough that the drop comes while it is still being sent.
  const std::string big = Composed("ops@example.org", "big", std::string(4 << 20, 'x'));
  for (SinkOptions options :
       {SinkOptions{.drop_in_data = true}, SinkOptions{.drop_after_data = true}}) {
    SmtpSink sink(options);
    SmtpOutcome outcome =
        Send(sink, {"ops@example.org"}, options.drop_in_data ? big : Composed("ops@example.org"));
    EXPECT_FALSE(outcome.accepted);
    EXPECT_TRUE(outcome.reply.starts_with(
        "The SMTP exchange with smtp://127.0.0.1:" + std::to_string(sink.port()) + " broke off: "))
        << outcome.reply;
    EXPECT_TRUE(sink.Mails().empty());
  }
}

TEST(SmtpTransportTest, ServerThatNeverAnswersEndsAtTheTimeLimit) {
  SmtpSink sink({.silent = true, .store = false});
  SmtpOutcome outcome = Send(sink, {"ops@example.org"}, Composed("ops@example.org"),
                             {.connect_limit = 2s, .total_limit = 2s});
  EXPECT_FALSE(outcome.accepted);
  EXPECT_TRUE(outcome.reply.starts_with("No SMTP server could be reached at smtp://127.0.0.1:"))
      << outcome.reply;
  EXPECT_NE(outcome.reply.find("timed out"), std::string::npos) << outcome.reply;
}

TEST(SmtpTransportTest, NoServerListening) {
  const std::string server = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  SmtpOutcome outcome =
      SendSmtp(server, "n@example.org", std::vector<std::string>{"a@example.org"}, "x\r\n");
  EXPECT_FALSE(outcome.accepted);
  EXPECT_TRUE(
      outcome.reply.starts_with("No SMTP server could be reached at smtp://" + server + ": "))
      << outcome.reply;
}

TEST(SmtpTransportTest, StartTlsWhenOfferedWithTheCertificateVerified) {
  SmtpSink sink({.starttls = true});
  SmtpOutcome outcome = Send(sink, {"ops@example.org"}, Composed("ops@example.org"));
  EXPECT_TRUE(outcome.accepted) << outcome.reply;
  auto mails = sink.WaitForMails(1, 10s);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].tls);

  // Without the sink's certificate among the trusted ones the mail stays here.
  SmtpOutcome untrusted =
      SendSmtp(sink.server(), "notes@example.org", std::vector<std::string>{"ops@example.org"},
               Composed("ops@example.org"));
  EXPECT_FALSE(untrusted.accepted);
  EXPECT_TRUE(untrusted.reply.starts_with("The SMTP exchange with smtp://127.0.0.1:"))
      << untrusted.reply;
  EXPECT_EQ(sink.Mails().size(), 1u);
}

TEST(SmtpTransportTest, CredentialsRequireTls) {
  SmtpSink plain;
  SmtpOutcome outcome =
      SendSmtp("smtp://user:secret@127.0.0.1:" + std::to_string(plain.port()), "notes@example.org",
               std::vector<std::string>{"ops@example.org"}, Composed("ops@example.org"));
  EXPECT_FALSE(outcome.accepted);
  EXPECT_EQ(outcome.reply,
            "The SMTP exchange with smtp://127.0.0.1:" + std::to_string(plain.port()) +
                " broke off: STARTTLS not supported.");
  EXPECT_TRUE(plain.Mails().empty());
}

TEST(SmtpTransportTest, ImplicitTlsForSmtps) {
  SmtpSink sink({.tls_on_connect = true});
  SmtpOutcome outcome = SendSmtp("smtps://localhost:" + std::to_string(sink.port()),
                                 "notes@example.org", std::vector<std::string>{"ops@example.org"},
                                 Composed("ops@example.org"), {.ca_file = sink.ca_file()});
  EXPECT_TRUE(outcome.accepted) << outcome.reply;
  auto mails = sink.WaitForMails(1, 10s);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].tls);
}

TEST(SmtpTransportTest, EnvelopeInjectionIsRefusedBeforeConnecting) {
  SmtpSink sink;
  const std::string data = Composed("ops@example.org");
  SmtpOutcome a = SendSmtp(sink.server(), "notes@example.org\r\nRCPT TO:<x@evil.example>",
                           std::vector<std::string>{"ops@example.org"}, data);
  SmtpOutcome b = SendSmtp(sink.server(), "notes@example.org",
                           std::vector<std::string>{"ops@example.org>\r\nRSET"}, data);
  SmtpOutcome c = SendSmtp(sink.server(), "notes@example.org", std::vector<std::string>{}, data);
  EXPECT_EQ(a.reply, "Mail not sent: the sender address holds a line break");
  EXPECT_EQ(b.reply, "Mail not sent: a recipient address holds a line break");
  EXPECT_EQ(c.reply, "Mail not sent: no recipient");
  EXPECT_FALSE(a.accepted || b.accepted || c.accepted);
  EXPECT_TRUE(sink.Mails().empty());
}

}  // namespace
}  // namespace qz::testing
