// Token, Host and Origin checks.
#include "serve/guard.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace serve {

// Makes the random token and answers questions about a request's text: whether two secrets match,
// what a cookie holds, whether Host and Origin fit the listener. The functions share no state;
// origin_allowed strips the scheme and leaves the rest to host_allowed, which asks is_loopback
// which rule applies.
std::string random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    // A signal may interrupt the call, and it may return fewer bytes than asked, so the loop
    // resumes at got.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw std::runtime_error(std::string("no random numbers for the token: ") +
                               std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

bool same_secret(const std::string& a, const std::string& b) {
  // Equal lengths also keep b[i] in range below.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string cookie_value(const std::string& header, const std::string& name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::size_t b = header.find_first_not_of(' ', pos);
    if (b < end) {
      const std::size_t eq = header.find('=', b);
      // The search for '=' can run past this pair: in "a; qv=X" the first one found belongs to qv,
      // so eq must lie before end.
      if (eq < end && header.compare(b, eq - b, name) == 0 && eq - b == name.size())
        return header.substr(eq + 1, end - eq - 1);
    }
    pos = end + 1;
  }
  return "";
}

bool is_loopback(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool host_allowed(const std::string& host, const Listener& at) {
  const std::string port = ":" + std::to_string(at.port);
  // Requires a non-empty name before the port and keeps the subtraction from wrapping below zero.
  if (host.size() <= port.size() || host.compare(host.size() - port.size(), port.size(), port))
    return false;
  const std::string name = host.substr(0, host.size() - port.size());
  if (is_loopback(at.address)) {
    if (name == "localhost" || name == "[::1]") return true;
    return is_loopback(name) && name == at.address;
  }
  const bool v6 = at.address.find(':') != std::string::npos;
  // An IPv6 address stands in brackets in a Host header, which separates its colons from the
  // port's.
  return name == (v6 ? "[" + at.address + "]" : at.address);
}

bool origin_allowed(const std::string& origin, const Listener& at) {
  if (origin.empty()) return true;
  const std::string scheme = "http://";
  // A shorter origin fails the comparison, so substr never starts past its end.
  return origin.compare(0, scheme.size(), scheme) == 0 &&
         host_allowed(origin.substr(scheme.size()), at);
}

}  // namespace serve
