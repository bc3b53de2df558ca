// The checks every request to qvassign's server passes before it reaches the API: the
// token, the Host header and the Origin header. Pure functions of the request's text.
#pragma once

#include <string>

namespace serve {

// 32 hexadecimal digits (128 bits) from the system's random source (getrandom). Throws
// std::runtime_error when the system gives none.
std::string random_token();

// a == b, in a time that does not depend on where they first differ.
bool same_secret(const std::string& a, const std::string& b);

// The value of cookie `name` in a Cookie header ("a=1; qv=XYZ"), or "" when absent.
std::string cookie_value(const std::string& header, const std::string& name);

// Where the server listens: the address it is bound to and its port.
struct Listener {
  std::string address = "127.0.0.1";
  int port = 0;
};

// True when a Host header names this server: "127.0.0.1:PORT", "localhost:PORT" or
// "[::1]:PORT" with its own port when it is bound to a loopback address, and the bound
// address with its port otherwise. Any other name is refused, so that a page of another
// site whose name an attacker points at 127.0.0.1 (DNS rebinding) reaches nothing.
bool host_allowed(const std::string& host, const Listener& at);

// True when an Origin header is absent (a navigation or a same-origin GET) or is
// "http://" followed by a host that host_allowed accepts.
bool origin_allowed(const std::string& origin, const Listener& at);

// True for the addresses of the loopback interface (127.0.0.0/8, ::1).
bool is_loopback(const std::string& address);

}  // namespace serve
