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
  int32_t protocol = 0;  // one of kProtocol*
  bool secure = false;   // https: HTTP over TLS
  uint16_t port = 0;     // the URL's port, else the protocol's default
  std::string hostPart;  // from the end of the scheme to the first "/", colon and port kept
  std::string path;      // from that "/" on, query included, fragment ("#...") left out
};

// Schemes are matched without regard to letter case: http:// (80), https:// (443, HTTP with
// secure set), ftp:// (21), mms:// and mmst:// (1755), rtsp:// (554). Nothing for any other scheme
// or when no "/" follows the host part. The port is the decimal after the ":" of the host part
// (after the "@" when the host part carries credentials, after the "]" of a bracketed IPv6
// address), taken modulo 65536. A fragment belongs to the client alone: it is never part of the
// path, so it is never sent. A URL holding a CR, LF or NUL is refused.
std::optional<UrlParts> splitUrl(std::string_view url);
// The host of a URL's host part and its port: credentials ("user@") dropped, the brackets of
// an IPv6 literal ("[::1]:8080") removed, the port after the host's ":" modulo 65536, else
// `defaultPort`.
struct HostAndPort {
  std::string name;
  uint16_t port = 0;
};
HostAndPort splitHostPort(std::string_view hostPart, uint16_t defaultPort);

// `url` without a password in its host part ("scheme://user:password@host/..." gives
// "scheme://user@host/..."); any other URL unchanged.
std::string urlWithoutPassword(std::string_view url);
// `url` without its fragment ("#" and what follows).
std::string_view withoutFragment(std::string_view url);

// The local file name a URL path stands for: the last "/"-separated part of the path before
// its query ("?") or fragment ("#"), with %XX escapes decoded and "+" read as a space, at most
// 1023 bytes. A "%" not followed by two hexadecimal digits is kept as it is.
std::string fileNameFromUrlPath(std::string_view path);
