// Printing the rows of a long listing: batches of rows are formatted on
// several threads at once, each into text of its own, and written in row
// order, so that the output is the one a single thread prints. A few
// batches at most wait to be written, so memory stays flat however long
// the listing.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "report/writer.h"
#include "util/cores.h"

namespace tallyweb {

// Rows in a listing at least, before it is formatted on several threads.
inline constexpr std::size_t kRowsSideBySide = std::size_t{1} << 14;

// Prints rows 0 to `count` - 1 to `out`, calling `print_row(block, i)` for
// each; it may be called from several threads at once, for different rows,
// and must only read what it prints.
template <class PrintRow>
void print_rows(std::FILE* out, std::size_t count, PrintRow print_row) {
  const auto print_alone = [&] {
    OutBlock block(out);
    for (std::size_t i = 0; i < count; ++i) print_row(block, i);
  };
  const unsigned cores = usable_cores();
  if (count < kRowsSideBySide || cores < 2) return print_alone();
  constexpr std::size_t kBatch = 4096;
  const std::size_t batches = (count + kBatch - 1) / kBatch;
  const unsigned helpers = std::min(cores - 1, 8u);
  const std::size_t window = 2 * std::size_t{helpers} + 2;
  struct Slot {
    std::string text;
    std::size_t batch = SIZE_MAX;  // the batch the text holds, once formatted
  };
  std::vector<Slot> slots(window);
  std::mutex lock;
  std::condition_variable formatted, written;
  std::size_t next = 0;     // the next batch to format
  std::size_t writing = 0;  // the next batch to write
  auto format = [&] {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      written.wait(held, [&] { return next >= batches || next < writing + window; });
      if (next >= batches) return;
      const std::size_t batch = next++;
      held.unlock();
      Slot& slot = slots[batch % window];
      slot.text.clear();
      {
        OutBlock block(&slot.text);
        const std::size_t end = std::min(count, (batch + 1) * kBatch);
        for (std::size_t i = batch * kBatch; i < end; ++i) print_row(block, i);
      }
      held.lock();
      slot.batch = batch;
      formatted.notify_all();
    }
  };
  std::vector<std::jthread> threads;
  try {
    for (unsigned i = 0; i < helpers; ++i) threads.emplace_back(format);
  } catch (const std::system_error&) {
    if (threads.empty()) return print_alone();
  }
  std::unique_lock<std::mutex> held(lock);
  for (; writing < batches; ++writing) {
    Slot& slot = slots[writing % window];
    formatted.wait(held, [&] { return slot.batch == writing; });
    held.unlock();
    std::fwrite(slot.text.data(), 1, slot.text.size(), out);
    held.lock();
    slot.batch = SIZE_MAX;
    written.notify_all();
  }
}

}  // namespace tallyweb
