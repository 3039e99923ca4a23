// AC modulation: a magnet's multipoles from the hands of a probe clock, and
// the clocks turned by each integration step.

#include <cmath>
#include <optional>

#include "vok/integrators/s_def_kind_functions.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/tracking/s_num.hpp"

namespace vok::vok_multiparticle {

namespace {

namespace tem = tree_element_module;

// rest = offset + amplitude e and mod = strength e, e the hands seen at the
// magnet's phase; the simple law: rest 0, mod = strength h2.
template <class T, class M>
void modulation_factors(const M& mag, const element& el, const std::array<T, 3>& hands, T& rest, T& mod) {
  using N = num_forms::num<T>;
  using E = s_def_kind::elementary<T>;
  if (tem::modulationtype == 1) {
    N::set_value(rest, 0.0);
    N::set(mod, el.ac_amp.value_or(0) * hands[2]);
    return;
  }
  typename N::local e;
  const T& phase = *mag.ac_phase;
  N::set(e.v, E::cos(phase) * hands[1] - E::sin(phase) * hands[2]);
  N::set(rest, *mag.ac_offset + *mag.ac_base_amp * e.v);
  N::set(mod, *mag.ac_amp * e.v);
}

// A clock the probe does not carry modulates nothing.
template <class P>
bool has_clock(const element& el, const P& xs) {
  return el.slow_ac >= 1 && el.slow_ac <= xs.clock_count && el.slow_ac <= 3;
}

template <class T>
void turn_clocks(const integration_node& t, tem::probe_of<T>& xs, const internal_state& k) {
  using N = num_forms::num<T>;
  using E = s_def_kind::elementary<T>;
  if (xs.clock_count == 0) return;
  const double ds = t.ds_ac;
  const double scale = k.time ? 1.0 / *t.parent_fibre->beta0 : 1.0;
  typename N::local phi, h1;
  for (int c = 1; c <= xs.clock_count && c <= 3; ++c) {
    tem::rf_phasor_of<T>& clock = xs.clock[c];
    N::set(phi.v, clock.omega * (ds * scale));
    clock.pseudo_time += ds * scale;
    N::set(h1.v, clock.hands[1] * E::cos(phi.v) + clock.hands[2] * E::sin(phi.v));
    N::set(clock.hands[2], clock.hands[2] * E::cos(phi.v) - clock.hands[1] * E::sin(phi.v));
    N::set(clock.hands[1], h1.v);
  }
}

}  // namespace

void modulate_r(integration_node& t, const tem::probe& xs, const internal_state& k) {
  element& el = *t.parent_fibre->mag;
  elementp& elp = *t.parent_fibre->magp;
  double rest = 0, mod = 0;
  if (k.modulation) {
    if (!has_clock(el, xs)) return;
    modulation_factors(el, el, xs.clock[el.slow_ac].hands, rest, mod);
  }
  s_def_element::transfer_anbn(el, elp, rest, mod);
}

void modulate_p(integration_node& t, const tem::probe_8& xs, const internal_state& k) {
  element& el = *t.parent_fibre->mag;
  elementp& elp = *t.parent_fibre->magp;
  using N = num_forms::num<real_8>;
  N::local rest, mod;
  if (k.modulation) {
    if (!has_clock(el, xs)) return;
    modulation_factors(elp, el, xs.clock[el.slow_ac].hands, rest.v, mod.v);
  } else {
    N::set_value(rest.v, 0.0);
    N::set_value(mod.v, 0.0);
  }
  s_def_element::transfer_anbn(el, elp, std::nullopt, std::nullopt, &rest.v, &mod.v);
}

void track_modulation_r(const integration_node& t, tem::probe& xs, const internal_state& k) {
  turn_clocks(t, xs, k);
}
void track_modulation_p(const integration_node& t, tem::probe_8& xs, const internal_state& k) {
  turn_clocks(t, xs, k);
}

}  // namespace vok::vok_multiparticle
