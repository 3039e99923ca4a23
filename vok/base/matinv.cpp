#include "vok/base/matinv.hpp"

#include <cmath>

#include "vok/base/matinv_impl.hpp"

namespace vok::da_arrays {

namespace {

struct real_ops {
  static double size(double x) { return std::abs(x); }
  static double divide(double p, double q) { return p / q; }
};

}  // namespace

void matinv(std::span<const double> a, std::span<double> ai, int n, int nmx, int& ier) {
  lu_impl::invert<double, real_ops>(a.data(), ai.data(), n, nmx, ier);
}

void ludcmp_nr(std::span<double> a, int n, int np, std::span<int> indx, double& d, int& ier) {
  lu_impl::ludcmp<double, real_ops>(a.data(), n, np, indx.data(), d, ier);
}

void lubksb_nr(std::span<const double> a, int n, int np, std::span<const int> indx, std::span<double> b) {
  lu_impl::lubksb<double, real_ops>(a.data(), n, np, indx.data(), b.data());
}

}  // namespace vok::da_arrays
