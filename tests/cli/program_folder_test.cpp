// The operator's commands on one program folder at a time, and failures that name their URL
// and reason on standard error with the class of the failure as the exit status.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "cli_run.h"
#include "demo_site.h"
#include "nginx_server.h"
#include "platform/files.h"
#include "platform/md5.h"
#include "scripted_server.h"
#include "temp_dir.h"

namespace {

std::string manifestFor(const std::string& serverUrl, const std::string& serverMd5) {
  return "[三端]\r\nURL=" + serverUrl + "\r\nMD5=" + serverMd5 +
         "\r\n[功能]\r\nMD5=x\r\n[反挂]\r\nMD5=x\r\n[其他]\r\nMD5=x\r\n";
}

void sendBody(ScriptedConnection& connection, int status, const std::string& body) {
  connection.send(httpHeader(status, status == 200 ? "OK" : "Not Found",
                             "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                  body);
}

// A text the test sets once the server (and its port) exists, read by the server's scripts.
class Published {
 public:
  void set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  std::string get() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

// Holds the first archive request until the test opens it, so a download keeps the program
// folder for as long as the test needs.
class Gate {
 public:
  // Script side: tells of the arrival and waits until open (or the server stops).
  void pass(ScriptedConnection& connection) {
    std::unique_lock lock(mutex_);
    if (std::exchange(used_, true)) return;
    changed_.notify_all();
    while (!open_ && !connection.stopping()) {
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  bool waitForArrival() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return used_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool used_ = false;
  bool open_ = false;
};

// Starts downloader-cli with `arguments`; its standard error goes to `errors`. The child
// only calls what is safe after a fork in a program with threads.
pid_t startCli(const std::vector<std::string>& arguments, const std::string& errors) {
  std::vector<char*> argv{const_cast<char*>(DL_CLI_PATH)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = ::fork();
  if (child != 0) return child;
  int errorFd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int nullFd = ::open("/dev/null", O_WRONLY);
  if (errorFd < 0 || nullFd < 0 || ::dup2(errorFd, 2) < 0 || ::dup2(nullFd, 1) < 0) ::_exit(126);
  ::execv(DL_CLI_PATH, argv.data());
  ::_exit(127);
}

int exitStatusOf(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// True once `holds()` does, false when `limit` passed first.
bool eventually(const std::function<bool()>& holds, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

}  // namespace

TEST(ProgramFolder, OneWriterAtATimeTheOthersRefuseOrWait) {
  TempDir program;
  TempDir root;
  TempDir scratch;
  Gate gate;
  const std::string archive = patternBytes(10000, 3);
  Published manifest;
  ScriptedServer vendor([&](ScriptedConnection& c) {
    std::string request = c.readUntil("\r\n\r\n");
    if (request.empty()) return;
    if (requestTarget(request) == "/xiazaiqi/xiazai.txt") return sendBody(c, 200, manifest.get());
    gate.pass(c);
    sendBody(c, 200, archive);
  });
  manifest.set(manifestFor(vendor.url("/server.zip"), md5OfBytes(archive)));
  const std::vector<std::string> download = {"download",   "三端",
                                             "--manifest", vendor.url("/xiazaiqi/xiazai.txt"),
                                             "--dir",      program.path()};

  const std::string firstErrors = scratch.file("first.txt");
  pid_t first = startCli(download, firstErrors);
  ASSERT_TRUE(gate.waitForArrival());

  // A second writer refuses at once, naming the holder, and touches nothing.
  CommandResult refused =
      runCommand(shellQuote(DL_CLI_PATH) + " install 三端 --root " + shellQuote(root.path()) +
                 " --dir " + shellQuote(program.path()));
  EXPECT_EQ(refused.status, 5) << refused.output;
  EXPECT_NE(refused.output.find("另一个下载器(进程 " + std::to_string(first) + ")正在使用此目录"),
            std::string::npos)
      << refused.output;
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));

  // One that may wait says so, waits, and goes on once the first has finished.
  std::vector<std::string> waiting = download;
  waiting.insert(waiting.end(), {"--wait", "60"});
  const std::string waitingErrors = scratch.file("waiting.txt");
  pid_t second = startCli(waiting, waitingErrors);
  EXPECT_TRUE(eventually(
      [&] { return readWholeFile(waitingErrors).find("waiting up to 60 s") != std::string::npos; },
      std::chrono::seconds(60)));
  gate.open();
  EXPECT_EQ(exitStatusOf(first), 0) << readWholeFile(firstErrors);
  EXPECT_EQ(exitStatusOf(second), 0) << readWholeFile(waitingErrors);

  EXPECT_TRUE(readWholeFile(program.file("三端.zip")) == archive);
  EXPECT_EQ(namesIn(program.path()), (std::set<std::string>{"三端.zip", "下载器.lock"}));
  EXPECT_EQ(readWholeFile(program.file("下载器.lock")), "");  // no holder any more
}

TEST(ProgramFolder, FailuresNameTheUrlAndTheReasonOnStandardError) {
  TempDir program;
  TempDir scratch;
  const uint16_t closed = freeLoopbackPort();
  const std::string unreachable =
      "http://user:secret@127.0.0.1:" + std::to_string(closed) + "/server.zip";
  const std::string manifest = manifestFor(unreachable, md5OfBytes("x"));
  Published mismatching;
  ScriptedServer vendor([&](ScriptedConnection& c) {
    std::string request = c.readUntil("\r\n\r\n");
    if (request.empty()) return;
    const std::string target = requestTarget(request);
    if (target == "/xiazaiqi/xiazai.txt") return sendBody(c, 200, manifest);
    if (target == "/other/xiazai.txt") return sendBody(c, 200, mismatching.get());
    if (target == "/server.zip") return sendBody(c, 200, "not the promised bytes");
    sendBody(c, 404, "<html>404</html>");
  });
  mismatching.set(manifestFor(vendor.url("/server.zip"), md5OfBytes("x")));
  const std::string dir = " --dir " + shellQuote(program.path());

  // An unreachable host ends after its retries with the URL (password masked) and the
  // engine's reason, as a network failure.
  Outcome unreached = runCli("download 三端 --retries 1 --timeout 5 --manifest " +
                                 shellQuote(vendor.url("/xiazaiqi/xiazai.txt")) + dir,
                             scratch);
  EXPECT_EQ(unreached.exitCode, 4) << unreached.errorText;
  const std::string shown = "http://user@127.0.0.1:" + std::to_string(closed) + "/server.zip: ";
  EXPECT_NE(unreached.errorText.find(shown + "连接 [127.0.0.1:" + std::to_string(closed)),
            std::string::npos)
      << unreached.errorText;
  EXPECT_EQ(unreached.errorText.find("secret"), std::string::npos) << unreached.errorText;

  // A manifest that cannot be read: the URL, the system's text and the class of the cause.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(closed) + "/xiazaiqi/xiazai.txt";
  Outcome refused = runCli("check --manifest " + shellQuote(nowhere) + dir, scratch);
  EXPECT_EQ(refused.exitCode, 4) << refused.errorText;
  EXPECT_NE(refused.errorText.find(nowhere + ": 读取远程配置失败: "), std::string::npos)
      << refused.errorText;
  EXPECT_NE(refused.errorText.find("onnect"), std::string::npos) << refused.errorText;

  const std::string missing = vendor.url("/missing.txt");
  Outcome notFound = runCli("download 功能 --manifest " + shellQuote(missing) + dir, scratch);
  EXPECT_EQ(notFound.exitCode, 3) << notFound.errorText;
  EXPECT_NE(notFound.errorText.find("功能下载地址为空"), std::string::npos) << notFound.errorText;
  EXPECT_NE(notFound.errorText.find(missing + ": 读取远程配置失败: HTTP 404"), std::string::npos)
      << notFound.errorText;

  // The downloads that never got a byte leave nothing beside the program but the lock file.
  EXPECT_EQ(namesIn(program.path()), (std::set<std::string>{"下载器.lock"}));

  // An archive that does not match the manifest: its path and both digests, as integrity; it
  // never takes the archive's name.
  Outcome mismatch = runCli(
      "download 三端 --manifest " + shellQuote(vendor.url("/other/xiazai.txt")) + dir, scratch);
  EXPECT_EQ(mismatch.exitCode, 6) << mismatch.errorText;
  EXPECT_NE(mismatch.errorText.find(program.file("三端.zip") +
                                    ": 三端.zip MD5与远程配置不符 (manifest " + md5OfBytes("x") +
                                    ", download " + md5OfBytes("not the promised bytes")),
            std::string::npos)
      << mismatch.errorText;
  EXPECT_EQ(namesIn(program.path()), (std::set<std::string>{"下载器.lock"}));
}
