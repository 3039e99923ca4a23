#include "q-5/code/beam/initial_ensemble.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "q-5/code/beam/arrival_times.hpp"
#include "q-5/code/beam/bounded_draws.hpp"
#include "q-5/code/beam/distribution_files.hpp"
#include "q-5/code/beam/ensemble_twiss.hpp"
#include "q-5/code/beam/materials.hpp"
#include "q-5/code/beam/moments.hpp"
#include "q-5/code/beam/phase_space_files.hpp"
#include "q-5/code/record/input_files.hpp"
#include "q-5/code/record/message_numbers.hpp"
#include "q-5/code/record/required_elements.hpp"
#include "q-5/code/record/run_print.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

using sim_utils::mat6_t;

// Kept from call to call for the whole run.
struct ensemble_state {
  bool first = true;
  double epsx0 = 0;
  double epsy0 = 0;
  double sigma_x = 1.0e-3f;
  double sigma_y = 1.0e-3f;
  double sigma_xp = 0;
  double sigma_yp = 0;
  mat6_t t{};
  twiss_input_struct twiss1;
  twiss_input_struct twiss_inf;
  std::array<double, 12> averages{};
  int turn = 0;  // every phase-space file written here is turn 0
};

ensemble_state& state() {
  static ensemble_state s;
  return s;
}

void put(std::string_view line) { record_io::write_record(record_io::stdout_unit, line); }

// A fault of the ensemble's set-up: its fatal message, then the error stop
// when it is on.
void stop_run(std::string_view fault) { run_fail("create_phase_space", fault); }

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

mat6_t unit_matrix() {
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  return m;
}

// coord.vec = m . coord.vec of muons 1..n.
void apply(const mat6_t& m, muon_array& muons, int n) {
  for (int k = 1; k <= n; ++k) {
    auto& v = muons(k).coord.vec;
    std::array<double, 6> out{};
    for (int i = 0; i < 6; ++i) {
      double s = 0;
      for (int j = 0; j < 6; ++j) s += m[i][j] * v[j];
      out[i] = s;
    }
    v = out;
  }
}

// Fills the draw field of muons 1..n with one vector draw, in muon order.
void vector_draw(muon_array& muons, int n, bool gauss) {
  std::vector<double> draws(static_cast<std::size_t>(n));
  if (n > 0) {
    if (gauss) {
      sim_utils::ran_gauss_vector(draws);
    } else {
      sim_utils::ran_uniform_vector(draws);
    }
  }
  for (int k = 1; k <= n; ++k) {
    if (gauss) {
      muons(k).gauss_draw = draws[static_cast<std::size_t>(k - 1)];
    } else {
      muons(k).uniform_draw = draws[static_cast<std::size_t>(k - 1)];
    }
  }
}

bool generate(ensemble_state& st, muon_array& muons, int n, std::string_view epsdistr, double epsx, double epsy,
              std::string_view pzdistr, double pz, double pzsigma) {
  if (st.first) {
    st.epsx0 = epsx;
    st.epsy0 = epsy;
    st.first = false;
  }
  // Once an unknown distribution has zeroed the sigmas they stay 0; dividing
  // by them would give infinite angles.
  st.sigma_xp = st.sigma_x != 0 ? st.epsx0 / st.sigma_x : 0;
  st.sigma_yp = st.sigma_y != 0 ? st.epsy0 / st.sigma_y : 0;

  const std::string dist = sim_utils::padded(epsdistr, 16);
  const bool gaus = dist == sim_utils::padded("gaus", 16);
  const bool flat = dist == sim_utils::padded("flat", 16);
  if (gaus || flat) {
    const std::array<double, 4> sigma = {st.sigma_x, st.sigma_xp, st.sigma_y, st.sigma_yp};
    for (int c = 0; c < 4; ++c) {
      vector_draw(muons, n, gaus);
      for (int k = 1; k <= n; ++k) {
        muon_struct& mu = muons(k);
        mu.coord.vec[c] = gaus ? mu.gauss_draw * sigma[c] : (mu.uniform_draw - 0.5) * 3.468426465988159 * sigma[c];
      }
    }
  } else if (dist == sim_utils::padded("round", 16)) {
    put(record_io::list_directed_line({" epsx0 = ", st.epsx0, " epsy0= ", st.epsy0}));
    if (n > 0) {
      const double dphi = 2 * std::numbers::pi / n;
      double phi = 0;
      for (int k = 1; k <= n; ++k) {
        phi += dphi;
        auto& v = muons(k).coord.vec;
        v[0] = st.epsx0 * std::cos(phi);
        v[1] = 0;
        v[2] = st.epsy0 * std::sin(phi);
        v[3] = 0;
        if (phi > 2 * std::numbers::pi) break;
      }
    }
  } else {
    st.sigma_x = st.sigma_y = st.sigma_xp = st.sigma_yp = 0;
    for (int k = 1; k <= n; ++k) {
      auto& v = muons(k).coord.vec;
      v[0] = v[1] = v[2] = v[3] = 0;
    }
  }

  const std::string pzd = sim_utils::padded(pzdistr, 16);
  if (pzd == sim_utils::padded("gaus", 16) || pzd == sim_utils::padded("Gaus", 16) || pzd == sim_utils::padded("GAUS", 16)) {
    // Below a cut of 0 (or at 0 with a spread) no draw is ever accepted.
    if (n > 0 && (pz < 0 || (pz == 0 && pzsigma != 0))) {
      stop_run("a Gaussian PZDISTR needs PZ > 0, PZ = " + message_value(pz));
      return false;
    }
    for (int k = 1; k <= n; ++k) {
      muon_struct& mu = muons(k);
      const bool drawn = draw_until_accepted([&] {
        sim_utils::ran_gauss_scalar(mu.gauss_draw);
        mu.coord.vec[5] = pzsigma * mu.gauss_draw;
        return !(std::abs(mu.coord.vec[5]) > pz);
      });
      if (!drawn) {
        stop_run("no pz within the cut after " + std::to_string(max_rejected_draws) +
                 " draws: PZ = " + message_value(pz) + " PZSIGMA = " + message_value(pzsigma));
        return false;
      }
    }
  } else {
    vector_draw(muons, n, false);
    for (int k = 1; k <= n; ++k) muons(k).coord.vec[5] = (muons(k).uniform_draw - 0.5) * pz;
  }
  put(record_io::list_directed_line({"s_target/betaMagic/c_light =", -3.3375849503263345e-06}));
  return true;
}

bool read_file(muon_array& muons, int n, std::string_view muon_file) {
  // Blanks around a file's name are none of it.
  const std::string name(sim_utils::trim_blanks(muon_file));
  std::string why;
  const int unit = open_input_file(name, why);
  if (unit == 0) {
    stop_run(file_fault_line(name, "cannot open the muon file: " + why));
    return false;
  }
  const std::string read_line = record_io::format_line("(a, a)", {" Read muons from ", std::string_view(name)});
  put(read_line);
  int n_read = 0;
  switch (muon_file_layout_of(name)) {
    case muon_file_layout::tamsora:
      put(read_line);
      n_read = read_vmuons(unit, n, muons);
      put(read_line);
      break;
    case muon_file_layout::zelmar:
      for (int i = 0; i < 3; ++i) put(read_line);
      n_read = read_dmuons(unit, n, muons, name, 0.0);
      break;
    case muon_file_layout::snapshot:
      n_read = read_phase_space(unit, n, muons);
      break;
  }
  record_io::close_unit(unit);
  if (n_read < n) {
    stop_run("the muon file " + name + " " + too_few_muons(n_read, n));
    return false;
  }
  return true;
}

void print_twiss_block(const twiss_input_struct& tw) {
  constexpr std::string_view fmt = "(7x, 2a9, 7x, es12.5, 1x, es12.5)";
  put(record_io::list_directed_line({}));
  put(record_io::format_line(fmt, {"beta_x", "alpha_x", tw.betax, tw.alphax}));
  put(record_io::format_line(fmt, {"alpha_x", "gamma_x", tw.alphax, tw.gammax}));
  put(record_io::format_line(fmt, {"eta_x", "eta_px", tw.etax, tw.etapx}));
  put(record_io::list_directed_line({}));
  put(record_io::format_line(fmt, {"beta_y", "alpha_y", tw.betay, tw.alphay}));
  put(record_io::format_line(fmt, {"alpha_y", "gamma_y", tw.alphay, tw.gammay}));
}

void print_measurement(const ensemble_state& st, double epsx, double epsy, const twiss_input_struct& twiss) {
  const auto& av = st.averages;
  put("AT TARGET or raw distribution:");
  put(record_io::format_line("(5(a15, es12.5))", {"epsx =", epsx, "sigma_x =", std::sqrt(av[0]), "sigma_px =",
                                                  std::sqrt(av[2]), "sigma_xpx =", av[4]}));
  put(record_io::format_line("(4(a15, es12.5))", {"epsy =", epsy, "sigma_y =", std::sqrt(av[1]), "sigma_py =",
                                                  std::sqrt(av[3]), "sigma_ypy =", av[5]}));
  put(record_io::format_line("(3(a15, es12.5))", {"sigma_pz =", std::sqrt(av[6]), "xpz_average =", av[7],
                                                  "pxpz_average =", av[8]}));
  print_twiss_block(st.twiss1);
  put("AT INFLECTOR EXIT or at start of lattice:");
  // TWISS gives beta and alpha; its gamma is (1 + alpha^2) / beta unless given.
  twiss_input_struct shown = twiss;
  if (shown.gammax == 0 && shown.betax > 0) shown.gammax = (1 + shown.alphax * shown.alphax) / shown.betax;
  if (shown.gammay == 0 && shown.betay > 0) shown.gammay = (1 + shown.alphay * shown.alphay) / shown.betay;
  print_twiss_block(shown);
}

void print_twiss_lines(const twiss_input_struct& tw) {
  constexpr std::string_view fmt = "(4(a15, es12.5))";
  put(record_io::format_line(fmt, {"betax =", tw.betax, "alphax =", tw.alphax, "etax =", tw.etax, "etapx =",
                                   tw.etapx}));
  put(record_io::format_line(fmt, {"betay =", tw.betay, "alphay =", tw.alphay, "etay =", tw.etay, "etapy =",
                                   tw.etapy}));
}

}  // namespace

void reset_create_phase_space() { state() = ensemble_state{}; }

std::string backleg_start_fault(kesp::lat_struct& lat) {
  if (element_named(lat, "BACKLEG_START") != nullptr) return {};
  return missing_element_fault(lat, "BACKLEG_START",
                               "the set-up of the initial ensemble looks up (it reports where the element stands): "
                               "add a marker of that name");
}

bool create_phase_space(kesp::lat_struct& lat, int nmuons, bool create_new_distribution,
                        std::string_view new_file, std::string_view muon_file, std::string_view epsdistr,
                        double& epsx, double& epsy, std::string& tdistr, double tlength, double tsigma,
                        std::string_view pzdistr, double pz, double pzsigma, const twiss_input_struct& twiss,
                        muon_array& muons, std::string_view twiss_ref, const mat6_t& forward,
                        const mat6_t* inverse) {
  ensemble_state& st = state();
  const int n = nmuons;
  const int n_mu = std::max(n, 0);

  initializematerials();
  assignmaterialpointer(material_ptr, "Al");

  allocate_muons(muons, 1, n);
  for (int k = 1; k <= n_mu; ++k) muons(k).coord.spin = {0, 0, -1};

  const std::string_view muon_name = sim_utils::trim_trailing(muon_file);
  if (create_new_distribution) {
    if (!generate(st, muons, n_mu, epsdistr, epsx, epsy, pzdistr, pz, pzsigma)) return false;
  } else if (n != 1 && !names_no_file(muon_name)) {
    // One muon starts on the reference orbit (below): a file would not be used.
    if (!read_file(muons, n_mu, muon_name)) return false;
  }

  const kesp::ele_struct* backleg = element_named(lat, "BACKLEG_START");
  if (backleg == nullptr) {
    stop_run(backleg_start_fault(lat));
    return false;
  }
  put(record_io::format_line("(a, es12.4)", {"BACKLEG_START at s = ", backleg->s}));

  if (!generate_time_long_dist(tdistr, muons, n_mu, tlength, tsigma)) return false;

  const std::string new_file_120 = sim_utils::padded(new_file, 120);
  // Blanks around the label are none of it, as around every name of a file.
  const std::string_view new_name = sim_utils::trim_blanks(new_file_120);
  put(record_io::format_line("(3a, i10)", {"new_file =", std::string_view(new_file_120), " len(new_file) =",
                                           static_cast<int>(new_name.size())}));
  int count = 0;
  if (!names_no_file(new_name)) {
    for (int k = 1; k <= n_mu; ++k) muons(k).coord.state = 1;
    write_phase_space(n_mu, muons, new_name, count, st.turn);
  }
  for (int k = 1; k <= n_mu; ++k) muons(k).coord.state = 1;

  if (n == 1) {
    kesp::coord_struct& c = muons(1).coord;
    c.vec = {0, 0, 0, 0, 0, 0};
    c.s = 0;
    c.t = 0;
    c.spin = {0, 0, 1};
    muons(1).jx = epsx;
    muons(1).jy = epsy;
    return true;
  }

  if (muon_name == "particles_endm4m5_100.txt") {
    mat6_t drift = unit_matrix();
    drift[0][1] = drift[2][3] = -0.1770000010728836;
    apply(drift, muons, n_mu);
  }
  compute_emittance_beta(n_mu, muons, st.twiss1, epsx, epsy, st.averages);
  compute_beam_params(muons, 1, "RawDistributionAtStart");
  print_measurement(st, epsx, epsy, twiss);

  const std::string ref = sim_utils::padded(twiss_ref, 16);
  const bool targets_given = twiss.betax > 0 && twiss.betay > 0;
  if (contains(ref, "use_as_is")) {
    st.t = unit_matrix();
  } else {
    if (targets_given && n_mu > 0) {
      // A plane without emittance has no Twiss functions to map from.
      if (!check_ensemble_emittance(epsx, epsy, epsdistr, twiss_ref)) return false;
      make_transfer(st.twiss1, twiss, st.t);
    } else {
      st.t = forward;
    }
    for (int k = 1; k <= n_mu; ++k) {
      muons(k).jx = epsx;
      muons(k).jy = epsy;
    }
    apply(st.t, muons, n_mu);
    st.t = unit_matrix();
    if (contains(ref, "end")) {
      put(record_io::format_line("(a, 1x, a)", {" Twiss_ref = ", std::string_view(ref)}));
    } else if (contains(ref, "center")) {
      st.t[0][1] = st.t[2][3] = 0.8479999899864197;  // inflector centre to its exit
      put(record_io::format_line("(a, 1x, a)", {" Twiss_ref = ", std::string_view(ref)}));
    } else {
      stop_run("TWISS_REF = \"" + std::string(sim_utils::trim_trailing(ref)) + "\": the reference point of the Twiss functions must contain "
               "use_as_is, end or center");
      return false;
    }
    if (targets_given) apply(st.t, muons, n_mu);
  }

  compute_beam_params(muons, 1, "InfExitNoScatter");
  write_phase_space(n_mu, muons, "InflectorExitNoScatter", count, st.turn);
  if (twiss.betax > 0) prop_phase_space(st.t, twiss, st.twiss_inf);

  put(record_io::list_directed_line({}));
  put(record_io::list_directed_line({"AT INFLECTOR MIDPOINT:"}));
  print_twiss_lines(twiss);
  put(record_io::list_directed_line({}));
  put(record_io::list_directed_line({"AT INFLECTOR EXIT:"}));
  print_twiss_lines(st.twiss_inf);

  if (inverse != nullptr && sim_utils::trim_trailing(ref) != "use_as_is") apply(*inverse, muons, n_mu);
  write_phase_space(n_mu, muons, "DistStartInjLine", count, st.turn);
  compute_beam_params(muons, 1, "DistStartInjLine");
  return true;
}

}  // namespace q5
