/*
 * Host texts are sorted into IPv4, IPv6 and plain names, and the sorting is held against two other
 * functions. A table fixes the kind of each text and requires ipv6_bytes to return a value exactly
 * where the kind is IPv6, so the two cannot drift apart. One test then looks at the bytes
 * themselves. The last compares host_kind with is_numeric_address on random texts, so a change to
 * either IPv4 rule alone fails here.
 */
#include "parse/numeric_host.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "parse/patterns.h"

namespace tallyweb {
namespace {

TEST(HostKind, Table) {
  struct Case {
    std::string_view host;
    HostKind kind;
  };
  // The text with a zero byte carries its length, 8, because a view built from the bare literal
  // would stop at that byte and be "::1", which is IPv6.
  const Case cases[] = {
      {"192.0.2.1", HostKind::kIPv4},
      {"10.0.0.5", HostKind::kIPv4},
      {"0999.1.1.1", HostKind::kIPv4},  // group length is not limited
      {"300.1.1.1", HostKind::kIPv4},
      {"1.2.3", HostKind::kName},
      {"1.2.3.4.", HostKind::kName},
      {".1.2.3", HostKind::kName},
      {"1..2.3", HostKind::kName},
      {"www.example.com", HostKind::kName},
      {"2001:db8::1", HostKind::kIPv6},
      {"2001:DB8:0:0:8:800:200C:417A", HostKind::kIPv6},
      {"::1", HostKind::kIPv6},
      {"::", HostKind::kIPv6},
      {"::ffff:192.0.2.1", HostKind::kIPv6},
      {"64:ff9b::192.0.2.33", HostKind::kIPv6},
      {"fe80::1%eth0", HostKind::kIPv6},
      {"fe80::1%", HostKind::kName},
      {"fe80::1%eth0/64", HostKind::kName},
      {"[2001:db8::1]", HostKind::kName},
      {"2001:db8::1:80:", HostKind::kName},
      {"2001:db8:::1", HostKind::kName},
      {"1:2:3:4:5:6:7:8:9", HostKind::kName},
      {"example.com:443", HostKind::kName},
      {"12345::1", HostKind::kName},
      {std::string_view("::1\0junk", 8), HostKind::kName},
      {"0000:0000:0000:0000:0000:ffff:255.255.255.255x", HostKind::kName},
      {"", HostKind::kName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host));
    EXPECT_EQ(host_kind(c.host), c.kind);
    EXPECT_EQ(ipv6_bytes(c.host).has_value(), c.kind == HostKind::kIPv6);
  }
}

TEST(HostKind, Ipv6Bytes) {
  const auto bytes = ipv6_bytes("::ffff:192.0.2.1");
  ASSERT_TRUE(bytes);
  // The "::" fills the first ten bytes with zeros, the group ffff gives the next two, and the
  // dotted tail gives the last four.
  const std::array<unsigned char, 16> expected = {0, 0, 0,    0,    0,   0, 0, 0,
                                                  0, 0, 0xff, 0xff, 192, 0, 2, 1};
  EXPECT_EQ(*bytes, expected);
  // The zone after '%' must be well formed for the text to count as IPv6, yet it leaves no trace
  // in the bytes.
  EXPECT_EQ(ipv6_bytes("fe80::1%eth0"), ipv6_bytes("fe80::1"));
}

// Every text the reports' IPv4 test calls numeric is IPv4 here, and no
// other: random texts of digits, dots and a few other characters.
TEST(HostKind, Ipv4AsBefore) {
  std::mt19937 random(11);
  const std::string_view alphabet = "0123456789....:a";
  for (int i = 0; i < 200000; ++i) {
    std::string text(random() % 12, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    SCOPED_TRACE(text);
    ASSERT_EQ(host_kind(text) == HostKind::kIPv4, is_numeric_address(text));
  }
}

}  // namespace
}  // namespace tallyweb
