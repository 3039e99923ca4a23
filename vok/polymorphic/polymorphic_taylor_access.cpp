// The polymorphic real: knobs, morphing, coefficient access, and the
// assignments to and from numbers, taylor series and arrays.

#include <algorithm>

#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/polymorphic_taylor_impl.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"
#include "vok/taylor/tpsalie_analysis_normal.hpp"

namespace vok::polymorphic_taylor {

namespace pc = vok::precision_constants;
namespace df = vok::definition;

namespace {

using detail::open_result;
using detail::put;
using detail::show;
using detail::take_vector;
using detail::trouble;

// The read of a series or knob closes a scratch result handed in as source.
// False (target left alone) for an unset source, and for a series while the
// stability flag is down.
bool read_kind(const real_8& s, std::string_view routine) {
  if (s.kind == 2 && !pc::stable_da) return false;
  if (s.kind == 2 || s.kind == 3) {
    tpsa::check_snake();
    return true;
  }
  if (s.kind == 1) return true;
  trouble(routine);
  return false;
}

double constant_part(const real_8& s) { return s.kind == 2 ? tpsa::getchar(s.t, "0") : s.r; }

// A read into a series target: the source's series, a knob's series form
// while knobs are on, else its value.
template <class Series, class Number>
void read_series(const real_8& s, std::string_view routine, Series series, Number number) {
  if (!read_kind(s, routine)) return;
  if (s.kind == 2) {
    series(s.t);
  } else if (s.kind == 3 && df::knob) {
    varfk1(s);
    series(df::varf1);
  } else {
    number(s.r);
  }
}

enum class out_of_range { message, stop_779, stop_776 };

// The three steps shared by the number assignments.
void number_into(real_8& x, double v, std::string_view knob_message, out_of_range bad) {
  if (x.kind == 3) {
    if (df::setknob) {
      x.r = v;
      return;
    }
    show(knob_message);
  }
  if (x.kind != 0) {
    x.r = v;
    if (x.kind != 1 && x.kind != 3) x.kind = 1;
    return;
  }
  if (x.i == 0) {
    x.r = v;
    x.kind = 1;
  } else if (x.i >= 1 && x.i <= nv) {
    if (!pc::stable_da) return;
    // A held vector is reused rather than dropped.
    take_vector(x);
    tpsa::equal(x.t, tpsa::varf001(v, x.s, x.i));
    x.kind = 2;
  } else if (bad == out_of_range::message) {
    show("trouble in Dequaldacon in Real_polymorph");
  } else {
    vok_stop("", bad == out_of_range::stop_779 ? 779 : 776);
  }
}

// The working series of getcharnd2 and getintnd2, handed the series routine.
template <class Extract>
real_8 parameter_part(const real_8& x, Extract extract) {
  real_8 r;
  int l0 = 0;
  if (!open_result(r, l0)) return r;
  tpsa::taylor w;
  tpsa::allocda(w);
  taylorequal(w, x);
  tpsa::equal(w, extract(w));
  tpsa::equal(r.t, w);
  tpsa::killda(w);
  df::master = l0;
  return r;
}

}  // namespace

// --- knobs, morphing and coefficient access ----------------------------------

void make_it_knobr(real_8& x, int i, std::optional<double> s) {
  if (i == 0) return;
  x.s = s.value_or(1.0);
  x.i = i;
  x.kind = 3;
}

void kill_knobr(real_8& x) {
  x.s = 1;
  x.i = 0;
  x.kind = 1;
}

real_8 polymorpht(tpsa::taylor t) {
  real_8 r;
  int l0 = 0;
  if (!open_result(r, l0)) return r;
  tpsa::equal(r.t, t);
  df::master = l0;
  return r;
}

double getchar(const real_8& x, std::string_view e) { return x.kind == 2 ? tpsa::getchar(x.t, e) : 0.0; }

double getint(const real_8& x, std::span<const int> j) {
  if (x.kind == 2) return tpsa::getint(x.t, j);
  if (x.kind == 1) return std::all_of(j.begin(), j.end(), [](int v) { return v == 0; }) ? x.r : 0.0;
  return 0.0;
}

real_8 getcharnd2(const real_8& x, std::string_view e) {
  return parameter_part(x, [e](tpsa::taylor w) { return tpsa::getcharnd2(w, e); });
}

real_8 getintnd2(const real_8& x, std::span<const int> j) {
  return parameter_part(x, [j](tpsa::taylor w) { return tpsa::getintnd2(w, j); });
}

real_8 getorder(const real_8& x, int n) {
  real_8 r;
  int l0 = 0;
  const bool series = open_result(r, l0);
  if (x.kind == 2) {
    if (series) tpsa::equal(r.t, tpsa::getorder(x.t, n));
  } else {
    r.kind = 1;
    r.r = n == 0 ? x.r : 0.0;
  }
  df::master = l0;
  return r;
}

real_8 cutorder(const real_8& x, int n) {
  real_8 r;
  int l0 = 0;
  const bool series = open_result(r, l0);
  r.r = 0;
  r.kind = 1;
  if (x.kind == 2) {
    r.kind = 2;
    if (series) tpsa::equal(r.t, tpsa::cutorder(x.t, n));
  } else if (x.kind == 1 && n > 0) {
    r.r = x.r;
  }
  df::master = l0;
  return r;
}

// --- conversions ---------------------------------------------------------------

void realequal(double& r, const real_8& s) {
  if (read_kind(s, " trouble in realEQUAL ")) r = constant_part(s);
}

void singleequal(float& r, const real_8& s) {
  if (read_kind(s, " trouble in realEQUAL ")) r = static_cast<float>(constant_part(s));
}

void complexreal_8(std::complex<double>& c, const real_8& s) {
  if (read_kind(s, " trouble in complexreal_8 ")) c = {constant_part(s), 0.0};
}

void taylorequal(tpsa::taylor& t, const real_8& s) {
  read_series(
      s, " trouble in taylorEQUAL ", [&t](const tpsa::taylor& x) { tpsa::equal(t, x); },
      [&t](double r) { tpsa::dequaldacon(t, r); });
}

void dequaldacon(real_8& x, double v) {
  number_into(x, v, "Forbidden in Dequaldacon: s2 is a knob ", out_of_range::message);
}

void equaldacon(real_8& x, float v) {
  if (tpsa::real_warning) tpsa::real_stop();
  number_into(x, v, "Forbidden in equaldacon: s2 is a knob ", out_of_range::stop_779);
}

void iequaldacon(real_8& x, int v) {
  number_into(x, v, "Forbidden in iequaldacon: s2 is a knob ", out_of_range::stop_776);
}

void mequaldacon(std::span<real_8> a, double v) {
  for (real_8& x : a) dequaldacon(x, v);
}

void iequaldaconn(std::span<real_8> a, int n) {
  const std::size_t m = n < 1 ? 0 : std::min(a.size(), static_cast<std::size_t>(n));
  for (std::size_t j = 0; j < m; ++j) {
    real_8& x = a[j];
    if (x.alloc) tpsa::killda(x.t);
    x.alloc = false;
    x.kind = 0;
    x.r = 0;
    x.i = static_cast<int>(j) + 1;
  }
}

void equaltaylor(real_8& x, const tpsa::taylor& t) {
  if (x.kind == 3 && !df::setknob) show("Forbidden in EQUALtaylor: s2 is a knob ");
  tpsa::check_snake();
  if (!pc::stable_da) return;
  if (x.kind == 3) {
    x.r = tpsa::getchar(t, "0");
    return;
  }
  take_vector(x);
  tpsa::equal(x.t, t);
  x.kind = 2;
}

void equal1d(std::span<real_8> s1, std::span<const real_8> s2) {
  const std::size_t n = std::min(s1.size(), s2.size());
  for (std::size_t k = 0; k < n; ++k) equal(s1[k], s2[k]);
}

void univreal_8(tpsa::universal_taylor& u, const real_8& s) {
  read_series(
      s, " trouble in univreal_8 ", [&u](const tpsa::taylor& x) { tpsa::fill_uni(u, x); },
      [&u](double r) { tpsa::fill_uni_r(u, r); });
}

void real_8univ(real_8& x, const tpsa::universal_taylor& u) {
  if (x.kind == 3) show("Forbidden in real_8univ: s2 is a knob ");
  if (!pc::stable_da) return;
  take_vector(x);
  tpsa::refill_uni(x.t, u);
  x.kind = 2;
}

void mapreal_8(tpsalie::damap& m, std::span<const real_8> s) {
  tpsa::check_snake();
  const std::size_t n = std::min(s.size(), static_cast<std::size_t>(std::max(nd2, 0)));
  for (std::size_t k = 0; k < n; ++k) taylorequal(m.component[k + 1], s[k]);
}

void real_8map(std::span<real_8> s, const tpsalie::damap& m) {
  tpsa::check_snake();
  const std::size_t n = std::min(s.size(), static_cast<std::size_t>(std::max(nd2, 0)));
  for (std::size_t k = 0; k < n; ++k) equaltaylor(s[k], m.component[k + 1]);
}

void normal_p(tpsalie_analysis::normalform& nf, std::span<const real_8> s) {
  tpsalie::damap w;
  tpsalie::allocmap(w);
  mapreal_8(w, s);
  tpsalie_analysis::normalmap(nf, w);
  tpsalie::killmap(w);
}

void clean_real_8(const real_8& x, real_8& y, double prec) {
  real_8 w;
  a_opt(w);
  equal(w, x);
  switch (x.kind) {
    case 1:
      if (std::abs(w.r) < prec) w.r = 0;
      break;
    case 2:
      if (pc::stable_da) tpsa::clean_taylor(w.t, w.t, prec);
      break;
    case 3:
      put({" cannot clean a knob "});
      k_opt(w);
      vok_stop("", 601);
    default:
      trouble(" trouble in clean_real_8 ");
      break;
  }
  equal(y, w);
  k_opt(w);
}

void flip_real_8(const real_8& x, real_8& y, int i) {
  if (x.kind != 2) return;
  equal(y, x);
  if (y.kind == 2 && pc::stable_da) tpsalie::flip_taylor(x.t, y.t, i);
}

}  // namespace vok::polymorphic_taylor
