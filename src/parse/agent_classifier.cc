/*
 * Turns a user-agent text into a browser, system, device and crawler class by running the rule
 * lists and the crawler table and then deriving the device kind from their results. load() has to
 * succeed before the answers mean anything. Two separate memories hold results: classify() and
 * classify_all() fill an unlocked cache whose texts live in a shared pool, while is_crawler()
 * keeps yes/no answers in locked shards. classify_all() does the matching in parallel but writes
 * the cache from the calling thread alone.
 */
#include "parse/agent_classifier.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "agent_paths.h"
#include "util/worker_pool.h"

namespace tallyweb {

namespace {

// Indexed by the enumerator's value, so the order here must follow DeviceKind.
constexpr std::array<std::string_view, 5> kDeviceKindNames = {"desktop", "phone", "tablet", "bot",
                                                              "other"};

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool starts(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Prefixes let a family with a suffix pass, such as "Windows Phone 8"; the second list must match
// whole.
bool is_phone_os(std::string_view os) {
  static constexpr std::array<std::string_view, 12> kPrefixes = {
      "Android", "iOS",        "Windows Phone", "Windows Mobile", "BlackBerry OS", "Symbian",
      "KaiOS",   "Firefox OS", "Bada",          "Tizen",          "Sailfish",      "Nokia Series"};
  static constexpr std::array<std::string_view, 3> kNames = {"MeeGo", "Maemo", "webOS"};
  for (std::string_view prefix : kPrefixes)
    if (starts(os, prefix)) return true;
  for (std::string_view name : kNames)
    if (os == name) return true;
  return false;
}

// The prefix "Windows" also accepts "Windows Phone", so this answer holds only for systems that
// is_phone_os() has already turned down, as in device_kind().
bool is_desktop_os(std::string_view os) {
  static constexpr std::array<std::string_view, 7> kPrefixes = {
      "Windows", "Mac OS", "Chrome OS", "Linux", "FreeBSD", "OpenBSD", "NetBSD"};
  static constexpr std::array<std::string_view, 14> kNames = {
      "Ubuntu",   "Debian", "Fedora",    "Red Hat", "CentOS", "Gentoo",  "Mandriva",
      "openSUSE", "SUSE",   "Slackware", "Mint",    "BSD",    "Solaris", "Arch Linux"};
  for (std::string_view prefix : kPrefixes)
    if (starts(os, prefix)) return true;
  for (std::string_view name : kNames)
    if (os == name) return true;
  return false;
}

}  // namespace

std::string_view device_kind_name(DeviceKind kind) {
  return kDeviceKindNames[static_cast<std::size_t>(kind)];
}

// The first test that holds decides, so the order is part of the result. An Android agent without
// "Mobile" or "Dalvik" stops at the tablet test; with "Mobile" it falls through to is_phone_os()
// and becomes a phone.
DeviceKind device_kind(const DeviceParts& device, const OsParts& os, std::string_view agent,
                       bool crawler) {
  if (crawler) return DeviceKind::kBot;
  const std::string_view family = device.family;
  const std::string_view model = device.model;
  if (starts(family, "iPad") || has(family, "Kindle") || has(family, "Tablet") ||
      has(model, "Tablet") || (has(agent, "Tablet") && !has(agent, "Tablet PC")) ||
      (os.family == "Android" && !has(agent, "Mobile") && !has(agent, "Dalvik")))
    return DeviceKind::kTablet;
  if (family == "iPhone" || family == "iPod" || starts(family, "Generic Smartphone") ||
      starts(family, "Generic Feature Phone") || is_phone_os(os.family) || has(agent, "Mobi"))
    return DeviceKind::kPhone;
  if (family == "Mac" || (family == "Other" && is_desktop_os(os.family)))
    return DeviceKind::kDesktop;
  return DeviceKind::kOther;
}

AgentFiles default_agent_files(const Platform& platform) {
  return {config::kAgentRules, default_crawler_table_path(platform)};
}

// Both files are read into locals first, so a failure leaves the present rules, table and cache as
// they were. The cache is emptied on success because its classes came from the former rules.
bool AgentClassifier::load(const AgentFiles& files, std::string* error, const Platform& platform) {
  AgentRules rules;
  CrawlerTable crawlers;
  if (!rules.load(files.rules, error, {}, platform) ||
      !crawlers.load(files.crawlers, error, platform))
    return false;
  rules_ = std::move(rules);
  crawlers_ = std::move(crawlers);
  cache_.clear();
  return true;
}

AgentParts AgentClassifier::classify_uncached(std::string_view agent, RuleSearch search) const {
  AgentParts parts;
  parts.browser = rules_.browser(agent, search);
  parts.os = rules_.os(agent, search);
  parts.device = rules_.device(agent, search);
  parts.known_crawler = crawlers_.find(agent);
  parts.crawler = parts.known_crawler || parts.device.family == "Spider";
  parts.kind = device_kind(parts.device, parts.os, agent, parts.crawler);
  return parts;
}

AgentParts AgentClassifier::classify_uncached(std::string_view agent, AgentNeeds needs) const {
  AgentParts parts;
  constexpr std::size_t kFewAgents = 64;
  constexpr std::size_t kManyAgents = 4096;
  // Zero means an unknown number, not a small one: 0 and 500 agents give kFiltered, 10 gives
  // kOneByOne and 5000 gives kSet.
  const bool few = needs.agents != 0 && needs.agents < kFewAgents;
  const RuleSearch search = few                           ? RuleSearch::kOneByOne
                            : needs.agents >= kManyAgents ? RuleSearch::kSet
                                                          : RuleSearch::kFiltered;
  // Browsers stay with the filter even for many agents; only systems and devices go to the sets.
  if (needs.browser)
    parts.browser = rules_.browser(agent, few ? RuleSearch::kOneByOne : RuleSearch::kFiltered);
  if (needs.os) parts.os = rules_.os(agent, search);
  if (needs.device) parts.device = rules_.device(agent, search);
  // Whether the agent is a crawler's matters to the device kind and the
  // crawlers only, which need the device rules.
  parts.known_crawler = needs.device ? crawlers_.find(agent) : nullptr;
  parts.crawler = parts.known_crawler || parts.device.family == "Spider";
  parts.kind = device_kind(parts.device, parts.os, agent, parts.crawler);
  return parts;
}

bool AgentClassifier::is_crawler(std::string_view agent) const {
  const std::size_t hash = TextHash{}(agent);
  // Bits 7 to 12 of the hash choose among the 64 shards.
  CrawlerShard& shard = (*crawler_shards_)[(hash >> 7) % kCrawlerShards];
  {
    const std::lock_guard<std::mutex> held(shard.lock);
    if (const auto found = shard.known.find(agent); found != shard.known.end())
      return found->second;
  }
  // Classified outside the lock, so that the threads never wait for one
  // another's classifications.
  const bool crawler = classify_uncached(agent, AgentNeeds{false, false, true}).crawler;
  constexpr std::size_t kMostAgents = std::size_t{1} << 14;
  constexpr std::size_t kMostBytes = std::size_t{1} << 20;
  const std::lock_guard<std::mutex> held(shard.lock);
  // Either bound, 16384 agents or 1 MiB of agent text, empties the whole shard; dropped answers
  // are simply worked out again when next asked for.
  if (shard.known.size() >= kMostAgents || shard.bytes + agent.size() > kMostBytes) {
    shard.known.clear();
    shard.bytes = 0;
  }
  // Another thread may have stored the same agent since the first lookup; the insertion then fails
  // and its bytes are not counted twice.
  if (shard.known.emplace(std::string(agent), crawler).second) shard.bytes += agent.size();
  return crawler;
}

// Returns a view of the pool's own copy, which outlives the parts it was made from and stays put
// when the pool grows.
std::string_view AgentClassifier::intern(std::string_view text) {
  if (text.empty()) return {};
  auto found = pool_.find(text);
  if (found == pool_.end()) found = pool_.emplace(text).first;
  return *found;
}

const AgentClass& AgentClassifier::classify(std::string_view agent) {
  if (auto found = cache_.find(agent); found != cache_.end()) return found->second;
  return keep(agent, classify_uncached(agent));
}

void AgentClassifier::classify_all(const std::vector<std::string_view>& agents, unsigned threads) {
  std::vector<std::string_view> todo;
  std::unordered_set<std::string_view> seen;
  // Both containers hold views, so the caller's texts must last until the call returns.
  for (std::string_view agent : agents)
    if (!cache_.contains(agent) && seen.insert(agent).second) todo.push_back(agent);
  std::vector<AgentParts> parts(todo.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // Blocks of agents, so that the threads rarely meet on the counter.
    constexpr std::size_t kBlock = 64;
    // Each fetch_add claims a block no other thread gets, so the writes to parts need no lock.
    // With 150 agents the blocks start at 0, 64 and 128, the last ending at 150; a later claim of
    // 192 ends the loop.
    for (std::size_t start; (start = next.fetch_add(kBlock)) < todo.size();)
      for (std::size_t i = start; i < std::min(start + kBlock, todo.size()); ++i)
        parts[i] = classify_uncached(todo[i]);
  };
  WorkerPool& pool = run_pool();
  // A request for 0 threads counts as 1.
  run_each(pool, std::min<std::size_t>(std::max(threads, 1u), pool.most() + std::size_t{1}),
           [&](std::size_t) { work(); });
  // Runs after the parallel work because keep() changes the cache and the pool without a lock.
  for (std::size_t i = 0; i < todo.size(); ++i) keep(todo[i], parts[i]);
}

const AgentClass& AgentClassifier::keep(std::string_view agent, const AgentParts& parts) {
  AgentClass c;
  c.browser = intern(parts.browser.family);
  c.browser_major = intern(parts.browser.major);
  c.os = intern(parts.os.family);
  c.os_major = intern(parts.os.major);
  c.device = intern(parts.device.family);
  c.brand = intern(parts.device.brand);
  c.model = intern(parts.device.model);
  c.kind = parts.kind;
  c.crawler = parts.crawler;
  if (parts.known_crawler) {
    c.crawler_name = parts.known_crawler->name;
    c.crawler_kind = parts.known_crawler->kind;
  } else if (parts.crawler) {
    // crawler_kind keeps its default, kOther, since no table entry supplies one.
    c.crawler_name = c.browser;
  }
  // If the agent is already cached, emplace leaves that class in place and returns it.
  return cache_.emplace(std::string(agent), c).first->second;
}

}  // namespace tallyweb
