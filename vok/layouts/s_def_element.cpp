#include "vok/layouts/s_def_element.hpp"

#include <string>
#include <type_traits>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"

namespace vok::s_def_element {

namespace pt = vok::polymorphic_taylor;

namespace {

template <class E>
constexpr bool polymorphic_form = std::is_same_v<E, elementp>;

// A fresh value: 0 for a real, a set-up real_8 holding v otherwise.
void set_value(double& x, double v) { x = v; }
void set_value(pt::real_8& x, double v) {
  pt::a_opt(x);
  pt::dequaldacon(x, v);
}

void kill_value(double&) {}
void kill_value(pt::real_8& x) { pt::k_opt(x); }

template <class V>
void release(std::optional<V>& x) {
  if (x) kill_value(*x);
  x.reset();
}

template <class V>
void release(sim_utils::bounded_array<V>& a) {
  for (V& x : a.v) kill_value(x);
  a = sim_utils::bounded_array<V>{};
}

template <class V>
void fill(sim_utils::bounded_array<V>& a, std::initializer_list<double> values) {
  release(a);
  a.lb = 1;
  a.v.resize(values.size());
  a.allocated = true;
  std::size_t k = 0;
  for (double v : values) set_value(a.v[k++], v);
}

template <class V>
void fill_zeros(sim_utils::bounded_array<V>& a, int n) {
  release(a);
  a.lb = 1;
  a.v.resize(static_cast<std::size_t>(n));
  a.allocated = true;
  for (V& x : a.v) set_value(x, 0.0);
}

template <class E>
void release_kinds(E& el) {
  // each slot runs the release its maker installed, exactly once
  el.d0.reset();
  el.k2.reset();
  el.k3.reset();
  el.c4.reset();
  el.s5.reset();
  el.t6.reset();
  el.t7.reset();
  el.s8.reset();
  el.s9.reset();
  el.mr10.reset();
  el.mon14.reset();
  el.sep15.reset();
  el.k16.reset();
  el.enge17.reset();
  el.rcol18.reset();
  el.ecol19.reset();
  el.cav21.reset();
  el.he22.reset();
  el.sdr.reset();
  el.wi.reset();
  el.pa.reset();
  el.tov.reset();
  el.ramp.reset();
}

void release_trees(sim_utils::bounded_array<tree_element_module::tree_element>& t) {
  tree_element_module::kill_tree_n(t.v);
  t = sim_utils::bounded_array<tree_element_module::tree_element>{};
}

template <class E>
void zero_anbn(E& el, int n, const char* routine) {
  if (n <= 0) return;
  if (!el.p) {
    record_io::write_record(record_io::stdout_unit,
                            record_io::list_directed_line({std::string(routine) + ": the magnet has no chart"}));
    return;
  }
  el.p->nmul = n;
  fill_zeros(el.an, n);
  fill_zeros(el.bn, n);
}

template <class E>
void release_element(E& el) {
  release_kinds(el);
  release_trees(el.forward);
  release_trees(el.backward);
  s_status::dealloc_p(el.p);
  kill_value(el.l);
  kill_value(el.h1);
  kill_value(el.h2);
  kill_value(el.va);
  kill_value(el.vs);
  el.l = {};
  el.h1 = {};
  el.h2 = {};
  el.va = {};
  el.vs = {};
  for (auto* a : {&el.an, &el.bn, &el.fint, &el.hgap, &el.an_ac, &el.bn_ac, &el.an_rest, &el.bn_rest}) release(*a);
  for (auto* x : {&el.volt, &el.freq, &el.phas, &el.ac_offset, &el.ac_base_amp, &el.ac_phase, &el.ac_amp, &el.b_sol})
    release(*x);
  el.delta_e.reset();
  el.thin.reset();
  el.kind = 0;
  el.electric = false;
  el.name.clear();
  el.vorname.clear();
  el.slow_ac = 0;
  el.mis = false;
  el.usef = el.useb = el.skipvokf = el.skipvokb = el.do1f = el.do1b = false;
  el.parent_fibre = nullptr;
  if constexpr (polymorphic_form<E>) {
    el.knob = false;
  } else {
    el.lag.reset();
    el.siamese_frame.reset();
    el.girder_frame.reset();
    el.doko.clear();
    el.siamese = nullptr;
    el.girders = nullptr;
    el.recut = true;
    el.even = false;
    el.filef.clear();
    el.fileb.clear();
    el.taper_energy = 0;
  }
}

template <class E>
void zero_element(E& el, int code, const char* anbn_routine) {
  if (code < -1) return;
  // whatever the record holds goes before it is made (again)
  release_element(el);
  if (code == -1) return;
  s_status::alloc_p(el.p);
  el.kind = 0;
  el.name.clear();
  el.vorname.clear();
  el.electric = s_def_kind::solve_electric;
  el.usef = el.useb = el.skipvokf = el.skipvokb = el.do1f = el.do1b = false;
  set_value(el.l, 0.0);
  el.mis = false;
  if constexpr (polymorphic_form<E>) {
    el.knob = false;
  } else {
    el.recut = true;
    el.even = false;
    el.filef.clear();
    el.fileb.clear();
    el.taper_energy = 0;
  }
  zero_anbn(el, code, anbn_routine);
  fill(el.fint, {0.5, 0.5});
  fill(el.hgap, {0.0, 0.0});
  set_value(el.h1, 0.0);
  set_value(el.h2, 0.0);
  set_value(el.va, 0.0);
  set_value(el.vs, 0.0);
  el.slow_ac = 0;
}

template <class E>
void null_links(E& el) {
  el.parent_fibre = nullptr;
  if constexpr (!polymorphic_form<E>) {
    el.doko.clear();
    el.siamese = nullptr;
    el.girders = nullptr;
  }
}

}  // namespace

void zero_el(element& el, int code) { zero_element(el, code, "zero_anbn_r"); }
void zero_elp(elementp& el, int code) { zero_element(el, code, "zero_anbn_p"); }
void zero_anbn_r(element& el, int n) { zero_anbn(el, n, "zero_anbn_r"); }
void zero_anbn_p(elementp& el, int n) { zero_anbn(el, n, "zero_anbn_p"); }
void null_el(element& el) { null_links(el); }
void null_elp(elementp& el) { null_links(el); }

}  // namespace vok::s_def_element
