// Magnetic multipoles of a kesp element in the numbering and units of a vok
// magnet.

#include <cmath>
#include <string>

#include "kesp/code/bend_exact_multipole_tables.hpp"
#include "kesp/interface/vok_interface_fibre.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

constexpr const char* routine = "ele_to_vok_magnetic_an_bn";

void fatal(std::initializer_list<std::string_view> lines) {
  sim_utils::out_io(sim_utils::s_fatal, routine, lines);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

}  // namespace

void ele_to_vok_magnetic_an_bn(const ele_struct& ele, const lat_param_struct&, vok_anbn& bn, vok_anbn& an,
                               int* n_max) {
  const int key = ele.key;
  if (key == taylor || key == match) return;
  bn.fill(0);
  an.fill(0);
  if (n_max) *n_max = 0;

  static const std::array<double, num_ele_attrib + 1> zero_value{};
  const auto& v = ele.is_on ? ele.value : zero_value;
  const double len = ele.value[l];
  bool kick_step = true;
  bool multipole_step = true;
  multipole_array_t a{}, b{};
  int ix_max = -1;

  switch (key) {
    case sbend: {
      const double dipole = ele.is_on ? ele.value[g_err] : -ele.value[g];
      if (std::lround(ele.value[exact_multipoles]) == vertically_pure && ele.value[g] != 0) {
        multipole_ele_to_ab(ele, false, ix_max, a, b, magnetic_pole, include_kicks_all);
        convert_bend_exact_multipole(ele.value[g], horizontally_pure, a, b);
        for (int n = 0; n <= n_pole_maxx; ++n) {
          an[static_cast<std::size_t>(n + 1)] = len != 0 ? a[static_cast<std::size_t>(n)] / len : a[static_cast<std::size_t>(n)];
          bn[static_cast<std::size_t>(n + 1)] = len != 0 ? b[static_cast<std::size_t>(n)] / len : b[static_cast<std::size_t>(n)];
        }
        bn[1] += dipole;
        kick_step = false;
        multipole_step = false;
      } else {
        bn[1] = dipole;
        bn[2] = v[k1];
        bn[3] = 0.5 * v[k2];
      }
      break;
    }
    // Strengths per length: an element of no length has no field integral
    // (the library takes a zero-length solenoid's as a thin kick's).
    case quadrupole:
    case sol_quad:
      bn[2] = len != 0 ? v[k1] : 0.0;
      break;
    case sextupole:
      bn[3] = len != 0 ? 0.5 * v[k2] : 0.0;
      break;
    case octupole:
      bn[4] = len != 0 ? v[k3] / 6 : 0.0;
      break;
    case kicker:
      bn[1] = v[hkick];
      an[1] = v[vkick];
      kick_step = false;
      break;
    case hkicker:
      bn[1] = v[kick];
      kick_step = false;
      break;
    case vkicker:
      an[1] = v[kick];
      kick_step = false;
      break;
    case elseparator:
      multipole_ele_to_ab(ele, false, ix_max, a, b);
      if (ix_max >= 0) {
        const std::string for_ele = "FOR ELEMENT: " + ele.name;
        fatal({"MULTIPOLES IN AN ELSEPARATOR NOT SUPPORTED IN A FIBRE.", for_ele});
      }
      return;
    case marker:
    case patch:
    case beginning_ele:
    case photon_fork:
    case fork_k:
    case em_field:
    case floor_shift:
    case fiducial:
    case detector:
      return;
    case drift:
    case rfcavity:
    case beambeam:
    case wiggler:
    case multipole:
    case ab_multipole:
    case solenoid:
    case lcavity:
    case monitor:
    case instrument:
    case rcollimator:
    case ecollimator:
    case pipe_k:
    case undulator:
    case sad_mult:
      break;
    default: {
      std::string kname(key >= 0 && key <= n_key ? key_name[static_cast<std::size_t>(key)] : "");
      kname.resize(20, ' ');
      fatal({"UNKNOWN ELEMENT CLASS: " + kname, "FOR ELEMENT: " + ele.name});
    }
  }

  init_attribute_name_array();  // has_hkick_attributes is filled with the table
  if (kick_step && key >= 0 && key <= n_key && has_hkick_attributes[static_cast<std::size_t>(key)] &&
      (v[hkick] != 0 || v[vkick] != 0)) {
    const double hk = len != 0 ? v[hkick] / len : v[hkick];
    const double vk = len != 0 ? v[vkick] / len : v[vkick];
    const double t = key == sbend ? ele.value[ref_tilt_tot] : ele.value[tilt_tot];
    bn[1] = bn[1] - hk * std::cos(t) - vk * std::sin(t);
    an[1] = an[1] + vk * std::cos(t) - hk * std::sin(t);
  }

  if (multipole_step && (ele.a_pole || ele.b_pole)) {
    multipole_ele_to_ab(ele, false, ix_max, a, b);
    for (int n = 0; n <= n_pole_maxx; ++n) {
      const auto i = static_cast<std::size_t>(n);
      an[i + 1] += len != 0 ? a[i] / len : a[i];
      bn[i + 1] += len != 0 ? b[i] / len : b[i];
    }
  }

  if (n_max) {
    int n = static_cast<int>(bn.size()) - 1;
    while (n > 0 && an[static_cast<std::size_t>(n)] == 0 && bn[static_cast<std::size_t>(n)] == 0) --n;
    *n_max = n;
  }
}

}  // namespace kesp
