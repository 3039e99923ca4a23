// Drift maps and the exact-drift root test.

#include "vok/integrators/s_def_kind_impl.hpp"

namespace vok::s_def_kind {

template void drift<double>(const double&, double, double, const internal_state&, bool, bool, vec6<double>&);
template void drift<real_8>(const real_8&, double, double, const internal_state&, bool, bool, vec6<real_8>&);

void driftr(double l, double ld, double beta0, const internal_state& k, bool exact, bool time, vec6<double>& x) {
  drift(l, ld, beta0, k, exact, time, x);
}
void driftp(const real_8& l, double ld, double beta0, const internal_state& k, bool exact, bool time,
            vec6<real_8>& x) {
  drift(l, ld, beta0, k, exact, time, x);
}

template void step_drift1<double>(const DRIFT1&, vec6<double>&, const internal_state&);
template void step_drift1<real_8>(const DRIFT1P&, vec6<real_8>&, const internal_state&);

void inter_drift1(const DRIFT1& el, vec6<double>& x, const internal_state& k) { step_drift1(el, x, k); }
void intep_drift1(const DRIFT1P& el, vec6<real_8>& x, const internal_state& k) { step_drift1(el, x, k); }
void record_body(mid_orbit& mid, const vec6<double>& x, int nst) {
  xmidr(mid, x, 0);
  for (int i = 1; i <= nst; ++i) xmidr(mid, x, i);
}

void drift_inter(const DRIFT1& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  if (mid) {
    record_body(*mid, x, el.p->nst);
    return;
  }
  for (int i = 1; i <= el.p->nst; ++i) step_drift1(el, x, k);
}
void drift_intep(const DRIFT1P& el, vec6<real_8>& x, const internal_state& k) {
  for (int i = 1; i <= el.p->nst; ++i) step_drift1(el, x, k);
}

void check_root_drift(const magnet_chart& p, vec6<double>& x, const internal_state& k) {
  if (p.exact) {
    const double beta0 = p.beta0 ? *p.beta0 : 1.0;
    if (k.time) {
      definition::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4] - x[1] * x[1] - x[3] * x[3]);
    } else {
      definition::root((1.0 + x[4]) * (1.0 + x[4]) - x[1] * x[1] - x[3] * x[3]);
    }
  }
  if (!precision_constants::check_stable) x = {0, 0, 0, 0, 0, 0};
}

}  // namespace vok::s_def_kind
