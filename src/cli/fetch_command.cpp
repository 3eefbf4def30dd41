// downloader-cli fetch: one download through the Download object, with an optional
// progress line and the engine's log.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "command_table.h"
#include "commands.h"
#include "download/download.h"
#include "download/speed_text.h"
#include "platform/clock.h"
#include "platform/decimal.h"
#include "transfer/engine_log.h"
#include "transfer/transfer_task.h"

namespace {

// More parallel connections than this only burden the server.
constexpr int32_t kMostConnections = 16;

constexpr int kExitComplete = 0;
constexpr int kExitFailed = 1;

struct FetchOptions {
  std::string url;
  std::string path;
  int32_t connections = 1;
  int32_t speedLimit = 0;
  std::optional<std::string> proxy;
  std::optional<std::string> referer;
  bool log = false;
};

// What the callbacks learn, read by the main thread.
struct FetchState {
  std::atomic<int64_t> total{-1};
  std::atomic<int64_t> received{0};
  std::atomic<int64_t> written{0};
};

bool parseCount(const std::string& text, int32_t& value, int32_t least,
                int32_t most = std::numeric_limits<int32_t>::max()) {
  std::optional<int64_t> number = parseDecimal(text);
  if (!number || *number < least || *number > most) return false;
  value = static_cast<int32_t>(*number);
  return true;
}

std::optional<FetchOptions> parseOptions(const std::vector<std::string>& arguments) {
  FetchOptions options;
  std::vector<std::string> positional;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    bool hasValue = i + 1 < arguments.size();
    if (argument == "--log") {
      options.log = true;
    } else if (argument == "--connections" && hasValue) {
      if (!parseCount(arguments[++i], options.connections, 1, kMostConnections)) {
        return std::nullopt;
      }
    } else if (argument == "--speed-limit" && hasValue) {
      if (!parseCount(arguments[++i], options.speedLimit, 0)) return std::nullopt;
    } else if (argument == "--proxy" && hasValue) {
      options.proxy = arguments[++i];
    } else if (argument == "--referer" && hasValue) {
      options.referer = arguments[++i];
    } else if (argument.rfind("--", 0) == 0) {
      return std::nullopt;
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() != 2) return std::nullopt;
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

TaskParam makeParam(const FetchOptions& options, FetchState& state) {
  TaskParam param;
  param.flags = kDirectionDownload;
  param.url = options.url;
  param.localPath = options.path;
  param.connectionCount = options.connections;
  param.speedLimit = options.speedLimit;
  param.proxy = options.proxy;
  param.referer = options.referer;
  bool printLog = options.log;
  // Nothing this command prints may show the URL's password.
  std::string password = urlPassword(options.url);
  if (printLog) {
    param.logCallback = [password](Worker*, const std::string& timeText, const std::string& line,
                                   int32_t level, TransferTask*) {
      std::string message = masked(line, password);
      std::fprintf(stderr, "[%d] %s %s\n", level, timeText.c_str(), message.c_str());
    };
  }
  param.statusCallback = [&state](TaskStatus code, Worker*, int32_t a, int32_t,
                                  TransferTask* task) {
    if (code == TaskStatus::SizeKnown) state.total = a;
    if (code == TaskStatus::Data) state.received += a;
    if (code == TaskStatus::TaskEnded) {
      state.written = bytesWritten(*task);
      state.total = task->totalSize.load();
    }
    return 0;
  };
  return param;
}

void showProgress(const FetchState& state, int64_t& lastBytes, uint64_t& lastTick) {
  uint64_t now = monotonicMilliseconds();
  int64_t bytes = state.received.load();
  int64_t total = state.total.load();
  double seconds = static_cast<double>(now - lastTick) / 1000.0;
  double speed = seconds > 0 ? static_cast<double>(bytes - lastBytes) / seconds : 0;
  int percent = total > 0 ? static_cast<int>(100 * std::min(bytes, total) / total) : 0;
  std::fprintf(stderr, "\r%lld / %lld bytes  %3d%%  %-14s", static_cast<long long>(bytes),
               static_cast<long long>(std::max<int64_t>(total, 0)), percent,
               speedText(speed).c_str());
  std::fflush(stderr);
  lastBytes = bytes;
  lastTick = now;
}

}  // namespace

int runFetchCommand(const std::vector<std::string>& arguments) {
  std::optional<FetchOptions> options = parseOptions(arguments);
  if (!options) return commandUsageError("fetch", "wrong arguments");
  FetchState state;
  Download download;
  if (!download.start(makeParam(*options, state))) {
    std::string shown = masked(options->url, urlPassword(options->url));
    std::fprintf(stderr, "cannot start %s: unsupported URL or path too long\n", shown.c_str());
    return kExitFailed;
  }
  bool progress = ::isatty(STDERR_FILENO) == 1 && !options->log;
  int64_t lastBytes = 0;
  uint64_t lastTick = monotonicMilliseconds();
  while (!download.waitUntilIdle(std::chrono::milliseconds(progress ? 500 : 60000))) {
    if (progress) showProgress(state, lastBytes, lastTick);
  }
  if (progress) {
    showProgress(state, lastBytes, lastTick);
    std::fputc('\n', stderr);
  }
  TaskOutcome outcome = download.outcome();
  if (outcome.ending == TaskEnding::Complete) return kExitComplete;
  std::string error = masked(outcome.message, urlPassword(options->url));
  std::fprintf(stderr, "%s (%lld of %lld bytes written)\n", error.c_str(),
               static_cast<long long>(state.written.load()),
               static_cast<long long>(std::max<int64_t>(state.total.load(), 0)));
  return kExitFailed;
}
