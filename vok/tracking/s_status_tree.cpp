// Tree-map construction.

#include "vok/tracking/s_status_tree.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "numerical/nr_view.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/matinv.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_conversions.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_probes.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/polymorphic/polymorphic_taylor_quaternion.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsa_quaternion.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"
#include "vok/taylor/tpsalie.hpp"

namespace vok::s_status {

namespace {

namespace pc = vok::precision_constants;
using tpsa::taylor;
using polymorphic_taylor::real_8;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// Entry (i, j) of a 3x3 block, row by row from slot 7.
constexpr int spin_slot(int i, int j) { return 6 + 3 * (i - 1) + j; }

// size_tree real series, slot k at [k - 1], released on every path out.
struct slots {
  std::array<taylor, size_tree> s{};
  slots() {
    tpsa::allocdas(s);
    for (taylor& t : s) tpsa::dequaldacon(t, 0.0);
  }
  ~slots() { tpsa::killdas(s); }
  slots(const slots&) = delete;
  slots& operator=(const slots&) = delete;
  taylor& operator()(int k) { return s[ux(k - 1)]; }
};

struct real_map {
  tpsalie::damap m;
  real_map() { tpsalie::allocmap(m); }
  ~real_map() { tpsalie::killmap(m); }
  real_map(const real_map&) = delete;
  real_map& operator=(const real_map&) = delete;
};

using tree_element_module::tree_element;

[[noreturn]] void bad_record(int unit, std::string_view what) {
  vok_stop(record_io::list_directed_line({std::string("read_tree_element: ") + record_io::unit_path(unit) +
                                          " record " + std::to_string(record_io::record_number(unit)) + ": " +
                                          std::string(what)}));
}

void list_read(int unit, std::span<const record_io::read_target> targets) {
  const record_io::read_status st = record_io::list_read_unit(unit, targets);
  if (st.iostat < 0) bad_record(unit, "end of file");
  if (st.iostat > 0) vok_stop(record_io::list_directed_line({"read_tree_element: " + st.message}));
  if (st.n_read != static_cast<int>(targets.size())) bad_record(unit, "values missing");
}

// A real in any notation from a fixed field, blanks ignored; an empty field
// is 0, as formatted input reads it.
bool field_real(std::string_view f, double& v) {
  std::string t;
  for (const char c : f) {
    if (c == ' ') continue;
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if ((u == '+' || u == '-') && !t.empty() && t.back() != 'E') t += 'E';
    t += u == 'D' ? 'E' : u;
  }
  if (t.empty()) {
    v = 0.0;
    return true;
  }
  if (t.front() == '+') t.erase(0, 1);
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc{} && end == t.data() + t.size();
}

// The trackers evaluate an element on fixed work arrays: its blocks must
// stay inside them.
void check_counts(const tree_element& t, int unit) {
  const int s = t.series_count;
  if (s < 1 || s > tree_element_module::tree_max_series) bad_record(unit, "component count out of 1..100");
  if (t.entry_count < 0 || t.entry_count % s != 0)
    bad_record(unit, "entry count not a multiple of the component count");
  if (t.coef.size() != t.entry_count || t.level.size() != t.entry_count || t.var_index.size() != t.entry_count)
    bad_record(unit, "element without storage for its entries");
}

void check_tree(const tree_element& t, int unit) {
  const int s = t.series_count;
  std::array<bool, tree_element_module::tree_max_slot + 2> defined{};
  defined[1] = true;
  for (int p = s + 1; p <= t.entry_count; p += s) {
    const int l = t.level(p), j = t.var_index(p);
    if (l < 1 || l >= tree_element_module::tree_max_slot || !defined[ux(l)]) bad_record(unit, "bad term level");
    if (j < 1 || j > s) bad_record(unit, "bad term variable");
    for (int k = p + 1; k < p + s; ++k)
      if (t.level(k) != l || t.var_index(k) != j) bad_record(unit, "terms of one step differ");
    defined[ux(l + 1)] = true;
  }
}

const record_io::compiled_format& header_format() {
  static const record_io::compiled_format f("(3(1x,i8))");
  return f;
}

}  // namespace

void print_tree_element(const tree_element& t, int unit) {
  static const record_io::compiled_format term("(1x,g20.13,2(1x,i8))");
  static const record_io::compiled_format flags("(2(1x,l1))");
  static const record_io::compiled_format reals("(18(1x,g20.13))");
  record_io::write_formatted(unit, header_format(), {t.entry_count, t.series_count, t.order});
  for (int i = 1; i <= t.entry_count; ++i) record_io::write_formatted(unit, term, {t.coef(i), t.level(i), t.var_index(i)});
  record_io::write_formatted(unit, flags, {t.switch_1, t.switch_2, t.switch_3});
  std::vector<record_io::item> orbit;
  for (const auto* o : {&t.entry_orbit, &t.exit_orbit_2, &t.exit_orbit_1})
    for (const double v : *o) orbit.emplace_back(v);
  record_io::write_formatted(unit, reals, orbit);
  for (const auto* m : {&t.aux_matrix, &t.linear_matrix})
    for (const auto& row : *m)
      record_io::write_formatted(unit, reals, {row[0], row[1], row[2], row[3], row[4], row[5]});
  record_io::write_formatted(unit, reals, {t.step_length, t.beta_ref, t.tolerance});
}

void print_tree_elements(std::span<const tree_element> t, int unit) {
  for (const tree_element& e : t) print_tree_element(e, unit);
}

void read_tree_element(tree_element& t, int unit) {
  check_counts(t, unit);
  for (int i = 1; i <= t.entry_count; ++i) {
    std::array<record_io::read_target, 3> r{&t.coef(i), &t.level(i), &t.var_index(i)};
    list_read(unit, r);
  }
  check_tree(t, unit);
  {
    std::array<record_io::read_target, 3> r{&t.switch_1, &t.switch_2, &t.switch_3};
    list_read(unit, r);
  }
  std::string rec;
  if (record_io::read_record(unit, rec) != 0) bad_record(unit, "end of file");
  if (rec.size() < 18 * 21) bad_record(unit, "short orbit record");
  for (std::size_t k = 0; k < 18; ++k) {
    double v = 0.0;
    if (!field_real(std::string_view(rec).substr(21 * k + 1, 20), v)) bad_record(unit, "bad orbit value");
    std::array<double, 6>& o = k < 6 ? t.entry_orbit : k < 12 ? t.exit_orbit_2 : t.exit_orbit_1;
    o[k % 6] = v;
  }
  for (auto* m : {&t.aux_matrix, &t.linear_matrix})
    for (auto& row : *m) {
      std::array<record_io::read_target, 6> r{&row[0], &row[1], &row[2], &row[3], &row[4], &row[5]};
      list_read(unit, r);
    }
  std::array<record_io::read_target, 3> r{&t.step_length, &t.beta_ref, &t.tolerance};
  list_read(unit, r);
}

void read_tree_elements(std::span<tree_element> t, int unit) {
  for (tree_element& e : t) read_tree_element(e, unit);
}

void set_tree_g_complex(std::span<tree_element_module::tree_element> t, const c_tpsa::c_damap& m,
                        std::optional<bool> symp) {
  if (m.n != 6)
    vok_stop(record_io::list_directed_line({std::string(" you need a 6-d map in SET_TREE_G_complex for VOK ")}));
  const bool factored = symp.value_or(false);
  slots a, b;
  for (int i = 1; i <= 6; ++i) c_tpsa::equalt_c(a(i), m.v[ux(i)]);

  int kind = 0;
  double norm = 0.0;
  if (pc::use_quaternion) {
    c_tpsa::c_full_norm_quaternion(m.q, kind, norm);
    if (kind == -1) {
      for (int k = 0; k <= 3; ++k) c_tpsa::equalt_c(a(spin_slot(1, 1) + k), m.q.x[ux(k)]);
    } else {
      tpsa::dequaldacon(a(spin_slot(1, 1)), 1.0);
    }
  } else {
    c_tpsa::c_full_norm_spin(m.s, kind, &norm);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        if (kind == -1) {
          c_tpsa::equalt_c(a(spin_slot(i, j)), m.s.s[ux(i)][ux(j)]);
        } else if (i == j) {
          tpsa::dequaldacon(a(spin_slot(i, i)), 1.0);
        }
      }
  }

  {
    real_map w;
    if (factored) {
      c_tpsa::work_map lin, rest;
      c_tpsa::c_equalmap(lin.m, c_tpsa::getordermap(m, 1));
      c_tpsa::c_equalmap(rest.m, c_tpsa::c_concat(c_tpsa::powmap(lin.m, -1), m));
      c_tpsa::equalc_map_cmap(w.m, rest.m);
    } else {
      c_tpsa::equalc_map_cmap(w.m, m);
    }
    constexpr std::array<int, 6> positions{1, 0, 1, 0, 1, 0};
    tpsalie::equalmap(w.m, tpsalie::powmap_inv(w.m, positions));
    for (int i = 1; i <= 6; ++i) tpsa::equal(b(i), w.m.component[ux(i)]);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) tpsa::equal(b(spin_slot(i, j)), tpsa::getdiff(w.m.component[ux(2 * i - 1)], 2 * j - 1));
  }

  tree_element_module::set_tree_g(t[0], std::span<const taylor>(a.s.data(), 6));
  tree_element_module::set_tree_g(t[1], std::span<const taylor>(a.s.data() + 6, 9));
  tree_element_module::set_tree_g(t[2], std::span<const taylor>(b.s.data(), size_tree));

  if (factored) {
    std::array<std::array<double, 6>, 6> lm{};
    c_tpsa::r_matrixmapr(numerical::mat_view<double>(&lm[0][0], 6, 6, 6, 1), m);
    t[2].linear_matrix = lm;
    t[2].switch_3 = true;
  } else {
    for (std::size_t i = 0; i < 6; ++i) t[2].linear_matrix[i][i] = 1.0;
    t[2].switch_3 = false;
  }

  // The stochastic matrix referred to the map's entrance.
  c_tpsa::work_map inv;
  c_tpsa::c_equalmap(inv.m, c_tpsa::powmap(m, -1));
  std::array<std::array<double, 6>, 6> mi{};
  c_tpsa::r_matrixmapr(numerical::mat_view<double>(&mi[0][0], 6, 6, 6, 1), inv.m);
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) {
      double s = 0.0;
      for (std::size_t k = 0; k < 6; ++k)
        for (std::size_t l = 0; l < 6; ++l) s += mi[i][k] * m.stochastic[k][l].real() * mi[j][l];
      t[0].aux_matrix[i][j] = s;
    }
}

namespace {

// A 3x3 work matrix of T: real_8 entries made ready and released.
template <class T>
struct work3 {
  std::array<std::array<T, 3>, 3> m{};
};
template <>
struct work3<real_8> {
  matrix3_8 m;
  work3() {
    for (auto& row : m)
      for (real_8& v : row) polymorphic_taylor::a_opt(v);
  }
  ~work3() {
    for (auto& row : m)
      for (real_8& v : row) polymorphic_taylor::k_opt(v);
  }
  work3(const work3&) = delete;
  work3& operator=(const work3&) = delete;
};

template <class T>
void newton_schulz_pass(const std::array<std::array<T, 3>, 3>& r, std::array<std::array<T, 3>, 3>& r_out,
                        std::array<std::array<T, 3>, 3>& rt) {
  using N = num_forms::num<T>;
  work3<T> a;
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      N::set_value(a.m[i][j], 0.0);
      for (std::size_t c = 0; c < 3; ++c) N::set(a.m[i][j], a.m[i][j] + r[i][c] * r[j][c]);
    }
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) N::set(rt[i][j], a.m[i][j]);
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      N::set_value(a.m[i][j], 0.0);
      for (std::size_t c = 0; c < 3; ++c)
        N::set(a.m[i][j], a.m[i][j] + ((i == c ? 1.5 : 0.0) - rt[i][c] / 2.0) * r[c][j]);
    }
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) N::set(r_out[i][j], a.m[i][j]);
}

// Newton-Schulz passes; the pass count after the loop (1001 when nothing
// stopped it) and the last norm, from the constant parts of r r^T.
template <class T>
int newton_schulz(std::array<std::array<T, 3>, 3>& r, double& norm) {
  using N = num_forms::num<T>;
  double prev = 1e8;
  int i = 1;
  norm = 0.0;
  work3<T> t;
  for (; i <= 1000; ++i) {
    newton_schulz_pass(r, r, t.m);
    double sum = 0.0;
    for (const auto& row : t.m)
      for (const T& v : row) sum += std::abs(N::constant(v));
    norm = std::abs(sum - 3.0);
    if (norm < 1e-8) {
      if (norm >= prev) break;
      prev = norm;
    }
  }
  return i;
}

bool converged(int passes) { return passes <= tpsalie::nrmax - 10; }

void lose(tree_element_module::probe& p, std::string_view why) {
  p.lost = true;
  pc::check_stable = false;
  pc::set_messagelost(why);
}

}  // namespace

void orthonormaliser(matrix3& r) {
  double norm = 0.0;
  const int i = newton_schulz(r, norm);
  if (!converged(i))
    vok_stop(record_io::list_directed_line({i, norm, std::string("did not converge in orthonormaliser")}));
}

bool orthonormalisep(matrix3& r) {
  double norm = 0.0;
  return converged(newton_schulz(r, norm));
}

bool orthonormalisep(matrix3_8& r) {
  double norm = 0.0;
  const int i = newton_schulz(r, norm);
  if (converged(i)) return true;
  record_io::write_record(record_io::stdout_unit,
                          record_io::list_directed_line({i, norm, std::string("did not converge in orthonormalisep")}));
  return false;
}

void tesvol_rrt(const matrix3_8& r, matrix3_8& r_out, matrix3_8& rt) { newton_schulz_pass(r, r_out, rt); }

void track_tree_probe_complexr(std::span<const tree_element> t, tree_element_module::probe& p, bool use_entry,
                               bool use_exit, const internal_state& state, std::optional<bool> orbit_only,
                               std::optional<bool> apply_lin) {
  const bool only = orbit_only.value_or(false);
  const bool lin = apply_lin.value_or(true);
  const tree_element& e1 = t[0];
  const tree_element& e3 = t[2];
  const double b0 = e1.beta_ref;
  const double len = e1.step_length;
  std::array<double, size_tree> x{}, x0{};
  for (std::size_t i = 0; i < 6; ++i) x[i] = x0[i] = x[i + 6] = p.orbit[i];
  double x6 = 0.0;
  if (!only) {
    if (!state.time) {
      x6 = x[5];
      x[4] = delta_to_pt(x[4], b0);
      x0[4] = x[10] = x[4];
    }
    if (use_entry) {
      for (std::size_t i = 0; i < 6; ++i) {
        x[i] -= e1.entry_orbit[i];
        x0[i] -= e1.entry_orbit[i];
        x[i + 6] = x[i];
      }
    }
    if (state.radiation) {
      std::array<double, 6> y{};
      for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t j = 0; j < 6; ++j) y[i] += e1.linear_matrix[i][j] * x[j];
      for (std::size_t i = 0; i < 6; ++i) x[i] = x0[i] = x[i + 6] = y[i];
    }
  }

  const bool symplectic = e3.switch_1;
  const std::array<double, 3> q{x[0], x[2], x[4]};
  const std::array<double, 3> pm{x[1], x[3], x[5]};
  if (!symplectic || e3.switch_2) {
    track_tree_g_complexr(e1, std::span<double>(x.data(), 6));
  } else {
    x[0] = x[2] = x[4] = 0.0;
  }
  if (symplectic) {
    std::array<double, 3> qf{x[0], x[2], x[4]};
    double prev = 1e38;
    int m = 1;
    bool lost = false;
    for (;;) {
      for (std::size_t i = 0; i < 3; ++i) {
        x0[2 * i] = qf[i];
        x0[2 * i + 1] = pm[i];
      }
      track_tree_g_complexr(e3, std::span<double>(x0));
      std::array<double, 9> r{}, ri{};
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) r[ux((i - 1) * 3 + j - 1)] = x0[ux(spin_slot(i, j) - 1)];
      int ier = 0;
      da_arrays::matinv(r, ri, 3, 3, ier);
      if (ier != 0) {
        // A singular Jacobian ends this probe, not the run.
        lose(p, "matinv failed in track_TREE_probe_complexr (Se_status) ");
        lost = true;
        break;
      }
      std::array<double, 3> qg{};
      for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) qg[i] += ri[i * 3 + j] * (q[j] - x0[2 * j]);
      double norm = 0.0;
      for (std::size_t i = 0; i < 3; ++i) {
        qf[i] += qg[i];
        norm += std::abs(qg[i]);
      }
      if (norm > e3.tolerance || norm < prev) {
        prev = norm;
        if (++m > 1000) {
          lose(p, "no convergence in track_TREE_probe_complexr (Se_status) ");
          lost = true;
          break;
        }
        continue;
      }
      break;
    }
    if (!lost) {
      for (std::size_t i = 0; i < 3; ++i) {
        x[2 * i] = qf[i];
        x[2 * i + 1] = x0[2 * i + 1];
      }
      if (lin) {
        std::array<double, 6> y{};
        for (std::size_t i = 0; i < 6; ++i)
          for (std::size_t j = 0; j < 6; ++j) y[i] += e3.linear_matrix[i][j] * x[j];
        std::copy(y.begin(), y.end(), x.begin());
      }
      if (m > 990) lose(p, "no convergence in track_TREE_probe_complexr (Se_status) ");
    }
  }

  if (!only) {
    if (state.spin) {
      track_tree_g_complexr(t[1], std::span<double>(x.data() + 6, 9));
      if (p.spin_as_quaternion) {
        tpsa::quaternion qt{{x[6], x[7], x[8], x[9]}};
        p.quat = tpsa::mulq(qt, p.quat);
        const double n = std::sqrt(p.quat.x[1] * p.quat.x[1] + p.quat.x[2] * p.quat.x[2] +
                                   p.quat.x[3] * p.quat.x[3] + p.quat.x[0] * p.quat.x[0]);
        for (double& v : p.quat.x) v /= n;
      } else {
        matrix3 s{};
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j) s[ux(i - 1)][ux(j - 1)] = x[ux(spin_slot(i, j) - 1)];
        if (!orthonormalisep(s)) lose(p, "did not converge in orthonormaliser");
        for (int k = 1; k <= 3; ++k) {
          std::array<double, 3> v{};
          for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j) v[i] += s[i][j] * p.spin[ux(k)].v[j + 1];
          for (std::size_t i = 0; i < 3; ++i) p.spin[ux(k)].v[i + 1] = v[i];
        }
      }
    }
    if (use_exit) {
      const auto& o = state.radiation ? e1.exit_orbit_1 : e1.exit_orbit_2;
      for (std::size_t i = 0; i < 6; ++i) x[i] += o[i];
    }
    if (!state.time) {
      const double d = x[5] - x6;
      const double r = definition::root(1.0 + 2.0 * x[4] / b0 + x[4] * x[4]) / (1.0 / b0 + x[4]);
      x[5] = x6 + r * d + (r / b0 - 1.0) * len;
      x[4] = pt_to_delta(x[4], b0);
      if (state.totalpath == 1) x[5] += len;
    } else if (state.totalpath == 1) {
      x[5] += len / b0;
    }
  }
  for (std::size_t i = 0; i < 6; ++i) p.orbit[i] = x[i];
}

namespace {

using L8 = num_forms::num<real_8>::local;
using N8 = num_forms::num<real_8>;

double constant_of(const real_8& x) { return N8::constant(x); }

// x(1..6) <- lin x(from..from+5).
void apply_matrix(const std::array<std::array<double, 6>, 6>& lin, std::span<L8> x, std::size_t from) {
  std::array<L8, 6> y;
  for (std::size_t i = 0; i < 6; ++i) {
    N8::set_value(y[i].v, 0.0);
    for (std::size_t j = 0; j < 6; ++j) N8::set(y[i].v, y[i].v + lin[i][j] * x[from + j].v);
  }
  for (std::size_t i = 0; i < 6; ++i) N8::set(x[i].v, y[i].v);
}

}  // namespace

void track_tree_probe_complexp_new(std::span<const tree_element> t, tree_element_module::probe_8& p, bool use_entry,
                                   bool use_exit, const internal_state& state) {
  namespace te = tree_element_module;
  const tree_element& e1 = t[0];
  const tree_element& e3 = t[2];
  const double b0 = e1.beta_ref;
  const double len = e1.step_length;
  std::array<L8, size_tree> x, x0;
  L8 x6, r;
  c_tpsa::work_map incoming, tree_map;

  // The probe re-seeded as the identity map around its orbit.
  c_tpsa::equal_c_map_ray8(incoming.m, p);
  std::array<double, 6> z0{};
  for (std::size_t i = 0; i < 6; ++i) z0[i] = constant_of(p.orbit[i]);
  const bool use_q = p.spin_as_quaternion;
  const int clocks = p.clock_count;
  te::kill_probe_8(p);
  te::alloc_probe_8(p, clocks);
  {
    te::probe o;
    te::equal_identity_probe(o, 0);
    te::equal_probe_real6(o, z0);
    o.spin_as_quaternion = use_q;
    c_tpsa::work_map id;
    c_tpsa::c_identityequalmap(id.m, 1);
    te::equal_probe8_probe8(p, c_tpsa::daddsc(id.m, o));
  }
  p.spin_as_quaternion = use_q;
  // p carries the identity here: the map's inverse linear part is the unit
  // matrix and the diffusion enters as it stands.
  if (state.envelope && c_tpsa::no >= 2)
    for (std::size_t i = 0; i < 6; ++i)
      for (std::size_t j = 0; j < 6; ++j) p.envelope[i][j] += e1.aux_matrix[i][j];

  for (std::size_t i = 0; i < 6; ++i) {
    N8::set(x[i].v, p.orbit[i]);
    N8::set(x0[i].v, p.orbit[i]);
    N8::set(x[i + 6].v, p.orbit[i]);
  }
  if (!state.time) {
    N8::set(x6.v, x[5].v);
    N8::set(x[4].v, delta_to_pt(x[4].v, b0));
    N8::set(x0[4].v, x[4].v);
    N8::set(x[10].v, x[4].v);
  }
  if (use_entry) {
    for (std::size_t i = 0; i < 6; ++i) {
      N8::set(x[i].v, x[i].v - e1.entry_orbit[i]);
      N8::set(x0[i].v, x0[i].v - e1.entry_orbit[i]);
      N8::set(x[i + 6].v, x[i].v);
    }
  }
  if (state.radiation) {
    apply_matrix(e1.linear_matrix, x, 6);
    for (std::size_t i = 0; i < 6; ++i) {
      N8::set(x0[i].v, x[i].v);
      N8::set(x[i + 6].v, x[i].v);
    }
  }

  if (!e3.switch_1) {
    std::array<real_8, 6> y;
    for (std::size_t i = 0; i < 6; ++i) polymorphic_taylor::a_opt(y[i]);
    for (std::size_t i = 0; i < 6; ++i) N8::set(y[i], x[i].v);
    track_tree_g_complexp(e1, y);
    for (std::size_t i = 0; i < 6; ++i) N8::set(x[i].v, y[i]);
    for (std::size_t i = 0; i < 6; ++i) polymorphic_taylor::k_opt(y[i]);
  } else {
    te::probe o;
    te::equal_identity_probe(o, 0);
    std::array<double, 6> xi{};
    for (std::size_t i = 0; i < 6; ++i) xi[i] = o.orbit[i] = constant_of(x0[i].v);
    track_tree_probe_complexr(t, o, false, false, state, true, !e3.switch_3);
    const std::array<int, 6> first{1, 0, 0, 0, 0, 0};
    if (polymorphic_taylor::getint(x[0].v, first) != 0.0) {
      const int n2 = polymorphic_taylor::nd2;
      for (std::size_t i = 0; i < 6; i += 2) xi[i] = o.orbit[i];
      for (int i = 1; i <= n2; ++i)
        polymorphic_taylor::equaltaylor(x0[ux(i - 1)].v, tpsa::dscadd(xi[ux(i - 1)], tpsa::dputint0(1.0, i)));
      const int big_p = pc::npara_original;
      if (n2 == 4 && big_p == 5) {
        N8::set_value(x0[5].v, 0.0);
      } else if (big_p == 4) {
        N8::set_value(x0[4].v, xi[4]);
        N8::set_value(x0[5].v, 0.0);
      }
      {
        std::array<real_8, size_tree> y;
        for (real_8& v : y) polymorphic_taylor::a_opt(v);
        for (std::size_t i = 0; i < size_tree; ++i) N8::set(y[i], x0[i].v);
        track_tree_g_complexp(e3, y);
        for (std::size_t i = 0; i < size_tree; ++i) N8::set(x0[i].v, y[i]);
        for (real_8& v : y) polymorphic_taylor::k_opt(v);
      }
      real_map dm, md, iq;
      for (int i = 1; i <= n2; ++i) {
        const std::size_t k = ux(i - 1);
        polymorphic_taylor::taylorequal(dm.m.component[ux(i)], x0[k].v - constant_of(x0[k].v));
        polymorphic_taylor::taylorequal(md.m.component[ux(i)], x[k].v - constant_of(x[k].v));
      }
      std::array<int, 8> odd{};
      for (int i = 1; i <= n2; i += 2) odd[ux(i - 1)] = 1;
      tpsalie::equalmap(dm.m, tpsalie::powmap_inv(dm.m, odd));
      if (n2 == 4) {
        for (int i = 1; i <= polymorphic_taylor::nd; ++i) {
          tpsa::equal(iq.m.component[ux(2 * i - 1)], dm.m.component[ux(2 * i - 1)]);
          tpsa::equal(iq.m.component[ux(2 * i)], tpsa::dputint0(1.0, 2 * i));
        }
        N8::set(x0[5].v, polymorphic_taylor::dmulmapconcat(x0[5].v, iq.m));
        N8::set(x0[5].v, polymorphic_taylor::dmulmapconcat(x0[5].v, md.m));
      }
      tpsalie::equalmap(md.m, tpsalie::concat(dm.m, md.m));
      for (int i = 1; i <= n2; ++i)
        polymorphic_taylor::equaltaylor(x[ux(i - 1)].v, tpsa::daddsc(md.m.component[ux(i)], o.orbit[ux(i - 1)]));
      if (n2 == 4) N8::set(x[5].v, x[5].v + x0[5].v);
    } else {
      for (std::size_t i = 0; i < 6; ++i) N8::set_value(x[i].v, o.orbit[i]);
    }
    apply_matrix(e3.linear_matrix, x, 0);
  }

  if (state.spin) {
    {
      std::array<real_8, 9> y;
      for (real_8& v : y) polymorphic_taylor::a_opt(v);
      for (std::size_t i = 0; i < 9; ++i) N8::set(y[i], x[i + 6].v);
      track_tree_g_complexp(t[1], y);
      for (std::size_t i = 0; i < 9; ++i) N8::set(x[i + 6].v, y[i]);
      for (real_8& v : y) polymorphic_taylor::k_opt(v);
    }
    if (p.spin_as_quaternion) {
      polymorphic_taylor::quaternion_8 qt;
      polymorphic_taylor::allocquaternion(qt);
      for (std::size_t i = 0; i < 4; ++i) N8::set(qt.x[i], x[i + 6].v);
      polymorphic_taylor::equalq(p.quat, polymorphic_taylor::mulq(qt, p.quat));
      L8 d;
      N8::set(d.v, 1.0 / N8::root(p.quat.x[1] * p.quat.x[1] + p.quat.x[2] * p.quat.x[2] +
                                  p.quat.x[3] * p.quat.x[3] + p.quat.x[0] * p.quat.x[0]));
      for (std::size_t i = 0; i < 4; ++i) N8::set(p.quat.x[i], p.quat.x[i] * d.v);
      polymorphic_taylor::killquaternion(qt);
    } else {
      work3<real_8> sm, acc;
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) N8::set(sm.m[ux(i - 1)][ux(j - 1)], x[ux(spin_slot(i, j) - 1)].v);
      orthonormalisep(sm.m);
      for (std::size_t c = 1; c <= 3; ++c) {
        for (std::size_t i = 0; i < 3; ++i) {
          N8::set_value(acc.m[0][i], 0.0);
          for (std::size_t k = 0; k < 3; ++k) N8::set(acc.m[0][i], acc.m[0][i] + sm.m[i][k] * p.spin[c].v[k + 1]);
        }
        for (std::size_t i = 0; i < 3; ++i) N8::set(p.spin[c].v[i + 1], acc.m[0][i]);
      }
    }
  }
  if (use_exit) {
    const auto& o = state.radiation ? e1.exit_orbit_1 : e1.exit_orbit_2;
    for (std::size_t i = 0; i < 6; ++i) N8::set(x[i].v, x[i].v + o[i]);
  }
  if (!state.time) {
    L8 d;
    N8::set(d.v, x[5].v - x6.v);
    N8::set(r.v, N8::root(1.0 + 2.0 * x[4].v / b0 + x[4].v * x[4].v) / (1.0 / b0 + x[4].v));
    N8::set(x[5].v, (x[5].v - d.v) + r.v * d.v + (r.v / b0 - 1.0) * len);
    N8::set(x[4].v, pt_to_delta(x[4].v, b0));
    if (state.totalpath == 1) N8::set(x[5].v, x[5].v + len);
  } else if (state.totalpath == 1) {
    N8::set(x[5].v, x[5].v + len / b0);
  }
  for (std::size_t i = 0; i < 6; ++i) {
    N8::set(p.orbit[i], x[i].v);
    z0[i] = constant_of(x[i].v);
  }

  // The tree's map after the incoming one, around the tracked orbit.
  c_tpsa::equal_c_map_ray8(tree_map.m, p);
  c_tpsa::c_equalmap(tree_map.m, c_tpsa::c_concat(tree_map.m, incoming.m));
  c_tpsa::equal_ray8_c_map(p, tree_map.m);
  for (std::size_t i = 0; i < 6; ++i) N8::set(p.orbit[i], p.orbit[i] - constant_of(p.orbit[i]) + z0[i]);
}

}  // namespace vok::s_status
