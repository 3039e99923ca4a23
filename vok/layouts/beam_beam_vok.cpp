// Beam-beam kick, its frame patch and the complex error function.

#include "vok/layouts/beam_beam_vok.hpp"

#include <cmath>
#include <complex>
#include <numbers>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/tracking/s_euclidean.hpp"
#include "vok/tracking/s_num.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::beam_beam_vok {

namespace {

namespace pt = polymorphic_taylor;
namespace pc8 = polymorphic_complextaylor;
using num_forms::num;
using cplx = std::complex<double>;

constexpr double c0 = 1.12837916709551;  // 2 / sqrt(pi)

template <class T>
void sign_y(std::array<T, 6>& x, int s) {
  if (s == 1) return;
  num<T>::set(x[2], s * x[2]);
  num<T>::set(x[3], s * x[3]);
}

template <class T>
void patch_bb(const beam_beam_node& b, std::array<T, 6>& x, const s_status::internal_state& k, double beta0,
              bool exact, bool entering) {
  namespace se = s_euclidean;
  const bool time = k.time;
  if (entering) {
    sign_y(x, b.lattice_sign);
    se::rot_yz(b.angles[1], x, beta0, exact, time);
    se::rot_xz(b.angles[2], x, beta0, exact, time);
    se::rot_xy(b.angles[3], x);
    se::trans({b.shift[1], b.shift[2], b.shift[3]}, x, beta0, exact, time);
    sign_y(x, b.kick_sign);
  } else {
    sign_y(x, b.kick_sign);
    se::trans({-b.shift[1], -b.shift[2], -b.shift[3]}, x, beta0, exact, time);
    se::rot_xy(-b.angles[3], x);
    se::rot_xz(-b.angles[2], x, beta0, exact, time);
    se::rot_yz(-b.angles[1], x, beta0, exact, time);
    sign_y(x, b.lattice_sign);
  }
}

double sign_of(double v) { return v < 0 ? -1.0 : 1.0; }

bool round_bunch(double sx2, double sy2) { return std::fabs(sx2 - sy2) <= 0.001 * (sx2 + sy2); }

// A complex_8 made ready on entry and released on exit.
struct local_c {
  pc8::complex_8 v;
  local_c() { pc8::a_opt(v); }
  ~local_c() { pc8::k_opt(v); }
  local_c(const local_c&) = delete;
  local_c& operator=(const local_c&) = delete;
};

}  // namespace

void patch_bbr(const beam_beam_node& b, std::array<double, 6>& x, const s_status::internal_state& k, double beta0,
               bool exact, bool entering) {
  patch_bb(b, x, k, beta0, exact, entering);
}

void patch_bbp(const beam_beam_node& b, std::array<real_8, 6>& x, const s_status::internal_state& k, double beta0,
               bool exact, bool entering) {
  patch_bb(b, x, k, beta0, exact, entering);
}

void ccperrfr(double x, double y, double& wx, double& wy) {
  const double ax = std::fabs(x), ay = std::fabs(y);
  if (ay < 4.29 && ax < 5.33) {
    const double q = (1.0 - ay / 4.29) * std::sqrt(1.0 - (ax / 5.33) * (ax / 5.33));
    const double h = 1.6 * q;
    const int kapn = 7 + static_cast<int>(23.0 * q);
    const int nu = 10 + static_cast<int>(21.0 * q);
    std::array<double, 34> rx{}, ry{};  // 1..nu + 1
    for (int n = nu; n >= 1; --n) {
      const double tr = ay + h + n * rx[n + 1];
      const double ti = ax - n * ry[n + 1];
      const double c = 0.5 / (tr * tr + ti * ti);
      rx[n] = c * tr;
      ry[n] = c * ti;
    }
    const double h2 = 3.2 * q;
    double sx = 0, sy = 0, p = std::pow(h2, kapn - 1);
    for (int n = kapn; n >= 1; --n) {
      const double s = sx + p;
      const double sxn = rx[n] * s - ry[n] * sy;
      sy = rx[n] * sy + ry[n] * s;
      sx = sxn;
      p /= h2;
    }
    wx = c0 * sx;
    wy = c0 * sy;
  } else {
    double rx = 0, ry = 0;
    for (int n = 9; n >= 1; --n) {
      const double tr = ay + n * rx;
      const double ti = ax - n * ry;
      const double c = 0.5 / (tr * tr + ti * ti);
      rx = c * tr;
      ry = c * ti;
    }
    wx = c0 * rx;
    wy = c0 * ry;
  }
  if (y < 0) {
    const double e2 = 2.0 * std::exp(ay * ay - ax * ax), a = 2.0 * ax * ay;
    wx = e2 * std::cos(a) - wx;
    wy = -e2 * std::sin(a) - wy;
    if (x > 0) wy = -wy;
  } else if (x < 0) {
    wy = -wy;
  }
}

void ccperrfp(const real_8& x, const real_8& y, real_8& wx, real_8& wy) {
  const cplx z0{num<real_8>::constant(x), num<real_8>::constant(y)};
  double w0x = 0, w0y = 0;
  ccperrfr(z0.real(), z0.imag(), w0x, w0y);
  const cplx w0{w0x, w0y};
  const auto plain = [](const real_8& v) { return v.kind != 2 && v.kind != 3; };
  if (plain(x) && plain(y)) {
    num<real_8>::set_value(wx, w0x);
    num<real_8>::set_value(wy, w0y);
    return;
  }
  local_c dz, w, p;
  pc8::equal(dz.v, pc8::dcmplxt(x - z0.real(), y - z0.imag()));
  pc8::cequaldacon(w.v, w0);
  pc8::equal(p.v, dz.v);
  cplx a_prev = w0, a = -2.0 * z0 * w0 + cplx{0, c0};
  for (int k = 1; k <= pt::no; ++k) {
    if (k >= 2) {
      const cplx next = -2.0 * (z0 * a + a_prev) / static_cast<double>(k);
      a_prev = a;
      a = next;
    }
    pc8::equal(w.v, w.v + p.v * a);
    if (k < pt::no) pc8::equal(p.v, p.v * dz.v);
  }
  pt::equal(wx, pc8::drealt(w.v));
  pt::equal(wy, pc8::dimagt(w.v));
}

void bbkickr(const beam_beam_node& b, std::array<double, 6>& x) {
  if (b.strength == 0) return;
  const double sx2 = b.sigma_x * b.sigma_x, sy2 = b.sigma_y * b.sigma_y;
  const double dx = x[0] - b.x_centre, dy = x[2] - b.y_centre;
  double kx = 0, ky = 0;
  if (round_bunch(sx2, sy2)) {
    const double r2 = dx * dx + dy * dy, t = r2 / (sx2 + sy2);
    if (t > 150) {
      kx = b.strength * dx / r2;
      ky = b.strength * dy / r2;
    } else if (r2 != 0) {
      const double f = 1.0 - std::exp(-t);
      kx = b.strength * dx / r2 * f;
      ky = b.strength * dy / r2 * f;
    }
  } else {
    const bool wide = sx2 > sy2;
    const double r = std::sqrt(2.0 * (wide ? sx2 - sy2 : sy2 - sx2));
    const double rk = std::sqrt(std::numbers::pi) * b.strength / r;
    const double xr = std::fabs(dx) / r, yr = std::fabs(dy) / r;
    const double t = (dx * dx / sx2 + dy * dy / sy2) / 2.0;
    const double sxy = b.sigma_x / b.sigma_y, syx = b.sigma_y / b.sigma_x;
    double w1x = 0, w1y = 0, w2x = 0, w2y = 0;
    // The wide plane is the real part of the argument.
    if (wide) ccperrfr(xr, yr, w1x, w1y);
    else ccperrfr(yr, xr, w1x, w1y);
    const double along = wide ? w1y : w1x, across = wide ? w1x : w1y;
    if (t > 150) {
      kx = rk * along;
      ky = rk * across;
    } else {
      if (wide) ccperrfr(syx * xr, sxy * yr, w2x, w2y);
      else ccperrfr(sxy * yr, syx * xr, w2x, w2y);
      const double e = std::exp(-t);
      kx = rk * (along - e * (wide ? w2y : w2x));
      ky = rk * (across - e * (wide ? w2x : w2y));
    }
    kx *= sign_of(dx);
    ky *= sign_of(dy);
  }
  x[1] = x[1] + kx - b.orbit_kick[1];
  x[3] = x[3] + ky - b.orbit_kick[2];
}

void bbkickp(const beam_beam_node& b, std::array<real_8, 6>& x) {
  using N = num<real_8>;
  if (b.strength == 0) return;
  const double sx2 = b.sigma_x * b.sigma_x, sy2 = b.sigma_y * b.sigma_y;
  typename N::local dx, dy, r2, t, kx, ky, g, u, xr, yr, w1x, w1y, w2x, w2y;
  N::set(dx.v, x[0] - b.x_centre);
  N::set(dy.v, x[2] - b.y_centre);
  if (round_bunch(sx2, sy2)) {
    N::set(r2.v, dx.v * dx.v + dy.v * dy.v);
    N::set(t.v, r2.v / (sx2 + sy2));
    const double t0 = N::constant(t.v);
    if (t0 > 150) {
      N::set(kx.v, b.strength * dx.v / r2.v);
      N::set(ky.v, b.strength * dy.v / r2.v);
    } else if (t0 > 0.01) {
      N::set(g.v, 1.0 - pt::dexpt(-t.v));
      N::set(kx.v, b.strength * dx.v / r2.v * g.v);
      N::set(ky.v, b.strength * dy.v / r2.v * g.v);
    } else {
      // (1 - exp(-t))/t = sum over i of (-t)^i / (i + 1)!
      N::set_value(g.v, 1.0);
      N::set_value(u.v, 1.0);
      int i = 1;
      double norm = 0;
      bool stopped = false;
      for (; i <= imax; ++i) {
        N::set(u.v, -u.v * t.v / static_cast<double>(i + 1));
        N::set(g.v, g.v + u.v);
        norm = pt::full_abst(u.v);
        if (i >= 11 && norm <= 1e-38) {
          stopped = true;
          break;
        }
      }
      if (!stopped || i > imax - 2) {
        record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({stopped ? i : imax + 1, norm}));
        record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({" Stopped in Beam-Beam "}));
      }
      N::set(kx.v, b.strength * dx.v / (2.0 * sx2) * g.v);
      N::set(ky.v, b.strength * dy.v / (2.0 * sx2) * g.v);
    }
  } else {
    const bool wide = sx2 > sy2;
    const double r = std::sqrt(2.0 * (wide ? sx2 - sy2 : sy2 - sx2));
    const double rk = std::sqrt(std::numbers::pi) * b.strength / r;
    N::set(xr.v, dx.v / r);
    N::set(yr.v, dy.v / r);
    const bool flip_x = N::constant(xr.v) < 0, flip_y = N::constant(yr.v) < 0;
    if (flip_x) N::set(xr.v, -xr.v);
    if (flip_y) N::set(yr.v, -yr.v);
    N::set(t.v, (dx.v * dx.v / sx2 + dy.v * dy.v / sy2) / 2.0);
    const double sxy = b.sigma_x / b.sigma_y, syx = b.sigma_y / b.sigma_x;
    if (wide) ccperrfp(xr.v, yr.v, w1x.v, w1y.v);
    else ccperrfp(yr.v, xr.v, w1x.v, w1y.v);
    const real_8& along = wide ? w1y.v : w1x.v;
    const real_8& across = wide ? w1x.v : w1y.v;
    if (N::constant(t.v) > 150) {
      N::set(kx.v, rk * along);
      N::set(ky.v, rk * across);
    } else {
      // the scaled arguments held in the two values the round case uses
      if (wide) {
        N::set(u.v, syx * xr.v);
        N::set(r2.v, sxy * yr.v);
      } else {
        N::set(u.v, sxy * yr.v);
        N::set(r2.v, syx * xr.v);
      }
      ccperrfp(u.v, r2.v, w2x.v, w2y.v);
      N::set(g.v, pt::dexpt(-t.v));
      N::set(kx.v, rk * (along - g.v * (wide ? w2y.v : w2x.v)));
      N::set(ky.v, rk * (across - g.v * (wide ? w2x.v : w2y.v)));
    }
    if (flip_x) N::set(kx.v, -kx.v);
    if (flip_y) N::set(ky.v, -ky.v);
  }
  N::set(x[1], x[1] + kx.v - b.orbit_kick[1]);
  N::set(x[3], x[3] + ky.v - b.orbit_kick[2]);
}

}  // namespace vok::beam_beam_vok
