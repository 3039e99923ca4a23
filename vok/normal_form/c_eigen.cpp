// Eigen-analysis of one-turn matrices for the complex normal form: the QR
// kernel of sim_utils with the complex layer's precision and limit.

#include <cmath>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/matrix/eigen_mod.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/normal_form/c_normal.hpp"

namespace vok::c_tpsa {

namespace pc = vok::precision_constants;

namespace {

constexpr double machep = 1e-17;
constexpr int max_its = 200;
constexpr int N = 10;

}  // namespace

void ety(int nm, int n, int low, int igh, std::span<double> a, std::span<double> ort) {
  if (!c_dabnew::c_stable_da) return;
  sim_utils::ety(nm, n, low, igh, a, ort);
}

void etyt(int nm, int n, int low, int igh, std::span<const double> a, std::span<double> ort, std::span<double> z) {
  if (!c_dabnew::c_stable_da) return;
  sim_utils::etyt(nm, n, low, igh, a, ort, z);
}

void ety2(int nm, int n, int low, int igh, std::span<double> h, std::span<double> wr, std::span<double> wi,
          std::span<double> z, int& ierr) {
  if (!c_dabnew::c_stable_da) return;
  sim_utils::ety2(nm, n, low, igh, h, wr, wi, z, ierr, machep, max_its);
}

void etdiv(double& a, double& b, double c, double d, double e, double f) {
  if (!c_dabnew::c_stable_da) return;
  sim_utils::etdiv(a, b, c, d, e, f);
}

void c_eig6(const mat10& fm, vec10& reval, vec10& aieval, mat10& revec, mat10& aievec) {
  if (!pc::stable_da) return;
  const int n = nd2harm;
  mat10 a;
  mat10 z;
  vec10 ort{};
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) a(i, j) = fm(i, j);
  int ierr = 0;
  ety(N, n, 1, n, a.a, ort);
  etyt(N, n, 1, n, a.a, ort, z.a);
  ety2(N, n, 1, n, a.a, reval, aieval, z.a, ierr);
  if (ierr != 0) vok_stop(record_io::list_directed_line({"  ERROR IN C_EIG6"}), 999);
  for (int i = 1; i <= ndharm; ++i)
    for (int r = 1; r <= n; ++r) {
      revec(r, 2 * i - 1) = z(r, 2 * i - 1);
      revec(r, 2 * i) = z(r, 2 * i - 1);
      aievec(r, 2 * i - 1) = z(r, 2 * i);
      aievec(r, 2 * i) = -z(r, 2 * i);
    }
  for (int k = 0; k < n; ++k) {
    const double m2 = reval[static_cast<std::size_t>(k)] * reval[static_cast<std::size_t>(k)] +
                      aieval[static_cast<std::size_t>(k)] * aieval[static_cast<std::size_t>(k)];
    if (std::abs(m2 - 1.0) > 1e-10 && pc::lielib_print[4] == 1) {
      record_io::write_record(record_io::stdout_unit,
                              record_io::list_directed_line({" EIG6: Eigenvalues off the unit circle!"}));
      record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({std::sqrt(m2)}));
    }
  }
}

}  // namespace vok::c_tpsa
