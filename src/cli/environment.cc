#include "cli/environment.h"

namespace vesk::cli {
namespace {

constexpr EnvironmentVariable kVariables[] = {
    {"VESK_HOST",
     "The platform to talk to when --host is not given: https, or plain http for a loopback address only."},
    {"VESK_TOKEN",
     "An access token used instead of the stored sign-in, for scripts; the credentials file is then not read."},
    {"VESK_ORG", "The organization to work in when --org is not given, before the one remembered by vesk orgs use."},
    {"VESK_APP",
     "The app to work on, by name or id, when --app is not given, before the app of the Git clone and the one "
     "remembered by vesk apps use."},
    {"VESK_CONFIG_DIR",
     "The directory of credentials.json and context.json (default $XDG_CONFIG_HOME/vesk, else ~/.config/vesk)."},
    {"VESK_CACHE_DIR", "The directory of the catalog cache (default $XDG_CACHE_HOME/vesk, else ~/.cache/vesk)."},
    {"XDG_CONFIG_HOME", "The base of the default configuration directory; only an absolute path counts."},
    {"XDG_CACHE_HOME", "The base of the default cache directory; only an absolute path counts."},
    {"HOME", "Where ~/.config/vesk and ~/.cache/vesk are when the variables above are not set."},
    {"VESK_BROWSER",
     "The program that opens the sign-in page, given the address as its one argument (default xdg-open)."},
    {"BROWSER", "Used as VESK_BROWSER when that is not set."},
    {"VESK_DEBUG",
     "When set, every request, its outcome and timing, retry decisions and the catalog cache outcome go to "
     "standard error; tokens and codes are never shown."},
    {"HTTPS_PROXY", "The proxy for https requests (or https_proxy)."},
    {"HTTP_PROXY", "The proxy for plain http requests (or http_proxy)."},
    {"NO_PROXY",
     "Comma-separated hosts, domains and address ranges reached without a proxy (or no_proxy); * for all."},
    {"PATH", "Where git and the program that opens the sign-in page are looked up."},
    {"SSL_CERT_FILE", "A file of trusted certificate authorities, used instead of the system's bundle."},
    {"SSL_CERT_DIR",
     "Colon-separated directories of trusted certificate authorities, used instead of the system's directory."},
};

}  // namespace

std::span<const EnvironmentVariable> EnvironmentVariables() { return kVariables; }

}  // namespace vesk::cli
