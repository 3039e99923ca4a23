// Walks of a probe over node ranges, fibre ranges and fibre positions.

#include <array>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/layouts/vok_multiparticle_survey.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/layouts/vok_spin_impl.hpp"

namespace vok::vok_spin {

namespace {

namespace pc = precision_constants;
namespace tem = tree_element_module;
using detail::forms;

void refuse(std::string_view text) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({text}));
}

template <class T>
struct walk_forms;
template <>
struct walk_forms<double> {
  static void fibre_based(probe& p, const internal_state& k, fibre& f1, fibre* f2) {
    s_tracking::track_fibre_based_r(p.orbit, k, f1, f2);
  }
  static void by_fibres(layout& r, std::array<double, 6>& x, int i1, int i2, const internal_state& k) {
    s_tracking::track_layout_flag_r(r, x, i1, i2, k);
  }
  static constexpr std::string_view spin12_x = " track_layout_flag_spin12r_x: no start position, nothing tracked";
  static void make(probe& p, const std::array<double, 6>& x) { tem::equal_probe_real6(p, x); }
  static void give_back(probe& p, std::array<double, 6>& x) { x = p.orbit; }
};
template <>
struct walk_forms<real_8> {
  static void fibre_based(probe_8& p, const internal_state& k, fibre& f1, fibre* f2) {
    s_tracking::track_fibre_based_p(p.orbit, k, f1, f2);
  }
  static void by_fibres(layout& r, std::array<real_8, 6>& x, int i1, int i2, const internal_state& k) {
    s_tracking::track_layout_flag_p(r, x, i1, i2, k);
  }
  static constexpr std::string_view spin12_x = " track_layout_flag_spin12p_x: no start position, nothing tracked";
  static void make(probe_8& p, const std::array<real_8, 6>& x) {
    tem::alloc_probe_8(p);
    tem::real_8real_8(p.orbit, x);
  }
  static void give_back(probe_8& p, std::array<real_8, 6>& x) {
    tem::real_8real_8(x, p.orbit);
    tem::kill_probe_8(p);
  }
};

// The reference velocity of the kesp units at node c: before c when the walk
// enters or stops there (at a fibre's first node the one arriving at the
// fibre, ahead of its entrance energy patch), after c when c is the last
// node walked.
double kesp_units_beta(const integration_node& c, bool before) {
  const fibre& f = *c.parent_fibre;
  if (!before) return detail::conversion_beta(f, 5);
  return f.first_node == &c ? s_fibre_bundle::arriving_beta0(f) : *f.beta0;
}

template <class T>
void step(integration_node& c, typename forms<T>::probe_t& p, const internal_state& k) {
  detail::probe_step<T>(c, p, k);
}

template <class T>
void t12(typename forms<T>::probe_t& p, const internal_state& k, fibre* fi1, fibre* fi2, integration_node* ki1,
         integration_node* ki2) {
  p.lost = false;
  if (fi1 == nullptr && ki1 == nullptr) {
    refuse(" track_node_layout_flag_pr_t12: no start fibre or start node, nothing tracked");
    return;
  }
  integration_node* c = fi1 ? fi1->first_node : ki1;
  integration_node* e = fi2 ? fi2->first_node : ki2;
  if (c == nullptr) {
    refuse(" track_node_layout_flag_pr_t12: the start fibre has no node layout, nothing tracked");
    return;
  }
  integration_node* last = nullptr;
  const bool no_end = fi2 == nullptr && ki2 == nullptr;
  if (no_end) {
    const layout* r = c->parent_fibre->parent_layout;
    last = (r && r->closed.value_or(false)) ? c->previous : (r && r->nodes ? r->nodes->end : nullptr);
  }
  if (ki1 == nullptr && ki2 == nullptr && !full_way && !k.full_way) {
    walk_forms<T>::fibre_based(p, k, *fi1, fi2);
    // a loss on this route shows in the probe as well
    p.lost = !pc::check_stable;
    pc::stable_da = true;
    return;
  }
  const bool around = vok_multiparticle::use_kesp_units && !vok_multiparticle::inside_kesp;
  if (around) forms<T>::to_vok(p, kesp_units_beta(*c, true), k.time);
  [[maybe_unused]] std::conditional_t<std::is_same_v<T, double>, omega_memo_scope, std::monostate> memo;
  // a stop that never comes ends the walk at the end of a line
  while (c != nullptr && c != e && c != last) {
    step<T>(*c, p, k);
    if (!pc::check_stable) break;
    c = c->next;
  }
  if (last != nullptr && c == last && pc::check_stable) step<T>(*last, p, k);
  if (around) {
    if (c) forms<T>::to_kesp(p, kesp_units_beta(*c, true), k.time);
    else if (p.last_node) forms<T>::to_kesp(p, kesp_units_beta(*p.last_node, false), k.time);
  }
  pc::stable_da = true;
}

template <class T>
void s12(layout& r, typename forms<T>::probe_t& p, const internal_state& k, int i1, int i2) {
  p.lost = false;
  if (r.nodes == nullptr) {
    refuse(" track_node_layout_flag_pr_s12: the layout has no node layout, nothing tracked");
    return;
  }
  const int n = r.nodes->n.value_or(0);
  integration_node* c = nullptr;
  s_fibre_bundle::move_to_integration_node(*r.nodes, c, i1);
  const int j = i2 < i1 ? i2 + n : i2;
  const bool around = vok_multiparticle::use_kesp_units && !vok_multiparticle::inside_kesp;
  if (around && c) forms<T>::to_vok(p, kesp_units_beta(*c, true), k.time);
  integration_node* at = c;
  for (int i = i1; i < j && c != nullptr; ++i) {
    step<T>(*c, p, k);
    if (!pc::check_stable) break;
    c = c->next;
    at = c;
  }
  if (around && at) forms<T>::to_kesp(p, kesp_units_beta(*at, true), k.time);
  pc::stable_da = true;
}

// Node index of fibre position i: several turns past n.
int node_index_of(layout& r, int i) {
  fibre* f = nullptr;
  s_fibre_bundle::move_to_p(r, f, i);
  int a = f->first_node->pos;
  const int n = r.n.value_or(0);
  if (i > n) a += ((i - 1) / n) * r.nodes->n.value_or(0);
  return a;
}

template <class T>
void probe_spin12(layout& r, typename forms<T>::probe_t& p, const internal_state& k, std::optional<int> fi1,
                  std::optional<int> fi2, std::optional<int> ki1, std::optional<int> ki2) {
  if (r.nodes == nullptr) vok_multiparticle::make_node_layout(r);
  int a = ki1.value_or(0);
  int b = ki2.value_or(0);
  if (fi1) a = node_index_of(r, *fi1);
  if (fi2) b = node_index_of(r, *fi2);
  const int nn = r.nodes->n.value_or(0);
  if (b == 0) b = r.closed.value_or(false) ? a + nn : nn + 1;
  if (a == b && fi2.value_or(0) > fi1.value_or(0)) b = a + nn;
  s12<T>(r, p, k, a, b);
}

template <class T>
void spin12_x(layout& r, std::array<T, 6>& x, const internal_state& k, std::optional<int> fi1,
              std::optional<int> fi2, std::optional<int> ki1, std::optional<int> ki2) {
  if (!ki1 && !ki2 && !full_way && !k.full_way) {
    if (!fi1) {
      refuse(walk_forms<T>::spin12_x);
      return;
    }
    const int n = r.n.value_or(0);
    int i2 = fi2.value_or(*fi1 + n);
    if (i2 < *fi1) i2 += n;
    walk_forms<T>::by_fibres(r, x, *fi1, i2, k);
    return;
  }
  if (r.nodes == nullptr) vok_multiparticle::make_node_layout(r);
  typename forms<T>::probe_t p;
  walk_forms<T>::make(p, x);
  probe_spin12<T>(r, p, k, fi1, fi2, ki1, ki2);
  walk_forms<T>::give_back(p, x);
}

template <class T>
void spint12_x(std::array<T, 6>& x, const internal_state& k, fibre* fi1, fibre* fi2, integration_node* ki1,
               integration_node* ki2) {
  typename forms<T>::probe_t p;
  walk_forms<T>::make(p, x);
  t12<T>(p, k, fi1, fi2, ki1, ki2);
  walk_forms<T>::give_back(p, x);
}

}  // namespace

void track_node_layout_flag_pr_t12_r(probe& p, const internal_state& k, fibre* fi1, fibre* fi2,
                                     integration_node* ki1, integration_node* ki2) {
  t12<double>(p, k, fi1, fi2, ki1, ki2);
}
void track_node_layout_flag_pr_t12_p(probe_8& p, const internal_state& k, fibre* fi1, fibre* fi2,
                                     integration_node* ki1, integration_node* ki2) {
  t12<real_8>(p, k, fi1, fi2, ki1, ki2);
}
void track_node_layout_flag_pr_s12_r(layout& r, probe& p, const internal_state& k, int i1, int i2) {
  s12<double>(r, p, k, i1, i2);
}
void track_node_layout_flag_pr_s12_p(layout& r, probe_8& p, const internal_state& k, int i1, int i2) {
  s12<real_8>(r, p, k, i1, i2);
}

void track_node_layout_flag_spinr_x(integration_node& c, std::array<double, 6>& x, const internal_state& k) {
  probe p;
  tree_element_module::equal_probe_real6(p, x);
  track_node_flag_probe_r(c, p, k);
  x = p.orbit;
}
void track_node_layout_flag_spinp_x(integration_node& c, std::array<real_8, 6>& x, const internal_state& k) {
  probe_8 p;
  tree_element_module::alloc_probe_8(p, 0);
  tree_element_module::real_8real_8(p.orbit, x);
  track_node_flag_probe_p(c, p, k);
  tree_element_module::real_8real_8(x, p.orbit);
  tree_element_module::kill_probe_8(p);
}

void track_node_layout_flag_spin_v(integration_node& c, vok_multiparticle::three_d_info& v,
                                   const internal_state& k, std::optional<bool> reference) {
  if (!pc::check_stable) return;
  if (!c.a || !c.ent || !c.b || !c.exi) {
    vok_multiparticle::fill_survey_data_in_node_layout(*c.parent_fibre->parent_layout);
    record_io::write_record(record_io::stdout_unit,
                            record_io::list_directed_line({" SURVEY DONE FOR THIN LAYOUT IN TRACK_NODE_LAYOUT_FLAG_spin_v "}));
  }
  const bool with_ref = reference.value_or(false);
  probe p;
  tem::equal_probe_real6(p, v.ray);
  probe r;
  if (!with_ref) tem::equal_probe_real6(r, v.reference_ray);
  const std::array<double, 6> x0 = v.ray;
  const std::array<double, 6> ref0 =
      with_ref ? std::array<double, 6>{c.ref[1], 0, c.ref[2], 0, 0, 0} : v.reference_ray;
  track_node_flag_probe_r(c, p, k);
  if (!with_ref && pc::check_stable) track_node_flag_probe_r(c, r, k);
  v.ray_lost = p.lost;
  if (with_ref) {
    v.reference_ray = {c.ref[3], 0, c.ref[4], 0, 0, 0};
    v.reference_lost = false;
  } else {
    v.reference_ray = r.orbit;
    v.reference_lost = r.lost;
  }
  v.ray = p.orbit;
  if (v.ray_lost || v.reference_lost) return;
  const double m = v.draw_scale == 0 ? 1.0 : v.draw_scale;
  const double xa = ref0[0] + m * (x0[0] - ref0[0]);
  const double ya = ref0[2] + m * (x0[2] - ref0[2]);
  const double xb = v.reference_ray[0] + m * (v.ray[0] - v.reference_ray[0]);
  const double yb = v.reference_ray[2] + m * (v.ray[2] - v.reference_ray[2]);
  for (int i = 0; i < 3; ++i) {
    v.entrance_point[i] = (*c.a)[i] + xa * (*c.ent)[0][i] + ya * (*c.ent)[1][i];
    v.exit_point[i] = (*c.b)[i] + xb * (*c.exi)[0][i] + yb * (*c.exi)[1][i];
  }
  const fibre& f = *c.parent_fibre;
  const integration_node& w = *f.first_node->next->next;
  v.body_a = *w.a;
  v.body_b = *w.b;
  v.body_ent = *w.ent;
  v.body_exi = *w.exi;
  v.node_b = *c.b;
  v.node_exi = *c.exi;
  if (w.previous->node_case != 1) vok_stop("", 201);
  if (f.last_node->previous->previous->next->node_case != 2) vok_stop("", 202);
}

void track_layout_flag_spint12r_x(std::array<double, 6>& x, const internal_state& k, fibre* fi1, fibre* fi2,
                                  integration_node* ki1, integration_node* ki2) {
  spint12_x<double>(x, k, fi1, fi2, ki1, ki2);
}
void track_layout_flag_spint12p_x(std::array<real_8, 6>& x, const internal_state& k, fibre* fi1, fibre* fi2,
                                  integration_node* ki1, integration_node* ki2) {
  spint12_x<real_8>(x, k, fi1, fi2, ki1, ki2);
}

void track_layout_flag_probe_spin12r(layout& r, probe& p, const internal_state& k, std::optional<int> fi1,
                                     std::optional<int> fi2, std::optional<int> ki1, std::optional<int> ki2) {
  probe_spin12<double>(r, p, k, fi1, fi2, ki1, ki2);
}
void track_layout_flag_probe_spin12p(layout& r, probe_8& p, const internal_state& k, std::optional<int> fi1,
                                     std::optional<int> fi2, std::optional<int> ki1, std::optional<int> ki2) {
  probe_spin12<real_8>(r, p, k, fi1, fi2, ki1, ki2);
}

void track_layout_flag_spin12r_x(layout& r, std::array<double, 6>& x, const internal_state& k,
                                 std::optional<int> fi1, std::optional<int> fi2, std::optional<int> ki1,
                                 std::optional<int> ki2) {
  spin12_x<double>(r, x, k, fi1, fi2, ki1, ki2);
}
void track_layout_flag_spin12p_x(layout& r, std::array<real_8, 6>& x, const internal_state& k,
                                 std::optional<int> fi1, std::optional<int> fi2, std::optional<int> ki1,
                                 std::optional<int> ki2) {
  spin12_x<real_8>(r, x, k, fi1, fi2, ki1, ki2);
}

void track_fill_ref(layout& r, const std::array<double, 6>& x0, int fi1, const internal_state& k) {
  if (!r.closed.value_or(false)) {
    refuse(" track_fill_ref: an open line has no ring of nodes, nothing filled");
    return;
  }
  if (r.nodes == nullptr) vok_multiparticle::make_node_layout(r);
  std::array<double, 6> x = x0;
  fibre* f = nullptr;
  s_fibre_bundle::move_to_p(r, f, fi1);
  const int a0 = f->first_node->pos;
  record_io::write_record(record_io::stdout_unit,
                          record_io::list_directed_line({" Fibre ", fi1, f->mag->name}));
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({" Node ", a0}));
  integration_node* q = f->first_node;
  const int nn = r.nodes->n.value_or(0);
  for (int a = a0; a <= a0 + nn; ++a) {
    q->ref[1] = x[0];
    q->ref[2] = x[2];
    track_layout_flag_spin12r_x(r, x, k, std::nullopt, std::nullopt, a, a + 1);
    q->ref[3] = x[0];
    q->ref[4] = x[2];
    q = q->next;
  }
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({" done "}));
}

}  // namespace vok::vok_spin
