// The keyed sections of a tally file (hosts, requests, the listings) are
// rebuilt side by side after the file is read: a key that comes twice is
// refused, naming its section, and it is the fault reported even when the
// file is also cut short after it, as a reading in one pass would find it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "store/tally_tables.h"

namespace tallyweb {
namespace {

std::string scratch_dir() {
  std::string pattern = ::testing::TempDir() + "tally_keys_XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Two keys in every keyed table.
void fill(PartTables& t) {
  t.totals.other_requests = 3;
  t.hosts.add_host("a.example.com", 10, false, 20000, 5);
  t.hosts.add_host("b.example.com", 11, false, 20000, 6);
  t.requests.add_request("/a.html", 12, 7);
  t.requests.add_request("/b.html", 12, 7);
  for (FieldTable& field : t.listings) {
    field.add("one", 13, 1);
    field.add("two", 14, 2);
  }
}

// Copies `from` to `to` record by record; in section `twice` the first
// key's record (the one after the section's first) is written twice. The
// first key is front-coded against nothing, so its copy decodes as the
// same key again.
void copy_with_key_twice(const std::string& from, const std::string& to, const std::string& twice) {
  TallyFileReader reader;
  ASSERT_TRUE(reader.open(from)) << reader.error();
  TallyFileWriter writer;
  ASSERT_TRUE(writer.open(to, reader.head())) << writer.error();
  std::string_view name;
  while (reader.next_section(name)) {
    const bool repeat = name == twice;
    writer.begin_section(name);
    RecordDecoder record;
    for (int n = 0; reader.next_record(record); ++n) {
      for (int copies = repeat && n == 1 ? 2 : 1; copies > 0; --copies) {
        writer.record().append(record.rest());
        writer.end_record();
      }
    }
    writer.end_section();
  }
  ASSERT_TRUE(reader.finish()) << reader.error();
  ASSERT_TRUE(writer.finish()) << writer.error();
}

std::string read_error(const std::string& path) {
  auto into = std::make_unique<PartTables>();
  TallyHead head;
  std::string error;
  if (read_tally_file(path, head, *into, error)) return "read";
  return error;
}

TEST(TallyKeys, AKeyTwiceIsRefusedNamingItsSectionBeforeALaterFault) {
  const std::string dir = scratch_dir();
  ASSERT_FALSE(dir.empty());
  const std::string good = dir + "/good.tally";
  {
    auto tables = std::make_unique<PartTables>();
    fill(*tables);
    TallyFileWriter w;
    std::string error;
    // Logs of long names after the keyed sections: the file's last blocks,
    // well past those that hold the keys.
    std::vector<LogRecord> logs(200);
    for (std::size_t i = 0; i < logs.size(); ++i)
      logs[i].name = std::string(1000, 'x') + std::to_string(i);
    ASSERT_TRUE(write_tally_file(w, good, TallyHead{}, tables->view(), logs, error)) << error;
    ASSERT_TRUE(w.commit());
  }
  ASSERT_EQ(read_error(good), "read");

  std::vector<std::string> sections = {"hosts", "requests"};
  // The listings worked out from other tables have no section.
  for (const KeyedListing& row : kKeyedListings)
    if (!worked_out_key(row.key)) sections.emplace_back(row.section);
  for (const std::string& section : sections) {
    SCOPED_TRACE(section);
    const std::string bad = dir + "/" + section + ".tally";
    copy_with_key_twice(good, bad, section);
    const std::string expected =
        "tally file " + bad + " is damaged (a malformed record in section " + section + ")";
    EXPECT_EQ(read_error(bad), expected);

    // Cut short in a block after the section's: the key found twice is
    // still the fault named, not the truncation.
    std::ifstream in(bad, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string cut = dir + "/" + section + "-cut.tally";
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 9);
    EXPECT_EQ(read_error(cut),
              "tally file " + cut + " is damaged (a malformed record in section " + section + ")");
  }
  // The cut alone is a truncation.
  std::ifstream in(good, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const std::string cut = dir + "/good-cut.tally";
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 9);
  EXPECT_EQ(read_error(cut), "tally file " + cut + " is truncated");
}

}  // namespace
}  // namespace tallyweb
