// A multipass slave is its lord's physical element as seen by the beam of
// its own pass: the lord's settings with the pass's own reference values.

#include <array>
#include <cstddef>

#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/low_level/transfer_ele.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/bookkeeper_mod.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"

namespace kesp {

namespace {

constexpr std::array<int, 16> match_twiss_slots = {beta_a0,  alpha_a0, beta_b0,  alpha_b0, eta_x0,   etap_x0,
                                                   eta_y0,   etap_y0,  c11_mat0, c12_mat0, c21_mat0, c22_mat0,
                                                   c11_mat1, c12_mat1, c21_mat1, c22_mat1};
constexpr std::array<int, 6> match_orbit_slots = {x0, px0, y0_k, py0, z0, pz0};

// The lord's list, or zeros where the lord has none.
pole_array poles_of(const std::optional<pole_array>& poles) { return poles ? *poles : pole_array{}; }

pole_array scaled(const pole_array& poles, double p0c_lord, double p0c_slave) {
  pole_array out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = poles[i] * p0c_lord / p0c_slave;
  return out;
}

}  // namespace

void makeup_multipass_slave(lat_struct& /*lat*/, ele_struct& slave, bool& err_flag) {
  err_flag = false;
  set_ele_status_stale(slave, attributes_group);
  slave.bookkeeping_state.control = ok_status;

  const ele_struct* lord_p = pointer_to_lord(slave, 1);
  if (!lord_p) return;
  const ele_struct& lord = *lord_p;

  const auto own = slave.value;
  slave.value = lord.value;

  auto keep = [&](int ix) { slave.value[static_cast<std::size_t>(ix)] = own[static_cast<std::size_t>(ix)]; };
  if (lord.key == rfcavity || lord.key == lcavity) keep(phi0_multipass);
  for (const int ix : {delta_ref_time, p0c_start, e_tot_start, p0c, e_tot, ref_time_start}) keep(ix);
  slave.value[n_ref_pass] = 0;

  // The field values taken from the lord are the pass's set values; the
  // attribute bookkeeping derives the strengths at the pass's own momentum.
  if (attribute_index1(slave, "FIELD_MASTER") != 0) slave.field_master = true;

  if (lord.key == match) {
    if (lord.value[match_end] != 0) {
      for (const int ix : match_twiss_slots) keep(ix);
    }
    if (lord.value[match_end_orbit] != 0) {
      for (const int ix : match_orbit_slots) keep(ix);
    }
  }

  const double p0c_lord = lord.value[p0c];
  const double p0c_slave = slave.value[p0c];

  if (slave.key == sbend && p0c_lord != 0) {
    slave.value[b_field] = lord.value[b_field] * p0c_slave / p0c_lord;
    slave.value[b_field_err] = lord.value[b_field] + lord.value[b_field_err] - slave.value[b_field];
    slave.value[g_err] = lord.value[g] + lord.value[g_err] - slave.value[g];
  }

  if (slave.a_pole && p0c_slave != 0) {
    const pole_array a = poles_of(lord.a_pole);
    const pole_array b = poles_of(lord.b_pole);
    if (lord.key == multipole) {
      // a_pole holds the integrated strengths, b_pole their tilts: only the
      // strengths depend on the momentum.
      slave.a_pole = scaled(a, p0c_lord, p0c_slave);
      slave.b_pole = b;
    } else if (lord.field_master) {
      slave.a_pole = a;
      slave.b_pole = b;
    } else {
      slave.a_pole = scaled(a, p0c_lord, p0c_slave);
      slave.b_pole = scaled(b, p0c_lord, p0c_slave);
    }
    slave.multipoles_on = lord.multipoles_on;
    slave.scale_multipoles = lord.scale_multipoles;
  }

  if (slave.a_pole_elec) {
    slave.a_pole_elec = poles_of(lord.a_pole_elec);
    slave.b_pole_elec = poles_of(lord.b_pole_elec);
    slave.multipoles_on = lord.multipoles_on;
  }

  if (slave.custom.allocated) {
    for (int i = slave.custom.lbound(); i <= slave.custom.ubound(); ++i) {
      const bool in_lord = lord.custom.allocated && i >= lord.custom.lbound() && i <= lord.custom.ubound();
      slave.custom(i) = in_lord ? lord.custom(i) : 0.0;
    }
  }

  transfer_wake(lord.wake, slave.wake);
  if (slave.wake && lord.wake) {
    auto& modes = slave.wake->lr;
    const auto& lord_modes = lord.wake->lr;
    for (int i = lord_modes.lbound(); i <= lord_modes.ubound(); ++i) {
      modes(i).t_ref = lord_modes(i).t_ref - slave.ref_time;
    }
  }

  slave.taylor_map_includes_offsets = lord.taylor_map_includes_offsets;
  slave.is_on = lord.is_on;
}

}  // namespace kesp
