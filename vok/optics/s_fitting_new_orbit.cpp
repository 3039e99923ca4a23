// Closed orbits from a fibre or an integration node with the probe tracker:
// one Newton search whose Jacobian comes from central differences (current
// and earlier forms) or from the linear part of a first-order map.

#include <cmath>
#include <numbers>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/layouts/vok_spin_fields.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_new.hpp"
#include "vok/optics/s_fitting_orbit_impl.hpp"

namespace vok::s_fitting_new {

namespace pc = precision_constants;
namespace ss = s_status;
namespace vs = vok_spin;
namespace vm = vok_multiparticle;
using namespace s_fitting::orbit_detail;
using vec6 = std::array<double, 6>;

namespace {

enum class form { current, orig, taylor };

void say(std::string_view line) { record_io::write_record(record_io::stdout_unit, line); }

void say_values(std::string_view head, const vec6& v) {
  say(record_io::list_directed_line({head, v[0], v[1], v[2], v[3], v[4], v[5]}));
}

void turn(vec6& x, const ss::internal_state& k, fibre* fibre1, integration_node* node1) {
  vs::track_layout_flag_spint12r_x(x, k, fibre1, nullptr, fibre1 != nullptr ? nullptr : node1, nullptr);
}

// Tracks x `turns` whole turns; false (with `tail` appended) on a loss.
bool turns_ok(vec6& x, int turns, const ss::internal_state& k, fibre* fibre1, integration_node* node1,
              std::string_view tail) {
  for (int t = 0; t < turns; ++t) {
    turn(x, k, fibre1, node1);
    if (!pc::check_stable) {
      append_lost(tail);
      return false;
    }
  }
  return true;
}

// Lowest cavity frequency for the longitudinal retry (0 when none), with the
// set-up prints.
double lowest_cavity_frequency(const layout& ring, const ss::internal_state& state) {
  double fmin = 1e38, sum = 0;
  bool found = false;
  const fibre* p = ring.start;
  for (int i = 0; i < ring.n.value_or(0) && p != nullptr; ++i, p = p->next) {
    if (p->mag != nullptr && (p->mag->kind == 34 || p->mag->kind == 51) && p->mag->freq) {
      const double v = *p->mag->freq;
      if (0 < std::fabs(v) && std::fabs(v) <= fmin) {
        fmin = v;
        found = true;
      }
    }
    if (p->mag != nullptr && p->mag->p) sum += p->mag->p->ld;
  }
  if (state.time && p != nullptr) sum /= *p->beta0;
  const double f = found ? fmin : 0.0;
  if (pc::global_verbose) {
    say(record_io::list_directed_line({" Harmonic # = ", sum * f / clight}));
    say(record_io::list_directed_line({" freqmin , dt", f, f > 0 ? clight / f * 0.5 : 0.0}));
  }
  return f;
}

// RF rounding data of a total-path state: the frequency and the nominal
// path of one turn; the harmonic number stored when it was not given.
void rf_block(layout& ring, const ss::internal_state& stat, form fm, double& freq, double& tot) {
  freq = tot = 0;
  if (stat.totalpath != 1 || stat.nocavity) return;
  const bool talk = pc::global_verbose && fm != form::taylor;
  freq = running_min_frequency(ring, fm == form::taylor);
  if (talk) say(record_io::list_directed_line({" Using frequency ", freq}));
  const double h = ring.harmonic_number.value_or(0);
  if (h != 0) {
    tot = clight * h / freq;
    if (talk) {
      say(record_io::list_directed_line({" Harmonic number already defined", h}));
      say(record_io::list_directed_line({" Corresponding tot ", tot}));
    }
    return;
  }
  if (ring.nodes != nullptr) {
    const integration_node* c = ring.nodes->start;
    for (int i = 0; i < ring.nodes->n.value_or(0) && c != nullptr; ++i, c = c->next) tot += c->ds_ac;
  }
  if (stat.time) tot /= *ring.start->beta0;
  ring.harmonic_number = freq * tot / clight;
  if (talk) {
    say(record_io::list_directed_line({" Integrated tot of the machine ", tot}));
    say(record_io::list_directed_line({" Corresponding harmonic number ", *ring.harmonic_number}));
  }
}

void say_matrix(std::string_view name, const mat6& m, int nd2) {
  say("");
  say(name);
  for (int i = 0; i < nd2; ++i) say_values("    ", m[i]);
}

// The one Newton search of this family; fm selects the Jacobian source and
// the earlier form's differences.
void fibre_search(vec6& fix, const ss::internal_state& state, double eps, std::optional<int> turns_in,
                  fibre* fibre1, integration_node* node1, double* tot_out, form fm) {
  if (fibre1 == nullptr && node1 == nullptr) {
    pc::messagelost = " No fibre or node given to the orbit search";
    pc::check_stable = false;
    return;
  }
  fibre* home = fibre1 != nullptr ? fibre1 : node1->parent_fibre;
  layout& ring = *home->parent_layout;
  vec6 FIX = fix;
  const double freqmin = (!state.nocavity && check_longitudinal) ? lowest_cavity_frequency(ring, state) : 0.0;
  if (ring.nodes == nullptr) vm::make_node_layout(ring);
  const bool kesp = vm::use_kesp_units;
  // the earlier forms read the magnet chart's beta0, linked once the chart is placed
  const double* chart_beta0 = home->mag != nullptr && home->mag->p ? home->mag->p->beta0 : nullptr;
  const double beta0 = fm == form::current || chart_beta0 == nullptr ? *home->beta0 : *chart_beta0;
  if (kesp) vm::convert_kesp_to_vokar(FIX, beta0, state.time);
  kesp_units_guard kesp_units;
  const int nturns = turns_in.value_or(1);
  aperture_guard aperture;
  double xdix0 = 0.01;
  int nd2 = 6;
  ss::internal_state stat = state;
  if (state.nocavity) {
    nd2 = 4;
    stat = state + ss::only_4d0;
    if (state.radiation) {
      pc::check_stable = false;
      pc::messagelost = " Cavity needed when radiation present ";
      return;
    }
  } else if (!has_cavity(ring)) {
    pc::check_stable = false;
    pc::messagelost = " State present; no cavity: FIND_ORBIT_LAYOUT will crash => exiting";
    return;
  }
  const bool total_path = stat.totalpath == 1;
  double freq = 0, tot = 0;
  rf_block(ring, stat, fm, freq, tot);
  // half the lowest cavity wavelength; no shift without a cavity frequency
  const double dt = freqmin > 0 ? clight / freqmin * 0.5 : 0.0;
  const vec6 guess = FIX;
  const bool talk = pc::global_verbose && fm == form::current;

  std::optional<series6> yy;
  int npara = 0;
  if (fm == form::taylor) {
    int nd2_package = 0;
    ss::s_init(stat, 1, 0, &nd2_package, &npara);
    yy.emplace();
  }

  bool retried = false;
  vec6 X{}, Y{}, DIX{};
  mat6 MX{};
  for (int pass = 1;; ++pass) {
    if (fm == form::taylor) {
      yy->seed(FIX, npara);
      for (int t = 0; t < nturns; ++t) {
        vs::track_layout_flag_spint12p_x(yy->x, stat, fibre1, nullptr, fibre1 != nullptr ? nullptr : node1,
                                         nullptr);
        if (!pc::check_stable) {
          append_lost(" -> Unstable tracking guessed orbit ");
          return;
        }
      }
      yy->read(X, MX, npara);
    } else {
      X = FIX;
      if (!turns_ok(X, nturns, stat, fibre1, node1, " -> Unstable tracking guessed orbit ")) return;
      if (talk) {
        say("#############################################");
        say(record_io::list_directed_line({"ITERATION ", pass}));
        say("");
        say_values("FIX start :", FIX);
        say_values("FIX end   :", X);
        vec6 d{};
        for (int i = 0; i < 6; ++i) d[i] = FIX[i] - X[i];
        say_values("DIFF      :", d);
      }
      MX = {};
      for (int j = 0; j < nd2; ++j) {
        for (const double side : {1.0, -1.0}) {
          Y = FIX;
          Y[j] = FIX[j] + side * eps;
          const double s0 = Y[5];
          if (!turns_ok(Y, nturns, stat, fibre1, node1,
                        " -> Unstable while tracking small rays around the guessed orbit "))
            return;
          if (fm == form::current && total_path) Y[5] -= nturns * gettot(Y[5] / nturns - s0, freq);
          for (int i = 0; i < nd2; ++i) MX[i][j] += side * 0.5 * Y[i] / eps;
        }
      }
      if (talk) {
        say_matrix("MX", MX, nd2);
        mat6 sx = MX;
        for (int i = 0; i < nd2; ++i) sx[i][i] -= 1;
        say_matrix("SX", sx, nd2);
      }
    }
    DIX = {};
    for (int i = 0; i < nd2; ++i) DIX[i] = FIX[i] - X[i];
    if (nd2 == 6 && total_path)
      DIX[5] += fm == form::current ? gettot(X[5] - FIX[5], freq) : nturns * tot;
    if (!newton_correction(MX, DIX, nd2)) {
      pc::messagelost = fm == form::taylor ? " Inversion failed in FIND_ORBIT_LAYOUT_da"
                                           : " Inversion failed in FIND_ORBIT_LAYOUT_noda";
      pc::check_stable = false;
      return;
    }
    double xdix = 0;
    for (int i = 0; i < nd2; ++i) {
      FIX[i] += DIX[i];
      xdix += std::fabs(DIX[i]);
    }
    if (talk) {
      say("");
      say_values("DIX (corr): ", DIX);
      say(record_io::list_directed_line({"PENALTY F : ", xdix}));
    }
    const newton_outcome out = newton_decide(xdix, xdix0, pass, vs::item_min);
    if (out == newton_outcome::next) continue;
    if (out == newton_outcome::limit) {
      pc::messagelost = fm == form::taylor ? "Maximum number of iterations in find_orbit with TPSA"
                                           : "Maximum number of iterations in find_orbit without TPSA";
      pc::xlost = FIX;
      pc::check_stable = false;
      if (fm != form::taylor) return;
    }
    if (nd2 == 6 && check_longitudinal &&
        !is_orbit_stable(FIX, fm == form::taylor ? 1e-8 : eps, stat, fibre1, node1)) {
      if (!retried) {
        if (pc::global_verbose) say("Orbit seemed to be unstable in longitudinal");
        FIX = guess;
        FIX[5] += dt;
        retried = true;
        pass = 0;
        continue;
      }
      pc::messagelost = "Found unstable fixed point";
      pc::xlost = FIX;
      pc::check_stable = false;
    }
    break;
  }
  if (kesp) vm::convert_vok_to_kespar(FIX, beta0, state.time);
  fix = FIX;
  if (tot_out != nullptr) *tot_out = tot;
}

// The saved start of the wrappers, set on every call.
fibre* object_fibre1 = nullptr;
integration_node* object_node1 = nullptr;

void pick_start(layout& ring, std::optional<int> fibre_position, std::optional<int> node_position) {
  object_fibre1 = nullptr;
  object_node1 = nullptr;
  if (fibre_position) {
    fibre* p = ring.start;
    for (int i = 1; i < *fibre_position && p != nullptr; ++i) p = p->next;
    object_fibre1 = p;
  } else if (node_position) {
    if (ring.nodes == nullptr) vm::make_node_layout(ring);
    integration_node* c = ring.nodes->start;
    for (int i = 1; i < *node_position && c != nullptr; ++i) c = c->next;
    object_node1 = c;
  }
}

}  // namespace

void find_orbit_layout_noda_object(vec6& fix, const ss::internal_state& state, double eps, std::optional<int> turns,
                                   fibre* fibre1, integration_node* node1, double* tot) {
  fibre_search(fix, state, eps, turns, fibre1, node1, tot, form::current);
}

void find_orbit_layout_noda_object_orig(vec6& fix, const ss::internal_state& state, double eps,
                                        std::optional<int> turns, fibre* fibre1, integration_node* node1,
                                        double* tot) {
  fibre_search(fix, state, eps, turns, fibre1, node1, tot, form::orig);
}

void find_orbit_layout_da_object(vec6& fix, const ss::internal_state& state, std::optional<int> turns,
                                 fibre* fibre1, integration_node* node1, double* tot) {
  fibre_search(fix, state, 0.0, turns, fibre1, node1, tot, form::taylor);
}

double gettot(double t, double f) {
  const double unit = vs::freq_redefine ? 2 * std::numbers::pi : clight;
  const double k = std::round(t * f / unit);
  const double r = k * unit / f;
  if (pc::global_verbose)
    say(record_io::list_directed_line(
        {"cT=", t, " Rounding Harmonic number ", t * f / unit, " to ", k, " corrsponding tot ", r}));
  return r;
}

bool is_orbit_stable(const vec6& fix, double eps, const ss::internal_state& state, fibre* fibre1,
                     integration_node* node1) {
  struct test {
    int coord;
    double sign;
  };
  static constexpr std::array<test, 4> tests{{{5, 1.0}, {5, -1.0}, {4, 1.0}, {4, -1.0}}};
  // Under the total path the sixth coordinate also travels whole RF periods
  // each turn; only what remains of it tells a move from the fixed point.
  const fibre* home = fibre1 != nullptr ? fibre1 : node1 != nullptr ? node1->parent_fibre : nullptr;
  const double freq = state.totalpath == 1 && !state.nocavity && home != nullptr && home->parent_layout != nullptr
                          ? running_min_frequency(*home->parent_layout, false)
                          : 0.0;
  int failed = 0;
  for (std::size_t n = 0; n < tests.size(); ++n) {
    const test& t = tests[n];
    vec6 yi = fix;
    yi[t.coord] = fix[t.coord] + t.sign * eps;
    vec6 yf = yi;
    for (int k = 0; k < 3; ++k) turn(yf, state, fibre1, node1);
    if (freq != 0) yf[5] -= gettot(yf[5] - yi[5], freq);
    // a move that grows away from the fixed point over three turns
    const bool fails = t.sign > 0 ? yf[t.coord] > yi[t.coord] : yi[t.coord] > yf[t.coord];
    if (pc::global_verbose) {
      const auto pair = [](double a, double b) {
        return record_io::format_value("f24.18", a) + " " + record_io::format_value("f24.18", b) + " ";
      };
      say(pair(fix[4], fix[5]));
      say(pair(yi[4], yi[5]));
      say(pair(yf[4], yf[5]));
      say(pair(yf[4] - yi[4], yf[5] - yi[5]));
      say("Test " + std::to_string(n + 1) + (fails ? " failed" : " OK"));
    }
    if (fails) ++failed;
  }
  return failed < 4;
}

void find_orbit_layout_noda(layout& ring, vec6& fix, const ss::internal_state& state, double eps,
                            std::optional<int> turns, std::optional<int> fibre_position,
                            std::optional<int> node_position, double* tot) {
  pick_start(ring, fibre_position, node_position);
  if (mirso_fix) {
    find_orbit_layout_noda_object(fix, state, eps, turns, object_fibre1, object_node1, tot);
  } else {
    find_orbit_layout_noda_object_orig(fix, state, eps, turns, object_fibre1, object_node1, tot);
  }
}

void find_orbit_layout_da(layout& ring, vec6& fix, const ss::internal_state& state, std::optional<int> turns,
                          std::optional<int> fibre_position, std::optional<int> node_position, double* tot) {
  pick_start(ring, fibre_position, node_position);
  find_orbit_layout_da_object(fix, state, turns, object_fibre1, object_node1, tot);
}

}  // namespace vok::s_fitting_new
