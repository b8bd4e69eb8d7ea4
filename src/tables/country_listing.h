// The country listing, worked out from the host table once it is whole:
// each distinct host looked up once in the country database, its tallies
// going to its country's row. The rows come in the order of the first host
// of each country, and a row's last access is that of the newest entry of
// its hosts, so the listing is the one a reading line by line would count,
// and it merges through tally files exactly as the host table does.
#pragma once

#include "tables/field_table.h"

namespace tallyweb {

class CountryDb;
class TallyStore;
class WorkerPool;

// Fills `countries` (empty beforehand) from the hosts' store; the hosts of
// no country (names, addresses the database does not hold, or every host
// when `db` is not open) are its unknown entries. Looks up on up to
// `threads` threads of `pool` at once.
void fill_country_listing(const CountryDb& db, const TallyStore& hosts, FieldTable& countries,
                          WorkerPool& pool, unsigned threads);

}  // namespace tallyweb
