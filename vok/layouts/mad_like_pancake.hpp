#pragma once
// The sliced-field magnet (kind 56): its slices read from a field file or
// taken from series the caller filled, compiled into tree elements kept in
// t_em for the next el_q.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "vok/layouts/mad_like.hpp"
#include "vok/taylor/tpsa.hpp"

namespace vok::mad_like {

// Bx, By, Bz of slice k (1..nstc) at field[k - 1][0..2].
using pancake_field = std::vector<std::array<tpsa::taylor, 3>>;

// nstc slices of three allocated series.
void allocate_for_pancake(pancake_field& field);
// Every series freed, then the array emptied.
void kill_for_pancake(pancake_field& field);

// With a file the geometry and slices come from it and the Taylor package
// is started afresh (older series become void); with a field array the
// geometry set by set_pancake_constants is used. An even slice count or
// fewer than 3 stops the run (101); a bad or short file stops it naming the
// file and the line.
el_desc pancake_tilt(std::string_view name, std::optional<std::string_view> file = std::nullopt,
                     const tilt_angles* t = nullptr, const pancake_field* field = nullptr);

}  // namespace vok::mad_like
