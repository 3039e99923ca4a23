#pragma once
// The coordinate maps of a bend's face models and the field its spin turns
// in, written once over the number form (number_forms.hpp): standard
// tracking runs them on doubles, a Taylor map on the series of its probe, so
// the map has the standard method's own faces.

#include <array>

#include "kesp/modules/kesp_struct_codes.hpp"
#include "kesp/modules/number_forms.hpp"
#include "vok/integrators/face_gradient_kick.hpp"

namespace kesp::bend_faces {

// The poles of a hard multipole fringe. Orders 1..n_max are set before use
// and no other is read, so the arrays get no zero fill (it would cost more
// than the kick itself).
struct pole_set {
  std::array<double, n_pole_maxx + 1> a, b;
  int n_max = -1;
};

// The hard-edge fringe of multipoles of order 1 and up (also of quadrupoles,
// sextupoles and SAD multipoles); false where its implicit map has no
// solution.
template <class N, class T>
bool hard_multipole_map(std::array<T, 6>& v, const pole_set& poles, double s_cd) {
  const T& x = v[0];
  const T& y = v[2];
  typename N::local p, fx, fy, fxx, fxy, fyx, fyy, wnr, wni, r, kr, ki, w1r, w1i, Pr, Pi, Xr, Xi, D, px_new, py_new;
  N::set(p.v, 1 + v[5]);
  N::set_value(wnr.v, 1);  // w^n
  for (auto* z : {&fx, &fy, &fxx, &fxy, &fyx, &fyy, &wni}) N::set_value(z->v, 0);
  for (int n = 1; n <= poles.n_max; ++n) {
    N::set(r.v, wnr.v * x - wni.v * y);
    N::set(wni.v, wnr.v * y + wni.v * x);
    N::set(wnr.v, r.v);
    if (poles.a[n] == 0 && poles.b[n] == 0) continue;
    const double c = s_cd / (4.0 * (n + 2));
    N::set(kr.v, c * poles.b[n] / p.v);
    N::set(ki.v, c * poles.a[n] / p.v);
    // w^(n+1)
    N::set(w1r.v, wnr.v * x - wni.v * y);
    N::set(w1i.v, wnr.v * y + wni.v * x);
    N::set(Pr.v, kr.v * w1r.v - ki.v * w1i.v);
    N::set(Pi.v, kr.v * w1i.v + ki.v * w1r.v);
    // dP/dx = (n + 1) kappa w^n; dP/dy = i dP/dx.
    N::set(Xr.v, (n + 1) * (kr.v * wnr.v - ki.v * wni.v));
    N::set(Xi.v, (n + 1) * (kr.v * wni.v + ki.v * wnr.v));
    const double h = (n + 3.0) / (n + 1.0);
    N::set(fx.v, fx.v + x * Pr.v + h * y * Pi.v);
    N::set(fy.v, fy.v + y * Pr.v - h * x * Pi.v);
    N::set(fxx.v, fxx.v + Pr.v + x * Xr.v + h * y * Xi.v);
    N::set(fxy.v, fxy.v - x * Xi.v + h * Pi.v + h * y * Xr.v);
    N::set(fyx.v, fyx.v + y * Xr.v - h * Pi.v - h * x * Xi.v);
    N::set(fyy.v, fyy.v + Pr.v - y * Xi.v - h * x * Xr.v);
  }
  N::set(D.v, (1 - fxx.v) * (1 - fyy.v) - fxy.v * fyx.v);
  if (N::constant(D.v) == 0) return false;
  N::set(px_new.v, ((1 - fyy.v) * v[1] + fyx.v * v[3]) / D.v);
  N::set(py_new.v, (fxy.v * v[1] + (1 - fxx.v) * v[3]) / D.v);
  N::set(v[4], v[4] + (px_new.v * fx.v + py_new.v * fy.v) / p.v);
  N::set(v[0], v[0] - fx.v);
  N::set(v[2], v[2] - fy.v);
  N::set(v[1], px_new.v);
  N::set(v[3], py_new.v);
  return true;
}

// The body's field beyond its dipole and gradient, B_y + i B_x = sum (b_n +
// i a_n) w^n per unit of the rigidity (w = x + i y; the multipoles' and
// kicks' dipole, normal and skew, and the orders from 2 up; order 1 is the
// gradient's own), fills the wedge between a hard face and the sector's radial plane,
// x tan e long. With the face's part at its slope, as the gradient's, the
// face gives -tan e sum (b_n + i a_n) w^(n+1) in B_y + i B_x: an analytic
// kick, symplectic, px - i py += c_d tan e sum (b_n + i a_n) w^(n+1) at
// either face, whatever pz (the wedge's length along s is the path's).
struct wedge_poles {
  std::array<double, n_pole_maxx + 1> a, b;  // 0..n_max set, a[1] = b[1] = 0
  int n_max = -1;
  double kick = 0;   // c_d tan e, for the orbit
  double field = 0;  // tan e times the rigidity (T m), for the spin
};

// sum (b_n + i a_n) w^(n+1), by Horner's rule in w.
template <class N, class T>
void wedge_pole_sum(const wedge_poles& w, const T& x, const T& y, T& re, T& im) {
  typename N::local r;
  N::set_value(re, 0.0);
  N::set_value(im, 0.0);
  for (int n = w.n_max; n >= 0; --n) {
    N::set(r.v, re * x - im * y + w.b[n]);
    N::set(im, re * y + im * x + w.a[n]);
    N::set(re, r.v);
  }
  N::set(r.v, re * x - im * y);
  N::set(im, re * y + im * x);
  N::set(re, r.v);
}

template <class N, class T>
void wedge_pole_kick(std::array<T, 6>& v, const wedge_poles& w) {
  if (w.n_max < 0) return;
  typename N::local re, im;
  wedge_pole_sum<N>(w, v[0], v[2], re.v, im.v);
  N::set(v[1], v[1] + w.kick * re.v);
  N::set(v[3], v[3] - w.kick * im.v);
}

// Constants of one second-order hard-edge face. kq and ka: the normal and
// the skew gradient times c_d tan e. The gradient's face kicks by
// px - i py += (kq + i ka) (x + i y)^2 / (1 + pz) at either face: a midplane
// field that rises as the body's along the face's normal, made whole by
// div B = curl B = 0, gives it in the hard-edge limit.
struct second_order_face {
  double gv, kx, gs, gt, kq, hf, t;
  bool entering;
  double ka = 0;
};

// The face's map is the one of the mixed generating function
//   G(x, y, Px, Py, pz) = a Px + b Py + V,
// a = s (r/2) (gs y^2 - gt x^2), b = s r gt x y (s = +1 entering, -1 leaving),
// V = kx (y^2 - x^2)/2 - r hf y^2/2 + r (-kq (x^3/3 - x y^2) + ka (x^2 y - y^3/3) + c3 x^3/3 + c1 x y^2),
// old x, y and new Px, Py: X = x + a, Y = y + b, p = (1 + Da)^T P + grad V, and
// z gains dG/dpz = -r (a Px + b Py + the r part of V), since a, b and that
// part go as r. To second order in x, y and the momenta it is the explicit
// second-order face map; unlike that map it is symplectic in all six
// coordinates, the pz dependence of its kicks paid for by z.
// c1 and c3: V's curvature terms of third order, those of the explicit map's
// px and py at the face.
struct second_order_terms {
  double c1, c3;
};

inline second_order_terms second_order_terms_of(const second_order_face& f) {
  if (f.entering) return {-f.gv * f.kx / 2, f.gt * f.kx};
  return {-f.gt * f.kx / 2, -f.gt * f.kx / 2};
}

// False where the face's point transformation is singular (its determinant 0).
template <class N, class T>
bool second_order_map(std::array<T, 6>& o, const second_order_face& f) {
  const double kx = f.kx, gs = f.gs, gt = f.gt, kq = f.kq, hf = f.hf, ka = f.ka, s = f.entering ? 1.0 : -1.0;
  const second_order_terms c = second_order_terms_of(f);
  typename N::local x, y, r, a, b, ax, ay, bx, by, vx, vy, vr, wx, wy, D, Px, Py;
  N::set(x.v, o[0]);
  N::set(y.v, o[2]);
  N::set(r.v, 1 / (1 + o[5]));
  N::set(a.v, (s / 2) * r.v * (gs * y.v * y.v - gt * x.v * x.v));
  N::set(b.v, s * r.v * gt * x.v * y.v);
  N::set(ax.v, -s * r.v * gt * x.v);
  N::set(ay.v, s * r.v * gs * y.v);
  N::set(bx.v, s * r.v * gt * y.v);
  N::set(by.v, s * r.v * gt * x.v);
  // the gradient of V, and of its r part
  N::set(vx.v, r.v * (c.c3 * x.v * x.v + c.c1 * y.v * y.v - kq * (x.v * x.v - y.v * y.v) + 2 * ka * x.v * y.v));
  N::set(vy.v, r.v * ((2 * (kq + c.c1) * x.v - hf) * y.v + ka * (x.v * x.v - y.v * y.v)));
  N::set(vr.v, r.v * ((c.c3 - kq) * x.v * x.v * x.v / 3 + (kq + c.c1) * x.v * y.v * y.v - hf * y.v * y.v / 2 +
                      ka * (x.v * x.v * y.v - y.v * y.v * y.v / 3)));
  N::set(wx.v, o[1] + kx * x.v - vx.v);
  N::set(wy.v, o[3] - kx * y.v - vy.v);
  N::set(D.v, (1 + ax.v) * (1 + by.v) - bx.v * ay.v);
  if (N::constant(D.v) == 0) return false;
  N::set(Px.v, ((1 + by.v) * wx.v - bx.v * wy.v) / D.v);
  N::set(Py.v, ((1 + ax.v) * wy.v - ay.v * wx.v) / D.v);
  N::set(o[0], x.v + a.v);
  N::set(o[1], Px.v);
  N::set(o[2], y.v + b.v);
  N::set(o[3], Py.v);
  N::set(o[4], o[4] - r.v * (a.v * Px.v + b.v * Py.v + vr.v));
  return true;
}

// Soft-edge face of fringe length parameter F and signed strength k, in the
// frame of the field. A face of edge e is crossed on a path 1 / cos e of its
// normal's length, the field bending it there: its vertical focusing takes q
// = (1 + sin^2 e) / cos^3 e, the first order of the exact face's
// tan(e - psi), as a refined integration through a fringe obeying Maxwell
// gives it (1 at e = 0).
inline double soft_face_angle_factor(double sin_e, double cos_e) {
  return (1 + sin_e * sin_e) / (cos_e * cos_e * cos_e);
}

template <class N, class T>
void soft_map(std::array<T, 6>& o, double F, double k, double q = 1) {
  typename N::local px, y, pz, p, c1, c2, c3, y2;
  N::set(px.v, o[1]);
  N::set(y.v, o[2]);
  N::set(pz.v, o[5]);
  N::set(p.v, 1 + pz.v);
  N::set(c1.v, F * F * k / (24 * p.v));
  N::set(c2.v, q * F * k * k / (6 * p.v));
  N::set(c3.v, 2 * k * k / (3 * F * p.v));
  N::set(y2.v, y.v * y.v);
  N::set(o[4], o[4] + (c1.v * px.v + c2.v * y2.v / 2 - c3.v * y2.v * y2.v / 4) / p.v);
  N::set(o[0], o[0] + c1.v * pz.v);
  N::set(o[3], o[3] + (c2.v - c3.v * y2.v) * y.v);
}

template <class N, class T>
void linear_map(std::array<T, 6>& o, double kx, double ky) {
  N::set(o[1], o[1] + kx * o[0]);
  N::set(o[3], o[3] + ky * o[2]);
}

// The integrated field of a face along the particle's straight path
// through it, to second order in x, y and the slopes x' = px / ps, y' = py / ps
// along s, in two parts that turn the spin one after the other: the fringe
// at the face and the wedge between the face and the body's own edge.
//
// Across a face of edge e the field obeys div B = curl B = 0: from the scalar
// potential b (y F(n) - y^3 F''(n) / 6), n the distance along the face's
// normal, B_y = b (F - y^2 F'' / 2) and b y F' along the normal. The path
// crosses the normal in (1 + s' x' tan e) / cos e of its length, s' = +1 at the
// face where the field begins (-1 where it ends), at height y + s' tan e
// (y x' + x y'), and its rise y' meets F'' in b y y' / cos^2 e along y. The
// curved frame's (1 + g x) in the path's length and in the normal's rate
// cancel. So the fringe's integral is b yn (-tan e, 0, s') + s' b y y' / cos^2 e
// along y, yn = y + s' tan e (y x' + x y'). The wedge adds -b tan e x (1 +
// s' x' tan e) along y. Where the particle enters the field it crosses the
// fringe first, where the y^2 F'' term has moved it out by g y^2 / (2 cos^2 e),
// so the wedge is read there; where it leaves, the wedge comes first.
// Taken in that order the two turns carry the second order of their product.
// Of a fringe of finite extent the hard edge is the limit: what remains
// depends on fint hgap, first order times it and third order over it.
// in and out: the orbit before and after the face's orbit models; x' at the
// crossing is the one before where the fringe comes first, after where the
// wedge does; y' along the fringe is the middle of its change.
struct face_field {
  double b, sin_e, cos_e, tan_e, b1_grad;
  // The edge angle of a gradient's wedge the orbit takes in the face's own
  // frame (the exact face's, its kick frame_kick): 0 where it takes the hard
  // edge's k1 tan e (x^2 - y^2). Once the unread b2 slot of the plans.
  double face_frame_wedge;
  double bz_sign;
  double g = 0;  // the curvature b bends the reference by
  // The orbit model's fint focusing of this face, py += (ky0 + ky1 / (1 + pz)) y.
  double fint_ky0 = 0, fint_ky1 = 0;
  // 1 where the orbit's gradient wedge kick goes as 1 / (1 + pz) (the
  // second-order face's), 0 where it does not; in the slot that held a
  // third fint term, always 0, so that older plans read as they were.
  double gradient_over_p = 0;
  double a1_grad = 0;  // the skew gradient, beside b1_grad
  // The exact face's gradient kick in its frame, where face_frame_wedge is
  // set; no plan takes an exact face, so no plan writes it.
  vok::s_def_kind::face_gradient_kick frame_kick{};
};

// The spin's turn with a face's fint focusing. A fringe of finite extent,
// n its normal, K = integral of F (1 - F) dn = 2 fint hgap, kicks the orbit
// by y' += g^2 K y (1 + sin^2 e) / cos^3 e: the field b y F' along the normal
// read as the path turns and climbs inside the fringe. The spin turns about
// x by that field's part across the velocity (1 + a gamma) and along it
// (1 + a), with the second order of the fringe's turn about y against its
// turn about s (their order spread over the fringe). Per unit of the
// kick: -(2 (1 + a gamma) sin^2 e + (1 + 2 a gamma + a^2 gamma) cos^2 e) /
// (1 + sin^2 e) about x, s' (1 - a^2 gamma^2) sin e cos e / (1 + sin^2 e)
// about s. The kick is the orbit model's own, so one face gives one orbit and
// one spin. Moving against s mirrors x and s.
template <class N, class T>
void fint_turn_at(const face_field& f, const std::array<T, 6>& in, int sign_z, double a, const T& a_gamma,
                  std::array<T, 3>& turn) {
  typename N::local rp, du;
  const double s2 = f.sin_e * f.sin_e, c2 = f.cos_e * f.cos_e, n = 1 / (1 + s2);
  N::set(rp.v, 1 + in[5]);
  N::set(du.v, static_cast<double>(sign_z) * (f.fint_ky0 + f.fint_ky1 / rp.v) * in[2] / rp.v);
  N::set(turn[0], -n * du.v * (2 * s2 * (1 + a_gamma) + c2 * (1 + (2 + a) * a_gamma)));
  N::set_value(turn[1], 0.0);
  N::set(turn[2], f.bz_sign * n * f.sin_e * f.cos_e * du.v * (1 - a_gamma * a_gamma));
}

// The field across the path of a gradient's hard fringe, b1 normal and a1
// skew, crossed at x, y with slopes us, vs along s; sd +1 where the field
// begins, -1 where it ends. From the potential of a gradient ending as F(n),
// made whole to third order by div B = curl B = 0, k1 (F x y - F'' x y (x^2
// + y^2) / 12) and a1 (F (x^2 - y^2) / 2 - F'' (x^4 - y^4) / 24), the F''
// terms integrate by parts along the path to sd (b1 ((x^2 + y^2) x' + 2 x y
// y') / 4 - a1 y^2 y' / 2) in B_y and sd (b1 (2 x y x' + (x^2 + y^2) y') / 4
// + a1 x^2 x' / 2) in B_x: with the field along s, the kick of the fringe's
// map. Without it the spin missed that kick, (1 + a gamma) k1 x^2 x' / 4 in
// the midplane.
template <class N, class T>
[[gnu::noinline]] void hard_gradient_fringe_field(double b1, double a1, double sd, const T& x, const T& y,
                                                  const T& us, const T& vs, T& bx, T& by) {
  typename N::local r2;
  N::set(r2.v, x * x + y * y);
  N::set(by, by + sd * (b1 * (r2.v * us + 2 * x * y * vs) / 4 - a1 * y * y * vs / 2));
  N::set(bx, bx + sd * (b1 * (2 * x * y * us + r2.v * vs) / 4 + a1 * x * x * us / 2));
}

// The same for every order n from 1 to n_max of the body's field B_y + i B_x
// = (b_n + i a_n) w^n, w = x + i y: with f = (b_n + i a_n) w^(n+1) / (n + 1)
// the potential ending as F, made whole by Maxwell, is F Im f - F'' g, g =
// r^2 Im f / (4 (n + 2)); the F'' term integrates along the path to sd (x'
// d/dx + y' d/dy) grad g across it. The gradient's is
// hard_gradient_fringe_field; in the midplane the field is sd b_n x^(n+1)
// x' / 4 in B_y, the kick of the fringe's map.
inline void hard_multipole_fringe_field(const pole_set& poles, double sd, double x, double y, double us, double vs,
                                        double& bx, double& by) {
  double er = 1, ei = 0, h = 0, hx = 0, hy = 0, hxx = 0, hxy = 0;
  for (int n = 1; n <= poles.n_max; ++n) {
    if (n > 1) {
      const double t = er * x - ei * y;
      ei = er * y + ei * x;
      er = t;
    }
    if (poles.a[n] == 0 && poles.b[n] == 0) continue;
    const double kn = 1.0 / (4.0 * (n + 2));
    // n c w^(n-1), c w^n and Im f, each over 4 (n + 2)
    double qr = poles.b[n] * er - poles.a[n] * ei, qi = poles.b[n] * ei + poles.a[n] * er;
    hxx += n * kn * qi;
    hxy += n * kn * qr;
    const double t = qr * x - qi * y;
    qi = qr * y + qi * x;
    qr = t;
    hx += kn * qi;
    hy += kn * qr;
    h += kn / (n + 1) * (qr * y + qi * x);
  }
  const double r2 = x * x + y * y;
  const double gxx = 2 * h + 4 * x * hx + r2 * hxx, gyy = 2 * h + 4 * y * hy - r2 * hxx;
  const double gxy = 2 * (x * hy + y * hx) + r2 * hxy;
  by += sd * (us * gxy + vs * gyy);
  bx += sd * (us * gxx + vs * gxy);
}

// The exact face's gradient wedge in its frame, of angle e: x_f = x u /
// cos e there (u the slope's stretch), px's kick over cos e. Its kick, px += b1 (A x_f^2 - B y^2) - a1 Cs
// x_f y and py -= b1 C x_f y + a1 (As x_f^2 - Bs y^2) (frame_kick), is that
// of -(b1 (A x_f^2 - B y^2) - a1 Cs x_f y) / cos e in B_y and -(b1 C x_f y +
// a1 (As x_f^2 - Bs y^2)) in B_x with the fringe's part. The spin turns with
// the kick the orbit takes. Kept out of line: only exact faces take it.
template <class N, class T>
[[gnu::noinline]] void face_frame_gradient_fields(const face_field& f, const T& x, const T& y, const T& u,
                                                  std::array<T, 3>& fringe, std::array<T, 3>& wedge) {
  const double t = f.tan_e, ic = 1 / f.cos_e;
  const vok::s_def_kind::face_gradient_kick& k = f.frame_kick;
  typename N::local xf;
  N::set(xf.v, ic * u * x);
  if (f.b1_grad != 0) {
    N::set(wedge[0], wedge[0] - f.b1_grad * (k.C * xf.v - t * x) * y);
    N::set(wedge[1], wedge[1] - f.b1_grad * ic * (k.A * xf.v * xf.v - k.B * y * y));
  }
  if (f.a1_grad != 0) {
    typename N::local w;
    N::set(w.v, f.a1_grad * (x * x - y * y) / 2);
    N::set(fringe[0], fringe[0] - t * w.v);
    N::set(fringe[2], fringe[2] + f.bz_sign * w.v);
    N::set(wedge[0], wedge[0] + t * w.v - f.a1_grad * (k.As * xf.v * xf.v - k.Bs * y * y));
    N::set(wedge[1], wedge[1] + f.a1_grad * k.Cs * ic * xf.v * y);
  }
}

// Where the particle enters, the gradient's hard fringe, met before the
// wedge, moves x by k1 x (x^2 + 3 y^2) / 12 - a1 y^3 / 6 over 1 + pz (k1 = g
// b1 / b): added to xw. Kept out of line, as the faces with that fringe are few.
template <class N, class T>
[[gnu::noinline]] void hard_fringe_shift(const face_field& f, const T& x, const T& y, int sign_z, const T& rp,
                                         T& xw) {
  N::set(xw, xw + sign_z * f.g / f.b * (f.b1_grad * x * (x * x + 3 * y * y) / 12 - f.a1_grad * y * y * y / 6) / rp);
}

// hard_fringe: the gradient's hard multipole fringe is met at this face, on
// its outer side (hard_gradient_fringe_field). Inlined into each face's
// spin, the standard's hot path.
template <class N, class T>
[[gnu::always_inline]] inline void face_fields_at(const face_field& f, const std::array<T, 6>& in,
                                                  const std::array<T, 6>& out, int sign_z, bool entering,
                                                  std::array<T, 3>& fringe, std::array<T, 3>& wedge,
                                                  const wedge_poles* poles = nullptr, bool hard_fringe = false) {
  typename N::local rp, xs, ys, xs_out, xs_c, ys_mid, yn, xw, w;
  const double sd = f.bz_sign, t = f.tan_e, c2 = 1 / (f.cos_e * f.cos_e);
  N::set(rp.v, 1 + in[5]);
  N::set(xs.v, sign_z * in[1] / rp.v);
  N::set(ys.v, sign_z * in[3] / rp.v);
  N::set(xs_out.v, sign_z * out[1] / (1 + out[5]));
  N::set(ys_mid.v, (ys.v + sign_z * out[3] / (1 + out[5])) / 2);
  if (entering) {
    N::set(xs_c.v, xs.v);
    N::set(xw.v, in[0] + sign_z * f.g * c2 / 2 * in[2] * in[2] / rp.v);
    if (hard_fringe && f.b != 0 && (f.b1_grad != 0 || f.a1_grad != 0))
      hard_fringe_shift<N>(f, in[0], in[2], sign_z, rp.v, xw.v);
    N::set(w.v, xs.v);
  } else {
    N::set(xs_c.v, xs_out.v);
    N::set(xw.v, in[0]);
    N::set(w.v, (xs.v + xs_out.v) / 2);
  }
  N::set(yn.v, in[2] + sd * t * (in[2] * xs_c.v + in[0] * ys.v));
  // The fringe along the normal is the body's potential there: (b + b1 x) y
  // + a1 (x^2 - y^2) / 2, so a gradient's face turns the spin too (curl B = 0).
  // Its x is the middle of the face's shift, which the fringe makes as it
  // rises: so an exit and the same field's entrance next to it undo each other.
  typename N::local bf;
  N::set(bf.v, f.b + f.b1_grad * (in[0] + out[0]) / 2);
  N::set(fringe[0], -bf.v * t * yn.v);
  N::set(fringe[1], sd * f.b * c2 * in[2] * ys_mid.v);
  N::set(fringe[2], sd * bf.v * yn.v);
  N::set_value(wedge[0], 0.0);
  N::set(wedge[1], -f.b * t * xw.v * (1 + sd * t * w.v));
  N::set_value(wedge[2], 0.0);
  const T& x = in[0];
  const T& y = in[2];
  // With the fringe's, the gradients' integrated field is the orbit's face
  // kick: B_y + i B_x = -(b_n + i a_n) tan e (x + i y)^(n + 1), over 1 + pz
  // where the orbit's kick goes so (the second-order face's).
  if (f.face_frame_wedge != 0) {
    // the slope moves the crossing in the face's frame: x_f = x / (cos e (1 -
    // tan e x')), x' along the magnet's s from its entrance
    typename N::local u;
    N::set(u.v, 1 / (1 - sd * t * (entering ? xs.v : xs_out.v)));
    face_frame_gradient_fields<N>(f, x, y, u.v, fringe, wedge);
  } else if (f.b1_grad != 0 || f.a1_grad != 0) {
    typename N::local r;
    if (f.gradient_over_p != 0) {
      N::set(r.v, 1.0 / rp.v);
    } else {
      N::set_value(r.v, 1.0);
    }
    if (f.b1_grad != 0) {
      N::set(wedge[0], wedge[0] - f.b1_grad * t * (2 * r.v - 1) * x * y);
      N::set(wedge[1], wedge[1] - f.b1_grad * t * r.v * (x * x - y * y));
    }
    if (f.a1_grad != 0) {
      N::set(w.v, f.a1_grad * (x * x - y * y) / 2);
      N::set(fringe[0], fringe[0] - t * w.v);
      N::set(fringe[2], fringe[2] + sd * w.v);
      N::set(wedge[0], wedge[0] - t * (2 * r.v - 1) * w.v);
      N::set(wedge[1], wedge[1] + 2 * f.a1_grad * t * r.v * x * y);
    }
  }
  // the hard fringe lies on the outer side, crossed at the slopes there
  if (hard_fringe && (f.b1_grad != 0 || f.a1_grad != 0)) {
    if (entering) {
      hard_gradient_fringe_field<N>(f.b1_grad, f.a1_grad, sd, in[0], in[2], xs.v, ys.v, fringe[0], fringe[1]);
    } else {
      typename N::local vs;
      N::set(vs.v, sign_z * out[3] / (1 + out[5]));
      hard_gradient_fringe_field<N>(f.b1_grad, f.a1_grad, sd, out[0], out[2], xs_out.v, vs.v, fringe[0], fringe[1]);
    }
  }
  // the higher orders' and the skew dipole's, where the orbit takes them
  if (poles != nullptr && poles->n_max >= 0) {
    typename N::local re, im;
    wedge_pole_sum<N>(*poles, x, y, re.v, im.v);
    N::set(wedge[0], wedge[0] - poles->field * im.v);
    N::set(wedge[1], wedge[1] - poles->field * re.v);
  }
}

enum class face_model { soft, second_order, linear };

// The models of a fringe type at one face, in the order they act; n = -1
// for a type these models do not make (Full, None, Test, unknown).
struct face_models {
  int n = -1;
  std::array<face_model, 2> m{};
};

inline face_models models_of_type(int ft, bool entering) {
  face_models r;
  if (ft == soft_edge_only) {
    r = {1, {face_model::soft, face_model::soft}};
  } else if (ft == hard_edge_only || ft == basic_bend) {
    r = {1, {face_model::second_order, face_model::second_order}};
  } else if (ft == sad_full) {
    // the soft terms outside the hard edge
    r = entering ? face_models{2, {face_model::soft, face_model::second_order}}
                 : face_models{2, {face_model::second_order, face_model::soft}};
  } else if (ft == linear_edge) {
    r = {1, {face_model::linear, face_model::linear}};
  }
  return r;
}

// One bend face as the standard method makes it: its models with their
// constants and the field its spin turns in.
struct face_plan {
  bool active = false;  // a fringe at this face
  face_models models;
  second_order_face second{};
  bool multipole_on = false;  // the hard multipole fringe of k1
  pole_set poles;
  double multipole_s_cd = 0;
  bool entering = true;
  bool soft_on = false;
  double soft_F = 0, soft_k = 0;
  double lin_kx = 0, lin_ky = 0;
  face_field field{};
  bool spin_on = true;  // the spin turns at this face (spin_fringe_on)
  wedge_poles wedge;    // the higher orders' wedge, after the models where it enters
};

// False where the multipole fringe's implicit map or the second-order face's
// point transformation has no solution.
template <class N, class T>
bool face_orbit_map(const face_plan& f, std::array<T, 6>& v) {
  // the multipole fringe on the outer side
  if (f.multipole_on && f.entering && !hard_multipole_map<N>(v, f.poles, f.multipole_s_cd)) return false;
  if (!f.entering) wedge_pole_kick<N>(v, f.wedge);
  for (int i = 0; i < f.models.n; ++i) switch (f.models.m[i]) {
      case face_model::soft:
        if (f.soft_on) soft_map<N>(v, f.soft_F, f.soft_k, soft_face_angle_factor(f.field.sin_e, f.field.cos_e));
        break;
      case face_model::second_order:
        if (!second_order_map<N>(v, f.second)) return false;
        break;
      case face_model::linear:
        linear_map<N>(v, f.lin_kx, f.lin_ky);
        break;
    }
  if (f.entering) wedge_pole_kick<N>(v, f.wedge);
  return !(f.multipole_on && !f.entering) || hard_multipole_map<N>(v, f.poles, f.multipole_s_cd);
}

}  // namespace kesp::bend_faces
