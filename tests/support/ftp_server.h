#pragma once
// A real FTP server (pyftpdlib under /usr/bin/python3) on 127.0.0.1 serving a folder, for
// the length of a test. It listens on a free port, keeps its script and log in its own
// scratch folder, and is stopped by pid when the object goes. Construction waits until the
// port accepts connections and throws when the server cannot be started.
//
// Logins: anonymous, and the user account of the options; both may read the whole folder.
// With passive mode refused, every "PASV" is answered 502, so a client must use "PORT".
#include <cstdint>
#include <string>
#include <vector>

#include "temp_dir.h"

struct FtpServerOptions {
  std::string userName = "tester";
  std::string password = "s3cret-Pa55";
  bool passive = true;                // false: "PASV" (and "EPSV") is refused
  std::string address = "127.0.0.1";  // "::1": IPv6 loopback
};

class FtpServer {
 public:
  explicit FtpServer(std::string root, FtpServerOptions options = {});
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  uint16_t port() const { return port_; }
  int pid() const { return pid_; }
  // "ftp://127.0.0.1:PORT" + path (path starts with "/"; "[::1]" on IPv6).
  std::string url(const std::string& path) const;
  // The same with the account's credentials: "ftp://user:password@127.0.0.1:PORT" + path.
  std::string userUrl(const std::string& path) const;
  // Every command the server received so far, one per entry ("RETR f.bin"; a password is
  // shown as "PASS ******"), in arrival order over all connections.
  std::vector<std::string> commands() const;

 private:
  TempDir work_;
  std::string root_;
  FtpServerOptions options_;
  uint16_t port_ = 0;
  int pid_ = -1;
};
