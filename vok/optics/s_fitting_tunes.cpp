// Tunes, chromaticities and one-turn maps of a ring from real Taylor maps
// tracked around its closed orbit.

#include <cmath>
#include <string>
#include <vector>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_work.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsalie_analysis_normal.hpp"

namespace vok::s_fitting {

namespace pc = precision_constants;
namespace tl = tpsalie;
namespace ta = tpsalie_analysis;
namespace pt = polymorphic_taylor;
namespace ss = s_status;
namespace st = s_tracking;
using record_io::item;

namespace detail {

void say(std::initializer_list<item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

void say_line(std::string_view line) { record_io::write_record(record_io::stdout_unit, line); }

internal_state four_d(const internal_state& state) {
  return state + ss::nocavity0 - ss::delta0 + ss::only_4d0 - ss::radiation0;
}

void say_closed(const std::array<double, 6>& c) {
  say({" closed orbit "});
  say({c[0], c[1], c[2], c[3], c[4], c[5]});
}

void map_work::open(const std::array<double, 6>& closed, bool with_norm) {
  normal = with_norm;
  if (normal) ta::allocnormal(norm);
  pt::allocpolyn(y);
  tl::allocmap(id);
  tl::identityequalmap(id, 1);
  tree_element_module::real_8real_8(y, tree_element_module::scdaddo(closed, std::span<const tpsa::taylor>(id.component.data() + 1, 6)));
}

void map_work::close() {
  if (normal) ta::killnormal(norm);
  pt::resetpolyn0(y);
  tl::killmap(id);
  normal = false;
}

void flags_reset(std::string_view text) {
  if (pc::check_stable) return;
  definition::reset_aperture_flag();
  say({text});
}

}  // namespace detail

using namespace detail;

void lattice_get_chrom(layout& ring, const internal_state& state, std::span<double> chrom) {
  static map_work w;
  w.state = state + ss::nocavity0 + ss::delta0 + ss::only_4d0 - ss::radiation0;
  w.closed = {};
  find_orbit_layout_noda(ring, w.closed, 1, &w.state, 1e-5);
  say_closed(w.closed);
  ss::s_init(w.state, 2, 0);
  w.open(w.closed, true);
  st::track_layout_flag_p1(ring, w.y, 1, w.state);
  pt::normal_p(w.norm, w.y);
  for (std::size_t k = 0; k < 2 && k < chrom.size(); ++k)
    chrom[k] = tpsa::getchar(w.norm.dhdj.component[k + 1], "00001");
  say({"Fractional Tunes = ", w.norm.tune[1], w.norm.tune[2]});
  std::vector<item> line{std::string_view("CHROMATICITIES = ")};
  for (double c : chrom) line.emplace_back(c);
  say_line(record_io::list_directed_record(line));
  w.close();
  flags_reset(" Flags were reset in lattice_GET_CHROM");
}

void lattice_get_tune(layout& ring, const internal_state& state, int print_kind, std::array<double, 3>& tune) {
  static map_work w;
  // a per-turn path the layout tracker never sets: always 0
  constexpr double turn_time = 0.0;
  w.state = state;
  w.closed = {};
  find_orbit_layout_noda(ring, w.closed, 1, &w.state, 1e-5);
  say({" closed orbit "});
  const auto& c0 = w.closed;
  say_line(record_io::format_line("(6(1x,g21.14))", {c0[0], c0[1], c0[2], c0[3], c0[4], c0[5]}));
  ss::s_init(w.state, 1, 0);
  w.open(w.closed, true);
  st::track_layout_flag_p1(ring, w.y, 1, w.state);
  pt::normal_p(w.norm, w.y);
  for (int k = 0; k < 6; ++k) w.closed[k] = pt::getint(w.y[k], std::vector<int>(8, 0));
  for (int k = 0; k < 3; ++k) tune[k] = w.norm.tune[k + 1];
  const auto& c = w.closed;
  say_line(record_io::format_line("(6(1x,g21.14),a24)",
                                  {c[0], c[1], c[2], c[3], c[4], c[5], " <-- should be identical"}));
  const bool longitudinal = tune[2] != 0 && (pc::c_.ndpt == nullptr || *pc::c_.ndpt == 0);
  if (print_kind == 6) {
    say_line(record_io::format_line("(a19,3(1x,g21.14))", {"Fractional Tunes = ", tune[0], tune[1], tune[2]}));
    if (longitudinal)
      say_line(record_io::format_line("(a20,1x,g21.14)", {"Synchrotron period = ", 1.0 / std::abs(tune[2])}));
  } else if (longitudinal) {
    say_line(record_io::format_line("(4(1x,g21.14))", {turn_time, tune[0], tune[1], tune[2]}));
  } else {
    say_line(record_io::format_line("(3(1x,g21.14))", {turn_time, tune[0], tune[1]}));
  }
  w.close();
  flags_reset(" Flags were reset lattice_GET_tune");
}

namespace {

// Fibre by fibre from position 1, with a line at every tenth of the ring.
void track_by_fibre(layout& ring, map_work& w) {
  const int n = ring.n.value_or(0);
  const int step = n / 10;
  for (int i = 1; i <= n; ++i) {
    st::track_layout_flag_p(ring, w.y, i, i + 1, w.state);
    if (step > 0 && i % step == 0 && i / step <= 10) say({10 * (i / step), " % done "});
  }
  pt::mapreal_8(w.id, w.y);
}

// Orbit search at loc, then the map tracked fibre by fibre from position 1;
// with a, the caller's map is allocated first.
void four_d_map(layout& ring, const internal_state& state, int loc, double energy_offset, int no, map_work& w,
                tl::damap* a) {
  w.state = four_d(state);
  w.closed = {};
  w.closed[4] = energy_offset;
  find_orbit_layout_noda(ring, w.closed, loc, &w.state, 1e-5);
  say_closed(w.closed);
  ss::s_init(w.state, no, 0);
  if (a != nullptr) tl::allocmap(*a);
  w.open(w.closed, a != nullptr);
  track_by_fibre(ring, w);
}

}  // namespace

void compute_a_4d(layout& ring, const internal_state& state, std::string_view filename, int loc,
                  double energy_offset, int no, tpsalie::damap& a) {
  static map_work w;
  four_d_map(ring, state, loc, energy_offset, no, w, &a);
  int u = 0;
  file_handler::kanalnummer(u, filename);
  tl::daprintmap(w.id, u);
  ta::normalmap(w.norm, w.id);
  tl::equalmap(a, w.norm.transformation);
  say({" TUNES ", w.norm.tune[1], w.norm.tune[2]});
  tl::daprintmap(a, u);
  record_io::close_unit(u);
  w.close();
  flags_reset(" Flags were reset in compute_A_4d");
}

void compute_map_4d(layout& ring, const internal_state& state, std::string_view filename, int loc,
                    double energy_offset, int no) {
  static map_work w;
  four_d_map(ring, state, loc, energy_offset, no, w, nullptr);
  int u = 0;
  file_handler::kanalnummer(u, filename);
  tl::daprintmap(w.id, u);
  record_io::close_unit(u);
  w.close();
}

void compute_map_general(layout& ring, const internal_state& state, std::string_view filename, int loc,
                         double energy_offset, int no) {
  static map_work w;
  int u = 0;
  file_handler::kanalnummer(u, filename);
  w.state = state;
  w.closed = {};
  w.closed[4] = energy_offset;
  find_orbit_layout_noda(ring, w.closed, loc, &state, 1e-5);
  say_closed(w.closed);
  ss::s_init(w.state, no, pc::c_.np_pol != nullptr ? *pc::c_.np_pol : 0);
  w.open(w.closed, false);
  if (st::track_layout_flag_p1f(ring, w.y, loc, ss::para_rema(w.state)) != 0) {
    record_io::close_unit(u);
    vok_stop(record_io::list_directed_line({"HELP"}));
  }
  pt::mapreal_8(w.id, w.y);
  tl::daprintmap(w.id, u);
  record_io::close_unit(u);
  w.close();
}

}  // namespace vok::s_fitting
