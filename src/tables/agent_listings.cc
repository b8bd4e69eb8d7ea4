#include "tables/agent_listings.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <vector>

#include "parse/agent_classifier.h"
#include "util/numbers.h"
#include "util/worker_pool.h"

namespace tallyweb {

void fill_agent_listings(const AgentClassifier& classifier, const ListingSet& on,
                         ListingTables& tables, WorkerPool& pool, unsigned threads,
                         CrawlerPages pages) {
  if (!on.any_classified()) return;
  const FieldTable& agents = tables[Listing::kAgents];
  const TallyStore& store = agents.store();
  FieldTable* browsers = on[Listing::kBrowsers] ? &tables[Listing::kBrowsers] : nullptr;
  FieldTable* systems = on[Listing::kSystems] ? &tables[Listing::kSystems] : nullptr;
  FieldTable* devices = on[Listing::kDevices] ? &tables[Listing::kDevices] : nullptr;
  FieldTable* crawlers = on[Listing::kCrawlers] ? &tables[Listing::kCrawlers] : nullptr;
  // Only the rule lists the listings on need are searched.
  const AgentNeeds needs{browsers != nullptr || crawlers != nullptr, systems || devices,
                         devices || crawlers, store.size()};
  const std::size_t workers =
      std::min<std::size_t>(std::max(threads, 1u), pool.most() + std::size_t{1});

  // The agents are classified a block at a time, side by side, and their
  // tallies then added in the agent listing's order, so that what is held
  // at once stays small.
  constexpr std::size_t kBlock = std::size_t{1} << 14;
  std::vector<AgentParts> parts;
  std::int64_t crawler_requests = 0;
  // The fingerprint of each crawler's agent, with its crawler's.
  std::unordered_map<std::uint64_t, std::uint64_t> crawler_of;
  for (std::size_t begin = 0; begin < store.size(); begin += kBlock) {
    const std::size_t n = std::min(kBlock, store.size() - begin);
    parts.assign(n, AgentParts{});
    std::atomic<std::size_t> next{0};
    run_each(pool, std::min(workers, (n + 63) / 64), [&](std::size_t) {
      // Runs of agents, so that the threads rarely meet on the counter.
      constexpr std::size_t kRun = 64;
      for (std::size_t start; (start = next.fetch_add(kRun, std::memory_order_relaxed)) < n;)
        for (std::size_t i = start; i < std::min(start + kRun, n); ++i)
          parts[i] = classifier.classify_uncached(store.key_at(begin + i), needs);
    });
    for (std::size_t i = 0; i < n; ++i) {
      const AgentParts& agent = parts[i];
      const TallyRecord& record = store.record_at(begin + i);
      if (browsers) browsers->merge_value(agent.browser.family, record);
      if (systems) systems->merge_value(agent.os.family, record);
      if (devices) devices->merge_value(device_kind_name(agent.kind), record);
      if (crawlers && agent.crawler) {
        const std::string_view name = agent.known_crawler
                                          ? std::string_view(agent.known_crawler->name)
                                          : std::string_view(agent.browser.family);
        crawlers->merge_value(name, record);
        crawler_requests = saturating_add(crawler_requests, record.requests);
        if (pages.agents != nullptr && pages.crawlers != nullptr)
          crawler_of.emplace(FingerprintTable::key_of(store.key_at(begin + i)),
                             FingerprintTable::key_of(name));
      }
    }
  }
  // Each crawler's pages, in one pass over the pages of every agent.
  if (!crawler_of.empty())
    pages.agents->for_each_pair([&](std::uint64_t agent, std::uint64_t page) {
      if (const auto at = crawler_of.find(agent); at != crawler_of.end())
        pages.crawlers->add(at->second, page);
    });
  for (FieldTable* table : {browsers, systems, devices})
    if (table) table->restore_end(agents.unknown(), agents.adds(), store.adds());
  if (crawlers) crawlers->restore_end({}, crawler_requests, store.adds());
}

}  // namespace tallyweb
