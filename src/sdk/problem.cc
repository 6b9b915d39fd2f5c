/*
 * Turns failed HTTP answers into Problem values and decides which tool calls may be repeated.
 * problemFrom bounds the body and passes it to problemOf, which tries DecodeProblem when the
 * content type mentions JSON. If that gives nothing usable, problemOf builds the Problem from the
 * status, the host and the start of the body, so its callers get a Problem even for a body that
 * does not decode. isIdempotent stands apart from this: it looks a name up in a constant sorted
 * list.
 */
#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "json/decode.h"
#include "net/http.h"
#include "sdk/internal.h"
#include "sdk/sdk.h"

namespace vesk::sdk {
namespace {

// Bytes, counted after trimming. The "..." of a cut comes on top, so a cut text is 203 bytes long.
constexpr size_t kMaxDetailBody = 200;
// 1,048,576 bytes. The cut comes before decoding, so a JSON document that loses its end here no
// longer decodes and problemOf falls back to its plain form.
constexpr size_t kMaxOutsideBody = size_t(1) << 20;

// The standard reason phrases, as the platform's own HTTP stack names them.
std::string_view statusText(int code) {
  // A code without a case, such as 599, leaves the switch and gives "", and the Title made from it
  // is then empty too.
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
  }
  return "";
}

// The host and port of an absolute address.
std::string_view hostOf(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  // The cut comes before the search for '@', so an '@' in the path or query is not taken for the
  // end of the user info. Without any of the three characters the whole rest is kept.
  url = url.substr(0, url.find_first_of("/?#"));
  // User info is dropped because the host ends up in Detail, which is shown: "u:p@h:8443/a" gives
  // "h:8443".
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return url;
}

}  // namespace

std::string headerOf(const net::Response& answer, std::string_view name) {
  for (const net::Header& h : answer.headers) {
    // The size test comes first and spares the lowering when the lengths differ.
    if (h.name.size() == name.size() && ToLowerASCII(h.name) == ToLowerASCII(name)) return h.value;
  }
  // A caller cannot tell an absent header from one with an empty value.
  return "";
}

// A Problem built from the status by problemOf has a Detail, so the two later choices matter for
// decoded documents: one with only status 404 gives "HTTP 404".
std::string Problem::Text() const {
  if (!Detail.empty()) return Detail;
  if (!Title.empty()) return Title;
  return Format("HTTP {}", Status);
}

Result<Problem> DecodeProblem(std::string_view body) {
  Problem p;
  // The table holds pointers into p and its readers capture p by reference, so it must not outlive
  // p. Members are written as they are read; on an error the half-filled p is dropped.
  const json::Field fields[] = {
      {"type", &p.Type},     {"title", &p.Title}, {"status", &p.Status}, {"code", &p.Code},
      {"detail", &p.Detail}, {"tool", &p.Tool},   {"scopes", &p.Scopes},
      {"errors", json::Field::Read([&](json::Decoder& d) {
         // Cleared first, so that running this reader again would replace the earlier list instead
         // of adding to it.
         p.Errors.clear();
         d.List("[]FieldError", [&](size_t) {
           // The reference holds only until the next emplace_back, which may move the vector's
           // elements. That is why errorFields is built anew for each element.
           FieldError& fe = p.Errors.emplace_back();
           const json::Field errorFields[] = {{"path", &fe.Path}, {"message", &fe.Message}, {"code", &fe.Code}};
           d.Record("FieldError", errorFields);
         });
       })},
      {"limit", &p.Limit, false, json::Kind::Object},
      {"limits", json::Field::Read([&](json::Decoder& d) {
         p.Limits.clear();
         d.List("[]object", [&](size_t) {
           d.Read({"", &p.Limits.emplace_back(), false, json::Kind::Object});
         });
       })},
      {"retryAfter", &p.RetryAfter},
  };
  VESK_RETURN_IF_ERROR(json::Decode(body, "Problem", fields));
  return p;
}

Problem problemOf(const net::Response& answer, std::string_view body, std::string_view url) {
  // A substring test, so "application/json" and "application/problem+json" both pass, with or
  // without a charset parameter.
  if (headerOf(answer, "Content-Type").find("json") != std::string::npos) {
    auto decoded = DecodeProblem(body);
    // A decoded status wins over that of the answer. One that stayed 0 says nothing about the
    // failure, so such a document is treated like one that did not decode.
    if (decoded.has_value() && decoded->Status != 0) return std::move(*decoded);
  }
  Problem p;
  p.Status = answer.status;
  p.Title = std::string(statusText(answer.status));
  // Trimmed before it is measured, so that blank space around the text does not use up the limit:
  // 200 bytes stay whole, 201 are cut.
  std::string text(TrimSpace(body));
  if (text.size() > kMaxDetailBody) text = text.substr(0, kMaxDetailBody) + "...";
  // Status 502 from h:8443 with the body "oops" reads "h:8443 answered HTTP 502 oops".
  p.Detail = Format("{} answered HTTP {} {}", hostOf(url), answer.status, text);
  return p;
}

Problem problemFrom(const net::Response& answer, std::string_view url) {
  std::string_view body = answer.body;
  // A view into answer, not a copy. The bound also limits the copy that problemOf makes of the
  // body before it shortens it.
  return problemOf(answer, body.substr(0, std::min(body.size(), kMaxOutsideBody)), url);
}

const std::vector<std::string_view>& idempotentTools() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The names must stay in byte order, "get_org" before "get_org_billing": isIdempotent
  // searches by halves and could miss a misplaced one.
  static const std::vector<std::string_view> names = {
      "estimate_chart_storage", "export_audit_events", "export_my_data", "export_platform_audit_events",
      "get_alert_rule", "get_app", "get_app_billing", "get_app_metrics", "get_audit_event", "get_billing",
      "get_billing_charts", "get_billing_settings", "get_build", "get_build_logs", "get_chart_values",
      "get_credits", "get_custom_domain", "get_dashboard", "get_deployment", "get_deployment_logs",
      "get_git_integration", "get_invoice", "get_logs", "get_metrics", "get_org", "get_org_billing",
      "get_org_cluster", "get_org_cluster_logs", "get_org_credits", "get_org_invoice", "get_org_limits",
      "get_org_regions", "get_org_retention", "get_org_telemetry", "get_platform_audit_event",
      "get_platform_backups", "get_platform_costs", "get_platform_limits", "get_platform_mail",
      "get_platform_metrics", "get_platform_overview", "get_platform_settings", "get_platform_telemetry",
      "get_service", "get_service_map", "get_static_file", "get_storage", "get_tcp_endpoint",
      "get_telemetry_contract", "get_terms_update", "get_track", "get_track_logs", "get_track_metrics",
      "get_track_service", "get_usage", "get_version", "get_volume_metrics", "kubernetes_events",
      "kubernetes_get", "list_agent_grants", "list_alert_channels", "list_alert_rules", "list_alert_silences",
      "list_alerts", "list_all_invoices", "list_api_tokens", "list_apps", "list_audit_events", "list_builds",
      "list_chart_versions", "list_custom_domains", "list_dashboards", "list_dedicated_servers",
      "list_domains", "list_git_credentials", "list_image_tags", "list_infrastructure_audit_events",
      "list_invoices", "list_linked_providers", "list_members", "list_my_support_requests", "list_orgs",
      "list_platform_audit_events", "list_registry_credentials", "list_service_alerts", "list_service_runs",
      "list_services", "list_static_files", "list_support_requests", "list_tcp_endpoints",
      "list_telemetry_labels", "list_tenant_usage", "list_tracks", "list_variables", "list_versions",
      "list_volume_backups", "list_volumes", "plan_app", "query_logs", "query_metrics", "query_traces",
      "scan_repository", "verify_audit_log", "whoami",
  };
  return names;
}

// The match is exact. A name not in the list gives false, so a new tool counts as unsafe to repeat
// until it is added.
bool isIdempotent(std::string_view tool) {
  const auto& names = idempotentTools();
  return std::binary_search(names.begin(), names.end(), tool);
}

}  // namespace vesk::sdk
