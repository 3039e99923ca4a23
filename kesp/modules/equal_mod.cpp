#include "kesp/modules/equal_mod.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "kesp/interface/kill_vok_layouts.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/low_level/ele_copy_detail.hpp"
#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/low_level/transfer_ele.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/misc/utilities_mod.hpp"

namespace kesp {

namespace {

std::size_t to_size(int n) { return static_cast<std::size_t>(std::max(n, 0)); }

template <class Term>
void make_zero_terms(sim_utils::bounded_array<Term>& term, int n) {
  term = {};
  term.allocated = true;
  term.v.resize(to_size(n));
}

// The sizing steps common to the three series kinds; `remove_below` is the
// count under which the term list is removed.
template <class Term>
void size_terms(sim_utils::bounded_array<Term>& term, int n_terms, bool keep_old_terms, int remove_below) {
  if (n_terms < remove_below) {
    term = {};
    return;
  }
  if (!term.allocated) {
    make_zero_terms(term, n_terms);
    return;
  }
  const int n_old = term.size();
  if (n_old == n_terms) return;
  if (keep_old_terms && n_terms > 0 && n_old > 0) {
    term.v.resize(to_size(n_terms));
    return;
  }
  make_zero_terms(term, n_terms);
}

void report_size_mismatch(std::string_view routine) {
  const std::string line = "ERROR IN " + std::string(routine) + ": ARRAY SIZES ARE NOT THE SAME!";
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({std::string_view(line)}));
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

// One multipole pair: both present or both absent, 22 entries each.
void copy_pole_pair(const std::optional<pole_array>& a_in, const std::optional<pole_array>& b_in,
                    std::optional<pole_array>& a_out, std::optional<pole_array>& b_out) {
  if (!a_in) {
    a_out.reset();
    b_out.reset();
    return;
  }
  a_out = *a_in;
  b_out = b_in ? *b_in : pole_array{};
}

int n_ele_max_of(const branch_struct& branch) { return branch.n_ele_max ? *branch.n_ele_max : -1; }

// Elements 0..n_ele_max, wall and parameters; the destination's array is
// already large enough.
void copy_branch_contents(branch_struct& branch1, const branch_struct& branch2) {
  const int last = std::min({n_ele_max_of(branch2), branch2.ele.ubound(), branch1.ele.ubound()});
  for (int i = 0; i <= last; ++i) ele_equal_ele(branch1.ele[i], branch2.ele[i]);
  transfer_wall3d(branch2.wall3d, branch1.wall3d);
  transfer_branch_parameters(branch2, branch1);
}

bool holds_vok_layouts(const lat_struct& lat) {
  return std::any_of(lat.branch.begin(), lat.branch.end(), [](const branch_struct& branch) {
    return branch.vok.m_t_layout != nullptr || !branch.vok.layouts.empty();
  });
}

}  // namespace

// ------------------------------------------------------- Taylor series

void init_taylor_series(taylor_struct& series, int n_terms, std::optional<bool> keep_old_terms) {
  const bool keep = sim_utils::logic_option(false, keep_old_terms);
  if (!keep) series.ref = 0;
  size_terms(series.term, n_terms, keep, 0);
}

void init_em_taylor_series(em_taylor_struct& em_taylor, int n_terms, std::optional<bool> keep_old_terms) {
  size_terms(em_taylor.term, n_terms, sim_utils::logic_option(false, keep_old_terms), 0);
}

void init_complex_taylor_series(complex_taylor_struct& complex_taylor, int n_terms,
                                std::optional<bool> keep_old_terms) {
  size_terms(complex_taylor.term, n_terms, sim_utils::logic_option(false, keep_old_terms), 1);
}

void taylor_equal_taylor(taylor_struct& taylor1, const taylor_struct& taylor2) {
  if (&taylor1 == &taylor2) return;
  taylor1.ref = taylor2.ref;
  if (!taylor2.term.allocated) {
    taylor1.term = {};
    return;
  }
  init_taylor_series(taylor1, taylor2.term.size());
  taylor1.ref = taylor2.ref;
  std::copy(taylor2.term.v.begin(), taylor2.term.v.end(), taylor1.term.v.begin());
}

void em_taylor_equal_em_taylor(em_taylor_struct& em_taylor1, const em_taylor_struct& em_taylor2) {
  if (&em_taylor1 == &em_taylor2) return;
  em_taylor1.ref = em_taylor2.ref;
  if (!em_taylor2.term.allocated) {
    em_taylor1.term = {};
    return;
  }
  if (!em_taylor1.term.allocated || em_taylor1.term.size() != em_taylor2.term.size()) {
    make_zero_terms(em_taylor1.term, em_taylor2.term.size());
  }
  std::copy(em_taylor2.term.v.begin(), em_taylor2.term.v.end(), em_taylor1.term.v.begin());
}

void complex_taylor_equal_complex_taylor(complex_taylor_struct& complex_taylor1,
                                         const complex_taylor_struct& complex_taylor2) {
  if (&complex_taylor1 == &complex_taylor2) return;
  complex_taylor1.ref = complex_taylor2.ref;
  if (!complex_taylor2.term.allocated) {
    complex_taylor1.term = {};
    return;
  }
  init_complex_taylor_series(complex_taylor1, complex_taylor2.term.size());
  if (!complex_taylor1.term.allocated) return;
  std::copy(complex_taylor2.term.v.begin(), complex_taylor2.term.v.end(), complex_taylor1.term.v.begin());
}

void taylors_equal_taylors(std::span<taylor_struct> taylor1, std::span<const taylor_struct> taylor2) {
  const std::size_t n = std::min(taylor1.size(), taylor2.size());
  for (std::size_t i = 0; i < n; ++i) taylor_equal_taylor(taylor1[i], taylor2[i]);
}

void em_taylors_equal_em_taylors(std::span<em_taylor_struct> em_taylor1,
                                 std::span<const em_taylor_struct> em_taylor2) {
  const std::size_t n = std::min(em_taylor1.size(), em_taylor2.size());
  for (std::size_t i = 0; i < n; ++i) em_taylor_equal_em_taylor(em_taylor1[i], em_taylor2[i]);
}

void complex_taylors_equal_complex_taylors(std::span<complex_taylor_struct> complex_taylor1,
                                           std::span<const complex_taylor_struct> complex_taylor2) {
  const std::size_t n = std::min(complex_taylor1.size(), complex_taylor2.size());
  for (std::size_t i = 0; i < n; ++i) complex_taylor_equal_complex_taylor(complex_taylor1[i], complex_taylor2[i]);
}

// ------------------------------------------- elements, branches, lattices

void ele_equal_ele(ele_struct& ele1, const ele_struct& ele2) {
  if (&ele1 == &ele2) return;

  // What the destination keeps of its own place. Its owned and shared parts
  // are not touched by the value copy and are dealt with part by part below.
  const int ix_ele = ele1.ix_ele;
  const int ix_branch = ele1.ix_branch;
  branch_struct* const branch = ele1.branch;

  detail::copy_ele_values(ele2, ele1);
  ele1.ix_ele = ix_ele;
  ele1.ix_branch = ix_branch;
  if (ix_ele >= 0) ele1.branch = branch;

  transfer_fieldmap(ele2, ele1, cartesian_map);
  transfer_ac_kick(ele2.ac_kick, ele1.ac_kick);
  transfer_fieldmap(ele2, ele1, cylindrical_map);
  transfer_fieldmap(ele2, ele1, grid_field);
  transfer_fieldmap(ele2, ele1, taylor_field);

  detail::copy_owned(ele2.map_cache, ele1.map_cache);
  detail::copy_owned(ele2.rad_int_cache, ele1.rad_int_cache);
  ele1.r = ele2.r;
  detail::copy_owned(ele2.photon, ele1.photon);
  detail::copy_owned(ele2.control, ele1.control);

  for (std::size_t i = 0; i < ele1.taylor.size(); ++i) taylor_equal_taylor(ele1.taylor[i], ele2.taylor[i]);
  for (std::size_t i = 0; i < ele1.spin_taylor.size(); ++i) {
    taylor_equal_taylor(ele1.spin_taylor[i], ele2.spin_taylor[i]);
  }

  transfer_wall3d(ele2.wall3d, ele1.wall3d);

  copy_pole_pair(ele2.a_pole, ele2.b_pole, ele1.a_pole, ele1.b_pole);
  copy_pole_pair(ele2.a_pole_elec, ele2.b_pole_elec, ele1.a_pole_elec, ele1.b_pole_elec);

  ele1.custom = ele2.custom;
  ele1.descrip = ele2.descrip;
  detail::copy_owned(ele2.mode3, ele1.mode3);
  detail::copy_owned(ele2.space_charge, ele1.space_charge);
  transfer_wake(ele2.wake, ele1.wake);

  if (ele1.vok_genfield.genfield) kill_vok_genfield(ele1.vok_genfield.genfield);
  ele1.vok_genfield.genfield = nullptr;
}

void ele_vec_equal_ele_vec(std::span<ele_struct> ele1, std::span<const ele_struct> ele2) {
  if (ele1.size() != ele2.size()) report_size_mismatch("ele_vec_equal_ele_vec");
  const std::size_t n = std::min(ele1.size(), ele2.size());
  for (std::size_t i = 0; i < n; ++i) ele_equal_ele(ele1[i], ele2[i]);
}

void branch_equal_branch(branch_struct& branch1, const branch_struct& branch2) {
  if (&branch1 == &branch2) return;
  if (!branch1.ele) branch1.refer_to_own();

  const int n_ele_max = n_ele_max_of(branch2);
  if (branch1.ele.ubound() < n_ele_max) {
    allocate_element_array(*branch1.ele, std::min(n_ele_max + 10, branch2.ele.ubound()));
  }
  copy_branch_contents(branch1, branch2);
}

void lat_equal_lat(lat_struct& lat1, const lat_struct& lat2) {
  if (&lat1 == &lat2) return;

  // Only a lattice that holds layouts needs the Taylor tracking library here.
  if (holds_vok_layouts(lat1)) kill_vok_layouts(lat1);

  if (lat2.branch.empty() || lat2.ele.empty()) {
    deallocate_lat_pointers(lat1);
    return;
  }

  const int n_branch = static_cast<int>(lat2.branch.size()) - 1;
  allocate_branch_array(lat1, n_branch);

  for (int ib = 0; ib <= n_branch; ++ib) {
    const branch_struct& branch2 = lat2.branch[static_cast<std::size_t>(ib)];
    const int n_ele_max = n_ele_max_of(branch2);
    if (lat1.branch[static_cast<std::size_t>(ib)].ele.ubound() < n_ele_max) {
      allocate_lat_ele_array(lat1, std::min(n_ele_max + 10, branch2.ele.ubound()), ib);
    }

    branch_struct& branch1 = lat1.branch[static_cast<std::size_t>(ib)];
    copy_branch_contents(branch1, branch2);
    branch1.lat = &lat1;
    const int ub = branch1.ele.ubound();
    for (int i = 0; i <= ub; ++i) {
      ele_struct& ele = branch1.ele[i];
      ele.ix_ele = i;
      ele.ix_branch = ib;
      ele.branch = &branch1;
    }
  }

  ele_equal_ele(lat1.ele_init, lat2.ele_init);
  lat1.ele_init.branch = nullptr;

  // Controls, constants and index lists are whole values: each list and the
  // knot and expression lists of every control end with the source's lengths.
  lat1.control = lat2.control;
  lat1.constant = lat2.constant;
  lat1.ic = lat2.ic;
  lat1.custom = lat2.custom;

  transfer_lat_parameters(lat2, lat1);
}

void lat_vec_equal_lat_vec(std::span<lat_struct> lat1, std::span<const lat_struct> lat2) {
  if (lat1.size() != lat2.size()) report_size_mismatch("lat_vec_equal_lat_vec");
  const std::size_t n = std::min(lat1.size(), lat2.size());
  for (std::size_t i = 0; i < n; ++i) lat_equal_lat(lat1[i], lat2[i]);
}

void coord_equal_coord(coord_struct& coord1, const coord_struct& coord2) {
  coord1.vec = coord2.vec;
  coord1.spin = coord2.spin;
}

void bunch_equal_bunch(bunch_struct& bunch1, const bunch_struct& bunch2) {
  if (&bunch1 == &bunch2) return;
  if (bunch2.particle.allocated) {
    // Assignment keeps the destination's storage when the length matches.
    bunch1.particle = bunch2.particle;
    bunch1.particle_index = bunch2.particle_index;
  } else {
    bunch1.particle = {};
    bunch1.particle_index = {};
  }
  bunch1.bunch_real = bunch2.bunch_real;
  bunch1.bunch_int = bunch2.bunch_int;
}

void beam_equal_beam(beam_struct& beam1, const beam_struct& beam2) {
  if (&beam1 == &beam2) return;
  if (!beam2.bunch.allocated) {
    beam1.bunch = {};
    return;
  }
  const int n = beam2.bunch.size();
  if (beam1.bunch.allocated && beam1.bunch.size() != n) beam1.bunch = {};
  if (!beam1.bunch.allocated) {
    beam1.bunch.allocated = true;
    beam1.bunch.v.resize(to_size(n));
  }
  for (std::size_t i = 0; i < beam1.bunch.v.size(); ++i) bunch_equal_bunch(beam1.bunch.v[i], beam2.bunch.v[i]);
}

em_field_struct em_field_plus_em_field(const em_field_struct& fld1, const em_field_struct& fld2) {
  em_field_struct sum{};
  for (std::size_t i = 0; i < 3; ++i) {
    sum.E[i] = fld1.E[i] + fld2.E[i];
    sum.B[i] = fld1.B[i] + fld2.B[i];
    for (std::size_t j = 0; j < 3; ++j) {
      sum.dE[i][j] = fld1.dE[i][j] + fld2.dE[i][j];
      sum.dB[i][j] = fld1.dB[i][j] + fld2.dB[i][j];
    }
  }
  return sum;
}

}  // namespace kesp
