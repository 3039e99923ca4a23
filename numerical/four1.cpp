#include "numerical/four1.hpp"

#include <cmath>
#include <vector>

#include "numerical/nrutil.hpp"

namespace numerical {

namespace {

constexpr double pi_d = 3.141592653589793;
constexpr double twopi_d = 6.283185307179586;

// Complex product in its plain form, each real product rounded on its own.
// std::complex's operator* would also reproduce these values for finite
// operands but goes through a slow library routine.
inline cplx mul(cplx a, cplx b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// Twiddle step (-2 sin^2(theta/2), sin theta) of the recurrence w <- w*wp + w.
inline cplx twiddle_step(double theta) {
  const double s = std::sin(0.5 * theta);
  return {-2.0 * (s * s), std::sin(theta)};
}

}  // namespace

void fourrow_dp(zmat data, int isign) {
  const int n = data.cols();
  assert1((n & (n - 1)) == 0, "n must be a power of 2 in fourrow_dp");
  const int rows = data.rows();
  const int n2 = n / 2;
  int j = n2;
  for (int i = 1; i <= n - 2; ++i) {
    if (j > i) swap_cv(data.col(j + 1), data.col(i + 1));
    int m = n2;
    while (m >= 2 && j >= m) {
      j -= m;
      m /= 2;
    }
    j += m;
  }
  for (int mmax = 1; n > mmax; mmax *= 2) {
    const int istep = 2 * mmax;
    const double theta = pi_d / static_cast<double>(isign * mmax);
    const cplx wp = twiddle_step(theta);
    cplx w(1.0, 0.0);
    for (int m = 1; m <= mmax; ++m) {
      for (int i = m; i <= n; i += istep) {
        const zvec ci = data.col(i);
        const zvec cj = data.col(i + mmax);
        for (int r = 1; r <= rows; ++r) {
          const cplx temp = mul(w, cj(r));
          const cplx di = ci(r);
          cj(r) = {di.real() - temp.real(), di.imag() - temp.imag()};
          ci(r) = {di.real() + temp.real(), di.imag() + temp.imag()};
        }
      }
      const cplx ww = mul(w, wp);
      w = {ww.real() + w.real(), ww.imag() + w.imag()};
    }
  }
}

void four1_dp(zvec data, int isign) {
  const int n = data.size();
  assert1((n & (n - 1)) == 0, "n must be a power of 2 in four1_dp");
  if (n == 0) nrerror("four1_dp: data of length 0 has no transform");
  // Slightly below ln 2, so m1 = 4*m2 for even powers and 2*m2 for odd ones.
  const int m1 = 1 << static_cast<int>(std::ceil(0.5 * std::log(static_cast<double>(n)) / 0.693147));
  const int m2 = n / m1;

  // The data read column-major form the m1 x m2 matrix of the first batch, so
  // that batch and the twiddles work in place; only the transpose needs room.
  const zmat dat(data.p, m1, m2, data.stride, data.stride * m1);
  fourrow_dp(dat, isign);

  std::vector<cplx> work(static_cast<std::size_t>(n) + 2 * static_cast<std::size_t>(m1));
  cplx* const wp = work.data() + n;
  cplx* const w = wp + m1;
  for (int i = 0; i < m1; ++i) {
    const double theta = static_cast<double>(i * isign) * twopi_d / static_cast<double>(n);
    wp[i] = twiddle_step(theta);
    w[i] = cplx(1.0, 0.0);
  }
  for (int j = 2; j <= m2; ++j) {
    for (int i = 0; i < m1; ++i) {
      const cplx ww = mul(w[i], wp[i]);
      w[i] = {ww.real() + w[i].real(), ww.imag() + w[i].imag()};
      dat(i + 1, j) = mul(dat(i + 1, j), w[i]);
    }
  }

  const zmat temp(work.data(), m2, m1);
  for (int i = 1; i <= m1; ++i)
    for (int j = 1; j <= m2; ++j) temp(j, i) = dat(i, j);
  fourrow_dp(temp, isign);
  for (int k = 0; k < n; ++k) data(k + 1) = work[static_cast<std::size_t>(k)];
}

}  // namespace numerical
