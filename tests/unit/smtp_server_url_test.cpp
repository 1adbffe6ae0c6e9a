#include "gateways/mail/smtp_server_url.h"

#include <gtest/gtest.h>

namespace qz {
namespace {

TEST(SmtpServerUrlTest, ServerNameForms) {
  const struct {
    const char* name;
    const char* url;
    const char* shown;
    bool tls;
    bool credentials;
  } cases[] = {
      {"mail.example.org", "smtp://mail.example.org/", "smtp://mail.example.org:25", false, false},
      {"  mail.example.org  ", "smtp://mail.example.org/", "smtp://mail.example.org:25", false,
       false},
      {"mail.example.org:587", "smtp://mail.example.org:587/", "smtp://mail.example.org:587", false,
       false},
      {"127.0.0.1:2525", "smtp://127.0.0.1:2525/", "smtp://127.0.0.1:2525", false, false},
      {"[::1]:2525", "smtp://[::1]:2525/", "smtp://[::1]:2525", false, false},
      {"[::1]", "smtp://[::1]/", "smtp://[::1]:25", false, false},
      {"::1", "smtp://[::1]/", "smtp://[::1]:25", false, false},
      {"fe80::1:2", "smtp://[fe80::1:2]/", "smtp://[fe80::1:2]:25", false, false},
      {"smtp://mail.example.org", "smtp://mail.example.org/", "smtp://mail.example.org:25", false,
       false},
      {"SMTPS://mail.example.org", "smtps://mail.example.org/", "smtps://mail.example.org:465",
       true, false},
      {"smtps://u%40x:p%3Ass@mail.example.org:4650/client.example.org",
       "smtps://u%40x:p%3Ass@mail.example.org:4650/client.example.org",
       "smtps://mail.example.org:4650", true, true},
      {"smtp://user:pw@mail.example.org", "smtp://user:pw@mail.example.org/",
       "smtp://mail.example.org:25", false, true},
  };
  for (const auto& c : cases) {
    auto parsed = ParseSmtpServer(c.name);
    const auto* url = std::get_if<SmtpServerUrl>(&parsed);
    ASSERT_NE(url, nullptr) << c.name << ": " << std::get<std::string>(parsed);
    EXPECT_EQ(url->url, c.url) << c.name;
    EXPECT_EQ(url->shown, c.shown) << c.name;
    EXPECT_EQ(url->implicit_tls, c.tls) << c.name;
    EXPECT_EQ(url->has_credentials, c.credentials) << c.name;
  }
}

TEST(SmtpServerUrlTest, NamesThatCannotBeUsedSayWhy) {
  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"", "no SMTP server is named"},
      {"   ", "no SMTP server is named"},
      {"mail example.org",
       "the server name \"mail example.org\" holds blanks or control characters"},
      {"mail.example.org\r\nQUIT",
       "the server name \"mail.example.org\r\nQUIT\" holds blanks or control characters"},
      {"http://mail.example.org",
       "the server name \"http://mail.example.org\" is no smtp:// or smtps:// URL"},
      {"file:///etc/passwd",
       "the server name \"file:///etc/passwd\" is no smtp:// or smtps:// URL"},
      {"user@mail.example.org",
       "the server name \"user@mail.example.org\" is not host, host:port or a URL"},
      {"mail.example.org/x",
       "the server name \"mail.example.org/x\" is not host, host:port or a URL"},
      {"mail.example.org:99999",
       "the server name \"mail.example.org:99999\" is not a valid host or URL"},
      {"mail.example.org:port",
       "the server name \"mail.example.org:port\" is not a valid host or URL"},
      {"[::1", "the server name \"[::1\" is not a valid host or URL"},
      {"smtp://", "the server name \"smtp://\" is not a valid host or URL"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseSmtpServer(c.name);
    const auto* why = std::get_if<std::string>(&parsed);
    ASSERT_NE(why, nullptr) << c.name;
    EXPECT_EQ(*why, c.why) << c.name;
  }
}

}  // namespace
}  // namespace qz
