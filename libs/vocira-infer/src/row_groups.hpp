// Splits the activation rows of a tile product into groups of up to
// kRowGroup rows and hands each group's size to the kernel as a compile-time
// constant, so that its row loops unroll and a group's accumulators stay in
// registers instead of arrays on the stack.
#pragma once

#include <algorithm>
#include <type_traits>

namespace vocira_infer::kquants {

constexpr int kRowGroup = 8;

// Calls fn(rows, first) for each group: rows is a std::integral_constant.
template <typename Fn>
inline void for_row_groups(int n_x, Fn fn) {
  for (int r = 0; r < n_x; r += kRowGroup) {
    switch (std::min(kRowGroup, n_x - r)) {
      case 1: fn(std::integral_constant<int, 1>{}, r); break;
      case 2: fn(std::integral_constant<int, 2>{}, r); break;
      case 3: fn(std::integral_constant<int, 3>{}, r); break;
      case 4: fn(std::integral_constant<int, 4>{}, r); break;
      case 5: fn(std::integral_constant<int, 5>{}, r); break;
      case 6: fn(std::integral_constant<int, 6>{}, r); break;
      case 7: fn(std::integral_constant<int, 7>{}, r); break;
      default: fn(std::integral_constant<int, 8>{}, r); break;
    }
  }
}

}  // namespace vocira_infer::kquants
