// Drift-kick-drift integrator of straight multipoles (and expanded bends).

#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "vok/integrators/s_def_kind_impl.hpp"

namespace vok::s_def_kind {

void method_not_supported(int method) {
  record_io::write_record(6, record_io::format_line("(a,1x,i4,1x,a)", {" THE METHOD ", method, " IS NOT SUPPORTED"}));
}

template void kick<double>(const DKD2&, const double&, vec6<double>&, const internal_state&);
template void kick<real_8>(const DKD2P&, const real_8&, vec6<real_8>&, const internal_state&);
template void step_dkd2<double>(const DKD2&, vec6<double>&, const internal_state&, int);
template void step_dkd2<real_8>(const DKD2P&, vec6<real_8>&, const internal_state&, int);

void kickr(const DKD2& el, double yl, vec6<double>& x, const internal_state& k) { kick(el, yl, x, k); }
void kickp(const DKD2P& el, const real_8& yl, vec6<real_8>& x, const internal_state& k) { kick(el, yl, x, k); }
void inter_dkd2(const DKD2& el, vec6<double>& x, const internal_state& k, int i) { step_dkd2(el, x, k, i); }
void intep_dkd2(const DKD2P& el, vec6<real_8>& x, const internal_state& k, int i) { step_dkd2(el, x, k, i); }
void inter(const DKD2& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  if (mid) {
    record_body(*mid, x, el.p->nst);
    return;
  }
  for (int i = 1; i <= el.p->nst; ++i) step_dkd2(el, x, k, i);
}
void intep(const DKD2P& el, vec6<real_8>& x, const internal_state& k) {
  for (int i = 1; i <= el.p->nst; ++i) step_dkd2(el, x, k, i);
}

void zeror_dkd2(DKD2& el, int code) {
  if (code == 0 || code == -1) el.f.reset();
}
void zerop_dkd2(DKD2P& el, int code) {
  if (code == 0 || code == -1) el.f.reset();
}

}  // namespace vok::s_def_kind
