#include "json/value.h"

#include <gtest/gtest.h>

namespace vesk::json {
namespace {
}  // namespace
}  // namespace vesk::json
