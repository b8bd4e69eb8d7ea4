#include "read/resolver_pool.h"

#include <arpa/inet.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "parse/entry.h"
#include "parse/numeric_host.h"
#include "parse/patterns.h"
#include "tables/host_table.h"

namespace tallyweb {

std::string resolved_host_name(std::string_view address, const ReverseResolver& resolve,
                               const ReverseResolver6& resolve6) {
  std::string name(address);
  std::optional<std::string> answer;
  if (host_kind(address) == HostKind::kIPv6) {
    const auto bytes = ipv6_bytes(address);
    if (!resolve6 || !bytes) return name;
    try {
      answer = resolve6(*bytes);
    } catch (const std::exception&) {
      return name;
    }
  } else {
    const std::uint32_t binary = ipv4_address(address);
    if (binary == INADDR_NONE) return name;
    try {
      answer = resolve(binary);
    } catch (const std::exception&) {
      return name;
    }
  }
  if (answer) {
    name = std::move(*answer);
    if (name.size() > kHostLimit) name.resize(kHostLimit);
    lowercase_in_place(name);
  }
  return name;
}

ResolverPool::ResolverPool(ReverseResolver resolve, unsigned width, ReverseResolver6 resolve6)
    : resolve_(std::move(resolve)), resolve6_(std::move(resolve6)), width_(std::max(width, 1u)) {}

ResolverPool::~ResolverPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ResolverPool::submit(std::string_view address) {
  std::lock_guard lock(mutex_);
  find_or_queue(address);
}

std::string_view ResolverPool::lookup(std::string_view address) {
  std::unique_lock lock(mutex_);
  const Slot& slot = find_or_queue(address)->second;
  while (!slot.done) {
    // Without threads of its own the pool is worked by those who wait.
    if (threads_.empty() && !queue_.empty()) {
      resolve_one(lock);
      continue;
    }
    name_ready_.wait(lock);
  }
  // The name is never changed once it is done.
  return slot.name;
}

unsigned ResolverPool::most_at_once() const {
  std::lock_guard lock(mutex_);
  return most_at_once_;
}

std::size_t ResolverPool::threads_started() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

ResolverPool::Table::iterator ResolverPool::find_or_queue(std::string_view address) {
  if (auto found = names_.find(address); found != names_.end()) return found;
  const auto added = names_.try_emplace(std::string(address)).first;
  queue_.push_back(&*added);
  start_thread_if_needed();
  work_ready_.notify_one();
  return added;
}

void ResolverPool::start_thread_if_needed() {
  // A thread that has just been started is not idle yet but will take
  // work, so this may start one more than needed, never past the width.
  if (threads_refused_ || queue_.size() <= idle_ || threads_.size() >= width_) return;
  try {
    threads_.emplace_back(&ResolverPool::work, this);
  } catch (const std::system_error&) {
    // A process limit, say: the threads there are carry on (and with none,
    // lookup resolves in the caller).
    threads_refused_ = true;
  }
}

void ResolverPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!stopping_ && queue_.empty()) {
      ++idle_;
      work_ready_.wait(lock);
      --idle_;
    }
    if (stopping_) return;
    resolve_one(lock);
  }
}

void ResolverPool::resolve_one(std::unique_lock<std::mutex>& lock) {
  Table::value_type* entry = queue_.front();
  queue_.pop_front();
  most_at_once_ = std::max(most_at_once_, ++running_);
  lock.unlock();
  // The key of a table node is never changed, so it is read without the lock.
  std::string name = resolved_host_name(entry->first, resolve_, resolve6_);
  lock.lock();
  --running_;
  entry->second.name = std::move(name);
  entry->second.done = true;
  name_ready_.notify_all();
}

}  // namespace tallyweb
