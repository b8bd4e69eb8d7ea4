// tallyweb: statistics of web and Gopher server access logs.
#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "app/driver.h"
#include "util/platform.h"

int main(int argc, char** argv) {
  std::set_new_handler([] { tallyweb::fatal_error("Ran out of memory!"); });
  // The report is written in large pieces; the progress marks on standard
  // error stay unbuffered.
  static char out_buffer[1 << 16];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);

  std::vector<std::string_view> args(argv + 1, argv + argc);
  tallyweb::Platform platform;
  tallyweb::RunStreams streams{stdin, stdout, stderr, true};
  return tallyweb::run_tallyweb(args, platform, streams);
}
