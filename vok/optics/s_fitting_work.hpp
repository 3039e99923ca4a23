#pragma once
// Work storage shared by the one-turn map tools of the fitting module.

#include <array>
#include <initializer_list>
#include <string_view>

#include "record_io/format.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsalie_analysis_normal.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::s_fitting::detail {

using polymorphic_taylor::real_8;
using s_status::internal_state;

// One saved set per tool: effective state, orbit, identity then tracked map,
// orbit plus map, normal form.
struct map_work {
  internal_state state{};
  std::array<double, 6> closed{};
  tpsalie::damap id{};
  std::array<real_8, 6> y{};
  tpsalie_analysis::normalform norm{};
  bool normal = false;
  // Y = closed + identity (the package must be set up).
  void open(const std::array<double, 6>& closed_orbit, bool with_norm);
  void close();
};

void say(std::initializer_list<record_io::item> items);
void say_line(std::string_view line);
// state + nocavity0 - delta0 + only_4d0 - radiation0
internal_state four_d(const internal_state& state);
// "Flags were reset" after reset_aperture_flag when check_stable is false.
void flags_reset(std::string_view text);
// " closed orbit " and the six values, list-directed.
void say_closed(const std::array<double, 6>& c);
// One-turn map from "map.dat"; a missing or bad file clears check_stable.
bool read_map_file(tpsalie::damap& m);
// Leading n x n block of the linear part of m into out; the rest is kept.
void block_of(std::array<std::array<double, 6>, 6>& out, const tpsalie::damap& m, int n);

}  // namespace vok::s_fitting::detail
