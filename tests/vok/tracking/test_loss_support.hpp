#pragma once
// Fixture that keeps the loss flag and message of the process as they were,
// and the symplectic check of a 6x6 Jacobian with pairs (x1, x2), (x3, x4),
// (x5, x6), J = [[0, 1], [-1, 0]] on each.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "vok/base/precision_constants.hpp"

namespace loss_test {

class LossFlag : public ::testing::Test {
protected:
  void SetUp() override {
    saved_stable_ = vok::precision_constants::check_stable;
    saved_msg_ = vok::precision_constants::messagelost;
    vok::precision_constants::check_stable = true;
  }
  void TearDown() override {
    vok::precision_constants::check_stable = saved_stable_;
    vok::precision_constants::messagelost = saved_msg_;
  }

private:
  bool saved_stable_ = true;
  std::string saved_msg_;
};

inline double sym(int a, int b) {
  if (a / 2 != b / 2) return 0.0;
  if (a % 2 == 0 && b == a + 1) return 1.0;
  if (a % 2 == 1 && b == a - 1) return -1.0;
  return 0.0;
}

// Largest entry of |M^T S M - S|.
inline double symplectic_error(const double (&m)[6][6]) {
  double worst = 0;
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 6; ++b) {
      double sum = 0;
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) sum += m[i][a] * sym(i, j) * m[j][b];
      worst = std::max(worst, std::abs(sum - sym(a, b)));
    }
  }
  return worst;
}

}  // namespace loss_test
