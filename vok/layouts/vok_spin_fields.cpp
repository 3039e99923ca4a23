// Fields seen by the spin and the Thomas-BMT precession vector, written once
// over the number type.

#include "vok/layouts/vok_spin_fields.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/face_gradient_kick.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/integrators/s_def_kind_cav4_impl.hpp"
#include "vok/integrators/s_def_kind_fringe.hpp"
#include "vok/integrators/s_def_kind_functions.hpp"
#include "vok/integrators/s_def_kind_kick.hpp"
#include "vok/layouts/vok_spin_traits.hpp"
#include "vok/tracking/s_num.hpp"

namespace vok::vok_spin {

namespace {

// A map's field read between its steps' ends: the place along the body that
// the spin's interior nodes set, else the start of step pos.
template <class T>
struct map_z_at {
  static inline thread_local const T* z = nullptr;
};
template <class T, class W>
void z_wi(const W& w, int pos, T& z) {
  if (map_z_at<T>::z) num_forms::num<T>::set(z, *map_z_at<T>::z);
  else spin_traits<T>::get_z_wi(w, pos, z);
}
template <class T, class V>
void z_ab(const V& t, int pos, T& z) {
  if (map_z_at<T>::z) num_forms::num<T>::set(z, *map_z_at<T>::z);
  else spin_traits<T>::get_z_ab(t, pos, z);
}

using num_forms::num;

// Across a solenoid's face its radial field kicks the mechanical momenta
// from their values outside (the canonical ones) to the body's: the share
// of that kick the velocity has taken where the face's field is read, 1 in
// the body.
thread_local double solenoid_face_share = 1.0;

// a(m), 0 where the array stops short.
template <class T>
void load(T& out, const sim_utils::bounded_array<T>& a, int m) {
  if (a.size() == 0 || m < a.lbound() || m > a.ubound()) {
    num<T>::set_value(out, 0.0);
  } else {
    num<T>::set(out, a(m));
  }
}

// The multipoles' own axis, where a solenoid kind or a thin kick holds
// offsets (a sad_mult's): use is handed X with x and y taken from it, as the
// orbit's kicks take them, or X itself without offsets. The solenoid's own
// field stays on the magnet's axis.
template <class T, class U>
[[gnu::always_inline]] inline
void about_multipoles(typename spin_traits<T>::el_t& el, const v6<T>& X, U&& use) {
  using N = num<T>;
  const auto shifted = [&](const auto& dx, const auto& dy) {
    if (!dx && !dy) return use(X);
    spin_work<T, 6> XM;
    for (int i = 0; i < 6; ++i) N::set(XM.v[i], X[i]);
    if (dx) N::set(XM.v[0], X[0] - *dx);
    if (dy) N::set(XM.v[2], X[2] - *dy);
    use(XM.v);
  };
  if (el.kind == 35 && el.s5) return shifted(el.s5->dx, el.s5->dy);
  if (el.kind == 33 && el.k3) return shifted(el.k3->dx, el.k3->dy);
  use(X);
}

// The field, direction and split pieces inline into the precession, which
// runs twice a body step on the real path.
template <class T>
[[gnu::always_inline]] inline
void multipole_b(typename spin_traits<T>::el_t& el, v3<T>& B, const v6<T>& X) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  typename N::local bz;
  if (el.b_sol) N::set(bz.v, *el.b_sol);
  about_multipoles<T>(el, X, [&](const v6<T>& XA) { spin_traits<T>::getnewb(el.an, el.bn, bz.v, p.nmul, B, XA); });
}

template <class T>
void bz_fringe(typename spin_traits<T>::el_t& el, const v6<T>& X, T& BZ, T& EZ, int pos, const internal_state& k,
               bool add) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  const double s = 2 * pos + 3;
  // the sign of the magnet's own end (-1 entrance, +1 exit) met at pos
  const double end = s * *p.dir;
  if (el.electric && el.mr10) {
    spin_work<T, 3> e, b;
    typename N::local phi, vm;
    spin_traits<T>::getelectric(*el.mr10, e.v, phi.v, b.v, vm.v, X);
    // The magnetic potential's step is the multipoles' fringe, which a face
    // without one lacks; the electric potential's is always there.
    if (k.fringe || p.permfringe != 0) {
      N::set(BZ, add ? BZ + s * vm.v : s * vm.v);
    } else if (!add) {
      N::set_value(BZ, 0.0);
    }
    // the field along the fibre's own s, which a backward pass reverses
    N::set(EZ, s * *p.dir * phi.v);
    return;
  }
  typename N::local bz, b1;
  if (p.bendfringe) {
    load(b1.v, el.bn, 1);
    N::set(bz.v, -end * b1.v * X[2]);
  } else {
    N::set_value(bz.v, 0.0);
  }
  if (k.fringe || p.permfringe != 0) {
    // The field's own step across the face, to the orders of the face's
    // orbit map, the gradient's at least: its field is the face's whatever a
    // bend's orbit fringe is cut to. A soft face's orbit map has no order
    // above the gradient's.
    const bool hard_map = k.fringe || p.permfringe == 1 || p.permfringe == 3;
    const int n = std::min(hard_map ? std::max(p.highest, 2) : 2, p.nmul);
    // Horner over c(m) w^(m-1), c1 = 0, c(m+1) = (an(m) - i bn(m)) / m.
    about_multipoles<T>(el, X, [&](const v6<T>& XA) {
      typename N::local pr, pi, cr, ci, t;
      N::set_value(pr.v, 0.0);
      N::set_value(pi.v, 0.0);
      for (int j = n + 1; j >= 1; --j) {
        if (j == 1) {
          N::set_value(cr.v, 0.0);
          N::set_value(ci.v, 0.0);
        } else {
          const int m = j - 1;
          load(cr.v, el.an, m);
          load(ci.v, el.bn, m);
          N::set(cr.v, cr.v / static_cast<double>(m));
          N::set(ci.v, -ci.v / static_cast<double>(m));
          if (m == 1 && p.bendfringe) N::set_value(ci.v, 0.0);
          if (m == 1 && !p.dipole_multipole_fringe) {
            N::set_value(cr.v, 0.0);
            N::set_value(ci.v, 0.0);
          }
        }
        N::set(t.v, pr.v * XA[0] - pi.v * XA[2] + cr.v);
        N::set(pi.v, pr.v * XA[2] + pi.v * XA[0] + ci.v);
        N::set(pr.v, t.v);
      }
      N::set(bz.v, bz.v - end * pr.v);
    });
  }
  N::set(BZ, add ? BZ + bz.v : bz.v);
}

// The magnet's own face met at pos (1 entrance, 2 exit): backwards pos -2 is
// the exit face.
int face_met_at(const magnet_chart& p, int pos) { return *p.dir == 1 ? pos + 3 : -pos; }
double edge_met(const magnet_chart& p, int pos) {
  const int face = face_met_at(p, pos);
  return (p.edge.size() < face) ? 0.0 : p.edge(face);
}

// The angle, in the edge's convention, of the plane where the body starts
// after the face: the sector's own plane, the chord's (turned by half the
// angle), or the face itself (a true rbend's body, and an exact straight
// magnet's, run in the face's frame; an expanded magnet without curvature
// takes no edge kick, so no wedge of field lies before its body).
double body_plane_angle(int kind, const magnet_chart& p, double edge) {
  switch (kind) {
    case 46:
      return edge;
    case 50:
      return p.b0 * p.ld / 2;
    case 32:
    case 36:
    case 37:
      return p.exact || p.b0 == 0 ? edge : 0.0;
    default:
      return 0.0;
  }
}

// The orbit meets the dipole's fringe at a face: as the bend's, or as the
// first of the multipoles' hard fringes. Without it the face has no field
// along its normal, for the spin either.
bool dipole_fringe_met(const magnet_chart& p, const internal_state& k) {
  return p.bendfringe || k.fringe || p.permfringe != 0;
}

// The exact sector face's kick py += (b^2 2 fint hgap (1 + sin^2 e) / cos^3 e
// / P - g tan e) y, from X to its middle: X is the orbit before the face where
// the particle enters, after it where it leaves. The fringe is crossed with
// that middle slope.
template <class T>
void exact_face_half_kick(typename spin_traits<T>::el_t& el, const v6<T>& X, int pos, const T& rp, T& dpy,
                          const internal_state& ks) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  if (!dipole_fringe_met(p, ks)) {
    N::set_value(dpy, 0.0);
    return;
  }
  const int face = face_met_at(p, pos);
  const double e = edge_met(p, pos), se = std::sin(e), ce = std::cos(e);
  typename N::local b1, fi, hg, k;
  load(b1.v, el.bn, 1);
  N::set(k.v, -(*p.dir * *p.charge * std::tan(e)) * b1.v);
  if (p.bendfringe) {
    load(fi.v, el.fint, face);
    load(hg.v, el.hgap, face);
    N::set(k.v, k.v + b1.v * b1.v * 2.0 * fi.v * hg.v * (1 + se * se) / (ce * ce * ce) / rp);
  }
  N::set(dpy, (pos == -2 ? 0.5 : -0.5) * k.v * X[2]);
}

// The chord's wedge beyond the dipole, as the orbit's wedge crosses it: the
// body's field F(z) = sum (b_n + i a_n) z^(n-1), z = X + i y in the chord's
// frame, along s of the frame the bend is entered by, from the face (s = x t)
// to the chord's plane (s = x tan p, p half the angle), where X runs from x
// (cos p + t sin p) to x / cos p: B_y + i B_x over the wedge is (G(z_c) -
// G(z_f)) / sin p, G the primitive of F. The gradient is taken here only
// where no fringe is met (with it, above with the fringe's part). The spin
// missed every order but the dipole's and the gradient's, the skew dipole's
// and the sextupole's and up: 2.6e-8 rad from x = 3 mm for a skew dipole of
// 4.2e-5 / m through 1.46 m of angle 0.205, 3.6e-9 for a sextupole of k2 = 2.
template <class T>
void chord_wedge(typename spin_traits<T>::el_t& el, v3<T>& B, const v6<T>& X, double t, double tb,
                 bool gradient) {
  using N = num<T>;
  const int top = std::min<int>(el.p->nmul, std::max(el.bn.ubound(), el.an.ubound()));
  if (top < 1 || tb == t) return;
  // Without an angle X stays x across the wedge: its field over its length,
  // F(z) x (tb - t), F by the same sum with no division by n.
  const bool flat = tb == 0;
  const double ph = std::atan(tb), cp = std::cos(ph), sp = std::sin(ph);
  typename N::local br, ai, gr[2], gi[2], ur, ui, zr, zi, tr;
  for (int k = 0; k < (flat ? 1 : 2); ++k) {
    // G(z) = z (c_1 + z (c_2 / 2 + z (c_3 / 3 + ...))), at z_c then z_f
    N::set(zr.v, X[0] * (flat ? 1.0 : k == 0 ? 1 / cp : cp + t * sp));
    N::set(zi.v, X[2]);
    N::set_value(ur.v, 0.0);
    N::set_value(ui.v, 0.0);
    for (int n = top; n >= 1; --n) {
      if (n == 1 || (n == 2 && !gradient)) {
        N::set_value(br.v, 0.0);
      } else {
        load(br.v, el.bn, n);
      }
      if (n == 2 && !gradient) {
        N::set_value(ai.v, 0.0);
      } else {
        load(ai.v, el.an, n);
      }
      const double d = flat ? 1.0 : static_cast<double>(n);
      N::set(tr.v, ur.v * zr.v - ui.v * zi.v + br.v / d);
      N::set(ui.v, ur.v * zi.v + ui.v * zr.v + ai.v / d);
      N::set(ur.v, tr.v);
    }
    if (flat) {
      N::set(B[0], B[0] + (tb - t) * X[0] * ui.v);
      N::set(B[1], B[1] + (tb - t) * X[0] * ur.v);
      return;
    }
    N::set(gr[k].v, ur.v * zr.v - ui.v * zi.v);
    N::set(gi[k].v, ur.v * zi.v + ui.v * zr.v);
  }
  N::set(B[0], B[0] + (gi[0].v - gi[1].v) / sp);
  N::set(B[1], B[1] + (gr[0].v - gr[1].v) / sp);
}

// The dipole's fringe as the multipoles' (the fringe geometry
// multipole_symmet), in the face's frame: B_y = b (C - C'' (x^2 + 3 y^2) / 8),
// B_x = -b C'' x y / 4 beside b y C' along the normal, C stepping by dC = +1
// where the field begins (-1 where it ends). Along a path at slopes x', y'
// the C'' terms integrate to dC b (x x' + 3 y y') / 4 in B_y and dC b (x' y +
// x y') / 4 in B_x, the face's tan e making the first of them first order:
// the orbit's fringe kicks by them, -b x tan e / 4 in px at either face (and
// by the path's own slope at a face without edge angle), and the spin, which
// missed them, turns with it.
template <class T>
void symmetric_dipole_fringe(typename spin_traits<T>::el_t& el, v3<T>& B, const v6<T>& X, int pos,
                             const internal_state& k, double edge, const T& xs, const T& ys) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  const int face = face_met_at(p, pos);
  if (p.bendfringe || !p.dipole_multipole_fringe || p.nmul <= 1) return;
  if (!(k.fringe || p.permfringe == 1 || p.permfringe == 3) || (face == 1 && p.kin) || (face == 2 && p.kex)) return;
  // the face met first is where the field begins
  const double dc = pos == -2 ? 1.0 : -1.0, t = std::tan(edge), ce = std::cos(edge);
  const double side = -(2 * pos + 3) * *p.dir;  // +1 at the magnet's entrance
  typename N::local b1, xf, sf;
  load(b1.v, el.bn, 1);
  N::set(xf.v, X[0] / ce);
  N::set(sf.v, (xs + side * t) / (1.0 - side * xs * t));
  N::set(B[1], B[1] + side * b1.v * (xf.v * sf.v + 3.0 * X[2] * ys) / 4.0);
  N::set(B[0], B[0] + side * ce * b1.v * (sf.v * X[2] + xf.v * ys) / 4.0);
}

// The exact sector face's wedge beyond the dipole and the gradient, as the
// orbit's face kick takes it: -tan e sum (b_n + i a_n) (x + i y)^n in B_y + i
// B_x, over the skew dipole a_1 and the orders from 3 up.
template <class T>
void sector_wedge_beyond_gradient(typename spin_traits<T>::el_t& el, v3<T>& B, const v6<T>& X, double t) {
  using N = num<T>;
  const int top = std::min<int>(el.p->nmul, std::max(el.bn.ubound(), el.an.ubound()));
  if (top < 1 || t == 0) return;
  typename N::local br, ai, ur, ui, tr;
  N::set_value(ur.v, 0.0);
  N::set_value(ui.v, 0.0);
  for (int n = top; n >= 1; --n) {
    if (n >= 3) {
      load(br.v, el.bn, n);
    } else {
      N::set_value(br.v, 0.0);
    }
    if (n != 2) {
      load(ai.v, el.an, n);
    } else {
      N::set_value(ai.v, 0.0);
    }
    N::set(tr.v, ur.v * X[0] - ui.v * X[2] + br.v);
    N::set(ui.v, ur.v * X[2] + ui.v * X[0] + ai.v);
    N::set(ur.v, tr.v);
  }
  N::set(B[0], B[0] - t * (ur.v * X[2] + ui.v * X[0]));
  N::set(B[1], B[1] - t * (ur.v * X[0] - ui.v * X[2]));
}

// The momentum over the reference's and the path's slopes along the body's s.
template <class T>
void path_slopes(const magnet_chart& p, const v6<T>& X, const internal_state& k, T& rp, T& xs, T& ys) {
  using N = num<T>;
  if (k.time) {
    N::set(rp, N::root(1.0 + 2.0 * X[4] / *p.beta0 + X[4] * X[4]));
  } else {
    N::set(rp, 1.0 + X[4]);
  }
  N::set(xs, *p.dir * X[1] / rp);
  N::set(ys, *p.dir * X[3] / rp);
}

// The multipoles' hard fringe, gradient and up, where the orbit's multipole
// fringe takes it at the face met at pos, crossed at the path's slopes xs, ys
// along the body's s: its map kicks the orbit beside its field along s
// (bz_fringe) as the field across the path of an order n ending as F, made
// whole by Maxwell: with f = c w^(n+1) / (n + 1), c = b + i a, the potential
// F Im f - F'' r^2 Im f / (4 (n + 2)), whose F'' term integrates along the
// path to the slopes times the Hessian of g = r^2 Im f / (4 (n + 2)) (the
// standard's hard_multipole_fringe_field). X the orbit on the face's outer
// side.
template <class T>
void hard_multipole_fringe_across(typename spin_traits<T>::el_t& el, v3<T>& B, const v6<T>& X, int pos,
                                  const T& xs, const T& ys, const internal_state& k) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  const int face = face_met_at(p, pos);
  const int top = std::min(p.highest, p.nmul);
  if (!(k.fringe || p.permfringe == 1 || p.permfringe == 3) || top < 2 || (face == 1 && p.kin) ||
      (face == 2 && p.kex))
    return;
  const double side = -(2 * pos + 3) * *p.dir;  // +1 at the magnet's entrance
  about_multipoles<T>(el, X, [&](const v6<T>& XA) {
    const T& x = XA[0];
    const T& y = XA[2];
    // w^(n-1), and the sums over the orders of Im f, c w^n and n c w^(n-1),
    // each over 4 (n + 2)
    typename N::local er, ei, t, cr, ci, qr, qi, h, hx, hy, hxx, hxy, r2, gxx, gyy, gxy;
    N::set_value(er.v, 1.0);
    N::set_value(ei.v, 0.0);
    for (auto* z : {&h, &hx, &hy, &hxx, &hxy}) N::set_value(z->v, 0.0);
    for (int m = 2; m <= top; ++m) {
      const int n = m - 1;
      if (n > 1) {
        N::set(t.v, er.v * x - ei.v * y);
        N::set(ei.v, er.v * y + ei.v * x);
        N::set(er.v, t.v);
      }
      load(cr.v, el.bn, m);
      load(ci.v, el.an, m);
      const double kn = 1.0 / (4.0 * (n + 2));
      // n c w^(n-1)
      N::set(qr.v, cr.v * er.v - ci.v * ei.v);
      N::set(qi.v, cr.v * ei.v + ci.v * er.v);
      N::set(hxx.v, hxx.v + (n * kn) * qi.v);
      N::set(hxy.v, hxy.v + (n * kn) * qr.v);
      // c w^n
      N::set(t.v, qr.v * x - qi.v * y);
      N::set(qi.v, qr.v * y + qi.v * x);
      N::set(qr.v, t.v);
      N::set(hx.v, hx.v + kn * qi.v);
      N::set(hy.v, hy.v + kn * qr.v);
      // Im f
      N::set(h.v, h.v + (kn / (n + 1)) * (qr.v * y + qi.v * x));
    }
    N::set(r2.v, x * x + y * y);
    N::set(gxx.v, 2.0 * h.v + 4.0 * x * hx.v + r2.v * hxx.v);
    N::set(gyy.v, 2.0 * h.v + 4.0 * y * hy.v - r2.v * hxx.v);
    N::set(gxy.v, 2.0 * (x * hy.v + y * hx.v) + r2.v * hxy.v);
    N::set(B[1], B[1] + side * (xs * gxy.v + ys * gyy.v));
    N::set(B[0], B[0] + side * (xs * gxx.v + ys * gxy.v));
  });
}

template <class T>
void bfield_fringe(typename spin_traits<T>::el_t& el, v3<T>& B, v3<T>& E, const v6<T>& X, int pos,
                   const internal_state& k, face_part part = face_part::whole) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  const double s = 2 * pos + 3;
  const double dc = *p.dir * *p.charge;
  for (int i = 0; i < 3; ++i) N::set_value(E[i], 0.0);
  // The charge is put on every field once, by field(): the face's radial
  // field takes the magnet's direction alone.
  if (el.b_sol) {
    N::set(B[0], X[0] * *el.b_sol * (*p.dir * s / 2.0));
    N::set(B[1], X[2] * *el.b_sol * (*p.dir * s / 2.0));
  } else {
    N::set_value(B[0], 0.0);
    N::set_value(B[1], 0.0);
  }
  N::set_value(B[2], 0.0);
  const double edge = edge_met(p, pos);
  switch (el.kind) {
    case 32:
    case 36:
    case 37:
    case 40:
    case 46:
    case 50: {
      // met in the frame where the reference crosses the face at its edge
      // angle (the sector's, which every bend kind enters and leaves by): the
      // face's field b y along its normal, which a path along s crosses in 1
      // / cos e of the normal's length, as the standard method's face takes it
      // To second order, as the standard's face: the fringe read at the
      // normal's height yn = y + sd tan e (y x' + x y'), its part b y y' /
      // cos^2 e along y with y' the middle of the face's kick, and the wedge
      // over x (1 + sd x' tan e). The two turn the spin apart, in the order
      // met. X is the orbit before the face where the particle enters, after
      // it where it leaves.
      typename N::local b1, rp, xs, ys, yn, xw, ym;
      load(b1.v, el.bn, 1);
      const double t = std::tan(edge), c2 = 1 / (std::cos(edge) * std::cos(edge));
      const double tb = std::tan(body_plane_angle(el.kind, p, edge));
      const double side = -(2 * pos + 3) * *p.dir;  // +1 at the magnet's entrance
      const bool fringe = part != face_part::wedge, wedge = part != face_part::fringe;
      path_slopes<T>(p, X, k, rp.v, xs.v, ys.v);
      N::set(yn.v, X[2] + side * t * (X[2] * xs.v + X[0] * ys.v));
      // Where it enters, the fringe comes first and moves it out by g y^2 /
      // (2 cos^2 e); where it leaves, the wedge comes first, before the
      // fringe moved it back in by as much. A face the dipole's fringe is not
      // met at moves it not at all.
      const bool fringe_met = dipole_fringe_met(p, k);
      typename N::local b2, a2, v;
      load(b2.v, el.bn, 2);
      load(a2.v, el.an, 2);
      const int face_at = face_met_at(p, pos);
      const bool gradient_fringe = (k.fringe || p.permfringe == 1 || p.permfringe == 3) && p.nmul >= 2 &&
                                   p.highest >= 2 && !((face_at == 1 && p.kin) || (face_at == 2 && p.kex));
      const bool W = k.fringe || p.permfringe != 0;
      const bool paired = W && (gradient_fringe || !s_def_kind::mad8_wedge);
      const bool hard = W && gradient_fringe;
      if (fringe_met) {
        N::set(xw.v, X[0] + dc * c2 / 2 * b1.v * X[2] * X[2] / rp.v);
        // and the gradient's hard fringe, by k1 x (x^2 + 3 y^2) / 12 - a1 y^3
        // / 6 over 1 + pz, as the standard's face takes it
        if (hard)
          N::set(xw.v, xw.v + dc * (b2.v * X[0] * (X[0] * X[0] + 3.0 * X[2] * X[2]) / 12.0 -
                                    a2.v * X[2] * X[2] * X[2] / 6.0) /
                                  rp.v);
      } else {
        N::set(xw.v, X[0]);
      }
      exact_face_half_kick<T>(el, X, pos, rp.v, ym.v, k);
      N::set(ym.v, ys.v + *p.dir * ym.v / rp.v);
      if (!fringe) {
        N::set_value(B[0], 0.0);
        N::set_value(B[1], 0.0);
      } else if (dipole_fringe_met(p, k)) {
        N::set(B[0], B[0] - yn.v * t * b1.v);
      }
      // the wedge runs from the face to the plane where the body starts
      if (wedge) N::set(B[1], B[1] - xw.v * ((1.0 + side * t * xs.v) * t - (1.0 + side * tb * xs.v) * tb) * b1.v);
      // The gradient's face field, as the orbit's face kick takes it: along
      // the normal its potential b2 x y + a2 (x^2 - y^2) / 2, across the
      // wedge -(b2 + i a2) (x + i y)^2 in B_y + i B_x with the fringe's part.
      // Without them the spin missed the wedge kick the orbit takes. Where
      // no fringe is met the wedge is the body's field over its length x tan
      // e alone, -(b2 + i a2) x (x + i y), as the orbit crosses it: with the
      // fringe's part the spin turned by (1 + a gamma) b2 y^2 tan e there, on
      // a bend laid on its chord with fringe_type none 7.7e-7 from y = 3 mm
      // through 1.46 m of angle 0.205 with k1 0.3.
      N::set(v.v, a2.v * (X[0] * X[0] - X[2] * X[2]) / 2.0);
      if (fringe && fringe_met) N::set(B[0], B[0] - t * (b2.v * X[0] * yn.v + v.v));
      // The sector's face kicks in the face's frame, x_f there, and px's kick
      // over cos e, as the standard's full face takes it: the MAD8
      // wedge, k1 e (x_face^2 - y^2), or, paired with the gradient's hard
      // fringe, the quadrupole wedge kick with that fringe at the face's
      // slope (face_gradient_kick_of).
      if (fringe) hard_multipole_fringe_across<T>(el, B, X, pos, xs.v, ys.v, k);
      if (wedge && fringe_met && el.kind == 40 && edge != 0 && (paired || s_def_kind::mad8_wedge)) {
        const double ic = 1 / std::cos(edge);
        const auto& wc = s_def_kind::wedge_coeff;
        const s_def_kind::face_gradient_kick q =
            s_def_kind::face_gradient_kick_of(edge, paired, s_def_kind::mad8_wedge, wc[1], wc[2], hard);
        // x_f = x / (cos e (1 - tan e x')): the slope moves the crossing
        typename N::local xf;
        N::set(xf.v, ic * X[0] / (1.0 - side * t * xs.v));
        N::set(B[0], B[0] - (b2.v * (q.C * xf.v - t * X[0]) * X[2] - t * v.v +
                             a2.v * (q.As * xf.v * xf.v - q.Bs * X[2] * X[2])));
        N::set(B[1], B[1] - ic * (b2.v * (q.A * xf.v * xf.v - q.B * X[2] * X[2]) - a2.v * q.Cs * xf.v * X[2]));
      } else if (wedge && fringe_met) {
        N::set(B[0], B[0] - (t - tb) * (b2.v * X[0] * X[2] + v.v));
        N::set(B[1], B[1] - (t - tb) * (b2.v * (X[0] * X[0] - X[2] * X[2]) - 2.0 * a2.v * X[0] * X[2]));
      } else if (wedge && el.kind != 50) {
        N::set(B[0], B[0] - (t - tb) * (b2.v * X[0] * X[2] + a2.v * X[0] * X[0]));
        N::set(B[1], B[1] - (t - tb) * (b2.v * X[0] * X[0] - a2.v * X[0] * X[2]));
      }
      if (fringe && el.kind == 40) symmetric_dipole_fringe<T>(el, B, X, pos, k, edge, xs.v, ys.v);
      if (wedge && el.kind == 50) chord_wedge<T>(el, B, X, t, tb, !fringe_met);
      if (wedge && el.kind == 40 && (k.fringe || p.permfringe != 0 || s_def_kind::mad8_wedge))
        sector_wedge_beyond_gradient<T>(el, B, X, t);
      if (!fringe) return;
      bz_fringe<T>(el, X, B[2], E[2], pos, k, true);
      if (p.bendfringe) {
        N::set(B[1], B[1] + side * c2 * b1.v * X[2] * ym.v);
        N::set(B[2], B[2] + side * b1.v * (yn.v - X[2]));
      }
      return;
    }
    case 58: {
      // the map's potentials at its end
      typename N::local zm, phi;
      const double d = *p.dir;
      N::set(zm.v, el.l * ((pos == -2 ? 1.0 - d : 1.0 + d) / 2.0));
      spin_traits<T>::b_e_field(*el.tov, X, zm.v, s_def_kind::tovin_field<T>{.psie = &phi.v});
      // No magnetic term: the field ends at the face, no step of B_s there
      // (the orbit takes none either).
      // The step onto the potential: E_s of -phi in the body's s at its
      // entrance, +phi at its exit, whichever way the particle runs.
      N::set(E[2], E[2] + s * d * phi.v);
      break;
    }
    default:
      // a straight magnet's multipoles, about their own axis (a solenoid
      // kind's offsets move it, as its orbit's fringe takes them)
      if (!el.electric && part != face_part::wedge) {
        typename N::local rp, xs, ys;
        path_slopes<T>(p, X, k, rp.v, xs.v, ys.v);
        hard_multipole_fringe_across<T>(el, B, X, pos, xs.v, ys.v, k);
      }
      break;
  }
  bz_fringe<T>(el, X, B[2], E[2], pos, k, true);
}

// The start of body step pos, (pos - 1) l / nst from the face the particle
// enters by, as every kind's body takes it.
template <class T>
void on_axis(T& z, const T& l, const magnet_chart& p, int pos) {
  using N = num<T>;
  N::set(z, static_cast<double>(pos - 1) * l / static_cast<double>(p.nst));
  if (*p.dir != 1) N::set(z, l - z);
}

template <class T>
void be_cav(const cav4_g<T>& c4, v3<T>& B, v3<T>& E, const v6<T>& X, const internal_state& k) {
  using N = num<T>;
  for (int i = 0; i < 3; ++i) {
    N::set_value(B[i], 0.0);
    N::set_value(E[i], 0.0);
  }
  if (k.nocavity) return;
  constexpr double c_light = 299792458.0;
  const magnet_chart& p = *c4.p;
  const int nb = c4.n_bessel.value_or(0);
  typename N::local om, v, r2, kk, u, w, S, D, psi1, psi2, t, pr, pi, qr, qi, rr, ri;
  if (freq_redefine) {
    N::set(om.v, *c4.freq);
  } else {
    N::set(om.v, (2.0 * 3.14159265358979323846 / c_light) * *c4.freq);
  }
  N::set(v.v, (volt_c / p.p0c) * *c4.volt);
  N::set(r2.v, X[0] * X[0] + X[2] * X[2]);
  for (int n = 1; n <= c4.nf.value_or(0); ++n) {
    const T& fn = c4.f(n);
    N::set(kk.v, static_cast<double>(n) * om.v);
    // S = sum u_j, D = sum 2 j u_j / r^2 with w_j = u_j / r^2 carried apart
    N::set_value(S.v, 1.0);
    N::set_value(D.v, 0.0);
    N::set_value(u.v, 1.0);
    for (int j = 1; j <= nb; ++j) {
      const double q = 1.0 / ((j + 1.0) * (j + 1.0));
      if (j == 1) {
        N::set(w.v, -(kk.v * kk.v / 4.0) * q);
      } else {
        N::set(w.v, -w.v * (kk.v * kk.v / 4.0) * r2.v * q);
      }
      N::set(u.v, -u.v * (kk.v * kk.v / 4.0) * r2.v * q);
      N::set(S.v, S.v + u.v);
      N::set(D.v, D.v + 2.0 * j * w.v);
    }
    if (nb <= 0) N::set_value(S.v, 1.0);
    N::set(psi1.v, *c4.phas + phase0 + kk.v * X[5]);
    N::set(psi2.v, *c4.phas + c4.phase0.value_or(0.0) + kk.v * X[5]);
    if (nb > 0) {
      N::set(t.v, v.v * fn * D.v * s_def_kind::elementary<T>::cos(psi1.v) / kk.v);
      N::set(B[1], B[1] - X[0] * t.v);
      N::set(B[0], B[0] + X[2] * t.v);
    }
    N::set(E[2], E[2] - v.v * fn * S.v * s_def_kind::elementary<T>::sin(psi1.v));
    if (p.nmul > 0) {
      // P = sum (bn + i an) w^(m-1) by Horner; Q = sum (bn + i an) w^m / m
      N::set_value(pr.v, 0.0);
      N::set_value(pi.v, 0.0);
      N::set_value(qr.v, 0.0);
      N::set_value(qi.v, 0.0);
      for (int m = p.nmul; m >= 1; --m) {
        load(rr.v, *c4.bn, m);
        load(ri.v, *c4.an, m);
        N::set(t.v, pr.v * X[0] - pi.v * X[2] + rr.v);
        N::set(pi.v, pr.v * X[2] + pi.v * X[0] + ri.v);
        N::set(pr.v, t.v);
        N::set(t.v, qr.v * X[0] - qi.v * X[2] + rr.v / static_cast<double>(m));
        N::set(qi.v, qr.v * X[2] + qi.v * X[0] + ri.v / static_cast<double>(m));
        N::set(qr.v, t.v);
      }
      // one more factor w for Q
      N::set(t.v, qr.v * X[0] - qi.v * X[2]);
      N::set(t.v, -t.v);
      N::set(u.v, fn * s_def_kind::elementary<T>::cos(psi2.v) / p.p0c);
      N::set(B[1], B[1] + pr.v * u.v);
      N::set(B[0], B[0] + pi.v * u.v);
      N::set(E[2], E[2] + fn * kk.v * t.v * s_def_kind::elementary<T>::sin(psi2.v) / p.p0c);
    }
  }
}

void face_kick(const CAV4& c, v6<double>& x, const internal_state& k, int j) { s_def_kind::fringecavr(c, x, k, j); }
void face_kick(const CAV4P& c, v6<real_8>& x, const internal_state& k, int j) { s_def_kind::fringecavp(c, x, k, j); }
// A travelling wave's face kick holds the step of the wave's potential x A_x
// besides the impulse; only the impulse is a field the spin turns in.
void face_kick(const CAV_TRAV& c, v6<double>& x, const internal_state& k, int j) {
  s_def_kind::fringe_cav_travr(c, x, k, j, true);
}
void face_kick(const CAV_TRAVP& c, v6<real_8>& x, const internal_state& k, int j) {
  s_def_kind::fringe_cav_travp(c, x, k, j, true);
}

// The path flag a cavity's body runs under, taken out of x6 at its exit.
template <class T>
int exit_path_flag(const cav4_g<T>& c) {
  return c.n_bessel.value_or(0) == -1 ? 1 : c.cavity_totalpath.value_or(1);
}
template <class T>
int exit_path_flag(const cav_trav_g<T>&) {
  return 1;
}

// A cavity face (pos -2 where the particle enters, -1 where it leaves): the
// transverse electric field of the jump in E_s, integrated over the face, is
// the orbit's own face kick, so the spin turns by what turns the orbit there.
template <class T, class C>
void cavity_face(const C& c, v3<T>& E, const v6<T>& X, int pos, const internal_state& k) {
  using N = num<T>;
  v6<T> kicked;
  if constexpr (!std::is_same_v<T, double>) {
    for (auto& x : kicked) polymorphic_taylor::a_opt(x);
  }
  for (int i = 0; i < 6; ++i) N::set(kicked[i], X[i]);
  // The spin at the exit face follows the orbit's face kick, after which the
  // body's path flag is taken out of x6: put back, it gives the kick's time.
  if (pos == -1) {
    const magnet_chart& p = *c.p;
    const double d = exit_path_flag(c) - k.totalpath;
    N::set(kicked[5], kicked[5] + d * p.ld / (k.time ? *p.beta0 : 1.0));
  }
  face_kick(c, kicked, k, pos == -2 ? 1 : 2);
  // The kick is the impulse over the crossing's time, 1/beta of the field
  // integrated along the face.
  T ib, dib;
  if constexpr (!std::is_same_v<T, double>) {
    polymorphic_taylor::a_opt(ib);
    polymorphic_taylor::a_opt(dib);
  }
  s_def_kind::cav_detail::inverse_beta(X[4], *c.p->beta0, k, ib, dib);
  const double charge = *c.p->charge;
  N::set(E[0], (kicked[1] - X[1]) / (charge * ib));
  N::set(E[1], (kicked[3] - X[3]) / (charge * ib));
  if constexpr (!std::is_same_v<T, double>) {
    for (auto& x : kicked) polymorphic_taylor::k_opt(x);
    polymorphic_taylor::k_opt(ib);
    polymorphic_taylor::k_opt(dib);
  }
}

template <class T>
void pancake_b(const pancake_g<T>& pa, v3<T>& B, const v6<T>& X, int pos) {
  using N = num<T>;
  const int n = std::max(tree_element_module::nbe, 3);
  std::vector<T> w(static_cast<std::size_t>(n));
  if constexpr (!std::is_same_v<T, double>) {
    for (auto& x : w) polymorphic_taylor::a_opt(x);
  }
  for (auto& x : w) N::set_value(x, 0.0);
  N::set(w[0], X[0]);
  N::set(w[1], X[2]);
  spin_traits<T>::track_tree(pa.b(pos), std::span<T>(w.data(), static_cast<std::size_t>(tree_element_module::nbe)));
  for (int i = 0; i < 3; ++i) {
    if (pa.scale) {
      N::set(B[i], w[static_cast<std::size_t>(i)] * *pa.scale);
    } else {
      N::set(B[i], w[static_cast<std::size_t>(i)]);
    }
  }
  if constexpr (!std::is_same_v<T, double>) {
    for (auto& x : w) polymorphic_taylor::k_opt(x);
  }
}

template <class T>
[[gnu::always_inline]] inline
void field(typename spin_traits<T>::el_t& el, v3<T>& B, v3<T>& E, T& PHI, const v6<T>& X, const internal_state& k,
           std::optional<int> pos, face_part part = face_part::whole) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  for (int i = 0; i < 3; ++i) {
    N::set_value(B[i], 0.0);
    N::set_value(E[i], 0.0);
  }
  N::set_value(PHI, 0.0);
  const bool body = !pos || *pos >= 0;
  switch (el.kind) {
    case 32:
    case 33:
    case 35:
    case 36:
    case 37:
    case 46:
    case 47:
    case 50:
      if (body) {
        multipole_b<T>(el, B, X);
      } else {
        bfield_fringe<T>(el, B, E, X, *pos, k, part);
      }
      break;
    case 40:
      if (body) {
        typename N::local vm;
        spin_traits<T>::getelectric(*el.mr10, E, PHI, B, vm.v, X);
        N::set_value(E[2], 0.0);
      } else {
        bfield_fringe<T>(el, B, E, X, *pos, k, part);
        // The spin turns at the face with the particle's state inside it:
        // its kinetic energy there is the total less the potential.
        if (el.electric && el.mr10) {
          spin_work<T, 3> e_in, b_in;
          typename N::local vm;
          spin_traits<T>::getelectric(*el.mr10, e_in.v, PHI, b_in.v, vm.v, X);
        }
      }
      break;
    case 34: {
      const auto& c4 = *el.c4;
      if (!body) {
        cavity_face<T>(c4, E, X, *pos, k);
        break;
      }
      if (c4.n_bessel.value_or(0) != -1) {
        be_cav<T>(c4, B, E, X, k);
        break;
      }
      typename N::local z;
      on_axis(z.v, el.l, p, pos.value_or(0));
      spin_work<T, 3> a, ad;
      spin_traits<T>::akesp_trans(c4, z.v, X, k, a.v, ad.v, &B, &E);
      break;
    }
    case 51:
      if (body) spin_traits<T>::cav_trav(*el.cav21, pos.value_or(0), X, k, B, E);
      else cavity_face<T>(*el.cav21, E, X, *pos, k);
      break;
    case 52: {
      typename N::local z;
      on_axis(z.v, el.l, p, pos.value_or(0));
      spin_traits<T>::helical(*el.he22, X, z.v, &B, nullptr);
      break;
    }
    case 55: {
      typename N::local z;
      z_wi<T>(*el.wi, pos.value_or(0), z.v);
      spin_traits<T>::b_field(*el.wi, z.v, X, B);
      break;
    }
    case 56:
      pancake_b<T>(*el.pa, B, X, pos.value_or(0));
      break;
    case 58:
      if (body) {
        typename N::local z;
        z_ab<T>(*el.tov, pos.value_or(0), z.v);
        spin_traits<T>::b_e_field(*el.tov, X, z.v, s_def_kind::tovin_field<T>{.e = &E, .b = &B});
      } else {
        bfield_fringe<T>(el, B, E, X, *pos, k);
      }
      break;
    default:
      break;
  }
  const double charge = *p.charge;
  for (int i = 0; i < 3; ++i) {
    N::set(B[i], B[i] * charge);
    N::set(E[i], E[i] * charge);
  }
}

void cav_potential(const CAV_TRAV& c, int pos, const v6<double>& X, const internal_state& k, v3<double>& a) {
  double z = 0;
  v3<double> ad{};
  s_def_kind::get_z_cavr(c, pos, z);
  s_def_kind::a_transr(c, z, X, k, a, ad, nullptr, nullptr);
}
void cav_potential(const CAV_TRAVP& c, int pos, const v6<real_8>& X, const internal_state& k, v3<real_8>& a) {
  spin_work<real_8, 1> z;
  spin_work<real_8, 3> ad;
  s_def_kind::get_z_cavp(c, pos, z.v[0]);
  s_def_kind::a_transp(c, z.v[0], X, k, a, ad.v, nullptr, nullptr);
}

// Momentum P, mechanical momenta, pz and the velocity direction.
template <class T>
[[gnu::always_inline]] inline
void direction(const internal_state& k, typename spin_traits<T>::el_t& el, const v6<T>& X, v3<T>& ED, v2<T>& XP,
               v2<T>& XPA, T& pz, int pos, bool slopes_wanted = true, kick_field<T>* kf = nullptr) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  const double beta0 = *p.beta0;
  typename N::local P;
  if (kf && kf->p_held) {
    N::set(P.v, kf->P.v);
  } else if (k.time) {
    N::set(P.v, N::root(1.0 + 2.0 * X[4] / beta0 + X[4] * X[4]));
  } else {
    N::set(P.v, 1.0 + X[4]);
  }
  if (kf && !kf->p_held) {
    N::set(kf->P.v, P.v);
    kf->p_held = true;
  }
  const double charge = *p.charge;
  // slopes as coordinates (pancake, or a field map that turns them so)
  auto slopes = [&](double h) {
    typename N::local nn, a;
    N::set(a.v, 1.0 + h * X[0]);
    N::set(nn.v, N::root(a.v * a.v + X[1] * X[1] + X[3] * X[3]));
    N::set(ED[0], X[1] / nn.v);
    N::set(ED[1], X[3] / nn.v);
    N::set(ED[2], static_cast<double>(*p.dir) * a.v / nn.v);
    N::set(XPA[0], X[1]);
    N::set(XPA[1], X[3]);
    N::set(XP[0], X[1]);
    N::set(XP[1], X[3]);
    N::set(pz, P.v * a.v / nn.v);
  };
  // A Taylor field's body runs on slopes or on canonical momenta, whose
  // mechanical part takes the slice's A_x off (its gauge has no A_y).
  spin_work<T, 8> b56;
  if (el.kind == 56) {
    if (s_def_kind::body_slopes_pancake(*el.pa)) {
      slopes(el.pa->hc.value_or(0.0));
      return;
    }
    s_def_kind::slice_pancake(*el.pa, pos, X, b56.v);
  }
  // A map's x6 is the total energy, as its body takes it: the speed and the
  // momentum are the kinetic energy's, x6 less the potential energy.
  typename N::local phi58;
  spin_work<T, 3> a58;
  if (el.kind == 58) {
    typename N::local z, w;
    z_ab<T>(*el.tov, pos, z.v);
    spin_traits<T>::b_e_field(*el.tov, X, z.v, s_def_kind::tovin_field<T>{.psie = &phi58.v, .a = &a58.v});
    N::set(w.v, X[4] - charge * phi58.v);
    if (k.time) {
      N::set(P.v, N::root(1.0 + 2.0 * w.v / beta0 + w.v * w.v));
    } else {
      N::set(P.v, 1.0 + w.v);
    }
    // on its faces the orbit holds the momenta, whatever its body runs on
    if (pos >= 0 && el.tov->xprime.value_or(false)) {
      slopes(el.tov->hc.value_or(0.0));
      return;
    }
  }
  if (el.kind == 56) {
    N::set(XPA[0], X[1] - b56.v[3]);
    N::set(XPA[1], X[3]);
  } else if (el.b_sol) {
    typename N::local g;
    N::set(g.v, *el.b_sol * charge * solenoid_face_share);
    N::set(XPA[0], X[1] + g.v * X[2] / 2.0);
    N::set(XPA[1], X[3] - g.v * X[0] / 2.0);
  } else if (el.kind == 55 && !(el.wi->xprime && *el.wi->xprime)) {
    typename N::local z, ax, ay;
    z_wi<T>(*el.wi, pos, z.v);
    spin_traits<T>::wiggler_a(*el.wi, z.v, X, ax.v, ay.v);
    N::set(XPA[0], X[1] - ax.v);
    N::set(XPA[1], X[3] - ay.v);
  } else if (el.kind == 52) {
    typename N::local z;
    spin_work<T, 3> av;
    on_axis(z.v, el.l, p, pos);
    spin_traits<T>::helical(*el.he22, X, z.v, nullptr, &av.v);
    N::set(XPA[0], X[1] - charge * av.v[0]);
    N::set(XPA[1], X[3] - charge * av.v[1]);
  } else if (el.kind == 58) {
    N::set(XPA[0], X[1] - charge * a58.v[0]);
    N::set(XPA[1], X[3] - charge * a58.v[1]);
  } else if (pos >= 0 && ((el.kind == 34 && el.c4->n_bessel.value_or(0) == -1) || el.kind == 51)) {
    // x6 and the cavity's transverse potential x al make the canonical
    // momenta: the velocity takes the mechanical ones
    typename N::local z;
    spin_work<T, 3> a, ad;
    for (int i = 0; i < 3; ++i) N::set_value(a.v[i], 0.0);
    if (el.kind == 34) {
      on_axis(z.v, el.l, p, pos);
      spin_traits<T>::akesp_trans(*el.c4, z.v, X, k, a.v, ad.v, nullptr, nullptr);
    } else {
      cav_potential(*el.cav21, pos, X, k, a.v);
    }
    N::set(XPA[0], X[1] - a.v[0]);
    N::set(XPA[1], X[3] - a.v[1]);
  } else {
    N::set(XPA[0], X[1]);
    N::set(XPA[1], X[3]);
  }
  N::set(pz, N::root(P.v * P.v - XPA[0] * XPA[0] - XPA[1] * XPA[1]));
  if constexpr (!std::is_same_v<T, double>) {
    // Above the first order the engine divides by a series as the product
    // with its inverse: the one inverse for the three quotients is the same
    // numbers.
    if (P.v.kind == 2 && da_arrays::store.nomax > 1) {
      typename N::local inv;
      if (kf && kf->inv_held) {
        N::set(inv.v, kf->inv_P.v);
      } else {
        N::set(inv.v, 1.0 / P.v);
      }
      if (kf && !kf->inv_held) {
        N::set(kf->inv_P.v, inv.v);
        kf->inv_held = true;
      }
      N::set(ED[0], XPA[0] * inv.v);
      N::set(ED[1], XPA[1] * inv.v);
      N::set(ED[2], static_cast<double>(*p.dir) * pz * inv.v);
      if (!slopes_wanted) return;
      N::set(XP[0], XPA[0] / pz);
      N::set(XP[1], XPA[1] / pz);
      return;
    }
  }
  N::set(ED[0], XPA[0] / P.v);
  N::set(ED[1], XPA[1] / P.v);
  N::set(ED[2], static_cast<double>(*p.dir) * pz / P.v);
  // the slopes serve the radiation alone: a spin's turn skips their quotients
  if (!slopes_wanted) return;
  N::set(XP[0], XPA[0] / pz);
  N::set(XP[1], XPA[1] / pz);
}

template <class T>
[[gnu::always_inline]] inline
T dot(const v3<T>& a, const v3<T>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

template <class T>
[[gnu::always_inline]] inline
void split(const v3<T>& B, const v3<T>& ED, v3<T>& BPA, v3<T>& BPE, const v3<T>* E, v3<T>* EB, v3<T>* EFD) {
  using N = num<T>;
  typename N::local s;
  N::set(s.v, dot(B, ED));
  for (int i = 0; i < 3; ++i) {
    N::set(BPA[i], s.v * ED[i]);
    N::set(BPE[i], B[i] - BPA[i]);
  }
  if (E && EB && EFD) {
    N::set((*EB)[0], ED[1] * (*E)[2] - ED[2] * (*E)[1]);
    N::set((*EB)[1], ED[2] * (*E)[0] - ED[0] * (*E)[2]);
    N::set((*EB)[2], ED[0] * (*E)[1] - ED[1] * (*E)[0]);
    N::set(s.v, dot(*E, ED));
    for (int i = 0; i < 3; ++i) N::set((*EFD)[i], s.v * ED[i]);
  }
}

template <class T>
[[gnu::always_inline]] inline
void b_para_perp(const internal_state& k, typename spin_traits<T>::el_t& el, const v6<T>& X, const v3<T>& B,
                 v3<T>& BPA, v3<T>& BPE, v2<T>& XP, v2<T>& XPA, v3<T>& ED, const v3<T>* E, v3<T>* EB, v3<T>* EFD,
                 T& pz, int pos, bool slopes_wanted = true, kick_field<T>* kf = nullptr) {
  direction<T>(k, el, X, ED, XP, XPA, pz, pos, slopes_wanted, kf);
  split<T>(B, ED, BPA, BPE, E, EB, EFD);
}

// The magnet's chart aimed as its fibre is.
magnet_chart& aimed_chart(magnet_chart& p, fibre& f) {
  p.dir = f.dir;
  p.beta0 = f.beta0;
  p.gamma0i = f.gamma0i;
  p.gambet = f.gambet;
  p.mass = f.mass;
  p.ag = f.ag;
  p.charge = f.charge;
  return p;
}

// The particle's gamma from its energy coordinate z (delta p without time;
// z is made the energy's then).
template <class T>
void lorentz_gamma(T& z, const internal_state& k, double beta0, double gamma0i, T& GAMMA) {
  using N = num<T>;
  if (!k.time) N::set(z, (2.0 * z + z * z) / (N::root(1.0 / (beta0 * beta0) + 2.0 * z + z * z) + 1.0 / beta0));
  N::set(GAMMA, (beta0 / gamma0i) * (1.0 / beta0 + z));
}

// Body field at X, or the one held in kf (see kick_field).
template <class T>
[[gnu::always_inline]] inline
void held_field(typename spin_traits<T>::el_t& el, v3<T>& B, v3<T>& E, T& PHI, const v6<T>& X,
                const internal_state& k, int pos, face_part part, kick_field<T>* kf) {
  using N = num<T>;
  if (kf && kf->held) {
    for (int i = 0; i < 3; ++i) {
      N::set(B[i], kf->B.v[i]);
      N::set(E[i], kf->E.v[i]);
    }
    N::set(PHI, kf->PHI.v);
    return;
  }
  field<T>(el, B, E, PHI, X, k, pos, part);
  if (!kf) return;
  kf->sector = false;
  for (int i = 0; i < 3; ++i) {
    N::set(kf->B.v[i], B[i]);
    N::set(kf->E.v[i], E[i]);
  }
  N::set(kf->PHI.v, PHI);
  kf->held = true;
}

template <class T>
void omega(integration_node& c, v3<T>& OM, T& B2, T& DLDS, v2<T>& XP, v6<T>& X, int pos, const internal_state& k,
           face_part part = face_part::whole, kick_field<T>* kf = nullptr, bool slopes_wanted = true) {
  using N = num<T>;
  if (!precision_constants::check_stable) return;
  fibre& f = *c.parent_fibre;
  auto& el = spin_traits<T>::mag(f);
  magnet_chart& p = aimed_chart(*el.p, f);
  const double dir = *p.dir;
  const double charge = *p.charge;
  const double beta0 = *p.beta0;
  const double gamma0i = *p.gamma0i;
  const double ag = *p.ag;
  const double b0 = p.b0;

  spin_work<T, 3> B, E, ED, EB, EFD, BPA, BPE;
  spin_work<T, 2> XPA;
  typename N::local PHI, z, pz, preset, GAMMA, BETA, bg, fe, scale, t;
  N::set_value(preset.v, 0.0);
  N::set_value(DLDS, 0.0);
  if (slopes_wanted) {
    N::set(XP[0], X[1]);
    N::set(XP[1], X[3]);
  }
  N::set(z.v, X[4]);
  held_field<T>(el, B.v, E.v, PHI.v, X, k, pos, part, kf);
  // A bend face's fringe is crossed with y' at the middle of the face's kick.
  typename N::local dpy;
  N::set_value(dpy.v, 0.0);
  const bool bend_face = pos < 0 && part != face_part::wedge && bend_face_kind(el.kind);
  if (bend_face) {
    typename N::local rp;
    if (k.time) {
      N::set(rp.v, N::root(1.0 + 2.0 * X[4] / beta0 + X[4] * X[4]));
    } else {
      N::set(rp.v, 1.0 + X[4]);
    }
    exact_face_half_kick<T>(el, X, pos, rp.v, dpy.v, k);
  }
  switch (el.kind) {
    case 32:
    case 33:
    case 35:
    case 36:
    case 37:
    case 55:
      if (bend_face) N::set(X[3], X[3] + dpy.v);
      b_para_perp<T>(k, el, X, B.v, BPA.v, BPE.v, XP, XPA.v, ED.v, nullptr, nullptr, nullptr, pz.v, pos, slopes_wanted,
                     pos >= 0 ? kf : nullptr);
      if (bend_face) N::set(X[3], X[3] - dpy.v);
      // a face is crossed along its own normal, as the sector face
      if (pos >= 0) {
        N::set(DLDS, (1.0 + b0 * X[0]) / pz.v);
        N::set_value(preset.v, dir * b0);
      } else {
        N::set(DLDS, 1.0 / pz.v);
      }
      break;
    case 34:
      b_para_perp<T>(k, el, X, B.v, BPA.v, BPE.v, XP, XPA.v, ED.v, &E.v, &EB.v, &EFD.v, pz.v, pos, slopes_wanted);
      if (!k.time) N::set(pz.v, N::root((1.0 + X[4]) * (1.0 + X[4]) - X[1] * X[1] - X[3] * X[3]));
      N::set(DLDS, (1.0 + b0 * X[0]) / pz.v);
      break;
    case 40: {
      N::set(X[4], X[4] - charge * PHI.v);
      if (bend_face) N::set(X[3], X[3] + dpy.v);
      b_para_perp<T>(k, el, X, B.v, BPA.v, BPE.v, XP, XPA.v, ED.v, &E.v, &EB.v, &EFD.v, pz.v, pos, slopes_wanted);
      if (bend_face) N::set(X[3], X[3] - dpy.v);
      N::set(X[4], X[4] + charge * PHI.v);
      N::set(z.v, X[4] - charge * PHI.v);
      // A face is crossed along its own normal: the curved frame's (1 + g x)
      // in the path's length cancels with the normal's rate.
      if (pos >= 0) {
        N::set(DLDS, (1.0 + b0 * X[0]) / pz.v);
        N::set_value(preset.v, dir * b0);
      } else {
        N::set(DLDS, 1.0 / pz.v);
      }
      break;
    }
    case 46:
    case 47:
    case 50:
    case 52:
      if (bend_face) N::set(X[3], X[3] + dpy.v);
      b_para_perp<T>(k, el, X, B.v, BPA.v, BPE.v, XP, XPA.v, ED.v, nullptr, nullptr, nullptr, pz.v, pos, slopes_wanted);
      if (bend_face) N::set(X[3], X[3] - dpy.v);
      N::set(DLDS, 1.0 / pz.v);
      break;
    case 51:
      b_para_perp<T>(k, el, X, B.v, BPA.v, BPE.v, XP, XPA.v, ED.v, &E.v, &EB.v, &EFD.v, pz.v, pos, slopes_wanted);
      N::set(DLDS, (1.0 + b0 * X[0]) / pz.v);
      break;
    case 56: {
      const double h = el.pa->hc.value_or(0.0);
      b_para_perp<T>(k, el, X, B.v, BPA.v, BPE.v, XP, XPA.v, ED.v, nullptr, nullptr, nullptr, pz.v, pos, slopes_wanted);
      // the path per unit of s over the momentum P = p / p0
      if (s_def_kind::body_slopes_pancake(*el.pa)) {
        const double bb = k.time ? beta0 : 1.0;
        typename N::local d1;
        N::set(d1.v, N::root(X[1] * X[1] + X[3] * X[3] + (1.0 + h * X[0]) * (1.0 + h * X[0])));
        N::set(DLDS, d1.v / N::root(1.0 + 2.0 * z.v / bb + z.v * z.v));
      } else {
        N::set(DLDS, (1.0 + h * X[0]) / pz.v);
      }
      N::set_value(preset.v, dir * h);
      break;
    }
    case 58: {
      typename N::local zm;
      z_ab<T>(*el.tov, pos, zm.v);
      spin_traits<T>::b_e_field(*el.tov, X, zm.v, s_def_kind::tovin_field<T>{.psie = &PHI.v});
      b_para_perp<T>(k, el, X, B.v, BPA.v, BPE.v, XP, XPA.v, ED.v, &E.v, &EB.v, &EFD.v, pz.v, pos, slopes_wanted);
      N::set(z.v, X[4] - charge * PHI.v);
      N::set(DLDS, (1.0 + b0 * X[0]) / pz.v);
      if (pos >= 0) N::set_value(preset.v, dir * b0);
      break;
    }
    default:
      for (int i = 0; i < 3; ++i) N::set_value(OM[i], 0.0);
      if (k.radiation || k.envelope) N::set_value(B2, 0.0);
      return;
  }
  lorentz_gamma<T>(z.v, k, beta0, gamma0i, GAMMA.v);
  spin_traits<T>::spin_scale(scale.v);
  {
    // the factors every component shares, once (on series each is a pass)
    typename N::local rate, perp;
    N::set(rate.v, -(DLDS * scale.v));
    N::set(perp.v, 1.0 + ag * GAMMA.v);
    for (int i = 0; i < 3; ++i) N::set(OM[i], rate.v * (perp.v * BPE.v[i] + (1.0 + ag) * BPA.v[i]));
  }
  N::set(OM[1], OM[1] + preset.v);
  spin_traits<T>::edm_scale(fe.v);
  // A magnetic kind (no E) with no EDM adds exact zeros below: the square
  // root and divisions they cost are skipped, on series too while the EDM's
  // scale is a plain zero (a knob keeps its terms).
  const bool electric = el.kind == 34 || el.kind == 40 || el.kind == 51 || el.kind == 58;
  bool edm = true;
  if constexpr (std::is_same_v<T, double>) {
    edm = fe.v != 0;
  } else {
    edm = !(fe.v.kind == 1 && fe.v.r == 0);
  }
  if (!electric && !edm) {
    if (k.radiation || k.envelope) N::set(B2, dot(BPE.v, BPE.v));
    return;
  }
  typename N::local r;
  N::set(r.v, N::root(1.0 + 2.0 * z.v / beta0 + z.v * z.v));
  N::set(BETA.v, r.v / (1.0 / beta0 + z.v));
  N::set(t.v, scale.v * DLDS * BETA.v * GAMMA.v * (ag + 1.0 / (1.0 + GAMMA.v)));
  for (int i = 0; i < 3; ++i) N::set(OM[i], OM[i] + t.v * EB.v[i]);
  N::set(bg.v, (beta0 / gamma0i) * r.v);
  N::set(fe.v, fe.v * DLDS / 2.0);
  {
    spin_work<T, 3> cr;
    N::set(cr.v[0], ED.v[1] * BPE.v[2] - ED.v[2] * BPE.v[1]);
    N::set(cr.v[1], ED.v[2] * BPE.v[0] - ED.v[0] * BPE.v[2]);
    N::set(cr.v[2], ED.v[0] * BPE.v[1] - ED.v[1] * BPE.v[0]);
    for (int i = 0; i < 3; ++i) {
      N::set(OM[i], OM[i] - fe.v * (bg.v * cr.v[i] + GAMMA.v * E.v[i] + (1.0 - GAMMA.v) * EFD.v[i]));
    }
  }
  if (k.radiation || k.envelope) N::set(B2, dot(BPE.v, BPE.v));
}


// The curvature of a bend body's frame: the sector body's turns with its
// field; the straight bodies (kinds 46 and 50, on the chord) do not.
template <class E>
double frame_curvature(const E& el) {
  return el.kind == 40 ? el.p->b0 : 0.0;
}

inline double angle_of(double y, double x) { return std::atan2(y, x); }
inline real_8 angle_of(const real_8& y, const real_8& x) { return polymorphic_taylor::datan2t(y, x); }

// A bend's vertical field turns the velocity about y and, seen from axes
// that turn with the velocity, the spin about a fixed axis at a fixed rate
// (BMT, s the spin scale): s (1 + aG) - 1 along y less s a (G - 1) (B.v) v,
// per radian of the velocity's turn Phi. Phi is read off the step's two ends:
// dth = Phi + h ds is the change of the velocity's angle to the axis, the
// frame's own turn h ds put back (none in a straight body), less the lean:
// the rest of the field turns the velocity about x (and s), which moves that
// angle too when the velocity leans out of the midplane. That turns the spin
// exactly through a uniform field, and through any field on the midplane,
// whatever the step. dth and A are in the convention of the precession
// vector OM.
template <class T>
void velocity_at(const internal_state& k, typename spin_traits<T>::el_t& el, const v6<T>& X, v3<T>& ED, T& xpa, T& pz,
                 bend_velocity<T>* held) {
  using N = num<T>;
  if (held && held->held) {
    for (int i = 0; i < 3; ++i) N::set(ED[i], held->ed.v[i]);
    N::set(xpa, held->xpa.v);
    N::set(pz, held->pz.v);
    return;
  }
  spin_work<T, 2> XP, XPA;
  direction<T>(k, el, X, ED, XP.v, XPA.v, pz, 0, false);
  N::set(xpa, XPA.v[0]);
  if (!held) return;
  for (int i = 0; i < 3; ++i) N::set(held->ed.v[i], ED[i]);
  N::set(held->xpa.v, xpa);
  N::set(held->pz.v, pz);
  held->held = true;
}

template <class T>
void bend_turn_of(integration_node& c, const v6<T>& X0, const v6<T>& X1, const T& ds, const T& lean, v3<T>& A,
                  T& dth, const internal_state& k, bend_velocity<T>* v0, bend_velocity<T>* v1) {
  using N = num<T>;
  fibre& f = *c.parent_fibre;
  auto& el = spin_traits<T>::mag(f);
  magnet_chart& p = aimed_chart(*el.p, f);
  const double beta0 = *p.beta0, gamma0i = *p.gamma0i, ag = *p.ag;
  spin_work<T, 3> ED0, ED1;
  typename N::local xpa0, xpa1, pz0, pz1, z, GAMMA, phi, w, scale;
  velocity_at<T>(k, el, X0, ED0.v, xpa0.v, pz0.v, v0);
  velocity_at<T>(k, el, X1, ED1.v, xpa1.v, pz1.v, v1);
  // a magnet walked backwards (dir -1) is crossed along -z
  const double dir = *p.dir;
  // the angle between the two velocities' midplane parts at once (pz > 0):
  // one arc tangent, not the difference of two
  typename N::local sn, cs;
  N::set(sn.v, xpa1.v * pz0.v - xpa0.v * pz1.v);
  N::set(cs.v, pz1.v * pz0.v + xpa1.v * xpa0.v);
  N::set(dth, dir * angle_of(sn.v, cs.v) - lean);
  N::set(phi.v, dth - dir * frame_curvature(el) * ds);
  N::set(z.v, X0[4]);
  lorentz_gamma<T>(z.v, k, beta0, gamma0i, GAMMA.v);
  spin_traits<T>::spin_scale(scale.v);
  // The velocity keeps its angle in the turning axes; its vertical part, the
  // same at both ends in a uniform field, is taken at the step's middle.
  N::set(ED0.v[1], (ED0.v[1] + ED1.v[1]) / 2.0);
  N::set(w.v, -(scale.v * ag) * (GAMMA.v - 1.0) * ED0.v[1] * phi.v);
  for (int i = 0; i < 3; ++i) N::set(A[i], w.v * ED0.v[i]);
  N::set(A[1], A[1] + (scale.v * (1.0 + ag * GAMMA.v) - 1.0) * phi.v);
}

// What a bend's field turns besides its vertical part, per metre at a body
// point: the precession of (B_x, 0, B_s) alone; and the lean, the rate at
// which that field's turn of the velocity v, w = -dl/ds (B_x, 0, B_s), moves
// the velocity's angle in the midplane: -v_y (w_x v_x + w_s v_s) / (v_x^2 +
// v_s^2). Read as the vertical field's, that part of the angle turned the
// spin (1 + a gamma) times over, third order in the offset in a sector body:
// K y x' y' (1 + a gamma) L, 1e-6 at 30 mm in x and y through 1.46 m with k1
// 0.3. On the chord the design orbit's own slope makes it second order.
template <class T>
void bend_rest_of(integration_node& c, const v6<T>& X, v3<T>& OM, T& lean, int pos, const internal_state& k,
                  kick_field<T>* kf, bend_velocity<T>* vel) {
  using N = num<T>;
  fibre& f = *c.parent_fibre;
  auto& el = spin_traits<T>::mag(f);
  magnet_chart& p = aimed_chart(*el.p, f);
  const double beta0 = *p.beta0, gamma0i = *p.gamma0i, ag = *p.ag;
  spin_work<T, 3> B, E, ED;
  spin_work<T, 2> XP, XPA;
  typename N::local PHI, pz, z, GAMMA, scale, dlds, s;
  // The sector body's field without its electric part and potentials (not
  // wanted here), held as its orbit's kick reads it: field's charge sign put
  // on after.
  bool sector = el.kind == 40 && pos >= 0;
  if (kf && kf->held) {
    sector = kf->sector;
    for (int i = 0; i < 3; ++i) N::set(B.v[i], kf->B.v[i]);
  } else {
    if (sector) {
      spin_traits<T>::getmagnetic(*el.mr10, B.v, X);
    } else {
      field<T>(el, B.v, E.v, PHI.v, X, k, pos);
    }
    if (kf) {
      for (int i = 0; i < 3; ++i) N::set(kf->B.v[i], B.v[i]);
      kf->held = true;
      kf->sector = sector;
    }
  }
  if (sector) {
    const double charge = *p.charge;
    for (int i = 0; i < 3; ++i) N::set(B.v[i], B.v[i] * charge);
  }
  N::set_value(B.v[1], 0.0);
  // the bends' velocity does not depend on the step (velocity_at reads it at 0)
  if (vel && vel->held) {
    for (int i = 0; i < 3; ++i) N::set(ED.v[i], vel->ed.v[i]);
    N::set(pz.v, vel->pz.v);
  } else {
    direction<T>(k, el, X, ED.v, XP.v, XPA.v, pz.v, pos, false);
    if (vel) {
      for (int i = 0; i < 3; ++i) N::set(vel->ed.v[i], ED.v[i]);
      N::set(vel->xpa.v, XPA.v[0]);
      N::set(vel->pz.v, pz.v);
      vel->held = true;
    }
  }
  N::set(dlds.v, (1.0 + frame_curvature(el) * X[0]) / pz.v);
  N::set(z.v, X[4]);
  lorentz_gamma<T>(z.v, k, beta0, gamma0i, GAMMA.v);
  spin_traits<T>::spin_scale(scale.v);
  N::set(s.v, dot(B.v, ED.v));
  {
    typename N::local rate, perp, para;
    N::set(rate.v, -(dlds.v * scale.v));
    N::set(perp.v, 1.0 + ag * GAMMA.v);
    N::set(para.v, ag * (GAMMA.v - 1.0) * s.v);
    for (int i = 0; i < 3; ++i) N::set(OM[i], rate.v * (perp.v * B.v[i] - para.v * ED.v[i]));
  }
  N::set(lean, dlds.v * ED.v[1] * (B.v[0] * ED.v[0] + B.v[2] * ED.v[2]) /
                   (ED.v[0] * ED.v[0] + ED.v[2] * ED.v[2]));
}

// The orbit midway through a bend's body step from X0 to X1: x and y and
// their slopes along the path, (1 + h x) x' in the body's frame, on the
// cubic through the ends' positions and slopes; the momenta from those
// slopes, the energy coordinate and z on the chord.
template <class T>
void bend_mid_of(integration_node& c, const v6<T>& X0, const v6<T>& X1, const T& ds, v6<T>& XM,
                 const internal_state& k) {
  using N = num<T>;
  fibre& f = *c.parent_fibre;
  auto& el = spin_traits<T>::mag(f);
  const magnet_chart& p = aimed_chart(*el.p, f);
  const double h = frame_curvature(el), beta0 = *p.beta0;
  spin_work<T, 3> ED;
  spin_work<T, 2> XP0, XP1, XPA, D0, D1, DM;
  typename N::local pz, P, a, n;
  direction<T>(k, el, X0, ED.v, XP0.v, XPA.v, pz.v, 0);
  direction<T>(k, el, X1, ED.v, XP1.v, XPA.v, pz.v, 0);
  for (int i = 0; i < 6; ++i) N::set(XM[i], (X0[i] + X1[i]) / 2.0);
  for (int i = 0; i < 2; ++i) {
    N::set(D0.v[i], (1.0 + h * X0[0]) * XP0.v[i]);
    N::set(D1.v[i], (1.0 + h * X1[0]) * XP1.v[i]);
    N::set(XM[2 * i], XM[2 * i] + ds * (D0.v[i] - D1.v[i]) / 8.0);
    N::set(DM.v[i], 1.5 * (X1[2 * i] - X0[2 * i]) / ds - (D0.v[i] + D1.v[i]) / 4.0);
  }
  if (k.time) {
    N::set(P.v, N::root(1.0 + 2.0 * XM[4] / beta0 + XM[4] * XM[4]));
  } else {
    N::set(P.v, 1.0 + XM[4]);
  }
  N::set(a.v, 1.0 + h * XM[0]);
  N::set(n.v, N::root(a.v * a.v + DM.v[0] * DM.v[0] + DM.v[1] * DM.v[1]));
  N::set(XM[1], P.v * DM.v[0] / n.v);
  N::set(XM[3], P.v * DM.v[1] / n.v);
}

// The state at tau of a map's body step pos from X0 to X1, ds long: x and y
// on the cubic through the ends' places and slopes, the mechanical slopes
// its rates, and back to the body's momenta with the potentials there.
template <class T>
void map_state_of(integration_node& c, const v6<T>& X0, const v6<T>& X1, const T& ds, double tau, int pos,
                  v6<T>& XT, T& zt, const internal_state& k) {
  using N = num<T>;
  fibre& f = *c.parent_fibre;
  auto& el = spin_traits<T>::mag(f);
  const magnet_chart& p = aimed_chart(*el.p, f);
  const double beta0 = *p.beta0, charge = *p.charge;
  spin_work<T, 3> ED, a58;
  spin_work<T, 2> XP0, XP1, XPA, D;
  typename N::local pz, z0, z1, P, a, n, w, phi, ax, ay;
  if (el.kind == 55) {
    z_wi<T>(*el.wi, pos, z0.v);
    z_wi<T>(*el.wi, pos + 1, z1.v);
  } else {
    z_ab<T>(*el.tov, pos, z0.v);
    z_ab<T>(*el.tov, pos + 1, z1.v);
  }
  N::set(zt, z0.v + tau * (z1.v - z0.v));
  direction<T>(k, el, X0, ED.v, XP0.v, XPA.v, pz.v, pos);
  direction<T>(k, el, X1, ED.v, XP1.v, XPA.v, pz.v, pos + 1);
  const double t2 = tau * tau, t3 = t2 * tau;
  const double h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + tau, h01 = 3 * t2 - 2 * t3, h11 = t3 - t2;
  const double d00 = 6 * t2 - 6 * tau, d10 = 3 * t2 - 4 * tau + 1, d11 = 3 * t2 - 2 * tau;
  for (int i = 0; i < 6; ++i) N::set(XT[i], X0[i] + tau * (X1[i] - X0[i]));
  for (int i = 0; i < 2; ++i) {
    N::set(XT[2 * i], h00 * X0[2 * i] + h01 * X1[2 * i] + ds * (h10 * XP0.v[i] + h11 * XP1.v[i]));
    N::set(D.v[i], d00 * (X0[2 * i] - X1[2 * i]) / ds + d10 * XP0.v[i] + d11 * XP1.v[i]);
  }
  const bool slopes = el.kind == 55 ? (el.wi->xprime && *el.wi->xprime) : el.tov->xprime.value_or(false);
  if (slopes) {
    N::set(XT[1], D.v[0]);
    N::set(XT[3], D.v[1]);
    return;
  }
  N::set(w.v, XT[4]);
  if (el.kind == 58) {
    spin_traits<T>::b_e_field(*el.tov, XT, zt, s_def_kind::tovin_field<T>{.psie = &phi.v, .a = &a58.v});
    N::set(w.v, XT[4] - charge * phi.v);
    N::set(ax.v, charge * a58.v[0]);
    N::set(ay.v, charge * a58.v[1]);
  } else {
    spin_traits<T>::wiggler_a(*el.wi, zt, XT, ax.v, ay.v);
  }
  if (k.time) {
    N::set(P.v, N::root(1.0 + 2.0 * w.v / beta0 + w.v * w.v));
  } else {
    N::set(P.v, 1.0 + w.v);
  }
  N::set(n.v, N::root(1.0 + D.v[0] * D.v[0] + D.v[1] * D.v[1]));
  N::set(XT[1], P.v * D.v[0] / n.v + ax.v);
  N::set(XT[3], P.v * D.v[1] / n.v + ay.v);
}

template <class T>
void map_omega_of(integration_node& c, const v6<T>& X0, const v6<T>& X1, const T& ds, double tau, int pos,
                  v3<T>& OM, const internal_state& k) {
  using N = num<T>;
  spin_work<T, 6> XT;
  spin_work<T, 2> XP;
  typename N::local zt, b2, dlds;
  map_state_of<T>(c, X0, X1, ds, tau, pos, XT.v, zt.v, k);
  map_z_at<T>::z = &zt.v;
  omega<T>(c, OM, b2.v, dlds.v, XP.v, XT.v, pos, k);
  map_z_at<T>::z = nullptr;
}
}  // namespace

bool bend_face_kind(int kind) {
  return kind == 32 || kind == 36 || kind == 37 || kind == 40 || kind == 46 || kind == 50;
}

void get_fieldr(element& el, v3<double>& B, v3<double>& E, double& PHI, const v6<double>& X, const internal_state& k,
                std::optional<int> pos) {
  field<double>(el, B, E, PHI, X, k, pos);
}
void get_fieldp(elementp& el, v3<real_8>& B, v3<real_8>& E, real_8& PHI, const v6<real_8>& X, const internal_state& k,
                std::optional<int> pos) {
  field<real_8>(el, B, E, PHI, X, k, pos);
}
void get_bfield_fringer(element& el, v3<double>& B, v3<double>& E, const v6<double>& X, int pos,
                        const internal_state& k) {
  bfield_fringe<double>(el, B, E, X, pos, k);
}
void get_bfield_fringep(elementp& el, v3<real_8>& B, v3<real_8>& E, const v6<real_8>& X, int pos,
                        const internal_state& k) {
  bfield_fringe<real_8>(el, B, E, X, pos, k);
}
void get_bz_fringer(element& el, const v6<double>& X, double& BZ, double& EZ, int pos, const internal_state& k) {
  bz_fringe<double>(el, X, BZ, EZ, pos, k, false);
}
void get_bz_fringep(elementp& el, const v6<real_8>& X, real_8& BZ, real_8& EZ, int pos, const internal_state& k) {
  bz_fringe<real_8>(el, X, BZ, EZ, pos, k, false);
}
void get_be_cavr(const CAV4& c4, v3<double>& B, v3<double>& E, const v6<double>& X, const internal_state& k) {
  be_cav<double>(c4, B, E, X, k);
}
void get_be_cavp(const CAV4P& c4, v3<real_8>& B, v3<real_8>& E, const v6<real_8>& X, const internal_state& k) {
  be_cav<real_8>(c4, B, E, X, k);
}
void b_pancaker(const pancake& pa, v3<double>& B, const v6<double>& X, int pos) { pancake_b<double>(pa, B, X, pos); }
void b_pancakep(const pancakep& pa, v3<real_8>& B, const v6<real_8>& X, int pos) { pancake_b<real_8>(pa, B, X, pos); }
void get_bfieldr(element& el, v3<double>& B, const v6<double>& X) { multipole_b<double>(el, B, X); }
void get_bfieldp(elementp& el, v3<real_8>& B, const v6<real_8>& X) { multipole_b<real_8>(el, B, X); }

void direction_vr(const internal_state& k, element& el, const v6<double>& X, v3<double>& ED, v2<double>& XP,
                  v2<double>& XPA, int pos) {
  double pz = 0;
  direction<double>(k, el, X, ED, XP, XPA, pz, pos);
}
void direction_vp(const internal_state& k, elementp& el, const v6<real_8>& X, v3<real_8>& ED, v2<real_8>& XP,
                  v2<real_8>& XPA, int pos) {
  num<real_8>::local pz;
  direction<real_8>(k, el, X, ED, XP, XPA, pz.v, pos);
}
void b_para_perpr(const internal_state& k, element& el, const v6<double>& X, const v3<double>& B, v3<double>& BPA,
                  v3<double>& BPE, v2<double>& XP, v2<double>& XPA, v3<double>& ED, const v3<double>* E,
                  v3<double>* EB, v3<double>* EFD, int pos) {
  double pz = 0;
  b_para_perp<double>(k, el, X, B, BPA, BPE, XP, XPA, ED, E, EB, EFD, pz, pos);
}
void b_para_perpp(const internal_state& k, elementp& el, const v6<real_8>& X, const v3<real_8>& B, v3<real_8>& BPA,
                  v3<real_8>& BPE, v2<real_8>& XP, v2<real_8>& XPA, v3<real_8>& ED, const v3<real_8>* E,
                  v3<real_8>* EB, v3<real_8>* EFD, int pos) {
  num<real_8>::local pz;
  b_para_perp<real_8>(k, el, X, B, BPA, BPE, XP, XPA, ED, E, EB, EFD, pz.v, pos);
}
namespace {

// A solenoid's face turns the spin in its radial field while that field
// kicks the velocity across the face, from the momenta outside to the
// body's: the turn is the mean over the kick, by Gauss's two points (the
// velocity's tilt enters at its square). Taken at the body's velocity it
// was (1 + a gamma) ks r theta^2 / 6 off at each face, theta = ks r / 2 the
// kick: 6e-10 rad through 1 m of ks 1 at 3 mm, growing as r^3.
template <class T>
void face_or_body_omega(integration_node& c, v3<T>& OM, T& B2, T& DLDS, v2<T>& XP, v6<T>& X, int pos,
                        const internal_state& k, face_part part, kick_field<T>* kf, bool slopes_wanted) {
  using N = num<T>;
  if (pos >= 0 || !spin_traits<T>::mag(*c.parent_fibre).b_sol) {
    omega<T>(c, OM, B2, DLDS, XP, X, pos, k, part, kf, slopes_wanted);
    return;
  }
  constexpr double r = 0.28867513459481288225;  // sqrt(3) / 6
  spin_work<T, 3> om;
  spin_work<T, 2> xp;
  typename N::local b2, dlds;
  struct share_at {
    explicit share_at(double f) { solenoid_face_share = f; }
    share_at(const share_at&) = delete;
    share_at& operator=(const share_at&) = delete;
    ~share_at() { solenoid_face_share = 1.0; }
  };
  {
    const share_at first(0.5 - r);
    omega<T>(c, om.v, b2.v, dlds.v, xp.v, X, pos, k, part);
  }
  {
    const share_at second(0.5 + r);
    omega<T>(c, OM, B2, DLDS, XP, X, pos, k, part);
  }
  for (int i = 0; i < 3; ++i) N::set(OM[i], (OM[i] + om.v[i]) / 2.0);
  for (int i = 0; i < 2; ++i) N::set(XP[i], (XP[i] + xp.v[i]) / 2.0);
  N::set(B2, (B2 + b2.v) / 2.0);
  N::set(DLDS, (DLDS + dlds.v) / 2.0);
}

}  // namespace

void get_omega_spinr(integration_node& c, v3<double>& OM, double& B2, double& DLDS, v2<double>& XP, v6<double>& X,
                     int pos, const internal_state& k, face_part part, kick_field<double>* kf, bool slopes_wanted) {
  face_or_body_omega<double>(c, OM, B2, DLDS, XP, X, pos, k, part, kf, slopes_wanted);
}
void get_omega_spinp(integration_node& c, v3<real_8>& OM, real_8& B2, real_8& DLDS, v2<real_8>& XP, v6<real_8>& X,
                     int pos, const internal_state& k, face_part part, kick_field<real_8>* kf, bool slopes_wanted) {
  face_or_body_omega<real_8>(c, OM, B2, DLDS, XP, X, pos, k, part, kf, slopes_wanted);
}

void bend_turnr(integration_node& c, const v6<double>& X0, const v6<double>& X1, double ds, double lean,
                v3<double>& A, double& dth, const internal_state& k, bend_velocity<double>* v0,
                bend_velocity<double>* v1) {
  bend_turn_of<double>(c, X0, X1, ds, lean, A, dth, k, v0, v1);
}
void bend_turnp(integration_node& c, const v6<real_8>& X0, const v6<real_8>& X1, const real_8& ds,
                const real_8& lean, v3<real_8>& A, real_8& dth, const internal_state& k,
                bend_velocity<real_8>* v0, bend_velocity<real_8>* v1) {
  bend_turn_of<real_8>(c, X0, X1, ds, lean, A, dth, k, v0, v1);
}
void bend_restr(integration_node& c, const v6<double>& X, v3<double>& OM, double& lean, int pos,
                const internal_state& k, kick_field<double>* kf, bend_velocity<double>* vel) {
  bend_rest_of<double>(c, X, OM, lean, pos, k, kf, vel);
}
void bend_restp(integration_node& c, const v6<real_8>& X, v3<real_8>& OM, real_8& lean, int pos,
                const internal_state& k, kick_field<real_8>* kf, bend_velocity<real_8>* vel) {
  bend_rest_of<real_8>(c, X, OM, lean, pos, k, kf, vel);
}
void map_omega_atr(integration_node& c, const v6<double>& X0, const v6<double>& X1, double ds, double tau, int pos,
                   v3<double>& OM, const internal_state& k) {
  map_omega_of<double>(c, X0, X1, ds, tau, pos, OM, k);
}
void map_omega_atp(integration_node& c, const v6<real_8>& X0, const v6<real_8>& X1, const real_8& ds, double tau,
                   int pos, v3<real_8>& OM, const internal_state& k) {
  map_omega_of<real_8>(c, X0, X1, ds, tau, pos, OM, k);
}
void bend_midr(integration_node& c, const v6<double>& X0, const v6<double>& X1, double ds, v6<double>& XM,
               const internal_state& k) {
  bend_mid_of<double>(c, X0, X1, ds, XM, k);
}
void bend_midp(integration_node& c, const v6<real_8>& X0, const v6<real_8>& X1, const real_8& ds, v6<real_8>& XM,
               const internal_state& k) {
  bend_mid_of<real_8>(c, X0, X1, ds, XM, k);
}

}  // namespace vok::vok_spin
