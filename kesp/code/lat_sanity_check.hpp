#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/io/output_mod.hpp"

namespace kesp {

// Checks the whole lattice for consistency, reporting every fault;
// `err_flag` tells whether any was found.
void lat_sanity_check(const lat_struct& lat, bool& err_flag);

// Shared by the lat_sanity_check*.cpp files only.
namespace sanity_detail {

inline constexpr std::string_view routine = "lat_sanity_check";

// Whether a key has FRINGE_TYPE and AUTOSCALE_PHASE, looked up once per key
// and call (0 not yet known, 1 yes, 2 no).
struct key_attribs {
  std::array<signed char, n_key + 1> fringe_type{};
  std::array<signed char, n_key + 1> autoscale_phase{};
};

// The element being walked and what its checks share. `loc` is the location
// text cut to its 16-character buffer; its blank padding is left off, since
// it only ever ends a message line.
struct ele_check {
  const lat_struct& lat;
  const branch_struct& branch;
  const ele_struct& ele;
  int ib;
  int ie;
  std::string loc;
  bool& err_flag;
  key_attribs& attribs;
};

// A fatal message: a fault, which sets the flag.
void fail(bool& err_flag, std::initializer_list<std::string_view> lines, const sim_utils::out_io_nums& nums = {});
// A warning (level 3); it never sets the flag.
void warn(std::initializer_list<std::string_view> lines, const sim_utils::out_io_nums& nums = {});
// The same for the element being checked: the lines, then where the lattice
// file defined it, as the parser names a place.
void fail(const ele_check& c, std::initializer_list<std::string_view> lines,
          const sim_utils::out_io_nums& nums = {});
void warn(const ele_check& c, std::initializer_list<std::string_view> lines,
          const sim_utils::out_io_nums& nums = {});
// Integer numbers only, as the messages mostly need.
inline sim_utils::out_io_nums ints(std::initializer_list<int> v) { return {.i_array = std::vector<int>(v)}; }
// Name-table entry for `code`, or the number itself outside the table.
template <std::size_t N>
std::string table_entry(const std::array<std::string_view, N>& table, int code) {
  if (code >= 0 && static_cast<std::size_t>(code) < N) return std::string(table[static_cast<std::size_t>(code)]);
  return std::to_string(code);
}

// Integer code stored as a real: nearest integer, halves away from zero; a
// value beyond the int range (or NaN) gives INT_MIN, which no table holds.
int nint(double x);
// `s` without trailing blanks.
std::string_view trimmed(std::string_view s);
// `s` as a fixed-width text of `width` characters: cut or blank-padded.
std::string fixed(std::string_view s, std::size_t width);
// "ELEMENT: " + name + two blanks + location text.
std::string ele_label(const ele_check& c);
// "ELEMENT: " + the 40-character name.
std::string padded_label(const ele_check& c);
// Number of branches.
int n_branch(const lat_struct& lat);
// Last index of the tracking part and of the element array of a branch,
// each within the elements the branch actually holds (-1 without any).
int track_end(const branch_struct& branch);
int ele_end(const branch_struct& branch);
// Element `ix` of branch `ib`, or nullptr when either index is outside the
// arrays.
const ele_struct* ele_at(const lat_struct& lat, int ib, int ix);
// Whether the control slot and the control-index entry exist and are in use.
bool control_in_range(const lat_struct& lat, long long c);
bool ic_in_range(const lat_struct& lat, long long j);
// The table slots first .. first + n1 + n2 - 1 of an element's slaves or
// lords, in 64 bits: the stored values come from a file too, and no sum of
// them may overflow. Empty when a count is below 0 or both are 0.
struct entry_range {
  long long lo = 1;
  long long hi = 0;
  bool empty() const { return hi < lo; }
  // The slot of entry i (1 for the first).
  long long at(long long i) const { return lo + i - 1; }
  long long size() const { return empty() ? 0 : hi - lo + 1; }
};
entry_range entries_of(int first, int n1, int n2);
// The slots of `r` that the control table, or the control-index table,
// holds (for loops that pass over the others).
entry_range controls_in(const lat_struct& lat, entry_range r);
entry_range ics_in(const lat_struct& lat, entry_range r);
// The i-th slave of a lord (ordinary slaves first) through a valid control
// slot and a valid slave location; nullptr otherwise.
const ele_struct* slave_of(const lat_struct& lat, const ele_struct& lord, int i);

// Checks of the element settings and kind rules.
void check_setting_ranges(const ele_check& c);
void check_tracking_method(const ele_check& c);
void check_ac_kicker(const ele_check& c);
void check_scaled_multipoles(const ele_check& c);
void check_patch_energy(const ele_check& c);
void check_negative_length(const ele_check& c);
void check_e_gun(const ele_check& c);
void check_fringe_types(const ele_check& c);
void check_match_twiss(const ele_check& c);
void check_lcavity_length(const ele_check& c);
void check_true_rbend_edges(const ele_check& c);
void check_fork_target(const ele_check& c);
void check_match_end(const ele_check& c);

// Checks of the attached records.
void check_autoscale_phase(const ele_check& c);
void check_mask_walls(const ele_check& c);
void check_wakes(const ele_check& c);
void check_wall_sections(const ele_check& c);
void check_crystal_graze(const ele_check& c);
void check_photon_material(const ele_check& c);
void check_photon_surface(const ele_check& c);
void check_field_maps(const ele_check& c);

// Lord, slave and control checks.
void check_lords_and_slaves(const ele_check& c);

}  // namespace sanity_detail

}  // namespace kesp
