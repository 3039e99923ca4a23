#pragma once
// Transfer records of the name = value flat file: one process-wide instance,
// filled from the live objects by the writer and reset, read and copied back
// by the reader. Arrays keep slot 0 unused so that entry i sits in slot i.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record_io/name_groups.hpp"
#include "vok/flat_files/madx_keywords_namelist_kinds.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok::madx_keywords {

struct ele0_record {
  int kind = 0;
  std::array<std::string, 3> name_vorname{};  // 24 characters each
  double l = 0;
  double b_sol = 0;
  std::array<double, 23> an{};
  std::array<double, 23> bn{};
  std::array<double, 4> volt_freq_phas{};
  bool thin = false;
  std::array<double, 9> fint_hgap_h1_h2_va_vs{};
  std::array<bool, 5> recut_even_electric_mis{};
  int slow_ac = 0;  // 16-bit on the element
  std::array<bool, 5> usebf_do1bf{};
  std::array<int, 3> skipvokbf{};
  std::string filef;  // 120 characters
  std::string fileb;
};

struct fib0_record {
  std::array<double, 5> gamma0i_gambet_mass_ag{};
  double charge = 0;
  int dir = 0;
  int patch = 0;
};

struct magl0_record {
  std::array<double, 5> lc_ld_b0_p0{};
  std::array<double, 4> tiltd_edge{};
  std::array<bool, 5> kin_kex_bendfringe_exact{};
  std::array<int, 6> method_nst_nmul_permfringe_highest{};
  std::array<bool, 3> kill_spin{};
  // Set when the magnet's faces have no dipole-order multipole fringe; a
  // file without it is read as before, with that fringe.
  bool no_dipole_multipole_fringe = false;
};

struct chart0_record {
  std::array<double, 4> d_in{};
  std::array<double, 4> d_out{};
  std::array<double, 4> ang_in{};
  std::array<double, 4> ang_out{};
};

struct patch0_record {
  int a_x1 = 0;
  int a_x2 = 0;
  int b_x1 = 0;
  int b_x2 = 0;
  std::array<double, 4> a_d{};
  std::array<double, 4> b_d{};
  std::array<double, 4> a_ang{};
  std::array<double, 4> b_ang{};
  double a_l = 0;
  double b_l = 0;
  double a_t = 0;
  double b_t = 0;
  int energy = 0;  // the three flags are 16-bit on the patch
  int time = 0;
  int geometry = 0;
};

struct aplist_record {
  int kind = 0;
  std::array<double, 3> r{};
  double x = 0;
  double y = 0;
  double dx = 0;
  double dy = 0;
  bool on = false;
};

// Entrance and exit of the first fibre's magnet frame.
struct initial_chart_record {
  std::array<double, 3> a{};
  std::array<std::array<double, 3>, 3> ent{};
  std::array<double, 3> b{};
  std::array<std::array<double, 3>, 3> exi{};
};

struct namelist_transfer {
  ele0_record ele0;
  fib0_record fib0;
  magl0_record magl0;
  chart0_record chart0;
  patch0_record patch0;
  namelist_kind_records kinds;
  aplist_record aplist;
  initial_chart_record initial;
  // Field tables handed to a kind-56 element when they hold entries.
  std::vector<tree_element_module::tree_element> t_e;
  std::vector<tree_element_module::tree_element> t_ax;
  std::vector<tree_element_module::tree_element> t_ay;
};

inline namelist_transfer transfer;

// Names written as given (blanks out, upper case) keep '$'; else '$' -> '_'.
inline bool old_name_vorname = false;
// Reading loads the tree-map files an element names.
inline bool readingmaps = true;

// --- routines -------------------------------------------------------------------

// The groups over the transfer records: the one table per group that
// writing, reading and the resets go through.
record_io::name_group ele0_group();
record_io::name_group fib0_group();
record_io::name_group magl0_group();
record_io::name_group chart0_group();
record_io::name_group patch0_group();
record_io::name_group aplist_group();

// Every member of the group's records zero, false or blank.
void reset_group(const record_io::name_group& g);
// Reads the group from unit mf: false at the end of the file; a bad group
// ends the run naming file and line.
bool read_group(int mf, const record_io::name_group& g);
void write_group(int mf, const record_io::name_group& g);

// Two-way copies: to_record true fills the record from the object, then
// writes its group on mf when given; false reads the group from mf when given,
// then fills the object. Without a direction nothing happens.
void el_el0(element& el, std::optional<bool> to_record, std::optional<int> mf = std::nullopt);
void fib_fib0(fibre& f, std::optional<bool> to_record, std::optional<int> mf = std::nullopt);
void mc_mc0(magnet_chart& p, std::optional<bool> to_record, std::optional<int> mf = std::nullopt);
void chart_chart0(chart& c, std::optional<bool> to_record, std::optional<int> mf = std::nullopt);
void patch_patch0(patch& p, std::optional<bool> to_record, std::optional<int> mf = std::nullopt);
void ap_aplist(element& el, std::optional<bool> to_record, std::optional<int> mf = std::nullopt);
// The aperture line and, when it announces one, the group; sets ON.
void r_ap_aplist(int mf);

void zero_ele0();  // KIND kept
// One line: the kind code of p's magnet and the label of the first kind
// object it carries; nothing for a magnet without one.
void specify_element_type(const fibre& p, int mf);
// Tree-map files are written in the working directory only: no directory
// part, no "..".
bool tree_map_name_is_local(std::string_view name);
// A free unit on the file: read opens an existing file only; a failure ends
// the run naming the file.
enum class flat_open { read, write, append };
int open_flat_unit(std::string_view name, flat_open how);
void zero_fib0();
void zero_magl0();
void zero_chart0();
void zero_patch0();

// The kind part of an element: its kind group, then the aperture record.
void print_elementlist(element& el, std::optional<bool> direction, std::optional<int> unit);
// The kind group of `kind` and the aperture record from the unit, into the records.
void read_elementlist(int kind, int unit);
// Empty when the element can be written whole (at most 22 multipole orders,
// tree-map files named in the working directory, a kind object its group
// holds), else why it cannot.
std::string flat_file_refusal(const element& el);
// Kinds whose element carries no kind group.
bool kind_without_group(int kind);

// Lines 7 to 16 of the file from p's magnet frame (the global frame when p is null).
void print_initial_chart(const fibre* p, int mf);
void read_initial_chart(int mf);
// Fills the empty layout r; true when the end record was met. A file that
// ends before it keeps the fibres read and is reported as an error.
bool read_lattice(layout& r, std::string_view filename, std::optional<int> mf = std::nullopt,
                  std::optional<bool> survey = std::nullopt);
bool read_lattice_append(mad_universe& u, std::string_view filename, std::optional<bool> survey = std::nullopt);

}  // namespace vok::madx_keywords
