#include "read/crawler_memo.h"

#include "parse/agent_classifier.h"

namespace tallyweb {

bool CrawlerMemo::is_crawler(std::string_view agent) {
  if (agent.empty() || agent == "-" || classifier_ == nullptr) return false;
  if (const auto found = known_.find(agent); found != known_.end()) return found->second;
  const bool crawler = classifier_->is_crawler(agent);
  if (known_.size() >= kMostAgents || bytes_ + agent.size() > kMostBytes) {
    known_.clear();
    bytes_ = 0;
  }
  known_.emplace(std::string(agent), crawler);
  bytes_ += agent.size();
  return crawler;
}

}  // namespace tallyweb
