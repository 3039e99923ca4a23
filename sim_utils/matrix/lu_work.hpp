#pragma once
// Work storage of one LU factorisation: an n x n matrix and n pivots, on the
// stack up to order 8 (transfer matrices) and on the heap beyond.

#include <array>
#include <cstddef>
#include <vector>

#include "numerical/nr_view.hpp"

namespace sim_utils {

class lu_work {
 public:
  static constexpr int small_order = 8;

  explicit lu_work(int n) {
    double* a_data = a_fixed_.data();
    int* i_data = i_fixed_.data();
    if (n > small_order) {
      const auto un = static_cast<std::size_t>(n);
      a_heap_.resize(un * un);
      i_heap_.resize(un);
      a_data = a_heap_.data();
      i_data = i_heap_.data();
    }
    a = numerical::rmat(a_data, n, n);
    indx = numerical::ivec(i_data, n);
  }
  lu_work(const lu_work&) = delete;
  lu_work& operator=(const lu_work&) = delete;

  numerical::rmat a;
  numerical::ivec indx;

 private:
  std::array<double, small_order * small_order> a_fixed_;
  std::array<int, small_order> i_fixed_;
  std::vector<double> a_heap_;
  std::vector<int> i_heap_;
};

}  // namespace sim_utils
