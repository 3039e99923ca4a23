// The logarithm of an orbital map: the field whose exponential is the map,
// by additive corrections and then Campbell-Baker-Hausdorff corrections,
// optionally walking from the linear part to the whole map.

#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace df = vok::definition;
namespace pc = vok::precision_constants;

constexpr int max_vars = 100;
constexpr int max_iterations = 1000;

bool stable() { return cd::c_stable_da; }

bool extra_order_cut() { return complex_extra_order == 1 && special_extra_order_1; }

bool progress() { return pc::lielib_print[3] == 1; }

void print(const std::string& line) { record_io::write_record(record_io::stdout_unit, line); }

int count_of(int n) { return std::clamp(n, 0, max_vars); }

double abs_of(const c_taylor& t) {
  double r = 0.0;
  cd::c_daabs(t.i, r);
  return r;
}

double norm_of_components(const std::array<c_taylor, 101>& v, int n) {
  double s = 0.0;
  for (int i = 1; i <= count_of(n); ++i) s += abs_of(v[static_cast<std::size_t>(i)]);
  return s;
}

// a.v(i) = a.v(i) + f b.v(i).
void add_scaled(c_vector_field& a, double f, const c_vector_field& b, int n) {
  for (int i = 1; i <= count_of(n); ++i) equal(a.v[i], add(a.v[i], dscmul(f, b.v[i])));
}

struct work_set {
  work_map m;
  work_map r;
  work_map id;
  work_field y;
  work_field a;
  work_field d;
  work_field e;
  work_field f;
  work_field g;
  explicit work_set(int n) : m(n), r(n), id(n), y(n), a(n), d(n), e(n), f(n), g(n) {
    c_identityequalmap(id.m, 1);
    for (c_vector_field* w : {&y.f, &a.f, &d.f, &e.f, &f.f, &g.f}) c_identityequalvec(*w, 0);
  }
};

// Y = exp(-h) M - id, as a field.
void residual(work_set& w, const c_vector_field& h, int n) {
  c_equalmap(w.r.m, c_expflo_map(unarysub_vec(h), w.m.m));
  for (int i = 1; i <= count_of(n); ++i) equal(w.y.f.v[i], w.r.m.v[i] - w.id.m.v[i]);
}

// The Campbell-Baker-Hausdorff correction from the residual y (in w.y),
// left in w.y.
void cbh_correction(work_set& w, const c_vector_field& h, int n) {
  c_vector_field& y = w.y.f;
  for (int i = 1; i <= count_of(n); ++i) equal(w.d.f.v[i], dscmul(-0.5, c_bra_v_ct(y, y.v[i])));
  for (int i = 1; i <= count_of(n); ++i)
    equal(w.e.f.v[i], add(dscmul(-0.5, c_bra_v_ct(w.d.f, y.v[i])), dscmul(-1.0 / 6.0, c_bra_v_ct(y, w.d.f.v[i]))));
  for (int i = 1; i <= count_of(n); ++i) equal(y.v[i], add(add(y.v[i], w.d.f.v[i]), w.e.f.v[i]));
  c_equalvec(w.a.f, liebra(h, y));
  c_equalvec(w.d.f, liebra(h, w.a.f));
  c_equalvec(w.e.f, liebra(y, w.a.f));
  for (int i = 1; i <= count_of(n); ++i)
    equal(y.v[i], add(add(y.v[i], dscmul(0.5, w.a.f.v[i])), dscmul(1.0 / 12.0, w.d.f.v[i] - w.e.f.v[i])));
  c_equalvec(w.f.f, liebra(y, w.d.f));
  add_scaled(y, -1.0 / 24.0, w.f.f, n);
  if (!extra_terms_log) return;
  c_equalvec(w.f.f, liebra(h, w.d.f));
  c_equalvec(w.g.f, liebra(h, w.f.f));
  add_scaled(y, -1.0 / 720.0, w.g.f, n);
  c_equalvec(w.g.f, liebra(y, w.f.f));
  add_scaled(y, 1.0 / 360.0, w.g.f, n);
  c_equalvec(w.f.f, liebra(y, w.d.f));
  c_equalvec(w.g.f, liebra(h, w.f.f));
  add_scaled(y, -1.0 / 120.0, w.g.f, n);
  c_equalvec(w.f.f, liebra(h, w.e.f));
  c_equalvec(w.g.f, liebra(y, w.f.f));
  add_scaled(y, 1.0 / 120.0, w.g.f, n);
  c_equalvec(w.f.f, liebra(y, w.e.f));
  c_equalvec(w.g.f, liebra(h, w.f.f));
  add_scaled(y, -1.0 / 360.0, w.g.f, n);
  c_equalvec(w.g.f, liebra(y, w.f.f));
  add_scaled(y, 1.0 / 720.0, w.g.f, n);
}

void unstable_exit() {
  print(record_io::list_directed_line({" unstable in map logarithm "}));
  pc::check_stable = false;
}

// Returns the last iteration counter, or nullopt after the unstable exit.
std::optional<int> converge(work_set& w, c_vector_field& h, int n, double eps, double xnorm1) {
  double previous = 1e4;
  double smallest = 1e36;
  bool below = false;
  int it = 1;
  if (!pc::check_stable) {
    unstable_exit();
    return std::nullopt;
  }
  for (;;) {
    if (!stable()) {
      unstable_exit();
      return std::nullopt;
    }
    residual(w, h, n);
    if (eps <= previous) {
      // The additive step: the correction is the residual itself.
    } else {
      if (progress())
        print(record_io::format_line("(a28,i4,2(1x,g21.14))", {" Norm of   CBH  iteration # ", it, previous, eps}));
      cbh_correction(w, h, n);
    }
    for (int i = 1; i <= count_of(n); ++i) equal(h.v[i], add(w.y.f.v[i], h.v[i]));
    const double x = norm_of_components(w.y.f.v, n) / xnorm1;
    if (x >= eps && progress())
      print(record_io::format_line("(a28,i4,2(1x,g21.14))", {" Norm of linear iteration # ", it, x, eps}));
    if (x < eps || below) {
      below = true;
      if (x >= smallest) break;
      smallest = x;
    }
    previous = x;
    ++it;
    if (it > max_iterations) {
      print(record_io::list_directed_line({" map logarithm: no convergence in", max_iterations, "iterations "}));
      break;
    }
    if (!pc::check_stable) {
      unstable_exit();
      return std::nullopt;
    }
  }
  return it;
}

int fixed_count(work_set& w, c_vector_field& h, int n, double eps, double xnorm1) {
  const int m = static_cast<int>(std::round(std::abs(eps))) - 1;
  int it = 1;
  for (; it <= m; ++it) {
    if (progress())
      print(record_io::format_line("(a20,g21.14)", {" norm of correction ", norm_of_components(w.y.f.v, n) / xnorm1}));
    residual(w, h, n);
    for (int i = 1; i <= count_of(n); ++i) equal(h.v[i], add(w.y.f.v[i], h.v[i]));
  }
  return it;
}

}  // namespace

void c_flofacg(const c_damap& xy, c_vector_field& h, std::optional<double> epsone, std::optional<int> k) {
  if (!stable()) return;
  const int l0 = df::c_master;
  const int n = xy.n;
  const int steps = k.value_or(1);
  if (steps <= 0) return;
  work_set w(n);
  work_map linear(n);
  c_equalmap(linear.m, getordermap(xy, 1));
  work_taylor t;
  for (int s = 1; s <= steps; ++s) {
    for (int i = 1; i <= count_of(n); ++i) {
      cd::c_dasub(xy.v[i].i, linear.m.v[i].i, t.t.i);
      cd::c_dacmu(t.t.i, cplx{static_cast<double>(s), 0.0}, t.t.i);
      cd::c_dacdi(t.t.i, cplx{static_cast<double>(steps), 0.0}, t.t.i);
      cd::c_daadd(linear.m.v[i].i, t.t.i, w.m.m.v[i].i);
    }
    const double xnorm1 = norm_of_components(w.m.m.v, n);
    const double eps = epsone.value_or(xnorm1 / epso_factor);
    if (progress()) print(record_io::list_directed_line({"epsone,xnorm1 ", eps, xnorm1}));
    std::optional<int> it;
    if (eps > 0)
      it = converge(w, h, n, eps, xnorm1);
    else
      it = fixed_count(w, h, n, eps, xnorm1);
    if (!it) break;
    if (progress()) print(record_io::format_line("(a11,i4)", {" iteration ", *it - 1}));
  }
  df::c_master = l0;
}

c_vector_field c_logf(const c_damap& xy, const c_vector_field* h0, std::optional<double> epsone,
                      std::optional<int> k, std::optional<bool> keep) {
  c_vector_field r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  work_map t(xy.n);
  c_equalmap(t.m, xy);
  if (!keep.value_or(false)) {
    static constexpr std::array<int, 100> zero{};
    for (int i = 1; i <= count_of(xy.n); ++i) {
      cplx c{0.0, 0.0};
      cd::c_dapek(t.m.v[i].i, zero, c);
      cd::c_dacsu(t.m.v[i].i, c, t.m.v[i].i);
    }
  }
  r.n = xy.n;
  c_ass_vector_field(r);
  c_identityequalvec(r, 0);
  if (h0 != nullptr) c_equalvec(r, *h0);
  c_flofacg(t.m, r, epsone, k);
  if (extra_order_cut()) c_equalvec(r, cutordervec(r, no));
  df::c_master = l0;
  return r;
}

}  // namespace vok::c_tpsa
