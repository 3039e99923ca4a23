// The element descriptor's defaults, the order factor, the outside-driver
// switches and the parts of an empty fibre.

#include <cstdlib>

#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_frame.hpp"

namespace vok::mad_like {

void el_0(el_desc& d, int i) {
  if (i != 0) return;
  const double fint2 = d.fint2;
  const double hgap2 = d.hgap2;
  const int ac_clock = d.ac_clock;
  d = el_desc{};
  d.nst = s_status::nstd;
  d.method = s_status::metd;
  d.highest_fringe = precision_constants::highest_fringe;
  d.aperture_r = {precision_constants::absolute_aperture, precision_constants::absolute_aperture};
  d.aperture_x = precision_constants::absolute_aperture;
  d.aperture_y = precision_constants::absolute_aperture;
  d.fint2 = fint2;
  d.hgap2 = hgap2;
  d.ac_clock = ac_clock;
}

double fac(int n) { return s_status::mad ? s_status::madfac[static_cast<std::size_t>(std::abs(n))] : 1.0; }

void set_madx_(bool madx_in, bool magnet_only) {
  madx = madx_in;
  madx_magnet_only = magnet_only;
}

void nullify_for_madx(fibre& f) {
  f.mag = new element{};
  f.magp = new elementp{};
  f.chart = new vok::chart{};
  f.patch = new vok::patch{};
  f.dir = new int(0);
  if (s_fibre_bundle::use_info) {
    f.info_block = new info{};
    s_fibre_bundle::alloc_info(*f.info_block);
  }
  f.beta0 = new double(0);
  f.gamma0i = new double(0);
  f.gambet = new double(0);
  f.mass = new double(0);
  f.charge = new double(0);
  f.ag = new double(0);
}

}  // namespace vok::mad_like
