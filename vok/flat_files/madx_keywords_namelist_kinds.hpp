#pragma once
// Transfer records of the kind groups of the name = value flat file, and the
// two-way copies between them and a magnet's kind object. Arrays keep slot 0
// unused so that entry i sits in slot i; 2-D arrays are flat, first index
// fastest.

#include <array>
#include <complex>
#include <optional>
#include <string>

#include "record_io/name_groups.hpp"

namespace vok {
struct element;
}

namespace vok::madx_keywords {

struct thin30_record {
  double thin_h_foc = 0;
  double thin_v_foc = 0;
  double thin_h_angle = 0;
  double thin_v_angle = 0;
  double hf = 0;
  double vf = 0;
  double ls = 0;
  bool patch = false;
  std::array<double, 5> dx_dy_pitchx_pitchy{};
};

struct sol50_record {
  std::array<double, 5> dx_dy_pitchx_pitchy{};
};

struct ml100_record {
  bool driftkick = false;
  std::array<double, 23> ae{};
  std::array<double, 23> be{};
};

struct k160_record {
  bool driftkick = false;
  bool likemad = false;
};

struct tcav0_record {
  std::array<double, 4> psi_dphas_dvds{};
  bool always_on = false;
};

struct hel0_record {
  int n_bessel = 0;
  std::array<double, 7> fake_shift{};
};

struct cav0_record {
  int n_bessel = 0;
  int nf = 0;
  int cavity_totalpath = 0;
  double phase0 = 0;
  double t = 0;
  bool always_on = false;
  std::array<double, 21> f{};
  std::array<double, 21> ph{};
  double a = 0;
  double r = 0;
};

// Term capacity of the wiggler group; k(r, c) at slot r + 3 (c - 1).
inline constexpr int wig0_terms = 200;
struct wig0_record {
  double offset = 0;
  std::array<double, 7> internal{};
  std::array<double, 25> ex{};
  std::array<double, 25> ey{};
  int n = 0;
  std::array<double, wig0_terms + 1> a{};
  std::array<double, wig0_terms + 1> f{};
  std::array<int, wig0_terms + 1> form{};
  std::array<double, 3 * wig0_terms + 1> k{};
  int ne = 0;
  std::array<double, wig0_terms + 1> ae{};
  std::array<double, wig0_terms + 1> fe{};
  std::array<int, wig0_terms + 1> forme{};
  std::array<double, 3 * wig0_terms + 1> ke{};
};

// Side of the field-map tables; b(i, j) at slot i + 22 (j - 1).
inline constexpr int tv0_side = 22;
struct tv0_record {
  std::array<int, 3> n_m{};
  std::array<std::complex<double>, tv0_side * tv0_side + 1> b{};
  std::array<std::complex<double>, tv0_side * tv0_side + 1> e{};
  std::array<double, 70> dz_t_te{};
  std::array<double, 7> scale_angc_xc_vc_dc_hc{};
};

struct namelist_kind_records {
  thin30_record thin30;
  sol50_record sol50;
  ml100_record ml100;
  k160_record k160;
  tcav0_record tcav0;
  hel0_record hel0;
  cav0_record cav0;
  wig0_record wig0;
  tv0_record tv0;
};

// The group of each record, bound to `r` (one field table for writing,
// reading and resetting).
record_io::name_group thin30_group(thin30_record& r);
record_io::name_group sol50_group(sol50_record& r);
record_io::name_group ml100_group(ml100_record& r);
record_io::name_group k160_group(k160_record& r);
record_io::name_group tcav0_group(tcav0_record& r);
record_io::name_group hel0_group(hel0_record& r);
record_io::name_group cav0_group(cav0_record& r);
record_io::name_group wig0_group(wig0_record& r);
record_io::name_group tv0_group(tv0_record& r);

// Direction true: magnet to record, then the group is written when a unit is
// given; false: the group is read when a unit is given, then record to
// magnet; absent: nothing.
void thin3_thin30(element& el, std::optional<bool> dir = std::nullopt, std::optional<int> mf = std::nullopt);
void sol5_sol50(element& el, std::optional<bool> dir = std::nullopt, std::optional<int> mf = std::nullopt);
void ml10_ml100(element& el, std::optional<bool> dir = std::nullopt, std::optional<int> mf = std::nullopt);
void k16_k160(element& el, std::optional<bool> dir = std::nullopt, std::optional<int> mf = std::nullopt);
void tcav4_tcav40(element& el, std::optional<bool> dir = std::nullopt, std::optional<int> mf = std::nullopt);
void hel_hel0(element& el, std::optional<bool> dir = std::nullopt, std::optional<int> mf = std::nullopt);
void cav4_cav40(element& el, std::optional<bool> dir = std::nullopt, std::optional<int> mf = std::nullopt);
void wig_wig0(element& el, std::optional<bool> dir = std::nullopt, std::optional<int> mf = std::nullopt);
void tv_tv0(element& el, std::optional<bool> dir = std::nullopt, std::optional<int> mf = std::nullopt);

// Reads the kind group of kind code `kind` from `mf` into its record (none
// for kinds without a group; an unsupported kind is reported on standard
// output). Counts beyond the record's arrays stop the run naming file and
// line.
void read_kind_group(int kind, int mf);
// The kind part of a magnet in either direction, as the group routine of its
// kind; an unsupported kind writes " not supported in print_specific_element"
// and its code when a unit is given.
void print_kind_group(element& el, std::optional<bool> dir, std::optional<int> mf);
// Empty when the magnet's kind object fits its group, else what overflows.
std::string kind_group_overflow(const element& el);

}  // namespace vok::madx_keywords
