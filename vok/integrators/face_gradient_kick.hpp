#pragma once
// The gradient's wedge kick of an exact sector face, as its orbit takes it,
// for the spin to turn with: the library's face and the standard's full face.

#include <cmath>

namespace vok::s_def_kind {

// In the face's frame, per unit of the normal (b) and skew (a) gradient
// times the charge and direction: px += b (A x^2 - B y^2) - a Cs x y,
// py -= b C x y + a (As x^2 - Bs y^2). Paired: the quadrupole wedge kick of
// the wedge coefficients wc1, wc2; else, where mad8 holds, the MAD8 one,
// k1 e (x + i y)^2; else none. The gradient's hard fringe met in that frame,
// at the face's slope sin e, adds -b sin e (x^2 + y^2) / 4 to px and
// -b sin e x y / 2 + a sin e y^2 / 2 to py.
struct face_gradient_kick {
  double A = 0, B = 0, C = 0, As = 0, Bs = 0, Cs = 0;
};

inline face_gradient_kick face_gradient_kick_of(double e, bool paired, bool mad8, double wc1, double wc2,
                                                bool hard_fringe) {
  face_gradient_kick k;
  if (paired) {
    const double c = (wc2 + 0.5) / 2;
    k = {wc1 * e, wc2 * e / 2, wc2 * e, c * e, (c - 0.5) * e, 2 * c * e};
  } else if (mad8) {
    k = {e, e, 2 * e, e, e, 2 * e};
  }
  if (hard_fringe) {
    const double s = std::sin(e);
    k.A -= s / 4;
    k.B += s / 4;
    k.C += s / 2;
    k.Bs += s / 2;
  }
  return k;
}

}  // namespace vok::s_def_kind
