// A lattice as layouts of the Taylor tracking library: owning fibres in m_u,
// one ring of pointer fibres per branch in m_t.

#include <string>

#include "kesp/code/default_tracking_species.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/interface/vok_interface_fibre.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/interface/vok_layout_mod.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/modules/pointer_to_branch_mod.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "vok/layouts/madx_vok_module.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family_survey.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/tracking/s_frame.hpp"

namespace kesp {

namespace {

namespace sfb = vok::s_fibre_bundle;
namespace mv = vok::madx_vok_module;

std::string layout_name(std::string_view universe, int ix_branch) {
  return std::string(universe) + " Kesp branch:" + record_io::format_value("i4", ix_branch);
}

// A new empty layout at the end of u, set up and named.
vok::layout& new_layout(vok::mad_universe& u, std::string_view universe, int ix_branch) {
  sfb::append_empty_layout(u);
  vok::layout& l = *u.end;
  sfb::set_up(l);
  l.name = layout_name(universe, ix_branch);
  return l;
}

// Closed into a ring, surveyed (from the given start when there is one) and
// given its integration nodes; channel 12 is quiet around the nodes, and
// around the survey too unless survey_aloud.
void finish_layout(vok::layout& l, const vok::basis3* ent = nullptr, const vok::point3* a = nullptr,
                   bool survey_aloud = false) {
  l.closed = true;
  sfb::ring_l(l, true);
  if (survey_aloud) vok::s_family::survey_exist_planar_l_new(l, ent, a);
  vok_print_quiet quiet(12);
  if (!survey_aloud) vok::s_family::survey_exist_planar_l_new(l, ent, a);
  vok::vok_multiparticle::make_node_layout(l);
}

bool uses_end_drifts(const ele_struct& ele, std::optional<bool> choice) {
  return tracking_uses_end_drifts(ele, choice.value_or(kesp_com.use_hard_edge_drifts));
}

// Direction and relative charge of a new pointer fibre of ele.
void mark(vok::fibre& f, const ele_struct& ele, const lat_param_struct& param) {
  if (ele.key == patch || ele.key == floor_shift) {
    *f.dir = static_cast<int>(ele.value[upstream_ele_dir]);
  } else {
    *f.dir = fibre_direction(ele);
  }
  // Divided as reals: +1 in a +2 reference is a half, not 0.
  *f.charge = vok_relative_charge(param);
}

// A layout without an element the library cannot build, or with it built
// otherwise, would not be the ring that is tracked: none is built. Every
// such element is named.
bool branch_refused(const branch_struct& branch, std::string_view routine) {
  bool refused = false;
  for (int i = 0; i <= *branch.n_ele_track; ++i)
    refused = vok_refuses_unbuildable(branch.ele[i], routine) || refused;
  return refused;
}

}  // namespace

vok_print_quiet::vok_print_quiet(int channel) : channel_(channel) { set_vok_quiet(channel_, true, saved_); }
vok_print_quiet::~vok_print_quiet() { set_vok_quiet(channel_, false, saved_); }

void add_vok_layout_to_list(std::vector<vok::layout*>& layout_list, vok::layout* layout) {
  layout_list.push_back(layout);
}

void branch_to_vok_m_u(branch_struct& branch, std::optional<bool> use_hard_edge_drifts) {
  if (branch_refused(branch, "branch_to_vok_m_u")) return;
  vok::layout* current = &new_layout(*mv::m_u, "m_u", branch.ix_branch);
  add_vok_layout_to_list(branch.vok.layouts, current);
  int previous_pass = 0;
  bool has_fibres = false;

  for (int i = 0; i <= *branch.n_ele_track; ++i) {
    ele_struct& ele = branch.ele[i];
    int ix_pass = 0, n_links = 0;
    sim_utils::bounded_array<ele_ref_struct> chain;
    multipass_chain(ele, ix_pass, n_links, &chain);

    if (ix_pass > 1) {
      ele.vok_fibre = chain(1).ele->vok_fibre;
    } else {
      if (ix_pass != previous_pass && has_fibres) {
        finish_layout(*current);
        current = &new_layout(*mv::m_u, "m_u", branch.ix_branch);
        add_vok_layout_to_list(branch.vok.layouts, current);
        has_fibres = false;
      }
      const bool drifts = uses_end_drifts(ele, use_hard_edge_drifts);
      const auto convert = [&](ele_struct& e) {
        ele_to_fibre(e, e.vok_fibre, *branch.param, true, std::nullopt, std::nullopt, true, nullptr,
                     use_hard_edge_drifts, true, true);
        // The fibre owns its magnet: named so, the pointer fibres of m_t
        // never free it before it (the constructor leaves the owner unnamed).
        if (vok::fibre* f = e.vok_fibre; f && f->mag) {
          f->mag->parent_fibre = f;
          f->magp->parent_fibre = f;
        }
      };
      if (drifts) {
        ele_struct drift;
        create_hard_edge_drift(ele, 1, drift);
        convert(drift);
      }
      convert(ele);
      if (drifts) {
        ele_struct drift;
        create_hard_edge_drift(ele, 2, drift);
        convert(drift);
      }
      has_fibres = true;
    }
    previous_pass = ix_pass;
  }
  finish_layout(*current);

  for (int i = 0; i <= *branch.n_ele_max; ++i) branch.ele[i].bookkeeping_state.vok = ok_status;
  branch.param->bookkeeping_state.vok = ok_status;
}

void lat_to_vok_layout(lat_struct& lat, std::optional<bool> use_hard_edge_drifts) {
  bool refused = false;
  for (branch_struct& branch : lat.branch) {
    if (branch.param->particle == sim_utils::photon) continue;
    refused = branch_refused(branch, "lat_to_vok_layout") || refused;
  }
  if (refused) return;
  lat.vok_hard_edge_drifts = use_hard_edge_drifts.value_or(kesp_com.use_hard_edge_drifts);
  for (branch_struct& branch : lat.branch) {
    if (branch.param->particle == sim_utils::photon) continue;
    branch_to_vok_m_u(branch, use_hard_edge_drifts);
  }

  for (branch_struct& branch : lat.branch) {
    if (branch.param->particle == sim_utils::photon) continue;
    vok::layout& l = new_layout(*mv::m_t, "m_t", branch.ix_branch);
    branch.vok.m_t_layout = &l;

    for (int i = 0; i <= *branch.n_ele_track; ++i) {
      ele_struct& ele = branch.ele[i];
      if (!ele.vok_fibre) {
        sim_utils::out_io(sim_utils::s_fatal, "lat_to_vok_layout", "NO FIBRE ASSOCIATED WITH ELEMENT: " + ele.name);
        if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
        continue;
      }
      const bool drifts = uses_end_drifts(ele, use_hard_edge_drifts);
      // The energy patch goes where the reference momentum changes: an
      // element's entrance drift keeps the momentum it enters with.
      const auto append = [&](vok::fibre& target) {
        const vok::fibre* before = i > 0 ? l.end : nullptr;
        sfb::append_point(l, target);
        mark(*l.end, ele, *branch.param);
        if (before && before->mag->p->p0c != l.end->mag->p->p0c) l.end->patch->energy = 1;
      };
      if (drifts) append(*ele.vok_fibre->previous);
      vok::fibre* exit_drift = ele.vok_fibre->next;
      append(*ele.vok_fibre);
      ele.vok_fibre = l.end;
      if (drifts) append(*exit_drift);
      // Tracked alone, the element's exit takes z against its own reference
      // time; the layout takes the same shift at its last fibre's exit, so
      // the cavities after it meet the particle at the element's phase.
      if (const double shift = vok_z_shift(ele); shift != 0) {
        vok::patch& p = *l.end->patch;
        const int t = p.time.value_or(0);
        p.time = (t == 1 || t == 3) ? 3 : 2;
        p.b_t = p.b_t.value_or(0) + shift;
        p.b_l = p.b_l.value_or(0) + shift;
      }
    }

    const floor_position_struct& floor = branch.ele[0].floor;
    vok::basis3 ent{};
    kesp_patch_parameters_to_vok({floor.phi, floor.theta, floor.psi}, ent);
    const vok::point3 a = floor.r;
    finish_layout(l, &ent, &a, true);
  }
}

vok::fibre* pointer_to_vok_ref_fibre(const ele_struct& ele) {
  // Element 1's first fibre follows element 0's: its entrance drift, when
  // it has one, begins where element 0 ends.
  vok::fibre* f = ele.vok_fibre->next;
  const lat_struct* lat = pointer_to_branch_given_ele(ele)->lat;
  if (ele.ix_ele != 0 && tracking_uses_end_drifts(ele, lat->vok_hard_edge_drifts)) f = f->next;
  return f;
}

double vok_beta0_reaching(const vok::fibre& f) { return *f.previous->beta0; }

void type_vok_layout(const vok::layout& layout) {
  const auto put = [](std::initializer_list<record_io::item> items) {
    record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
  };
  if (!layout.start) {
    put({"Warning from TYPE_LAYOUT: Layout NOT Associated"});
    return;
  }
  put({"Name:         ", layout.name.value_or("")});
  put({"N:            ", layout.n.value_or(0), "  ! Number of Elements"});
  put({"LatPos:       ", layout.lastpos.value_or(0), "  ! Last position"});
}

}  // namespace kesp
