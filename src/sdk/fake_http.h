// A scripted HttpClient for tests: answers requests from a queue of
// outcomes and records every request it was given. A reply scripted but
// never asked for fails the test: the code made fewer requests than the
// test meant. A test about requests not made says so with Unused().
#pragma once
#include <deque>
#include <string_view>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "net/http.h"

namespace vesk::sdk::testing {

class FakeHTTP : public net::HttpClient {
 public:
  std::vector<net::Request> requests;
  std::deque<Result<net::Response>> outcomes;

  ~FakeHTTP() override {
    if (!outcomes.empty()) {
      ADD_FAILURE() << outcomes.size() << " scripted " << (outcomes.size() == 1 ? "reply was" : "replies were")
                    << " never asked for (after " << requests.size() << " requests)";
    }
  }
  // The replies left, which the test expected to stay unused; forgets them.
  size_t Unused() {
    size_t n = outcomes.size();
    outcomes.clear();
    return n;
  }

  Result<net::Response> Send(const Context&, const net::Request& req) override {
    requests.push_back(req);
    if (outcomes.empty()) return Error::New("fake: no answer scripted for " + req.url);
    Result<net::Response> next = std::move(outcomes.front());
    outcomes.pop_front();
    return next;
  }

  FakeHTTP& Reply(int status, std::string body = "", std::vector<net::Header> headers = {}) {
    outcomes.push_back(net::Response{status, std::move(headers), std::move(body)});
    return *this;
  }
  // A problem document as the platform sends it.
  FakeHTTP& Problem(int status, std::string json, std::vector<net::Header> headers = {}) {
    headers.push_back({"Content-Type", "application/problem+json"});
    return Reply(status, std::move(json), std::move(headers));
  }
  // A connection that failed before (or after) the request was written.
  FakeHTTP& Cut(bool written, std::string message = "connection reset by peer") {
    outcomes.push_back(Error::Of(net::transportError{std::move(message), written}));
    return *this;
  }

  // The value of a header of the i-th request; empty if absent.
  std::string Header(size_t i, std::string_view name) const {
    for (const auto& h : requests.at(i).headers) {
      if (h.name == name) return h.value;
    }
    return "";
  }
};

}  // namespace vesk::sdk::testing
