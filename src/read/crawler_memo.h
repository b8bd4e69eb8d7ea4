// Whether an entry's agent is a crawler's, for -sb and -ob: each reading
// thread keeps the answers for the agents it has met, without a lock, and
// asks the classifier (which keeps every thread's answers) for the others,
// so that an agent is classified about once however many lines carry it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tallyweb {

class AgentClassifier;

class CrawlerMemo {
 public:
  explicit CrawlerMemo(const AgentClassifier* classifier) : classifier_(classifier) {}

  // An agent left out ("-" or empty) is no crawler's.
  bool is_crawler(std::string_view agent);

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  // Past this many agents, or this many bytes of them, the memo starts
  // again, so that a log of ever new (or long) agents holds no more than
  // this: the answers stay the same.
  static constexpr std::size_t kMostAgents = std::size_t{1} << 18;
  static constexpr std::size_t kMostBytes = std::size_t{64} << 20;

  const AgentClassifier* classifier_;
  std::size_t bytes_ = 0;
  std::unordered_map<std::string, bool, TextHash, std::equal_to<>> known_;
};

}  // namespace tallyweb
