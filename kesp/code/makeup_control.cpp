#include "kesp/code/makeup_control.hpp"

#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/attribute_free.hpp"
#include "kesp/code/lat_geometry.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/code/s_calc.hpp"
#include "kesp/code/type_ele.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/expression_mod.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/spline_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

using sim_utils::out_io;

namespace {

void stop_if_asked() {
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

std::string trimmed(std::string_view s) {
  const std::size_t n = s.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string() : std::string(s.substr(0, n + 1));
}

// The value of one control now, and for a group also at the variables' old
// values. Knots follow the first variable; an empty variable list has no value.
struct control_value {
  double now = 0;
  double old = 0;
  bool ok = false;
  bool out_of_knots = false;
  std::string err_str;
};

control_value evaluate_control(const ele_struct& lord, const control_struct& ctl, bool with_old) {
  control_value r;
  const controller_struct* c = lord.control.get();
  if (!c) {
    r.err_str = "CONTROLLER HAS NO CONTROL DATA";
    return r;
  }

  if (c->interpolation == expression) {
    bool err = false;
    evaluate_expression_stack(ctl.stack, r.now, err, r.err_str, &c->var, false);
    if (err) return r;
    if (with_old) {
      evaluate_expression_stack(ctl.stack, r.old, err, r.err_str, &c->var, true);
      if (err) return r;
    }
    r.ok = true;
    return r;
  }

  if (c->var.size() < 1 || c->knot_x.size() < 1 || ctl.y_knot.size() < c->knot_x.size()) {
    r.out_of_knots = true;
    return r;
  }
  const numerical::crvec xk(c->knot_x.v);
  const numerical::crvec yk(ctl.y_knot.v);
  bool ok = false;
  sim_utils::spline_akima_interpolate(xk, yk, c->var(1).value, ok, &r.now);
  if (ok && with_old) sim_utils::spline_akima_interpolate(xk, yk, c->var(1).old_value, ok, &r.old);
  if (!ok) {
    r.out_of_knots = true;
    return r;
  }
  r.ok = true;
  return r;
}

// Reports a control that could not be evaluated, under `routine`.
void report_bad_control(const control_value& v, std::string_view routine, const ele_struct& slave,
                        const ele_struct& lord) {
  if (v.out_of_knots) {
    out_io(sim_utils::s_error, routine, "VARIABLE VALUE OUTSIDE OF SPLINE KNOT RANGE.");
    return;
  }
  const std::string l2 = "FOR SLAVE: " + slave.name;
  const std::string l3 = "OF LORD: " + lord.name;
  out_io(sim_utils::s_error, routine, {std::string_view(v.err_str), std::string_view(l2), std::string_view(l3)});
}

// ------------------------------------------------------------------ groups

// What the routines of one group pass share.
struct group_pass {
  lat_struct& lat;
  ele_struct& lord;
  bool& err_flag;
  std::string_view attribute;
  const ele_struct* slave = nullptr;

  void group_change_this(ele_struct& ele, std::string_view attrib_name, control_struct& ctl, double coef);
  void change_this_edge(ele_struct& ele, control_struct& ctl);
};

void group_pass::group_change_this(ele_struct& ele, std::string_view attrib_name, control_struct& ctl,
                                   double coef) {
  sim_utils::all_pointer_struct a_ptr;
  bool err = false;
  pointer_to_attribute(ele, attrib_name, false, a_ptr, err);
  if (err || !a_ptr.real_ptr) {
    stop_if_asked();
    err_flag = true;
    return;
  }

  const control_value v = evaluate_control(lord, ctl, true);
  if (!v.ok) {
    report_bad_control(v, "makeup_group_lord", *slave, lord);
    err_flag = true;
    return;
  }
  ctl.value = v.now;

  // Freedom first: a refused attribute keeps its value.
  const bool length_of_slave =
      (ele.slave_status == super_slave || ele.slave_status == multipass_slave) && attrib_name == "L";
  if (!length_of_slave && !attribute_free2(ele, attrib_name, true)) {
    out_io(sim_utils::s_blank, "makeup_group_lord", "GROUP_LORD TRYING TO CONTROL THIS ATTRIBUTE IS:" + lord.name);
    err_flag = true;
    return;
  }

  double* value = a_ptr.real_ptr;
  *value += (v.now - v.old) * coef;
  set_flags_for_changed_real_attribute(ele, value);

  if (ele.lord_status == super_lord && *value < 0 && (attrib_name == "LORD_PAD1" || attrib_name == "LORD_PAD2")) {
    const std::string l1 = "GROUP ELEMENT: " + lord.name;
    const std::string l2 = "CONTROLS SUPER_LORD: " + ele.name;
    const std::string_view l3 = attrib_name == "LORD_PAD1" ? "AND LORD_PAD1 IS NOW NEGATIVE: \\f8.3\\"
                                                           : "AND LORD_PAD2 IS NOW NEGATIVE: \\f8.3\\";
    out_io(sim_utils::s_error, "makeup_group_lord", {std::string_view(l1), std::string_view(l2), l3},
           {.r_array = std::vector<double>{*value}});
    err_flag = true;
  }

  if (ele.slave_status == super_slave) {
    if (attrib_name != "L") {
      out_io(sim_utils::s_error, "makeup_group_lord",
             "CONFUSED GROUP IS TRYING TO VARY SUPER_SLAVE ATTRIBUTE: " + std::string(attrib_name));
      err_flag = true;
      stop_if_asked();
      return;
    }
    for (int i = 1; i <= ele.n_lord; ++i) {
      ele_struct* super = pointer_to_lord(ele, i);
      if (!super || super->lord_status != super_lord) continue;
      group_change_this(*super, "L", ctl, coef);
      if (err_flag) return;
    }
  } else if (ele.slave_status == multipass_slave) {
    // The other passes follow their lord in the multipass bookkeeping.
    ele_struct* mp_lord = pointer_to_lord(ele, 1);
    if (mp_lord && pointer_to_slave(*mp_lord, 1) == &ele) group_change_this(*mp_lord, attrib_name, ctl, coef);
  }
}

// First index below `from` (down to 0), or above it (up to `to`), of an
// element whose slot 1 is its length; -1 when there is none.
int find_length_element(const branch_struct& branch, int from, int to, int step) {
  for (int i = from; step < 0 ? i >= to : i <= to; i += step) {
    if (attribute_name2(branch.ele[i], l) == "L") return i;
  }
  return -1;
}

void group_pass::change_this_edge(ele_struct& ele, control_struct& ctl) {
  branch_struct* branch = nullptr;
  int ix1 = 0;
  int ix2 = 0;
  if (ele.lord_status == super_lord) {
    ele_struct* first = pointer_to_slave(ele, 1);
    ele_struct* last = pointer_to_slave(ele, ele.n_slave);
    if (!first || !last || !last->branch) {
      err_flag = true;
      return;
    }
    branch = last->branch;
    ix1 = first->ix_ele;
    ix2 = last->ix_ele;
  } else {
    branch = ele.branch;
    if (!branch || !branch->n_ele_track || ele.ix_ele < 0 || ele.ix_ele >= *branch->n_ele_track) {
      const std::string l2 = "A " + std::string(control_name[static_cast<std::size_t>(slave->slave_status)]);
      const std::string l3 = "YOU TRIED TO CONTROL: " + slave->name;
      out_io(sim_utils::s_error, "makeup_group_lord",
             {"A GROUP IS NOT ALLOWED TO CONTROL", std::string_view(l2), std::string_view(l3)});
      err_flag = true;
      return;
    }
    ix1 = ix2 = ele.ix_ele;
  }

  const int n_track = *branch->n_ele_track;
  int ix_pre = -1;
  int ix_post = -1;
  if (attribute != "END_EDGE" && attribute != "L") {
    ix_pre = find_length_element(*branch, ix1 - 1, 0, -1);
    if (ix_pre < 0) {
      const std::string l3 = "VARIED FOR GROUP: " + lord.name;
      out_io(sim_utils::s_error, "makeup_group_lord",
             {"START_EDGE OF CONTROLED", "ELEMENT IS AT BEGINNING OF LAT AND CANNOT BE", std::string_view(l3)});
      err_flag = true;
      return;
    }
  }
  if (attribute != "START_EDGE" && attribute != "L") {
    ix_post = find_length_element(*branch, ix2 + 1, n_track, 1);
    if (ix_post < 0) {
      const std::string l3 = "VARIED FOR GROUP: " + lord.name;
      out_io(sim_utils::s_error, "makeup_group_lord",
             {"END_EDGE OF CONTROLED", "ELEMENT IS AT END OF LAT AND CANNOT BE", std::string_view(l3)});
      err_flag = true;
      return;
    }
  }

  struct length_change {
    int ix;
    double coef;
  };
  std::array<length_change, 4> changes{};
  int n = 0;
  if (attribute == "L") {
    changes[n++] = {ix2, 1};
  } else if (attribute == "START_EDGE") {
    changes[n++] = {ix1, -1};
    changes[n++] = {ix_pre, 1};
  } else if (attribute == "END_EDGE") {
    changes[n++] = {ix2, 1};
    changes[n++] = {ix_post, -1};
  } else if (attribute == "ACCORDION_EDGE") {
    changes[n++] = {ix1, 1};
    changes[n++] = {ix_pre, -1};
    changes[n++] = {ix2, 1};
    changes[n++] = {ix_post, -1};
  } else if (attribute == "S_POSITION") {
    changes[n++] = {ix_pre, 1};
    changes[n++] = {ix_post, -1};
  }
  for (int k = 0; k < n; ++k) {
    group_change_this(branch->ele[changes[static_cast<std::size_t>(k)].ix], "L", ctl,
                      changes[static_cast<std::size_t>(k)].coef);
    if (err_flag) return;
  }
}

bool is_edge_attribute(std::string_view a) {
  return a == "START_EDGE" || a == "END_EDGE" || a == "S_POSITION" || a == "ACCORDION_EDGE" || a == "L";
}

// ---------------------------------------------------------------- overlays

// Sums per slave attribute of one overlay pass, in order of first
// appearance, keyed by attribute slot. The first entries live in place; more
// spill into a vector.
class summed_values {
 public:
  struct entry {
    int ix_attrib = 0;
    attrib_name_t name;
    double* attribute = nullptr;
    double sum = 0;
  };

  void add(int ix_attrib, std::string_view name, double* attribute, double value) {
    for (int i = 0; i < size(); ++i) {
      if (at(i).ix_attrib == ix_attrib) {
        at(i).sum += value;
        return;
      }
    }
    const entry e{ix_attrib, attrib_name_t(name), attribute, value};
    if (n_fixed_ < static_cast<int>(fixed_.size())) {
      fixed_[static_cast<std::size_t>(n_fixed_++)] = e;
    } else {
      extra_.push_back(e);
    }
  }
  int size() const { return n_fixed_ + static_cast<int>(extra_.size()); }
  entry& at(int i) {
    return i < n_fixed_ ? fixed_[static_cast<std::size_t>(i)] : extra_[static_cast<std::size_t>(i - n_fixed_)];
  }

 private:
  std::array<entry, 20> fixed_{};
  int n_fixed_ = 0;
  std::vector<entry> extra_;
};

// What the routines of one slave's overlay pass share.
struct overlay_pass {
  ele_struct& slave;
  bool& err_flag;
  summed_values sums;

  // `attribute` is the storage of slot ix_attrib (named `name`) of the slave.
  void overlay_change_this(const ele_struct& lord, int ix_attrib, std::string_view name, double* attribute,
                           control_struct& ctl) {
    const control_value v = evaluate_control(lord, ctl, false);
    if (!v.ok) {
      report_bad_control(v, "makeup_control_slave", slave, lord);
      err_flag = true;
      return;
    }
    ctl.value = v.now;
    sums.add(ix_attrib, name, attribute, v.now);
  }

  void value_slot(const ele_struct& lord, int slot, control_struct& ctl) {
    overlay_change_this(lord, slot, {}, &slave.value[static_cast<std::size_t>(slot)], ctl);
  }
};

bool has_ref_tilt_tot(int key) { return key == sbend || key == mirror || key == crystal || key == multilayer_mirror; }

// Folds the girder's total misalignment, taken about the girder's own
// origin, with the slave's own misalignment into the slave's totals.
// Returns false when the girder is not misaligned at all.
bool girder_step(const ele_struct& girder, ele_struct& slave) {
  const auto& gv = girder.value;
  if (gv[x_offset_tot] == 0 && gv[y_offset_tot] == 0 && gv[z_offset_tot] == 0 && gv[x_pitch_tot] == 0 &&
      gv[y_pitch_tot] == 0 && gv[tilt_tot] == 0) {
    return false;
  }

  floor_position_struct ref;
  if (slave.key == mirror || slave.key == crystal || slave.key == multilayer_mirror) {
    const ele_struct* next = pointer_to_next_ele(slave, 1);
    if (next) ref = next->floor;
  } else {
    ele_geometry(slave.floor, slave, ref, -0.5);
  }

  const auto mul = [](const mat3_t& a, const mat3_t& b) {
    mat3_t c{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
    return c;
  };
  const auto mulv = [](const mat3_t& a, const vec3_t& v) {
    vec3_t r{};
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) r[i] += a[i][k] * v[k];
    return r;
  };
  const auto transpose = [](const mat3_t& a) {
    mat3_t t{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
    return t;
  };

  mat3_t w_slave_inv{};
  mat3_t w_gird{};
  floor_angles_to_w_mat(ref.theta, ref.phi, ref.psi, nullptr, &w_slave_inv);
  floor_angles_to_w_mat(girder.floor.theta, girder.floor.phi, girder.floor.psi, &w_gird);

  const mat3_t w_gs = mul(w_slave_inv, w_gird);
  const vec3_t dr = {girder.floor.r[0] - ref.r[0], girder.floor.r[1] - ref.r[1], girder.floor.r[2] - ref.r[2]};
  const vec3_t l_gs = mulv(w_slave_inv, dr);

  mat3_t w_gird_mis_tot{};
  floor_angles_to_w_mat(gv[x_pitch_tot], gv[y_pitch_tot], gv[tilt_tot], &w_gird_mis_tot);
  mat3_t w_slave_mis_tot = mul(mul(w_gs, w_gird_mis_tot), transpose(w_gs));

  const vec3_t off_g = mulv(w_gs, {gv[x_offset_tot], gv[y_offset_tot], gv[z_offset_tot]});
  const vec3_t turned_lever = mulv(w_slave_mis_tot, l_gs);
  vec3_t l_off{};
  for (int i = 0; i < 3; ++i) l_off[i] = off_g[i] + l_gs[i] - turned_lever[i];

  auto& sv = slave.value;
  mat3_t w_slave_mis{};
  floor_angles_to_w_mat(sv[x_pitch], sv[y_pitch], sv[tilt], &w_slave_mis);
  const vec3_t own = mulv(w_slave_mis_tot, {sv[x_offset], sv[y_offset], sv[z_offset]});
  for (int i = 0; i < 3; ++i) l_off[i] += own[i];
  w_slave_mis_tot = mul(w_slave_mis_tot, w_slave_mis);

  floor_w_mat_to_angles(w_slave_mis_tot, sv[x_pitch_tot], sv[y_pitch_tot], sv[tilt_tot]);

  if (slave.key == sbend && sv[g] != 0) {
    const double d = (1 - std::cos(sv[angle] / 2)) / sv[g];
    sv[x_offset_tot] = l_off[0] + d * (1 - std::cos(sv[roll_tot]));
    sv[y_offset_tot] = l_off[1] - d * std::sin(sv[roll_tot]);
    sv[z_offset_tot] = l_off[2];
  } else {
    sv[x_offset_tot] = l_off[0];
    sv[y_offset_tot] = l_off[1];
    sv[z_offset_tot] = l_off[2];
  }
  return true;
}

// A new length of a super lord goes to its last slave; the super lords of a
// super slave take the sum of their slaves' lengths.
void adjust_lengths(ele_struct& slave, double length) {
  ele_struct* considered = &slave;
  if (slave.lord_status == super_lord && slave.n_slave > 0) {
    ele_struct* last = pointer_to_slave(slave, slave.n_slave);
    if (last) {
      double others = 0;
      for (int i = 1; i < slave.n_slave; ++i) {
        if (const ele_struct* s = pointer_to_slave(slave, i)) others += s->value[l];
      }
      last->value[l] = length - others + slave.value[lord_pad1] + slave.value[lord_pad2];
      set_flags_for_changed_real_attribute(*last, &last->value[l]);
      considered = last;
    }
  }

  if (considered->slave_status != super_slave) return;
  for (int i = 1; i <= considered->n_lord; ++i) {
    ele_struct* lord = pointer_to_lord(*considered, i);
    if (!lord || lord->lord_status != super_lord) continue;
    double sum = 0;
    for (int j = 1; j <= lord->n_slave; ++j) {
      if (const ele_struct* s = pointer_to_slave(*lord, j)) sum += s->value[l];
    }
    lord->value[l] = sum - lord->value[lord_pad1] - lord->value[lord_pad2];
    set_flags_for_changed_real_attribute(*lord, &lord->value[l]);
  }
}

}  // namespace

void makeup_group_lord(lat_struct& lat, ele_struct& lord, bool& err_flag) {
  err_flag = false;
  bool moved = false;
  group_pass pass{lat, lord, err_flag, {}};

  for (int i = 1; i <= lord.n_slave; ++i) {
    control_struct* ctl = nullptr;
    ele_struct* slave = pointer_to_slave(lord, i, &ctl);
    if (!slave || !ctl) continue;
    pass.slave = slave;
    pass.attribute = ctl->attribute;
    const std::string_view a = pass.attribute;

    if (a == "L") moved = true;

    if (is_edge_attribute(a)) {
      if (slave->lord_status == multipass_lord) {
        for (int j = 1; j <= slave->n_slave; ++j) {
          ele_struct* pass_ele = pointer_to_slave(*slave, j);
          if (pass_ele) pass.change_this_edge(*pass_ele, *ctl);
          if (err_flag) return;
        }
      } else {
        pass.change_this_edge(*slave, *ctl);
      }
    } else if (a == "X_LIMIT") {
      pass.group_change_this(*slave, "X1_LIMIT", *ctl, 1);
      if (!err_flag) pass.group_change_this(*slave, "X2_LIMIT", *ctl, 1);
    } else if (a == "Y_LIMIT") {
      pass.group_change_this(*slave, "Y1_LIMIT", *ctl, 1);
      if (!err_flag) pass.group_change_this(*slave, "Y2_LIMIT", *ctl, 1);
    } else if (a == "APERTURE") {
      for (std::string_view name : {"X1_LIMIT", "X2_LIMIT", "Y1_LIMIT", "Y2_LIMIT"}) {
        pass.group_change_this(*slave, name, *ctl, 1);
        if (err_flag) break;
      }
    } else {
      pass.group_change_this(*slave, a, *ctl, 1);
    }
    if (err_flag) return;
  }

  if (moved) {
    s_calc(lat);
    lat_geometry(lat);
  }

  if (lord.control && lord.control->var.allocated) {
    for (controller_var1_struct& var : lord.control->var.v) var.old_value = var.value;
  }
  lord.bookkeeping_state.control = ok_status;
}

void makeup_control_slave(lat_struct& lat, ele_struct& slave, bool& err_flag) {
  err_flag = false;
  // has_orientation_attributes reads the table without building it.
  if (attribute_array_init_needed) init_attribute_name_array();
  overlay_pass pass{slave, err_flag, {}};
  bool on_girder = false;

  for (int i = 1; i <= slave.n_lord; ++i) {
    control_struct* ctl = nullptr;
    ele_struct* lord = pointer_to_lord(slave, i, &ctl);
    if (!lord || !ctl) continue;
    if (lord->lord_status == multipass_lord || lord->key == group) continue;

    if (lord->key == girder && has_orientation_attributes(slave)) {
      if (girder_step(*lord, slave)) on_girder = true;
      continue;
    }

    if (lord->key != overlay) {
      out_io(sim_utils::s_abort, "makeup_control_slave", "THE LORD IS NOT AN OVERLAY \\i\\", slave.ix_ele);
      type_ele(slave, true, 0, false, 0, true);
      stop_if_asked();
    }

    switch (ctl->ix_attrib) {
      case x_limit:
        for (int slot : {x1_limit, x2_limit}) {
          pass.value_slot(*lord, slot, *ctl);
          if (err_flag) return;
        }
        break;
      case y_limit:
        for (int slot : {y1_limit, y2_limit}) {
          pass.value_slot(*lord, slot, *ctl);
          if (err_flag) return;
        }
        break;
      case aperture:
        for (int slot : {x1_limit, x2_limit, y1_limit, y2_limit}) {
          pass.value_slot(*lord, slot, *ctl);
          if (err_flag) return;
        }
        break;
      default: {
        const attrib_name_t name = attribute_name2(slave, ctl->ix_attrib);
        if (!attribute_free2(slave, name, true, true)) {
          const std::string l1 = "OVERLAY LORD: " + lord->name;
          const std::string l2 =
              "IS TRYING TO VARY NON-FREE ATTRIBUTE: " + trimmed(slave.name) + "[" + trimmed(name) + "]";
          out_io(sim_utils::s_abort, "makeup_control_slave", {std::string_view(l1), std::string_view(l2)});
          err_flag = true;
          return;
        }
        sim_utils::all_pointer_struct a_ptr;
        bool err = false;
        pointer_to_attribute(slave, name, true, a_ptr, err);
        if (err || !a_ptr.real_ptr) {
          stop_if_asked();
          err_flag = true;
          return;
        }
        pass.overlay_change_this(*lord, ctl->ix_attrib, name, a_ptr.real_ptr, *ctl);
        if (err_flag) return;
      }
    }
  }

  // Storage made for a later control (Taylor terms, say) may have moved
  // what an earlier lookup found: look the attributes beyond the value
  // slots up again now that nothing more is made.
  for (int k = 0; k < pass.sums.size(); ++k) {
    summed_values::entry& e = pass.sums.at(k);
    if (e.ix_attrib >= 1 && e.ix_attrib <= num_ele_attrib) continue;
    sim_utils::all_pointer_struct a_ptr;
    bool err = false;
    pointer_to_attribute(slave, e.name, false, a_ptr, err);
    if (err || !a_ptr.real_ptr) {
      stop_if_asked();
      err_flag = true;
      return;
    }
    e.attribute = a_ptr.real_ptr;
  }

  bool length_changed = false;
  for (int k = 0; k < pass.sums.size(); ++k) {
    summed_values::entry& e = pass.sums.at(k);
    const double a = *e.attribute;
    if (!(std::abs(e.sum - a) > 1e-14 * (std::abs(e.sum) + std::abs(a)))) continue;
    *e.attribute = e.sum;
    set_ele_status_stale(slave, attributes_group);
    set_flags_for_changed_real_attribute(slave, e.attribute);
    if (e.attribute == &slave.value[l]) {
      adjust_lengths(slave, e.sum);
      length_changed = true;
    }
    // A patch's length follows from its offsets.
    if (slave.key == patch) length_changed = true;
  }
  // Positions depend only on the final lengths, so one pass serves every
  // entry, and a change of strength alone leaves them as they are (an overlay
  // over many slaves would otherwise redo the whole lattice per slave).
  if (length_changed) s_calc(lat);

  if (!on_girder && has_orientation_attributes(slave)) {
    auto& v = slave.value;
    v[x_pitch_tot] = v[x_pitch];
    v[y_pitch_tot] = v[y_pitch];
    v[x_offset_tot] = v[x_offset];
    v[y_offset_tot] = v[y_offset];
    v[z_offset_tot] = v[z_offset];
    v[tilt_tot] = v[tilt];
    if (has_ref_tilt_tot(slave.key)) v[ref_tilt_tot] = v[ref_tilt];
  }

  slave.bookkeeping_state.control = ok_status;
}

}  // namespace kesp
