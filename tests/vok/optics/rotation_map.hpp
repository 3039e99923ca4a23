#pragma once
// "map.dat" in the working directory: the one-turn map of a pure rotation
// with tunes q and unit beta in both planes, x' = cos(2 pi Q) x + sin(2 pi Q)
// px, written at order 1 of the four-dimensional package.

#include <array>
#include <cmath>
#include <numbers>
#include <string_view>

#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/tracking/s_status.hpp"

namespace fodo_test {

// Returns the matrix written.
inline vok::tpsalie::matrix8 write_rotation_map(const std::array<double, 2>& q) {
  namespace ss = vok::s_status;
  ss::s_init(ss::default_k + ss::nocavity0 + ss::only_4d0 - ss::radiation0 + ss::delta0, 1, 0);
  vok::tpsalie::matrix8 m{};
  for (int p = 0; p < 2; ++p) {
    const double c = std::cos(2 * std::numbers::pi * q[p]), s = std::sin(2 * std::numbers::pi * q[p]);
    m[2 * p][2 * p] = c;
    m[2 * p][2 * p + 1] = s;
    m[2 * p + 1][2 * p] = -s;
    m[2 * p + 1][2 * p + 1] = c;
  }
  vok::tpsalie::damap rot;
  vok::tpsalie::allocmap(rot);
  vok::tpsalie::mapmatrixr(rot, m);
  int u = 0;
  vok::file_handler::kanalnummer(u, std::string_view("map.dat"));
  vok::tpsalie::daprintmap(rot, u);
  record_io::close_unit(u);
  vok::tpsalie::killmap(rot);
  return m;
}

}  // namespace fodo_test
