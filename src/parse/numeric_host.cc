#include "parse/numeric_host.h"

#include <arpa/inet.h>

#include <cstring>

#include "util/ascii.h"

namespace tallyweb {

namespace {

// The longest IPv6 text inet_pton reads: eight groups and seven colons, or
// six groups with an IPv4 tail.
constexpr std::size_t kLongestIPv6 = 45;
constexpr std::size_t kLongestZone = 64;

bool is_zone(std::string_view zone) {
  if (zone.empty() || zone.size() > kLongestZone) return false;
  for (char c : zone) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool read_ipv6(std::string_view host, unsigned char (&bytes)[16]) {
  // Only texts with a colon can be IPv6; most hosts leave here.
  if (host.find(':') == std::string_view::npos) return false;
  if (const std::size_t percent = host.find('%'); percent != std::string_view::npos) {
    if (!is_zone(host.substr(percent + 1))) return false;
    host = host.substr(0, percent);
  }
  if (host.size() > kLongestIPv6) return false;
  // inet_pton reads a C string; a NUL inside ends the copy's text early, so
  // such a host is refused before the copy.
  if (host.find('\0') != std::string_view::npos) return false;
  char text[kLongestIPv6 + 1];
  std::memcpy(text, host.data(), host.size());
  text[host.size()] = '\0';
  return inet_pton(AF_INET6, text, bytes) == 1;
}

}  // namespace

HostKind host_kind(std::string_view host) {
  if (is_numeric_address(host)) return HostKind::kIPv4;
  unsigned char bytes[16];
  if (read_ipv6(host, bytes)) return HostKind::kIPv6;
  return HostKind::kName;
}

std::optional<std::array<unsigned char, 16>> ipv6_bytes(std::string_view host) {
  unsigned char bytes[16];
  if (!read_ipv6(host, bytes)) return std::nullopt;
  std::array<unsigned char, 16> out;
  std::memcpy(out.data(), bytes, sizeof bytes);
  return out;
}

}  // namespace tallyweb
