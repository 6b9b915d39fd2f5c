/*
 * Builds and walks chains of shared, immutable nodes: wrapping links to the cause's node instead
 * of copying it, so identity survives repeated wraps.
 */
#include "base/error.h"

namespace vesk {

Error Error::New(std::string message) {
  return Error(std::make_shared<Node>(std::move(message), nullptr, nullptr, nullptr));
}

Error Error::Wrap(std::string message, Error cause) {
  return Error(std::make_shared<Node>(std::move(message), cause.node_, nullptr, nullptr));
}

std::optional<Error> Error::Cause() const {
  if (!node_->cause) return std::nullopt;
  return Error(node_->cause);
}

bool Error::Is(const Error& sentinel) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    // Compares node addresses, not texts; copies of an Error share their node and match.
    if (n == sentinel.node_.get()) return true;
  }
  return false;
}

}  // namespace vesk
