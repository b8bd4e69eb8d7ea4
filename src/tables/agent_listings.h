// The listings of the agents' classes (browsers, operating systems, device
// kinds, crawlers), worked out from the agent listing once it is whole:
// each distinct agent is classified once, whatever the lines that carry it,
// and its tallies go to its browser, its system, its device kind and, for a
// crawler's agent, its crawler. Each class's row is keyed by the first agent
// of that class in the agent listing's order, and its last access is that of
// the newest entry of its agents, so the listings are those one reading
// would count line by line, and they merge through tally files exactly as
// the agent listing does.
#pragma once

#include "tables/fingerprint_table.h"
#include "tables/keyed_listings.h"

namespace tallyweb {

class AgentClassifier;
class WorkerPool;

// Fills the listings of `on` keyed by an agent's class (empty beforehand)
// from tables[Listing::kAgents], classifying on up to `threads` threads of
// `pool` at once. The agents without a value ("-") are the unknown entries
// of the browsers, systems and device kinds; a crawler is known by its
// agent, so the crawlers have none.
//
// With the pages each agent took (`pages.agents`, keyed as the agent
// listing), each crawler's pages are theirs together, keyed by the
// crawler's row (`pages.crawlers`, empty beforehand).
struct CrawlerPages {
  const FingerprintTable* agents = nullptr;
  FingerprintTable* crawlers = nullptr;
};
void fill_agent_listings(const AgentClassifier& classifier, const ListingSet& on,
                         ListingTables& tables, WorkerPool& pool, unsigned threads,
                         CrawlerPages pages = {});

}  // namespace tallyweb
