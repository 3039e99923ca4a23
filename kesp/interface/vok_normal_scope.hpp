#pragma once
// Work records of the bridge's one-turn and normal-form routines: the unit
// switches and the package restart on every exit, and a real_8 map.

#include <array>

#include "kesp/modules/kesp_struct.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/layouts/vok_multiparticle_units.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/tracking/s_status.hpp"

namespace kesp::vok_normal_detail {

// ndpt_kesp 1 (and use_kesp_units with units) for a call; on exit both off
// and the packages back at the default state and the order in force, after
// the work records declared later are released.
struct kesp_units_scope {
  bool units;
  explicit kesp_units_scope(bool with_units) : units(with_units) {
    if (units) vok::vok_multiparticle::use_kesp_units = true;
    vok::precision_constants::ndpt_kesp = 1;
  }
  ~kesp_units_scope() {
    if (units) vok::vok_multiparticle::use_kesp_units = false;
    vok::precision_constants::ndpt_kesp = 0;
    vok::s_status::s_init(vok::s_status::default_k, vok_com.order_in_force, 0);
  }
  kesp_units_scope(const kesp_units_scope&) = delete;
  kesp_units_scope& operator=(const kesp_units_scope&) = delete;
};

struct real_8_map {
  std::array<vok::polymorphic_taylor::real_8, 6> x{};
  real_8_map() { vok::polymorphic_taylor::allocpolyn(x); }
  ~real_8_map() { vok::polymorphic_taylor::resetpolyn0(x); }
  real_8_map(const real_8_map&) = delete;
  real_8_map& operator=(const real_8_map&) = delete;
};

// A vok record set up on construction and released on every exit.
template <class T, void (*Alloc)(T&), void (*Kill)(T&)>
struct held {
  T x{};
  held() { Alloc(x); }
  ~held() { Kill(x); }
  held(const held&) = delete;
  held& operator=(const held&) = delete;
};

using work_c_normal_form =
    held<vok::c_tpsa::c_normal_form, vok::c_tpsa::alloc_c_normal_form, vok::c_tpsa::kill_c_normal_form>;

}  // namespace kesp::vok_normal_detail
