#pragma once
// End maps of magnets, one template over the number type each (real form on
// double, polymorphic form on real_8; the named r/p routines are thin
// wrappers): the field of a straight multipole, the hard-edge multipole and
// quadrupole fringes, the exact dipole fringe, the pole-face map, the dipole
// edge, the bend-face wedge, the parallel-face edge and the straight-magnet
// fringe that applies them at both ends. Template bodies:
// s_def_kind_fringe_impl.hpp.
//
// A particle at a singular point of a map (zero momentum, a zero 2x2
// determinant, cos psi = 0, a zero denominator) is lost: check_stable is
// cleared with a text in messagelost and no coordinate becomes inf or NaN.

#include <array>

#include "sim_utils/misc/re_allocate_mod.hpp"
#include "vok/integrators/s_def_kind.hpp"

namespace vok::s_def_kind {

template <class T>
using coefs = sim_utils::bounded_array<T>;

// Taylor quadrupole strengths are taken (by their real value) in the
// polymorphic quadrupole fringe instead of stopping the run.
inline bool tpsa_quad_sad = false;

// b = (Bx, By, bz) of the multipoles 1..nmul at (x1, x3).
template <class T>
void getnewb(const coefs<T>& an, const coefs<T>& bn, const T& bz, int nmul, std::array<T, 3>& b, const vec6<T>& x);
void getnewbr(const coefs<double>& an, const coefs<double>& bn, double bz, int nmul, std::array<double, 3>& b,
              const vec6<double>& x);
void getnewbp(const coefs<real_8>& an, const coefs<real_8>& bn, const real_8& bz, int nmul,
              std::array<real_8, 3>& b, const vec6<real_8>& x);

// Hard-edge multipole fringe at end pos (1 entrance, 2 exit); without
// dipole_order the dipole's coefficients take no part whatever the chart says.
template <class T>
void multipole_fringe(const magnet_chart& p, const coefs<T>& an, const coefs<T>& bn, int pos, vec6<T>& x,
                      const internal_state& k, bool dipole_order = true);

// Hard face at end pos of a straight magnet's uniform dipole bn(1) + i an(1)
// in the geometry where its field is invariant along the face across it.
template <class T>
void dipole_hard_face(const magnet_chart& p, const coefs<T>& an, const coefs<T>& bn, int pos, vec6<T>& x,
                      const internal_state& k);
void multipole_fringer(const magnet_chart& p, const coefs<double>& an, const coefs<double>& bn, int pos,
                       vec6<double>& x, const internal_state& k);
void multipole_fringep(const magnet_chart& p, const coefs<real_8>& an, const coefs<real_8>& bn, int pos,
                       vec6<real_8>& x, const internal_state& k);

// Linear soft-edge quadrupole fringe at end pos. The polymorphic form stops
// the run on Taylor strengths unless tpsa_quad_sad is set.
template <class T>
void fringe2quad(const magnet_chart& p, const T& b2, const T& a2, const T& va, const T& vs, int pos, vec6<T>& x,
                 const internal_state& k);
void fringe2quadr(const magnet_chart& p, double b2, double a2, double va, double vs, int pos, vec6<double>& x,
                  const internal_state& k);
void fringe2quadp(const magnet_chart& p, const real_8& b2, const real_8& a2, const real_8& va, const real_8& vs,
                  int pos, vec6<real_8>& x, const internal_state& k);

// Exact hard-edge dipole fringe with the fint and hgap of end pos.
template <class T>
void fringe_dipole(const magnet_chart& p, const coefs<T>& bn, const T& fint, const T& hgap, int pos, vec6<T>& x,
                   const internal_state& k);
void fringe_dipoler(const magnet_chart& p, const coefs<double>& bn, double fint, double hgap, int pos,
                    vec6<double>& x, const internal_state& k);
void fringe_dipolep(const magnet_chart& p, const coefs<real_8>& bn, const real_8& fint, const real_8& hgap, int pos,
                    vec6<real_8>& x, const internal_state& k);

// Exact map of a pole face of curvature h.
template <class T>
void newface(const magnet_chart& p, const coefs<T>& bn, const T& h, vec6<T>& x, const internal_state& k);
void newfacer(const magnet_chart& p, const coefs<double>& bn, double h, vec6<double>& x, const internal_state& k);
void newfacep(const magnet_chart& p, const coefs<real_8>& bn, const real_8& h, vec6<real_8>& x,
              const internal_state& k);

// Expanded pole-face curvature terms with factor c at face angle e.
template <class T>
void face(double c, const coefs<T>& bn, const T& h, double e, vec6<T>& x);
void facer(double c, const coefs<double>& bn, double h, double e, vec6<double>& x);
void facep(double c, const coefs<real_8>& bn, const real_8& h, double e, vec6<real_8>& x, const internal_state& k);

// Dipole edge of a straight magnet at end pos, exact or expanded model.
template <class T>
void edge(const magnet_chart& p, const coefs<T>& bn, const T& h1, const T& h2, const coefs<T>& fint,
          const coefs<T>& hgap, int pos, vec6<T>& x, const internal_state& k);
void edger(const magnet_chart& p, const coefs<double>& bn, double h1, double h2, const coefs<double>& fint,
           const coefs<double>& hgap, int pos, vec6<double>& x, const internal_state& k);
void edgep(const magnet_chart& p, const coefs<real_8>& bn, const real_8& h1, const real_8& h2,
           const coefs<real_8>& fint, const coefs<real_8>& hgap, int pos, vec6<real_8>& x, const internal_state& k);

// Wedge of angle a in the uniform field b1 = dir charge bn1 of the chart's
// magnet; b1 = 0 (constant part) is the exact turn about y.
template <class T>
void wedge(double a, vec6<T>& x, const internal_state& k, const magnet_chart& p, const T& bn1);
// The named forms take the field of the exact straight kind when given,
// else of the exact sector bend.
void wedger(double a, vec6<double>& x, const internal_state& k, const STREX* strex, const MORLAN* morlan);
void wedgep(double a, vec6<real_8>& x, const internal_state& k, const STREXP* strex, const MORLANP* morlan);
// Field of one bend kind for the wedge; each kind's own source defines its
// forms.
void wedge_of(double a, vec6<double>& x, const internal_state& k, const STREX& el);
void wedge_of(double a, vec6<double>& x, const internal_state& k, const MORLAN& el);
void wedge_of(double a, vec6<real_8>& x, const internal_state& k, const STREXP& el);
void wedge_of(double a, vec6<real_8>& x, const internal_state& k, const MORLANP& el);
// The exact straight kind's multipoles beyond its dipole over the wedge of
// angle a, in the chord's frame: after the wedge where the particle enters,
// before it where it leaves.
void wedge_multipoles_of(double a, vec6<double>& x, const STREX& el);
void wedge_multipoles_of(double a, vec6<real_8>& x, const STREXP& el);

// Exact parallel-face edge with fint and hgap of end pos; a chart that is
// not exact stops the run (777 real, 778 polymorphic).
template <class T>
void edge_true_parallel(const magnet_chart& p, const coefs<T>& bn, const T& h1, const T& h2, const T& fint,
                        const T& hgap, int pos, vec6<T>& x, const internal_state& k);
void edge_true_parallelr(const magnet_chart& p, const coefs<double>& bn, double h1, double h2, double fint,
                         double hgap, int pos, vec6<double>& x, const internal_state& k);
void edge_true_parallelp(const magnet_chart& p, const coefs<real_8>& bn, const real_8& h1, const real_8& h2,
                         const real_8& fint, const real_8& hgap, int pos, vec6<real_8>& x, const internal_state& k);

// The end maps of a straight magnet at side 1 (entrance) or any other side
// (exit), for the first kind object given in the order DKD2, KTK, SOL5, TKTF.
template <class K, class T>
void fringe_straight(const K& el, vec6<T>& x, const internal_state& k, int side);
void fringe_straightr(const DKD2* k2, const SOL5* s5, const KTK* ktk, const TKTF* tktf, vec6<double>& x,
                      const internal_state& k, int side);
void fringe_straightp(const DKD2P* k2, const SOL5P* s5, const KTKP* ktk, const TKTFP* tktf, vec6<real_8>& x,
                      const internal_state& k, int side);
// The straight-magnet fringe of one kind; each kind's own source defines its
// forms.
void fringe_straight_of(const DKD2& el, vec6<double>& x, const internal_state& k, int side);
void fringe_straight_of(const DKD2P& el, vec6<real_8>& x, const internal_state& k, int side);
void fringe_straight_of(const SOL5& el, vec6<double>& x, const internal_state& k, int side);
void fringe_straight_of(const SOL5P& el, vec6<real_8>& x, const internal_state& k, int side);
void fringe_straight_of(const KTK& el, vec6<double>& x, const internal_state& k, int side);
void fringe_straight_of(const KTKP& el, vec6<real_8>& x, const internal_state& k, int side);
void fringe_straight_of(const TKTF& el, vec6<double>& x, const internal_state& k, int side);
void fringe_straight_of(const TKTFP& el, vec6<real_8>& x, const internal_state& k, int side);

// Whole drift-kick-drift magnet: entrance ends, the nst steps, exit ends.
// With a node record the real form only records the unchanged vector at
// slots 0..nst.
void sympintr(const DKD2& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void sympintp(const DKD2P& el, vec6<real_8>& x, const internal_state& k);

}  // namespace vok::s_def_kind
