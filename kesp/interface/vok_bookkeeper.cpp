// The bridge's share of the lattice bookkeeping and of the lattice and
// element release.

#include "kesp/interface/vok_bookkeeper.hpp"

#include "kesp/interface/kill_vok_layouts.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/taylor/tpsalie_analysis_genfield.hpp"

namespace kesp {

void vok_bookkeeper(lat_struct& lat) {
  for (branch_struct& branch : lat.branch) {
    // Only a branch converted as a whole has fibres to refresh.
    if (!branch.vok.m_t_layout) continue;
    for (int i = 0; i <= *branch.n_ele_track; ++i) {
      ele_struct& ele = branch.ele[i];
      if (ele.vok_fibre && ele.bookkeeping_state.vok == stale_status) update_vok_fibre_from_kesp(ele);
    }
  }
}

void kill_vok_genfield(vok::genfield*& genfield) {
  if (!genfield) return;
  vok::tpsalie_analysis::killgen(*genfield);
  delete genfield;
  genfield = nullptr;
}

void kill_vok_layouts(lat_struct& lat) {
  for (branch_struct& branch : lat.branch) {
    if (branch.vok.m_t_layout) {
      vok::s_fibre_bundle::kill_layout_in_universe(branch.vok.m_t_layout);
      branch.vok.m_t_layout = nullptr;
    }
    // The universe keeps the emptied records and frees them with itself.
    for (vok::layout* l : branch.vok.layouts) vok::s_fibre_bundle::kill_layout(*l);
    branch.vok.layouts.clear();
    branch.vok.layouts.shrink_to_fit();
  }
}

}  // namespace kesp
