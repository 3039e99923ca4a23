#include "sim_utils/math/naff_mod.hpp"

#include <gsl/gsl_fft_complex.h>

#include <cmath>
#include <memory>

#include "numerical/brent.hpp"
#include "numerical/four1.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"

namespace sim_utils {

using cplx = std::complex<double>;
using numerical::czvec;
using numerical::rvec;
using numerical::zvec;

namespace {

// Fractional tolerance of the refinement.
constexpr double TOL = 1e-8;

// Samples times the Gaussian window exp(-x^2/2), x running from -4 to 4.
std::vector<cplx> gauss_windowed(czvec data) {
  const int n = data.size();
  const double half = (n - 1) / 2.0;
  std::vector<cplx> out(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    const double x = 8 * (j - half) / (n - 1);
    out[static_cast<std::size_t>(j)] = std::exp(-x * x / 2) * data(j + 1);
  }
  return out;
}

// Steps common to both transforms: window, transform (unscaled, positive
// exponent), dump, peak search and parabolic interpolation of the
// log-magnitude.
template <class Transform>
double interpolated_peak(czvec data, bool& found, int dump_unit, int dump_tag, Transform&& transform) {
  found = false;
  const int n = data.size();
  if (n < 3) return -1;

  std::vector<cplx> x = gauss_windowed(data);
  transform(x);

  std::vector<double> s(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) s[static_cast<std::size_t>(k)] = std::abs(x[static_cast<std::size_t>(k)]);

  if (dump_unit > 10) {
    for (int k = 0; k < n; ++k) {
      record_io::write_record(dump_unit, record_io::list_directed_line(
                                             {dump_tag, static_cast<double>(k) / n, s[static_cast<std::size_t>(k)]}));
    }
    record_io::write_record(dump_unit, "");
    record_io::write_record(dump_unit, "");
  }

  int kp = 1;
  for (int k = 2; k <= n - 2; ++k) {
    if (s[static_cast<std::size_t>(k)] > s[static_cast<std::size_t>(kp)]) kp = k;
  }
  const double sp = s[static_cast<std::size_t>(kp)];
  if (sp == 0) return -1;
  const double a = std::log(s[static_cast<std::size_t>(kp - 1)]);
  const double b = std::log(sp);
  const double c = std::log(s[static_cast<std::size_t>(kp + 1)]);
  const double d = 2 * b - a - c;
  if (d == 0) return -1;
  found = true;
  return (kp + 0.5 * (c - a) / d) / n;
}

struct wavetable_free {
  void operator()(gsl_fft_complex_wavetable* p) const { gsl_fft_complex_wavetable_free(p); }
};
struct workspace_free {
  void operator()(gsl_fft_complex_workspace* p) const { gsl_fft_complex_workspace_free(p); }
};

}  // namespace

double interpolated_fft_gsl(czvec data, bool& found, int dump_unit, int dump_tag) {
  return interpolated_peak(data, found, dump_unit, dump_tag, [](std::vector<cplx>& x) {
    const std::size_t n = x.size();
    const std::unique_ptr<gsl_fft_complex_wavetable, wavetable_free> table(gsl_fft_complex_wavetable_alloc(n));
    const std::unique_ptr<gsl_fft_complex_workspace, workspace_free> work(gsl_fft_complex_workspace_alloc(n));
    // std::complex<double> is laid out as two doubles, real part first.
    gsl_fft_complex_backward(reinterpret_cast<double*>(x.data()), 1, n, table.get(), work.get());
  });
}

double interpolated_fft(czvec data, bool& found, int dump_unit, int dump_tag) {
  return interpolated_peak(data, found, dump_unit, dump_tag,
                           [](std::vector<cplx>& x) { numerical::four1_dp(numerical::zvec(x), 1); });
}

std::vector<cplx> ed(double f, int n) {
  std::vector<cplx> v(static_cast<std::size_t>(n > 0 ? n : 0));
  const double w = -twopi * f;
  for (int j = 0; j < n; ++j) v[static_cast<std::size_t>(j)] = std::polar(1.0, w * j);
  return v;
}

cplx projdd(czvec a, czvec b) {
  const int n = a.size();
  cplx sum = 0;
  for (int j = 1; j <= n; ++j) sum += std::conj(a(j)) * b(j);
  // (1/n) times the sum, not the sum divided by n: the last bit differs.
  return (1.0 / n) * sum;
}

double maximize_projection(double freq_start, czvec data) {
  const int n = data.size();
  // Hann window: 0 at both ends, 1 in the middle.
  const double half = (n - 1) / 2.0;
  std::vector<cplx> windowed(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    const double w = 0.5 * (1 + std::cos(twopi * (j - half) / (n - 1)));
    windowed[static_cast<std::size_t>(j)] = w * data(j + 1);
  }
  const czvec wd(windowed.data(), n);
  const auto special_projection = [&](double f) { return -std::abs(projdd(ed(f, n), wd)); };

  double ax = freq_start;
  double bx = freq_start + 0.1 / n;
  double cx, fa, fb, fc;
  numerical::mnbrak(ax, bx, cx, fa, fb, fc, special_projection);
  double xmin = 0;
  numerical::brent(ax, bx, cx, special_projection, TOL, xmin);
  return xmin;
}

void naff(zvec data, rvec freq, zvec amp, int dump_unit, bool zero_first) {
  const int n = data.size();
  const int n_lines = freq.size();
  for (int i = 1; i <= n_lines; ++i) amp(i) = 0;

  bool all_equal = true;
  for (int j = 2; j <= n && all_equal; ++j) all_equal = data(j) == data(1);
  if (all_equal) {
    for (int i = 1; i <= n_lines; ++i) freq(i) = 0;
    return;
  }

  for (int i = 1; i <= n_lines; ++i) freq(i) = -1;
  // Row i - 1 holds line i's vector after orthogonalisation.
  std::vector<cplx> lines(static_cast<std::size_t>(n_lines) * static_cast<std::size_t>(n));
  auto line = [&](int i) { return zvec(lines.data() + static_cast<std::ptrdiff_t>(i - 1) * n, n); };

  for (int i = 1; i <= n_lines; ++i) {
    if (i == 1 && zero_first) {
      // The transform serves only the dump here.
      if (dump_unit > 10) {
        bool found;
        interpolated_fft_gsl(data, found, dump_unit, 0);
      }
      freq(1) = 0;
    } else {
      bool found;
      const double f = interpolated_fft_gsl(data, found, dump_unit, 0);
      if (!found) return;
      freq(i) = maximize_projection(f, data);
    }

    const zvec vi = line(i);
    const std::vector<cplx> pure = ed(freq(i), n);
    for (int j = 1; j <= n; ++j) vi(j) = pure[static_cast<std::size_t>(j - 1)];
    for (int k = 1; k < i; ++k) {
      const zvec vk = line(k);
      const cplx c = projdd(vk, vi);
      for (int j = 1; j <= n; ++j) vi(j) -= c * vk(j);
    }
    amp(i) = projdd(vi, data);
    for (int j = 1; j <= n; ++j) data(j) -= amp(i) * vi(j);
  }
}

}  // namespace sim_utils
