#pragma once
// The complex series `c_taylor` of the complex DA engine and the composite
// records built on it (maps, vector fields, spin objects, normal-form
// results), their allocation and release, the pool of operator temporaries
// and the start of the complex layer.
//
// Every record is plain: integer handles into the engine, nothing owned. A
// zero record is unallocated; its owner allocates and releases it explicitly.
// Index origins follow the records: c_damap::v[1..100] (slot 0 unused),
// c_spinmatrix::s[i][j] with i, j 1..3 (slot 0 unused), c_quaternion::x[0..3].

#include <array>
#include <complex>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vok/taylor/scratch_ring.hpp"
#include "vok/taylor/tpsa_quaternion.hpp"

namespace vok::c_tpsa {

using cplx = std::complex<double>;

struct c_taylor {
  int i = 0;  // engine handle, 0 = none
};

struct c_spinor {
  std::array<c_taylor, 4> v{};  // 1..3
};

// s[i][j]: row i, column j, both 1..3.
struct c_spinmatrix {
  std::array<std::array<c_taylor, 4>, 4> s{};
};

struct c_quaternion {
  std::array<c_taylor, 4> x{};  // 0 = scalar part
};

struct c_damap {
  std::array<c_taylor, 101> v{};  // 1..n allocated
  int n = 0;                      // 0: nd2 at allocation
  c_spinmatrix s{};
  c_quaternion q{};
  std::array<std::array<cplx, 6>, 6> stochastic{};  // [i-1][j-1]
  std::array<cplx, 101> x0{};                       // 1..100
  bool tpsa = false;
};

struct c_vector_field {
  int n = 0;
  int nrmax = 0;
  double eps = 0;
  std::array<c_taylor, 101> v{};  // 1..n allocated
  c_quaternion q{};
};

struct c_factored_lie {
  int n = 0;
  int dir = 0;
  std::vector<c_vector_field> f;  // f[0] unused, 1..n; empty: not allocated
};

struct c_yu_w {
  // w[row][col]: rows 1..nd2t (row 0 unused), columns 0..n; empty: not
  // allocated.
  std::vector<std::vector<c_taylor>> w;
  int n = 0;
};

struct c_normal_form {
  c_damap fix_transform;
  c_damap linear_transform;
  c_factored_lie generators;
  c_factored_lie kernel;
  c_damap nonlinear_transform;
  c_damap normal_map;
  c_damap spin_transform;
  c_damap total_transform;
  int nres = 0;
  std::array<std::array<int, 101>, 6> resonances{};  // [1..5][1..100]
  std::array<int, 101> spin_resonances{};            // 1..100
  std::array<double, 5> tune{};                      // 1..4
  std::array<double, 5> damping{};                   // 1..4
  double spin_tune = 0;
  bool positive_tunes = false;
  // The radiation equilibrium: moments in the phasor basis of the normal form
  // (sigma_a) and in the map's own coordinates (sigma_b), [i-1][j-1]; the
  // emittances of the three modes; the normalising map back to the map's own
  // coordinates (set by the normal form).
  std::array<std::array<cplx, 6>, 6> sigma_a{};
  std::array<std::array<cplx, 6>, 6> sigma_b{};
  std::array<double, 4> emittance{};  // 1..3
  c_damap normalising_map;
};

// One node of a node array: every component a cell of its own.
struct c_node {
  std::unique_ptr<int> k;
  std::unique_ptr<double> r1;
  std::unique_ptr<double> r2;
  std::vector<cplx> c;  // c[0] unused, 1..m
  std::unique_ptr<double> r3;
  std::unique_ptr<c_vector_field> f;
  std::unique_ptr<c_damap> m;
};
using c_node_array = std::vector<c_node>;  // [0] unused, 1..n; empty: not allocated

// The point where maps and spin objects are evaluated: a plain value.
struct c_ray {
  std::array<cplx, 101> x{};  // 1..n
  std::array<cplx, 4> s1{};   // 1..3
  std::array<cplx, 4> s2{};
  std::array<cplx, 4> s3{};
  tpsa::complex_quaternion q{};
  int n = 0;
  std::array<cplx, 101> x0{};  // 1..100
};

// Linear part of a map with spin, as plain numbers.
struct q_linear {
  std::array<std::array<cplx, 7>, 7> mat{};  // mat[i][j], i, j 1..6
  std::array<std::array<cplx, 7>, 4> q{};    // q[a][k], a 0..3, k 0..6
};

// Sizes of the complex layer, set by c_init.
inline int no = 0;
inline int nd = 0;
inline int nd2 = 0;
inline int np = 0;
inline int nv = 0;
inline int rf = 0;
inline int ndpt = 0;
inline int ndptb = 0;
inline int ndct = 1;
inline int ndc2t = 2;
inline int nd2t = 6;
inline int ndt = 3;
inline int nd2harm = 0;
inline int ndharm = 0;
inline int pos_of_delta = 0;

inline std::array<std::array<double, 7>, 7> sj{};  // [1..6][1..6]

inline q_linear q_phasor{};
inline q_linear qi_phasor{};

inline int complex_extra_order = 0;
inline bool special_extra_order_1 = true;
inline bool c_real_warning = true;
inline cplx n_cai{-0.0, -2.0};
inline bool symp = false;

// The pool's levels (records shared with the real layer, scratch_ring.hpp).
using dascratch = scratch_ring::dascratch;
using dalevel = scratch_ring::dalevel;
using scratch_ring::newscheme_max;
inline std::array<dalevel, 11> c_scratchda{};  // levels 1..10

// --- series and composite records: allocation and release -----------------

void c_allocda(c_taylor& s);
void c_killda(c_taylor& s);
// Elements 1..k of a (a[0] is element 1), or all without k.
void c_allocdas(std::span<c_taylor> a, std::optional<int> k = std::nullopt);
void c_killdas(std::span<c_taylor> a, std::optional<int> k = std::nullopt);
void c_a_opt(c_taylor& s1, c_taylor& s2, c_taylor* s3 = nullptr, c_taylor* s4 = nullptr,
             c_taylor* s5 = nullptr, c_taylor* s6 = nullptr, c_taylor* s7 = nullptr,
             c_taylor* s8 = nullptr, c_taylor* s9 = nullptr, c_taylor* s10 = nullptr);
void k_opt(c_taylor& s1, c_taylor& s2, c_taylor* s3 = nullptr, c_taylor* s4 = nullptr,
           c_taylor* s5 = nullptr, c_taylor* s6 = nullptr, c_taylor* s7 = nullptr,
           c_taylor* s8 = nullptr, c_taylor* s9 = nullptr, c_taylor* s10 = nullptr);

void alloc_c_damap(c_damap& m);
void kill_c_damap(c_damap& m);
void a_opt_c_damap(c_damap& m1, c_damap& m2, c_damap* m3 = nullptr, c_damap* m4 = nullptr,
                   c_damap* m5 = nullptr, c_damap* m6 = nullptr, c_damap* m7 = nullptr,
                   c_damap* m8 = nullptr, c_damap* m9 = nullptr, c_damap* m10 = nullptr);
void k_opt_c_damap(c_damap& m1, c_damap& m2, c_damap* m3 = nullptr, c_damap* m4 = nullptr,
                   c_damap* m5 = nullptr, c_damap* m6 = nullptr, c_damap* m7 = nullptr,
                   c_damap* m8 = nullptr, c_damap* m9 = nullptr, c_damap* m10 = nullptr);
void alloc_c_vector_field(c_vector_field& f);
void kill_c_vector_field(c_vector_field& f);
void alloc_c_factored_lie(c_factored_lie& l, std::optional<int> n = std::nullopt);
void kill_c_factored_lie(c_factored_lie& l);
void alloc_c_normal_form(c_normal_form& nf);
void kill_c_normal_form(c_normal_form& nf);
void alloc_c_spinor(c_spinor& s);
void kill_c_spinor(c_spinor& s);
void alloc_c_spinmatrix(c_spinmatrix& s);
void kill_c_spinmatrix(c_spinmatrix& s);
void alloc_c_quaternion(c_quaternion& q);
void kill_c_quaternion(c_quaternion& q);
void alloc_c_yu_w(c_yu_w& w);
void kill_c_yu_w(c_yu_w& w);
void c_maketree(const c_taylor& s, c_taylor& t);
// a becomes n nodes (none for n < 1), each with m zero complex values.
void alloc_node_array(c_node_array& a, int n, int m);
void alloc_node_array_tpsa(c_node_array& a);
void kill_node_array_tpsa(c_node_array& a);
// Frees every node's components; a keeps its nodes.
void kill_node_array(c_node_array& a);

// --- pool of operator temporaries ------------------------------------------
// An operator raises c_master by one and takes its result here; the
// assignment that consumes it runs c_check_snake, which frees the level above.

void c_asstaylor(c_taylor& s);
void c_ass0(c_taylor& s);
void c_assmap(c_damap& m);  // takes m.n components
void c_ass_vector_field(c_vector_field& f);
void c_ass_spinmatrix(c_spinmatrix& s);
void c_ass_spinor(c_spinor& s);
void c_ass_quaternion(c_quaternion& q);
void c_check_snake();
// Whether h is a vector the complex engine holds now (a handle made before
// the engine's last set-up may not be).
bool c_engine_holds(int h);
// One line a level while the pool exists.
void c_report_level();
// Creates the pool (ten empty levels, c_dummy and c_temp); c_deassign gives
// back every vector of it.
void c_assign();
void c_deassign();
void set_up_level();
// Level and node primitives.
void set_up(dalevel& L);
void de_set_up(dalevel& L);
void null_it(dalevel& L);
void line_l(dalevel& L, bool& doneit);
void ring_l(dalevel& L, bool& doneit);
void append_da(dalevel& L);
void insert_da(dalevel& L);
void c_alloc_da(dascratch& x);
// The node's vector and the node itself given back (the level owns its
// nodes); x becomes null. The ring is the caller's to mend.
void dealloc_dascratch(dalevel& L, dascratch*& x);
void kill_dalevel(dalevel& L);

// --- the complex layer's start and guards -----------------------------------

// Map form with np; tpsa form (second argument = nv) without.
void c_init(int no, int nd, std::optional<int> np = std::nullopt, std::optional<int> ndpt = std::nullopt,
            std::optional<int> rf = std::nullopt, std::optional<bool> with_rf = std::nullopt);
void c_init_all(int no, int nd, std::optional<int> np = std::nullopt, std::optional<int> ndpt = std::nullopt,
                std::optional<int> rf = std::nullopt, std::optional<bool> with_rf = std::nullopt);
// "ERROR IN :" and the tag, as two lines; the caller goes on.
void c_crap1(std::string_view name);
[[noreturn]] void c_ndum_warning_user();
[[noreturn]] void c_real_stop();

}  // namespace vok::c_tpsa

namespace vok::definition {
// The variables x_1..x_nv as complex series ([0] unused), built by c_init.
inline std::vector<c_tpsa::c_taylor> dz_c;
// Held with the pool, read by nothing (c_temp, beside it, is the work vector).
inline int c_dummy = 0;
}  // namespace vok::definition
