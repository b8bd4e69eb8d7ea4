// tallyweb: statistics of web and Gopher server access logs.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string_view>
#include <vector>

#include "app/driver.h"
#include "app/output_stream.h"
#include "util/platform.h"

int main(int argc, char** argv) {
  std::set_new_handler([] { tallyweb::fatal_error("Ran out of memory!"); });
  // A std::bad_alloc that no one catches (thrown by a library, on any
  // thread) ends the program as a refused operator new does.
  static const std::terminate_handler usual_end = std::set_terminate([] {
    if (const std::exception_ptr thrown = std::current_exception()) {
      try {
        std::rethrow_exception(thrown);
      } catch (const std::bad_alloc&) {
        tallyweb::fatal_error("Ran out of memory!");
      } catch (...) {
      }
    }
    usual_end();
  });
  tallyweb::occupy_closed_standard_descriptors();
  // The reading threads count segment after segment into tables that
  // grow and are emptied again; each thread's heap would otherwise give
  // its top back to the system as the tables are emptied and ask for it
  // again a moment later, every time under the lock of the address space
  // that the other threads' page faults wait for. Measured: the peak of
  // -M -a -b on 2M lines of distinct keys is 448 MB with it, 560 MB without.
  mallopt(M_TOP_PAD, 1 << 20);
  // The report is written in large pieces, through a stream that keeps the
  // cause of a failed write; the progress marks on standard error stay
  // unbuffered.
  static tallyweb::DescriptorStream report_stream(STDOUT_FILENO);
  std::FILE* out = report_stream.file() ? report_stream.file() : stdout;
  static char out_buffer[1 << 16];
  std::setvbuf(out, out_buffer, _IOFBF, sizeof out_buffer);

  std::vector<std::string_view> args(argv + 1, argv + argc);
  tallyweb::Platform platform;
  tallyweb::RunStreams streams{stdin, out, stderr, true};
  if (report_stream.file()) streams.out_write_error = &report_stream.first_error();
  return tallyweb::run_tallyweb(args, platform, streams);
}
