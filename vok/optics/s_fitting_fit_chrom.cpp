// Chromaticity fits (with resonance terms of the normal form) and the
// tune-and-chromaticity fit; the resonance print of the normalising map.


#include <array>
#include <cmath>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_conversions.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_probes.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/normal_form/c_normal.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_fit.hpp"
#include "vok/optics/s_fitting_fit_impl.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsalie_analysis_normal.hpp"

namespace vok::s_fitting::fit {

namespace {

namespace pc = precision_constants;
namespace ss = s_status;
namespace tl = tpsalie;
using detail::say;
using tpsa::taylor;

using resonance_row = std::array<int, 4>;  // exponents of x, px, y, py; m1 >= 1

ss::internal_state chromatic(const ss::internal_state& state) {
  return state + ss::nocavity0 + ss::delta0 + ss::only_4d0 - ss::radiation0;
}

// The chromaticity pair, printed after the tunes.
std::array<double, 2> say_tunes_chrom(const tpsalie_analysis::normalform& n) {
  say({" tunes ", n.tune[1], n.tune[2], pc::check_stable});
  const std::array<double, 2> chrom{tpsa::getchar(n.dhdj.component[1], "00001"),
                                    tpsa::getchar(n.dhdj.component[2], "00001")};
  say({" CHROM ", chrom[0], chrom[1]});
  return chrom;
}

struct chrom_builder : ring_map_builder {
  std::array<double, 2> target;
  std::vector<resonance_row> rows;
  bool with_resonances = false;
  bool print_pb = true;    // the Poisson-bracket generator printed with the resonances
  bool complex_nf = false;  // resonance fields from the complex normal form
  chrom_builder(layout& r, const ss::internal_state& state, int knobs, std::span<const double> targets,
                std::vector<resonance_row> table, bool resonances)
      : ring_map_builder(r, chromatic(state), 3, knobs, 2 + 2 * static_cast<int>(table.size())),
        target{targets[0], targets[1]},
        rows(std::move(table)),
        with_resonances(resonances) {
    orbit_flag_line = true;
  }
  void start_package() override {
    if (complex_nf)
      ss::init_all(w.state, order, nknobs, nullptr, &npara);
    else
      ring_map_builder::start_package();
  }
  // Component 2 of the normal form's generator field in the resonance basis,
  // cosine and sine parts, from the complex normal form.
  void complex_fields(taylor& cos2, taylor& sin2) {
    namespace ct = c_tpsa;
    ct::c_damap m, t;
    ct::c_normal_form nf;
    ct::c_vector_field f, g;
    ct::alloc_c_damap(m);
    ct::alloc_c_damap(t);
    ct::alloc_c_normal_form(nf);
    ct::alloc_c_vector_field(f);
    ct::alloc_c_vector_field(g);
    ct::equal_cmap_real8(m, w.y);
    ct::c_normal(m, nf, false);
    ct::flatten_c_factored_lie(nf.generators.dir == 1 ? nf.generators : nf.kernel, f);
    ct::c_equalmap(t, ct::to_phasor());
    ct::c_equalvec(g, ct::transform_vector_field_by_map(f, t));
    ct::c_equalmap(t, ct::powmap(nf.nonlinear_transform, -1));
    ct::c_equalvec(f, ct::transform_vector_field_by_map(g, t));
    ct::c_equalmap(t, ct::getordermap(nf.nonlinear_transform, 1));
    ct::c_equalvec(g, ct::transform_vector_field_by_map(f, t));
    ct::c_equalmap(t, ct::from_phasor());
    ct::c_equalvec(f, ct::transform_vector_field_by_map(g, t));
    ct::equalt_c(cos2, ct::c_real(f.v[2]));
    ct::equalt_c(sin2, ct::c_aimag(f.v[2]));
    ct::kill_c_vector_field(g);
    ct::kill_c_vector_field(f);
    ct::kill_c_normal_form(nf);
    ct::kill_c_damap(t);
    ct::kill_c_damap(m);
  }
  double equations() override {
    tl::vecresonance vr;
    tl::pbresonance pr;
    taylor cos2{}, sin2{};
    if (complex_nf) {
      tpsa::allocda(cos2);
      tpsa::allocda(sin2);
      complex_fields(cos2, sin2);
    } else if (with_resonances) {
      tl::allocvecres(vr);
      tl::allocpbres(pr);
      tl::resovec(vr, w.norm.factored.nonlinear);
      if (print_pb) {
        tl::respb(pr, w.norm.factored.pb);
        tl::daprintpb(pr.cos_part, record_io::stdout_unit);
        tl::daprintpb(pr.sin_part, record_io::stdout_unit);
      }
    }
    say_tunes_chrom(w.norm);
    for (int k = 1; k <= 2; ++k) tpsa::equal(e(k), tune_part(k, "00001") - target[static_cast<std::size_t>(k - 1)]);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const resonance_row& m = rows[i];
      const std::array<int, 5> j{m[0] - 1, m[1], m[2], m[3], 0};
      const int k = 2 * static_cast<int>(i) + 3;
      tpsa::equal(e(k), tpsa::getintnd2(complex_nf ? cos2 : vr.cos_part.component[2], j));
      tpsa::equal(e(k + 1), tpsa::getintnd2(complex_nf ? sin2 : vr.sin_part.component[2], j));
    }
    if (complex_nf) {
      tpsa::killda(sin2);
      tpsa::killda(cos2);
    } else if (with_resonances) {
      tl::killpbres(pr);
      tl::killvecres(vr);
    }
    return residual();
  }
};

struct tune_chrom_builder : ring_map_builder {
  std::array<double, 4> target;
  tune_chrom_builder(layout& r, const ss::internal_state& state, int knobs, std::span<const double> targets)
      : ring_map_builder(r, chromatic(state), 3, knobs, 4), target{targets[0], targets[1], targets[2], targets[3]} {
    orbit_flag_line = true;
  }
  double equations() override {
    say_gamma(w.norm);
    say_tunes_chrom(w.norm);
    for (int k = 1; k <= 2; ++k) {
      tpsa::equal(e(k), tune_part(k, "00000") - target[static_cast<std::size_t>(k - 1)]);
      tpsa::equal(e(k + 2), tune_part(k, "00001") - target[static_cast<std::size_t>(k + 1)]);
    }
    return residual();
  }
};

// nres rows of four integers, list-directed, one read a row; false with a
// message on a bad or short table or a row with m1 < 1.
bool read_resonances(int unit, int nres, std::vector<resonance_row>& rows) {
  rows.assign(static_cast<std::size_t>(std::max(nres, 0)), resonance_row{});
  for (resonance_row& m : rows) {
    const std::array<record_io::read_target, 4> t{&m[0], &m[1], &m[2], &m[3]};
    const record_io::read_status st = record_io::list_read_unit(unit, t);
    if (st.iostat != 0 || m[0] < 1) {
      say({" resonance table: bad row, no fit ", st.message});
      return false;
    }
  }
  return true;
}

// The pause line alone: the fit goes on, as it always did without a
// terminal, and nothing waits for one.
void pause() { say({" ipause=mypause(0)  "}); }

// The chromaticity fit with the maps made batch by batch, each batch's knobs
// the only parameters of its map, and the step solved from the assembled
// Lagrange matrix.
void chrom_fit_batches(layout& ring, const ss::internal_state& state, double precision,
                       std::span<const pol_block> families, int nfamilies, std::span<const double> targets,
                       int nknobs, std::vector<resonance_row> rows) {
  const int neq = 2 + 2 * static_cast<int>(rows.size());
  const int nt = neq + nknobs;
  if (nt > 100) {
    say({" fit refused: knobs + equations = ", nt, " exceed ", 100});
    return;
  }
  nfamilies = std::min(nfamilies, static_cast<int>(families.size()));
  int nbatch = 0;
  for (int f = 0; f < nfamilies; ++f) nbatch = std::max(nbatch, families[static_cast<std::size_t>(f)].batch);
  s_def_element::set_tpsafit = false;
  const auto apply = apply_families(ring, families, nfamilies);
  if (nfamilies >= 1) apply();
  chrom_builder b(ring, state, 0, targets, std::move(rows), true);
  b.print_pb = false;
  std::vector<double> m(static_cast<std::size_t>(nt * nt)), v(static_cast<std::size_t>(nt));
  auto M = [&](int i, int j) -> double& { return m[static_cast<std::size_t>((i - 1) * nt + j - 1)]; };
  const double bound = std::abs(precision);
  int np_b = 0, c_b = 0;
  for (int pass = 1;; ++pass) {
    std::fill(m.begin(), m.end(), 0.0);
    std::fill(v.begin(), v.end(), 0.0);
    for (int i = 1; i <= nknobs; ++i) M(i, i) = 1;
    double residual = 0;
    for (int batch = 1; batch <= nbatch; ++batch) {
      for (int f = 0; f < nfamilies; ++f)
        if (families[static_cast<std::size_t>(f)].batch == batch) {
          np_b = families[static_cast<std::size_t>(f)].batch_size;
          c_b = families[static_cast<std::size_t>(f)].batch_start - 1;
          break;
        }
      say({" np in batch ", batch, " = ", np_b});
      b.w.closed = {};
      b.nknobs = np_b;
      int shift = 0;
      residual = b.build(shift);
      if (batch == 1)
        for (int k = 1; k <= neq; ++k) {
          double c = 0;
          tpsa::dequal(c, b.e(k));
          say({k, c + (k <= 2 ? targets[static_cast<std::size_t>(k - 1)] : 0.0)});
        }
      say({"epsnow ", residual});
      pause();
      taylor t{};
      tpsa::allocda(t);
      for (int k = 1; k <= neq; ++k) {
        tpsa::equal(t, tpsa::getintk(b.e(k), shift));
        double c = 0;
        tpsa::dequal(c, t);
        v[static_cast<std::size_t>(nknobs + k - 1)] = -c;
        for (int j = 1; j <= np_b && c_b + j <= nknobs; ++j) {
          const double a = tpsa::getchar(t, std::string(static_cast<std::size_t>(j - 1), '0') + "1");
          M(c_b + j, nknobs + k) = a;
          M(nknobs + k, c_b + j) = a;
        }
      }
      tpsa::killda(t);
      write_equations(b.eq, shift, "EQUATION.TXT");
      b.release();
      for (taylor& e : b.eq) tpsa::killda(e);
    }
    say({"Iteration # ", pass});
    if (!solve_linear_system(m, v, nt)) {
      say({" inversion error: singular fit step, nothing applied "});
      break;
    }
    s_def_element::tpsafit.fill(0.0);
    for (int i = 1; i <= nt; ++i) s_def_element::tpsafit[static_cast<std::size_t>(i)] = v[static_cast<std::size_t>(i - 1)];
    if (nfamilies >= 1) {
      s_def_element::set_tpsafit = true;
      apply();
      s_def_element::set_tpsafit = false;
    }
    s_family::elp_to_el_l(ring);
    if (residual <= bound) break;
    if (pass >= max_fit_iter) {
      say({" warning did not converge "});
      break;
    }
  }
  s_family::kill_para_l(ring);
}

void chrom_fit(layout& ring, const ss::internal_state& state, double precision, std::span<const pol_block> families,
               int nfamilies, std::span<const double> targets, int nknobs, std::vector<resonance_row> rows,
               bool resonances, bool complex_nf = false) {
  const int m = 2 + 2 * static_cast<int>(rows.size());
  chrom_builder b(ring, state, nknobs, targets, std::move(rows), resonances);
  b.complex_nf = complex_nf;
  run_fit(make_setup(ring, nknobs, m, precision, apply_families(ring, families, nfamilies)), b);
}

}  // namespace

}  // namespace vok::s_fitting::fit

namespace vok::s_fitting {

using namespace fit;

void lattice_fit_chrom_gmap(layout& ring, const internal_state& state, double precision,
                            std::span<const pol_block> families, int nfamilies, std::span<const double> targets,
                            int nknobs) {
  chrom_fit(ring, state, precision, families, nfamilies, targets, nknobs, {}, false);
}

void lattice_fit_chrom_gmap1(layout& ring, const internal_state& state, double precision,
                             std::span<const pol_block> families, int nfamilies, std::span<const double> targets,
                             int nknobs, int nres, int unit) {
  std::vector<resonance_row> rows;
  if (!read_resonances(unit, nres, rows)) return;
  chrom_fit(ring, state, precision, families, nfamilies, targets, nknobs, std::move(rows), true);
}

void c_lattice_fit_chrom_gmap1(layout& ring, const internal_state& state, double precision,
                               std::span<const pol_block> families, int nfamilies, std::span<const double> targets,
                               int nknobs, int nres, int unit) {
  std::vector<resonance_row> rows;
  if (!read_resonances(unit, nres, rows)) return;
  chrom_fit(ring, state, precision, families, nfamilies, targets, nknobs, std::move(rows), true, true);
}

void lattice_fit_chrom_gmap2(layout& ring, const internal_state& state, double precision,
                             std::span<const pol_block> families, int nfamilies, std::span<const double> targets,
                             int nknobs, int nres, int unit) {
  std::vector<resonance_row> rows;
  if (!read_resonances(unit, nres, rows)) return;
  chrom_fit_batches(ring, state, precision, families, nfamilies, targets, nknobs, std::move(rows));
}

void lattice_fit_tune_chrom_gmap(layout& ring, const internal_state& state, double precision,
                                 std::span<const pol_block> families, int nfamilies, std::span<const double> targets,
                                 int nknobs) {
  tune_chrom_builder b(ring, state, nknobs, targets);
  run_fit(make_setup(ring, nknobs, 4, precision, apply_families(ring, families, nfamilies)), b);
}

void lattice_print_res_from_a(layout& ring, const internal_state& state, int order,
                              const std::array<double, 2>& emittances, const std::array<int, 4>& resonance,
                              std::string_view file_name) {
  static std::array<double, 6> closed{};  // kept: the next call starts from it
  const internal_state st = detail::four_d(state);
  find_orbit_layout_noda(ring, closed, 1, &st, 1e-5);
  say({"closed orbit "});
  say({closed[0], closed[1], closed[2], closed[3], closed[4], closed[5]});
  s_status::s_init(st, order, 0);
  detail::map_work w;
  w.state = st;
  w.open(closed, true);
  tl::pbresonance pr;
  tl::allocpbres(pr);
  s_tracking::track_layout_flag_p1(ring, w.y, 1, st);
  polymorphic_taylor::normal_p(w.norm, w.y);
  tl::respb(pr, w.norm.factored.pb);
  int u = 0;
  file_handler::kanalnummer(u, file_name);
  tl::daprintpb(pr.cos_part, record_io::stdout_unit, 1e-10);
  tl::daprintpb(pr.sin_part, record_io::stdout_unit, 1e-10);
  const double c = tpsa::getint(pr.cos_part.hamiltonian, resonance);
  const double s = tpsa::getint(pr.sin_part.hamiltonian, resonance);
  const double r = std::sqrt(c * c + s * s);
  const std::string line =
      record_io::list_directed_line({"RESONANCE = ", resonance[0], resonance[1], resonance[2], resonance[3], r});
  record_io::write_record(record_io::stdout_unit, line);
  record_io::write_record(u, line);
  tl::daprintpb(pr.cos_part, u, 1e-10);
  tl::daprintpb(pr.sin_part, u, 1e-10);
  record_io::write_record(u, record_io::list_directed_line({" SCALE AT EMIT = ", emittances[0], emittances[1]}));
  tl::identityequalmap(w.id, 1);
  for (int k = 1; k <= 4; ++k) {
    const double f = std::sqrt(emittances[k <= 2 ? 0 : 1]);
    tpsa::equal(w.id.component[static_cast<std::size_t>(k)], w.id.component[static_cast<std::size_t>(k)] * f);
  }
  tpsa::equal(pr.cos_part.hamiltonian, tl::trxtaylor(pr.cos_part.hamiltonian, w.id));
  tpsa::equal(pr.sin_part.hamiltonian, tl::trxtaylor(pr.sin_part.hamiltonian, w.id));
  tl::daprintpb(pr.cos_part, u, 1e-10);
  tl::daprintpb(pr.sin_part, u, 1e-10);
  record_io::close_unit(u);
  tl::killpbres(pr);
  w.close();
}

}  // namespace vok::s_fitting
