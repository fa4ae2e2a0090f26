#pragma once
// Errors are values: every fallible operation returns Expected<T, E>.
#include <tl/expected.hpp>

namespace tolva {

template <class T, class E>
using Expected = tl::expected<T, E>;

using tl::unexpected;

}  // namespace tolva
