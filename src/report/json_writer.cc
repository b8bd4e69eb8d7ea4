#include "report/json_writer.h"

#include <rapidjson/filewritestream.h>
#include <rapidjson/writer.h>

#include <string>

#include "report/iso_dates.h"
#include "report/log_text.h"

namespace tallyweb {

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::FileWriteStream>;

class ReportJson {
 public:
  explicit ReportJson(JsonWriter& w) : w_(w) {}

  void text(std::string_view value) {
    const std::string_view clean = clean_text(value, scratch_);
    w_.String(clean.data(), static_cast<rapidjson::SizeType>(clean.size()));
  }
  void key(std::string_view name) {
    w_.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
  }
  void field(std::string_view name, std::string_view value) { key(name), text(value); }
  void field(std::string_view name, std::int64_t value) { key(name), w_.Int64(value); }
  void field(std::string_view name, int value) { key(name), w_.Int(value); }
  void flag(std::string_view name, bool value) { key(name), w_.Bool(value); }
  // -1 (not counted) as null.
  void count_or_null(std::string_view name, std::int64_t value) {
    key(name);
    if (value < 0)
      w_.Null();
    else
      w_.Int64(value);
  }
  // An "MM/DD/YY" text as an ISO 8601 date; null when it is not a date
  // ("xx/xx/xx", or a stamp that held something else).
  void date(std::string_view name, std::string_view date_text) {
    key(name);
    if (const std::optional<std::string> iso = iso_date(date_text))
      w_.String(iso->data(), static_cast<rapidjson::SizeType>(iso->size()));
    else
      w_.Null();
  }
  void iso_text(std::string_view name, const std::optional<std::string>& value) {
    key(name);
    if (value)
      w_.String(value->data(), static_cast<rapidjson::SizeType>(value->size()));
    else
      w_.Null();
  }
  template <class T>
  void optional(std::string_view name, const std::optional<T>& value) {
    key(name);
    if (!value)
      w_.Null();
    else if constexpr (std::is_same_v<T, double>)
      w_.Double(*value);
    else
      w_.Int64(*value);
  }

  void general(const GeneralStatistics& g) {
    key("general");
    w_.StartObject();
    field("server_address", g.server_address);
    field("server_type", g.server_type);
    iso_text("local_date", iso_local_time(g.local_date));
    key("covers");
    if (g.covers) {
      w_.StartObject();
      date("first_date", g.covers->first_date);
      date("last_date", g.covers->last_date);
      field("days", g.covers->days);
      w_.EndObject();
    } else {
      w_.Null();
    }
    optional("unique_visitors", g.unique_visitors);
    key("visitors_by_day");
    if (g.unique_visitors) {
      w_.StartArray();
      for (const auto& [date, n] : g.visitors_by_day) {
        w_.StartObject();
        field("date", date);
        field("visitors", n);
        w_.EndObject();
      }
      w_.EndArray();
    } else {
      w_.Null();
    }
    field("requests_last_7_days", g.requests_last_7_days);
    field("new_unique_hosts_last_7_days", g.new_unique_hosts_last_7_days);
    field("total_unique_hosts", g.total_unique_hosts);
    field("html_requests", g.html_requests);
    field("script_requests", g.script_requests);
    field("other_requests", g.other_requests);
    field("malformed_requests", g.malformed_requests);
    key("malformed_split");
    if (g.malformed_split) {
      w_.StartObject();
      field("unreadable", g.malformed_split->unreadable);
      static constexpr const char* kClasses[] = {"status_1xx", "status_3xx", "status_4xx",
                                                 "status_5xx"};
      for (std::size_t c = 0; c < 4; ++c) field(kClasses[c], g.malformed_split->refused[c]);
      w_.EndObject();
    } else {
      w_.Null();
    }
    field("all_requests", g.all_requests);
    optional("total_bytes", g.total_bytes);
    optional("requests_per_hour", g.requests_per_hour);
    optional("requests_per_day", g.requests_per_day);
    optional("bytes_per_hour", g.bytes_per_hour);
    optional("bytes_per_day", g.bytes_per_day);
    field("running_seconds", g.running_seconds);
    field("running_time", g.running_time);
    if (g.time_taken) {
      key("time_taken");
      w_.StartObject();
      field("requests", g.time_taken->entries);
      field("median_us", g.time_taken->median);
      field("p95_us", g.time_taken->p95);
      w_.EndObject();
    }
    w_.EndObject();
  }

  void series_list(std::string_view name, const std::vector<ReportSeries>& list) {
    key(name);
    w_.StartArray();
    for (const ReportSeries& s : list) {
      w_.StartObject();
      field("id", s.id);
      field("title", s.title);
      key("points");
      w_.StartArray();
      for (std::size_t i = 0; i < s.points.size(); ++i) {
        const SeriesPoint& p = s.points[i];
        w_.StartObject();
        field("label", p.label);
        period(s.id, point_period(s.id, i, p.label));
        field("requests", p.requests);
        count_or_null("bytes", p.bytes);
        w_.EndObject();
      }
      w_.EndArray();
      w_.EndObject();
    }
    w_.EndArray();
  }

  // The keys of the point's period that its series has, null when the
  // point's date is not known.
  void period(std::string_view id, const PointPeriod& p) {
    const bool dated = id == "daily" || id == "hourly";
    if (id == "monthly") iso_text("month", p.month);
    if (id == "weekly") iso_text("week_start", p.week_start);
    if (dated) iso_text("date", p.date);
    if (dated || id == "weekdays") number_or_null("weekday", p.weekday, p.weekday != 0);
    if (id == "hourly" || id == "hours") number_or_null("hour", p.hour, p.hour >= 0);
  }
  void number_or_null(std::string_view name, int value, bool known) {
    key(name);
    if (known)
      w_.Int(value);
    else
      w_.Null();
  }

  void listing(const ReportListing& l) {
    w_.StartObject();
    field("id", l.id);
    field("title", l.title);
    field("sorted_by", l.sorted_by);
    field("key_label", l.key_label);
    key("extra_label");
    if (l.extra_label.empty())
      w_.Null();
    else
      text(l.extra_label);
    key("name_label");
    if (l.name_label.empty())
      w_.Null();
    else
      text(l.name_label);
    field("total_rows", l.total_rows);
    key("rows");
    w_.StartArray();
    for (const ListingRow& r : l.rows) {
      w_.StartObject();
      field("key", r.key);
      field("requests", r.requests);
      date("last_access", r.last_access);
      count_or_null("bytes", r.bytes);
      if (!l.extra_label.empty()) count_or_null("extra", r.extra);
      if (l.times) {
        count_or_null("time_average_us", r.time_average);
        count_or_null("time_longest_us", r.time_longest);
      }
      if (l.visitors) field("visitors", r.visitors);
      if (!l.name_label.empty()) {
        key("name");
        if (r.name.empty())
          w_.Null();
        else
          text(r.name);
      }
      w_.EndObject();
    }
    w_.EndArray();
    if (l.unknown) {
      key("unknown");
      w_.StartObject();
      field("label", l.unknown->label);
      field("requests", l.unknown->requests);
      count_or_null("bytes", l.unknown->bytes);
      w_.EndObject();
    }
    if (!l.note.empty()) field("note", l.note);
    w_.EndObject();
  }

  // The nodes as they come: a walked list is never held.
  void tree(const std::optional<ModelList<TreeNode>>& nodes) {
    key("tree");
    if (!nodes) {
      w_.Null();
      return;
    }
    w_.StartArray();
    nodes->for_each([&](const TreeNode& n) {
      w_.StartObject();
      field("depth", n.depth);
      field("name", n.name);
      field("requests", n.requests);
      date("last_access", n.last_access);
      count_or_null("bytes", n.bytes);
      w_.EndObject();
      return true;
    });
    w_.EndArray();
  }

  void malformed(const std::optional<ModelList<std::string_view>>& lines) {
    key("malformed");
    if (!lines) {
      w_.Null();
      return;
    }
    w_.StartArray();
    lines->for_each([&](std::string_view line) {
      text(line);
      return true;
    });
    w_.EndArray();
  }

 private:
  JsonWriter& w_;
  std::string scratch_;  // the cleaned text being written; keeps its capacity
};

}  // namespace

bool write_json_report(const ReportModel& model, std::FILE* out) {
  char buffer[1 << 16];
  rapidjson::FileWriteStream stream(out, buffer, sizeof buffer);
  JsonWriter w(stream);
  ReportJson json(w);
  w.StartObject();
  json.field("version", kReportSchemaVersion);
  json.field("generator", model.generator);
  json.flag("byte_statistics", model.byte_statistics);
  json.field("top_lines", model.top_lines.option());
  json.flag("any_requests", model.any_requests);
  json.general(model.general);
  json.series_list("series", model.series);
  json.series_list("summaries", model.summaries);
  json.key("listings");
  w.StartArray();
  for (const ReportListing& l : model.listings) json.listing(l);
  w.EndArray();
  json.tree(model.tree);
  json.malformed(model.malformed);
  w.EndObject();
  stream.Put('\n');
  stream.Flush();
  std::fflush(out);
  return std::ferror(out) == 0 && w.IsComplete();
}

}  // namespace tallyweb
