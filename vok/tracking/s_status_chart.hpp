#pragma once
// The chart every magnet integrates with: lengths, curvature, edges,
// method, steps, fringe and spin switches, frame, apertures and links to the
// reference-particle cells of its fibre.
//
// Memory: the chart owns its frame, aperture and per-position list; its
// seven particle links point into the fibre's cells and are never freed.

#include <memory>

#include "sim_utils/misc/re_allocate_mod.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status_aperture.hpp"

namespace vok {

struct magnet_chart {
  std::unique_ptr<magnet_frame> f;
  std::unique_ptr<madx_aperture> aperture;
  sim_utils::bounded_array<s_aperture> s_apertures;  // 1..nst+1 when made
  double* charge = nullptr;
  int* dir = nullptr;  // 1 forward, -1 backward
  double* beta0 = nullptr;
  double* gamma0i = nullptr;
  double* gambet = nullptr;
  double* mass = nullptr;  // GeV
  double* ag = nullptr;
  double p0c = 0;  // GeV
  double ld = 0;
  double b0 = 0;
  double lc = 0;
  double tiltd = 0;
  sim_utils::bounded_array<double> edge;  // 1..2
  bool exact = false;  // set by whoever builds the magnet
  bool kin = false;
  bool kex = false;
  bool bendfringe = false;
  // The multipole fringe takes the dipole order (an(1), and bn(1) unless
  // bendfringe); a host whose own faces have no dipole-order fringe clears it.
  bool dipole_multipole_fringe = true;
  bool kill_ent_spin = false;
  bool kill_exi_spin = false;
  int permfringe = 0;
  int highest = precision_constants::highest_fringe;
  int method = 2;
  int nst = 1;
  int nmul = 0;
};

}  // namespace vok

namespace vok::s_status {

// p = a new chart with its defaults and a frame at the global frame; a chart
// held before is freed.
void alloc_p(std::unique_ptr<magnet_chart>& p);
// Forgets the direction link; owned parts and the other links stay.
void null_p(magnet_chart& p);
// Frees the chart and everything it owns; nothing for a null p.
void dealloc_p(std::unique_ptr<magnet_chart>& p);
// Copies values, the frame and the aperture; the target's per-position list
// and particle links stay.
void equal_p(magnet_chart& target, const magnet_chart& source);

}  // namespace vok::s_status
