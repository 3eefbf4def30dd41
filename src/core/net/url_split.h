#pragma once
// Splitting a task URL into protocol, port, host part and path.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr int32_t kProtocolHttp = 1;
inline constexpr int32_t kProtocolFtp = 2;
inline constexpr int32_t kProtocolMms = 3;
inline constexpr int32_t kProtocolRtsp = 4;

struct UrlParts {
  int32_t protocol = 0;   // one of kProtocol*
  bool secure = false;    // https: HTTP over TLS
  uint16_t port = 0;      // the URL's port, else the protocol's default
  std::string hostPart;   // from the end of the scheme to the first "/", colon and port kept
  std::string authority;  // hostPart without its credentials ("user:password@"): what Host names
  std::optional<std::string> userInfo;  // the credentials before the last "@", as written
  std::string path;  // from that "/" on, query included, fragment ("#...") left out
};

// Schemes are matched without regard to letter case: http:// (80), https:// (443, HTTP with
// secure set), ftp:// (21), mms:// and mmst:// (1755), rtsp:// (554). Nothing for any other scheme
// or when no "/" follows the host part. The port is the decimal after the ":" of the host part
// (after the "@" when the host part carries credentials, after the "]" of a bracketed IPv6
// address), taken modulo 65536. A fragment belongs to the client alone: it is never part of the
// path, so it is never sent. A URL holding a CR, LF or NUL is refused.
std::optional<UrlParts> splitUrl(std::string_view url);
// The host of a URL's host part and its port: credentials (up to the last "@") dropped, the
// brackets of an IPv6 literal ("[::1]:8080") removed, the port after the host's ":" modulo
// 65536, else `defaultPort`. Every part of the program that needs the host of a URL (requests,
// cookies, TLS names) takes it from here.
struct HostAndPort {
  std::string name;
  uint16_t port = 0;
};
HostAndPort splitHostPort(std::string_view hostPart, uint16_t defaultPort);
// A host part without its credentials: the text after its last "@" (all of it without one).
std::string_view authorityOf(std::string_view hostPart);
// The credentials of a host part ("user:password" before its last "@"), as written.
std::optional<std::string_view> userInfoOf(std::string_view hostPart);

// The user name and password of URL credentials: split at the first ":" and percent-decoded
// each (a "%" not followed by two hexadecimal digits is kept). No ":" gives an empty password.
struct Credentials {
  std::string user;
  std::string password;
};
Credentials decodeUserInfo(std::string_view userInfo);
// `text` with each "%" and two hexadecimal digits replaced by the byte they name; a "%" not
// followed by two hexadecimal digits is kept.
std::string percentDecoded(std::string_view text);

// A host name as names are compared: ASCII letters in lower case and one trailing "." (the
// root of the name, "localhost." is "localhost") dropped. Addresses stay as they are.
std::string comparableHostName(std::string_view name);
// `name` without one trailing "." (certificates and server name indication carry none).
std::string_view withoutTrailingDot(std::string_view name);

// `url` without a password in its host part ("scheme://user:password@host/..." gives
// "scheme://user@host/..."); any other URL unchanged.
std::string urlWithoutPassword(std::string_view url);
// `url` without any credentials ("scheme://user:password@host/..." gives "scheme://host/...").
std::string urlWithoutUserInfo(std::string_view url);
// `text` (a log line, a message) with the password of every URL in it dropped as
// urlWithoutPassword drops it. A URL starts at "://" and its host part runs to the next "/",
// blank or line break.
std::string textWithoutUrlPasswords(std::string_view text);
// `url` without its fragment ("#" and what follows).
std::string_view withoutFragment(std::string_view url);

// The local file name a URL path stands for: the last "/"-separated part of the path before
// its query ("?") or fragment ("#"), with %XX escapes decoded and "+" read as a space, at most
// 1023 bytes. A "%" not followed by two hexadecimal digits is kept as it is.
std::string fileNameFromUrlPath(std::string_view path);
