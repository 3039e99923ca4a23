// Cleaning of small coefficients from complex series and the composite
// records built on them.

#include <algorithm>
#include <cmath>

#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_parts_traits.hpp"

namespace vok::c_tpsa {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// Components that hold series in both records (above n they hold none).
int shared_components(int ns, int nt) { return std::min({ns, nt, nd2}); }

}  // namespace

void c_clean_taylor(const c_taylor& s, c_taylor& t, double h, const c_ray* x) {
  c_tpsa_parts::clean_taylor(s, t, h, x);
}

void c_clean_taylors(std::span<const c_taylor> s, std::span<c_taylor> t, double h, const c_ray* x) {
  const std::size_t n = std::min(s.size(), t.size());
  for (std::size_t i = 0; i < n; ++i) c_clean_taylor(s[i], t[i], h, x);
}

void c_clean_spinmatrix(const c_spinmatrix& s, c_spinmatrix& t, double h, const c_ray* x) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) c_clean_taylor(s.s[ux(i)][ux(j)], t.s[ux(i)][ux(j)], h, x);
}

void c_clean_quaternion(const c_quaternion& s, c_quaternion& t, double h, const c_ray* x) {
  for (int i = 0; i <= 3; ++i) c_clean_taylor(s.x[ux(i)], t.x[ux(i)], h, x);
}

void c_clean_spinor(const c_spinor& s, c_spinor& t, double h, const c_ray* x) {
  for (int i = 1; i <= 3; ++i) c_clean_taylor(s.v[ux(i)], t.v[ux(i)], h, x);
}

void c_clean_damap(const c_damap& s, c_damap& t, double h, const c_ray* x) {
  const int n = shared_components(s.n, t.n);
  for (int i = 1; i <= n; ++i) c_clean_taylor(s.v[ux(i)], t.v[ux(i)], h, x);
  c_clean_spinmatrix(s.s, t.s, h);
  c_clean_quaternion(s.q, t.q, h);
}

void c_clean_vector_field(const c_vector_field& s, c_vector_field& t, double h) {
  const int n = shared_components(s.n, t.n);
  for (int i = 1; i <= n; ++i) c_clean_taylor(s.v[ux(i)], t.v[ux(i)], h);
  c_clean_quaternion(s.q, t.q, h);
}

void c_clean_yu_w(const c_yu_w& s, c_yu_w& t, double h) {
  // Clipped to the target's shape: nothing is written outside it.
  const std::size_t rows = std::min(s.w.size(), t.w.size());
  for (std::size_t i = 1; i < rows; ++i) {
    const std::size_t cols = std::min({ux(std::max(s.n, -1) + 1), s.w[i].size(), t.w[i].size()});
    for (std::size_t j = 0; j < cols; ++j) c_clean_taylor(s.w[i][j], t.w[i][j], h);
  }
}

cplx c_clean(cplx c, double h) { return c_tpsa_layer::clean_parts(c, c, h); }

}  // namespace vok::c_tpsa
