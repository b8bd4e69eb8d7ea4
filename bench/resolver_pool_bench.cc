// Reverse lookups of distinct addresses with a resolver that takes a fixed
// time per address: one at a time against the pool, with the speed-up, and
// a whole run with -ip over a log of those addresses (each on three lines),
// read on every core and on one thread.
//
//     build-bench/bench/resolver_pool_bench [addresses [milliseconds [width]]]
//
// Defaults: 10,000 addresses at 20 ms each, 32 at a time. The serial time is
// measured on a sample of 100 addresses and scaled up.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/driver.h"
#include "read/resolver_pool.h"
#include "tables/host_table.h"
#include "util/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The system's platform with a resolver that takes `delay` per address.
class SlowResolver : public tallyweb::Platform {
 public:
  explicit SlowResolver(std::chrono::milliseconds delay) : delay_(delay) {}
  std::optional<std::string> reverse_lookup(std::uint32_t address) const override {
    std::this_thread::sleep_for(delay_);
    if (address % 3 == 0) return "Host" + std::to_string(address) + ".Example";
    return std::nullopt;
  }

 private:
  std::chrono::milliseconds delay_;
};

// Seconds of a run of `tallyweb -M -ip -l log`, its report thrown away.
double timed_run(const std::string& log, const tallyweb::Platform& platform, unsigned threads) {
  std::FILE* out = std::fopen("/dev/null", "w");
  std::vector<std::string_view> args = {"-M", "-ip", "-f", "-l", log};
  tallyweb::RunStreams streams{stdin, out, stderr};
  streams.reading_threads = threads;
  const auto start = Clock::now();
  tallyweb::run_tallyweb(args, platform, streams);
  const double took = seconds_since(start);
  std::fclose(out);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  const int addresses = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int milliseconds = argc > 2 ? std::atoi(argv[2]) : 20;
  const unsigned width = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 32;
  const auto delay = std::chrono::milliseconds(milliseconds);
  const tallyweb::ReverseResolver slow =
      [delay](std::uint32_t address) -> std::optional<std::string> {
    std::this_thread::sleep_for(delay);
    if (address % 3 == 0) return "Host" + std::to_string(address) + ".Example";
    return std::nullopt;
  };
  std::vector<std::string> texts;
  for (int i = 0; i < addresses; ++i)
    texts.push_back("10." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) +
                    "." + std::to_string(i & 255));

  const int sample = std::min(addresses, 100);
  auto start = Clock::now();
  for (int i = 0; i < sample; ++i)
    tallyweb::resolved_host_name(texts[static_cast<std::size_t>(i)], slow);
  const double serial = seconds_since(start) * addresses / sample;

  start = Clock::now();
  unsigned most = 0;
  {
    tallyweb::ResolverPool pool(slow, width);
    for (const std::string& text : texts) pool.submit(text);
    for (const std::string& text : texts) pool.lookup(text);
    most = pool.most_at_once();
  }
  const double pooled = seconds_since(start);
  std::printf("%d distinct addresses, %d ms each\n", addresses, milliseconds);
  std::printf("one at a time   %8.2f s (measured on %d, scaled)\n", serial, sample);
  std::printf("pool of %-3u     %8.2f s (at most %u at once)\n", width, pooled, most);
  std::printf("speed-up        %8.1f x (%.3f of the serial time)\n", serial / pooled,
              pooled / serial);

  char log_name[] = "/tmp/tallyweb-resolver-bench-XXXXXX";
  const int fd = mkstemp(log_name);
  if (fd < 0) return 1;
  std::FILE* log = fdopen(fd, "w");
  for (int round = 0; round < 3; ++round) {
    for (const std::string& text : texts)
      std::fprintf(log, "%s - - [01/Jul/1995:10:00:00 -0400] \"GET /a HTTP/1.0\" 200 7\n",
                   text.c_str());
  }
  std::fclose(log);
  const SlowResolver platform(delay);
  const double all_cores = timed_run(log_name, platform, 0);
  const double one_thread = timed_run(log_name, platform, 1);
  std::remove(log_name);
  std::printf("run -M -ip -f   %8.2f s on every core (%.3f of the serial time)\n", all_cores,
              all_cores / serial);
  std::printf("                %8.2f s on one reading thread (%.3f)\n", one_thread,
              one_thread / serial);
  return 0;
}
