// Dense real eigen-analysis of one-turn matrices: the Householder reduction,
// its accumulation and the QR iteration of sim_utils at the library's
// precision, the two size-fixed drivers and a symplectic Gram-Schmidt.

#include <array>
#include <cmath>
#include <string_view>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/matrix/eigen_mod.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"

namespace vok::lielib_kolp_vimo {

namespace pc = vok::precision_constants;

namespace {

constexpr double machep = 1e-17;
constexpr int max_its = 200;

// Work storage of one driver size; filled anew at every call.
template <int N>
struct eigen_work {
  lie_matrix<N> a;
  std::array<double, N> ort{};
  lie_matrix<N> z;
};

template <int N>
eigen_work<N>& work_of() {
  static eigen_work<N> w;
  return w;
}

// One driver for both sizes: n is the active block; only the 8 by 8 driver
// reports a failed iteration.
template <int N>
void eig_driver(const lie_matrix<N>& fm, int n, int planes, bool report, std::array<double, N>& reval,
                std::array<double, N>& aieval, lie_matrix<N>& revec, lie_matrix<N>& aievec) {
  eigen_work<N>& w = work_of<N>();
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) w.a(i, j) = fm(i, j);
  int ierr = 0;
  sim_utils::ety(N, n, 1, n, w.a.a, w.ort);
  sim_utils::etyt(N, n, 1, n, w.a.a, w.ort, w.z.a);
  sim_utils::ety2(N, n, 1, n, w.a.a, reval, aieval, w.z.a, ierr, machep, max_its);
  if (ierr != 0 && report) {
    line.assign(120, ' ');
    line.replace(0, 15, "  ERROR IN EIG6");
    vok::mypauses(0, line);
    // What the iteration left has no meaning: later steps must not use it.
    pc::stable_da = false;
    pc::check_stable = false;
    pc::set_messagelost("d_lielib eig6 : eigenvalue iteration did not converge");
  }
  for (int k = 1; k <= planes; ++k)
    for (int r = 1; r <= n; ++r) {
      revec(r, 2 * k - 1) = w.z(r, 2 * k - 1);
      revec(r, 2 * k) = w.z(r, 2 * k - 1);
      aievec(r, 2 * k - 1) = w.z(r, 2 * k);
      aievec(r, 2 * k) = -w.z(r, 2 * k);
    }
  for (int i = 0; i < n; ++i) {
    const double m2 = reval[static_cast<std::size_t>(i)] * reval[static_cast<std::size_t>(i)] +
                      aieval[static_cast<std::size_t>(i)] * aieval[static_cast<std::size_t>(i)];
    if (std::abs(m2 - 1.0) > 1e-10 && pc::lielib_print[4] == 1)
      record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({std::sqrt(m2)}));
  }
}

}  // namespace

void ety(int nm, int n, int low, int igh, std::span<double> a, std::span<double> ort) {
  if (!pc::stable_da) return;
  sim_utils::ety(nm, n, low, igh, a, ort);
}

void etyt(int nm, int n, int low, int igh, std::span<const double> a, std::span<double> ort, std::span<double> z) {
  if (!pc::stable_da) return;
  sim_utils::etyt(nm, n, low, igh, a, ort, z);
}

void ety2(int nm, int n, int low, int igh, std::span<double> h, std::span<double> wr, std::span<double> wi,
          std::span<double> z, int& ierr) {
  if (!pc::stable_da) return;
  sim_utils::ety2(nm, n, low, igh, h, wr, wi, z, ierr, machep, max_its);
}

void etdiv(double& a, double& b, double c, double d, double e, double f) {
  if (!pc::stable_da) return;
  sim_utils::etdiv(a, b, c, d, e, f);
}

void eig6(const mat8& fm, std::array<double, 8>& reval, std::array<double, 8>& aieval, mat8& revec, mat8& aievec) {
  if (!pc::stable_da) return;
  eig_driver<8>(fm, nd2 - ndc2, nd - ndc, true, reval, aieval, revec, aievec);
}

void eig6s(const mat6& fm, std::array<double, 6>& reval, std::array<double, 6>& aieval, mat6& revec,
           mat6& aievec) {
  if (!pc::stable_da) return;
  eig_driver<6>(fm, 6, 3, false, reval, aieval, revec, aievec);
}

void sympl3(mat6& m) {
  if (!pc::stable_da) return;
  auto S = [&m](int u, int v) {
    double s = 0;
    for (int j = 1; j <= 3; ++j) s += m(u, 2 * j - 1) * m(v, 2 * j) - m(u, 2 * j) * m(v, 2 * j - 1);
    return s;
  };
  auto update = [&m](int row, double w, int l2, double x, int l1) {
    for (int c = 1; c <= 6; ++c) m(row, c) = m(row, c) - w * m(l2, c) + x * m(l1, c);
  };
  for (int k = 1; k <= 3; ++k) {
    for (int l = 1; l < k; ++l) {
      double w = S(2 * l - 1, 2 * k - 1);
      double x = S(2 * l, 2 * k - 1);
      update(2 * k - 1, w, 2 * l, x, 2 * l - 1);
      w = S(2 * l - 1, 2 * k);
      x = S(2 * l, 2 * k);
      update(2 * k, w, 2 * l, x, 2 * l - 1);
    }
    const double v = S(2 * k - 1, 2 * k);
    for (int c = 1; c <= 6; ++c) m(2 * k, c) = m(2 * k, c) / v;
  }
}

}  // namespace vok::lielib_kolp_vimo
