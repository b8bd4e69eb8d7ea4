#include "app/tally_run.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "app/top_rows.h"
#include "store/tally_tables.h"
#include "tables/time_merge.h"
#include "util/assert.h"
#include "util/worker_pool.h"

namespace tallyweb {

namespace {

std::string on_off(bool on) { return on ? "on" : "off"; }

CountedTables run_tables(RunContext& run) {
  return {run.totals,   run.time_series, run.hosts,          run.requests,    run.malformed_lines,
          run.listings, run.time_taken,  &run.page_visitors, &run.agent_pages};
}

}  // namespace

TallyHead make_tally_head(const RunPlan& plan) {
  TallyHead head;
  const DateFields date = read_date_text(plan.today);
  head.made_year = date.year;
  head.made_month = date.month;
  head.made_day = date.day;
  head.made_time = static_cast<std::int64_t>(plan.start_time);
  const ReadSettings& r = plan.read;
  auto& v = head.settings;
  v.emplace_back("log format", plan.format.tally_name());
  std::string dates(r.month_part);
  ((dates += '/') += r.day_part) += '/';
  dates += r.year_part;
  v.emplace_back("-sd", r.dates ? dates : std::string("all dates"));
  v.emplace_back("-sh", r.hours ? std::to_string(r.hour_from) + "-" + std::to_string(r.hour_to)
                                : std::string("all hours"));
  v.emplace_back("-sw", r.days ? std::to_string(r.day_from) + "-" + std::to_string(r.day_to)
                               : std::string("all days"));
  v.emplace_back("-sa", plan.only_addresses);
  v.emplace_back("-ss", plan.skip_addresses);
  v.emplace_back("-sr", plan.only_requests);
  v.emplace_back("-sp", plan.skip_requests);
  // Recorded when set, so that the files of earlier runs compare as before.
  if (plan.only_vhosts != "NONE") v.emplace_back("-sv", plan.only_vhosts);
  if (plan.skip_vhosts != "NONE") v.emplace_back("-sx", plan.skip_vhosts);
  if (r.forwarded_client) v.emplace_back("-xf", "on");
  // Recorded only when on, so that the files of runs without them stay as
  // they were.
  if (r.crawlers != CrawlerFilter::kAll)
    v.emplace_back("-sb -ob", r.crawlers == CrawlerFilter::kSkip ? "crawlers left out (-sb)"
                                                                 : "crawlers only (-ob)");
  v.emplace_back("-b", on_off(plan.byte_statistics));
  v.emplace_back("-dr", plan.root_directory);
  v.emplace_back("-ip", on_off(plan.lookup_addresses));
  // The malformed lines are kept only for a run that shows them (in the
  // error section or the error log): they can be most of a file.
  v.emplace_back("malformed lines",
                 plan.keep_malformed || plan.error_log ? "kept (-e)" : "counted");
  return head;
}

namespace {

// The key partitions read (and cut) at once: each read uses the run's pool
// too, so a few keep the processors busy, and the run holds no more than
// these whole. 16 partitions of 10M keys cut under -t 10: 0.58 s and 336
// MB four at once, 0.49 s and 1.05 GB fifteen at once.
constexpr unsigned kPartitionsAtOnce = 4;

std::size_t partitions_at_once(std::size_t partitions) {
  return std::max<std::size_t>(
      1, std::min<std::size_t>(partitions, std::min(kPartitionsAtOnce, run_pool().most())));
}

// Reads `path` into `part` and checks it as -Tr and -Ts do: its settings
// against `first` (or this run's, for the first file, which `first` then
// keeps), its entries within what can be counted with those before it
// (`entries`), its logs not counted twice; the recent days are of today.
// A tally file read into its tables, not yet checked.
struct ReadPart {
  std::unique_ptr<PartTables> part = std::make_unique<PartTables>();
  TallyHead head;
  std::string error;
  bool read = false;
};

ReadPart read_file(const std::string& path, const Platform& platform) {
  ReadPart out;
  out.read = read_tally_file(path, out.head, *out.part, out.error, platform);
  return out;
}

// Checks a file read by read_file (see read_part).
// Its logs are added to `counted` unless it is null.
std::optional<std::string> check_part(CountedLogs* counted, const RunPlan& plan,
                                      const TallyHead& own, const std::string& path, ReadPart& read,
                                      std::optional<std::pair<TallyHead, std::string>>& first,
                                      std::int64_t& entries, std::vector<std::string>& notes,
                                      KeyPartition& partition);

std::optional<std::string> read_part(RunContext& run, const RunPlan& plan, const TallyHead& own,
                                     const std::string& path,
                                     std::optional<std::pair<TallyHead, std::string>>& first,
                                     std::int64_t& entries, std::vector<std::string>& notes,
                                     std::unique_ptr<PartTables>& part, KeyPartition& partition) {
  ReadPart read = read_file(path, run.platform);
  if (auto refused =
          check_part(&run.counted_logs, plan, own, path, read, first, entries, notes, partition))
    return refused;
  part = std::move(read.part);
  return std::nullopt;
}

std::optional<std::string> check_part(CountedLogs* counted, const RunPlan& plan,
                                      const TallyHead& own, const std::string& path, ReadPart& read,
                                      std::optional<std::pair<TallyHead, std::string>>& first,
                                      std::int64_t& entries, std::vector<std::string>& notes,
                                      KeyPartition& partition) {
  if (!read.read) return read.error;
  TallyHead& head = read.head;
  PartTables& part = *read.part;
  // The key partition a file holds is not a setting of the counting.
  if (!head_partition(head, partition))
    return "tally file " + path + " is damaged (its key partition is malformed)";
  std::erase_if(head.settings,
                [](const auto& setting) { return setting.first == kKeyPartitionSetting; });
  if (first) {
    if (auto difference = settings_difference(first->first, first->second, head, path))
      return difference;
  } else {
    if (auto difference = settings_difference(own, "this run", head, path)) return difference;
    first.emplace(head, path);
  }
  // The last seven days are those of today, by the days of the entries
  // and of the hosts' first entries. A file of format 1 does not have
  // them: what was recent the day it was made is taken as of that day.
  const std::int64_t today = date_day(plan.today);
  part.hosts.count_recent(today);
  part.totals.requests_last_7_days = part.totals.days.within_last_week(today);
  if (part.format == 1 && (head.made_year != own.made_year || head.made_month != own.made_month ||
                           head.made_day != own.made_day)) {
    const DateText made = make_date_text(head.made_month, head.made_day, head.made_year);
    notes.push_back("tally file " + path + " was made on " + std::string(made.view()) +
                    " by an older version: its requests and new hosts of the last 7 days are "
                    "those of that day");
  }
  // Each file's counts are within kMaxTallyEntries; so must their sum be,
  // or the counts added together would overflow.
  const std::int64_t more = entries_counted(part.totals);
  if (more > kMaxTallyEntries - entries)
    return "tally file " + path + " and the files before it hold more entries than can be " +
           "counted together (over 2^62)";
  entries += more;
  if (counted == nullptr) return std::nullopt;
  if (auto twice = add_counted_logs(*counted, part.logs, path)) return twice;
  return std::nullopt;
}

// The files of each key partition merged in order on their own, side by
// side (a few partitions at once), each then cut
// to its top rows when the report allows it (see top_row_cut), and the
// partitions joined into the run's tables. `groups` holds the indexes of
// each partition's files, the partitions in the order they first come.
std::optional<std::string> read_partition_groups(
    RunContext& run, const RunPlan& plan, const TallyHead& own,
    const std::vector<std::string>& files, const std::vector<std::vector<std::size_t>>& groups,
    std::vector<std::string>& notes) {
  struct Group {
    std::unique_ptr<PartTables> tables;
    CountedLogs logs;
    std::vector<std::string> notes;
    std::size_t refused_at = SIZE_MAX;  // the file refused, by its index
    std::string refused;
  };
  const std::optional<TopRowCut> cut = top_row_cut(plan);
  const std::int64_t today = date_day(plan.today);
  std::vector<Group> read(groups.size());
  auto read_group = [&](std::size_t g) {
    Group& out = read[g];
    std::optional<std::pair<TallyHead, std::string>> first;
    std::int64_t entries = 0;
    for (const std::size_t i : groups[g]) {
      ReadPart part = read_file(files[i], run.platform);
      KeyPartition partition;
      if (auto refused = check_part(&out.logs, plan, own, files[i], part, first, entries, out.notes,
                                    partition)) {
        out.refused_at = i;
        out.refused = std::move(*refused);
        return;
      }
      if (!out.tables) {
        out.tables = std::move(part.part);
        continue;
      }
      CountedTables into = out.tables->view();
      merge_later_part(into, *part.part);
    }
    if (cut) cut_to_top_rows(*out.tables, *cut, plan, today);
  };
  const std::size_t window = partitions_at_once(groups.size());
  for (std::size_t from = 0; from < groups.size(); from += window) {
    TaskGroup side(run_pool());
    for (std::size_t g = from + 1; g < std::min(groups.size(), from + window); ++g)
      side.run([&read_group, g] { read_group(g); });
    read_group(from);
    side.wait();
  }
  // The first fault of the files, in their order.
  const Group* refused = nullptr;
  for (const Group& g : read)
    if (g.refused_at != SIZE_MAX && (refused == nullptr || g.refused_at < refused->refused_at))
      refused = &g;
  if (refused != nullptr) return refused->refused;
  for (Group& g : read) notes.insert(notes.end(), g.notes.begin(), g.notes.end());
  const Group& whole = read.front();
  const std::string& whole_file = files[groups.front().front()];
  for (std::size_t g = 1; g < read.size(); ++g) {
    if (entries_counted(read[g].tables->totals) != entries_counted(whole.tables->totals) ||
        read[g].logs.logs != whole.logs.logs)
      return "tally file " + files[groups[g].back()] +
             " is not of a partition of the same tallies " + "as " + whole_file;
  }
  for (std::size_t i = 0; i < whole.logs.logs.size(); ++i) {
    if (auto twice = add_counted_logs(run.counted_logs, {whole.logs.logs[i]}, whole.logs.from[i]))
      return twice;
  }
  merge_later_part(run_tables(run), *read.front().tables);
  for (std::size_t g = 1; g < read.size(); ++g) {
    if (!merge_partition(run_tables(run), *read[g].tables))
      return "tally file " + files[groups[g].back()] + " is not of a partition of the same " +
             "tallies as " + whole_file;
    read[g].tables.reset();
  }
  return std::nullopt;
}

}  // namespace

// The key partition each file's head records (the whole when a file
// cannot be opened: reading it names the fault).
std::vector<KeyPartition> file_partitions(const std::vector<std::string>& files,
                                          const Platform& platform) {
  std::vector<KeyPartition> partitions(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    TallyFileReader reader(platform);
    if (reader.open(files[i])) head_partition(reader.head(), partitions[i]);
  }
  return partitions;
}

std::string partition_words(const KeyPartition& p) {
  return p.whole() ? std::string("all the keys") : "key partition " + p.setting();
}

std::optional<std::string> read_tally_files(RunContext& run, const RunPlan& plan,
                                            const TallyHead& own, std::vector<std::string>& notes) {
  const std::vector<std::string>& files = plan.tallies.reads;
  // Files of one key partition merge as any files do; files of every
  // partition of the same tallies, each once, are joined into the whole.
  const std::vector<KeyPartition> partitions = file_partitions(files, run.platform);
  const KeyPartition& head = partitions.front();
  bool same = true, distinct = true;
  std::vector<bool> seen(head.count);
  for (const KeyPartition& p : partitions) {
    same = same && p.index == head.index && p.count == head.count;
    distinct = distinct && p.count == head.count && !seen[p.index];
    if (p.count == head.count) seen[p.index] = true;
  }
  const bool joined = !head.whole() && distinct && files.size() == head.count;
  // Several files of some partitions, every partition there: each
  // partition's files are merged, then the partitions joined.
  if (!head.whole() && !joined && !same &&
      std::all_of(partitions.begin(), partitions.end(),
                  [&](const KeyPartition& p) { return p.count == head.count; }) &&
      std::all_of(seen.begin(), seen.end(), [](bool b) { return b; })) {
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::size_t> group_of(head.count, SIZE_MAX);
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::size_t& g = group_of[partitions[i].index];
      if (g == SIZE_MAX) {
        g = groups.size();
        groups.emplace_back();
      }
      groups[g].push_back(i);
    }
    return read_partition_groups(run, plan, own, files, groups, notes);
  }
  if (!same && !joined) {
    for (std::size_t i = 1; i < files.size(); ++i)
      if (partitions[i].index != head.index || partitions[i].count != head.count)
        return "tally file " + files[i] + " holds " + partition_words(partitions[i]) + " and " +
               files.front() + " " + partition_words(head) +
               ": files of one partition are merged, or one file of every partition of the "
               "same tallies";
  }
  if (!head.whole() && !joined && plan.logs.reads_log)
    return "tally file " + files.front() + " holds " + partition_words(head) +
           ": a log cannot be added to a part of the keys";
  if (!head.whole() && !joined && plan.tallies.partitions > 1)
    return "tally file " + files.front() + " holds " + partition_words(head) +
           ": it cannot be cut into partitions again";
  if (!joined) {
    run.partition_index = head.index;
    run.partition_count = head.count;
  }

  std::optional<std::pair<TallyHead, std::string>> first;
  std::int64_t entries = 0, whole_entries = 0;
  std::vector<LogRecord> whole_logs;
  // The files are read one ahead: the next on the run's pool while this
  // one is checked and merged here, in order (so a fault is named as a
  // run reading them in turn names it). One file is read at a time.
  // Partitions cut to their top rows are read side by side instead, a
  // few at once, each cut as soon as it is read: the run holds those
  // partitions whole and the top rows of the others.
  const std::optional<TopRowCut> cut = joined ? top_row_cut(plan) : std::nullopt;
  const std::size_t window = cut ? partitions_at_once(files.size()) : 1;
  const std::int64_t today = date_day(plan.today);
  std::vector<ReadPart> next(window);  // before the group, which waits for the reads when it ends
  TaskGroup ahead(run_pool());
  auto read_ahead = [&](std::size_t i) {
    if (i >= files.size()) return;
    ahead.run([&next, &files, &run, &cut, &plan, today, window, i] {
      ReadPart& read = next[i % window];
      read = read_file(files[i], run.platform);
      if (cut && read.read) cut_to_top_rows(*read.part, *cut, plan, today);
    });
  };
  for (std::size_t i = 0; i < window; ++i) read_ahead(i);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i];
    if (i % window == 0) ahead.wait();
    ReadPart read = std::move(next[i % window]);
    if (i % window == window - 1)
      for (std::size_t j = i + 1; j < i + 1 + window; ++j) read_ahead(j);
    KeyPartition partition;
    if (joined && i > 0) {
      // Another partition of the same tallies: the same entries and logs.
      std::int64_t none = 0;
      if (auto refused = check_part(nullptr, plan, own, path, read, first, none, notes, partition))
        return refused;
      const PartTables& part = *read.part;
      if (entries_counted(part.totals) != whole_entries || part.logs != whole_logs ||
          !merge_partition(run_tables(run), *read.part))
        return "tally file " + path + " is not a partition of the same tallies as " + files.front();
      continue;
    }
    if (auto refused =
            check_part(&run.counted_logs, plan, own, path, read, first, entries, notes, partition))
      return refused;
    whole_entries = entries_counted(read.part->totals);
    if (joined) whole_logs = read.part->logs;
    merge_later_part(run_tables(run), *read.part);
  }
  return std::nullopt;
}

std::optional<std::string> merge_server_tallies(RunContext& run, const RunPlan& plan,
                                                const TallyHead& own,
                                                std::vector<std::string>& notes) {
  std::optional<std::pair<TallyHead, std::string>> first;
  std::int64_t entries = entries_counted(run.totals);
  for (const std::string& path : plan.tallies.servers) {
    const KeyPartition partition = file_partitions({path}, run.platform).front();
    if (!partition.whole() || run.partition_count > 1)
      return "tally file " + path + " cannot be merged by time: a part of the keys (" +
             partition_words(!partition.whole()
                                 ? partition
                                 : KeyPartition{run.partition_index, run.partition_count}) +
             ") is merged only with the files of its partition";
    std::unique_ptr<PartTables> part;
    KeyPartition read_partition;
    if (auto refused = read_part(run, plan, own, path, first, entries, notes, part, read_partition))
      return refused;
    if (!merge_by_time(run.time_series, part->time_series))
      return "tally file " + path + " cannot be merged by time with the logs before it: the " +
             "periods of one of them are not in time order (its time runs back)";
    // The series are merged; the rest as -Tr merges a later part.
    part->time_series = TimeSeries{};
    merge_later_part(run_tables(run), *part);
  }
  return std::nullopt;
}

std::optional<std::string> RunTallyWriters::write(RunContext& run, const RunPlan& plan,
                                                  const TallyHead& own) {
  TALLYWEB_ASSERT(plan.tallies.write.has_value(), "the run writes tallies only where -Tw says");
  const std::string& path = *plan.tallies.write;
  const std::uint32_t count = plan.tallies.partitions;
  auto write_one = [&](const std::string& name, const KeyPartition& partition) {
    TallyHead head = own;
    if (!partition.whole()) head.settings.emplace_back(kKeyPartitionSetting, partition.setting());
    auto& writer = writers_.emplace_back(std::make_unique<TallyFileWriter>(*platform_));
    std::string error;
    if (!write_tally_file(*writer, name, head, run_tables(run), run.counted_logs.logs, error,
                          partition))
      return std::optional<std::string>(error);
    return std::optional<std::string>();
  };
  if (count == 1) return write_one(path, {run.partition_index, run.partition_count});
  if (plan.tallies.only_partition) return write_one(path, {*plan.tallies.only_partition, count});
  for (std::uint32_t k = 0; k < count; ++k)
    if (auto failed = write_one(path + "." + std::to_string(k), {k, count})) return failed;
  return std::nullopt;
}

std::optional<std::string> RunTallyWriters::commit() {
  for (const auto& writer : writers_)
    if (!writer->commit()) return writer->error();
  return std::nullopt;
}

}  // namespace tallyweb
