// Inside the sandbox: how the platform reads a pushed repository for
// scan_repository (the ways to deploy it, each with a ready create_app
// input), what plan_app proposes for such an input, and what plan_app and
// create_app both refuse. A repository registered with a local path is
// read with git (its branches, commits and files); any other is imagined
// from its name, so a clone of anything can be set up against the sandbox.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "json.h"

namespace vesk::sandbox {

// "host/owner/repo": the key of a registered repository, whatever the
// address form.
std::string RepositoryKey(std::string_view url);

// The repositories the platform can read: those registered with a local
// clone (bare or not) are read with git, and a scan of a commit already
// read is answered from memory, as the platform keeps its scans; any other
// is imagined from its name. Not locked: the platform's lock covers it.
class Repositories {
 public:
  Repositories();
  ~Repositories();
  void Add(std::string_view url, std::string path);

  // The answer of scan_repository, or field errors (with their status in
  // *status) when the repository or the branch cannot be read.
  Json Scan(const std::string& org, const std::string& repoUrl, const std::string& branch, std::vector<Json>& errors,
            int* status);
  // The commit a branch is at; empty when the repository has no such branch.
  std::string CommitOf(const std::string& repoUrl, const std::string& branch);

  struct tree;

 private:
  std::map<std::string, std::string> paths_;                     // RepositoryKey → clone
  std::map<std::string, std::shared_ptr<const tree>> scanned_;  // commit → its files
};

// What plan_app and create_app refuse in an input; taken holds the slugs
// the organisation's apps already have.
std::vector<Json> CheckApp(const std::string& org, const Json& in, const std::set<std::string>& taken);

// The proposal plan_app answers for an input that CheckApp accepts; commit
// is where the input's branch is.
Json PlanApp(const std::string& org, const Json& in, const std::string& commit);

// The commit a branch of an imagined repository is at.
std::string ImaginedCommit(std::string_view repoUrl, std::string_view branch);

}  // namespace vesk::sandbox
