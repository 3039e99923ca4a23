#pragma once
// What the probe and the probe_8 forms of the spin routines do differently:
// the magnet they read, the kind calls they make and the scale knobs.

#include <array>

#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/integrators/s_def_kind_fringe.hpp"
#include "vok/integrators/s_def_kind_helical.hpp"
#include "vok/integrators/s_def_kind_pancake.hpp"
#include "vok/integrators/s_def_kind_tovin.hpp"
#include "vok/integrators/s_def_kind_work.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/tracking/s_num.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::vok_spin {

// Work arrays: plain on doubles, made ready and released on real_8.
template <class T, std::size_t n>
using spin_work = s_def_kind::workn<T, n>;

// Where a wiggler's field is read while the spin turns at a kick of the
// orbit's step: the kick's own z, not the step's start.
template <class T>
inline thread_local const T* kick_z = nullptr;

template <class T>
struct spin_traits;

template <>
struct spin_traits<double> {
  using el_t = element;
  static element& mag(fibre& f) { return *f.mag; }
  static void getnewb(const s_def_kind::coefs<double>& an, const s_def_kind::coefs<double>& bn, double bz, int nmul,
                      std::array<double, 3>& b, const std::array<double, 6>& x) {
    s_def_kind::getnewbr(an, bn, bz, nmul, b, x);
  }
  static void getelectric(const MORLAN& el, std::array<double, 3>& e, double& phi,
                          std::array<double, 3>& b, double& vm, const std::array<double, 6>& x) {
    s_def_kind::getelectricr(el, e, phi, b, vm, x);
  }
  static void getmagnetic(const MORLAN& el, std::array<double, 3>& b, const std::array<double, 6>& x) {
    s_def_kind::getmagneticr(el, b, x);
  }
  static void akesp_trans(const CAV4& el, double z, const std::array<double, 6>& x,
                          const s_status::internal_state& k, std::array<double, 3>& a, std::array<double, 3>& ad,
                          std::array<double, 3>* b, std::array<double, 3>* e) {
    s_def_kind::akesp_transr(el, z, x, k, a, ad, b, e);
  }
  static void cav_trav(const CAV_TRAV& el, int pos, const std::array<double, 6>& x,
                       const s_status::internal_state& k, std::array<double, 3>& b, std::array<double, 3>& e) {
    double z = 0;
    std::array<double, 3> a{}, ad{};
    s_def_kind::get_z_cavr(el, pos, z);
    s_def_kind::a_transr(el, z, x, k, a, ad, &b, &e);
  }
  static void helical(const HELICAL_DIPOLE& el, const std::array<double, 6>& x, double z, std::array<double, 3>* b,
                      std::array<double, 3>* a) {
    s_def_kind::compute_f4gr(el, x, z, s_def_kind::he_field<double>{.b = b, .a = a});
  }
  static void get_z_wi(const nebro& o, int pos, double& z) {
    if (const double* at = kick_z<double>) {
      z = *at;
      return;
    }
    nebro_wiggler::get_z_wir(o, pos, z);
  }
  static void b_field(const nebro& o, double z, const std::array<double, 6>& x, std::array<double, 3>& b) {
    nebro_wiggler::b_fieldr(o, z, x, b);
  }
  static void wiggler_a(const nebro& o, double z, const std::array<double, 6>& x, double& ax, double& ay) {
    double g = 0;
    nebro_wiggler::compx_r(o, z, x, ax, g);
    nebro_wiggler::compy_r(o, z, x, ay, g);
  }
  static void get_z_ab(const tovin& el, int pos, double& z) { s_def_kind::get_z_abr(el, pos, z); }
  static void b_e_field(const tovin& el, const std::array<double, 6>& x, double z,
                        const s_def_kind::tovin_field<double>& out) {
    s_def_kind::b_e_fieldr(el, x, z, out);
  }
  static void track_tree(const tree_element_module::tree_element& t, std::span<double> x) {
    tree_element_module::track_tree_g(t, x);
  }
  // The real forms read the knobs' values; a scale never set up counts as 1.
  static void spin_scale(double& s) {
    s = s_extend_poly::a_spin_scale.kind == 0 ? 1.0 : num_forms::num<polymorphic_taylor::real_8>::constant(
                                                          s_extend_poly::a_spin_scale);
  }
  static void edm_scale(double& s) { s = precision_constants::e_muon; }
};

template <>
struct spin_traits<polymorphic_taylor::real_8> {
  using real_8 = polymorphic_taylor::real_8;
  using el_t = elementp;
  static elementp& mag(fibre& f) { return *f.magp; }
  static void getnewb(const s_def_kind::coefs<real_8>& an, const s_def_kind::coefs<real_8>& bn, const real_8& bz,
                      int nmul, std::array<real_8, 3>& b, const std::array<real_8, 6>& x) {
    s_def_kind::getnewbp(an, bn, bz, nmul, b, x);
  }
  static void getelectric(const MORLANP& el, std::array<real_8, 3>& e, real_8& phi,
                          std::array<real_8, 3>& b, real_8& vm, const std::array<real_8, 6>& x) {
    s_def_kind::getelectricp(el, e, phi, b, vm, x);
  }
  static void getmagnetic(const MORLANP& el, std::array<real_8, 3>& b, const std::array<real_8, 6>& x) {
    s_def_kind::getmagneticp(el, b, x);
  }
  static void akesp_trans(const CAV4P& el, const real_8& z, const std::array<real_8, 6>& x,
                          const s_status::internal_state& k, std::array<real_8, 3>& a, std::array<real_8, 3>& ad,
                          std::array<real_8, 3>* b, std::array<real_8, 3>* e) {
    s_def_kind::akesp_transp(el, z, x, k, a, ad, b, e);
  }
  static void cav_trav(const CAV_TRAVP& el, int pos, const std::array<real_8, 6>& x,
                       const s_status::internal_state& k, std::array<real_8, 3>& b, std::array<real_8, 3>& e) {
    s_def_kind::workn<real_8, 1> z;
    s_def_kind::workn<real_8, 3> a, ad;
    s_def_kind::get_z_cavp(el, pos, z.v[0]);
    s_def_kind::a_transp(el, z.v[0], x, k, a.v, ad.v, &b, &e);
  }
  static void helical(const HELICAL_DIPOLEP& el, const std::array<real_8, 6>& x, const real_8& z,
                      std::array<real_8, 3>* b, std::array<real_8, 3>* a) {
    s_def_kind::compute_f4gp(el, x, z, s_def_kind::he_field<real_8>{.b = b, .a = a});
  }
  static void get_z_wi(const nebrop& o, int pos, real_8& z) {
    if (const real_8* at = kick_z<real_8>) {
      num_forms::num<real_8>::set(z, *at);
      return;
    }
    nebro_wiggler::get_z_wip(o, pos, z);
  }
  static void b_field(const nebrop& o, const real_8& z, const std::array<real_8, 6>& x, std::array<real_8, 3>& b) {
    nebro_wiggler::b_fieldp(o, z, x, b);
  }
  static void wiggler_a(const nebrop& o, const real_8& z, const std::array<real_8, 6>& x, real_8& ax, real_8& ay) {
    s_def_kind::workn<real_8, 1> g;
    nebro_wiggler::compx_p(o, z, x, ax, g.v[0]);
    nebro_wiggler::compy_p(o, z, x, ay, g.v[0]);
  }
  static void get_z_ab(const tovinp& el, int pos, real_8& z) { s_def_kind::get_z_abp(el, pos, z); }
  static void b_e_field(const tovinp& el, const std::array<real_8, 6>& x, const real_8& z,
                        const s_def_kind::tovin_field<real_8>& out) {
    s_def_kind::b_e_fieldp(el, x, z, out);
  }
  static void track_tree(const tree_element_module::tree_element& t, std::span<real_8> x) {
    tree_element_module::track_treep_g(t, x);
  }
  static void spin_scale(real_8& s) {
    if (s_extend_poly::a_spin_scale.kind == 0) {
      polymorphic_taylor::dequaldacon(s, 1.0);
    } else {
      polymorphic_taylor::equal(s, s_extend_poly::a_spin_scale);
    }
  }
  // Only the knob part of e_muon_scale is its own: its value is e_muon.
  static void edm_scale(real_8& s) {
    if (s_extend_poly::e_muon_scale.kind == 0) {
      polymorphic_taylor::dequaldacon(s, precision_constants::e_muon);
      return;
    }
    s_extend_poly::e_muon_scale.r = precision_constants::e_muon;
    polymorphic_taylor::equal(s, s_extend_poly::e_muon_scale);
  }
};

}  // namespace vok::vok_spin
