// Deep copies of a magnet: real into real, real into polymorphic and
// polymorphic back into real, written once over the forms.

#include <span>

#include "vok/integrators/s_def_kind_ramp.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_def_element_forms.hpp"
#include "vok/layouts/s_def_element_kinds.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok::s_def_element {

namespace {

// A copied parameter is a plain real, whatever it was before (a knob too).
void put(double& x, double v) { x = v; }
void put(polymorphic_taylor::real_8& x, double v) {
  if (x.kind != 1) {
    polymorphic_taylor::k_opt(x);
    polymorphic_taylor::a_opt(x);
  }
  polymorphic_taylor::dequaldacon(x, v);
}

template <class T, class S>
void copy_present(std::optional<T>& t, const std::optional<S>& s) {
  if (!s) return;
  if (!t) forms::make(t.emplace());
  put(*t, forms::value(*s));
}

// Arrays of the source's n entries; the target's go first when its own
// count differs and is not 0.
template <class T, class S>
void copy_array(sim_utils::bounded_array<T>& t, const sim_utils::bounded_array<S>& s, int target_nmul, int n) {
  if (target_nmul != n && target_nmul != 0) forms::release_array(t);
  if (!t.allocated) {
    t.lb = 1;
    t.allocated = true;
    t.v.resize(static_cast<std::size_t>(n));
    for (T& x : t.v) forms::make(x);
  }
  for (int i = 1; i <= n; ++i) put(t(i), forms::value(s(i)));
}

void copy_trees(sim_utils::bounded_array<tree_element_module::tree_element>& t,
                const sim_utils::bounded_array<tree_element_module::tree_element>& s) {
  if (!s.allocated) return;
  if (t.allocated) tree_element_module::kill_tree_n(t.v);
  t = {};
  t.allocated = true;
  t.v.resize(s.v.size());
  for (std::size_t k = 0; k < s.v.size(); ++k)
    tree_element_module::alloc_tree(t.v[k], s.v[k].entry_count, s.v[k].series_count);
  tree_element_module::copy_tree_n(s.v, t.v);
}

// The cavity and field parameters a kind keeps in the record, made in the
// target when missing.
template <class Et, class Es>
void copy_kind_parameters(Et& b, const Es& a) {
  switch (a.kind) {
    case 33:
    case 35:
      copy_present(b.b_sol, a.b_sol);
      break;
    case 34:
    case 51:
      copy_present(b.volt, a.volt);
      copy_present(b.freq, a.freq);
      copy_present(b.phas, a.phas);
      if (a.delta_e) b.delta_e = *a.delta_e;
      if (a.thin) b.thin = *a.thin;
      if constexpr (!std::is_same_v<Et, elementp> && !std::is_same_v<Es, elementp>) {
        if (a.lag) b.lag = *a.lag;
      }
      break;
    case 45:
      copy_present(b.volt, a.volt);
      copy_present(b.phas, a.phas);
      break;
    case 52:
      copy_present(b.freq, a.freq);
      copy_present(b.phas, a.phas);
      break;
    default:
      break;
  }
}

// Steps shared by the three copies; the polymorphic-to-real copy keeps the
// target's name, and only a real-to-real copy takes the real form's own
// switches and file names.
template <class Et, class Es>
void copy_magnet(Et& b, const Es& a) {
  constexpr bool real_to_real = std::is_same_v<Et, element> && std::is_same_v<Es, element>;
  if constexpr (!std::is_same_v<Et, element> || real_to_real) b.name = a.name;
  b.vorname = a.vorname;
  b.electric = a.electric;
  b.kind = a.kind;
  put(b.l, forms::value(a.l));
  for (int i = 1; i <= 2; ++i) {
    put(b.fint(i), forms::value(a.fint(i)));
    put(b.hgap(i), forms::value(a.hgap(i)));
  }
  put(b.h1, forms::value(a.h1));
  put(b.h2, forms::value(a.h2));
  put(b.va, forms::value(a.va));
  put(b.vs, forms::value(a.vs));
  b.slow_ac = a.slow_ac;
  if constexpr (real_to_real) {
    b.recut = a.recut;
    b.even = a.even;
    b.filef = a.filef;
    b.fileb = a.fileb;
    b.taper_energy = a.taper_energy;
    // the faces put on from outside go with the magnet they replace the faces of
    b.face = a.face;
    b.spin_mirrored = a.spin_mirrored;
  }
  copy_present(b.ac_base_amp, a.ac_base_amp);
  copy_present(b.ac_phase, a.ac_phase);
  copy_present(b.ac_offset, a.ac_offset);
  // read from both forms by the modulation: carried over when present
  copy_present(b.ac_amp, a.ac_amp);
  const int n = a.p->nmul;
  const int target_nmul = b.p->nmul;
  if (a.an_ac.allocated && n > 0) {
    copy_array(b.an_ac, a.an_ac, target_nmul, n);
    copy_array(b.bn_ac, a.bn_ac, target_nmul, n);
    copy_array(b.an_rest, a.an_rest, target_nmul, n);
    copy_array(b.bn_rest, a.bn_rest, target_nmul, n);
  }
  if (n > 0) {
    copy_array(b.an, a.an, target_nmul, n);
    copy_array(b.bn, a.bn, target_nmul, n);
  }
  s_status::equal_p(*b.p, *a.p);
  b.mis = a.mis;
  copy_kind_parameters(b, a);
  const bool no_object = a.kind == 30 || a.kind == 53 || a.kind == 54 || a.kind < 30 || a.kind > 58;
  const bool untouched = a.kind == 47 && std::is_same_v<Et, elementp>;
  if (!no_object && !untouched) kinds::copy_kind_object(b, a);
  // the ramp: a target without its record is given one rather than refused
  if (a.ramp) {
    if (!b.ramp) b.ramp = s_def_kind::new_ramping();
    s_def_kind::copy_ramping(*a.ramp, *b.ramp);
  }
  copy_trees(b.backward, a.backward);
  copy_trees(b.forward, a.forward);
  b.usef = a.usef;
  b.useb = a.useb;
  b.skipvokf = a.skipvokf;
  b.skipvokb = a.skipvokb;
  b.do1f = a.do1f;
  b.do1b = a.do1b;
}

}  // namespace

void copy_el_el(element& b, const element& a) { copy_magnet(b, a); }
void cop_el_el(const element& a, element& b) { copy_el_el(b, a); }
void copy_el_elp(elementp& b, const element& a) { copy_magnet(b, a); }
void cop_el_elp(const element& a, elementp& b) { copy_el_elp(b, a); }
void copy_elp_el(element& b, const elementp& a) { copy_magnet(b, a); }
void cop_elp_el(const elementp& a, element& b) { copy_elp_el(b, a); }

}  // namespace vok::s_def_element
