// downloader-cli fetch with ftp:// URLs, run as a program against pyftpdlib.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "cli_run.h"
#include "ftp_server.h"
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
