// downloader-cli fetch with ftp:// URLs, run as a program against pyftpdlib.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "cli_run.h"
#include "ftp_server.h"
#include "nginx_server.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace {

class FtpFetch : public ::testing::Test {
 protected:
  FtpFetch() : bytes(patternBytes(500000, 9)) { served.write("pkg.zip", bytes); }

  TempDir served;
  TempDir out;
  std::string bytes;
  const std::string password = FtpServerOptions().password;
};

}  // namespace

TEST_F(FtpFetch, AnonymousUrlIsFetched) {
  FtpServer server(served.path());
  Outcome outcome =
      runCli("fetch " + server.url("/pkg.zip") + " " + out.file("p.zip") + " --connections 4", out);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.errorText;
  EXPECT_TRUE(readWholeFile(out.file("p.zip")) == bytes);
}

TEST_F(FtpFetch, PasswordInTheUrlIsNeverPrinted) {
  FtpServer server(served.path());
  Outcome outcome =
      runCli("fetch '" + server.userUrl("/pkg.zip") + "' " + out.file("p.zip") + " --log", out);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.errorText;
  EXPECT_TRUE(readWholeFile(out.file("p.zip")) == bytes);
  EXPECT_NE(outcome.errorText.find("PASS ******"), std::string::npos) << outcome.errorText;
  EXPECT_EQ(outcome.errorText.find(password), std::string::npos) << outcome.errorText;

  outcome = runCli("fetch '" + server.userUrl("/missing.zip") + "' " + out.file("m.zip"), out);
  EXPECT_EQ(outcome.exitCode, 3);  // an error reply from the server
  EXPECT_NE(outcome.errorText.find("文件不存在"), std::string::npos) << outcome.errorText;
  EXPECT_EQ(outcome.errorText.find(password), std::string::npos) << outcome.errorText;

  // A task that cannot start names its URL with the password masked.
  std::string tooLong = out.path() + "/" + std::string(300, 'n');
  outcome = runCli("fetch '" + server.userUrl("/pkg.zip") + "' " + tooLong, out);
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.errorText.find("ftp://tester:******@127.0.0.1:"), std::string::npos)
      << outcome.errorText;
  EXPECT_EQ(outcome.errorText.find(password), std::string::npos) << outcome.errorText;
}

TEST_F(FtpFetch, Ipv6ServerIsReachedInPassiveAndActiveMode) {
  if (!ipv6LoopbackAvailable()) GTEST_SKIP() << "no ::1 here";
  for (bool passive : {true, false}) {
    FtpServerOptions options;
    options.address = "::1";
    options.passive = passive;
    FtpServer server(served.path(), options);
    std::string path = out.file(passive ? "passive.zip" : "active.zip");
    Outcome outcome =
        runCli("fetch '" + server.userUrl("/pkg.zip") + "' " + path + " --connections 4 -q", out);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errorText;
    EXPECT_TRUE(readWholeFile(path) == bytes);
    std::vector<std::string> commands = server.commands();
    auto sent = [&](const std::string& prefix) {
      return std::any_of(commands.begin(), commands.end(),
                         [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    };
    // IPv6 has no room in PASV or PORT: the extended commands are used instead.
    EXPECT_FALSE(sent("PASV"));
    EXPECT_FALSE(sent("PORT"));
    EXPECT_TRUE(sent(passive ? "EPSV" : "EPRT |2|::1|"));
  }
}
