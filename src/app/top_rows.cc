#include "app/top_rows.h"

#include <algorithm>
#include <vector>

#include "report/field_list.h"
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

std::vector<std::uint32_t> host_rows(const HostTable& hosts, FullSort sort, std::size_t rows) {
  const TallyStore& store = hosts.store();
  const auto& choice = full_sort_choice(sort);
  std::vector<std::uint32_t> kept;
  if (choice.key == FullSort::kAddress) {
    // As the report orders them: each row's rank is its place in key order.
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
    const std::vector<std::uint32_t> order = list_order(store, choice.order, false);
    kept.assign(order.begin(),
                order.begin() + static_cast<std::ptrdiff_t>(std::min(rows, order.size())));
  }
  add_widest(store, kept, requests_of, bytes_of);
  settle(kept);
  return kept;
}

std::vector<std::uint32_t> request_rows(const RequestTable& requests, RequestSort sort,
                                        std::size_t rows) {
  const TallyStore& store = requests.store();
  const std::vector<std::uint32_t> order = list_order(store, request_sort_choice(sort).order, true);
  std::vector<std::uint32_t> kept(
      order.begin(), order.begin() + static_cast<std::ptrdiff_t>(std::min(rows, order.size())));
  add_widest(store, kept, requests_of, bytes_of, first_bytes_of);
  settle(kept);
  return kept;
}

std::vector<std::uint32_t> field_rows(const FieldTable& table, std::size_t rows) {
  const TallyStore& store = table.store();
  const std::vector<std::uint32_t>& ascending = store.ascending_order();
  const FieldListRows ordered = order_field_list(table, false);
  std::vector<std::uint32_t> kept;
  for (std::size_t i = 0; i < std::min(rows, ordered.rows.size()); ++i)
    kept.push_back(ascending[ordered.rows[i].rank]);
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
