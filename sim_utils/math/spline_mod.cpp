#include "sim_utils/math/spline_mod.hpp"

#include <cmath>
#include <cstddef>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/bracket_index.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace sim_utils {

namespace {

double secant(const spline_struct& a, const spline_struct& b) { return (b.y0 - a.y0) / (b.x0 - a.x0); }

// Akima's slope from the secant slopes m1 .. m4 of the four intervals around
// a knot. Symmetric under reversal of the four, to the last bit, so that both
// ends and the interpolation without a stored spline agree exactly.
double akima_slope(double m1, double m2, double m3, double m4) {
  if (m1 == m2 && m3 == m4) return (m2 + m3) / 2;
  const double w1 = std::abs(m4 - m3);
  const double w2 = std::abs(m2 - m1);
  return (w1 * m2 + w2 * m3) / (w1 + w2);
}

// coeff[2] and coeff[3] of the Hermite segment of width dx and rise dy,
// grouped left to right as written: (3 dy)/dx, not 3 (dy/dx).
void hermite_23(double dx, double dy, double s0, double s1, double& c2, double& c3) {
  c2 = (3 * dy / dx - 2 * s0 - s1) / dx;
  c3 = (s0 - 2 * dy / dx + s1) / (dx * dx);
}

template <class XAt>
bool bracket_knots(const XAt& x_at, int n, double x, int& ix) {
  if (n < 1) return false;
  const double x1 = x_at(1);
  const double xn = x_at(n);
  const double tol = 1e-6 * (xn - x1);
  if (x < x1 - tol) {
    out_io(s_error, "bracket_index_for_spline", "X EVALUATION POINT LESS THAN LOWER BOUND OF SPLINE INTERVAL");
    return false;
  }
  if (x > xn + tol) {
    out_io(s_error, "bracket_index_for_spline",
           "X EVALUATION POINT GREATER THAN UPPER BOUND OF SPLINE INTERVAL");
    return false;
  }
  // Points just outside, within the tolerance, use the end segments.
  ix = bracket_index_of(x_at, 1, n, x);
  if (ix >= n) ix = n - 1;
  if (ix < 1) ix = 1;
  return true;
}

}  // namespace

spline_struct create_a_spline(const std::array<double, 2>& r0, const std::array<double, 2>& r1,
                              double slope0, double slope1) {
  spline_struct sp;
  sp.x0 = r0[0];
  sp.y0 = r0[1];
  sp.x_end = r1[0];
  const double dx = r1[0] - r0[0];
  if (dx == 0) {
    out_io(s_fatal, "create_a_spline", "X DISTANCE BETWEEN POINTS IS ZERO.");
    if (global_com.stop_on_error) err_exit();
    return sp;
  }
  sp.coeff[0] = r0[1];
  sp.coeff[1] = slope0;
  hermite_23(dx, r1[1] - r0[1], slope0, slope1, sp.coeff[2], sp.coeff[3]);
  return sp;
}

void spline_akima(std::span<spline_struct> spline, bool& ok) {
  ok = false;
  const int n = static_cast<int>(spline.size());
  auto knot = [&](int i) -> spline_struct& { return spline[static_cast<std::size_t>(i - 1)]; };

  if (n < 2) {
    out_io(s_error, "spline_akima", "LESS THAN 2 DATA POINTS USED!");
    return;
  }
  for (int j = 2; j <= n; ++j) {
    const spline_struct& a = knot(j - 1);
    const spline_struct& b = knot(j);
    if (!(a.x0 < b.x0)) {
      out_io(s_error, "spline_akima",
             {"DATA POINTS NOT IN ASENDING ORDER!",
              "FOR POINTS: (\\i0\\, \\es10.2\\, \\es10.2\\), and (\\i0\\, \\es10.2\\, \\es10.2\\)"},
             out_io_nums{.r_array = {{a.x0, a.y0, b.x0, b.y0}}, .i_array = {{j - 1, j}}});
      return;
    }
  }

  for (auto& k : spline) k.coeff[0] = k.y0;

  if (n == 2) {
    knot(1).coeff[1] = secant(knot(1), knot(2));
    knot(1).coeff[2] = 0;
    knot(1).coeff[3] = 0;
    ok = true;
    return;
  }

  if (n == 3) {
    const double x1 = knot(1).x0, x2 = knot(2).x0, x3 = knot(3).x0;
    const double y1 = knot(1).y0, y2 = knot(2).y0, y3 = knot(3).y0;
    const double dy21 = y2 - y1;
    const double dy32 = y3 - y2;
    const double s2 = (dy21 * (x3 - x2) / (x2 - x1) + dy32 * (x2 - x1) / (x3 - x2)) / (x3 - x1);
    const double c = 2 * ((y2 - y1) * (x3 - x2) - (y3 - y2) * (x2 - x1)) /
                     ((x2 * x2 - x1 * x1) * (x3 - x2) - (x3 * x3 - x2 * x2) * (x2 - x1));
    knot(2).coeff[1] = s2;
    knot(1).coeff[1] = s2 - c * (x2 - x1);
    knot(1).coeff[2] = c / 2;
    knot(2).coeff[2] = c / 2;
    knot(1).coeff[3] = 0;
    knot(2).coeff[3] = 0;
    ok = true;
    return;
  }

  end_akima_spline_calc(spline, 0);
  end_akima_spline_calc(spline, 1);
  for (int i = 3; i <= n - 2; ++i) akima_spline_slope_calc(spline.subspan(static_cast<std::size_t>(i - 3)).first<5>());
  for (int i = 1; i <= n - 1; ++i)
    akima_spline_coef23_calc(spline.subspan(static_cast<std::size_t>(i - 1)).first<2>());
  ok = true;
}

void end_akima_spline_calc(std::span<spline_struct> spline, int which_end) {
  const int n = static_cast<int>(spline.size());
  if ((which_end != 0 && which_end != 1) || n < 4) err_exit();
  // Point k = 1 .. 4 counted inward from the chosen end.
  auto point = [&](int k) -> spline_struct& {
    return spline[static_cast<std::size_t>(which_end == 0 ? k - 1 : n - k)];
  };
  const double s12 = secant(point(1), point(2));
  const double s23 = secant(point(2), point(3));
  const double s34 = secant(point(3), point(4));
  // Two points beyond the end, placed so that the secant slopes continue
  // linearly.
  const double s1a = 2 * s12 - s23;
  const double sab = 3 * s12 - 2 * s23;
  point(2).coeff[1] = akima_slope(s34, s23, s12, s1a);
  point(1).coeff[1] = akima_slope(s23, s12, s1a, sab);
}

void akima_spline_slope_calc(std::span<spline_struct, 5> spline) {
  spline[2].coeff[1] = akima_slope(secant(spline[0], spline[1]), secant(spline[1], spline[2]),
                                   secant(spline[2], spline[3]), secant(spline[3], spline[4]));
}

void akima_spline_coef23_calc(std::span<spline_struct, 2> spline) {
  spline_struct& a = spline[0];
  const spline_struct& b = spline[1];
  hermite_23(b.x0 - a.x0, b.y0 - a.y0, a.coeff[1], b.coeff[1], a.coeff[2], a.coeff[3]);
}

bool bracket_index_for_spline(numerical::crvec x_knot, double x, int& ix) {
  return bracket_knots(x_knot, x_knot.n, x, ix);
}

bool bracket_index_for_spline(std::span<const spline_struct> spline, double x, int& ix) {
  const auto x_at = [&](int i) { return spline[static_cast<std::size_t>(i - 1)].x0; };
  return bracket_knots(x_at, static_cast<int>(spline.size()), x, ix);
}

double spline1(const spline_struct& spline, double x, int n) {
  const auto& c = spline.coeff;
  const double d = x - spline.x0;
  const double d2 = d * d;
  const double d3 = d2 * d;
  switch (n) {
    case -1: return c[0] * d + c[1] * d2 / 2 + c[2] * d3 / 3 + c[3] * (d2 * d2) / 4;
    case 0: return c[0] + c[1] * d + c[2] * d2 + c[3] * d3;
    case 1: return c[1] + 2 * c[2] * d + 3 * c[3] * d2;
    case 2: return 2 * c[2] + 6 * c[3] * d;
    case 3: return 6 * c[3];
    default: return 0;
  }
}

void spline_evaluate(std::span<const spline_struct> spline, double x, bool& ok, double* y, double* dy) {
  int ix = 0;
  ok = bracket_index_for_spline(spline, x, ix);
  if (!ok) return;
  const spline_struct& seg = spline[static_cast<std::size_t>(ix - 1)];
  if (y) *y = spline1(seg, x, 0);
  if (dy) *dy = spline1(seg, x, 1);
}

void spline_akima_interpolate(numerical::crvec x_knot, numerical::crvec y_knot, double x, bool& ok, double* y,
                              double* dy) {
  ok = false;
  const int n = x_knot.n;
  int i = 0;
  if (!bracket_index_for_spline(x_knot, x, i)) return;

  spline_struct seg;
  if (n < 4) {
    std::array<spline_struct, 3> work{};
    for (int k = 1; k <= n; ++k) {
      work[static_cast<std::size_t>(k - 1)].x0 = x_knot(k);
      work[static_cast<std::size_t>(k - 1)].y0 = y_knot(k);
    }
    bool built = false;
    spline_akima(std::span<spline_struct>(work.data(), static_cast<std::size_t>(n)), built);
    if (!built) return;
    seg = work[static_cast<std::size_t>(i - 1)];
  } else {
    const auto interval = [&](int k) { return (y_knot(k + 1) - y_knot(k)) / (x_knot(k + 1) - x_knot(k)); };
    // Secant slope of interval k (knot k to k + 1), continued linearly beyond
    // the ends as end_akima_spline_calc does.
    const auto m = [&](int k) {
      if (k >= 1 && k <= n - 1) return interval(k);
      const bool low = k < 1;
      const double s12 = low ? interval(1) : interval(n - 1);
      const double s23 = low ? interval(2) : interval(n - 2);
      const bool first_beyond = low ? k == 0 : k == n;
      return first_beyond ? 2 * s12 - s23 : 3 * s12 - 2 * s23;
    };
    const double t0 = akima_slope(m(i - 2), m(i - 1), m(i), m(i + 1));
    const double t1 = akima_slope(m(i - 1), m(i), m(i + 1), m(i + 2));
    seg = create_a_spline({x_knot(i), y_knot(i)}, {x_knot(i + 1), y_knot(i + 1)}, t0, t1);
  }
  ok = true;
  if (y) *y = spline1(seg, x, 0);
  if (dy) *dy = spline1(seg, x, 1);
}

}  // namespace sim_utils
