// Classifications per second of distinct user agents: the rules' first
// match found through RE2's filter (the default), rule by rule, and with
// RE2::Set blocks of several sizes, and the classifier with its cache (each
// agent once, then all again).
//
//   agent_classify_bench AGENTS_FILE [RULES_FILE CRAWLER_TABLE] [--one-by-one N]
//
// AGENTS_FILE holds one agent a line (bench/agents_bench.py writes one).
// Rule by rule is slow, so it runs on the first N agents only (default 2000).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "parse/agent_classifier.h"
#include "util/worker_pool.h"

namespace {

using tallyweb::AgentClassifier;
using tallyweb::AgentFiles;
using tallyweb::AgentRules;
using tallyweb::RuleSearch;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds to classify agents[0, n) without the cache; `sink` keeps the
// work from being optimised away.
double time_rules(const AgentRules& rules, const std::vector<std::string>& agents, std::size_t n,
                  RuleSearch search, std::size_t& sink) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    sink += rules.browser(agents[i], search).family.size();
    sink += rules.os(agents[i], search).family.size();
    sink += rules.device(agents[i], search).family.size();
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::size_t one_by_one = 2000;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--one-by-one") {
      one_by_one = std::strtoul(args[i + 1].c_str(), nullptr, 10);
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                 args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      break;
    }
  }
  if (args.size() != 1 && args.size() != 3) {
    std::fprintf(stderr,
                 "usage: agent_classify_bench AGENTS_FILE [RULES_FILE CRAWLER_TABLE] "
                 "[--one-by-one N]\n");
    return 2;
  }
  AgentFiles files = tallyweb::default_agent_files();
  if (args.size() == 3) files = {args[1], args[2]};

  std::vector<std::string> agents;
  std::ifstream in(args[0]);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) agents.push_back(line);
  if (agents.empty()) {
    std::fprintf(stderr, "agent_classify_bench: no agents in %s\n", args[0].c_str());
    return 1;
  }
  std::printf("%zu agents from %s\n", agents.size(), args[0].c_str());

  std::string error;
  std::size_t sink = 0;
  {
    AgentRules rules;
    const auto start = std::chrono::steady_clock::now();
    if (!rules.load(files.rules, &error)) {
      std::fprintf(stderr, "agent_classify_bench: %s\n", error.c_str());
      return 1;
    }
    const double load = seconds_since(start);
    const double took = time_rules(rules, agents, agents.size(), RuleSearch::kFiltered, sink);
    std::printf("filtered (the default): load %.2f s, %.0f agents/s (%.1f us each)\n", load,
                static_cast<double>(agents.size()) / took,
                took * 1e6 / static_cast<double>(agents.size()));
    tallyweb::RuleOptions exact;
    exact.relax_long_repeats = false;
    AgentRules bounded;
    bounded.load(files.rules, &error, exact);
    const double plain = time_rules(bounded, agents, agents.size(), RuleSearch::kFiltered, sink);
    std::printf("filtered, groups from the bounded rules: %.0f agents/s (%.1f us each)\n",
                static_cast<double>(agents.size()) / plain,
                plain * 1e6 / static_cast<double>(agents.size()));
    const std::size_t n = std::min(one_by_one, agents.size());
    const double slow = time_rules(rules, agents, n, RuleSearch::kOneByOne, sink);
    std::printf("rule by rule (first %zu agents): %.0f agents/s (%.1f us each)\n", n,
                static_cast<double>(n) / slow, slow * 1e6 / static_cast<double>(n));
  }
  for (std::size_t block : {std::size_t{32}, std::size_t{64}, std::size_t{128}, std::size_t{256}}) {
    AgentRules rules;
    tallyweb::RuleOptions options;
    options.rules_per_set = block;
    if (!rules.load(files.rules, &error, options)) {
      std::fprintf(stderr, "agent_classify_bench: %s\n", error.c_str());
      return 1;
    }
    const double took = time_rules(rules, agents, agents.size(), RuleSearch::kSet, sink);
    std::printf("RE2::Set, %2zu rules a set: %.0f agents/s (%.1f us each)\n", block,
                static_cast<double>(agents.size()) / took,
                took * 1e6 / static_cast<double>(agents.size()));
  }

  AgentClassifier classifier;
  if (!classifier.load(files, &error)) {
    std::fprintf(stderr, "agent_classify_bench: %s\n", error.c_str());
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  for (const std::string& agent : agents) sink += classifier.classify(agent).browser.size();
  const double first = seconds_since(start);
  start = std::chrono::steady_clock::now();
  for (const std::string& agent : agents) sink += classifier.classify(agent).browser.size();
  const double again = seconds_since(start);
  std::printf(
      "classifier, each agent once: %.0f agents/s, %.3f s for all (crawler table "
      "and device kind included)\n",
      static_cast<double>(agents.size()) / first, first);
  std::printf("classifier, all again from the cache: %.0f agents/s\n",
              static_cast<double>(agents.size()) / again);
  {
    tallyweb::CrawlerTable table;
    table.load(files.crawlers, &error);
    start = std::chrono::steady_clock::now();
    for (const std::string& agent : agents) sink += table.find(agent) != nullptr;
    std::printf("crawler table alone: %.0f agents/s\n",
                static_cast<double>(agents.size()) / seconds_since(start));
  }
  const std::vector<std::string_view> views(agents.begin(), agents.end());
  // The classifier's threads are the run's pool's.
  tallyweb::WorkerPool pool(15);
  const tallyweb::RunPool installed(pool);
  for (unsigned threads : {1u, 2u, 4u, 8u, 15u}) {
    AgentClassifier fresh;
    fresh.load(files, &error);
    start = std::chrono::steady_clock::now();
    fresh.classify_all(views, threads);
    const double took = seconds_since(start);
    std::printf("classify_all, %2u threads: %.0f agents/s, %.3f s for all\n", threads,
                static_cast<double>(agents.size()) / took, took);
  }
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
