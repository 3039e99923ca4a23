// Multipass lords over the passes of LINE[MULTIPASS] elements, and the
// renumbering of split drift pieces.

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/control_slots.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "kesp/parsing/parser_sequences.hpp"

namespace kesp {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// Composed names never outgrow an element name.
std::string cut40(std::string s) {
  if (s.size() > parser_name_len) s.resize(parser_name_len);
  return s;
}

// Name of a super slave of pass element `i` with several lords: each lord's
// name (its own first lord's when it has one) + "\", joined.
std::string multi_lord_slave_name(const ele_struct& slave, int i) {
  std::string name;
  for (int j = 1; j <= slave.n_lord; ++j) {
    const ele_struct* lord = pointer_to_lord(slave, j);
    if (!lord) continue;
    const ele_struct* named = lord;
    if (lord->n_lord > 0) {
      if (const ele_struct* up = pointer_to_lord(*lord, 1)) named = up;
    }
    name += named->name + "\\";
  }
  if (name.size() > 38) name = name.substr(0, 38) + "\\";
  return cut40(name + std::to_string(i));
}

}  // namespace

void add_this_multipass(lat_struct& lat, const std::vector<lat_ele_loc_struct>& m_slaves,
                        const ele_struct* lord_template) {
  const int n_multipass = static_cast<int>(m_slaves.size());
  if (n_multipass <= 1) return;

  // The template may live in lat.ele, which new_control can move.
  ele_struct model;
  if (lord_template) ele_equal_ele(model, *lord_template);

  int ix_lord = 0;
  new_control(lat, ix_lord);

  {
    ele_struct& lord = lat.ele[ux(ix_lord)];
    if (lord_template) {
      ele_equal_ele(lord, model);
    } else {
      const ele_struct* first = pointer_to_ele2(lat, m_slaves[0]);
      if (first) ele_equal_ele(lord, *first);
    }
    lord.ix_ele = ix_lord;
    lord.ix_branch = 0;
    lord.branch = &lat.branch[0];
    lord.parse_flag = false;
    lord.lord_status = multipass_lord;
    lord.n_slave = 0;
    lord.ix_first_slave = 0;
    add_lattice_control_structs(lord, n_multipass);
    lord.bookkeeping_state.s_position = ok_status;
    lord.bookkeeping_state.ref_energy = ok_status;
    lord.bookkeeping_state.mat6 = ok_status;
    if (std::lround(lord.value[n_ref_pass]) == 0 && lord.value[p0c] == 0 && lord.value[e_tot] == 0)
      lord.value[n_ref_pass] = 1;
  }

  for (int i = 1; i <= n_multipass; ++i) {
    const ele_struct& lord = lat.ele[ux(ix_lord)];
    const int ic = lord.ix_first_slave + i - 1;
    lat.control(ic).lord = {ix_lord, 0};
    lat.control(ic).slave = m_slaves[ux(i - 1)];

    ele_struct* slave = pointer_to_ele2(lat, m_slaves[ux(i - 1)]);
    if (!slave) continue;
    if (slave->n_lord > 0) parser_error("INTERNAL ERROR: CONFUSED MULTIPASS SETUP.", "PLEASE GET EXPERT HELP!");

    slave->name = cut40(slave->name + "\\" + std::to_string(i));
    add_lattice_control_structs(*slave, 0, 1);
    slave->slave_status = multipass_slave;
    // The new slot is the last; it is the first unless the set-up is confused.
    lat.ic(slave->ic_first_lord + slave->n_lord - 1) = ic;

    if (slave->n_slave > 0) {
      const std::string& lord_name = lat.ele[ux(ix_lord)].name;
      const int n = slave->n_slave;
      int k = 0;
      for (int js = 1; js <= n; ++js) {
        ele_struct* sub = pointer_to_slave(*slave, slave->orientation == 1 ? js : n + 1 - js);
        if (!sub) continue;
        if (sub->n_lord == 1) {
          sub->name = cut40(lord_name + "\\" + std::to_string(i) + "#" + std::to_string(++k));
        } else {
          sub->name = multi_lord_slave_name(*sub, i);
        }
      }
    }
  }

  control_bookkeeper(lat, &lat.ele[ux(ix_lord)]);
}

void drift_multipass_name_correction(lat_struct& lat) {
  for (int il = lat.n_ele_track + 1; il <= lat.n_ele_max; ++il) {
    const ele_struct& lord = lat.ele[ux(il)];
    if (lord.key != drift) continue;
    const std::size_t p = lord.name.find('#');
    if (p == std::string::npos || p == 0) continue;
    const std::string base = lord.name.substr(0, p);

    int n = 0;
    for (branch_struct& branch : lat.branch) {
      for (int ie = 1; ie <= *branch.n_ele_track; ++ie) {
        ele_struct& ele = branch.ele[ie];
        if (ele.key != drift) continue;
        if (ele.name.find('#') != p || ele.name.compare(0, p, base) != 0) continue;
        if (ele.slave_status == super_slave) continue;
        if (ele.slave_status == multipass_slave) {
          int ix_pass = -1;
          int n_links = 0;
          multipass_chain(ele, ix_pass, n_links);
          if (ix_pass != 1) continue;
          ele_struct* m_lord = pointer_to_lord(ele, 1);
          if (!m_lord) continue;
          const std::string name = cut40(base + "#" + std::to_string(++n));
          m_lord->name = name;
          for (int k = 1; k <= m_lord->n_slave; ++k) {
            if (ele_struct* s = pointer_to_slave(*m_lord, k)) s->name = cut40(name + "\\" + std::to_string(k));
          }
        } else {
          ele.name = cut40(base + "#" + std::to_string(++n));
        }
      }
    }
  }
}

}  // namespace kesp
