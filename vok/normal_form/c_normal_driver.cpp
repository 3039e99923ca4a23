// The normal-form driver: orbit order by order in the phasor basis, then the
// spin, then the full normalising map and its canonisation.

#include <cmath>
#include <complex>
#include <numeric>
#include <numbers>
#include <string>
#include <vector>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_kernel.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_spin_direction.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_access.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/normal_form/c_normal.hpp"
#include "vok/normal_form/c_tpsa_envelopes.hpp"

namespace vok::c_tpsa {

namespace {

namespace pc = vok::precision_constants;
constexpr double twopi = 2 * std::numbers::pi;
const std::string banner = " **************************************** ";
const std::string spin_banner = " $$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$ ";

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// The four text files of the normal form, open while the record lives.
struct text_files {
  bool on = false;
  int kernel = 0, distortion = 0, kernel_spin = 0, distortion_spin = 0;
  text_files() {
    if (pc::lielib_print[13] == 0) return;
    on = true;
    file_handler::kanalnummer(kernel, "kernel.txt");
    file_handler::kanalnummer(distortion, "distortion.txt");
    file_handler::kanalnummer(kernel_spin, "kernel_spin.txt");
    file_handler::kanalnummer(distortion_spin, "distortion_spin.txt");
  }
  ~text_files() {
    if (!on) return;
    for (const int u : {kernel, distortion, kernel_spin, distortion_spin}) record_io::close_unit(u);
  }
  text_files(const text_files&) = delete;
  text_files& operator=(const text_files&) = delete;
};

void put(int unit, std::initializer_list<record_io::item> items) {
  record_io::write_record(unit, record_io::list_directed_line(items));
}

// Entries 1..nd2 of an exponent row, six a line.
void put_row(int unit, std::span<const int> j) {
  std::string line;
  for (int i = 1; i <= nd2; ++i) {
    const std::string v = std::to_string(j[ux(i - 1)]);
    line += ' ' + std::string(v.size() < 4 ? 4 - v.size() : 0, ' ') + v;
    if (i % 6 == 0 || i == nd2) {
      record_io::write_record(unit, line);
      line.clear();
    }
  }
}

// qphase is false while the driver canonises, true afterwards.
struct qphase_off {
  qphase_off() { qphase = false; }
  ~qphase_off() { qphase = true; }
  qphase_off(const qphase_off&) = delete;
  qphase_off& operator=(const qphase_off&) = delete;
};

struct local_map {
  c_damap m;
  explicit local_map(int n = 0) {
    m.n = n;
    alloc_c_damap(m);
  }
  ~local_map() { kill_c_damap(m); }
  local_map(const local_map&) = delete;
  local_map& operator=(const local_map&) = delete;
};

// Each component exactly its own variable.
bool identity_map(const c_damap& m) {
  for (int i = 1; i <= m.n; ++i) {
    const c_taylor& v = m.v[ux(i)];
    std::array<int, 100> e{};
    e[ux(i - 1)] = 1;
    cplx c{0.0, 0.0};
    c_dabnew::c_dapek(v.i, e, c);
    if (term_count(v) != 1 || c != cplx{1.0, 0.0}) return false;
  }
  return true;
}

template <class F>
void for_terms(const c_taylor& s, F&& visit) {
  std::array<int, 100> e{};
  std::span<int> ev(e);
  cplx c{0.0, 0.0};
  int k = 1;
  c_cycle(s, k, &c, &ev);
  while (k != 0) {
    visit(c, std::span<int>(e.data(), ux(nv)));
    c_cycle(s, k, &c, &ev);
  }
}

// The inverse linear part in the phasor basis is diagonal for oscillating
// planes: composing with it scales each term by the powers of the diagonal,
// without forming the monomials of a linear map.
struct diagonal_powers {
  std::vector<std::vector<cplx>> pw;  // pw[v][e] = d_v^e
  int n = 0;
};
thread_local const diagonal_powers* active_powers = nullptr;

cplx diagonal_factor(std::span<const int> j) {
  cplx f{1.0, 0.0};
  for (int v = 1; v <= active_powers->n; ++v) {
    const int e = j[ux(v - 1)];
    if (e != 0) f *= active_powers->pw[ux(v)][ux(e)];
  }
  return f;
}

// True, with the powers of the diagonal, when every component is its own
// variable times a number, up to other terms of rounding size (what is left
// of the phasor basis change).
bool diagonal_map(const c_damap& m, diagonal_powers& d) {
  if (m.n != nv) return false;
  d.n = m.n;
  d.pw.assign(ux(m.n) + 1, {});
  for (int i = 1; i <= m.n; ++i) {
    std::array<int, 100> e{};
    e[ux(i - 1)] = 1;
    cplx c{0.0, 0.0};
    c_dabnew::c_dapek(m.v[ux(i)].i, e, c);
    if (c == cplx{0.0, 0.0}) return false;
    bool clean = true;
    for_terms(m.v[ux(i)], [&](cplx a, std::span<int> j) {
      if (j[ux(i - 1)] == 1 && std::accumulate(j.begin(), j.end(), 0) == 1) return;
      if (std::abs(a) > 1e-12 * std::abs(c)) clean = false;
    });
    if (!clean) return false;
    auto& p = d.pw[ux(i)];
    p.assign(ux(no) + 1, cplx{1.0, 0.0});
    for (int k = 1; k <= no; ++k) p[ux(k)] = p[ux(k - 1)] * c;
  }
  return true;
}

// r = m o diag, orbital components only; the spin parts of r are the unit.
void compose_diagonal(const c_damap& m, const diagonal_powers& d, c_damap& r) {
  c_identityequalmap(r, 1);
  active_powers = &d;
  for (int k = 1; k <= std::min(m.n, r.n); ++k) c_cfu000(m.v[ux(k)], diagonal_factor, r.v[ux(k)]);
  active_powers = nullptr;
}

// Spin parts without orbital terms are left alone by orbital similarities.
bool constant_spin(const c_damap& m) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      if (!constant_only(m.s.s[ux(i)][ux(j)])) return false;
  for (std::size_t c = 0; c < 4; ++c)
    if (!constant_only(m.q.x[c])) return false;
  return true;
}

// From order residual_order() on, a generator g and the kernel field K of
// the order act on a map that is the identity below that order, and every
// nested bracket of two of them lies beyond no: the map is carried as the
// residual R = (w o l) o X^-1, X the flows of the lower kernel orders, and
// the similarity of w by exp(g) becomes R <- exp(-g) o R o exp(G) o exp(-K),
// G the field g pushed forward by L and then by X. With h, b of order k or
// more, exp(h) = I + h + L_h h / 2 and (I + a) o (I + b) = I + a + b + L_b a
// up to order 3k - 2; from late_order() on, where even one bracket lies
// beyond no, the compositions are sums.
int residual_order() { return (no + 2) / 3 + 1; }
int late_order() { return (no + 1) / 2 + 1; }

// kernel.n lowered for a scope: only kernel orders whose brackets with a
// field of order k stay within no act on it.
struct kernel_orders {
  c_factored_lie& kernel;
  int saved;
  kernel_orders(c_factored_lie& k, int n) : kernel(k), saved(k.n) { kernel.n = std::min(n, saved); }
  ~kernel_orders() { kernel.n = saved; }
  kernel_orders(const kernel_orders&) = delete;
  kernel_orders& operator=(const kernel_orders&) = delete;
};

void as_field(const c_damap& m, c_vector_field& f) {
  for (int a = 1; a <= m.n; ++a) equal(f.v[ux(a)], m.v[ux(a)]);
}

// e = exp(h) - I = h + L_h h / 2, h given as the components of a map.
void flow_part(const c_damap& h, c_damap& e) {
  work_field f(h.n);
  c_identityequalvec(f.f, 0);
  as_field(h, f.f);
  c_equalmap(e, c_bra_v_dm(f.f, h));
  for (int a = 1; a <= h.n; ++a) equal(e.v[ux(a)], h.v[ux(a)] + e.v[ux(a)] * 0.5);
}

void residual_update(int k, const c_vector_field& g, const c_vector_field& kf, const diagonal_powers& l_powers,
                     c_factored_lie& kernel, c_damap& r) {
  const int n = r.n;
  local_map gm(n), x(n), G(n);
  for (int a = 1; a <= n; ++a) equal(gm.m.v[ux(a)], g.v[ux(a)]);
  work_field gh(g.n);
  c_identityequalvec(gh.f, 0);
  active_powers = &l_powers;
  for (int a = 1; a <= n; ++a) {
    c_cfu000(g.v[ux(a)], diagonal_factor, gh.f.v[ux(a)]);
    equal(gh.f.v[ux(a)], gh.f.v[ux(a)] * (cplx{1.0, 0.0} / l_powers.pw[ux(a)][1]));
  }
  active_powers = nullptr;
  {
    const kernel_orders lower(kernel, std::min(k - 1, no - k + 1));
    c_equalmap(x.m, c_expflo_fac(kernel));
    // Without lower kernel orders X is the identity and G is g pushed by L.
    if (identity_map(x.m)) {
      for (int a = 1; a <= n; ++a) equal(G.m.v[ux(a)], gh.f.v[ux(a)]);
    } else {
      c_equalmap(G.m, c_bra_v_dm(gh.f, x.m));
      c_equalmap(G.m, c_expflo_fac_inv(kernel, &G.m));
    }
  }
  if (k >= late_order()) {
    for (int a = 1; a <= n; ++a) equal(r.v[ux(a)], r.v[ux(a)] - g.v[ux(a)] + G.m.v[ux(a)] - kf.v[ux(a)]);
    return;
  }
  local_map km(n), eg(n), eG(n), eK(n), t(n);
  for (int a = 1; a <= n; ++a) {
    equal(km.m.v[ux(a)], -kf.v[ux(a)]);
    equal(gm.m.v[ux(a)], -g.v[ux(a)]);
  }
  flow_part(G.m, eG.m);
  flow_part(km.m, eK.m);
  flow_part(gm.m, eg.m);
  work_field f(n);
  c_identityequalvec(f.f, 0);
  // a1 = exp(G) o exp(-K) - I
  as_field(eK.m, f.f);
  c_equalmap(t.m, c_bra_v_dm(f.f, eG.m));
  for (int a = 1; a <= n; ++a) equal(eK.m.v[ux(a)], eK.m.v[ux(a)] + eG.m.v[ux(a)] + t.m.v[ux(a)]);
  // R o (I + a1) = R + L_a1 R
  as_field(eK.m, f.f);
  c_equalmap(t.m, c_bra_v_dm(f.f, r));
  for (int a = 1; a <= n; ++a) equal(r.v[ux(a)], r.v[ux(a)] + t.m.v[ux(a)]);
  // exp(-g) o R = R + e + L_(R - I) e
  for (int a = 1; a <= n; ++a) equal(f.f.v[ux(a)], r.v[ux(a)] - c_dputint0r(1.0, a));
  c_equalmap(t.m, c_bra_v_dm(f.f, eg.m));
  for (int a = 1; a <= n; ++a) equal(r.v[ux(a)], r.v[ux(a)] + eg.m.v[ux(a)] + t.m.v[ux(a)]);
}

// The term of order d of exp(g) for g homogeneous of order 2 is
// L_g^(d-1) x / (d-1)!: exp(g) is exp(-g) with the even orders negated.
cplx even_order_sign(std::span<const int> j) { return std::accumulate(j.begin(), j.end(), 0) % 2 == 0 ? -1.0 : 1.0; }

// exp(-g) o w for w = L + N, L the diagonal linear part and N of order 2 or
// more: with e = exp(-g) - I, e o w = sum over multi-indices a of
// (d^a e)(L x) N^a / a!, and (d^a e)(L x) = L^-a d^a (e o L). Terms of n
// factors N start at order 2n, so only short products of derivatives of a
// series are formed, not the monomials of a dense map.
class left_flow {
public:
  left_flow(const c_damap& w, const diagonal_powers& l, int n) : w_(w), l_(l), n_(n) {}

  // r = flow o w, orbital components, flow = exp(-g); the rest of r is w's.
  void apply(const c_damap& flow, c_damap& r) {
    local_map e(n_);
    c_equalmap(e.m, flow);
    std::vector<work_taylor> d(ux(n_) + 1);
    active_powers = &l_;
    for (int a = 1; a <= n_; ++a) {
      equal(e.m.v[ux(a)], e.m.v[ux(a)] - c_dputint0r(1.0, a));
      c_cfu000(e.m.v[ux(a)], diagonal_factor, d[ux(a)].t);
    }
    active_powers = nullptr;
    local_map nl(n_);
    for (int a = 1; a <= n_; ++a) {
      c_taylor& v = nl.m.v[ux(a)];
      equal(v, w_.v[ux(a)]);
      c_dabnew::c_dacsu(v.i, getintmat(v, 0), v.i);
      equal(r.v[ux(a)], v + d[ux(a)].t);
      equal(v, v - cutorder(v, 2));
    }
    work_taylor one;
    c_dabnew::c_dacon(one.t.i, cplx{1.0, 0.0});
    terms(nl.m, 1, 0, 0, cplx{1.0, 0.0}, d, one.t, 1, r);
  }

private:
  // Adds the terms whose multi-index extends the current one (last variable
  // `last` taken `mult` times, factor c, derivatives d, product p) by one
  // factor of variable `first` or later.
  void terms(const c_damap& nl, int first, int last, int mult, cplx c, const std::vector<work_taylor>& d,
             const c_taylor& p, int factors, c_damap& r) {
    work_taylor q, t;
    std::vector<work_taylor> dn(ux(n_) + 1);
    for (int j = first; j <= n_; ++j) {
      if (term_count(nl.v[ux(j)]) == 0) continue;
      c_dabnew::c_damul(p.i, nl.v[ux(j)].i, q.t.i);
      if (term_count(q.t) == 0) continue;
      const int m = j == last ? mult + 1 : 1;
      const cplx cj = c / (static_cast<double>(m) * l_.pw[ux(j)][1]);
      bool any = false;
      // The product has order 2 * factors or more: higher orders of the
      // derivative fall beyond the truncation.
      for (int a = 1; a <= n_; ++a) {
        c_dabnew::c_dader(j, d[ux(a)].t.i, t.t.i);
        c_dabnew::c_datrunc(t.t.i, no - 2 * factors + 1, dn[ux(a)].t.i);
        if (term_count(dn[ux(a)].t) == 0) continue;
        any = true;
        c_dabnew::c_damul(dn[ux(a)].t.i, q.t.i, t.t.i);
        c_dabnew::dacma(r.v[ux(a)].i, t.t.i, cj, r.v[ux(a)].i);
      }
      if (any && 2 * (factors + 1) <= no) terms(nl, j, j, m, cj, dn, q.t, factors + 1, r);
    }
  }

  const c_damap& w_;
  const diagonal_powers& l_;
  int n_;
};

// w <- exp(-g) o w o exp(g) for a map whose linear part is diagonal; flow
// gets exp(-g). w o exp(g) is formed on the monomials of w, sparse still.
void order_two_similarity(const c_vector_field& g, const diagonal_powers& w_powers, c_damap& w, c_damap& flow) {
  c_equalmap(flow, c_expflo_map(unarysub_vec(g)));
  local_map plus(w.n), b(w.n);
  c_equalmap(plus.m, flow);
  for (int a = 1; a <= w.n; ++a) c_cfu000(flow.v[ux(a)], even_order_sign, plus.m.v[ux(a)]);
  c_equalmap(b.m, c_concat(w, plus.m));
  b.m.x0 = w.x0;
  c_equalmap(w, b.m);
  left_flow(b.m, w_powers, w.n).apply(flow, w);
  if (nd2 != 6) w.stochastic = {};
}

// exp(f_1) o ... o exp(f_n) for factors applied in ascending order. Flows of
// fields of order late_order() or more commute to the truncation and make
// I + h, h their sum, and M o (I + h) = M + L_h M: one bracket instead of a
// series for each of them. minus_second, when given, is exp(-f_2).
c_damap ascending_flows(c_factored_lie& l, const c_damap* minus_second) {
  const int n = std::min(l.n, static_cast<int>(l.f.size()) - 1);
  const int late = late_order();
  if (l.dir != -1 || n < late) return c_expflo_fac(l);
  local_map m;
  if (minus_second != nullptr && late > 2 && zero_field(l.f[1])) {
    c_equalmap(m.m, *minus_second);
    for (int a = 1; a <= m.m.n; ++a) c_cfu000(minus_second->v[ux(a)], even_order_sign, m.m.v[ux(a)]);
    for (int i = 3; i < late; ++i) c_equalmap(m.m, c_expflo_map(l.f[ux(i)], m.m));
  } else {
    const kernel_orders early(l, late - 1);
    c_equalmap(m.m, c_expflo_fac(l));
  }
  work_field h(l.f[ux(late)].n);
  c_identityequalvec(h.f, 0);
  h.f.eps = l.f[ux(late)].eps;
  h.f.nrmax = l.f[ux(late)].nrmax;
  for (int i = late; i <= n; ++i)
    for (int a = 1; a <= h.f.n; ++a) equal(h.f.v[ux(a)], h.f.v[ux(a)] + l.f[ux(i)].v[ux(a)]);
  return c_expflo_map(h.f, m.m);
}

cplx phase_factor(std::span<const int> j, const std::vector<cplx>& eg, int n) {
  cplx lambda{1.0, 0.0};
  for (int l = 1; l <= n; ++l)
    if (!coast(l)) lambda *= std::pow(eg[ux(l)], j[ux(l - 1)]);
  return lambda;
}

void spin_stage(c_damap& w, c_damap& l, const std::vector<cplx>& eg, int n, c_normal_form& nf, bool& dospin,
                const text_files& files, const c_damap& p, const c_damap& p_inverse) {
  const bool quaternion = pc::use_quaternion;
  int k = 0;
  if (quaternion) {
    double norm = 0;
    c_full_norm_quaternion(w.q, k, norm);
  } else {
    c_full_norm_spin(w.s, k);
  }
  if (k >= 0) {
    put(record_io::stdout_unit, {quaternion ? " no quaternion spin in map: dospin command ignored "
                                            : " no spin matrix in map: dospin command ignored "});
    dospin = false;
    return;
  }
  c_spinor n0, nr;
  alloc_c_spinor(n0);
  alloc_c_spinor(nr);
  c_quaternion qnr;
  alloc_c_quaternion(qnr);
  local_map ms, msi;
  c_identityequalmap(nf.spin_transform, 1);
  std::array<cplx, 4> egspin{};
  if (quaternion) {
    double alpha = 0;
    c_normal_spin_linear_quaternion(w, w, nf.spin_transform, alpha);
    c_identityequalmap(l, 1);
    for (std::size_t c = 0; c < 4; ++c) equal(l.q.x[c], c_dputint0(getintmat(w.q.x[c], 0), 0));
    egspin = {cplx{}, std::polar(1.0, alpha), cplx{1.0, 0.0}, std::polar(1.0, -alpha)};
  } else {
    c_normal_spin_linear(w, w, nf.spin_transform, n0);
    c_identityequalmap(l, 1);
    for (std::size_t i = 1; i <= 3; ++i)
      for (std::size_t j = 1; j <= 3; ++j) equal(l.s.s[i][j], c_dputint0(getintmat(w.s.s[i][j], 0), 0));
    const cplx s11 = getintmat(w.s.s[1][1], 0), s13 = getintmat(w.s.s[1][3], 0);
    egspin = {cplx{}, s11 + cplx(0, 1) * s13, cplx{1.0, 0.0}, s11 - cplx(0, 1) * s13};
  }
  if (files.on)
    for (const int u : {files.distortion_spin, files.kernel_spin}) {
      put(u, {" eg(1:4),spin_def_tune", spin_def_tune});
      for (int i = 1; i <= std::min(n, 4); ++i) put(u, {eg[ux(i)]});
      put(u, {" egspin(1:3)"});
      for (std::size_t i = 1; i <= 3; ++i) put(u, {egspin[i]});
    }
  nf.spin_tune = std::arg(egspin[ux(2 - spin_def_tune)]) / twopi;
  c_equalmap(l, powmap(l, -1));
  local_map t;
  c_equalmap(t.m, getordermap(w, 1));
  c_identityequalspin(t.m.s, 1);
  equalq_r(t.m.q, 1.0);
  c_equalmap(t.m, powmap(t.m, -1));
  for (int i = 1; i <= no; ++i) {
    if (files.on)
      for (const int u : {files.distortion_spin, files.kernel_spin}) {
        put(u, {banner});
        put(u, {"Order ", i});
      }
    c_equalmap(ms.m, c_concat(w, l));
    if (quaternion) {
      equalc_spinor_c_quaternion(n0, ms.m.q);
    } else {
      c_find_om_da(ms.m.s, n0);
    }
    c_n0_to_nr(n0, n0);
    for (std::size_t c = 1; c <= 3; ++c) {
      equal(n0.v[c], c_trxtaylor(n0.v[c], t.m));
      if (complex_extra_order == 1 && special_extra_order_1) equal(n0.v[c], cutorder(n0.v[c], no));
    }
    c_identityequalspinor(nr, 0);
    for (int c = 1; c <= 3; ++c) {
      if (files.on)
        for (const int u : {files.distortion_spin, files.kernel_spin}) {
          put(u, {spin_banner});
          put(u, {"Spin component ", c});
          put(u, {" "});
        }
      for_terms(n0.v[ux(c)], [&](cplx coef, std::span<int> j) {
        bool keep_out = false;
        check_kernel_spin(c, n, j, keep_out);
        if (nf.nres > 0 && keep_out)
          for (int r = 1; r <= nf.nres && keep_out; ++r)
            check_resonance_spin(c, n, j, r, nf.spin_resonances, nf.resonances, keep_out);
        if (keep_out) {
          const cplx lambda = egspin[ux(c)] * phase_factor(j, eg, n);
          if (files.on) {
            put_row(files.distortion_spin, j);
            put(files.distortion_spin, {lambda});
            put(files.distortion_spin, {coef});
            put(files.distortion_spin, {std::abs(coef / (1.0 - lambda))});
          }
          equal(nr.v[ux(c)], nr.v[ux(c)] + dputint(coef / (1.0 - lambda), j));
        } else if (files.on) {
          std::vector<int> row(j.begin(), j.end());
          for (std::size_t e = 1; e < row.size(); e += 2) row[e] = -row[e];
          put_row(files.kernel_spin, row);
          put(files.kernel_spin, {coef});
        }
      });
    }
    c_nr_to_n0(nr, nr);
    c_identityequalmap(msi.m, 1);
    if (quaternion) {
      equalc_quaternion_c_spinor(qnr, nr);
      equalq(msi.m.q, c_exp_quaternion(qnr));
    } else {
      equalspinmatrix(msi.m.s, c_exp_spinmatrix(nr, &msi.m.s));
    }
    c_equalmap(nf.spin_transform, c_concat(nf.spin_transform, msi.m));
    c_equalmap(w, c_adjoint(msi.m, w, -1));
  }
  c_equalmap(nf.spin_transform, c_adjoint(p, nf.spin_transform, 1, &p_inverse));
  c_equalmap(nf.spin_transform, c_adjoint(nf.nonlinear_transform, nf.spin_transform, 1));
  kill_c_spinor(n0);
  kill_c_spinor(nr);
  kill_c_quaternion(qnr);
}

}  // namespace

void c_normal(const c_damap& one_turn, c_normal_form& nf, std::optional<bool> dospin_in, std::optional<int> order_max_in,
              c_damap* rotation, std::span<c_taylor> phase, c_taylor* phase_spin) {
  const text_files files;
  const int order_max =
      order_max_in.value_or(complex_extra_order == 1 && special_extra_order_1 ? no - 1 : no);
  bool dospin = dospin_in.value_or(false);
  const int n = one_turn.n;
  if (nd2harm > 10) vok_stop(record_io::list_directed_line({" c_normal: more than five planes", nd2harm}), 999);
  // A reused record must not carry the spin transform or generators of an
  // earlier map into this one.
  c_identityequalmap(nf.spin_transform, 1);
  for (int i = 2; i <= nf.generators.n; ++i) c_identityequalvec(nf.generators.f[ux(i)], 0);

  local_map w, a0, a1, l, t, p, p_inverse, a1p;
  std::vector<cplx> eg(ux(n) + 1);
  c_equalmap(p.m, from_phasor());
  c_equalmap(p_inverse.m, powmap(p.m, -1));
  c_equalmap(w.m, one_turn);
  c_gofix(w.m, a0.m);
  if (!identity_map(a0.m)) c_equalmap(w.m, c_adjoint(a0.m, w.m, -1));
  c_linear_a(w.m, a1.m);
  // The linear normalisation and the phasor basis in one similarity.
  c_equalmap(a1p.m, c_concat(a1.m, p.m));
  c_equalmap(w.m, c_adjoint(a1p.m, w.m, -1));
  c_equalmap(l.m, powmap(getordermap(w.m, -1), -1));
  c_identityequalspin(l.m.s, 1);
  equalq_r(l.m.q, 1.0);
  for (int i = 1; i <= n; ++i) eg[ux(i)] = coast(i) ? cplx{1.0, 0.0} : getintmat(l.m.v[ux(i)], i);
  if (c_dabnew::c_stable_da) {
    nf.kernel.n = no;
    for (int i = 1; i <= no && ux(i) < nf.kernel.f.size(); ++i) c_identityequalvec(nf.kernel.f[ux(i)], 0);
  }
  diagonal_powers l_powers, w_powers;
  const bool l_diagonal = diagonal_map(l.m, l_powers);
  const bool residual_form = l_diagonal && !dospin && !(complex_extra_order == 1 && special_extra_order_1) &&
                           constant_spin(w.m) && diagonal_map(getordermap(w.m, 1), w_powers);
  const int residual_from = residual_order();
  local_map r, minus_second;
  bool have_minus_second = false;
  for (int i = 2; i <= order_max; ++i) {
    const bool on_residual = residual_form && i >= residual_from;
    if (files.on)
      for (const int u : {files.distortion, files.kernel}) {
        put(u, {banner});
        put(u, {"Order ", i});
      }
    // Orders above i cannot reach order i: L is linear and every kernel
    // field raises the order. Only the orbit of t is read.
    if (on_residual) {
      if (i == residual_from) {
        compose_diagonal(w.m, l_powers, r.m);
        c_equalmap(r.m, c_expflo_fac_inv(nf.kernel, &r.m));
      }
      c_equalmap(t.m, getordermap(r.m, i));
    } else {
      if (l_diagonal)
        compose_diagonal(cutordermap(w.m, i + 1), l_powers, t.m);
      else
        c_equalmap(t.m, c_concat(cutordermap(w.m, i + 1), l.m));
      c_equalmap(t.m, c_expflo_fac_inv(nf.kernel, &t.m));
      c_equalmap(t.m, getordermap(t.m, i));
    }
    c_vector_field& g = nf.generators.f[ux(i)];
    c_vector_field& kf = nf.kernel.f[ux(i)];
    for (int k = 1; k <= n; ++k) {
      if (files.on)
        for (const int u : {files.distortion, files.kernel}) {
          put(u, {banner});
          put(u, {"field component ", k});
        }
      equal(g.v[ux(k)], c_dputint0r(0.0, 0));
      equal(kf.v[ux(k)], c_dputint0r(0.0, 0));
      for_terms(t.m.v[ux(k)], [&](cplx c, std::span<int> j) {
        bool removed = false;
        check_kernel(k, n, j, removed);
        if (nf.nres > 0 && removed)
          for (int r = 1; r <= nf.nres && removed; ++r) {
            if (nf.spin_resonances[ux(r)] != 0) continue;
            check_resonance(k, n, j, r, nf.resonances, removed);
          }
        j[ux(k - 1)] -= 1;
        if (removed) {
          const cplx lambda = phase_factor(j, eg, n);
          if (files.on) {
            put(files.distortion, {k});
            put_row(files.distortion, j);
            put(files.distortion, {c});
            put(files.distortion, {std::abs(c / (1.0 - lambda))});
          }
          j[ux(k - 1)] += 1;
          equal(g.v[ux(k)], g.v[ux(k)] + dputint(c / (1.0 - lambda), j));
        } else {
          if (files.on) {
            put(files.kernel, {k});
            put_row(files.kernel, j);
            put(files.kernel, {c});
            put(files.kernel, {std::abs(c)});
          }
          j[ux(k - 1)] += 1;
          equal(kf.v[ux(k)], kf.v[ux(k)] + dputint(c, j));
        }
      });
    }
    if (on_residual) {
      residual_update(i, g, kf, l_powers, nf.kernel, r.m);
    } else if (residual_form && i == 2) {
      order_two_similarity(g, w_powers, w.m, minus_second.m);
      have_minus_second = true;
    } else {
      c_equalmap(w.m, c_adjoint_vec(g, w.m, -1));
    }
  }
  if (residual_form && order_max >= residual_from) {
    // w = R o X o L; its spin parts are untouched and its stochastic matrix
    // is what the similarities would have left. Orders 2..order_max of R
    // were removed: what is left of them is round-off, dropped.
    for (int k = 1; k <= n; ++k)
      equal(r.m.v[ux(k)], r.m.v[ux(k)] - cutorder(r.m.v[ux(k)], order_max + 1) + c_dputint0r(1.0, k));
    c_equalmap(r.m, c_expflo_fac(nf.kernel, &r.m));
    compose_diagonal(r.m, w_powers, t.m);
    for (int k = 1; k <= n; ++k) equal(w.m.v[ux(k)], t.m.v[ux(k)]);
    if (nd2 != 6) w.m.stochastic = {};
  }
  c_equalmap(nf.nonlinear_transform,
             c_concat(c_concat(c_concat(a0.m, a1p.m), ascending_flows(nf.generators, have_minus_second ? &minus_second.m : nullptr)), p_inverse.m));
  c_equalmap(nf.fix_transform, a0.m);
  c_equalmap(nf.linear_transform, a1.m);
  for (int i = 1; i <= n; ++i) {
    if (coast(i)) continue;
    const cplx mu = c_logc(eg[ux(i)]);
    c_taylor& k1 = nf.kernel.f[1].v[ux(i)];
    equal(k1, k1 - c_dputint0(mu, i));
    if (i % 2 == 1) {
      const auto p = ux((i + 1) / 2);
      nf.tune[p] = mu.imag() / twopi;
      nf.damping[p] = mu.real();
      if (nf.tune[p] < 0 && nf.positive_tunes) nf.tune[p] += 1;
    }
  }
  if (nd2t == 6 && nf.tune[3] > 0.5) nf.tune[3] -= 1;
  if (ndpt != 0) {
    const cplx c = getintmat(l.m.v[ux(ndptb)], ndpt);
    c_taylor& k1 = nf.kernel.f[1].v[ux(ndptb)];
    equal(k1, k1 - c_dputint0(c, ndpt));
    nf.tune[ux(ndpt % 2 == 1 ? ndptb / 2 : ndpt / 2)] = -c.real();
  }

  if (dospin) spin_stage(w.m, l.m, eg, n, nf, dospin, files, p.m, p_inverse.m);

  c_equalmap(nf.normal_map, c_adjoint(p.m, w.m, 1, &p_inverse.m));
  c_equalmap(nf.total_transform, c_concat(nf.spin_transform, nf.nonlinear_transform));
  if (rotation != nullptr) c_equalmap(*rotation, c_adjoint(nf.total_transform, one_turn, -1));
  if (phase_spin != nullptr) equal(*phase_spin, c_dputint0r(0.0, 0));
  for (c_taylor& f : phase) equal(f, c_dputint0r(0.0, 0));
  // A map without diffusion gives none to its rotation, which feeds only the
  // canonisation and the radiation step.
  bool rad = false;
  c_check_rad(one_turn.stochastic, rad);
  if (rotation != nullptr)
    c_equalmap(w.m, *rotation);
  else if (rad || phase_spin != nullptr || !phase.empty())
    c_equalmap(w.m, c_adjoint(nf.total_transform, one_turn, -1));
  // The canonisation only feeds the phases: without them it has nothing to
  // give.
  if (phase_spin != nullptr || !phase.empty()) {
    const qphase_off off;
    local_map s;
    c_full_canonise(w.m, s.m, nullptr, nullptr, nullptr, nullptr, nullptr, phase, phase_spin);
    if (dospin && phase_spin != nullptr && getintmat(*phase_spin, 0).real() < 0) equal(*phase_spin, -*phase_spin);
  }
  qphase = true;
  if (rad) c_check_rad(w.m.stochastic, rad);
  if (rad) {
    // The radiation step wants the map in the phasor basis of the normal form
    // and the normalising map that leads back to the map's own coordinates.
    c_equalmap(nf.normalising_map, nf.total_transform);
    c_equalmap(w.m, c_adjoint(from_phasor(), w.m, -1));
    c_normal_radiation(w.m, nf);
  }
}

}  // namespace vok::c_tpsa
