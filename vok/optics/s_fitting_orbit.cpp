// Closed orbits at a fibre position: forward differences of the real turn,
// or the linear part of a first-order map tracked once a pass; the pieces
// every orbit search of the module shares.

#include <cmath>
#include <span>
#include <vector>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_orbit_impl.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsa.hpp"

namespace vok::s_fitting {

namespace pc = precision_constants;
namespace ss = s_status;
namespace pt = polymorphic_taylor;
using namespace orbit_detail;

namespace orbit_detail {

newton_outcome newton_decide(double xdix, double& xdix0, int pass, int min_passes) {
  bool converged = false;
  if (xdix > 1e-6) {
    converged = false;
  } else if (xdix < xdix0 && xdix > 1e-40) {
    xdix0 = xdix;
  } else {
    converged = true;
  }
  if (pass >= max_find_iter) return newton_outcome::limit;
  if (converged && pass >= min_passes) return newton_outcome::converged;
  return newton_outcome::next;
}

double running_min_frequency(const layout& ring, bool real_magnets) {
  double f = 0;
  const fibre* p = ring.start;
  for (int i = 0; i < ring.n.value_or(0) && p != nullptr; ++i, p = p->next) {
    double v = 0;
    bool present = false;
    if (real_magnets) {
      if (p->mag != nullptr && p->mag->freq) {
        v = *p->mag->freq;
        present = true;
      }
    } else if (p->magp != nullptr && p->magp->freq) {
      pt::realequal(v, *p->magp->freq);
      present = true;
    }
    if (!present) continue;
    if (f == 0) {
      f = v;
    } else if (v != 0 && v < f) {
      f = v;
    }
  }
  return f;
}

bool has_cavity(const layout& ring) {
  const fibre* p = ring.start;
  for (int i = 0; i < ring.n.value_or(0) && p != nullptr; ++i, p = p->next)
    if (p->mag != nullptr && (p->mag->kind == 34 || p->mag->kind == 51)) return true;
  return false;
}

void append_lost(std::string_view tail) {
  std::string& m = pc::messagelost;
  const auto last = m.find_last_not_of(' ');
  m.resize(last == std::string::npos ? 0 : last + 1);
  m += tail;
  if (m.size() > 255) m.resize(255);
}

bool newton_correction(const mat6& mx, std::array<double, 6>& dix, int nd2) {
  std::array<double, 36> sx{}, sxi{};  // column-major, leading dimension 6
  for (int i = 0; i < nd2; ++i)
    for (int j = 0; j < nd2; ++j) sx[static_cast<std::size_t>(i + 6 * j)] = mx[i][j] - (i == j ? 1.0 : 0.0);
  int ier = 0;
  da_arrays::matinv(sx, sxi, nd2, 6, ier);
  if (ier == 132) return false;
  std::array<double, 6> c{};
  for (int i = 0; i < nd2; ++i)
    for (int j = 0; j < nd2; ++j) c[i] += sxi[static_cast<std::size_t>(i + 6 * j)] * dix[j];
  dix = c;
  return true;
}

}  // namespace orbit_detail

namespace {

void say(std::string_view line) { record_io::write_record(record_io::stdout_unit, line); }

// The search state: spin off, four coordinates without cavity.
ss::internal_state search_state(const ss::internal_state* state, int& nd2) {
  const ss::internal_state& base = state != nullptr ? *state : ss::default_k;
  nd2 = base.nocavity ? 4 : 6;
  if (state != nullptr) return base.nocavity ? base + ss::only_4d0 - ss::spin0 : base - ss::spin0;
  return base.nocavity ? base + ss::only_4d - ss::spin0 : base - ss::spin0;
}

// Nominal path of one turn, a whole number of RF periods; 0 without total
// path. With a harmonic number above 0, `harmonic` decides (false: stop).
bool nominal_path(layout& ring, const ss::internal_state& stat, bool time_divides, bool allow_harmonic,
                  double& freq) {
  freq = 0;
  if (stat.totalpath != 1 || stat.nocavity) return true;
  const double f = running_min_frequency(ring, false);
  double s = 0;
  const fibre* p = ring.start;
  for (int i = 0; i < ring.n.value_or(0) && p != nullptr; ++i, p = p->next) {
    const double ld = p->mag != nullptr && p->mag->p ? p->mag->p->ld : 0.0;
    s += (time_divides && !stat.time) ? ld : ld / *p->beta0;
  }
  const double h = ring.harmonic_number.value_or(0);
  if (h > 0 && !allow_harmonic) vok_stop("", 475);
  if (f == 0) {
    pc::messagelost = " No Cavity in the Line or Frequency = 0 (totalpath==1)";
    pc::check_stable = false;
    return false;
  }
  freq = h > 0 ? clight * h / f : whole_periods(s, f, clight);
  return true;
}


// Newton correction and decision of the position searches (the map form's
// texts with `taylor`); true when the next pass follows.
bool position_pass(const mat6& mx, const std::array<double, 6>& tracked, std::array<double, 6>& fix, int nd2,
                   double& xdix0, int pass, bool taylor) {
  std::array<double, 6> dix{};
  for (int i = 0; i < nd2; ++i) dix[i] = fix[i] - tracked[i];
  if (!newton_correction(mx, dix, nd2)) {
    pc::messagelost = taylor ? " Inversion failed in FIND_ORBIT_LAYOUT" : " Inversion failed in FIND_ORBIT_LAYOUT_noda";
    pc::check_stable = false;
    return false;
  }
  double xdix = 0;
  for (int i = 0; i < nd2; ++i) {
    fix[i] += dix[i];
    xdix += std::fabs(dix[i]);
  }
  if (verbose) {
    say(taylor ? record_io::format_value("a22", " Convergence Factor = ") + record_io::format_value("g21.14", xdix)
               : record_io::list_directed_line({" Convergence Factor = ", xdix}));
  }
  switch (newton_decide(xdix, xdix0, pass, 0)) {
    case newton_outcome::next:
      return true;
    case newton_outcome::converged:
      return false;
    case newton_outcome::limit:
      break;
  }
  // the map form had no pass limit: a search that neither converges nor loses the particle now ends
  pc::messagelost = taylor ? "Maximum number of iterations in find_orbit with TPSA"
                           : "Maximum number of iterations in find_orbit without TPSA";
  pc::xlost = fix;
  pc::check_stable = false;
  return false;
}
}  // namespace

// Forward differences, nd2 + 1 real turns a pass.
void find_orbit_layout_noda(layout& ring, std::array<double, 6>& fix, int loc, const ss::internal_state* state,
                            std::optional<double> eps, std::optional<int> turns) {
  const int nturns = turns.value_or(1);
  aperture_guard aperture;
  pc::messagelost = " Orbit most likely found";
  if (state != nullptr && state->radiation) vok_stop("You have radiation : use find_orbit_x ", 111);
  if (!eps) {
    find_orbit_layout(ring, fix, loc, state, turns);
    return;
  }
  if (!ring.closed.value_or(false)) {
    say(" This line is not ring : FIND_ORBIT_LAYOUT_noda ");
    pc::check_stable = false;
  }
  double xdix0 = 0.01;
  int nd2 = 6;
  const ss::internal_state stat = search_state(state, nd2);
  if (nd2 == 6 && !has_cavity(ring)) {
    pc::messagelost = state != nullptr ? " State present; no cavity: FIND_ORBIT_LAYOUT will crash => exiting"
                                       : " FIND_ORBIT_LAYOUT will crash : exiting";
    pc::check_stable = false;
    return;
  }
  double freq = 0;
  if (!nominal_path(ring, stat, false, true, freq)) return;

  std::array<double, 6> x{}, y{};
  mat6 mx{};
  for (int pass = 1;; ++pass) {
    x = fix;
    for (int t = 0; t < nturns; ++t) {
      s_tracking::track_layout_flag_r1(ring, x, loc, stat);
      if (!pc::check_stable) {
        append_lost(" -> Unstable tracking: closed orbit not found");
        return;
      }
    }
    x[5] -= freq * nturns;
    mx = {};
    for (int j = 0; j < nd2; ++j) {
      y = fix;
      y[j] = fix[j] + *eps;
      for (int t = 0; t < nturns; ++t) {
        s_tracking::track_layout_flag_r1(ring, y, loc, stat);
        if (!pc::check_stable) {
          append_lost(" -> Unstable while tracking small rays around the guessed orbit ");
          return;
        }
      }
      y[5] -= freq * nturns;
      for (int i = 0; i < nd2; ++i) mx[i][j] = (y[i] - x[i]) / *eps;
    }
    if (!position_pass(mx, x, fix, nd2, xdix0, pass, false)) return;
  }
}

namespace orbit_detail {

series6::series6() {
  for (auto& c : x) pt::a_opt(c);
}
series6::~series6() {
  for (auto& c : x) pt::k_opt(c);
}

void series6::seed(const std::array<double, 6>& fix, int nv) {
  for (int i = 0; i < 6; ++i) {
    if (i < nv) {
      pt::equaltaylor(x[i], tpsa::daddsc(tpsa::dputint0(1.0, i + 1), fix[i]));
    } else {
      pt::dequaldacon(x[i], fix[i]);
    }
  }
}

void series6::read(std::array<double, 6>& orbit, mat6& m, int nv) const {
  std::vector<int> e(static_cast<std::size_t>(nv), 0);
  m = {};
  for (int i = 0; i < 6; ++i) {
    pt::realequal(orbit[i], x[i]);
    for (int j = 0; j < nv && j < 6; ++j) {
      e[static_cast<std::size_t>(j)] = 1;
      m[i][j] = pt::getint(x[i], e);
      e[static_cast<std::size_t>(j)] = 0;
    }
  }
}

}  // namespace orbit_detail

namespace {

struct da_switch_guard {
  bool stable = pc::stable_da, check = pc::check_da;
  da_switch_guard() { pc::stable_da = pc::check_da = true; }
  ~da_switch_guard() {
    pc::stable_da = stable;
    pc::check_da = check;
  }
  da_switch_guard(const da_switch_guard&) = delete;
  da_switch_guard& operator=(const da_switch_guard&) = delete;
};

}  // namespace

// One first-order map a pass; bounded by max_find_iter.
void find_orbit_layout(layout& ring, std::array<double, 6>& fix, int loc, const ss::internal_state* state,
                       std::optional<int> turns) {
  da_switch_guard da_switches;
  const int nturns = turns.value_or(1);
  double xdix0 = 0.01;
  int nd2 = 6;
  const ss::internal_state stat = search_state(state, nd2);
  double freq = 0;
  if (!nominal_path(ring, stat, true, false, freq)) return;
  int npara = 0;
  ss::s_init(stat, 1, 0, &nd2, &npara);
  series6 x;
  std::array<double, 6> orbit{};
  mat6 mx{};
  for (int pass = 1;; ++pass) {
    x.seed(fix, npara);
    for (int t = 0; t < nturns; ++t) {
      s_tracking::track_layout_flag_p1(ring, x.x, loc, stat);
      if (!pc::check_stable || !pc::stable_da) {
        say(" Lost in Fixed Point Searcher " + record_io::format_value("i4", 1));
        append_lost(" -> Lost in Fixed Point Searcher ");
        return;
      }
    }
    x.read(orbit, mx, npara);
    orbit[5] -= freq * nturns;
    if (!position_pass(mx, orbit, fix, nd2, xdix0, pass, true)) return;
  }
}

}  // namespace vok::s_fitting
