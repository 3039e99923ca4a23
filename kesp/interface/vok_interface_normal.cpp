// Normal forms of kesp one-turn maps through the Taylor tracking library.

#include <array>
#include <span>
#include <string_view>

#include "kesp/interface/vok_interface_taylor.hpp"
#include "kesp/interface/vok_normal.hpp"
#include "kesp/interface/vok_normal_scope.hpp"
#include "sim_utils/misc/utilities_mod.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_conversions.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/normal_form/c_normal.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsalie_analysis_normal.hpp"
#include "vok/tracking/s_status.hpp"

namespace kesp {

namespace {

namespace ct = vok::c_tpsa;
namespace pt = vok::polymorphic_taylor;
namespace tl = vok::tpsalie;
namespace ta = vok::tpsalie_analysis;
namespace vss = vok::s_status;
using vok_normal_detail::kesp_units_scope;
using vok_normal_detail::real_8_map;

vss::internal_state map_state(bool rf_on) {
  return rf_on ? vss::default_k - vss::nocavity : vss::default_k + vss::nocavity;
}

// c_verbose off for the call, back on every exit.
struct c_verbose_off {
  bool saved = ct::c_verbose;
  c_verbose_off() { ct::c_verbose = false; }
  ~c_verbose_off() { ct::c_verbose = saved; }
  c_verbose_off(const c_verbose_off&) = delete;
  c_verbose_off& operator=(const c_verbose_off&) = delete;
};

using work_damap = vok_normal_detail::held<tl::damap, tl::allocmap, tl::killmap>;
using work_normalform = vok_normal_detail::held<ta::normalform, ta::allocnormal, ta::killnormal>;
using vok_normal_detail::work_c_normal_form;

std::span<const vok::tpsa::taylor> six(const tl::damap& m) {
  return std::span<const vok::tpsa::taylor>(m.component).subspan(1, 6);
}

std::span<const ct::c_taylor> six(const ct::c_damap& m) { return std::span<const ct::c_taylor>(m.v).subspan(1, 6); }

std::span<const ct::c_taylor> six(const ct::c_vector_field& f) {
  return std::span<const ct::c_taylor>(f.v).subspan(1, 6);
}

// A complex map's real part into a kesp map, through the real map layer.
void kesp_from_c_damap(std::array<taylor_struct, 6>& out, const ct::c_damap& a) {
  work_damap m;
  ct::equalc_map_cmap(m.x, a);
  kesp_taylors_equal_vok_taylors(out, six(m.x));
}

// A kesp map as a complex map, through the real map layer.
void c_map_of_kesp(ct::c_damap& out, const std::array<taylor_struct, 6>& t) {
  real_8_map y;
  work_damap dm;
  real_8_equal_kesp_taylor(y.x, t);
  pt::mapreal_8(dm.x, y.x);
  ct::equalc_cmap_map(out, dm.x);
}

}  // namespace

void normal_form_taylors(const std::array<taylor_struct, 6>& one_turn_taylor, bool rf_on,
                         std::array<taylor_struct, 6>* dhdj, std::array<taylor_struct, 6>* a_map,
                         std::array<taylor_struct, 6>* a_inverse) {
  const vss::internal_state state = map_state(rf_on);
  const kesp_units_scope scope(false);
  vss::s_init(state, vok_com.order_in_force, 0);
  real_8_map y;
  work_damap m;
  real_8_equal_kesp_taylor(y.x, one_turn_taylor);
  pt::mapreal_8(m.x, y.x);
  work_normalform nf;
  ta::normalmap(nf.x, m.x);
  if (dhdj) kesp_taylors_equal_vok_taylors(*dhdj, six(nf.x.dhdj));
  if (a_map) kesp_taylors_equal_vok_taylors(*a_map, six(nf.x.transformation));
  if (a_inverse) {
    tl::equalmap(m.x, tl::powmap(nf.x.transformation, -1));
    pt::real_8map(y.x, m.x);
    kesp_taylor_equal_real_8(*a_inverse, y.x);
  }
}

void normal_form_complex_taylors(const std::array<taylor_struct, 6>& one_turn_taylor, bool rf_on,
                                 std::array<complex_taylor_struct, 6>* f_field,
                                 std::array<complex_taylor_struct, 6>* l_map, std::array<taylor_struct, 6>* a_map,
                                 std::array<taylor_struct, 6>* a_inverse, std::optional<int> order) {
  const int m_order = sim_utils::integer_option(1, order);
  const vss::internal_state state = map_state(rf_on);
  const kesp_units_scope scope(false);
  const c_verbose_off quiet;
  vss::init_all(state, vok_com.order_in_force, 0);
  {
    ct::work_map mc;
    c_map_of_kesp(mc.m, one_turn_taylor);
    work_c_normal_form nf;
    ct::c_normal(mc.m, nf.x, false, m_order);
    if (f_field || l_map) {
      ct::work_map n, l;
      ct::work_field f;
      ct::c_equalmap(n.m, ct::c_concat(ct::c_concat(ct::from_phasor(-1), nf.x.normal_map), ct::from_phasor(1)));
      ct::c_factor_map(n.m, l.m, f.f, 1);
      ct::c_clean_vector_field(f.f, f.f, 1e-8);
      if (l_map) complex_taylors_equal_c_taylors(*l_map, six(l.m));
      if (f_field) complex_taylors_equal_c_taylors(*f_field, six(f.f));
    }
    if (a_map) kesp_from_c_damap(*a_map, nf.x.total_transform);
    if (a_inverse) {
      ct::work_map ai;
      ct::c_equalmap(ai.m, ct::powmap(nf.x.total_transform, -1));
      kesp_from_c_damap(*a_inverse, ai.m);
    }
  }
  vok::precision_constants::use_complex_in_vok = false;
}

void normal_form_rd_terms(vok_normal_form_struct& normal_form, bool rf_on, std::optional<int>) {
  const vss::internal_state state = map_state(rf_on);
  const kesp_units_scope scope(false);
  const c_verbose_off quiet;
  vss::init_all(state, vok_com.order_in_force, 0);
  ct::work_map m, a, n, r;
  c_map_of_kesp(m.m, normal_form.one_turn_map);
  work_c_normal_form nf;
  ct::c_normal(m.m, nf.x, false);
  ct::c_fast_canonise(nf.x.total_transform, a.m);
  ct::c_equalmap(n.m, ct::c_concat(ct::c_concat(ct::powmap(a.m, -1), m.m), a.m));
  ct::c_equalmap(r.m, ct::getordermap(n.m, 1));
  ct::c_equalmap(n.m, ct::c_concat(ct::powmap(r.m, -1), n.m));
  ct::work_field f;
  ct::c_equalvec(f.f, ct::c_logf(n.m));
  ct::work_taylor h, c;
  ct::equal(h.t, ct::getpb(&f.f));
  ct::equal(h.t, ct::c_trxtaylor(h.t, ct::from_phasor()));
  for (resonance_term_struct& t : normal_form.rd_term.v) {
    if (t.term_id.find_first_not_of(' ') == std::string::npos) continue;
    ct::equal(c.t, ct::getcharnd2(h.t, std::string_view(t.term_id).substr(0, 6)));
    t.c_val = ct::getintmat(c.t, 0);
  }
}

}  // namespace kesp
