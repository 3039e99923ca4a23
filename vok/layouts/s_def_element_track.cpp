// The element dispatch: one template over the two forms of a magnet. What
// differs between them (the integrator names, the orbit record, the line of
// an unknown kind) is an overload set on the kind object's type.

#include "vok/layouts/s_def_element_track.hpp"

#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/integrators/s_def_kind_fringe.hpp"
#include "vok/integrators/s_def_kind_helical.hpp"
#include "vok/integrators/s_def_kind_kick.hpp"
#include "vok/integrators/s_def_kind_pancake.hpp"
#include "vok/integrators/s_def_kind_superdrift.hpp"
#include "vok/integrators/s_def_kind_tovin.hpp"
#include "vok/tracking/s_status_aperture.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok {

namespace {

using polymorphic_taylor::real_8;
using s_euclidean::vec6;
using s_status::internal_state;
namespace sk = s_def_kind;
namespace nw = nebro_wiggler;

using X = vec6<double>;
using P = vec6<real_8>;
using S = const internal_state&;
using M = mid_orbit*;

// Real bodies, the orbit record handed on.
void body(DRIFT1& o, X& x, S k, M m) { sk::drift_inter(o, x, k, m); }
void body(DKD2& o, X& x, S k, M m) { sk::sympintr(o, x, k, m); }
void body(KICKT3& o, X& x, S k, M m) { sk::kicktr(o, x, k, m); }
void body(CAV4& o, X& x, S k, M m) { sk::caver(o, x, k, m); }
void body(SOL5& o, X& x, S k, M m) { sk::sympintsolr(o, x, k, m); }
void body(KTK& o, X& x, S k, M m) { sk::sympintktkr(o, x, k, m); }
void body(TKTF& o, X& x, S k, M m) { sk::sympinttkt7r(o, x, k, m); }
void body(NSMI& o, X& x, S k, M m) { sk::push_nsmi_r(o, x, k, m); }
void body(SSMI& o, X& x, S k, M m) { sk::push_ssmi_r(o, x, k, m); }
void body(MORLAN& o, X& x, S k, M m) { sk::ssympintr(o, x, k, m); }
void body(MON& o, X& x, S k, M m) { sk::montr(o, x, k, m); }
void body(ESEPTUM& o, X& x, S k, M m) { sk::sympsepr(o, x, k, m); }
void body(STREX& o, X& x, S k, M m) { sk::sympintexr(o, x, k, m); }
void body(RCOL& o, X& x, S k, M m) { sk::rcollimatorr(o, x, k, m); }
void body(ECOL& o, X& x, S k, M m) { sk::ecollimatorr(o, x, k, m); }
void body(CAV_TRAV& o, X& x, S k, M m) { sk::caver_trav(o, x, k, m); }
void body(HELICAL_DIPOLE& o, X& x, S k, M m) { sk::intr_he_tot(o, x, k, m); }
void body(nebro& o, X& x, S k, M m) { nw::intr(o, x, k, m); }
void body(pancake& o, X& x, S k, M m) { sk::intpancaker(o, x, k, m); }
void body(SUPERDRIFT& o, X& x, S k, M m) { sk::super_drift_r(o, x, k, m); }
void body(tovin& o, X& x, S k, M m) { sk::intertovin(o, x, k, m); }

// Polymorphic bodies: no orbit record.
void body(DRIFT1P& o, P& x, S k, M) { sk::drift_intep(o, x, k); }
void body(DKD2P& o, P& x, S k, M) { sk::sympintp(o, x, k); }
void body(KICKT3P& o, P& x, S k, M) { sk::kicktp(o, x, k); }
void body(CAV4P& o, P& x, S k, M) { sk::cavep(o, x, k); }
void body(SOL5P& o, P& x, S k, M) { sk::sympintsolp(o, x, k); }
void body(KTKP& o, P& x, S k, M) { sk::sympintktkd(o, x, k); }
void body(TKTFP& o, P& x, S k, M) { sk::sympinttkt7d(o, x, k); }
void body(NSMIP& o, P& x, S k, M) { sk::push_nsmi_d(o, x, k); }
void body(SSMIP& o, P& x, S k, M) { sk::push_ssmi_d(o, x, k); }
void body(MORLANP& o, P& x, S k, M) { sk::ssympintp(o, x, k); }
void body(MONP& o, P& x, S k, M) { sk::montp(o, x, k); }
void body(ESEPTUMP& o, P& x, S k, M) { sk::sympsepp(o, x, k); }
void body(STREXP& o, P& x, S k, M) { sk::sympintexp(o, x, k); }
void body(RCOLP& o, P& x, S k, M) { sk::rcollimatorp(o, x, k); }
void body(ECOLP& o, P& x, S k, M) { sk::ecollimatorp(o, x, k); }
void body(CAV_TRAVP& o, P& x, S k, M) { sk::cavep_trav(o, x, k); }
void body(HELICAL_DIPOLEP& o, P& x, S k, M) { sk::intp_he_tot(o, x, k); }
void body(nebrop& o, P& x, S k, M) { nw::intp(o, x, k); }
void body(pancakep& o, P& x, S k, M) { sk::intpancakep(o, x, k); }
void body(SUPERDRIFTP& o, P& x, S k, M) { sk::super_drift_p(o, x, k); }
void body(tovinp& o, P& x, S k, M) { sk::inteptovin(o, x, k); }

// A marker stores the vector it leaves unchanged at its two nodes; the
// polymorphic form has no record.
void marker(X& x, M m) {
  if (m == nullptr) return;
  xmidr(*m, x, 0);
  xmidr(*m, x, 1);
}
void marker(P&, M) {}

const char* unsupported(const element&) { return " not supported TRACKR"; }
const char* unsupported(const elementp&) { return " not supported TRACKP"; }

// Side the aperture is tested on, -1 entrance, +1 exit, 0 both, seen from
// the beam: the physical end times the direction of travel.
int aperture_side(const magnet_chart& p, const madx_aperture& a) {
  const int dir = p.dir ? *p.dir : 1;
  return dir * a.pos.value_or(0);
}

template <class E, class T>
void track_g(E& el, vec6<T>& x, S k, M m) {
  const madx_aperture* ap = el.p ? el.p->aperture.get() : nullptr;
  const int side = ap ? aperture_side(*el.p, *ap) : 2;
  if (side == 0 || side == -1) s_status::check_aperture(*ap, x);
  // A kind whose object was never set up cannot be tracked: it is reported
  // as unsupported instead of being dereferenced.
  const auto run = [&](auto& o) {
    if (!o) return false;
    body(*o, x, k, m);
    return true;
  };
  bool done = true;
  switch (el.kind) {
    case 30: marker(x, m); break;
    case 31: done = run(el.d0); break;
    case 32: done = run(el.k2); break;
    case 33: done = run(el.k3); break;
    case 34: done = run(el.c4); break;
    case 35: done = run(el.s5); break;
    case 36: done = run(el.t6); break;
    case 37: done = run(el.t7); break;
    case 38: done = run(el.s8); break;
    case 39: done = run(el.s9); break;
    case 40: done = run(el.mr10); break;
    case 41: case 42: case 43: case 44: done = run(el.mon14); break;
    case 45: done = run(el.sep15); break;
    case 46: case 50: done = run(el.k16); break;
    case 48: done = run(el.rcol18); break;
    case 49: done = run(el.ecol19); break;
    case 51: done = run(el.cav21); break;
    case 52: done = run(el.he22); break;
    case 55: done = run(el.wi); break;
    case 56: done = run(el.pa); break;
    case 57: done = run(el.sdr); break;
    case 58: done = run(el.tov); break;
    default: done = false; break;
  }
  if (!done) record_io::write_record(6, record_io::format_line("(i4,a)", {el.kind, unsupported(el)}));
  if (side == 0 || side == 1) s_status::check_aperture(*ap, x);
}

}  // namespace

void trackr(element& el, std::array<double, 6>& x, const internal_state& k, mid_orbit* m) {
  track_g(el, x, k, m);
}

void trackp(elementp& el, std::array<real_8, 6>& x, const internal_state& k) { track_g(el, x, k, nullptr); }

}  // namespace vok
