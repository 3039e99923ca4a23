#pragma once
// Lattices with controllers for the bookkeeper, position and controller
// tests, built without the per-key defaults: lines from lengths, lords made
// through the control slots, controls given by hand-written stacks.

#include <memory>
#include <string>
#include <vector>

#include "kesp/code/control_slots.hpp"
#include "kesp/modules/expression_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "lattice_fixtures_edit.hpp"

namespace k12_test {

using kesp_test::ele_spec;

inline void set_all_flags(kesp::bookkeeping_state_struct& s, int status) {
  s = kesp::bookkeeping_state_struct{status, status, status, status, status, status, status, status};
}

inline void set_all_flags(kesp::lat_struct& lat, int status) {
  set_all_flags(lat.lord_state, status);
  for (kesp::branch_struct& b : lat.branch) {
    set_all_flags(b.param->bookkeeping_state, status);
    for (int i = 0; i <= b.ele.ubound(); ++i) set_all_flags(b.ele[i].bookkeeping_state, status);
  }
}

// Stack of coef * (controller variable j).
inline kesp::expression_stack_t var_times(double coef, int j = 1) {
  kesp::expression_stack_t st;
  st.allocated = true;
  st.v = {{"V", kesp::expr_var_offset + j, 0}, {"", kesp::expr_numeric, coef}, {"*", kesp::expr_times, 0}};
  return st;
}

// Stack of (controller variable 1) / 0, which cannot be evaluated.
inline kesp::expression_stack_t var_over_zero() {
  kesp::expression_stack_t st = var_times(0);
  st.v[2].type = kesp::expr_divide;
  return st;
}

// A Group or Overlay lord with expression controls and the given variable
// values (old values equal to them, as after a settled pass).
inline int add_controller(kesp::lat_struct& lat, const std::string& name, int key, std::vector<double> var_values) {
  const int lord_status = key == kesp::group ? kesp::group_lord : kesp::overlay_lord;
  const int ix = kesp_test::add_lord(lat, name, key, lord_status);
  auto c = std::make_unique<kesp::controller_struct>();
  c->interpolation = kesp::expression;
  c->var.allocated = true;
  for (double v : var_values) c->var.v.push_back({"V", v, v});
  lat.ele[static_cast<std::size_t>(ix)].control = std::move(c);
  return ix;
}

// One more control of lord ix_lord over element `slave` of branch ib,
// controlling `attribute` (slot ix_attrib) by `stack`. Returns the control's
// index in the lattice's control list.
inline int add_control(kesp::lat_struct& lat, int ix_lord, int slave, const std::string& attribute, int ix_attrib,
                       kesp::expression_stack_t stack, int slave_status = kesp::free_k, int ib = 0) {
  const int keep = lat.branch[static_cast<std::size_t>(ib)].ele[slave].slave_status;
  kesp_test::attach(lat, ix_lord, slave, slave_status, ib);
  if (slave_status == kesp::free_k) lat.branch[static_cast<std::size_t>(ib)].ele[slave].slave_status = keep;
  const kesp::ele_struct& lord = lat.ele[static_cast<std::size_t>(ix_lord)];
  const int c = lord.ix_first_slave + lord.n_slave - 1;
  kesp::control_struct& ctl = lat.control(c);
  ctl.lord = {ix_lord, 0};
  ctl.attribute = attribute;
  ctl.ix_attrib = ix_attrib;
  ctl.stack = std::move(stack);
  return c;
}

}  // namespace k12_test
