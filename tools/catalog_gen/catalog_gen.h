// Realistic tool catalogs of any size, for benchmarks and the sandbox
// platform: the tools a platform of apps, tracks and services offers
// (orgs, apps, tracks, services, deploys, logs, static sites, whoami),
// then generated resources until the count is reached. Deterministic: the
// same count always gives the same document.
#pragma once
#include <string>

namespace vesk::bench {

// The catalog document (compact JSON) with this many tools: groups with
// summaries and aliases, resolvers, and per tool a description, an input
// schema (descriptions, enums, formats, defaults, arrays, nullable and
// map properties, required members), annotations, scopes and the
// command-line hints (group, verb, argument, list columns).
// About 3.4 KB per tool: 300 tools make about 1 MB.
std::string Catalog(int tools);

}  // namespace vesk::bench

// Benchmarks outside namespace vesk name it bench::Catalog as well.
namespace bench = vesk::bench;
