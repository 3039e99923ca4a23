// Conversions between the complex layer and the real Taylor layer. One frame
// serves the four series conversions: the source's terms are walked once and
// written straight into the target's coefficients, so a conversion costs one
// step per stored term.

#include "vok/complex/c_tpsa_conversions.hpp"

#include <algorithm>
#include <array>
#include <complex>
#include <span>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_access.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/da/dabnew_access.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace rd = vok::dabnew;
namespace pc = vok::precision_constants;
namespace ct = vok::complex_taylor;

constexpr int max_vars = 100;
using exponents = std::array<int, max_vars>;

// Whether a term fits a layer of nv variables and order no.
bool fits(const exponents& e, int layer_nv, int layer_no) {
  int order = 0;
  for (int k = 0; k < max_vars; ++k) {
    if (e[static_cast<std::size_t>(k)] > 0 && k >= layer_nv) return false;
    order += e[static_cast<std::size_t>(k)];
  }
  return order <= layer_no;
}

// --- the two layers as sources and targets ---

struct complex_series {
  int h;
  static void guard() { c_check_snake(); }
  static int layer_nv() { return c_tpsa::nv; }
  static int layer_no() { return c_tpsa::no; }
  template <class F>
  void walk(F f) const {
    int count = 0;
    cplx c{0.0, 0.0};
    cd::c_dacycle(h, 0, c, count);
    exponents e{};
    for (int k = 1; k <= count; ++k) {
      int m = 0;
      cd::c_dacycle(h, k, c, m, e);
      if (c != cplx{0.0, 0.0}) f(e, c);
    }
  }
  void zero() const { cd::c_dacon(h, cplx{0.0, 0.0}); }
  void add(const exponents& e, cplx c) const {
    cplx old{0.0, 0.0};
    cd::c_dapek(h, e, old);
    cd::c_dapok(h, e, old + c);
  }
};

struct real_series {
  int h;
  static int layer_nv() { return tpsa::nv; }
  static int layer_no() { return tpsa::no; }
  // f(e, c) for every stored term, c times `unit`.
  template <class F>
  void walk(F f, cplx unit) const {
    int count = 0;
    double v = 0.0;
    rd::dacycle(h, 0, v, count);
    exponents e{};
    for (int k = 1; k <= count; ++k) {
      int m = 0;
      rd::dacycle(h, k, v, m, e);
      if (v != 0.0) f(e, v * unit);
    }
  }
  void zero() const { rd::dacon(h, 0.0); }
  void add(const exponents& e, double c) const {
    double old = 0.0;
    rd::dapek(h, e, old);
    rd::dapok(h, e, old + c);
  }
};

struct real_source {
  const tpsa::taylor& t;
  static void guard() { tpsa::check_snake(); }
  static int layer_nv() { return tpsa::nv; }
  int handle() const { return t.i; }
  template <class F>
  void walk(F f) const {
    real_series{t.i}.walk(f, cplx{1.0, 0.0});
  }
};

struct pair_source {
  const ct::complextaylor& p;
  static void guard() { tpsa::check_snake(); }
  int handle() const { return p.r.i; }
  template <class F>
  void walk(F f) const {
    real_series{p.r.i}.walk(f, cplx{1.0, 0.0});
    real_series{p.i.i}.walk(f, cplx{0.0, 1.0});
  }
};

struct complex_source {
  const c_taylor& t;
  static void guard() { c_check_snake(); }
  int handle() const { return t.i; }
  template <class F>
  void walk(F f) const {
    complex_series{t.i}.walk(f);
  }
};

struct complex_target {
  c_taylor& t;
  int handle() const { return t.i; }
  void zero() const { complex_series{t.i}.zero(); }
  bool fits_term(const exponents& e) const { return fits(e, c_tpsa::nv, c_tpsa::no); }
  void add(const exponents& e, cplx c) const { complex_series{t.i}.add(e, c); }
};

struct real_target {
  tpsa::taylor& t;
  int handle() const { return t.i; }
  void zero() const { real_series{t.i}.zero(); }
  bool fits_term(const exponents& e) const { return fits(e, tpsa::nv, tpsa::no); }
  void add(const exponents& e, cplx c) const { real_series{t.i}.add(e, c.real()); }
};

struct pair_target {
  ct::complextaylor& p;
  int handle() const { return p.r.i; }
  void zero() const {
    real_series{p.r.i}.zero();
    real_series{p.i.i}.zero();
  }
  bool fits_term(const exponents& e) const { return fits(e, tpsa::nv, tpsa::no); }
  void add(const exponents& e, cplx c) const {
    if (c.real() != 0.0) real_series{p.r.i}.add(e, c.real());
    if (c.imag() != 0.0) real_series{p.i.i}.add(e, c.imag());
  }
};

// Flag, guard, handles, zero, walk: the frame of the four series conversions.
template <class Source, class Target>
void convert(const Source& source, const Target& target) {
  if (!cd::c_stable_da) return;
  Source::guard();
  const bool no_target = target.handle() == 0;
  const bool no_source = source.handle() == 0;
  if (no_target) c_crap1("EQUAL 1 in tpsa");
  if (no_source) c_crap1("EQUAL 2");
  if (no_target || no_source) return;
  target.zero();
  source.walk([&](const exponents& e, cplx c) {
    if (target.fits_term(e)) target.add(e, c);
  });
}

int real_nd2() {
  std::array<int, 4> sizes{};
  std::array<int, 4> coast{};
  lielib_kolp_vimo::liepeek(sizes, coast);
  return sizes[3];
}

// The real layer's nd2, reported when it is not the complex side's count;
// the number of components both sides have.
int common_count(std::string_view message, int n) {
  const int nd2_real = real_nd2();
  if (nd2_real != n) {
    record_io::write_record(record_io::stdout_unit,
                            record_io::list_directed_line({std::string(message), nd2_real, n}));
  }
  return std::clamp(std::min({nd2_real, n, 8}), 0, 8);
}

void unit_directions(c_ray& r) {
  r.s1 = {};
  r.s2 = {};
  r.s3 = {};
  r.s1[1] = 1.0;
  r.s2[2] = 1.0;
  r.s3[3] = 1.0;
}

std::size_t ray_length(std::size_t size) { return std::min<std::size_t>(size, max_vars); }

}  // namespace

void equalc_t(c_taylor& t, const tpsa::taylor& s) { convert(real_source{s}, complex_target{t}); }
void equalt_c(tpsa::taylor& t, const c_taylor& s) { convert(complex_source{s}, real_target{t}); }
void equalc_t_ct(c_taylor& t, const ct::complextaylor& s) { convert(pair_source{s}, complex_target{t}); }
void equalc_ct_c(ct::complextaylor& t, const c_taylor& s) { convert(complex_source{s}, pair_target{t}); }

void equalc_cmap_map(c_damap& t, const tpsalie::damap& s) {
  tpsa::check_snake();
  const int k = common_count("Error in equalc_cmap_map", t.n);
  for (int i = 1; i <= k; ++i) equalc_t(t.v[i], s.component[static_cast<std::size_t>(i)]);
}

void equalc_cvec_vec(c_vector_field& t, const tpsalie::vecfield& s) {
  tpsa::check_snake();
  const int k = common_count("Error in equalc_cmap_map", t.n);
  for (int i = 1; i <= k; ++i) equalc_t(t.v[i], s.component[static_cast<std::size_t>(i)]);
}

void equalc_map_cmap(tpsalie::damap& t, const c_damap& s) {
  c_check_snake();
  // The engine down: the real map keeps what it holds.
  if (!cd::c_stable_da) return;
  const int k = common_count("Error in equalc_map_cmap", s.n);
  for (int i = 1; i <= k; ++i) equalt_c(t.component[static_cast<std::size_t>(i)], s.v[i]);
}

void c_dpekmap(std::span<cplx> a, const c_damap& m) {
  if (!cd::c_stable_da) return;
  c_check_snake();
  static constexpr exponents zero{};
  const int k = std::min({m.n, max_vars, static_cast<int>(std::min<std::size_t>(a.size(), max_vars))});
  for (int i = 1; i <= k; ++i) cd::c_dapek(m.v[i].i, zero, a[static_cast<std::size_t>(i - 1)]);
}

void c_dpokmap(c_damap& m, std::span<const cplx> a) {
  if (!cd::c_stable_da) return;
  if (m.v[1].i == 0) {
    c_crap1("DPOKMAP 1");
    return;
  }
  static constexpr exponents zero{};
  const int k = std::min({m.n, max_vars, static_cast<int>(std::min<std::size_t>(a.size(), max_vars))});
  for (int i = 1; i <= k; ++i) cd::c_dapok(m.v[i].i, zero, a[static_cast<std::size_t>(i - 1)]);
}

void equalc_ray_ray(c_ray& t, const c_ray& s) {
  t.x = s.x;
  t.s1 = s.s1;
  t.s2 = s.s2;
  t.s3 = s.s3;
  t.n = s.n;
  t.x0 = s.x0;
  if (pc::stable_da) t.q = s.q;
}

void equalc_ray_r6(c_ray& t, std::span<const cplx> a) {
  if (!cd::c_stable_da) return;
  const std::size_t l = ray_length(a.size());
  t.x = {};
  t.x0 = {};
  for (std::size_t k = 0; k < l; ++k) t.x[k + 1] = a[k];
  unit_directions(t);
  t.n = static_cast<int>(l);
}

void equalc_ray_r6r(c_ray& t, std::span<const double> a) {
  if (!cd::c_stable_da) return;
  const std::size_t l = ray_length(a.size());
  t.x = {};
  for (std::size_t k = 0; k < l; ++k) t.x[k + 1] = cplx{a[k], 0.0};
  unit_directions(t);
  t.n = static_cast<int>(l);
}

void equalc_r6_ray(std::span<cplx> a, const c_ray& r) {
  if (!cd::c_stable_da) return;
  const std::size_t l = ray_length(a.size());
  for (std::size_t k = 0; k < l; ++k) a[k] = r.x[k + 1];
}

}  // namespace vok::c_tpsa
