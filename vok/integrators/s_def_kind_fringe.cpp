// End maps of magnets: instantiations on both number types and the named
// forms.

#include "vok/integrators/s_def_kind_fringe_impl.hpp"

namespace vok::s_def_kind {

using D = double;
using R = real_8;

template void getnewb<D>(const coefs<D>&, const coefs<D>&, const D&, int, std::array<D, 3>&, const vec6<D>&);
template void getnewb<R>(const coefs<R>&, const coefs<R>&, const R&, int, std::array<R, 3>&, const vec6<R>&);
template void multipole_fringe<D>(const magnet_chart&, const coefs<D>&, const coefs<D>&, int, vec6<D>&,
                                  const internal_state&, bool);
template void multipole_fringe<R>(const magnet_chart&, const coefs<R>&, const coefs<R>&, int, vec6<R>&,
                                  const internal_state&, bool);
template void dipole_hard_face<D>(const magnet_chart&, const coefs<D>&, const coefs<D>&, int, vec6<D>&,
                                  const internal_state&);
template void dipole_hard_face<R>(const magnet_chart&, const coefs<R>&, const coefs<R>&, int, vec6<R>&,
                                  const internal_state&);
template void fringe2quad<D>(const magnet_chart&, const D&, const D&, const D&, const D&, int, vec6<D>&,
                             const internal_state&);
template void fringe2quad<R>(const magnet_chart&, const R&, const R&, const R&, const R&, int, vec6<R>&,
                             const internal_state&);
template void fringe_dipole<D>(const magnet_chart&, const coefs<D>&, const D&, const D&, int, vec6<D>&,
                               const internal_state&);
template void fringe_dipole<R>(const magnet_chart&, const coefs<R>&, const R&, const R&, int, vec6<R>&,
                               const internal_state&);
template void newface<D>(const magnet_chart&, const coefs<D>&, const D&, vec6<D>&, const internal_state&);
template void newface<R>(const magnet_chart&, const coefs<R>&, const R&, vec6<R>&, const internal_state&);
template void face<D>(double, const coefs<D>&, const D&, double, vec6<D>&);
template void face<R>(double, const coefs<R>&, const R&, double, vec6<R>&);
template void edge<D>(const magnet_chart&, const coefs<D>&, const D&, const D&, const coefs<D>&, const coefs<D>&, int,
                      vec6<D>&, const internal_state&);
template void edge<R>(const magnet_chart&, const coefs<R>&, const R&, const R&, const coefs<R>&, const coefs<R>&, int,
                      vec6<R>&, const internal_state&);
template void wedge<D>(double, vec6<D>&, const internal_state&, const magnet_chart&, const D&);
template void wedge<R>(double, vec6<R>&, const internal_state&, const magnet_chart&, const R&);
template void edge_true_parallel<D>(const magnet_chart&, const coefs<D>&, const D&, const D&, const D&, const D&, int,
                                    vec6<D>&, const internal_state&);
template void edge_true_parallel<R>(const magnet_chart&, const coefs<R>&, const R&, const R&, const R&, const R&, int,
                                    vec6<R>&, const internal_state&);
template void fringe_straight<DKD2, D>(const DKD2&, vec6<D>&, const internal_state&, int);
template void fringe_straight<DKD2P, R>(const DKD2P&, vec6<R>&, const internal_state&, int);
template void fringe_straight<SOL5, D>(const SOL5&, vec6<D>&, const internal_state&, int);
template void fringe_straight<SOL5P, R>(const SOL5P&, vec6<R>&, const internal_state&, int);

void getnewbr(const coefs<D>& an, const coefs<D>& bn, double bz, int nmul, std::array<D, 3>& b, const vec6<D>& x) {
  getnewb(an, bn, bz, nmul, b, x);
}
void getnewbp(const coefs<R>& an, const coefs<R>& bn, const R& bz, int nmul, std::array<R, 3>& b, const vec6<R>& x) {
  getnewb(an, bn, bz, nmul, b, x);
}
void multipole_fringer(const magnet_chart& p, const coefs<D>& an, const coefs<D>& bn, int pos, vec6<D>& x,
                       const internal_state& k) {
  multipole_fringe(p, an, bn, pos, x, k);
}
void multipole_fringep(const magnet_chart& p, const coefs<R>& an, const coefs<R>& bn, int pos, vec6<R>& x,
                       const internal_state& k) {
  multipole_fringe(p, an, bn, pos, x, k);
}
void fringe2quadr(const magnet_chart& p, double b2, double a2, double va, double vs, int pos, vec6<D>& x,
                  const internal_state& k) {
  fringe2quad(p, b2, a2, va, vs, pos, x, k);
}
void fringe2quadp(const magnet_chart& p, const R& b2, const R& a2, const R& va, const R& vs, int pos, vec6<R>& x,
                  const internal_state& k) {
  fringe2quad(p, b2, a2, va, vs, pos, x, k);
}
void fringe_dipoler(const magnet_chart& p, const coefs<D>& bn, double fint, double hgap, int pos, vec6<D>& x,
                    const internal_state& k) {
  fringe_dipole(p, bn, fint, hgap, pos, x, k);
}
void fringe_dipolep(const magnet_chart& p, const coefs<R>& bn, const R& fint, const R& hgap, int pos, vec6<R>& x,
                    const internal_state& k) {
  fringe_dipole(p, bn, fint, hgap, pos, x, k);
}
void newfacer(const magnet_chart& p, const coefs<D>& bn, double h, vec6<D>& x, const internal_state& k) {
  newface(p, bn, h, x, k);
}
void newfacep(const magnet_chart& p, const coefs<R>& bn, const R& h, vec6<R>& x, const internal_state& k) {
  newface(p, bn, h, x, k);
}
void facer(double c, const coefs<D>& bn, double h, double e, vec6<D>& x) { face(c, bn, h, e, x); }
void facep(double c, const coefs<R>& bn, const R& h, double e, vec6<R>& x, const internal_state&) {
  face(c, bn, h, e, x);
}
void edger(const magnet_chart& p, const coefs<D>& bn, double h1, double h2, const coefs<D>& fint,
           const coefs<D>& hgap, int pos, vec6<D>& x, const internal_state& k) {
  edge(p, bn, h1, h2, fint, hgap, pos, x, k);
}
void edgep(const magnet_chart& p, const coefs<R>& bn, const R& h1, const R& h2, const coefs<R>& fint,
           const coefs<R>& hgap, int pos, vec6<R>& x, const internal_state& k) {
  edge(p, bn, h1, h2, fint, hgap, pos, x, k);
}
void wedger(double a, vec6<D>& x, const internal_state& k, const STREX* strex, const MORLAN* morlan) {
  if (strex) {
    wedge_of(a, x, k, *strex);
  } else if (morlan) {
    wedge_of(a, x, k, *morlan);
  }
}
void wedgep(double a, vec6<R>& x, const internal_state& k, const STREXP* strex, const MORLANP* morlan) {
  if (strex) {
    wedge_of(a, x, k, *strex);
  } else if (morlan) {
    wedge_of(a, x, k, *morlan);
  }
}
void edge_true_parallelr(const magnet_chart& p, const coefs<D>& bn, double h1, double h2, double fint, double hgap,
                         int pos, vec6<D>& x, const internal_state& k) {
  edge_true_parallel(p, bn, h1, h2, fint, hgap, pos, x, k);
}
void edge_true_parallelp(const magnet_chart& p, const coefs<R>& bn, const R& h1, const R& h2, const R& fint,
                         const R& hgap, int pos, vec6<R>& x, const internal_state& k) {
  edge_true_parallel(p, bn, h1, h2, fint, hgap, pos, x, k);
}

void fringe_straight_of(const DKD2& el, vec6<D>& x, const internal_state& k, int side) {
  fringe_straight(el, x, k, side);
}
void fringe_straight_of(const DKD2P& el, vec6<R>& x, const internal_state& k, int side) {
  fringe_straight(el, x, k, side);
}
void fringe_straight_of(const SOL5& el, vec6<D>& x, const internal_state& k, int side) {
  fringe_straight(el, x, k, side);
}
void fringe_straight_of(const SOL5P& el, vec6<R>& x, const internal_state& k, int side) {
  fringe_straight(el, x, k, side);
}
namespace {

// The first kind object present in the order DKD2, KTK, SOL5, TKTF.
template <class K2, class S5, class KT, class TF, class V>
void first_kind(const K2* k2, const S5* s5, const KT* ktk, const TF* tktf, V& x, const internal_state& k, int side) {
  if (k2) {
    fringe_straight_of(*k2, x, k, side);
  } else if (ktk) {
    fringe_straight_of(*ktk, x, k, side);
  } else if (s5) {
    fringe_straight_of(*s5, x, k, side);
  } else if (tktf) {
    fringe_straight_of(*tktf, x, k, side);
  }
}

}  // namespace

void fringe_straightr(const DKD2* k2, const SOL5* s5, const KTK* ktk, const TKTF* tktf, vec6<D>& x,
                      const internal_state& k, int side) {
  first_kind(k2, s5, ktk, tktf, x, k, side);
}
void fringe_straightp(const DKD2P* k2, const SOL5P* s5, const KTKP* ktk, const TKTFP* tktf, vec6<R>& x,
                      const internal_state& k, int side) {
  first_kind(k2, s5, ktk, tktf, x, k, side);
}

void sympintr(const DKD2& el, vec6<D>& x, const internal_state& k, mid_orbit* mid) {
  if (mid) {
    record_body(*mid, x, el.p->nst);
    return;
  }
  fringe_straight(el, x, k, 1);
  for (int i = 1; i <= el.p->nst; ++i) step_dkd2(el, x, k, i);
  fringe_straight(el, x, k, 2);
}
void sympintp(const DKD2P& el, vec6<R>& x, const internal_state& k) {
  fringe_straight(el, x, k, 1);
  for (int i = 1; i <= el.p->nst; ++i) step_dkd2(el, x, k, i);
  fringe_straight(el, x, k, 2);
}

}  // namespace vok::s_def_kind
