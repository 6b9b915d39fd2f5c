// Errors as values: a message, an optional wrapped cause, and an optional
// typed payload that callers find anywhere in the chain with As<Class>().
#pragma once
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

namespace vesk {

class Error {
 public:
  static Error New(std::string message);
  // The message is the whole text, cause included where the caller put it
  // ("reaching %s: %w"); the cause stays inspectable by Is and As.
  static Error Wrap(std::string message, Error cause);
  // A typed error: Class has `std::string Text() const`, which becomes the text.
  template <class Class>
  static Error Of(Class payload) {
    std::string text = payload.Text();
    return Error(std::make_shared<Node>(std::move(text), nullptr,
                                        std::make_shared<const Class>(std::move(payload)), &typeid(Class)));
  }
  template <class Class>
  static Error Of(Class payload, Error cause) {
    std::string text = payload.Text();
    return Error(std::make_shared<Node>(std::move(text), cause.node_,
                                        std::make_shared<const Class>(std::move(payload)), &typeid(Class)));
  }

  const std::string& Text() const { return node_->text; }
  // The directly wrapped cause, if any.
  std::optional<Error> Cause() const;
  // Identity with sentinel, here or anywhere in the chain.
  bool Is(const Error& sentinel) const;
  // The payload of Class nearest to the top of the chain, or nullptr.
  template <class Class>
  const Class* As() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (n->type != nullptr && *n->type == typeid(Class)) return static_cast<const Class*>(n->payload.get());
    }
    return nullptr;
  }

 private:
  struct Node {
    Node(std::string t, std::shared_ptr<const Node> c, std::shared_ptr<const void> p, const std::type_info* ty)
        : text(std::move(t)), cause(std::move(c)), payload(std::move(p)), type(ty) {}
    std::string text;
    std::shared_ptr<const Node> cause;
    std::shared_ptr<const void> payload;
    const std::type_info* type;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

}  // namespace vesk

template <>
struct fmt::formatter<vesk::Error> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const vesk::Error& e, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};
