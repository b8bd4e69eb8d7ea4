#include "app/top_rows.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "report/list_orders.h"
#include "tables/keyed_listings.h"

namespace tallyweb {

namespace {

// The indexes (for record_at) of the store's keys that hold the most of
// each of `values`: a column is as wide as its widest number.
template <class... Value>
void add_widest(const TallyStore& store, std::vector<std::uint32_t>& kept, Value... values) {
  for (auto value : {values...}) {
    std::int64_t most = 0;
    std::size_t at = store.size();
    for (std::size_t i = 0; i < store.size(); ++i) {
      const std::int64_t v = value(store.record_at(i));
      if (at == store.size() || v > most) {
        most = v;
        at = i;
      }
    }
    if (at != store.size()) kept.push_back(static_cast<std::uint32_t>(at));
  }
}

// `kept` ascending, each once.
void settle(std::vector<std::uint32_t>& kept) {
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
}

std::int64_t requests_of(const TallyRecord& r) { return r.requests; }
std::int64_t bytes_of(const TallyRecord& r) { return r.bytes; }
std::int64_t first_bytes_of(const TallyRecord& r) { return r.first_bytes; }

// The indexes of the `rows` first of `count` keys in the order `before`
// (a strict order of indexes in which no two keys tie), in no order: the
// rest is never sorted.
template <class Before>
std::vector<std::uint32_t> first_of(std::size_t count, std::size_t rows, Before before) {
  std::vector<std::uint32_t> all(count);
  std::iota(all.begin(), all.end(), std::uint32_t{0});
  if (rows < count) {
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(rows), all.end(),
                     before);
    all.resize(rows);
  }
  return all;
}

// The `rows` first keys of `store` in `order`, as list_order() orders them
// (fields larger first, ties by key), each row's aux its first bytes or -1.
std::vector<std::uint32_t> first_in_order(const TallyStore& store, const ListOrder& order,
                                          bool aux_is_first_bytes, std::size_t rows) {
  const auto field = [&](std::uint32_t i, ListOrder::Field f) {
    const TallyRecord& r = store.record_at(i);
    return field_of(r, aux_is_first_bytes ? r.first_bytes : -1, f);
  };
  return first_of(store.size(), rows, [&](std::uint32_t a, std::uint32_t b) {
    if (order.fields >= 1 && field(a, order.first) != field(b, order.first))
      return field(a, order.first) > field(b, order.first);
    if (order.fields >= 2 && field(a, order.second) != field(b, order.second))
      return field(a, order.second) > field(b, order.second);
    return order.ties_ascending ? store.key_at(a) < store.key_at(b)
                                : store.key_at(b) < store.key_at(a);
  });
}

std::vector<std::uint32_t> host_rows(const HostTable& hosts, FullSort sort, std::size_t rows) {
  const TallyStore& store = hosts.store();
  const auto& choice = full_sort_choice(sort);
  std::vector<std::uint32_t> kept;
  if (choice.key == FullSort::kAddress) {
    // As the report orders them, by the same sort: each row's rank is its
    // place in key order.
    const std::vector<std::uint32_t>& ascending = store.ascending_order();
    std::vector<ListRow> listed;
    listed.reserve(store.size());
    std::vector<Ipv6Bytes> v6;
    for (const std::uint32_t entry : ascending) {
      ListRow host{store.key_at(entry), &store.record_at(entry),
                   static_cast<std::uint32_t>(listed.size()), -1};
      set_address_key(host, v6);
      listed.push_back(host);
    }
    sort_hosts_by_address(listed, v6);
    for (std::size_t i = 0; i < std::min(rows, listed.size()); ++i)
      kept.push_back(ascending[listed[i].rank]);
  } else {
    kept = first_in_order(store, choice.order, false, rows);
  }
  add_widest(store, kept, requests_of, bytes_of);
  settle(kept);
  return kept;
}

std::vector<std::uint32_t> request_rows(const RequestTable& requests, RequestSort sort,
                                        std::size_t rows) {
  const TallyStore& store = requests.store();
  std::vector<std::uint32_t> kept =
      first_in_order(store, request_sort_choice(sort).order, true, rows);
  add_widest(store, kept, requests_of, bytes_of, first_bytes_of);
  settle(kept);
  return kept;
}

// As order_field_list() orders them: by requests, larger first, ties by key.
std::vector<std::uint32_t> field_rows(const FieldTable& table, std::size_t rows) {
  const TallyStore& store = table.store();
  constexpr ListOrder kByRequests{ListOrder::Field::kRequests, ListOrder::Field::kRequests, 1,
                                  true};
  std::vector<std::uint32_t> kept = first_in_order(store, kByRequests, false, rows);
  add_widest(store, kept, requests_of, bytes_of);
  settle(kept);
  return kept;
}

}  // namespace

std::optional<TopRowCut> top_row_cut(const RunPlan& plan) {
  const ReportSections& on = plan.sections;
  if ((plan.top_lines.option() <= 0 && !on.concise) || plan.tallies.write ||
      !plan.tallies.servers.empty() || plan.logs.reads_log || plan.lookup_addresses)
    return std::nullopt;
  TopRowCut cut;
  // The concise report lists no key: the general statistics count them.
  cut.rows = on.concise ? 0 : static_cast<std::size_t>(plan.top_lines.option());
  if (on.concise) {
    cut.hosts = cut.requests = true;
    for (const KeyedListing& row : kKeyedListings)
      cut.listings[row.listing] = !worked_out_key(row.key) && row.listing != Listing::kStatuses;
    return cut;
  }
  // The domains and the countries are worked out from every host; the
  // tree from every request, and the columns of times taken and visitors
  // from the requests' own tables.
  cut.hosts = !on.domain && !on.listings[Listing::kCountries] && !plan.country_db;
  cut.requests = !on.tree && !on.time_taken && !on.page_visitors;
  bool any = cut.hosts || cut.requests;
  for (const KeyedListing& row : kKeyedListings) {
    if (worked_out_key(row.key)) continue;
    // The agents' classes are worked out from every agent; the status
    // codes give the count of lines answered 404.
    if (row.listing == Listing::kStatuses) continue;
    if (row.listing == Listing::kAgents && plan.classifies_agents) continue;
    cut.listings[row.listing] = true;
    any = true;
  }
  if (!any) return std::nullopt;
  return cut;
}

void cut_to_top_rows(PartTables& part, const TopRowCut& cut, const RunPlan& plan,
                     std::int64_t today) {
  ReportSections on = plan.sections;
  if (on.concise) {
    on = ReportSections();
    on.concise = true;
  }
  if (cut.hosts) {
    part.hosts.count_recent(today);
    part.hosts.keep_only(on.full ? host_rows(part.hosts, *on.full, cut.rows)
                                 : std::vector<std::uint32_t>());
  }
  if (cut.requests)
    part.requests.keep_only(on.request ? request_rows(part.requests, *on.request, cut.rows)
                                       : std::vector<std::uint32_t>());
  for (const KeyedListing& row : kKeyedListings) {
    if (!cut.listings[row.listing]) continue;
    FieldTable& table = part.listings[row.listing];
    table.keep_only(on.listings[row.listing] ? field_rows(table, cut.rows)
                                             : std::vector<std::uint32_t>());
  }
}

}  // namespace tallyweb
