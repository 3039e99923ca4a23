#include "vok/tracking/s_status_chart.hpp"

namespace vok::s_status {

void alloc_p(std::unique_ptr<magnet_chart>& p) {
  p = std::make_unique<magnet_chart>();
  p->edge.lb = 1;
  p->edge.v.assign(2, 0.0);
  p->edge.allocated = true;
  p->highest = precision_constants::highest_fringe;
  s_frame::alloc_f(p->f);
}

void null_p(magnet_chart& p) { p.dir = nullptr; }

void dealloc_p(std::unique_ptr<magnet_chart>& p) { p.reset(); }

void equal_p(magnet_chart& target, const magnet_chart& source) {
  target.p0c = source.p0c;
  target.exact = source.exact;
  target.permfringe = source.permfringe;
  target.highest = source.highest;
  target.kin = source.kin;
  target.kex = source.kex;
  target.kill_ent_spin = source.kill_ent_spin;
  target.kill_exi_spin = source.kill_exi_spin;
  target.ld = source.ld;
  target.lc = source.lc;
  target.tiltd = source.tiltd;
  target.bendfringe = source.bendfringe;
  target.dipole_multipole_fringe = source.dipole_multipole_fringe;
  target.b0 = source.b0;
  target.edge(1) = source.edge(1);
  target.edge(2) = source.edge(2);
  target.method = source.method;
  target.nst = source.nst;
  target.nmul = source.nmul;
  if (source.f && target.f) s_frame::equal_f(*target.f, *source.f);
  if (source.aperture) {
    if (!target.aperture) alloc_a(target.aperture);
    equal_a(*target.aperture, *source.aperture);
  }
}

}  // namespace vok::s_status
