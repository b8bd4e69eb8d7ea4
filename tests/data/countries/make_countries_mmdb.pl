#!/usr/bin/perl
# Writes countries.mmdb, a small database in the MaxMind format with the
# layout of the free country databases (country.iso_code, country.names.en),
# for the tests of the country report:
#   perl make_countries_mmdb.pl > countries.mmdb
# (apt-get install libmaxmind-db-writer-perl). The networks are documentation
# and private ranges, given made-up countries.
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my %types = (
    country  => 'map',
    iso_code => 'utf8_string',
    names    => 'map',
    en       => 'utf8_string',
);
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version            => 6,
    record_size           => 24,
    database_type         => 'Test-Country',
    languages             => ['en'],
    description           => { en => 'tallyweb test countries' },
    map_key_type_callback => sub { $types{ $_[0] } },
    alias_ipv6_to_ipv4    => 1,
    # The test networks are documentation and private ranges, which the
    # writer leaves out unless told.
    remove_reserved_networks => 0,
);
my @networks = (
    [ '192.0.2.0/24',    'DE', 'Germany' ],
    [ '198.51.100.0/24', 'JP', 'Japan' ],
    [ '203.0.113.0/25',  'BR', 'Brazil' ],
    [ '10.0.0.0/8',      'NZ', 'New Zealand' ],
    [ '2001:db8::/32',   'FR', 'France' ],
);
for my $n (@networks) {
    $tree->insert_network($n->[0],
        { country => { iso_code => $n->[1], names => { en => $n->[2] } } });
}
binmode STDOUT;
$tree->write_tree(\*STDOUT);
