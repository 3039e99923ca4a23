// Symplectic repair of linear maps and moments through a probe map.

#include "vok/layouts/vok_spin_trees.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/complex/c_tpsa_conversions.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_probes.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/normal_form/c_tpsa_envelopes.hpp"
#include "vok/tracking/s_status_chart.hpp"
#include "vok/tracking/s_status_tree.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace vok::vok_spin {

namespace {

using numerical::mat_view;
using numerical::nr_matrix;

// J: blocks ((0, 1), (-1, 0)) down the diagonal; an odd last row stays 0.
double jform(int i, int j) {
  if (i == j) return 0;
  const int lo = i < j ? i : j;
  if (lo % 2 == 0 || (i + j) != 2 * lo + 1) return 0;
  return i < j ? 1.0 : -1.0;
}

void product(mat_view<const double> x, mat_view<const double> y, mat_view<double> z) {
  for (int i = 1; i <= x.rows(); ++i)
    for (int j = 1; j <= y.cols(); ++j) {
      double s = 0;
      for (int k = 1; k <= x.cols(); ++k) s += x(i, k) * y(k, j);
      z(i, j) = s;
    }
}

void check_no_parameters() {
  std::array<int, 11> n{};
  c_tpsa::c_get_indices(n, 0);
  if (n[2] != n[3]) {
    std::fputs(" this map should not have parameters or modulated magnets \n", stdout);
    vok_stop("", 444);
  }
}

// l = the symplectic repair of the linear part of `from`.
void symplectic_linear_part(const c_tpsa::c_damap& from, c_tpsa::c_damap& l) {
  const int n = from.n;
  nr_matrix<double> m(n, n);
  c_tpsa::r_matrixmapr(m, c_tpsa::getordermap(from, 1));
  tesvol_symp(m);
  c_tpsa::r_mapmatrixr(l, m);
}

// p = l^-1 . exp(field of s) . l; e keeps exp(field of s).
void symplectic_rest(const c_tpsa::c_damap& s, const c_tpsa::c_damap& l, c_tpsa::c_damap& e, c_tpsa::c_damap& p) {
  using namespace c_tpsa;
  work_field f(s.n);
  work_field g(s.n);
  c_equalvec(f.f, c_logf(s));
  hamiltonian_projection(f.f, g.f);
  c_equalmap(e, c_expflo_map(g.f));
  c_equalmap(p, c_concat(c_concat(powmap(l, -1), e), l));
}

}  // namespace

void tesvol_step(mat_view<double> a, mat_view<double> b, mat_view<double> d) {
  const int n = a.rows();
  nr_matrix<double> j(n, n), aj(n, n), w(n, n), s(n, n);
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= n; ++c) j(r, c) = jform(r, c);
  // S = (a J)(a^T J^-1), J^-1 = -J.
  product(a, j, aj);
  product(a.transposed(), j, w);
  for (double& x : w.a) x = -x;
  product(aj, w, s);
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= n; ++c) s(r, c) = (r == c ? 1.5 : 0.0) - 0.5 * s(r, c);
  nr_matrix<double> next(n, n);
  product(s, a, next);
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= n; ++c) b(r, c) = next(r, c);
  // d from a as it stands now (b when the caller passed the same matrix).
  product(j, a.transposed(), w);
  product(a, w, d);
}

int tesvol_symp(mat_view<double> a) {
  const int n = a.rows();
  nr_matrix<double> d(n, n);
  double best = 1.0e8;
  const double eps = 1.0e-8;
  double x = 0;
  int i = 1;
  for (; i <= 1000; ++i) {
    tesvol_step(a, a, d);
    double sum = 0;
    for (double v : d.a) sum += std::fabs(v);
    x = std::fabs(sum - n);
    if (x < eps) {
      if (x >= best) break;
      best = x;
    }
  }
  if (i > tpsalie::nrmax - 10) {
    std::fputs((record_io::list_directed_line({i, x, "did not converge in orthonormalisep"}) + "\n").c_str(),
               stdout);
  }
  return i;
}

void extract_moments(const tree_element_module::probe_8& p, const sim_utils::mat6_t& sigma_in,
                     sim_utils::mat6_t& sigma_out) {
  tpsalie::damap m;
  tpsalie::allocmap(m);
  polymorphic_taylor::mapreal_8(m, std::span<const polymorphic_taylor::real_8>(p.orbit));
  tpsalie::matrix8 mat{};
  tpsalie::matrixmapr(mat, m);
  tpsalie::killmap(m);
  sim_utils::mat6_t s{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) s[i][j] = sigma_in[i][j] + p.envelope[i][j];
  sim_utils::mat6_t ms{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      double t = 0;
      for (int k = 0; k < 6; ++k) t += mat[i][k] * s[k][j];
      ms[i][j] = t;
    }
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      double t = 0;
      for (int k = 0; k < 6; ++k) t += ms[i][k] * mat[j][k];
      sigma_out[i][j] = t;
    }
}

}  // namespace vok::vok_spin

namespace vok::vok_spin {

void symplectify_for_qev(const c_tpsa::c_damap& m, c_tpsa::c_damap& nl, c_tpsa::c_damap& r, c_tpsa::c_damap& l,
                         c_tpsa::c_damap& p) {
  using namespace c_tpsa;
  check_no_parameters();
  symplectic_linear_part(m, l);
  work_map s(m.n);
  work_map e(m.n);
  c_equalmap(s.m, c_concat(m, powmap(l, -1)));
  c_equalmap(nl, getordermap(s.m, 1));
  c_equalmap(s.m, c_concat(powmap(nl, -1), s.m));
  symplectic_rest(s.m, l, e.m, p);
  c_equalmap(r, c_concat(s.m, powmap(e.m, -1)));
}

void symplectify_for_qev0(const c_tpsa::c_damap& m, const c_tpsa::c_damap& m_symp, c_tpsa::c_damap& nl,
                          c_tpsa::c_damap& r, c_tpsa::c_damap& l, c_tpsa::c_damap& p) {
  using namespace c_tpsa;
  check_no_parameters();
  symplectic_linear_part(m_symp, l);
  work_map s(m.n);
  work_map e(m.n);
  // The linear part of s is near the identity and is kept.
  c_equalmap(s.m, c_concat(m_symp, powmap(l, -1)));
  symplectic_rest(s.m, l, e.m, p);
  c_equalmap(r, c_concat(m, powmap(m_symp, -1)));
  c_equalmap(nl, getordermap(r, 1));
  c_equalmap(r, c_concat(powmap(nl, -1), r));
}

}  // namespace vok::vok_spin

namespace vok::vok_spin {

namespace {

namespace te = tree_element_module;
using mat6 = std::array<std::array<double, 6>, 6>;

mat6 matrix_of(const c_tpsa::c_damap& m) {
  mat6 a{};
  c_tpsa::r_matrixmapr(numerical::mat_view<double>(&a[0][0], 6, 6, 6, 1), m);
  return a;
}

struct series_list {
  std::array<tpsa::taylor, s_status::size_tree> t{};
  series_list() { tpsa::allocdas(t); }
  ~series_list() { tpsa::killdas(t); }
  series_list(const series_list&) = delete;
  series_list& operator=(const series_list&) = delete;
  tpsa::taylor& operator()(int i) { return t[static_cast<std::size_t>(i - 1)]; }
};

// Entry (i, j) of the spin matrix in the lists (the library start's table,
// which may not be filled yet).
int spin_slot(int i, int j) { return 6 + 3 * (i - 1) + j; }

void compile_qev(std::span<te::tree_element> t, const c_tpsa::c_damap& m, const c_tpsa::c_damap* m_symp) {
  using namespace c_tpsa;
  work_map nl(m.n), r(m.n), l(m.n), p(m.n);
  if (m_symp != nullptr) {
    symplectify_for_qev0(m, *m_symp, nl.m, r.m, l.m, p.m);
  } else {
    symplectify_for_qev(m, nl.m, r.m, l.m, p.m);
  }
  if (m.n != 6) vok_stop(record_io::list_directed_line({" you need a 6-d map in SET_TREE_G_complex for VOK "}));
  series_list a, b;
  c_equalmap(nl.m, c_concat(nl.m, r.m));
  for (int i = 1; i <= nl.m.n; ++i) equalt_c(a(i), nl.m.v[static_cast<std::size_t>(i)]);
  int kind = 0;
  double norm = 0;
  if (precision_constants::use_quaternion) {
    c_full_norm_quaternion(m.q, kind, norm);
    if (kind == -1) {
      for (int k = 0; k <= 3; ++k) equalt_c(a(spin_slot(1, 1) + k), m.q.x[static_cast<std::size_t>(k)]);
    } else {
      tpsa::dequaldacon(a(spin_slot(1, 1)), 1.0);
    }
  } else {
    c_full_norm_spin(m.s, kind, &norm);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        if (kind == -1) {
          equalt_c(a(spin_slot(i, j)), m.s.s[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
        } else if (i == j) {
          tpsa::dequaldacon(a(spin_slot(i, i)), 1.0);
        }
      }
  }
  {
    tpsalie::damap ms;
    tpsalie::allocmap(ms);
    equalc_map_cmap(ms, p.m);
    constexpr std::array<int, 6> js{1, 0, 1, 0, 1, 0};
    tpsalie::equalmap(ms, tpsalie::powmap_inv(ms, js));
    for (int i = 1; i <= 6; ++i) tpsa::equal(b(i), ms.component[static_cast<std::size_t>(i)]);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        tpsa::equal(b(spin_slot(i, j)), tpsa::getdiff(ms.component[static_cast<std::size_t>(2 * i - 1)], 2 * j - 1));
    tpsalie::killmap(ms);
  }
  te::kill_tree_n(t.first(3));
  te::set_tree_g(t[0], std::span<const tpsa::taylor>(a.t.data(), 6));
  te::set_tree_g(t[1], std::span<const tpsa::taylor>(a.t.data() + 6, 9));
  te::set_tree_g(t[2], std::span<const tpsa::taylor>(b.t.data(), s_status::size_tree));
  t[2].linear_matrix = matrix_of(l.m);
  // The stochastic matrix referred to the map's entrance.
  work_map inv(m.n);
  c_equalmap(inv.m, powmap(m, -1));
  const mat6 mi = matrix_of(inv.m);
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) {
      double sum = 0;
      for (std::size_t k = 0; k < 6; ++k)
        for (std::size_t q = 0; q < 6; ++q) sum += mi[i][k] * m.stochastic[k][q].real() * mi[j][q];
      t[0].aux_matrix[i][j] = sum;
    }
}

tree_triple& forward() {
  static tree_triple trees;
  return trees;
}

// Design length from f1 up to f2, f2 not counted; the whole ring when f1 is
// f2 (the stretch tracked is then a turn).
double stretch_length(fibre& f1, fibre& f2) {
  double s = 0;
  fibre* f = &f1;
  do {
    s += f->mag->p->ld;
    f = f->next;
  } while (f != nullptr && f != &f2);
  return s;
}

// The map about x about the stretch under k, constant parts removed; false
// when the probe was lost.
bool track_map(const s_status::internal_state& k, integration_node* t1, integration_node* t2,
               const std::array<double, 6>& x, c_tpsa::c_damap& m, std::array<double, 6>& fix) {
  using namespace c_tpsa;
  te::probe xs;
  te::equal_probe_real6(xs, x);
  work_map id;
  c_identityequalmap(id.m, 1);
  te::probe_8 p;
  te::alloc_probe_8(p);
  te::equal_probe8_probe8(p, scdadd(xs, id.m));
  track_node_layout_flag_pr_t12_p(p, k, nullptr, nullptr, t1, t1 == t2 ? nullptr : t2);
  const bool lost = p.lost || !precision_constants::check_stable;
  if (!lost) {
    te::real6real_8(fix, p.orbit);
    equal_c_map_ray8(m, p);
    for (int i = 1; i <= 6; ++i) {
      c_taylor& v = m.v[static_cast<std::size_t>(i)];
      equal(v, v - getorder(v, 0));
    }
  }
  te::kill_probe_8(p);
  return !lost;
}

void check_parent(const fibre& f1) {
  if (f1.parent_layout == nullptr) vok_stop(record_io::list_directed_line({" parent layout not associated "}));
}

void write_trees(std::span<const te::tree_element> t, std::string_view file_name) {
  int unit = 0;
  file_handler::kanalnummer(unit, file_name);
  s_status::print_tree_elements(t, unit);
  record_io::close_unit(unit);
}

}  // namespace

tree_triple& own_trees() { return forward(); }

void set_tree_g_complex_qev(std::span<te::tree_element> t, const c_tpsa::c_damap& m) { compile_qev(t, m, nullptr); }

void set_tree_g_complex_qev0(std::span<te::tree_element> t, const c_tpsa::c_damap& m, const c_tpsa::c_damap& m_symp) {
  compile_qev(t, m, &m_symp);
}

bool fill_tree_element_line_qev(const s_status::internal_state& state, fibre& f1, fibre& f2, int no,
                                const std::array<double, 6>& x0, std::optional<std::string_view> file_name,
                                std::optional<double> kick, tree_triple* trees) {
  check_parent(f1);
  tree_triple& t = trees != nullptr ? *trees : forward();
  s_status::init_all(state, no, 0);
  c_tpsa::work_map m;
  std::array<double, 6> fix{};
  if (!track_map(state, f1.first_node, f2.first_node, x0, m.m, fix)) {
    record_io::write_record(record_io::stdout_unit, " fill_tree_element_line_qev: probe lost, no trees stored ");
    return false;
  }
  set_tree_g_complex_qev(t, m.m);
  if (kick.value_or(-1.0) >= 0) c_tpsa::c_stochastic_kick(m.m, t[1].linear_matrix, t[1].entry_orbit, *kick);
  t[0].linear_matrix = {};
  for (std::size_t i = 0; i < 6; ++i) t[0].linear_matrix[i][i] = 1;
  t[0].entry_orbit = x0;
  t[0].exit_orbit_1 = fix;
  t[0].exit_orbit_2 = fix;
  t[0].step_length = stretch_length(f1, f2);
  t[0].beta_ref = *f1.beta0;
  if (file_name) write_trees(t, *file_name);
  return true;
}

bool fill_tree_element_line_qev0(const s_status::internal_state& state2, const s_status::internal_state& state1,
                                 fibre& f1, fibre& f2, int no, const std::array<double, 6>& x2,
                                 const std::array<double, 6>& x1, std::optional<std::string_view> file_name,
                                 std::optional<double> kick, tree_triple* trees) {
  check_parent(f1);
  tree_triple& t = trees != nullptr ? *trees : forward();
  s_status::init_all(state1, no, 0);
  c_tpsa::work_map m1, m2;
  std::array<double, 6> fix{}, fix0{};
  if (!track_map(state1, f1.first_node, f2.first_node, x1, m1.m, fix) || !track_map(state2, f1.first_node, f2.first_node, x2, m2.m, fix0)) {
    record_io::write_record(record_io::stdout_unit, " fill_tree_element_line_qev0: probe lost, no trees stored ");
    return false;
  }
  set_tree_g_complex_qev0(t, m1.m, m2.m);
  if (kick.value_or(-1.0) >= 0) c_tpsa::c_stochastic_kick(m1.m, t[1].linear_matrix, t[1].entry_orbit, *kick);
  t[0].linear_matrix = {};
  for (std::size_t i = 0; i < 6; ++i) t[0].linear_matrix[i][i] = 1;
  t[0].entry_orbit = x1;
  t[0].exit_orbit_1 = fix;
  t[0].step_length = stretch_length(f1, f2);
  t[0].beta_ref = *f1.beta0;
  t[2].entry_orbit = x2;
  t[2].exit_orbit_1 = fix0;
  if (file_name) write_trees(t, *file_name);
  return true;
}


namespace {

// The three passes of a stored map and its storage in the magnet of `ft`.
struct stored_fill {
  integration_node* t1 = nullptr;
  integration_node* t2 = nullptr;
  fibre* ft = nullptr;
  fibre* first = nullptr;
  bool body = false;
  bool one_map = true;
  std::optional<bool> no_cavity;
  std::optional<bool> linear_apart;
  double step_length = 0;
};


bool fill_stored(const stored_fill& w, int no, const std::array<double, 6>& x0,
                 std::optional<std::string_view> file_name) {
  using namespace c_tpsa;
  auto with_cavity = [&](s_status::internal_state k) {
    if (w.no_cavity) k.nocavity = *w.no_cavity;
    return k;
  };
  std::array<double, 6> fixr{}, fix{};
  mat6 e_ij{}, mat{};
  const int nst = w.ft->mag->p->nst;
  bool kept = true;
  {
    s_status::init_all(with_cavity(s_status::radiation0 + s_status::envelope0 + s_status::time0), 1, 0);
    work_map a, b;
    kept = track_map(with_cavity(s_status::radiation0 + s_status::envelope0 + s_status::time0), w.t1, w.t2, x0, a.m,
                     fixr) &&
           track_map(with_cavity(s_status::time0), w.t1, w.t2, x0, b.m, fix);
    if (kept) {
      for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t j = 0; j < 6; ++j) e_ij[i][j] = a.m.stochastic[i][j].real();
      work_map r;
      c_equalmap(r.m, c_concat(powmap(b.m, -1), a.m));
      if (w.body && !w.one_map) nth_root(r.m, r.m, nst);
      mat = matrix_of(r.m);
    }
  }
  if (!kept) {
    record_io::write_record(record_io::stdout_unit, " fill_tree_element: probe lost, no trees stored ");
    return false;
  }
  const s_status::internal_state spin_state = with_cavity(s_status::spin0 + s_status::time0);
  s_status::init_all(spin_state, no, 0);
  work_map sm;
  if (!track_map(spin_state, w.t1, w.t2, x0, sm.m, fix)) {
    record_io::write_record(record_io::stdout_unit, " fill_tree_element: probe lost, no trees stored ");
    return false;
  }
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) sm.m.stochastic[i][j] = e_ij[i][j];
  if (w.body && !w.one_map) nth_root(sm.m, sm.m, nst);

  element& mag = *w.ft->mag;
  elementp& magp = *w.ft->magp;
  const bool fwd = *w.ft->dir == 1;
  auto& arr = fwd ? mag.forward : mag.backward;
  store_trees(arr);
  s_status::set_tree_g_complex(arr.v, sm.m, w.linear_apart);
  const bool do1 = w.body && w.one_map;
  auto fill_first = [&](te::tree_element& t) {
    t.linear_matrix = mat;
    t.entry_orbit = x0;
    t.exit_orbit_1 = fixr;
    t.exit_orbit_2 = fix;
    t.step_length = w.step_length;
    t.beta_ref = *w.first->beta0;
  };
  fill_first(arr.v[0]);
  (fwd ? mag.usef : mag.useb) = true;
  (fwd ? mag.do1f : mag.do1b) = do1;
  auto& arrp = fwd ? magp.forward : magp.backward;
  copy_stored_trees(arr, arrp);
  fill_first(arrp.v[0]);
  (fwd ? magp.usef : magp.useb) = true;
  (fwd ? magp.do1f : magp.do1b) = do1;
  if (file_name) write_trees(arrp.v, *file_name);
  return true;
}

void check_nodes(const fibre& f) {
  if (f.parent_layout->nodes == nullptr)
    vok_stop(record_io::list_directed_line({" parent node layout not associated "}));
}

}  // namespace

bool fill_tree_element(fibre& f, int no, const std::array<double, 6>& x0, bool one_map,
                       std::optional<bool> linear_apart, std::optional<std::string_view> file_name) {
  check_parent(f);
  check_nodes(f);
  stored_fill w;
  w.t1 = f.first_node->next;
  w.t2 = f.last_node;
  w.ft = &f;
  w.first = &f;
  w.body = true;
  w.one_map = one_map;
  w.linear_apart = linear_apart.value_or(false);
  w.step_length = one_map ? f.mag->p->ld : f.mag->p->ld / f.mag->p->nst;
  return fill_stored(w, no, x0, file_name);
}

bool fill_tree_element_line(fibre& f1, fibre& f2, fibre& ft, int no, const std::array<double, 6>& x0,
                            std::optional<std::pair<bool, bool>> linear_apart_no_cavity,
                            std::optional<std::string_view> file_name) {
  check_parent(f1);
  check_parent(ft);
  check_nodes(ft);
  stored_fill w;
  w.t1 = f1.first_node;
  w.t2 = f2.first_node;
  w.ft = &ft;
  w.first = &f1;
  w.body = false;
  w.one_map = false;
  w.linear_apart = linear_apart_no_cavity ? linear_apart_no_cavity->first : false;
  w.no_cavity = linear_apart_no_cavity ? linear_apart_no_cavity->second : false;
  w.step_length = stretch_length(f1, f2);
  return fill_stored(w, no, x0, file_name);
}

// Stored trees of a magnet, shared with the bridge's Taylor elements.
void store_trees(sim_utils::bounded_array<te::tree_element>& arr) {
  if (arr.allocated) {
    te::kill_tree_n(arr.v);
  } else {
    arr.lb = 1;
    arr.v.assign(3, te::tree_element{});
    arr.allocated = true;
  }
}

void copy_stored_trees(const sim_utils::bounded_array<te::tree_element>& from,
                       sim_utils::bounded_array<te::tree_element>& to) {
  store_trees(to);
  for (std::size_t i = 0; i < 3; ++i) {
    te::alloc_tree(to.v[i], from.v[i].entry_count, from.v[i].series_count);
    te::copy_tree(from.v[i], to.v[i]);
  }
}

}  // namespace vok::vok_spin
