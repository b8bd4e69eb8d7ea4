/*
 * Turns per-host tallies into per-country ones, a block of hosts at a time. Threads write each
 * host's country into the slot of its position, then a single loop merges the tallies in host
 * order, so thread timing cannot change the order of rows. Hosts whose slot stays empty gather in
 * one separate record, handed over at the end.
 */
#include "tables/country_listing.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "parse/country_db.h"
#include "tables/tally_store.h"
#include "util/numbers.h"
#include "util/worker_pool.h"

namespace tallyweb {

void fill_country_listing(const CountryDb& db, const TallyStore& hosts, FieldTable& countries,
                          WorkerPool& pool, unsigned threads) {
  const std::size_t workers =
      std::min<std::size_t>(std::max(threads, 1u), pool.most() + std::size_t{1});
  TallyRecord unknown;
  bool any_unknown = false;
  std::int64_t adds = 0;
  auto add_unknown = [&](const TallyRecord& record) {
    unknown.requests = saturating_add(unknown.requests, record.requests);
    unknown.bytes = saturating_add(unknown.bytes, record.bytes);
    // The first unknown host sets the access whatever its last_seq; later only a strictly newer
    // one does, so a tie keeps the earlier host.
    if (!std::exchange(any_unknown, true) || record.last_seq > unknown.last_seq) {
      unknown.last_access = record.last_access;
      unknown.last_seq = record.last_seq;
    }
  };
  // The hosts are looked up a block at a time, side by side, and their
  // tallies then added in the host table's order.
  constexpr std::size_t kBlock = std::size_t{1} << 14;
  std::vector<std::string> found;
  for (std::size_t begin = 0; begin < hosts.size(); begin += kBlock) {
    const std::size_t n = std::min(kBlock, hosts.size() - begin);
    found.assign(n, std::string());
    if (db.is_open()) {
      std::atomic<std::size_t> next{0};
      // No more workers than runs of 256: a block of 600 hosts takes at most three.
      run_each(pool, std::min(workers, (n + 255) / 256), [&](std::size_t) {
        constexpr std::size_t kRun = 256;
        for (std::size_t start; (start = next.fetch_add(kRun, std::memory_order_relaxed)) < n;)
          for (std::size_t i = start; i < std::min(start + kRun, n); ++i)
            found[i] = db.country(hosts.key_at(begin + i));
      });
    }
    for (std::size_t i = 0; i < n; ++i) {
      const TallyRecord& record = hosts.record_at(begin + i);
      // Sums hosts with and without a country alike.
      adds = saturating_add(adds, record.requests);
      if (found[i].empty())
        add_unknown(record);
      else
        countries.merge_value(found[i], record);
    }
  }
  countries.restore_end(unknown, adds, hosts.adds());
}

}  // namespace tallyweb
