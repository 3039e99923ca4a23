// Wiggler fields and potentials, one template over the number type: the real
// form takes the guarded sinh and cosh (a tripped guard gives 0 or 1 to every
// later factor, so factors are taken in a fixed order), the real_8 form the
// unguarded polymorphic functions.

#include <bit>
#include <cmath>
#include <cstdint>

#include "record_io/list_directed.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/integrators/s_def_kind_split.hpp"
#include "vok/integrators/s_def_kind_functions.hpp"
#include "vok/integrators/s_def_kind_tovin_impl.hpp"
#include "record_io/units.hpp"
#include "vok/tracking/s_num.hpp"

namespace vok::nebro_wiggler {

namespace {

using s_def_kind::elementary;

// sin(u)/u and sinh(u)/u, exact at 0.
template <class T>
struct sx;
template <>
struct sx<double> {
  // both sums are exactly 1 at 0 (kx = 0 is common)
  static double s(double u) { return u == 0 ? 1.0 : polymorphic_taylor::sin_hr(u); }
  static double sh(double u) { return u == 0 ? 1.0 : polymorphic_taylor::sinh_hr(u); }
};

// The last argument and value of a guarded hyperbolic function. Within a
// step the drifts and the kick meet the same arguments again (the same z,
// and y unchanged between a vertical drift and the kick), so a repeat is
// served from here; the bits of the argument are compared, so -0 is not 0.
// Only what is computed and served while the stability flag stays up is
// remembered (the value is then the plain function's, with no side effect).
// The aperture that let the argument through is part of the key: a lowered
// aperture must trip on a repeated argument too.
template <double (*F)(double), int slot>
double remembered(double x) {
  static std::uint64_t last = 0x7ff8dead00000000ULL;  // a NaN no argument has
  static double aperture = 0;
  static double value = 0;
  if (!precision_constants::check_stable) return F(x);
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  if (bits == last && aperture == precision_constants::hyperbolic_aperture) return value;
  const double v = F(x);
  if (!precision_constants::check_stable) return v;
  last = bits;
  aperture = precision_constants::hyperbolic_aperture;
  value = v;
  return v;
}

// cos and sin of one argument together (one library sincos, the same bits as
// the two calls), the last pair remembered as above.
struct trig {
  double c, s;
};
template <int slot>
const trig& remembered_trig(double x) {
  static std::uint64_t last = 0x7ff8dead00000000ULL;
  static trig t{0, 0};
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  if (bits != last) {
    t.c = std::cos(x);
    t.s = std::sin(x);
    last = bits;
  }
  return t;
}
template <>
struct sx<real_8> {
  static real_8 s(const real_8& u) { return polymorphic_taylor::sinx_xt(u); }
  static real_8 sh(const real_8& u) { return polymorphic_taylor::sinhx_xt(u); }
};

// Factors of a coordinate u with wave number k: cos, sin, cosh, sinh of k u;
// u S(k u) = sin(k u)/k; u Sh(k u); (u^2/2) S(k u/2)^2 = (1 - cos k u)/k^2;
// (u^2/2) Sh(k u/2)^2 = (cosh k u - 1)/k^2.
enum fn : unsigned char { c_, s_, ch_, sh_, xs_, xsh_, hs_, hsh_ };

// sign a kx^px ky^py kz^pz xf(kx, X) yf(ky, Y) times the longitudinal
// factor; sign 0: no contribution.
struct factor {
  signed char sign, px, py, pz;
  fn xf, yf;
};

// Bx, By (cos theta), Bz (sin theta) of forms 1..12; the electric terms
// share them.
constexpr factor field_table[12][3] = {
    {{-1, 1, -1, 0, s_, sh_}, {1, 0, 0, 0, c_, ch_}, {-1, 0, -1, 1, c_, sh_}},
    {{1, 1, 0, -1, sh_, sh_}, {1, 0, 1, -1, ch_, ch_}, {-1, 0, 0, 0, ch_, sh_}},
    {{1, 0, 0, 0, sh_, s_}, {1, -1, 1, 0, ch_, c_}, {-1, -1, 0, 1, ch_, s_}},
    {{1, 1, -1, 0, c_, ch_}, {1, 0, 0, 0, s_, sh_}, {-1, 0, -1, 1, s_, ch_}},
    {{1, 1, 0, -1, ch_, ch_}, {1, 0, 1, -1, sh_, sh_}, {-1, 0, 0, 0, sh_, ch_}},
    {{1, 0, 0, 0, ch_, c_}, {-1, -1, 1, 0, sh_, s_}, {-1, -1, 0, 1, sh_, c_}},
    {{1, 1, -1, 0, c_, sh_}, {1, 0, 0, 0, s_, ch_}, {-1, 0, -1, 1, s_, sh_}},
    {{1, 1, 0, -1, ch_, sh_}, {1, 0, 1, -1, sh_, ch_}, {-1, 0, 0, 0, sh_, sh_}},
    {{1, 0, 0, 0, ch_, s_}, {1, -1, 1, 0, sh_, c_}, {-1, -1, 0, 1, sh_, s_}},
    {{-1, 1, -1, 0, s_, ch_}, {1, 0, 0, 0, c_, sh_}, {-1, 0, -1, 1, c_, ch_}},
    {{1, 1, 0, -1, sh_, ch_}, {1, 0, 1, -1, ch_, sh_}, {-1, 0, 0, 0, ch_, ch_}},
    {{-1, 0, 0, 0, sh_, c_}, {1, -1, 1, 0, ch_, s_}, {1, -1, 0, 1, ch_, c_}},
};

// The scalar potential (cos theta), divided by the dependent wave number.
constexpr factor potential_table[12][1] = {
    {{1, 0, -1, 0, c_, sh_}},  {{1, 0, 0, -1, ch_, sh_}}, {{1, -1, 0, 0, ch_, s_}},
    {{1, 0, -1, 0, s_, ch_}},  {{1, 0, 0, -1, sh_, ch_}}, {{1, -1, 0, 0, sh_, c_}},
    {{1, 0, -1, 0, s_, sh_}},  {{1, 0, 0, -1, sh_, sh_}}, {{1, -1, 0, 0, sh_, s_}},
    {{1, 0, -1, 0, c_, ch_}},  {{1, 0, 0, -1, ch_, ch_}}, {{-1, -1, 0, 0, ch_, c_}},
};

// A_x and G_x (sin theta): forms 4..12.
constexpr factor compx_table[12][2] = {
    {},
    {},
    {},
    {{1, 0, -2, 1, s_, sh_}, {1, 1, -1, 1, hs_, ch_}},
    {{1, 0, 0, 0, sh_, xsh_}, {1, 1, 0, 0, hsh_, ch_}},
    {{1, -1, 0, 1, sh_, xs_}, {1, -2, 0, 1, ch_, c_}},
    {{1, 0, 0, -1, s_, ch_}, {1, 1, 1, -1, hs_, sh_}},
    {{1, 0, 1, -2, sh_, ch_}, {1, 1, 2, -2, hsh_, sh_}},
    {{1, -1, 1, -1, sh_, c_}, {-1, -2, 2, -1, ch_, s_}},
    {{1, 0, 0, -1, c_, sh_}, {1, 0, 1, -1, xs_, ch_}},
    {{1, 0, 1, -2, ch_, sh_}, {1, 0, 2, -2, xsh_, ch_}},
    {{1, -1, 1, -1, ch_, s_}, {1, -2, 2, -1, sh_, c_}},
};

// A_y and G_y (sin theta): forms 1..3, 7..12.
constexpr factor compy_table[12][2] = {
    {{-1, 0, -1, 1, xs_, sh_}, {-1, 0, -2, 1, c_, ch_}},
    {{-1, 0, 0, 0, xsh_, sh_}, {-1, 0, 1, 0, ch_, hsh_}},
    {{-1, -2, 0, 1, sh_, s_}, {-1, -1, 1, 1, ch_, hs_}},
    {},
    {},
    {},
    {{-1, 1, -1, -1, c_, sh_}, {1, 2, -2, -1, s_, ch_}},
    {{-1, 1, 0, -2, ch_, sh_}, {-1, 2, 1, -2, sh_, hsh_}},
    {{-1, 0, 0, -1, ch_, s_}, {-1, 1, 1, -1, sh_, hs_}},
    {{1, 1, -1, -1, s_, ch_}, {1, 2, -2, -1, c_, sh_}},
    {{-1, 1, 0, -2, sh_, ch_}, {-1, 2, 0, -2, ch_, xsh_}},
    {{1, 0, 0, -1, sh_, c_}, {1, 1, 0, -1, ch_, xs_}},
};

// dA_z/dx and dA_z/dy (cos theta): forms 1..6.
constexpr factor compz_table[12][2] = {
    {{-1, 0, 0, 0, c_, ch_}, {-1, 0, 1, 0, xs_, sh_}},
    {{-1, 0, 1, -1, ch_, ch_}, {-1, 0, 2, -1, xsh_, sh_}},
    {{-1, -1, 1, 0, ch_, c_}, {1, -2, 2, 0, sh_, s_}},
    {{-1, 2, -2, 0, s_, sh_}, {1, 1, -1, 0, c_, ch_}},
    {{1, 2, 0, -1, sh_, xsh_}, {1, 1, 0, -1, ch_, ch_}},
    {{1, 1, 0, 0, sh_, xs_}, {1, 0, 0, 0, ch_, c_}},
};

template <class T>
T apply(fn f, const T& k, const T& u) {
  using F = elementary<T>;
  using S = sx<T>;
  switch (f) {
    case c_: return F::cos(T(k * u));
    case s_: return F::sin(T(k * u));
    case ch_: return F::cosh(T(k * u));
    case sh_: return F::sinh(T(k * u));
    case xs_: return u * S::s(T(k * u));
    case xsh_: return u * S::sh(T(k * u));
    case hs_: {
      const T h = S::s(T(k * u / 2.0));
      return u * u / 2.0 * h * h;
    }
    case hsh_: break;
  }
  const T h = S::sh(T(k * u / 2.0));
  return u * u / 2.0 * h * h;
}

// The same on reals, the trigonometric and hyperbolic factors remembered per
// slot (0 x, 1 y) and cos(+-0) = 1, sin(+-0) = +-0 taken without a call.
template <int slot>
double real_apply(fn f, double k, double u) {
  const double a = k * u;
  switch (f) {
    case c_: return a == 0 ? 1.0 : remembered_trig<slot>(a).c;
    case s_: return a == 0 ? a : remembered_trig<slot>(a).s;
    case ch_: return remembered<definition::coseh, slot>(a);
    case sh_: return remembered<definition::sineh, slot>(a);
    default: return apply(f, k, u);
  }
}

// c times k raised to p (p of either sign).
template <class T>
void power(T& c, const T& k, int p) {
  using N = num_forms::num<T>;
  for (; p > 0; --p) N::set(c, c * k);
  for (; p < 0; ++p) N::set(c, c / k);
}

// One group of terms (magnetic or electric) as the tables read it.
template <class T>
struct group {
  const sim_utils::array2d<T>& k;
  const sim_utils::bounded_array<T>& a;
  const sim_utils::bounded_array<T>& f;
  const sim_utils::bounded_array<T>& x0;
  const sim_utils::bounded_array<T>& y0;
  const sim_utils::bounded_array<int>& form;
  int n;
};

template <class T>
group<T> magnetic(const undu_g<T>& w) {
  return {w.k, w.a, w.f, w.x0, w.y0, w.form, w.n ? *w.n : 0};
}
template <class T>
group<T> electric(const undu_g<T>& w) {
  return {w.ke, w.ae, w.fe, w.x0e, w.y0e, w.forme, w.ne ? *w.ne : 0};
}

[[noreturn]] void unknown_form(const char* routine) {
  vok_stop(record_io::list_directed_line({std::string("ERROR IN ") + routine + ": UNKNOWN FORM FOR WIGGLER TERM!"}));
}

// Factors of one term on reals, each taken once: a hyperbolic one is taken
// again whenever the stability flag is down, so that a guard tripped by an
// earlier factor gives every later one its neutral value, as a fresh call
// would.
template <int slot>
class real_factors {
 public:
  real_factors(double k, double u) : k_(k), u_(u) {}
  double operator()(fn f) {
    const bool hyperbolic = f == ch_ || f == sh_;
    if (!have_[f] || (hyperbolic && !precision_constants::check_stable)) {
      v_[f] = real_apply<slot>(f, k_, u_);
      have_[f] = true;
    }
    return v_[f];
  }

 private:
  double k_, u_;
  std::array<double, 8> v_{};
  std::array<bool, 8> have_{};
};

// Adds to out[j] the row j of each term's form, the factors in the order x,
// y, longitudinal; sin theta where use_sin[j], else cos theta. A form
// outside 1..12 stops with the routine's line when a routine is named, else
// adds nothing.
template <class T, std::size_t C>
void sum_terms(const group<T>& g, const factor (&table)[12][C], const std::array<bool, C>& use_sin, const T& z,
               const vec6<T>& x, const std::array<T*, C>& out, const char* routine) {
  using N = num_forms::num<T>;
  using F = elementary<T>;
  typename N::local X, Y, th, c, xf, yf, zf;
  for (int i = 1; i <= g.n; ++i) {
    const int fm = g.form(i);
    if (fm < 1 || fm > 12) {
      if (routine) unknown_form(routine);
      continue;
    }
    const T& kx = g.k(1, i);
    const T& ky = g.k(2, i);
    const T& kz = g.k(3, i);
    N::set(X.v, x[0] + g.x0(i));
    N::set(Y.v, x[2] + g.y0(i));
    N::set(th.v, kz * z + g.f(i));
    if constexpr (std::is_same_v<T, double>) {
      real_factors<0> fx(kx, X.v);
      real_factors<1> fy(ky, Y.v);
      // a form without a row here needs no longitudinal factor
      bool used = false;
      for (std::size_t j = 0; j < C; ++j) used = used || table[fm - 1][j].sign != 0;
      if (!used) continue;
      const trig& zt = remembered_trig<2>(th.v);
      const double ct = zt.c, st = zt.s;
      for (std::size_t j = 0; j < C; ++j) {
        const factor& t = table[fm - 1][j];
        if (t.sign == 0) continue;
        double cf = t.sign < 0 ? -g.a(i) : g.a(i);
        power(cf, kx, t.px);
        power(cf, ky, t.py);
        power(cf, kz, t.pz);
        const double a = fx(t.xf);
        const double b = fy(t.yf);
        *out[j] += cf * a * b * (use_sin[j] ? st : ct);
      }
    } else {
      for (std::size_t j = 0; j < C; ++j) {
        const factor& t = table[fm - 1][j];
        if (t.sign == 0) continue;
        N::set(c.v, g.a(i));
        if (t.sign < 0) N::set(c.v, -c.v);
        power(c.v, kx, t.px);
        power(c.v, ky, t.py);
        power(c.v, kz, t.pz);
        N::set(xf.v, apply(t.xf, kx, X.v));
        N::set(yf.v, apply(t.yf, ky, Y.v));
        N::set(zf.v, use_sin[j] ? F::sin(th.v) : F::cos(th.v));
        N::set(*out[j], *out[j] + c.v * xf.v * yf.v * zf.v);
      }
    }
  }
}

template <class T>
constexpr const char* name(const char* r, const char* p) {
  return std::is_same_v<T, double> ? r : p;
}

// The magnet's own multipoles and steering (per length), which the terms
// do not hold: their field is superposed on the terms', as every other
// method superposes it on the model's. (bx, by) are added to.
template <class T>
void add_multipoles(const nebro_g<T>& o, const vec6<T>& x, T& bx, T& by) {
  using N = num_forms::num<T>;
  if (!o.an || !o.bn || !o.p || o.p->nmul < 1) return;
  typename N::local mx, my;
  s_def_kind::multipole_sum(*o.an, *o.bn, o.p->nmul, x[0], x[2], mx.v, my.v);
  N::set(bx, bx + mx.v);
  N::set(by, by + my.v);
}

}  // namespace

template <class T>
void b_field(const nebro_g<T>& o, const T& z, const vec6<T>& x, std::array<T, 3>& b, bool with_charge) {
  using N = num_forms::num<T>;
  for (auto& c : b) N::set_value(c, 0.0);
  const undu_g<T>& w = *o.w;
  sum_terms(magnetic(w), field_table, {false, false, true}, z, x, {&b[0], &b[1], &b[2]},
            name<T>("b_fieldr", "b_fieldp"));
  N::set(b[1], b[1] + *w.offset);
  add_multipoles(o, x, b[0], b[1]);
  if (with_charge) {
    const double q = *o.p->charge;
    const double s = *o.p->dir * q;
    N::set(b[0], s * b[0]);
    N::set(b[1], s * b[1]);
    N::set(b[2], q * b[2]);
  }
}

template <class T>
void e_field(const nebro_g<T>& o, const T& z, const vec6<T>& x, std::array<T, 3>& e, bool with_charge) {
  using N = num_forms::num<T>;
  for (auto& c : e) N::set_value(c, 0.0);
  sum_terms(electric(*o.w), field_table, {false, false, true}, z, x, {&e[0], &e[1], &e[2]},
            name<T>("e_fieldr", "e_fieldp"));
  const double s = precision_constants::volt_c / o.p->p0c;
  for (auto& c : e) N::set(c, s * c);
  if (with_charge) {
    const double q = *o.p->charge;
    N::set(e[0], q * e[0]);
    N::set(e[1], q * e[1]);
    N::set(e[2], (*o.p->dir * q) * e[2]);
  }
}

template <class T>
void e_potential(const nebro_g<T>& o, const T& z, const vec6<T>& x, T& phi) {
  using N = num_forms::num<T>;
  N::set_value(phi, 0.0);
  sum_terms(electric(*o.w), potential_table, {false}, z, x, {&phi}, name<T>("e_potentialr", "e_potentialp"));
  N::set(phi, (-precision_constants::volt_c / o.p->p0c) * phi);
}

template <class T>
void compx(const nebro_g<T>& o, const T& z, const vec6<T>& x, T& ax, T& gx) {
  using N = num_forms::num<T>;
  N::set_value(ax, 0.0);
  N::set_value(gx, 0.0);
  sum_terms(magnetic(*o.w), compx_table, {true, true}, z, x, {&ax, &gx}, nullptr);
  const double q = *o.p->charge;
  N::set(ax, q * ax);
  N::set(gx, q * gx);
}

template <class T>
void compy(const nebro_g<T>& o, const T& z, const vec6<T>& x, T& ay, T& gy) {
  using N = num_forms::num<T>;
  N::set_value(ay, 0.0);
  N::set_value(gy, 0.0);
  sum_terms(magnetic(*o.w), compy_table, {true, true}, z, x, {&ay, &gy}, nullptr);
  const double q = *o.p->charge;
  N::set(ay, q * ay);
  N::set(gy, q * gy);
}

// The offset's By is the x-derivative of A_z = -offset x; the multipoles'
// (Bx, By) are (dA_z/dy, -dA_z/dx).
template <class T>
void compz(const nebro_g<T>& o, const T& z, const vec6<T>& x, T& dx, T& dy) {
  using N = num_forms::num<T>;
  N::set_value(dx, 0.0);
  N::set_value(dy, 0.0);
  sum_terms(magnetic(*o.w), compz_table, {false, false}, z, x, {&dx, &dy}, nullptr);
  typename N::local bx, by;
  N::set_value(bx.v, 0.0);
  N::set(by.v, *o.w->offset);
  add_multipoles(o, x, bx.v, by.v);
  const double q = *o.p->charge * *o.p->dir;
  N::set(dx, q * (dx - by.v));
  N::set(dy, q * (dy + bx.v));
}

namespace {

// Unguarded functions of the kick integral.
template <class T>
struct plain;
template <>
struct plain<double> {
  static double sin(double u) { return std::sin(u); }
  static double cos(double u) { return std::cos(u); }
  static double sinh(double u) { return std::sinh(u); }
  static double cosh(double u) { return std::cosh(u); }
};
template <>
struct plain<real_8> : elementary<real_8> {};

}  // namespace

// Sums over the triples (3j-2, 3j-1, 3j) of ex and ey, 1e-4 a metre.
template <class T>
void kick_integral(const nebro_g<T>& o, const vec6<T>& x, T& kx, T& ky, int mode) {
  using N = num_forms::num<T>;
  using F = plain<T>;
  const undu_g<T>& w = *o.w;
  typename N::local sx_, sy_, u;
  N::set_value(sx_.v, 0.0);
  N::set_value(sy_.v, 0.0);
  for (int j = 1; j <= 8; ++j) {
    const double b = w.ey(3 * j - 2), q = w.ey(3 * j - 1), r = w.ey(3 * j);
    N::set(u.v, q * x[0] + r);
    N::set(sx_.v, sx_.v + b * F::cos(u.v) * F::sinh(T(q * x[2])));
    N::set(sy_.v, sy_.v + b * F::sin(u.v) * F::cosh(T(q * x[2])));
  }
  for (int j = 1; j <= 8; ++j) {
    const double a = w.ex(3 * j - 2), kk = w.ex(3 * j - 1), ph = w.ex(3 * j);
    N::set(u.v, kk * x[0] + ph);
    if (mode == 1) {
      N::set(sx_.v, sx_.v - a * F::sin(u.v) * F::cosh(T(kk * x[2])));
      N::set(sy_.v, sy_.v - a * F::cos(u.v) * F::sinh(T(kk * x[2])));
    } else {
      N::set(sx_.v, sx_.v - a * F::sin(u.v));
      N::set(sy_.v, sy_.v - (a * std::cos(ph)) * F::sinh(T(kk * x[2])));
    }
  }
  N::set(kx, 1e-4 * sx_.v);
  N::set(ky, 1e-4 * sy_.v);
}

template <class T>
void kick(const nebro_g<T>& o, const T& h, const T& z, vec6<T>& x) {
  using N = num_forms::num<T>;
  typename N::local gx, gy;
  compz(o, z, x, gx.v, gy.v);
  N::set(x[1], x[1] + h * gx.v);
  N::set(x[3], x[3] + h * gy.v);
  if (o.p->permfringe > 0) {
    kick_integral(o, x, gx.v, gy.v, o.p->permfringe);
    N::set(x[1], x[1] + h * gx.v);
    N::set(x[3], x[3] + h * gy.v);
  }
}

template <class T>
void driftnebro(const nebro_g<T>& o, const T& d, const T& z, int plane, vec6<T>& x,
                const s_status::internal_state& k) {
  using N = num_forms::num<T>;
  const bool hor = plane == 1;
  // the plane's position, its momentum and the other momentum
  T& q = hor ? x[0] : x[2];
  T& p = hor ? x[1] : x[3];
  T& o_p = hor ? x[3] : x[1];
  typename N::local a, g, u;
  auto potential = [&] {
    if (hor) {
      compx(o, z, x, a.v, g.v);
    } else {
      compy(o, z, x, a.v, g.v);
    }
  };
  potential();
  N::set(p, p - a.v);
  N::set(o_p, o_p - g.v);
  const double beta0 = *o.p->beta0;
  if (k.time) {
    N::set(u.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]));
  } else {
    N::set(u.v, 1.0 + x[4]);
  }
  N::set(q, q + d * p / u.v);
  if (k.time) {
    N::set(x[5], x[5] + d * p * p / (2.0 * u.v * u.v) * (1.0 / beta0 + x[4]) / u.v);
  } else {
    N::set(x[5], x[5] + d * p * p / (2.0 * u.v * u.v));
  }
  potential();
  N::set(p, p + a.v);
  N::set(o_p, o_p + g.v);
}

template <class T>
void kickpath(const nebro_g<T>& o, const T& d, vec6<T>& x, const s_status::internal_state& k) {
  using N = num_forms::num<T>;
  const magnet_chart& c = *o.p;
  const double beta0 = *c.beta0;
  const double tp = k.totalpath;
  typename N::local p2, pz, p0, dd;
  if (k.time) {
    // The time of flight at the particle's own speed, (1/beta0 + delta)/p0
    // per unit length against the reference's 1/beta0: the drift's px^2 and
    // py^2 terms carry the rest.
    N::set(p0.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]));
    N::set(x[5], x[5] + (1.0 / beta0 + x[4]) * d / p0.v - d / beta0);
  }
  if (!c.exact) {
    N::set(x[5], x[5] + (k.time ? tp * d / beta0 : tp * d));
    return;
  }
  N::set(p2.v, x[1] * x[1] + x[3] * x[3]);
  if (k.time) {
    N::set(pz.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4] - p2.v));
  } else {
    N::set(pz.v, N::root((1.0 + x[4]) * (1.0 + x[4]) - p2.v));
    N::set(p0.v, 1.0 + x[4]);
  }
  N::set(dd.v, p2.v / (pz.v * p0.v * (pz.v + p0.v)));
  N::set(x[0], x[0] + d * x[1] * dd.v);
  N::set(x[2], x[2] + d * x[3] * dd.v);
  if (k.time) {
    N::set(x[5], x[5] + tp * d / beta0 + (1.0 / beta0 + x[4]) * d / pz.v);
    N::set(x[5], x[5] - (1.0 + p2.v / (2.0 * p0.v * p0.v)) * (1.0 / beta0 + x[4]) * d / p0.v);
  } else {
    N::set(x[5], x[5] + tp * d + d * (1.0 + x[4]) / pz.v - (1.0 + p2.v / (2.0 * (1.0 + x[4]) * (1.0 + x[4]))) * d);
  }
}

template <class T>
void get_z_wi(const nebro_g<T>& o, int i, T& z) {
  using N = num_forms::num<T>;
  const magnet_chart& c = *o.p;
  if (*c.dir == 1) {
    N::set(z, (i - 1) * (*o.l / static_cast<double>(c.nst)));
  } else {
    N::set(z, *o.l - (i - 1) * (*o.l / static_cast<double>(c.nst)));
  }
}

template <class T>
void adjust_wi(const nebro_g<T>& o, vec6<T>& x, const s_status::internal_state& k, int j) {
  using N = num_forms::num<T>;
  const int dir = *o.p->dir;
  if (!((j == 1 && dir == -1) || (j == 2 && dir == 1))) return;
  for (int i = 0; i < 5; ++i) N::set(x[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(i)] - o.internal(i + 1));
  if (k.time) {
    N::set(x[5], x[5] - o.internal(6) / *o.p->beta0);
  } else {
    N::set(x[5], x[5] - o.internal(6));
  }
}

template <class T>
void feval_nebro(const T& z, const vec6<T>& y, const s_status::internal_state& k, vec6<T>& f, const nebro_g<T>& o) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *o.p;
  const double beta = k.time ? *p.beta0 : 1.0;
  typename N::local phi;
  s_def_kind::workn<T, 3> b, e;
  b_field(o, z, y, b.v);
  e_field(o, z, y, e.v);
  e_potential(o, z, y, phi.v);
  s_def_kind::fx_new(f, y, k, p.exact, p.b0, beta, b.v, e.v, phi.v);
  definition::global_e = p.p0c * N::constant(y[4] + phi.v);
}

template <int order, class T>
void rk_nebro(T& z, const T& h, const nebro_g<T>& o, vec6<T>& y, const s_status::internal_state& k) {
  using N = num_forms::num<T>;
  s_def_kind::rk_step_z<order>(z, h, y, [&](const T& zs, const vec6<T>& a, vec6<T>& f) { feval_nebro(zs, a, k, f, o); });
  N::set(z, z + h);
}

// Momenta to slopes (to_slopes) or back at z, with A_x, A_y and phi there.
template <class T>
void conv_nebro(const nebro_g<T>& o, vec6<T>& x, const s_status::internal_state& k, const T& z, bool to_slopes) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *o.p;
  typename N::local g, phi;
  s_def_kind::workn<T, 3> a;
  compx(o, z, x, a.v[0], g.v);
  compy(o, z, x, a.v[1], g.v);
  e_potential(o, z, x, phi.v);
  const double beta = k.time ? *p.beta0 : 1.0;
  if (to_slopes) {
    s_def_kind::gen_conv_to_xp(x, a.v, phi.v, p.exact, beta, 0.0);
  } else {
    s_def_kind::gen_conv_to_px(x, a.v, phi.v, p.exact, beta, 0.0);
  }
}

void feval_nebror(double z, const vec6<double>& y, const s_status::internal_state& k, vec6<double>& f,
                  const nebro& o) {
  feval_nebro(z, y, k, f, o);
}
void feval_nebrop(const real_8& z, const vec6<real_8>& y, const s_status::internal_state& k, vec6<real_8>& f,
                  const nebrop& o) {
  feval_nebro(z, y, k, f, o);
}
void rk2nebror(double& z, double h, const nebro& o, vec6<double>& y, const s_status::internal_state& k) {
  rk_nebro<2>(z, h, o, y, k);
}
void rk4nebror(double& z, double h, const nebro& o, vec6<double>& y, const s_status::internal_state& k) {
  rk_nebro<4>(z, h, o, y, k);
}
void rk6nebror(double& z, double h, const nebro& o, vec6<double>& y, const s_status::internal_state& k) {
  rk_nebro<6>(z, h, o, y, k);
}
void rk2nebrop(real_8& z, const real_8& h, const nebrop& o, vec6<real_8>& y, const s_status::internal_state& k) {
  rk_nebro<2>(z, h, o, y, k);
}
void rk4nebrop(real_8& z, const real_8& h, const nebrop& o, vec6<real_8>& y, const s_status::internal_state& k) {
  rk_nebro<4>(z, h, o, y, k);
}
void rk6nebrop(real_8& z, const real_8& h, const nebrop& o, vec6<real_8>& y, const s_status::internal_state& k) {
  rk_nebro<6>(z, h, o, y, k);
}
void conv_to_xprnebro(const nebro& o, vec6<double>& x, const s_status::internal_state& k, double z) {
  conv_nebro(o, x, k, z, true);
}
void conv_to_pxrnebro(const nebro& o, vec6<double>& x, const s_status::internal_state& k, double z) {
  conv_nebro(o, x, k, z, false);
}
void conv_to_xppnebro(const nebrop& o, vec6<real_8>& x, const s_status::internal_state& k, const real_8& z) {
  conv_nebro(o, x, k, z, true);
}
void conv_to_pxpnebro(const nebrop& o, vec6<real_8>& x, const s_status::internal_state& k, const real_8& z) {
  conv_nebro(o, x, k, z, false);
}

void rk2nebro(double& z, double h, const nebro& o, vec6<double>& y, const s_status::internal_state& k) {
  rk2nebror(z, h, o, y, k);
}
void rk4nebro(double& z, double h, const nebro& o, vec6<double>& y, const s_status::internal_state& k) {
  rk4nebror(z, h, o, y, k);
}
void rk6nebro(double& z, double h, const nebro& o, vec6<double>& y, const s_status::internal_state& k) {
  rk6nebror(z, h, o, y, k);
}
void rk2nebro(real_8& z, const real_8& h, const nebrop& o, vec6<real_8>& y, const s_status::internal_state& k) {
  rk2nebrop(z, h, o, y, k);
}
void rk4nebro(real_8& z, const real_8& h, const nebrop& o, vec6<real_8>& y, const s_status::internal_state& k) {
  rk4nebrop(z, h, o, y, k);
}
void rk6nebro(real_8& z, const real_8& h, const nebrop& o, vec6<real_8>& y, const s_status::internal_state& k) {
  rk6nebrop(z, h, o, y, k);
}

template <class T>
void int_nebro(const nebro_g<T>& o, vec6<T>& x, const s_status::internal_state& k, int i) {
  using N = num_forms::num<T>;
  const magnet_chart& c = *o.p;
  if (c.method != 2 && c.method != 4 && c.method != 6) {
    record_io::write_record(6, record_io::list_directed_line({" THE METHOD ", c.method, " IS NOT SUPPORTED"}));
    mypause(357);
    return;
  }
  typename N::local dh, zz, d, kl;
  N::set(dh.v, *o.l / static_cast<double>(c.nst));
  get_z_wi(o, i, zz.v);
  if (*o.xprime) {
    // a backward wiggler runs from z0(i) with -dh, as the field-map kinds do
    if (*c.dir != 1) N::set(dh.v, -dh.v);
    if (c.method == 2) {
      rk2nebro(zz.v, dh.v, o, x, k);
    } else if (c.method == 4) {
      rk4nebro(zz.v, dh.v, o, x, k);
    } else {
      rk6nebro(zz.v, dh.v, o, x, k);
    }
    return;
  }
  const auto& yk = precision_constants::yosk;
  constexpr double w1 = 1.3512071919596578, w2 = -1.7024143839193155;
  std::array<double, 7> cw{};
  int m = 1;
  if (c.method == 2) {
    cw[0] = 1;
  } else if (c.method == 4) {
    cw = {w1, w2, w1};
    m = 3;
  } else {
    cw = {yk[4], yk[3], yk[2], yk[1], yk[2], yk[3], yk[4]};
    m = 7;
  }
  const double dir = *c.dir;
  for (int j = 0; j < m; ++j) {
    const double cj = cw[static_cast<std::size_t>(j)];
    N::set(d.v, cj * dh.v / 2.0);
    N::set(zz.v, zz.v + dir * d.v);
    driftnebro(o, d.v, zz.v, 1, x, k);
    driftnebro(o, d.v, zz.v, 2, x, k);
    kickpath(o, d.v, x, k);
    N::set(kl.v, cj * dh.v);
    s_def_kind::spun_kick(x, kl.v, [&](const T& v) { kick(o, v, zz.v, x); }, &zz.v);
    kickpath(o, d.v, x, k);
    driftnebro(o, d.v, zz.v, 2, x, k);
    driftnebro(o, d.v, zz.v, 1, x, k);
    N::set(zz.v, zz.v + dir * d.v);
  }
}

template void b_field<double>(const nebro&, const double&, const vec6<double>&, std::array<double, 3>&, bool);
template void b_field<real_8>(const nebrop&, const real_8&, const vec6<real_8>&, std::array<real_8, 3>&, bool);
template void e_field<double>(const nebro&, const double&, const vec6<double>&, std::array<double, 3>&, bool);
template void e_field<real_8>(const nebrop&, const real_8&, const vec6<real_8>&, std::array<real_8, 3>&, bool);
template void e_potential<double>(const nebro&, const double&, const vec6<double>&, double&);
template void e_potential<real_8>(const nebrop&, const real_8&, const vec6<real_8>&, real_8&);
template void compx<double>(const nebro&, const double&, const vec6<double>&, double&, double&);
template void compx<real_8>(const nebrop&, const real_8&, const vec6<real_8>&, real_8&, real_8&);
template void compy<double>(const nebro&, const double&, const vec6<double>&, double&, double&);
template void compy<real_8>(const nebrop&, const real_8&, const vec6<real_8>&, real_8&, real_8&);
template void compz<double>(const nebro&, const double&, const vec6<double>&, double&, double&);
template void compz<real_8>(const nebrop&, const real_8&, const vec6<real_8>&, real_8&, real_8&);

void b_fieldr(const nebro& o, double z, const vec6<double>& x, std::array<double, 3>& b, bool with_charge) {
  b_field(o, z, x, b, with_charge);
}
void b_fieldp(const nebrop& o, const real_8& z, const vec6<real_8>& x, std::array<real_8, 3>& b, bool with_charge) {
  b_field(o, z, x, b, with_charge);
}
void e_fieldr(const nebro& o, double z, const vec6<double>& x, std::array<double, 3>& e, bool with_charge) {
  e_field(o, z, x, e, with_charge);
}
void e_fieldp(const nebrop& o, const real_8& z, const vec6<real_8>& x, std::array<real_8, 3>& e, bool with_charge) {
  e_field(o, z, x, e, with_charge);
}
void e_potentialr(const nebro& o, double z, const vec6<double>& x, double& phi) { e_potential(o, z, x, phi); }
void e_potentialp(const nebrop& o, const real_8& z, const vec6<real_8>& x, real_8& phi) {
  e_potential(o, z, x, phi);
}
void compx_r(const nebro& o, double z, const vec6<double>& x, double& ax, double& gx) { compx(o, z, x, ax, gx); }
void compy_r(const nebro& o, double z, const vec6<double>& x, double& ay, double& gy) { compy(o, z, x, ay, gy); }
void compz_r(const nebro& o, double z, const vec6<double>& x, double& dx, double& dy) { compz(o, z, x, dx, dy); }
void compx_p(const nebrop& o, const real_8& z, const vec6<real_8>& x, real_8& ax, real_8& gx) {
  compx(o, z, x, ax, gx);
}
void compy_p(const nebrop& o, const real_8& z, const vec6<real_8>& x, real_8& ay, real_8& gy) {
  compy(o, z, x, ay, gy);
}
void compz_p(const nebrop& o, const real_8& z, const vec6<real_8>& x, real_8& dx, real_8& dy) {
  compz(o, z, x, dx, dy);
}

template void kick_integral<double>(const nebro&, const vec6<double>&, double&, double&, int);
template void kick_integral<real_8>(const nebrop&, const vec6<real_8>&, real_8&, real_8&, int);
template void kick<double>(const nebro&, const double&, const double&, vec6<double>&);
template void kick<real_8>(const nebrop&, const real_8&, const real_8&, vec6<real_8>&);

void kick_integral_r(const nebro& o, const vec6<double>& x, double& kx, double& ky, int mode) {
  kick_integral(o, x, kx, ky, mode);
}
void kick_integral_p(const nebrop& o, const vec6<real_8>& x, real_8& kx, real_8& ky, int mode) {
  kick_integral(o, x, kx, ky, mode);
}
void kickr(const nebro& o, double h, double z, vec6<double>& x) { kick(o, h, z, x); }
void kickp(const nebrop& o, const real_8& h, const real_8& z, vec6<real_8>& x) { kick(o, h, z, x); }
void driftnebror(const nebro& o, double d, double z, int plane, vec6<double>& x, const s_status::internal_state& k) {
  driftnebro(o, d, z, plane, x, k);
}
void driftnebrop(const nebrop& o, const real_8& d, const real_8& z, int plane, vec6<real_8>& x,
                 const s_status::internal_state& k) {
  driftnebro(o, d, z, plane, x, k);
}
void kickpathr(const nebro& o, double d, vec6<double>& x, const s_status::internal_state& k) { kickpath(o, d, x, k); }
void kickpathp(const nebrop& o, const real_8& d, vec6<real_8>& x, const s_status::internal_state& k) {
  kickpath(o, d, x, k);
}
void get_z_wir(const nebro& o, int i, double& z) { get_z_wi(o, i, z); }
void get_z_wip(const nebrop& o, int i, real_8& z) { get_z_wi(o, i, z); }
void adjust_wir(const nebro& o, vec6<double>& x, const s_status::internal_state& k, int j) { adjust_wi(o, x, k, j); }
void adjustp_wi(const nebrop& o, vec6<real_8>& x, const s_status::internal_state& k, int j) { adjust_wi(o, x, k, j); }
void int_nebror(const nebro& o, vec6<double>& x, const s_status::internal_state& k, int i) { int_nebro(o, x, k, i); }
void int_nebrop(const nebrop& o, vec6<real_8>& x, const s_status::internal_state& k, int i) { int_nebro(o, x, k, i); }

namespace {

template <class T>
void adjust_like_tovin(const nebro_g<T>& o, vec6<T>& x, const s_status::internal_state& k, int j) {
  using N = num_forms::num<T>;
  if (!*o.xprime || get_out) return;
  typename N::local z;
  if (j == 1) {
    N::set_value(z.v, 0.0);
  } else {
    N::set(z.v, *o.l);
  }
  const int dir = *o.p->dir;
  const bool entering = (j == 1 && dir == 1) || (j != 1 && dir != 1);
  if constexpr (std::is_same_v<T, double>) {
    if (entering) {
      conv_to_xprnebro(o, x, k, z.v);
    } else {
      conv_to_pxrnebro(o, x, k, z.v);
    }
  } else {
    if (entering) {
      conv_to_xppnebro(o, x, k, z.v);
    } else {
      conv_to_pxpnebro(o, x, k, z.v);
    }
  }
}

}  // namespace

void adjust_like_tovinr(const nebro& o, vec6<double>& x, const s_status::internal_state& k, int j) {
  adjust_like_tovin(o, x, k, j);
}
void adjust_like_tovinp(const nebrop& o, vec6<real_8>& x, const s_status::internal_state& k, int j) {
  adjust_like_tovin(o, x, k, j);
}

void intr(const nebro& o, vec6<double>& x, const s_status::internal_state& k, mid_orbit* mid) {
  const magnet_chart& c = *o.p;
  const int ia = *c.dir == 1 ? 1 : 2;
  const int ib = 3 - ia;
  if (mid) {
    xmidr(*mid, x, 0);
  } else {
    adjust_like_tovinr(o, x, k, ia);
  }
  for (int i = 1; i <= c.nst; ++i) {
    int_nebror(o, x, k, i);
    if (mid) xmidr(*mid, x, i);
  }
  if (!mid) adjust_like_tovinr(o, x, k, ib);
  // the design's exit offsets and path, at the face the particle leaves by
  adjust_wir(o, x, k, ib);
}

void intp(const nebrop& o, vec6<real_8>& x, const s_status::internal_state& k) {
  const magnet_chart& c = *o.p;
  const int ia = *c.dir == 1 ? 1 : 2;
  adjust_like_tovinp(o, x, k, ia);
  for (int i = 1; i <= c.nst; ++i) int_nebrop(o, x, k, i);
  adjust_like_tovinp(o, x, k, 3 - ia);
  adjustp_wi(o, x, k, 3 - ia);
}

namespace {

// s(v, old): v with the sign of old (0 counts as positive).
double with_sign(double v, double old) { return old >= 0 ? v : -v; }

void normal_group(sim_utils::array2d<double>& k, const sim_utils::bounded_array<int>& form, int n,
                  sim_utils::array2d<real_8>& kp) {
  for (int i = 1; i <= n; ++i) {
    const double kx = k(1, i), ky = k(2, i), kz = k(3, i);
    int c = 0;
    double v = 0;
    switch (form(i)) {
      case 1: case 4: case 7: case 10: c = 2, v = with_sign(std::sqrt(kx * kx + kz * kz), ky); break;
      case 2: case 5: case 8: case 11: c = 3, v = with_sign(std::sqrt(kx * kx + ky * ky), kz); break;
      case 3: case 6: case 9: case 12: c = 1, v = with_sign(std::sqrt(ky * ky + kz * kz), kx); break;
      default: unknown_form("k_normal");
    }
    k(c, i) = v;
    polymorphic_taylor::dequaldacon(kp(c, i), v);
  }
}

}  // namespace

void k_normal(nebro& mag, nebrop& magp) {
  undu_r& w = *mag.w;
  undu_p& wp = *magp.w;
  normal_group(w.k, w.form, w.n ? *w.n : 0, wp.k);
  normal_group(w.ke, w.forme, w.ne ? *w.ne : 0, wp.ke);
}

void eval_thin_q(const nebro& o, double& q, int& nst) {
  nst = *o.n_min_steps;
  q = 0;
  const undu_r& w = *o.w;
  const int n = w.n ? *w.n : 0;
  for (int i = 1; i <= n; ++i) {
    const double kx = w.k(1, i), ky = w.k(2, i), kz = w.k(3, i), a = w.a(i);
    q += 0.5 * (kx * kx + ky * ky) * a * a / kz;
  }
}

}  // namespace vok::nebro_wiggler
