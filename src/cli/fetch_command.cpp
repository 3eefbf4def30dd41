// downloader-cli fetch: one file through the Download object. The engine writes PATH.part (and
// its state to PATH.part.state) and renames it to PATH once every byte is in; the task's
// outcome decides the exit status. A stopped download continues with --continue.
//
// PATH.part is claimed (an flock on it, see platform/file_claim.h) by the engine while it
// writes, and by this command whenever it removes it: a second run on the same PATH refuses
// and names the first, and nothing is ever written or removed through a link.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "command_table.h"
#include "commands.h"
#include "download/download.h"
#include "download/speed_text.h"
#include "iso_time.h"
#include "option_values.h"
#include "platform/clock.h"
#include "platform/decimal.h"
#include "platform/file_claim.h"
#include "transfer/engine_log.h"
#include "transfer/output_file.h"
#include "transfer/transfer_task.h"

namespace {

// More parallel connections than this only burden the server.
constexpr int32_t kMostConnections = 16;
// Failures in a row without a byte; the window keeps the engine's 999.
constexpr int32_t kDefaultRetries = 5;
constexpr int32_t kDefaultTimeoutSeconds = 20;
constexpr int32_t kLongestTimeoutSeconds = 86400;
// A stop must end the program within a second.
constexpr int32_t kStopWaitMs = 500;
constexpr int kPollMs = 100;
constexpr uint64_t kProgressEveryMs = 500;

// Exit statuses by the class of the outcome (the command's help and the README list them).
constexpr int kExitComplete = 0;
constexpr int kExitOther = 1;
constexpr int kExitServerReply = 3;
constexpr int kExitNetwork = 4;
constexpr int kExitLocalFile = 5;
constexpr int kExitIntegrity = 6;
constexpr int kExitSecurity = 7;

struct FetchOptions {
  std::string url;
  std::string path;
  int32_t connections = 1;
  int32_t speedLimit = 0;
  int32_t retries = kDefaultRetries;
  int32_t timeoutSeconds = kDefaultTimeoutSeconds;
  std::optional<std::string> proxy;
  std::optional<std::string> referer;
  bool overwrite = false;
  bool insecure = false;
  bool resume = false;  // --continue: go on from PATH.part
  bool quiet = false;
  bool log = false;
};

// Why the run does not touch PATH: the exit status and what stderr is told.
struct Refusal {
  int status = 0;
  std::string text;
};

// What the callbacks learn, read by the main thread.
struct FetchState {
  std::mutex mutex;
  bool fileMade = false;  // the engine created PATH.part
  std::string finalPath;  // the engine's local path at the end (the server's name appended)
  int64_t written = 0;
  int64_t total = 0;
  // A folder PATH met a name that this run must leave alone (as a named PATH would be).
  std::optional<Refusal> refusal;
  // The download continues PATH.part from a server that names no version of its file.
  bool unguardedResume = false;
  bool warned = false;
};

// The first SIGINT or SIGTERM; a second one ends the program at once.
std::atomic<int> caughtSignal{0};

extern "C" void onStopSignal(int signal) {
  if (caughtSignal.exchange(signal) != 0) ::_exit(128 + signal);
}

void installStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

// Reads a number from `least` to `most`; false otherwise.
bool parseCount(const std::string& text, int32_t& value, int32_t least, int32_t most) {
  std::optional<int64_t> number = parseDecimal(text);
  if (!number || *number < least || *number > most) return false;
  value = static_cast<int32_t>(*number);
  return true;
}

// The options, or the reason they are wrong.
std::optional<FetchOptions> parseOptions(const std::vector<std::string>& written,
                                         std::string& error) {
  constexpr std::string_view kValueOptions[] = {"--connections", "--speed-limit", "--retries",
                                                "--timeout",     "--proxy",       "--referer"};
  const std::vector<std::string> arguments = splitOptionValues(written, kValueOptions);
  struct Count {
    const char* name;
    int32_t FetchOptions::*field;
    int32_t least;
    int32_t most;
  };
  const Count counts[] = {
      {"--connections", &FetchOptions::connections, 1, kMostConnections},
      {"--speed-limit", &FetchOptions::speedLimit, 0, std::numeric_limits<int32_t>::max()},
      {"--retries", &FetchOptions::retries, 0, std::numeric_limits<int32_t>::max()},
      {"--timeout", &FetchOptions::timeoutSeconds, 1, kLongestTimeoutSeconds},
  };
  FetchOptions options;
  std::vector<std::string> positional;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    bool hasValue = i + 1 < arguments.size();
    const Count* count = nullptr;
    for (const Count& candidate : counts) {
      if (argument == candidate.name) count = &candidate;
    }
    if (argument == "--log") {
      options.log = true;
    } else if (argument == "--quiet" || argument == "-q") {
      options.quiet = true;
    } else if (argument == "--overwrite") {
      options.overwrite = true;
    } else if (argument == "--insecure") {
      options.insecure = true;
    } else if (argument == "--continue" || argument == "-c") {
      options.resume = true;
    } else if ((count != nullptr || argument == "--proxy" || argument == "--referer") &&
               !hasValue) {
      error = argument + " needs a value";
      return std::nullopt;
    } else if (count != nullptr) {
      const std::string& value = arguments[++i];
      if (!parseCount(value, options.*(count->field), count->least, count->most)) {
        error = argument + " takes a number from " + std::to_string(count->least) + " to " +
                std::to_string(count->most) + ", not '" + value + "'";
        return std::nullopt;
      }
    } else if (argument == "--proxy") {
      options.proxy = arguments[++i];
    } else if (argument == "--referer") {
      options.referer = arguments[++i];
    } else if (argument.size() > 1 && argument.front() == '-') {
      error = "unknown option " + argument;
      return std::nullopt;
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() > 2) {
    error = "unexpected argument " + positional[2];
    return std::nullopt;
  }
  if (positional.size() < 2) {
    error = positional.empty() ? "a URL and a PATH are needed" : "a PATH is needed";
    return std::nullopt;
  }
  options.url = positional[0];
  options.path = positional[1];
  return options;
}

// The password a URL carries before its host ("scheme://user:password@host/..."): from the
// first ":" of the host part to its last "@", as the FTP layer reads it. Empty when none.
std::string urlPassword(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  size_t host = scheme + 3;
  size_t end = std::min(url.find('/', host), url.size());
  size_t at = url.rfind('@', end - 1);
  size_t colon = url.find(':', host);
  if (at == std::string::npos || at < host || colon == std::string::npos || colon > at) return {};
  return url.substr(colon + 1, at - colon - 1);
}

// `text` with every occurrence of `password` written as "******".
std::string masked(std::string text, const std::string& password) {
  if (password.empty()) return text;
  for (size_t at = 0; (at = text.find(password, at)) != std::string::npos; at += 6) {
    text.replace(at, password.size(), "******");
  }
  return text;
}

bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The path the engine gets: PATH, or PATH ending in "/" when it names a folder (the engine
// then appends the server's file name).
std::string localPathFor(const std::string& path) {
  if (path.empty() || path.back() == '/' || !isFolder(path)) return path;
  return path + "/";
}

Refusal existingFile(const std::string& path) {
  return {kExitLocalFile,
          "downloader-cli fetch: " + path +
              " exists; it is left as it is (--overwrite replaces it once the download is "
              "complete)\n"};
}

Refusal busyPartial(const std::string& partial, pid_t holder) {
  std::string who = holder > 0 ? " (pid " + std::to_string(holder) + ")" : "";
  return {kExitLocalFile, "downloader-cli fetch: " + partial +
                              " is being written by another download" + who +
                              "; it is left as it is\n"};
}

Refusal unusablePartial(const std::string& partial) {
  return {kExitLocalFile,
          "downloader-cli fetch: " + partial +
              " is a symbolic link or not a regular file; nothing is written through it "
              "(remove it to download)\n"};
}

Refusal interruptedPartial(const std::string& path) {
  return {kExitLocalFile, "downloader-cli fetch: " + partialPathOf(path) +
                              " exists, an interrupted download of " + path +
                              "; it is left as it is (--continue resumes it, --overwrite "
                              "starts over)\n"};
}

// A PATH.part that is no regular file, or that another download is writing.
std::optional<Refusal> unusablePartialOf(const std::string& partial) {
  struct stat info {};
  if (::lstat(partial.c_str(), &info) != 0) return std::nullopt;
  if (!S_ISREG(info.st_mode)) return unusablePartial(partial);
  std::optional<pid_t> holder = lockHolderOf(partial);
  if (holder) return busyPartial(partial, *holder);
  return std::nullopt;
}

// Removes the partial file of `path` and its control file while it holds the partial file's
// claim. Returns the claim: a problem other than None or Missing means nothing was removed
// (another download has it, or it is no regular file).
FileClaim removePartial(const std::string& path) {
  std::string partial = partialPathOf(path);
  FileClaim claim = claimFile(partial, ClaimMode::Existing);
  if (claim.problem != ClaimProblem::None && claim.problem != ClaimProblem::Missing) return claim;
  // The control file first: it must never outlive the file it describes.
  ::unlink(controlPathOf(path).c_str());
  if (claim.problem == ClaimProblem::None) ::unlink(partial.c_str());
  return claim;
}

// What PATH (a file's path, not a folder) and PATH.part allow, before anything is written:
// an existing PATH is kept unless --overwrite; PATH.part is continued with --continue,
// removed with --overwrite, refused otherwise, and never touched while it is no regular file
// or another download's. Nothing when the run may go on.
std::optional<Refusal> settlePath(const std::string& path, const FetchOptions& options) {
  if (std::optional<Refusal> refused = unusablePartialOf(partialPathOf(path))) return refused;
  if (exists(path) && !options.overwrite) return existingFile(path);
  bool partial = exists(partialPathOf(path)) || exists(controlPathOf(path));
  if (!partial || options.resume) return std::nullopt;
  if (!options.overwrite) return interruptedPartial(path);
  // Starting over: the engine must not continue from the old state.
  FileClaim removed = removePartial(path);
  if (removed.problem == ClaimProblem::Busy)
    return busyPartial(partialPathOf(path), removed.holder);
  if (removed.problem == ClaimProblem::NotRegular) return unusablePartial(partialPathOf(path));
  return std::nullopt;
}

TaskParam makeParam(const FetchOptions& options, const std::string& localPath, FetchState& state) {
  TaskParam param;
  param.flags = kDirectionDownload;
  param.url = options.url;
  param.localPath = localPath;
  param.connectionCount = options.connections;
  param.speedLimit = options.speedLimit;
  param.proxy = options.proxy;
  param.referer = options.referer;
  param.verifyTls = !options.insecure;
  param.connectTimeout = param.sendTimeout = param.receiveTimeout = options.timeoutSeconds * 1000;
  param.exitWait = kStopWaitMs;
  if (options.log) {
    // Nothing this command prints may show the URL's password.
    std::string password = urlPassword(options.url);
    param.logCallback = [password](Worker*, const std::string&, const std::string& line,
                                   int32_t level, TransferTask*) {
      std::string message = masked(line, password);
      std::fprintf(stderr, "[%d] %s %s\n", level, localTimeIso8601().c_str(), message.c_str());
    };
  }
  param.statusCallback = [&state, options](TaskStatus code, Worker*, int32_t, int32_t b,
                                           TransferTask* task) -> int32_t {
    // The target exists (a folder PATH met the server's name): keep it unless told to
    // replace it once the download is complete.
    if (code == TaskStatus::NameClash) return options.overwrite ? 2 : 1;
    if (code == TaskStatus::NameKnown) {
      // A folder PATH has its file's name: that path is treated as a named PATH is.
      std::optional<Refusal> refused = settlePath(task->localPath(), options);
      std::lock_guard lock(state.mutex);
      state.refusal = std::move(refused);
      if (state.refusal) return 1;
      return options.resume ? 2 : 0;
    }
    std::lock_guard lock(state.mutex);
    if (code == TaskStatus::Resumed && b == 0) state.unguardedResume = true;
    if (code == TaskStatus::SizeKnown) state.fileMade = true;
    if (code == TaskStatus::TaskEnded) {
      state.finalPath = task->localPath();
      state.written = bytesWritten(*task);
      state.total = task->totalSize.load();
    }
    return 0;
  };
  return param;
}

int exitStatusFor(const TaskOutcome& outcome) {
  if (outcome.ending == TaskEnding::Complete) return kExitComplete;
  switch (outcome.kind) {
    case FailureKind::ServerReply:
      return kExitServerReply;
    case FailureKind::Network:
      return kExitNetwork;
    case FailureKind::LocalFile:
      return kExitLocalFile;
    case FailureKind::Integrity:
      return kExitIntegrity;
    case FailureKind::Security:
      return kExitSecurity;
    case FailureKind::None:
      break;
  }
  return kExitOther;
}

std::string clockText(double seconds) {
  if (seconds < 0 || seconds > 359999) return "--:--";
  int whole = static_cast<int>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%d:%02d:%02d", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
  }
  return text;
}

// The progress line of a terminal: percent, speed over the last interval, time left.
class ProgressLine {
 public:
  ProgressLine() : startMs_(monotonicMilliseconds()), lastMs_(startMs_) {}

  void show(const DownloadProgress& now) {
    uint64_t ms = monotonicMilliseconds();
    if (lastBytes_ < 0) lastBytes_ = now.received;  // a resumed download starts part-way
    if (ms - lastMs_ < kProgressEveryMs) return;
    double seconds = static_cast<double>(ms - lastMs_) / 1000.0;
    double speed = static_cast<double>(std::max<int64_t>(0, now.received - lastBytes_)) / seconds;
    speed_ = speed_ <= 0 ? speed : 0.7 * speed_ + 0.3 * speed;
    lastMs_ = ms;
    lastBytes_ = now.received;
    std::string percent = "  --%";
    std::string left = "--:--";
    if (now.total > 0) {
      char text[16];
      std::snprintf(text, sizeof text, "%4lld%%",
                    static_cast<long long>(100 * std::min(now.received, now.total) / now.total));
      percent = text;
      if (speed_ > 0) left = clockText(static_cast<double>(now.total - now.received) / speed_);
    }
    std::fprintf(stderr, "\r%s  %12s  %8s left  %lld / %lld bytes   ", percent.c_str(),
                 speedText(speed_).c_str(), left.c_str(), static_cast<long long>(now.received),
                 static_cast<long long>(std::max<int64_t>(now.total, 0)));
    std::fflush(stderr);
    shown_ = true;
  }

  // Wipes the progress line, so that a message can take its place.
  void clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

  // Ends the progress line; on completion, says what was fetched and how fast.
  void finish(bool complete, int64_t bytes) {
    clear();
    if (!complete) return;
    double seconds = static_cast<double>(monotonicMilliseconds() - startMs_) / 1000.0;
    double average = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    std::fprintf(stderr, "%lld bytes in %.2f s, %s average\n", static_cast<long long>(bytes),
                 seconds, speedText(average).c_str());
  }

 private:
  uint64_t startMs_;
  uint64_t lastMs_;
  int64_t lastBytes_ = -1;
  double speed_ = 0;
  bool shown_ = false;
};

// A failure after which the partial file is worth keeping: the bytes in it are the server's,
// only the way to them broke. Other failures (the server's answer, its data, the local file)
// leave nothing a later run could use.
bool worthResuming(const TaskOutcome& outcome) {
  return outcome.ending == TaskEnding::Stopped || outcome.kind == FailureKind::Network;
}

// Once: a continued download whose server names no version of its file, as curl and wget
// continue one, cannot tell whether the file changed since the interrupted run.
void warnOfUnguardedResume(FetchState& state, ProgressLine& progress) {
  {
    std::lock_guard lock(state.mutex);
    if (!state.unguardedResume || state.warned) return;
    state.warned = true;
  }
  progress.clear();
  std::fputs(
      "downloader-cli fetch: warning: the server names no version of its file (no ETag or "
      "Last-Modified): a change of the file since the interrupted download cannot be "
      "detected\n",
      stderr);
}

}  // namespace

int runFetchCommand(const std::vector<std::string>& arguments) {
  std::string error;
  std::optional<FetchOptions> options = parseOptions(arguments, error);
  if (!options) return commandUsageError("fetch", error);
  if (options->path.empty()) return commandUsageError("fetch", "PATH is empty");
  std::string shownUrl = masked(options->url, urlPassword(options->url));
  std::string localPath = localPathFor(options->path);
  if (localPath.back() != '/') {
    if (std::optional<Refusal> refused = settlePath(localPath, *options)) {
      std::fputs(refused->text.c_str(), stderr);
      return refused->status;
    }
  }

  FetchState state;
  EngineTuning tuning;
  tuning.retryLimit = options->retries;
  installStopSignals();
  Download download;
  if (!download.start(makeParam(*options, localPath, state), tuning)) {
    std::fprintf(stderr,
                 "downloader-cli fetch: cannot start %s: unsupported URL or path too long\n",
                 shownUrl.c_str());
    return kExitOther;
  }
  bool terminal = ::isatty(STDERR_FILENO) == 1 && !options->quiet && !options->log;
  ProgressLine progress;
  int stoppedBy = 0;
  while (!download.waitUntilIdle(std::chrono::milliseconds(kPollMs))) {
    warnOfUnguardedResume(state, progress);
    if (stoppedBy == 0 && (stoppedBy = caughtSignal.load()) != 0) {
      download.stop();
    } else if (terminal && stoppedBy == 0) {
      progress.show(download.progress());
    }
  }
  warnOfUnguardedResume(state, progress);

  TaskOutcome outcome = download.outcome();
  std::lock_guard lock(state.mutex);
  bool complete = outcome.ending == TaskEnding::Complete;
  if (terminal) progress.finish(complete, state.total);
  if (state.refusal) {
    // Told as for a named PATH; whatever is there stays as it was.
    std::fputs(state.refusal->text.c_str(), stderr);
    return state.refusal->status;
  }
  if (complete) {
    if (!options->quiet) std::printf("%s\n", state.finalPath.c_str());
    return kExitComplete;
  }
  // A stopped or cut-off download keeps its partial file and state for --continue; any other
  // failure removes them.
  bool named = state.fileMade && !state.finalPath.empty() && state.finalPath.back() != '/';
  std::string partial;
  if (named && worthResuming(outcome) && exists(partialPathOf(state.finalPath))) {
    partial = "; " + partialPathOf(state.finalPath) + " kept, --continue resumes it";
  } else if (named && removePartial(state.finalPath).problem == ClaimProblem::None) {
    // (Left alone when another download has taken it up since this one let go of it.)
    partial = "; removed " + partialPathOf(state.finalPath);
  }
  if (stoppedBy != 0) {
    std::fprintf(stderr, "downloader-cli fetch: stopped by %s: %lld of %lld bytes written%s\n",
                 stoppedBy == SIGINT ? "SIGINT" : "SIGTERM", static_cast<long long>(state.written),
                 static_cast<long long>(std::max<int64_t>(state.total, 0)), partial.c_str());
    return 128 + stoppedBy;
  }
  std::string reason = masked(outcome.message, urlPassword(options->url));
  std::fprintf(stderr, "downloader-cli fetch: %s: %s (%lld of %lld bytes written%s)\n",
               shownUrl.c_str(), reason.c_str(), static_cast<long long>(state.written),
               static_cast<long long>(std::max<int64_t>(state.total, 0)), partial.c_str());
  return exitStatusFor(outcome);
}
