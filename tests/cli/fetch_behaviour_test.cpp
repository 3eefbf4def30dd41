// downloader-cli fetch as curl, wget and aria2c users expect it: what happens to PATH, exit
// statuses by the class of failure, signals, the progress line of a terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "archive_tools.h"
#include "cli_run.h"
#include "demo_site.h"
#include "download/snapshot_format.h"
#include "nginx_server.h"
#include "platform/file_claim.h"
#include "platform/files.h"
#include "scripted_server.h"
#include "temp_dir.h"

namespace {

const std::string kBody = patternBytes(300000, 21);

std::string lengthField(size_t size) {
  return "Content-Length: " + std::to_string(size) + "\r\n";
}

// Serves kBody, honouring ranges.
void serveBody(ScriptedConnection& c) {
  int64_t from = std::max<int64_t>(requestedRangeStart(c.readUntil("\r\n\r\n")), 0);
  c.send(rangeAnswerHeader(from, kBody.size()) + kBody.substr(static_cast<size_t>(from)));
}

class FetchBehaviour : public ::testing::Test {
 protected:
  // Runs fetch with `arguments`; standard output goes to out.txt of the scratch folder.
  Outcome fetch(const std::string& arguments) {
    return runCli("fetch " + arguments + " >" + shellQuote(scratch_.file("out.txt")), scratch_);
  }
  std::string printed() const { return readWholeFile(scratch_.file("out.txt")); }

  TempDir scratch_;
  TempDir out_;
  ScriptedServer server_{serveBody};
};

}  // namespace

TEST_F(FetchBehaviour, AnExistingFileIsRefusedUnlessOverwriteIsGiven) {
  std::string path = out_.write("p.bin", "precious");
  Outcome refused = fetch(server_.url("/p.bin") + " " + shellQuote(path));
  EXPECT_EQ(refused.exitCode, 5);
  EXPECT_NE(refused.errorText.find(path + " exists"), std::string::npos) << refused.errorText;
  EXPECT_EQ(readWholeFile(path), "precious");
  EXPECT_FALSE(fileExists(path + ".part"));  // nothing written beside it
  EXPECT_EQ(server_.connectionCount(), 0);

  Outcome replaced = fetch(server_.url("/p.bin") + " " + shellQuote(path) + " --overwrite");
  EXPECT_EQ(replaced.exitCode, 0) << replaced.errorText;
  EXPECT_TRUE(readWholeFile(path) == kBody);
  EXPECT_FALSE(fileExists(path + ".part"));
  EXPECT_EQ(printed(), path + "\n");
}

TEST_F(FetchBehaviour, AFolderTakesTheServersNameAndTheFinalPathIsPrinted) {
  // A folder named without its trailing "/", a URL with a query and a fragment.
  Outcome fetched = fetch(shellQuote(server_.url("/d/pkg.zip?sig=1#x")) + " " + out_.path());
  EXPECT_EQ(fetched.exitCode, 0) << fetched.errorText;
  EXPECT_TRUE(readWholeFile(out_.file("pkg.zip")) == kBody);
  EXPECT_EQ(printed(), out_.file("pkg.zip") + "\n");

  // That name exists now: refused as a named PATH is, the file untouched, nothing beside it.
  out_.write("pkg.zip", "mine");
  Outcome refused = fetch(server_.url("/d/pkg.zip") + " " + out_.path() + "/");
  EXPECT_EQ(refused.exitCode, 5);
  EXPECT_NE(refused.errorText.find(out_.file("pkg.zip") + " exists; it is left as it is"),
            std::string::npos)
      << refused.errorText;
  EXPECT_EQ(readWholeFile(out_.file("pkg.zip")), "mine");
  EXPECT_FALSE(fileExists(out_.file("pkg(1).zip")));
  EXPECT_FALSE(fileExists(out_.file("pkg.zip.part")));
}

TEST_F(FetchBehaviour, ExitStatusTellsTheClassOfTheFailureAndStderrTheUrlAndReason) {
  ScriptedServer missing([](ScriptedConnection& c) {
    c.readUntil("\r\n\r\n");
    c.send(httpHeader(404, "Not Found", ""));
  });
  ScriptedServer replaced([](ScriptedConnection& c) {
    int64_t from = requestedRangeStart(c.readUntil("\r\n\r\n"));
    if (from < 0) {
      c.send(httpHeader(200, "OK", lengthField(kBody.size())) + kBody);
    } else {
      c.send(httpHeader(206, "Partial", "Content-Range: bytes 0-9/10\r\n") + "0123456789");
    }
  });
  struct Case {
    std::string arguments;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {missing.url("/gone.zip") + " " + out_.file("a"), 3, "出现错误, 返回号[404]"},
      {"http://127.0.0.1:1/f.zip " + out_.file("b") + " --retries 0", 4, "连接 [127.0.0.1:1]失败"},
      {server_.url("/f.zip") + " " + out_.file("no/such/folder/c"), 5, "创建文件错误"},
      {replaced.url("/f.zip") + " " + out_.file("d") + " --connections 4", 6, "返回的数据范围不符"},
      {"'http://user:s3cret@127.0.0.1:1/f.zip' " + out_.file("e") + " --retries 0", 4,
       "http://user:******@127.0.0.1:1/f.zip: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Outcome outcome = fetch(c.arguments);
    EXPECT_EQ(outcome.exitCode, c.status) << outcome.errorText;
    EXPECT_NE(outcome.errorText.find(c.says), std::string::npos) << outcome.errorText;
    EXPECT_EQ(outcome.errorText.find("s3cret"), std::string::npos) << outcome.errorText;
  }
  // No incomplete file stays behind, under PATH or beside it.
  EXPECT_FALSE(fileExists(out_.file("d")));
  EXPECT_FALSE(fileExists(out_.file("d.part")));
}

// Credentials in a URL go as Authorization to their own scheme, host and port, through
// same-origin redirects but not to another host; a Location with credentials of its own brings
// those. They are never sent in Host or Referer, and no line of --log shows a password or the
// encoded credentials.
TEST_F(FetchBehaviour, UrlCredentialsGoAsAuthorizationToTheirHostOnlyAndAreNeverPrinted) {
  std::mutex mutex;
  std::vector<std::string> requests;
  std::atomic<int> port{0};
  ScriptedServer site([&](ScriptedConnection& c) {
    std::string request = c.readUntil("\r\n\r\n");
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }
    std::string target = requestTarget(request);
    std::string self = std::to_string(port.load());
    if (target == "/a/f.bin") {
      c.send(httpHeader(302, "Found", "Location: ../c/f.bin\r\n"));
    } else if (target == "/c/f.bin") {
      c.send(httpHeader(302, "Found",
                        "Location: http://other:s3cret@localhost:" + self + "/d/f.bin\r\n"));
    } else if (target == "/d/f.bin") {
      c.send(httpHeader(301, "Moved", "Location: http://127.0.0.1:" + self + "/e/f.bin\r\n"));
    } else {
      int64_t from = std::max<int64_t>(requestedRangeStart(request), 0);
      c.send(httpHeader(from == 0 ? 200 : 206, "OK",
                        lengthField(kBody.size() - from) + "Content-Range: bytes " +
                            std::to_string(from) + "-" + std::to_string(kBody.size() - 1) + "/" +
                            std::to_string(kBody.size()) + "\r\n") +
             kBody.substr(static_cast<size_t>(from)));
    }
  });
  port = site.port();
  std::string url = "http://user:p%40ss@127.0.0.1:" + std::to_string(site.port()) + "/a/f.bin";
  std::string path = out_.file("f.bin");
  Outcome outcome = fetch(shellQuote(url) + " " + path + " --connections 3 --log");
  ASSERT_EQ(outcome.exitCode, 0) << outcome.errorText;
  EXPECT_TRUE(readWholeFile(path) == kBody);

  std::lock_guard lock(mutex);
  ASSERT_GE(requests.size(), 4u);
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    std::string target = requestTarget(request);
    EXPECT_EQ(request.find('@'), std::string::npos);  // not in Host, Referer or anywhere
    bool original = request.find("\r\nAuthorization: Basic dXNlcjpwQHNz\r\n") != std::string::npos;
    bool own = request.find("\r\nAuthorization: Basic b3RoZXI6czNjcmV0\r\n") != std::string::npos;
    EXPECT_EQ(original, target == "/a/f.bin" || target == "/c/f.bin");
    EXPECT_EQ(own, target == "/d/f.bin");
    if (target.rfind("/e/", 0) == 0) {
      EXPECT_EQ(request.find("Authorization"), std::string::npos);
    }
  }
  for (const char* secret : {"p%40ss", "p@ss", "s3cret", "dXNlcjpwQHNz", "b3RoZXI6czNjcmV0"}) {
    EXPECT_EQ(outcome.errorText.find(secret), std::string::npos) << secret << outcome.errorText;
  }
  EXPECT_NE(outcome.errorText.find("http://other@localhost:"), std::string::npos);
}

TEST_F(FetchBehaviour, AnUnreachableHostEndsWithinHalfAMinuteWithTheDefaults) {
  auto began = std::chrono::steady_clock::now();
  Outcome outcome = fetch("http://127.0.0.1:1/f.zip " + out_.file("f"));
  EXPECT_EQ(outcome.exitCode, 4) << outcome.errorText;
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
}

// The bytes the control file of `path` counts as written, -1 while there is none.
int64_t doneInControlFile(const std::string& path) {
  std::string bytes = readWholeFile(path + ".part.state");
  std::optional<SnapshotContent> content =
      decodeSnapshot(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!content) return -1;
  int64_t done = 0;
  for (const Segment& segment : content->segments) done += segment.done;
  return done;
}

TEST_F(FetchBehaviour, SignalsStopTheTransferAndKeepThePartialFile) {
  // Four whole receive buffers, then silence: once the control file counts them, every byte
  // sent is in the partial file.
  constexpr size_t kSent = 4 * 20480;
  ScriptedServer stalling([](ScriptedConnection& c) {
    c.readUntil("\r\n\r\n");
    c.send(httpHeader(200, "OK", lengthField(1 << 20)) + std::string(kSent, 'x'));
    c.waitForPeerClose(20000);
  });
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    std::string path = out_.file("s" + std::to_string(signal));
    std::string errors = scratch_.file("stderr.txt");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::freopen(errors.c_str(), "w", stderr);
      ::execl(DL_CLI_PATH, DL_CLI_PATH, "fetch", stalling.url("/f").c_str(), path.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (doneInControlFile(path) != static_cast<int64_t>(kSent) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto sent = std::chrono::steady_clock::now();
    ::kill(child, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The stop is promised within a second; the bound leaves room for a sanitizer on a busy
    // machine and still tells it from the 20 s the stalled connection would last.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(8));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    std::string said = readWholeFile(errors);
    EXPECT_NE(said.find("81920 of 1048576 bytes written"), std::string::npos) << said;
    EXPECT_NE(said.find(path + ".part kept, --continue resumes it"), std::string::npos) << said;
    EXPECT_FALSE(fileExists(path));  // no full-size file of zeros under PATH
    EXPECT_TRUE(fileExists(path + ".part"));
    EXPECT_EQ(doneInControlFile(path), static_cast<int64_t>(kSent));
  }
}

TEST_F(FetchBehaviour, ATerminalShowsProgressAndASummaryUnlessQuiet) {
  // script(1) gives the program a terminal; its output is what the terminal would show.
  auto onTerminal = [&](const std::string& arguments) {
    std::string command = std::string(DL_CLI_PATH) + " fetch " + arguments;
    CommandResult result =
        runCommand("script -qec " + shellQuote(command) + " /dev/null </dev/null 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  };
  ScriptedServer slow([](ScriptedConnection& c) {
    c.readUntil("\r\n\r\n");
    c.send(httpHeader(200, "OK", lengthField(kBody.size())));
    c.sendInPieces(kBody, 30000, 100);
  });
  std::string shown = onTerminal(slow.url("/f") + " " + out_.file("f"));
  EXPECT_NE(shown.find("% "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" left "), std::string::npos) << shown;
  EXPECT_NE(shown.find("300000 bytes in "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" average"), std::string::npos) << shown;

  std::string quiet = onTerminal(slow.url("/f") + " " + out_.file("g") + " --quiet");
  EXPECT_EQ(quiet, "") << quiet;
  EXPECT_TRUE(readWholeFile(out_.file("g")) == kBody);
}

// Two runs on one PATH: while the first writes PATH.part, a second one refuses at once,
// whatever its options, and names the first; the first's file comes out whole with nothing
// left beside it. A PATH.part that is a link or a folder is refused and left as it is.
TEST_F(FetchBehaviour, OneRunWritesAPartialFileAndNoneThroughALink) {
  std::mutex mutex;
  std::condition_variable opened;
  bool holdBack = true;
  ScriptedServer gated([&](ScriptedConnection& c) {
    int64_t from = std::max<int64_t>(requestedRangeStart(c.readUntil("\r\n\r\n")), 0);
    size_t left = kBody.size() - static_cast<size_t>(from);
    c.send(rangeAnswerHeader(from, kBody.size()) +
           kBody.substr(static_cast<size_t>(from), left / 2));
    {
      std::unique_lock lock(mutex);
      opened.wait_for(lock, std::chrono::seconds(20), [&] { return !holdBack; });
    }
    c.send(kBody.substr(static_cast<size_t>(from) + left / 2));
  });
  std::string path = out_.file("g.bin");
  std::string url = gated.url("/g.bin");
  pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    ::execl(DL_CLI_PATH, DL_CLI_PATH, "fetch", url.c_str(), path.c_str(), "--connections", "2",
            "--quiet", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  auto letGo = [&] {
    std::lock_guard lock(mutex);
    holdBack = false;
    opened.notify_all();
  };
  std::shared_ptr<void> lettingGo(nullptr, [&](void*) { letGo(); });  // also on early exits
  for (int i = 0; i < 1000 && lockHolderOf(path + ".part") != first; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(lockHolderOf(path + ".part"), first);
  for (const char* options : {"", " --overwrite", " --continue"}) {
    SCOPED_TRACE(options);
    Outcome second = fetch(url + " " + shellQuote(path) + options);
    EXPECT_EQ(second.exitCode, 5);
    EXPECT_NE(second.errorText.find(path + ".part is being written by another download (pid " +
                                    std::to_string(first) + ")"),
              std::string::npos)
        << second.errorText;
  }
  letGo();
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(readWholeFile(path) == kBody);
  EXPECT_EQ(listDirectory(out_.path()), std::vector<std::string>{"g.bin"});

  std::string victim = out_.write("victim", std::string(kBody.size(), 'v'));
  ASSERT_EQ(::symlink(victim.c_str(), out_.file("l.bin.part").c_str()), 0);
  ASSERT_EQ(::mkdir(out_.file("d.bin.part").c_str(), 0755), 0);
  for (const char* name : {"l.bin", "d.bin"}) {
    for (const char* options : {"", " --overwrite", " --continue"}) {
      SCOPED_TRACE(std::string(name) + options);
      Outcome refused = fetch(server_.url("/f") + " " + shellQuote(out_.file(name)) + options);
      EXPECT_EQ(refused.exitCode, 5);
      EXPECT_NE(refused.errorText.find(out_.file(name) +
                                       ".part is a symbolic link or not a regular file"),
                std::string::npos)
          << refused.errorText;
    }
  }
  EXPECT_EQ(server_.connectionCount(), 0);
  EXPECT_EQ(readWholeFile(victim), std::string(kBody.size(), 'v'));
  EXPECT_EQ(listDirectory(out_.path()),
            (std::vector<std::string>{"d.bin.part", "g.bin", "l.bin.part", "victim"}));
}

TEST(FetchResume, AKilledFetchContinuesOnlyWithContinue) {
  TempDir root;
  TempDir out;
  TempDir scratch;
  const std::string body = patternBytes(4 << 20, 5);
  root.write("big.bin", body);
  // Paced writes: the kill lands midway.
  NginxServer nginx(root.path(), "sendfile off;\noutput_buffers 1 32k;\nlimit_rate 512k;\n");
  std::string url = nginx.url("/big.bin");
  std::string path = out.file("big.bin");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(DL_CLI_PATH, DL_CLI_PATH, "fetch", url.c_str(), path.c_str(), "--connections", "2",
            "--quiet", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 500 && !fileExists(path + ".part.state"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(fileExists(path));
  ASSERT_TRUE(fileExists(path + ".part"));
  ASSERT_TRUE(fileExists(path + ".part.state"));

  Outcome refused = runCli("fetch " + url + " " + shellQuote(path), scratch);
  EXPECT_EQ(refused.exitCode, 5);
  EXPECT_NE(refused.errorText.find("--continue resumes it"), std::string::npos)
      << refused.errorText;
  EXPECT_TRUE(fileExists(path + ".part"));

  Outcome resumed = runCli(
      "fetch " + url + " " + shellQuote(path) + " -c --connections 3 --quiet --log", scratch);
  EXPECT_EQ(resumed.exitCode, 0) << resumed.errorText;
  EXPECT_NE(resumed.errorText.find("从控制文件续传"), std::string::npos) << resumed.errorText;
  EXPECT_TRUE(readWholeFile(path) == body);
  EXPECT_FALSE(fileExists(path + ".part"));
  EXPECT_FALSE(fileExists(path + ".part.state"));
}

namespace {

constexpr size_t kSentBeforeSilence = 4 * 20480;

// A file served without ETag or Last-Modified. While `stallWhole` is set a whole-file request
// gets its first kSentBeforeSilence bytes and then silence; a range past the end gets 416.
struct UnversionedSite {
  std::mutex mutex;
  std::string body = kBody;
  bool stallWhole = true;
  std::vector<std::string> ranges;  // of every request, "-" for none
  ScriptedServer server{[this](ScriptedConnection& c) {
    int64_t from = requestedRangeStart(c.readUntil("\r\n\r\n"));
    std::unique_lock lock(mutex);
    ranges.push_back(from < 0 ? "-" : std::to_string(from));
    std::string file = body;
    bool stall = from < 0 && stallWhole;
    lock.unlock();
    size_t at = static_cast<size_t>(std::max<int64_t>(from, 0));
    if (at >= file.size()) {
      c.send(httpHeader(416, "Range Not Satisfiable",
                        "Content-Range: bytes */" + std::to_string(file.size()) + "\r\n"));
      return;
    }
    c.send(rangeAnswerHeader(static_cast<int64_t>(at), file.size()) +
           file.substr(at, stall ? kSentBeforeSilence : std::string::npos));
    if (stall) c.waitForPeerClose(20000);
  }};
  std::string url() const { return server.url("/d/f.bin"); }
  void serve(std::string bytes, bool stall) {
    std::lock_guard lock(mutex);
    body = std::move(bytes);
    stallWhole = stall;
  }
  size_t askedFrom(const std::string& start, size_t since) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(
        std::count(ranges.begin() + static_cast<long>(since), ranges.end(), start));
  }
  size_t asked() {
    std::lock_guard lock(mutex);
    return ranges.size();
  }
};

// Runs fetch URL TARGET in a child, stops it with SIGINT once `named`.part.state counts the
// bytes the site sent, and returns what it told on standard error.
std::string interruptedFetch(const std::string& url, const std::string& target,
                             const std::string& named, const TempDir& scratch) {
  std::string errors = scratch.file("interrupted.txt");
  pid_t child = ::fork();
  if (child == 0) {
    std::freopen(errors.c_str(), "w", stderr);
    ::execl(DL_CLI_PATH, DL_CLI_PATH, "fetch", url.c_str(), target.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (doneInControlFile(named) != static_cast<int64_t>(kSentBeforeSilence) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGINT);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << status;
  return readWholeFile(errors);
}

}  // namespace

// A folder PATH, once the server's answer names the file, is treated as PATH/NAME would be: the
// partial file an interrupted run announced is refused without --continue and continued with
// it. A server without validators is continued as curl and wget do, with a warning; one whose
// file became shorter than the partial file answers 416, which is told as what it is.
TEST(FetchResume, AFolderPathIsRefusedAndContinuedAsItsFileWouldBe) {
  TempDir out;
  TempDir scratch;
  UnversionedSite site;
  const std::string named = out.file("f.bin");
  std::string told = interruptedFetch(site.url(), out.path() + "/", named, scratch);
  EXPECT_NE(told.find(named + ".part kept, --continue resumes it"), std::string::npos) << told;
  const std::string held = readWholeFile(named + ".part");

  site.serve(kBody, false);
  for (const std::string& folder : {out.path(), out.path() + "/"}) {
    SCOPED_TRACE(folder);
    Outcome refused = runCli("fetch " + site.url() + " " + shellQuote(folder), scratch);
    EXPECT_EQ(refused.exitCode, 5);
    EXPECT_NE(refused.errorText.find(named + ".part exists, an interrupted download of " + named +
                                     "; it is left as it is (--continue resumes it"),
              std::string::npos)
        << refused.errorText;
    EXPECT_TRUE(readWholeFile(named + ".part") == held);
  }

  size_t asked = site.asked();
  Outcome resumed =
      runCli("fetch " + site.url() + " " + shellQuote(out.path()) + " -c --log", scratch);
  EXPECT_EQ(resumed.exitCode, 0) << resumed.errorText;
  EXPECT_NE(resumed.errorText.find("从控制文件续传"), std::string::npos) << resumed.errorText;
  EXPECT_NE(resumed.errorText.find("warning: the server names no version of its file"),
            std::string::npos)
      << resumed.errorText;
  EXPECT_TRUE(readWholeFile(named) == kBody);
  EXPECT_EQ(site.askedFrom(std::to_string(kSentBeforeSilence), asked), 1u);

  // The server's file is now shorter than what the partial file already holds.
  TempDir other;
  const std::string path = other.file("f.bin");
  site.serve(kBody, true);
  interruptedFetch(site.url(), path, path, scratch);
  const std::string shorter = patternBytes(50000, 3);
  site.serve(shorter, false);
  Outcome restarted =
      runCli("fetch " + site.url() + " " + shellQuote(path) + " -c --log --quiet", scratch);
  EXPECT_EQ(restarted.exitCode, 0) << restarted.errorText;
  EXPECT_NE(restarted.errorText.find("续传位置 81920 超出服务器上文件的大小 (50000 字节, "
                                     "返回号[416]), 重新下载"),
            std::string::npos)
      << restarted.errorText;
  EXPECT_TRUE(readWholeFile(path) == shorter);
}
