#pragma once
// The symmetric drift-kick splittings of one integration step i (1..nst) of
// a thick magnet of length l, shared by the kinds that alternate body drifts
// body(w, wl) (w a length of the number type, wl its path weight) with thin
// kicks kick(w): method 1 (a kick every 2 f steps, f the spacing), 2
// (midpoint), 4 (triple jump) and 6 (Yoshida's seven-step composition).
// Method 1 steps that would kick with (nst div f) div 2 = 0 only drift; f < 1
// and unknown methods give the unsupported-method line and leave x alone.

#include <type_traits>

#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_work.hpp"
#include "vok/tracking/s_num.hpp"

namespace vok::s_def_kind {

// The spin's share of a body step's thin kicks. While one is set for the
// number type, every kick of weight w (a length) of a composed step is met by
// half turns of the spin, w / 2 in the field at the orbit just before it and
// w / 2 just after: the spin's turns then stand in the orbit's symmetric
// drift-kick composition, whose weights integrate the precession at the
// integrator's order (the two halves around a kick keep each stage
// symmetric). Half turns at the step's two ends alone are the trapezoid rule,
// second order whatever the orbit's.
template <class T>
class kick_spin {
 public:
  // Turns the spin by w / 2 of the precession per metre at x, in the field
  // at z along the body where the kind's field changes along it (z given);
  // after: the turn after the kick, whose place the turn before it read.
  virtual void turn(const vec6<T>& x, const T& w, const T* z, bool after) = 0;
  // A bend's body turns the spin through its vertical field exactly with
  // each piece of the step, read off the orbit before (x0) and after (x1) it:
  // a drift of length len, or a kick of weight len. turn then takes the rest
  // of the field.
  virtual void moved(const vec6<T>&, const vec6<T>&, const T&, bool) {}
  bool by_pieces = false;
  // The sector body's field (getmagnetic) at the kick's place, read by the
  // spin's turn before the kick, which its orbit's kick then takes.
  const std::array<T, 3>* sector_b = nullptr;

 protected:
  kick_spin() = default;
  ~kick_spin() = default;
};
template <class T>
inline thread_local kick_spin<T>* active_kick_spin = nullptr;

namespace split_detail {
template <class T, class Move>
void piece(kick_spin<T>& s, vec6<T>& x, const T& len, bool kick, Move&& move) {
  using N = num_forms::num<T>;
  workn<T, 6> x0;
  for (std::size_t i = 0; i < 6; ++i) N::set(x0.v[i], x[i]);
  move();
  s.moved(x0.v, x, len, kick);
}
}  // namespace split_detail

template <class T>
const std::array<T, 3>* sector_kick_field() {
  const kick_spin<T>* s = active_kick_spin<T>;
  return s ? s->sector_b : nullptr;
}

namespace split_detail {
template <class T, class Kick>
[[gnu::noinline]] void turned_kick(kick_spin<T>& s, vec6<T>& x, const T& w, Kick& kick, const T* z) {
  s.turn(x, w, z, false);
  if (s.by_pieces) {
    piece(s, x, w, true, [&] { kick(w); });
  } else {
    kick(w);
  }
  s.turn(x, w, z, true);
}
}  // namespace split_detail

// kick(w) with the spin's half turns about it when a spin is carried; without
// one, the kick as it stands, inline.
template <class T, class Kick>
[[gnu::always_inline]] inline void spun_kick(vec6<T>& x, const T& w, Kick&& kick, const T* z = nullptr) {
  kick_spin<T>* s = active_kick_spin<T>;
  if (!s) [[likely]] {
    kick(w);
    return;
  }
  split_detail::turned_kick(*s, x, w, kick, z);
}

// A body drift of length w (path weight wl) of a bend, the spin turned with
// it when carried piece by piece.
template <class T, class Body>
[[gnu::always_inline]] inline void spun_body(vec6<T>& x, const T& w, double wl, Body&& body) {
  kick_spin<T>* s = active_kick_spin<T>;
  if (!s || !s->by_pieces) [[likely]] {
    body(w, wl);
    return;
  }
  split_detail::piece(*s, x, w, false, [&] { body(w, wl); });
}

template <class T, class Body, class Kick>
void split_step(const magnet_chart& p, const T& l, int f, int i, Body&& body, Kick&& kick) {
  using N = num_forms::num<T>;
  const int nst = p.nst;
  const double ld = p.ld;
  switch (p.method) {
    case 1: {
      if (f < 1) {
        method_not_supported(p.method);
        return;
      }
      const int m = (nst / f) / 2;
      if (m > 0 && i % (2 * f) == (f + 1) % (2 * f)) {
        typename N::local dk;
        N::set(dk.v, l / static_cast<double>(m));
        kick(dk.v);
      }
      typename N::local d;
      N::set(d.v, l / static_cast<double>(nst));
      body(d.v, ld / nst);
      return;
    }
    case 2: {
      typename N::local dh, d;
      N::set(dh.v, l / (2.0 * nst));
      N::set(d.v, l / static_cast<double>(nst));
      body(dh.v, ld / (2.0 * nst));
      kick(d.v);
      body(dh.v, ld / (2.0 * nst));
      return;
    }
    case 4: {
      typename N::local d1, d2, dk1, dk2;
      N::set(d1.v, fd1 * l / static_cast<double>(nst));
      N::set(d2.v, fd2 * l / static_cast<double>(nst));
      N::set(dk1.v, fk1 * l / static_cast<double>(nst));
      N::set(dk2.v, fk2 * l / static_cast<double>(nst));
      const double dd1 = fd1 * ld / nst, dd2 = fd2 * ld / nst;
      body(d1.v, dd1);
      kick(dk1.v);
      body(d2.v, dd2);
      kick(dk2.v);
      body(d2.v, dd2);
      kick(dk1.v);
      body(d1.v, dd1);
      return;
    }
    case 6: {
      const auto& yd = precision_constants::yosd;
      const auto& yk = precision_constants::yosk;
      typename N::local df[5], dk[5];
      double ddf[5] = {0, 0, 0, 0, 0};
      for (int j = 1; j <= 4; ++j) {
        N::set(df[j].v, l * yd[j] / static_cast<double>(nst));
        N::set(dk[j].v, l * yk[j] / static_cast<double>(nst));
        ddf[j] = ld * yd[j] / nst;
      }
      for (int j = 4; j >= 2; --j) {
        body(df[j].v, ddf[j]);
        kick(dk[j].v);
      }
      body(df[1].v, ddf[1]);
      kick(dk[1].v);
      body(df[1].v, ddf[1]);
      for (int j = 2; j <= 4; ++j) {
        kick(dk[j].v);
        body(df[j].v, ddf[j]);
      }
      return;
    }
    default:
      method_not_supported(p.method);
  }
}

// The Runge-Kutta step of the chart's method (2, 4, 6), step(order) called with
// the order as a constant; other methods give the unsupported-method line.
template <class Step>
void rk_by_method(int method, Step&& step) {
  switch (method) {
    case 2:
      step(std::integral_constant<int, 2>{});
      return;
    case 4:
      step(std::integral_constant<int, 4>{});
      return;
    case 6:
      step(std::integral_constant<int, 6>{});
      return;
    default:
      method_not_supported(method);
  }
}

}  // namespace vok::s_def_kind
