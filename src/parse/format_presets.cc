#include "parse/format_presets.h"

#include <array>
#include <memory>

#include "parse/w3c_format.h"

namespace tallyweb {

namespace {

constexpr auto kApache = FormatSyntax::kApache;
constexpr auto kNginx = FormatSyntax::kNginx;
constexpr auto kText = PresetKind::kText;
constexpr auto kJson = PresetKind::kJson;

constexpr std::array<FormatPreset, 12> kPresets = {{
    {"ingress_nginx", kText, kNginx,
     "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
     "\"$http_referer\" \"$http_user_agent\" $request_length $request_time "
     "[$proxy_upstream_name] [$proxy_alternative_upstream_name] $upstream_addr "
     "$upstream_response_length $upstream_response_time $upstream_status $req_id",
     false, "ingress-nginx's default log-format-upstream"},
    {"traefik", kText, kApache,
     "%h - %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\" %k \"%R\" \"%X\" %{ms}Tms", false,
     "Traefik's default access log (its common format)"},
    // Before nginx_timing: %I and %O are whole numbers, which would read as
    // times taken there, while nginx writes its times with a fraction.
    {"combinedio", kText, kApache,
     "%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\" %I %O", false,
     "Apache's combinedio (mod_logio)"},
    {"nginx_timing", kText, kNginx,
     "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
     "\"$http_referer\" \"$http_user_agent\" $request_time $upstream_response_time",
     false, "nginx's combined with $request_time and $upstream_response_time appended"},
    {"vhost_combined", kText, kApache,
     "%v:%p %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\"", false,
     "Apache's vhost_combined (Debian's apache2.conf)"},
    {"combined", kText, kApache, "%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\"",
     true, "Apache's combined, and the combined format any server writes"},
    {"nginx_combined", kText, kNginx,
     "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
     "\"$http_referer\" \"$http_user_agent\"",
     true, "nginx's predefined combined"},
    {"common", kText, kApache, "%h %l %u %t \"%r\" %>s %b", false,
     "the common log format (Apache's common)"},
    {"caddy_json", kJson, kApache,
     "client=request.client_ip? client=request.remote_ip time=ts:epoch "
     "method=request.method path=request.uri protocol=request.proto status=status bytes=size "
     "duration=duration:s vhost=request.host? user=user_id? "
     "agent=request.headers.User-Agent? referrer=request.headers.Referer?",
     false, "Caddy's JSON access log"},
    {"traefik_json", kJson, kApache,
     "client=ClientHost user=ClientUsername? time=StartUTC:iso8601 time=time:iso8601? "
     "method=RequestMethod path=RequestPath protocol=RequestProtocol? status=DownstreamStatus "
     "bytes=DownstreamContentSize? duration=Duration:ns? vhost=RequestHost? "
     "agent=request_User-Agent? referrer=request_Referer? "
     "forwarded_for=request_X-Forwarded-For?",
     false, "Traefik's JSON access log"},
    {"nginx_json", kJson, kApache,
     "client=remote_addr user=remote_user? time=time_iso8601:iso8601? time=time_local:common? "
     "request=request? method=request_method? path=request_uri? protocol=server_protocol? "
     "status=status bytes=body_bytes_sent? referrer=http_referer? referrer=http_referrer? "
     "agent=http_user_agent? duration=request_time:s? upstream_duration=upstream_response_time:s? "
     "vhost=host? forwarded_for=http_x_forwarded_for?",
     false, "nginx's log_format escape=json with its variable names as keys"},
    {"w3c", PresetKind::kW3c, kApache, "", false,
     "W3C extended logs: IIS and CloudFront (layout from #Fields:)"},
}};

struct Compiled {
  std::array<std::unique_ptr<FormatPlan>, kPresets.size()> plans;
  std::array<std::unique_ptr<JsonFieldMap>, kPresets.size()> maps;
};

const Compiled& compiled() {
  static const Compiled c = [] {
    Compiled out;
    for (std::size_t i = 0; i < kPresets.size(); ++i) {
      const FormatPreset& p = kPresets[i];
      if (p.kind == kText) {
        auto plan = std::make_unique<FormatPlan>();
        if (compile_log_format(p.syntax, p.format, *plan, nullptr)) {
          plan->extra_quoted_fields = p.extra_quoted_fields;
          out.plans[i] = std::move(plan);
        }
      } else if (p.kind == kJson) {
        auto map = std::make_unique<JsonFieldMap>();
        if (compile_json_map(p.format, *map, nullptr)) out.maps[i] = std::move(map);
      }
    }
    return out;
  }();
  return c;
}

std::size_t index_of(std::string_view name) {
  for (std::size_t i = 0; i < kPresets.size(); ++i)
    if (kPresets[i].name == name) return i;
  return kPresets.size();
}

}  // namespace

std::span<const FormatPreset> format_presets() { return kPresets; }

const FormatPreset* find_format_preset(std::string_view name) {
  const std::size_t i = index_of(name);
  return i < kPresets.size() ? &kPresets[i] : nullptr;
}

const FormatPlan* preset_plan(std::string_view name) {
  const std::size_t i = index_of(name);
  return i < kPresets.size() ? compiled().plans[i].get() : nullptr;
}

const JsonFieldMap* preset_json_map(std::string_view name) {
  const std::size_t i = index_of(name);
  return i < kPresets.size() ? compiled().maps[i].get() : nullptr;
}

FormatChoice choose_log_format(std::span<const std::string_view> lines) {
  FormatChoice best;
  for (std::string_view line : lines)
    if (!line.empty() && line != "\n" && line != "\r\n") ++best.lines_seen;
  LogFields fields;
  for (std::size_t i = 0; i < kPresets.size(); ++i) {
    const FormatPreset& p = kPresets[i];
    std::size_t read = 0;
    if (p.kind == kText) {
      const FormatPlan* plan = compiled().plans[i].get();
      if (plan == nullptr) continue;
      for (std::string_view line : lines) read += read_log_fields(*plan, line, fields) ? 1u : 0u;
    } else if (p.kind == kJson) {
      const JsonFieldMap* map = compiled().maps[i].get();
      if (map == nullptr) continue;
      JsonLineReader reader(*map);
      for (std::string_view line : lines) read += reader.read(line, fields) ? 1u : 0u;
    } else {
      W3cReader reader;
      for (std::string_view line : lines)
        read += reader.read(line, fields) != W3cLine::kUnreadable ? 1u : 0u;
    }
    if (read > best.lines_read) {
      best.name = p.name;
      best.lines_read = read;
    }
  }
  return best;
}

}  // namespace tallyweb
