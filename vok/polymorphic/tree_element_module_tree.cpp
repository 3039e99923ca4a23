// Tree elements: series compiled into flat tables and evaluated without the
// engine, on doubles or on real_8; the special map reader and the
// symplectic root of a map.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew_maps.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/taylor/tpsalie_analysis_normal.hpp"

namespace vok::tree_element_module {

namespace pc = vok::precision_constants;
namespace pt = vok::polymorphic_taylor;

namespace {

void put(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// The work arrays of the plain evaluation, 1-based.
std::array<double, tree_max_variable + 1> input{};
std::array<double, tree_max_series + 1> result{};
std::array<double, tree_max_slot + 1> slot{};

bool fits_work_arrays(const tree_element& t, std::string_view who) {
  bool ok = t.series_count <= tree_max_series;
  for (int p = 1; ok && p <= t.entry_count; ++p)
    ok = t.level(p) >= 0 && t.level(p) + 1 <= tree_max_slot && t.var_index(p) >= 0 &&
         t.var_index(p) <= tree_max_variable;
  if (!ok)
    put({who, ": tree beyond the work arrays (series", tree_max_series, ", variables", tree_max_variable,
         ", slots", tree_max_slot, ") refused"});
  return ok;
}

// The steps of the evaluation on doubles; results 1..s left in `result`.
void evaluate(const tree_element& t, std::span<const double> x) {
  const int s = t.series_count;
  input.fill(0.0);
  result.fill(0.0);
  slot.fill(0.0);
  const int n = std::min(s, static_cast<int>(x.size()));
  for (int i = 1; i <= n; ++i) input[ux(i)] = x[ux(i - 1)];
  for (int k = 1; k <= s; ++k) result[ux(k)] = t.coef(k);
  slot[1] = 1.0;
  if (s < 1) return;
  const double* c = t.coef.v.data();
  const int groups = (t.entry_count - s) / s;
  for (int g = 1; g <= groups; ++g) {
    const int p = s * g + 1;
    const int l = t.level(p);
    const double v = slot[ux(l)] * input[ux(t.var_index(p))];
    slot[ux(l + 1)] = v;
    for (int k = 1; k <= s; ++k) result[ux(k)] += c[p + k - 2] * v;
  }
}

void evaluate_p(const tree_element& t, std::span<real_8> x, int results) {
  static std::array<real_8, tree_max_variable> in;
  static std::array<real_8, tree_max_series> out;
  static std::array<real_8, tree_max_slot> sl;
  real_8 w;
  pt::allocpolyn(in);
  pt::allocpolyn(out);
  pt::allocpolyn(sl);
  pt::a_opt(w);
  const int s = t.series_count;
  const int n = std::min(s, static_cast<int>(x.size()));
  for (int i = 1; i <= n; ++i) pt::equal(in[ux(i - 1)], x[ux(i - 1)]);
  for (int k = 1; k <= s; ++k) pt::dequaldacon(out[ux(k - 1)], t.coef(k));
  pt::dequaldacon(sl[0], 1.0);
  const int groups = s < 1 ? 0 : (t.entry_count - s) / s;
  for (int g = 1; g <= groups; ++g) {
    const int p = s * g + 1;
    const int l = t.level(p);
    const int j = t.var_index(p);
    if (j >= 1)
      pt::equal(w, pt::mul(sl[ux(l - 1)], in[ux(j - 1)]));
    else
      pt::dequaldacon(w, 0.0);
    pt::equal(sl[ux(l)], w);
    for (int k = 1; k <= s; ++k) pt::equal(out[ux(k - 1)], pt::add(out[ux(k - 1)], pt::dscmul(t.coef(p + k - 1), w)));
  }
  const int m = std::min(results, static_cast<int>(x.size()));
  for (int i = 1; i <= m; ++i) {
    if (i <= s)
      pt::equal(x[ux(i - 1)], out[ux(i - 1)]);
    else
      pt::dequaldacon(x[ux(i - 1)], 0.0);
  }
  pt::resetpolyn0(in);
  pt::resetpolyn0(out);
  pt::resetpolyn0(sl);
  pt::k_opt(w);
}

// The tree of the series src compiled into the engine vectors dst and
// exported into t; t is left as it was when the tree is refused.
void compile(tree_element& t, std::span<const int> src, std::span<const int> dst) {
  const int k = static_cast<int>(src.size());
  dabnew::mtree(src, k, dst, k);
  int n = 0;
  dabnew::ppushgetn(dst, k, n);
  tree_element w;
  alloc_tree(w, n, k);
  if (!w.coef.allocated) return;
  w.order = tpsalie_analysis::no;
  dabnew::ppushstore(dst, k, w.coef.v, w.level.v, w.var_index.v);
  if (fits_work_arrays(w, "set_tree_g")) t = std::move(w);
}

}  // namespace

void alloc_tree(tree_element& t, int n, int s) {
  if (s > tree_max_series) {
    put({"alloc_tree: tree beyond the work arrays (series", s, ">", tree_max_series, ") refused"});
    return;
  }
  const int m = std::max(n, 0);
  t.coef.lb = t.level.lb = t.var_index.lb = 1;
  t.coef.v.assign(ux(m), 0.0);
  t.level.v.assign(ux(m), 0);
  t.var_index.v.assign(ux(m), 0);
  t.coef.allocated = t.level.allocated = t.var_index.allocated = true;
  t.entry_count = n;
  t.series_count = s;
  t.order = 0;
  t.exit_orbit_1 = {};
  t.exit_orbit_2 = {};
  t.entry_orbit = {};
  t.aux_matrix = {};
  t.linear_matrix = {};
  for (int i = 0; i < 6; ++i) t.linear_matrix[ux(i)][ux(i)] = 1.0;
  t.step_length = 0;
  t.beta_ref = 0;
  t.tolerance = 1e-7;
  t.switch_1 = t.switch_2 = t.switch_3 = false;
}

void set_tree_g(tree_element& t, std::span<const tpsa::taylor> series) {
  const int k = static_cast<int>(series.size());
  if (k > tree_max_series) {
    put({"set_tree_g: tree beyond the work arrays (series", k, ">", tree_max_series, ") refused"});
    return;
  }
  std::array<tpsa::taylor, tree_max_series> tmp{};
  const std::span<tpsa::taylor> temporaries(tmp.data(), ux(k));
  tpsa::allocdas(temporaries);
  std::array<int, tree_max_series> src{}, dst{};
  for (int i = 0; i < k; ++i) {
    src[ux(i)] = series[ux(i)].i;
    dst[ux(i)] = tmp[ux(i)].i;
  }
  compile(t, std::span<const int>(src.data(), ux(k)), std::span<const int>(dst.data(), ux(k)));
  tpsa::killdas(temporaries);
}

void set_tree(tree_element& t, const tpsalie::damap& m) {
  set_tree_g(t, std::span<const tpsa::taylor>(m.component.data() + 1, ux(tpsalie_analysis::nd2)));
}

void track_tree_g(const tree_element& t, std::span<double> x) {
  evaluate(t, x);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = i < ux(tree_max_series) ? result[i + 1] : 0.0;
}

void track_treep_g(const tree_element& t, std::span<real_8> x) {
  evaluate_p(t, x, static_cast<int>(x.size()));
}

void track_tree(const tree_element& t, std::array<double, 6>& x, std::optional<int> turns) {
  if (t.series_count > 6) {
    put({"track_tree: at most 6 series, not", t.series_count});
    return;
  }
  const int n = turns.value_or(1);
  for (int turn = 1; turn <= n && pc::check_stable; ++turn) {
    evaluate(t, x);
    for (int i = 0; i < 6; ++i) x[ux(i)] = result[ux(i + 1)];
    if (std::abs(x[0]) > pc::absolute_aperture || std::abs(x[2]) > pc::absolute_aperture) {
      pc::check_stable = false;
      pc::xlost = x;
      pc::set_messagelost("o_tree_element track_tree : aperture exeeded");
    }
  }
}

void track_treep(const tree_element& t, std::array<real_8, 6>& x, std::optional<int> turns) {
  if (t.series_count > 6) {
    put({"track_treep: at most 6 series, not", t.series_count});
    return;
  }
  const int n = turns.value_or(1);
  for (int turn = 1; turn <= n; ++turn) evaluate_p(t, x, t.series_count);
}

void copy_tree(const tree_element& t, tree_element& u) {
  if (!t.coef.allocated || !u.coef.allocated) return;
  if (t.coef.size() != u.coef.size()) {
    put({"copy_tree: entries of source and target differ:", t.coef.size(), u.coef.size()});
    vok_stop("", 888);
  }
  std::copy(t.coef.v.begin(), t.coef.v.end(), u.coef.v.begin());
  std::copy(t.level.v.begin(), t.level.v.end(), u.level.v.begin());
  std::copy(t.var_index.v.begin(), t.var_index.v.end(), u.var_index.v.begin());
  u.entry_count = t.entry_count;
  u.series_count = t.series_count;
  u.order = t.order;
  u.exit_orbit_1 = t.exit_orbit_1;
  u.exit_orbit_2 = t.exit_orbit_2;
  u.entry_orbit = t.entry_orbit;
  u.aux_matrix = t.aux_matrix;
  u.linear_matrix = t.linear_matrix;
  u.step_length = t.step_length;
  u.beta_ref = t.beta_ref;
  u.tolerance = t.tolerance;
  u.switch_1 = t.switch_1;
  u.switch_2 = t.switch_2;
  u.switch_3 = t.switch_3;
}

void copy_tree_n(std::span<const tree_element> t, std::span<tree_element> u) {
  const std::size_t n = std::min(t.size(), u.size());
  for (std::size_t i = 0; i < n; ++i) copy_tree(t[i], u[i]);
}

void null_tree(tree_element& t) { t = tree_element{}; }

void kill_tree(tree_element& t) {
  if (t.coef.allocated) t = tree_element{};
}

void kill_tree_n(std::span<tree_element> t) {
  for (tree_element& e : t) kill_tree(e);
}

// --- the special map reader ---------------------------------------------------------

namespace {

bool read_failed(int unit, const record_io::read_status& st) {
  const std::string why = st.iostat < 0 ? "end of file" : st.message;
  put({"ERROR IN dainput_special6 : file", std::string_view(record_io::unit_path(unit)), ", line",
       static_cast<int>(record_io::record_number(unit)), ":", std::string_view(why)});
  return false;
}

bool read_line(int unit, std::string& line) {
  if (record_io::read_record(unit, line) == 0) return true;
  record_io::read_status st;
  st.iostat = -1;
  return read_failed(unit, st);
}

bool dashes(const std::string& line) { return line.size() >= 16 && line.compare(13, 3, "---") == 0; }

void add_term(tpsa::taylor& t, double c, const std::array<int, 6>& e) {
  std::array<int, 100> j{};
  std::copy(e.begin(), e.end(), j.begin());
  tpsa::equal(t, t + tpsa::dputint(c, j));
}

}  // namespace

bool dainput_special6(tpsalie::damap& m, int unit, int mode) {
  if (mode != 0 && mode != 1 && mode != 2 && mode != -1) {
    put({" NOT SUPPORTED IN DAREADMAP_SPECIAL"});
    vok_stop("", 111);
  }
  tpsalie::identityequalmap(m, 0);
  const int n2 = tpsalie_analysis::nd2;
  if (mode == 0 || mode == 1) return tpsalie::dareadmap(m, unit);
  for (int i = 1; i <= n2; ++i) {
    tpsa::taylor& t = m.component[ux(i)];
    int a = 0, b = 0;
    double c = 0;
    std::array<int, 6> e{};
    const auto targets = [&] {
      return std::array<record_io::read_target, 7>{&c, &e[0], &e[1], &e[2], &e[3], &e[4], &e[5]};
    };
    if (mode == -1) {
      int k = 0;
      const record_io::read_target count[] = {&k};
      if (const auto st = record_io::list_read_unit(unit, count); st.iostat != 0 || st.n_read != 1)
        return read_failed(unit, st);
      for (int term = 1; term <= k; ++term) {
        const auto tg = targets();
        if (const auto st = record_io::list_read_unit(unit, tg); st.iostat != 0 || st.n_read != 7)
          return read_failed(unit, st);
        add_term(t, c, e);
      }
      continue;
    }
    std::string line;
    if (!read_line(unit, line) || !read_line(unit, line)) return false;
    while (!dashes(line)) {
      const std::array<record_io::read_target, 9> tg{&a, &c, &b, &e[0], &e[1], &e[2], &e[3], &e[4], &e[5]};
      if (const auto st = record_io::list_read_string(line, tg); st.iostat != 0 || st.n_read != 9) {
        record_io::read_status bad = st;
        if (bad.iostat == 0) bad.iostat = 1, bad.message = "a term needs an integer, a coefficient and seven integers";
        return read_failed(unit, bad);
      }
      add_term(t, c, e);
      if (!read_line(unit, line)) return false;
    }
  }
  return true;
}

void symplectic(tpsalie::damap& m, std::optional<double> eps, int n) {
  tpsalie_analysis::onelieexponent one;
  tpsalie::damap id;
  tpsalie_analysis::alloconelie(one);
  tpsalie::allocmap(id);
  if (eps && *eps > 0) one.eps = *eps;
  tpsalie_analysis::oneexpmap(one, m);
  tpsa::equal(one.pb.hamiltonian, tpsa::idivsc(one.pb.hamiltonian, n));
  tpsalie::identityequalmap(id, 1);
  tpsalie::equalmap(m, tpsalie::expliepb(one.pb, id));
  tpsalie_analysis::killonelie(one);
  tpsalie::killmap(id);
}

}  // namespace vok::tree_element_module
