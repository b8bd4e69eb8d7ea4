// Whether a logged host is a numeric address, and of which kind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tallyweb {

enum class HostKind : std::uint8_t { kName, kIPv4, kIPv6 };

// kIPv4 for four non-empty groups of decimal digits separated by single
// dots (the number of digits in a group is not limited: the same texts as
// the IPv4 test the reports have always used); kIPv6 for a text the
// system's inet_pton reads as an IPv6 address (2001:db8::1,
// ::ffff:192.0.2.1), optionally followed by a zone ("fe80::1%eth0") of
// letters, digits, '.', '-' and '_'; kName for everything else.
HostKind host_kind(std::string_view host);
inline bool is_numeric_host(std::string_view host) { return host_kind(host) != HostKind::kName; }

// The 16 bytes of an IPv6 host (the zone dropped), in network order, for
// the resolver and for ordering by address; none when host_kind is not
// kIPv6.
std::optional<std::array<unsigned char, 16>> ipv6_bytes(std::string_view host);

}  // namespace tallyweb
