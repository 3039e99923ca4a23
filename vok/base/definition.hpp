#pragma once
// Shared state of vok (scratch levels, knobs, loss records), the guarded
// elementary functions, the aperture-flag query and reset, and arrays of
// fibre records.
//
// Per-level counters and `knob_eps` are addressed by level or knob number and
// keep slot 0 unused.

#include <array>
#include <memory>
#include <optional>

#include "sim_utils/misc/re_allocate_mod.hpp"

namespace vok {
struct fibre;             // placed magnet
struct integration_node;  // integration node of a fibre
}  // namespace vok

namespace vok::definition {

inline int master = 0;
inline std::array<int, 11> iass0user{};    // levels 1..10
inline std::array<int, 11> iassdoluser{};  // levels 1..10
inline int temp = 0;
inline int dummy = 0;  // held between assign and deassign
inline int c_master = 0;
inline std::array<int, 11> c_iass0user{};
inline std::array<int, 11> c_iassdoluser{};
inline int c_temp = 0;
inline bool knob = true;
inline bool setknob = false;
inline int npara_wuq = 0;
inline std::array<double, 101> knob_eps = [] {  // knobs 1..100
  std::array<double, 101> a{};
  for (std::size_t i = 1; i < a.size(); ++i) a[i] = 1e-6;
  return a;
}();
inline bool no_ndum_check = false;
inline bool insane_vok = false;
inline bool read77 = true;
inline bool print77 = true;
inline bool newprint = false;
inline bool kespparser = false;
inline double global_e = 0;
inline bool tangent = false;
inline bool force_rescale = false;
inline bool doing_ac_modulation_in_vok = false;
inline integration_node* lost_node = nullptr;
inline fibre* lost_fibre = nullptr;

// Guarded functions: while the tracking stability flag is clear they return
// their neutral value at once; a bad argument stores its text in
// `messagelost`, clears the flag and gives the neutral value.
double root(double x);     // sqrt, neutral 1
double loge(double x);     // ln, x <= 0 refused, neutral 0
double arcsin(double x);   // |x| <= 1, neutral 0
double arccos(double x);   // |x| <= 1, neutral 0
double arctan(double x);   // |x| <= hyperbolic_aperture, neutral 0
double sineh(double x);    // |x| <= hyperbolic_aperture, neutral 0
double coseh(double x);    // |x| <= hyperbolic_aperture, neutral 1

// 1 when the tracking stability flag is clear, else 0.
void produce_aperture_flag(int& flag);
// Sets the stability flags back; when complete, also clears the loss record.
void reset_aperture_flag(bool complete = true);

// One record of a fibre array. The integer, the two reals and the last
// number are cells of their own, owned by the record.
struct fibre_array {
  fibre* p = nullptr;  // not owned
  std::unique_ptr<int> pos;
  std::unique_ptr<double> v;
  std::unique_ptr<double> s;
  sim_utils::bounded_array<double> x;  // 1..m
  std::unique_ptr<double> extra;
};

// a becomes n records (none for n < 1), index 1..n, each with m reals.
void alloc_fibre_array(sim_utils::bounded_array<fibre_array>& a, int n, int m);
// Releases what alloc_fibre_array made; the fibre links are left alone.
void kill_fibre_array(sim_utils::bounded_array<fibre_array>& a);

}  // namespace vok::definition
