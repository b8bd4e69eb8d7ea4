// The browser, operating system, device and crawler of a user agent, from
// uap-core's rules and the crawler table, each distinct agent classified once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "parse/agent_rules.h"
#include "parse/crawler_table.h"

namespace tallyweb {

// What kind of device an agent runs on, worked out in this order:
//   kBot      a crawler (the crawler table knows it, or the device rules
//             call it a "Spider");
//   kTablet   an iPad, a Kindle or a device whose family or model says
//             Tablet; an agent that says "Tablet" (not "Tablet PC", which
//             desktop Windows writes); Android without "Mobile" (Android's
//             phone browsers write it, its tablet browsers do not), unless
//             an app's own "Dalvik" agent;
//   kPhone    an iPhone or iPod, a generic smartphone or feature phone, a
//             phone system (Android, iOS, Windows Phone, Windows Mobile,
//             BlackBerry OS, Symbian, KaiOS, Firefox OS, Bada, Tizen,
//             Sailfish, MeeGo, Maemo, webOS, Nokia Series), or an agent that
//             says "Mobi" (as mobile browsers do);
//   kDesktop  a Mac, or an unnamed device ("Other") on a desktop system
//             (Windows, Mac OS X, Chrome OS, Linux and its distributions,
//             the BSDs, Solaris);
//   kOther    the rest: television sets, game consoles, watches, programs
//             and libraries that name no system.
enum class DeviceKind : std::uint8_t { kDesktop, kPhone, kTablet, kBot, kOther };

// "desktop", "phone", "tablet", "bot", "other".
std::string_view device_kind_name(DeviceKind kind);

// The texts are views into the classifier's pool, valid as long as the
// classifier; an empty version, brand or model is unknown.
struct AgentClass {
  std::string_view browser;  // "Other" when no rule names it
  std::string_view browser_major;
  std::string_view os;  // "Other" when no rule names it
  std::string_view os_major;
  std::string_view device;  // "Other" when no rule names it
  std::string_view brand;
  std::string_view model;
  DeviceKind kind = DeviceKind::kOther;
  bool crawler = false;
  // For a crawler: the table's name and kind, or, for one only the device
  // rules know, the browser family (or "Other") and kOther.
  std::string_view crawler_name;
  CrawlerKind crawler_kind = CrawlerKind::kOther;
};

DeviceKind device_kind(const DeviceParts& device, const OsParts& os, std::string_view agent,
                       bool crawler);

// All that the rules and the table make of one agent, in texts of its own.
struct AgentParts {
  BrowserParts browser;
  OsParts os;
  DeviceParts device;
  const Crawler* known_crawler = nullptr;  // the crawler table's entry
  bool crawler = false;                    // known_crawler or a "Spider" device
  DeviceKind kind = DeviceKind::kOther;
};

// The parts of a class a caller needs: each rule list left out is not
// searched, and its parts stay "Other". The device kind needs the device and
// the system, whether an agent is a crawler's the device; a crawler only the
// device rules know takes the browser's family as its name.
struct AgentNeeds {
  bool browser = true;
  bool os = true;
  bool device = true;
  // How many distinct agents the caller means to classify (0: unknown),
  // which chooses how the rules are searched; the parts are the same either
  // way. A few are searched rule by rule, which needs neither the filter
  // nor the sets made (some milliseconds each, once); many have their
  // systems and devices searched by RE2 sets, which find the first
  // matching rule faster than the filter once made
  // (bench/agent_classify_bench).
  std::size_t agents = 0;
};

struct AgentFiles {
  std::string rules;     // uap-core's regexes.yaml
  std::string crawlers;  // the crawler table
};
// The Debian path of uap-core's rules (as configured) and
// default_crawler_table_path(), as `platform` finds them.
AgentFiles default_agent_files(const Platform& platform = system_platform());

class AgentClassifier {
 public:
  // Loads both files; false, with `error` naming the file and the fault,
  // when either cannot be loaded.
  bool load(const AgentFiles& files, std::string* error,
            const Platform& platform = system_platform());

  // The class of an agent, worked out the first time this agent text is
  // asked for and kept: a run asks once per distinct agent. The reference
  // is valid as long as the classifier. Not safe to call from several
  // threads at once.
  const AgentClass& classify(std::string_view agent);
  // The same work without the cache, safe to call from several threads.
  AgentParts classify_uncached(std::string_view agent,
                               RuleSearch search = RuleSearch::kFiltered) const;
  // The same with only the parts of `needs` worked out (kind and crawler
  // are right only when the device, and for the kind the system, are
  // needed).
  AgentParts classify_uncached(std::string_view agent, AgentNeeds needs) const;

  // Classifies the agents not yet cached on up to `threads` threads of the
  // run's pool (see run_pool) at once and caches them, so that classify()
  // then finds every one. The classes are
  // the same whatever the number of threads.
  void classify_all(const std::vector<std::string_view>& agents, unsigned threads);

  // Whether the agent is a crawler's (the crawler table's, or a spider's by
  // the device rules), kept for the threads that ask next: a distinct agent
  // is classified about once, however many threads meet it (two that ask at
  // once may both classify it). Safe to call from several threads at once.
  bool is_crawler(std::string_view agent) const;

  std::size_t cached() const { return cache_.size(); }
  const AgentRules& rules() const { return rules_; }
  const CrawlerTable& crawlers() const { return crawlers_; }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::string_view intern(std::string_view text);
  const AgentClass& keep(std::string_view agent, const AgentParts& parts);

  AgentRules rules_;
  CrawlerTable crawlers_;
  // The texts of the classes, each kept once (node-based: views stay valid).
  std::unordered_set<std::string, TextHash, std::equal_to<>> pool_;
  std::unordered_map<std::string, AgentClass, TextHash, std::equal_to<>> cache_;
  // The answers of is_crawler, in shards by hash, each under its lock and
  // starting again past a bound, so that they hold at most some 64 MiB.
  struct CrawlerShard {
    std::mutex lock;
    std::unordered_map<std::string, bool, TextHash, std::equal_to<>> known;
    std::size_t bytes = 0;
  };
  static constexpr std::size_t kCrawlerShards = 64;
  std::unique_ptr<std::array<CrawlerShard, kCrawlerShards>> crawler_shards_ =
      std::make_unique<std::array<CrawlerShard, kCrawlerShards>>();
};

}  // namespace tallyweb
