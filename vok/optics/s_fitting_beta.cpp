// Beta functions and dispersion around a ring from the first-order normal
// form, and their deviation from a reference optics.

#include <cmath>
#include <filesystem>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_work.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace vok::s_fitting {

namespace pc = precision_constants;
namespace tl = tpsalie;
namespace ta = tpsalie_analysis;
namespace pt = polymorphic_taylor;
namespace ss = s_status;
namespace st = s_tracking;
using namespace detail;

namespace {

// A ratio whose reference is 0 is left out rather than made infinite.
double ratio(double num, double den) { return den != 0 ? num / den : 0.0; }

}  // namespace

bool detail::read_map_file(tl::damap& m) {
  const std::string name = "map.dat";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec)) {
    pc::set_messagelost("cannot read the one-turn map: " + name + " is missing");
    say({" " + pc::messagelost});
    pc::check_stable = false;
    return false;
  }
  int u = 0;
  file_handler::kanalnummer(u, name);
  const bool ok = tl::dareadmap(m, u);
  const long line = record_io::record_number(u);
  record_io::close_unit(u);
  if (!ok) {
    pc::set_messagelost("cannot read the one-turn map from " + name + " at line " + std::to_string(line));
    say({" " + pc::messagelost});
    pc::check_stable = false;
  }
  return ok;
}

void fill_beta(layout& ring, const internal_state& state, int loc, beta_table& beta, int ib, double& dbeta,
               std::array<double, 2>& tune_ref, std::array<double, 2>& tune, mat6* a, mat6* ai, mat6* mat,
               std::array<double, 6>* fix) {
  static map_work w;
  const int n = ring.n.value_or(0);
  if (!beta.allocated()) beta.allocate(n);
  double s_eta = 0, s_deta = 0, d_max = 0;
  w.state = four_d(state) + ss::delta0;
  w.closed = fix != nullptr ? *fix : std::array<double, 6>{};
  if (loc != 0) {
    find_orbit_layout_noda(ring, w.closed, loc, &w.state, 1e-5);
    say_closed(w.closed);
  } else {
    say({" Using a map "});
  }
  dbeta = 0;
  ss::s_init(w.state, 1, 0);
  w.open(w.closed, true);
  if (loc != 0) {
    st::track_layout_flag_p1(ring, w.y, 1, w.state);
    say({" stability ", pc::check_stable});
    pt::mapreal_8(w.id, w.y);
  } else if (!read_map_file(w.id)) {
    w.close();
    return;
  }
  ta::normalmap(w.norm, w.id);
  if (a != nullptr) {
    *a = *ai = mat6{};
    block_of(*a, w.norm.transformation, 4);
    tl::damap inv;
    tl::allocmap(inv);
    tl::equalmap(inv, tl::powmap(w.norm.transformation, -1));
    block_of(*ai, inv, 4);
    tl::killmap(inv);
    block_of(*mat, w.id, 4);
    if (loc == 0) say({" Tunes ", w.norm.tune[1], w.norm.tune[2]});
  }
  if (loc != 0) {
    if (ib == 1) tune_ref = {w.norm.tune[1], w.norm.tune[2]};
    tune = {w.norm.tune[1], w.norm.tune[2]};
    say({" Tunes ", tune[0], tune[1]});
    tree_element_module::real_8real_8(
        w.y, tree_element_module::scdaddo(w.closed, std::span<const tpsa::taylor>(w.norm.transformation.component.data() + 1, 6)));
    for (int i = loc; i <= loc + n - 1; ++i) {
      const int k = i - loc + 1;
      st::track_layout_flag_p(ring, w.y, i, i + 1, w.state);
      beta(ib, 1, k) = std::pow(pt::getchar(w.y[0], "1"), 2) + std::pow(pt::getchar(w.y[0], "01"), 2);
      beta(ib, 2, k) = std::pow(pt::getchar(w.y[2], "001"), 2) + std::pow(pt::getchar(w.y[2], "0001"), 2);
      beta(ib, 3, k) = pt::getchar(w.y[0], "00001");
      if (ib == 2) {
        s_eta += std::abs(beta(1, 3, k));
        s_deta += std::abs(beta(2, 3, k) - beta(1, 3, k));
        const double rx = ratio(std::abs(beta(2, 1, k) - beta(1, 1, k)), beta(1, 1, k));
        const double ry = ratio(std::abs(beta(2, 2, k) - beta(1, 2, k)), beta(1, 2, k));
        d_max = std::max({d_max, rx, ry});
        dbeta += (rx + ry) * 0.5;
      }
    }
    if (n > 0) dbeta /= n;
    if (ib == 2) {
      say({"<DBETA/BETA> = ", dbeta});
      say({"MAXIMUM OF DBETA/BETA = ", d_max});
      say({"<DETA/ETA> = ", ratio(s_deta, s_eta)});
    }
  }
  w.close();
  if (fix != nullptr) *fix = w.closed;
}

}  // namespace vok::s_fitting
