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
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsa_quaternion.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"
#include "vok/taylor/tpsalie.hpp"

namespace vok::s_status {

namespace {

namespace pc = vok::precision_constants;
using tpsa::taylor;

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

// Newton-Schulz passes; the pass count after the loop (1001 when nothing
// stopped it) and the last norm.
int newton_schulz(matrix3& r, double& norm) {
  double prev = 1e8;
  int i = 1;
  norm = 0.0;
  for (; i <= 1000; ++i) {
    matrix3 t{};
    for (std::size_t a = 0; a < 3; ++a)
      for (std::size_t b = 0; b < 3; ++b)
        for (std::size_t c = 0; c < 3; ++c) t[a][b] += r[a][c] * r[b][c];
    matrix3 n{};
    for (std::size_t a = 0; a < 3; ++a)
      for (std::size_t b = 0; b < 3; ++b) {
        double v = 0.0;
        for (std::size_t c = 0; c < 3; ++c) v += ((a == c ? 1.5 : 0.0) - t[a][c] / 2.0) * r[c][b];
        n[a][b] = v;
      }
    r = n;
    double sum = 0.0;
    for (const auto& row : t)
      for (const double v : row) sum += std::abs(v);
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

double delta_to_pt(double delta, double b0) {
  return (2.0 * delta + delta * delta) / (definition::root(delta * delta + 2.0 * delta + 1.0 / (b0 * b0)) + 1.0 / b0);
}

double pt_to_delta(double pt, double b0) {
  return (2.0 * pt / b0 + pt * pt) / (1.0 + definition::root(1.0 + 2.0 * pt / b0 + pt * pt));
}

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

}  // namespace vok::s_status
