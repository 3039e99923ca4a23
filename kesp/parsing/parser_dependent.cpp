// Dependent attributes of one element once its lattice text is read.

#include "kesp/code/twiss_decouple.hpp"
#include "kesp/code/wall3d.hpp"
#include "kesp/parsing/parser_dependent.hpp"

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/valid_methods.hpp"
#include "kesp/multiparticle/wake_tracking.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

namespace {

void dep_error(const std::string& line1, std::optional<std::string> line2 = std::nullopt) {
  if (line2)
    parser_error(line1, *line2);
  else
    parser_error(line1);
}

// The bend rules; an Rbend leaves as an Sbend.
void bend_bookkeeping(ele_struct& ele) {
  auto& v = ele.value;
  const std::string& name = ele.name;
  if (ele.key == sbend || ele.key == rbend) ele.sub_key = ele.key;

  if (v[b_field] != 0 || v[b_field_err] != 0) {
    if (ele.key == rbend) dep_error("B_FIELD NOT SETTABLE FOR AN RBEND (USE AN SBEND INSTEAD): " + name);
    if (v[g] != 0 || v[g_err] != 0)
      dep_error("BOTH G (OR G_ERR) AND B_FIELD (OR B_FIELD_ERR) SET FOR A BEND: " + name);
    if (v[rho] != 0) dep_error("BOTH RHO AND B_FIELD (OR B_FIELD_ERR) SET FOR A BEND: " + name);
  }
  if (v[g] != 0 && v[rho] != 0) dep_error("BOTH G AND RHO SPECIFIED FOR BEND: " + name);
  if (v[l] != 0 && v[angle] != 0 && v[g] != 0) dep_error("ANGLE, G, AND L ARE ALL SPECIFIED FOR BEND: " + name);
  if (v[l] != 0 && v[angle] != 0 && v[rho] != 0) dep_error("ANGLE, RHO, AND L ARE ALL SPECIFIED FOR BEND: " + name);

  if (v[rho] != 0) v[g] = 1 / v[rho];
  if (v[g] != 0 && v[angle] != 0) v[l] = v[angle] / v[g];

  // The parser keeps an Rbend's chord as L_CHORD and any arc length as L.
  if (ele.key == rbend) {
    double half = 0;
    if (v[l] != 0) {
      half = v[angle] / 2;
    } else if (v[l_chord] != 0) {
      if (v[angle] != 0) {
        half = v[angle] / 2;
        v[l] = v[l_chord] * v[angle] / (2 * std::sin(half));
      } else if (v[g] != 0 && std::abs(v[l_chord] * v[g] / 2) > 1) {
        // No arc has a chord longer than its circle's diameter.
        dep_error("L_CHORD LONGER THAN THE DIAMETER 2/G OF BEND: " + name);
      } else if (v[g] != 0) {
        const double a = 2 * std::asin(v[l_chord] * v[g] / 2);
        half = a / 2;
        v[l] = v[l_chord] * a / (2 * std::sin(half));
      } else {
        v[l] = v[l_chord];
      }
    }
    v[e1] += half;
    v[e2] += half;
    ele.key = sbend;
  }

  if (v[angle] != 0) {
    if (v[l] == 0)
      dep_error("THE BENDING ANGLE IS NONZERO IN A ZERO LENGTH BEND! " + name);
    else
      v[g] = v[angle] / v[l];
  }

  if (v[hgapx] == real_garbage) v[hgapx] = v[hgap];
  if (v[fintx] == real_garbage) v[fintx] = v[fint];
}

// A field given together with a normalised strength.
void field_master_check(const ele_struct& ele, bool kick_set) {
  if (!ele.field_master) return;
  const auto& v = ele.value;
  bool conflict = false;
  const char* what = "";
  switch (ele.key) {
    case quadrupole:
      conflict = v[k1] != 0 || kick_set;
      what = "BOTH STRENGTH (K1, HKICK, ETC.) AND FIELD SET FOR A QUAD.";
      break;
    case sextupole:
      conflict = v[k2] != 0 || kick_set;
      what = "BOTH STRENGTH (K2, HKICK, ETC.) AND FIELD SET FOR A SEXTUPOLE.";
      break;
    case octupole:
      conflict = v[k3] != 0 || kick_set;
      what = "BOTH STRENGTH (K3, HKICK, ETC.) AND FIELD SET FOR A OCTUPOLE.";
      break;
    case sol_quad:
      conflict = v[ks] != 0 || v[k1] != 0 || kick_set;
      what = "BOTH STRENGTH (K1, HKICK, ETC.) AND FIELD SET FOR A SOL_QUAD.";
      break;
    case solenoid:
      conflict = v[ks] != 0 || kick_set;
      what = "BOTH STRENGTH (KS, HKICK, ETC.) AND FIELD SET FOR A SOLENOID.";
      break;
    case hkicker:
    case vkicker:
      conflict = v[kick] != 0 || kick_set;
      what = "BOTH STRENGTH AND BL_KICK SET FOR A H/VKICKER.";
      break;
    default:
      return;
  }
  if (conflict) dep_error("INDEPENDENT VARIABLE PROBLEM FOR ELEMENT: " + ele.name, what);
}

void elseparator_bookkeeping(ele_struct& ele, bool kick_set) {
  if (!ele.field_master) return;
  auto& v = ele.value;
  if (kick_set)
    dep_error("INDEPENDENT VARIABLE PROBLEM FOR ELEMENT: " + ele.name,
              "BOTH KICK (HKICK OR VKICK) AND E_FIELD OR VOLTAGE SET FOR A ELSEPARATOR.");
  if (v[voltage] != 0 && v[e_field] != 0)
    dep_error("INDEPENDENT VARIABLE PROBLEM FOR ELSEPARATOR: " + ele.name,
              "BOTH VOLTAGE AND E_FIELD SET FOR THIS ELEMENT.");
  if (v[voltage] != 0) {
    if (v[gap] != 0)
      v[e_field] = v[voltage] / v[gap];
    else
      dep_error("FOR ELSEPARATOR: " + ele.name, "VOLTAGE IS SET BUT GAP IS NOT!");
  }
}

void lcavity_bookkeeping(ele_struct& ele) {
  auto& v = ele.value;
  if (v[voltage] != 0) {
    if (v[gradient] != 0) dep_error("BOTH VOLTAGE AND GRADIENT NON-ZERO FOR A LCAVITY:", ele.name);
    v[gradient] = v[l] != 0 ? v[voltage] / v[l] : 0;
  }
  if (v[voltage_err] != 0) {
    if (v[gradient_err] != 0) dep_error("BOTH VOLTAGE_ERR AND GRADIENT_ERR NON-ZERO FOR A LCAVITY:", ele.name);
    v[gradient_err] = v[l] != 0 ? v[voltage_err] / v[l] : 0;
  }
}

void beginning_bookkeeping(ele_struct& ele) {
  for (twiss_struct* t : {&ele.a, &ele.b})
    if (t->beta != 0) t->gamma = (1 + t->alpha * t->alpha) / t->beta;
  const auto& c = ele.c_mat;
  ele.gamma_c = std::sqrt(1 - (c[0][0] * c[1][1] - c[0][1] * c[1][0]));

  std::array<std::array<double, 4>, 4> v_inv_mat{};
  make_v_mats(ele, nullptr, &v_inv_mat);
  const std::array<double, 4> eta_xy{ele.x.eta, ele.x.etap, ele.y.eta, ele.y.etap};
  std::array<double, 4> eta_vec{};
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j) eta_vec[i] += v_inv_mat[i][j] * eta_xy[j];
  ele.a.eta = eta_vec[0];
  ele.a.etap = eta_vec[1];
  ele.b.eta = eta_vec[2];
  ele.b.etap = eta_vec[3];
}

// An element whose field is its field map, tracked or matrixed by a body of
// its kind's own strengths, takes the map's methods, as a wiggler given a
// map does: the map is what the lattice gives, and runge_kutta follows it
// by every kind.
void map_methods_over_kind_body(ele_struct& ele) {
  if (kind_body_misses_map(ele, ele.tracking_method)) {
    const std::string method(tracking_method_name[static_cast<std::size_t>(ele.tracking_method)]);
    parser_error("FIELD_CALC = FIELDMAP: THE FIELD MAP IS THE WHOLE FIELD OF: " + ele.name,
                 "TRACKING_METHOD = " + sim_utils::upcase(method) +
                     " TAKES ITS KIND'S OWN STRENGTHS INSTEAD: IT IS TRACKED BY RUNGE_KUTTA",
                 "ELEMENT DEFINED IN FILE: " + ele.def_file, "AT LINE: " + std::to_string(ele.def_line), nullptr,
                 nullptr, false, sim_utils::s_warn);
    ele.tracking_method = runge_kutta;
  }
  // The matrix then takes the element's own method, which follows the map.
  if (kind_body_misses_map(ele, ele.mat6_calc_method)) ele.mat6_calc_method = tracking;
}

}  // namespace

// mat6_calc_method = tracking makes the matrix by the element's own tracking
// method: linear tracks through that very matrix, which then stays the unit
// matrix, the element's field left out.
void warn_linear_through_its_own_matrix(const ele_struct& ele) {
  if (ele.tracking_method != linear || ele.mat6_calc_method != tracking) return;
  parser_error("TRACKING_METHOD = LINEAR TRACKS THROUGH THE MATRIX OF: " + ele.name,
               "WHICH MAT6_CALC_METHOD = TRACKING MAKES BY LINEAR ITSELF: IT STAYS THE UNIT MATRIX",
               "ELEMENT DEFINED IN FILE: " + ele.def_file, "AT LINE: " + std::to_string(ele.def_line), nullptr,
               nullptr, false, sim_utils::s_warn);
}

void settable_dep_var_bookkeeping(ele_struct& ele) {
  map_methods_over_kind_body(ele);
  if (ele.wall3d) {
    for (auto& wall : *ele.wall3d) {
      bool err = false;
      wall3d_initializer(wall, err);
      if (err) {
        parser_error("WALL INIT ERROR FOR ELEMENT: " + ele.name);
        return;
      }
    }
  }

  if (ele.aperture_type == auto_aperture) aperture_bookkeeper(ele);

  auto& v = ele.value;
  const bool kick_set = v[hkick] != 0 || v[vkick] != 0;

  switch (ele.key) {
    case sbend:
    case rbend:
    case sad_mult:
      bend_bookkeeping(ele);
      break;
    case quadrupole:
    case sextupole:
    case octupole:
    case sol_quad:
    case solenoid:
    case hkicker:
    case vkicker:
      field_master_check(ele, kick_set);
      break;
    case elseparator:
      elseparator_bookkeeping(ele, kick_set);
      break;
    case rfcavity:
      if (v[rf_frequency] != 0 && v[harmon] != 0)
        parser_error("BOTH RF_FREQUENCY AND HARMON SET FOR RFCAVITY: " + ele.name,
                     "SETTING OF HARMON WILL BE IGNORED!", std::nullopt, std::nullopt, nullptr, nullptr, false,
                     sim_utils::s_warn);
      break;
    case lcavity:
      lcavity_bookkeeping(ele);
      break;
    case e_gun:
      if (v[gradient] == 0 && v[l] != 0) v[gradient] = v[voltage] / v[l];
      break;
    case wiggler:
    case undulator:
      if (ele.field_calc == int_garbage) ele.field_calc = planar_model;
      if ((ele.field_calc == planar_model || ele.field_calc == helical_model) && v[l_pole] == 0 && v[n_pole] != 0)
        v[l_pole] = v[l] / v[n_pole];
      break;
    case match:
      v[match_end_input] = v[match_end];
      v[match_end_orbit_input] = v[match_end_orbit];
      break;
    case beginning_ele:
      beginning_bookkeeping(ele);
      break;
    default:
      break;
  }
}

}  // namespace kesp
