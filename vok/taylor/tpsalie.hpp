#pragma once
// The map layer over `taylor`: maps of phase space (`damap`), general maps
// (`gmap`), vector fields (`vecfield`), Poisson-bracket fields (`pbfield`),
// compiled maps (`tree`) and packs of series (`radpack`); their storage,
// assignments and operand checks, and the operations that return them
// (composition, orders, exponentials, arithmetic, powers).
//
// Every record is plain: handles into the real engine, slot 0 of each list
// unused. The owner allocates and releases a record explicitly. A record
// returned by an operation holds temporaries of the scratch level above the
// caller's; it lives until the next statement at that level and is kept only
// by assigning it to an allocated record (`equalmap` and kin).

#include <array>
#include <optional>
#include <span>

#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace vok::tpsalie {

using tpsa::taylor;

struct damap {
  std::array<taylor, 9> component{};  // 1..nd2
};

struct gmap {
  std::array<taylor, 101> component{};  // 1..count
  int count = 0;
};

struct vecfield {
  std::array<taylor, 9> component{};  // 1..nd2
  int factor_order = 0;
};

struct pbfield {
  taylor hamiltonian{};
  int factor_order = 0;
};

struct tree {
  std::array<int, 9> handle{};  // 1..nd2
};

struct radpack {
  int value = 0;
  std::array<int, 9> part{};  // 1..nd2
};

// A series, Hamiltonian or field split into its cosine and sine parts in
// the resonance basis of the Lie library.
struct taylorresonance {
  taylor cos_part{};
  taylor sin_part{};
};

struct pbresonance {
  pbfield cos_part{};
  pbfield sin_part{};
  int factor_order = 0;
};

struct vecresonance {
  vecfield cos_part{};
  vecfield sin_part{};
  int factor_order = 0;
};

// Linear part of a map: m[i-1][j-1] is the coefficient of variable j in
// component i; rows and columns beyond nd2 are not used.
using matrix8 = std::array<std::array<double, 8>, 8>;
using taylor_matrix8 = std::array<std::array<taylor, 8>, 8>;

// --- storage ---------------------------------------------------------------

void allocmap(damap& m);
void killmap(damap& m);
void a_opt_damap(damap& m1, damap& m2, damap* m3 = nullptr, damap* m4 = nullptr, damap* m5 = nullptr,
                 damap* m6 = nullptr, damap* m7 = nullptr, damap* m8 = nullptr, damap* m9 = nullptr,
                 damap* m10 = nullptr);
void k_opt_damap(damap& m1, damap& m2, damap* m3 = nullptr, damap* m4 = nullptr, damap* m5 = nullptr,
                 damap* m6 = nullptr, damap* m7 = nullptr, damap* m8 = nullptr, damap* m9 = nullptr,
                 damap* m10 = nullptr);
// count = n (nv without n); an n outside 1..100 is refused and nothing taken.
void allocgmap(gmap& g, std::optional<int> n = std::nullopt);
void killgmap(gmap& g);
void a_opt_gmap(gmap& g1, gmap& g2, gmap* g3 = nullptr, gmap* g4 = nullptr, gmap* g5 = nullptr,
                gmap* g6 = nullptr, gmap* g7 = nullptr, gmap* g8 = nullptr, gmap* g9 = nullptr,
                gmap* g10 = nullptr, std::optional<int> n = std::nullopt);
void k_opt_gmap(gmap& g1, gmap& g2, gmap* g3 = nullptr, gmap* g4 = nullptr, gmap* g5 = nullptr,
                gmap* g6 = nullptr, gmap* g7 = nullptr, gmap* g8 = nullptr, gmap* g9 = nullptr,
                gmap* g10 = nullptr);
void allocvec(vecfield& v);
void killvec(vecfield& v);
void a_opt_vecfield(vecfield& v1, vecfield& v2, vecfield* v3 = nullptr, vecfield* v4 = nullptr,
                    vecfield* v5 = nullptr, vecfield* v6 = nullptr, vecfield* v7 = nullptr,
                    vecfield* v8 = nullptr, vecfield* v9 = nullptr, vecfield* v10 = nullptr);
void k_opt_vecfield(vecfield& v1, vecfield& v2, vecfield* v3 = nullptr, vecfield* v4 = nullptr,
                    vecfield* v5 = nullptr, vecfield* v6 = nullptr, vecfield* v7 = nullptr,
                    vecfield* v8 = nullptr, vecfield* v9 = nullptr, vecfield* v10 = nullptr);
void allocpb(pbfield& p);
void killpb(pbfield& p);
void a_opt_pbfield(pbfield& p1, pbfield& p2, pbfield* p3 = nullptr, pbfield* p4 = nullptr,
                   pbfield* p5 = nullptr, pbfield* p6 = nullptr, pbfield* p7 = nullptr, pbfield* p8 = nullptr,
                   pbfield* p9 = nullptr, pbfield* p10 = nullptr);
void k_opt_pbfield(pbfield& p1, pbfield& p2, pbfield* p3 = nullptr, pbfield* p4 = nullptr,
                   pbfield* p5 = nullptr, pbfield* p6 = nullptr, pbfield* p7 = nullptr, pbfield* p8 = nullptr,
                   pbfield* p9 = nullptr, pbfield* p10 = nullptr);
void alloctree(tree& t);
void killtree(tree& t);
void a_opt_tree(tree& t1, tree& t2, tree* t3 = nullptr, tree* t4 = nullptr, tree* t5 = nullptr,
                tree* t6 = nullptr, tree* t7 = nullptr, tree* t8 = nullptr, tree* t9 = nullptr,
                tree* t10 = nullptr);
void k_opt_tree(tree& t1, tree& t2, tree* t3 = nullptr, tree* t4 = nullptr, tree* t5 = nullptr,
                tree* t6 = nullptr, tree* t7 = nullptr, tree* t8 = nullptr, tree* t9 = nullptr,
                tree* t10 = nullptr);
void allocrad(radpack& r);
void killrad(radpack& r);
// Elements 1..n of a (a[0] is element 1), never beyond the array's end.
void allocrads(std::span<radpack> a, int n);
void killrads(std::span<radpack> a, int n);

// --- assignments (target first) -------------------------------------------
// An unallocated target is reported ("ERROR IN :" and the tag) and left alone.

void equalmap(damap& s2, const damap& s1);
void equalgmap(gmap& s2, const gmap& s1);
void equalgmapdamap(gmap& s2, const damap& s1);
// 1: the identity; 0: the zero map; anything else: nothing.
void identityequalmap(damap& s2, int k);
// 1: component i = variable i; anything else: zero components.
void identityequalgmap(gmap& s2, int k);
// Only 0.0 acts: the constant parts become 0, other terms stay.
void zeroequalmap(damap& s2, double r);
void equalvec(vecfield& s2, const vecfield& s1);
// Field of the Hamiltonian: component 2i-1 = -dh/dx2i, component 2i = dh/dx2i-1.
void equalvecpb(vecfield& s2, const pbfield& s1);
void equalpbvec(pbfield& s2, const vecfield& s1);
void equalpbpb(pbfield& s2, const pbfield& s1);
void equalpbda(pbfield& s2, const taylor& s1);
void equaldapb(taylor& s2, const pbfield& s1);
void equalrad(radpack& s2, const taylor& s1);
void radequal(taylor& s2, const radpack& s1);

// --- operand checks: one line per unallocated handle; true when none -------

bool checkmap(const damap& s);
bool checkvec(const vecfield& s);
bool checkpb(const pbfield& s);
bool checktaylor(const taylor& s);

// --- result takers: one level up (shared at 10, with a line), one temporary a
// component ------------------------------------------------------------------

void assmap(damap& s);
void assgmap(gmap& s);
void assvec(vecfield& s);
void asspb(pbfield& s);
void asstaylor(taylor& s);

// Frame of a map-valued operation: the caller's level, restored on every exit.
class map_frame {
public:
  map_frame();
  ~map_frame();
  map_frame(const map_frame&) = delete;
  map_frame& operator=(const map_frame&) = delete;

private:
  int saved_;
};

// --- text forms (no stability guard; unit 6 without unit) --------------------
// Readers stop at the first series the text does not hold and report it
// with the file and line; they return false then.

void daprintmap(const damap& m, std::optional<int> unit = std::nullopt, std::optional<double> prec = std::nullopt);
void daprintgmap(const gmap& m, std::optional<int> unit = std::nullopt, std::optional<double> prec = std::nullopt);
void daprintvec(const vecfield& v, std::optional<int> unit = std::nullopt,
                std::optional<double> prec = std::nullopt);
void daprintpb(const pbfield& p, std::optional<int> unit = std::nullopt, std::optional<double> prec = std::nullopt);
// Elements with a positive handle ("Taylor #" lines for more than one).
void daprinttaylors(std::span<const taylor> t, std::optional<int> unit = std::nullopt,
                    std::optional<double> prec = std::nullopt);
// The map as kesp Taylor terms after a header line: with a reference orbit
// (at least six values) the map about it, the end orbit (nd2 values, needed
// then) as constant part, and the header "REF_ORBIT=(...),"; without one an
// empty header.
void print_for_kesp_parsem(const damap& m, std::optional<int> unit = std::nullopt, std::span<const double> ref = {},
                           std::span<const double> end = {}, std::optional<double> prec = std::nullopt);
bool dareadmap(damap& m, int unit);
bool dareadvec(vecfield& v, int unit);
bool dareapb(pbfield& p, int unit);
// Elements 1..nd2 (t[0] is element 1).
bool dareadtaylors(std::span<taylor> t, int unit);

// --- constant parts, linear parts and arrays (target first) --------------------
// Arrays from element 0 (r[0] is component 1).

void dpekmap(std::span<double> r, const damap& m);
void dpekgmap(std::span<double> r, const gmap& g);
void dpokmap(damap& m, std::span<const double> r);
void dpokgmap(gmap& g, std::span<const double> r);
void matrixmapr(matrix8& M, const damap& m);
// T[i-1][j-1]: the part of component i in variable j alone, divided by it,
// as a series in the parameters.
void matrixtmapr(taylor_matrix8& T, const damap& m);
// m = the linear map of M, without constant part.
void mapmatrixr(damap& m, const matrix8& M);
void maptaylors(damap& m, std::span<const taylor> t);
void taylorsmap(std::span<taylor> t, const damap& m);
void treemap(tree& tr, const damap& m);
// Sum of |coefficient| over the components; 0 while the flag is down.
double dabsmap(const damap& m);

// --- composition, transformation, orders and evaluation ------------------------
// x o y applies y first. Parameters pass through every substitution.

// Constant parts out of both; the result carries s1's.
damap concat(const damap& s1, const damap& s2);
// Of s1's count (s2's count may not exceed it); carries s2's constant parts.
gmap concatg(const gmap& s1, const gmap& s2);
// Constant parts substituted as they stand.
damap concator(const damap& s1, const damap& s2);
// Of s1's count (s2's count may not fall below it).
gmap concatorg(const gmap& s1, const gmap& s2);
// t at m (or g) without its constant parts; the `c` forms with them.
taylor trxtaylor(const taylor& t, const damap& m);
taylor trxgtaylor(const taylor& t, const gmap& g);
taylor trxtaylorc(const taylor& t, const damap& m);
taylor trxgtaylorc(const taylor& t, const gmap& g);
pbfield trxpb(const damap& m, const pbfield& f);
vecfield trxflow(const damap& m, const vecfield& v);
// The Poisson bracket [h, t] and the Lie derivative sum v_i dt/dx_i; on
// maps, component by component.
taylor mul_pbf_t(const pbfield& f, const taylor& t);
taylor mul_vecf_t(const vecfield& v, const taylor& t);
damap mul_vecf_map(const vecfield& v, const damap& m);
damap mul_pbf_map(const pbfield& f, const damap& m);
// Terms of order below k.
damap cutorder(const damap& m, int k);
gmap cutorderg(const gmap& m, int k);
pbfield cutorderpb(const pbfield& m, int k);
vecfield cutordervec(const vecfield& m, int k);
// Terms of order exactly k.
damap getordermap(const damap& m, int k);
gmap getordergmap(const gmap& m, int k);
pbfield getorderpb(const pbfield& m, int k);
vecfield getordervec(const vecfield& m, int k);
// y[i] = tree component i+1 at x for i < nd2, x[i] beyond; x holds nv
// values and y as many as x. No allocation.
void pushtree(const tree& t, std::span<const double> x, std::span<double> y);
std::array<double, 8> pushmatrixr(const matrix8& M, std::span<const double> x);
// Compiles m, evaluates it at x (nv values) and releases the tree.
std::array<double, 100> pushmap(const damap& m, std::span<const double> x);
double push1pol(int h, std::span<const double> x);
double push1polslow(const taylor& t, std::span<const double> x);
// The time-like pair exchanged with the last plane, by the Lie library;
// y is left alone when no exchange is needed.
void flip_damap(const damap& x, damap& y);
void flip_taylor(const taylor& x, taylor& y, int i);
void flip_vecfield(const vecfield& x, vecfield& y, int i);

// --- Lie exponentials of fields ------------------------------------------------
// factor_order 0: one Lie series of the whole field (tolerance 1e-9, at most
// nrmax terms); otherwise the product of the exponentials of its
// homogeneous parts of degrees 2..no (highest first for 1).

// Degrees nrmin..nrmax of sca times h, in the order ifac selects.
damap texpdf(const vecfield& h, const damap& x, int nrmin, int nrmax, double sca, int ifac);
taylor texpdft(const vecfield& h, const taylor& x, int nrmin, int nrmax, double sca, int ifac);
damap explieflo(const vecfield& h, const damap& x);
taylor expflot(const vecfield& h, const taylor& x);
// Through the field of the Hamiltonian (as equalvecpb makes it).
damap expliepb(const pbfield& h, const damap& x);
taylor exppb(const pbfield& h, const taylor& x);

// --- arithmetic, powers and the symplecticity check ----------------------------

damap addmap(const damap& a, const damap& b);
damap submap(const damap& a, const damap& b);
damap dmulmapsc(const damap& a, double r);
damap mulmapsc(const damap& a, float r);
damap imulmapsc(const damap& a, int i);
damap scdmulmap(double r, const damap& a);
damap scmulmap(float r, const damap& a);
damap scimulmap(int i, const damap& a);
// s1^k by concat (s1's constant part kept for k >= 1), inverted for k < 0;
// k = 0 gives the identity.
damap powmap(const damap& s1, int k);
gmap gpowmap(const gmap& s1, int k);
// The power with the constant parts composed exactly, evaluated at
// (variable - its constant part).
gmap gpowmaptpsa(const gmap& s1, int k);
// Partial inverse over the variables whose entry of jj (jj[0] is variable 1,
// entries 1..nd2 read) is not 0.
damap powmap_inv(const damap& s1, std::span<const int> jj);
// |sum of |(M^T J M)(i, j)| - nd2| for the linear part M (J the identity when
// orthogonal). Prints the matrix and the deviation unless norm is given
// (or when entry 9 of lielib_print is 1).
void checksymp(const damap& s1, double* norm = nullptr, std::optional<bool> orthogonal = std::nullopt);

inline damap operator+(const damap& a, const damap& b) { return addmap(a, b); }
inline damap operator-(const damap& a, const damap& b) { return submap(a, b); }
inline damap operator*(const damap& a, double r) { return dmulmapsc(a, r); }
inline damap operator*(double r, const damap& a) { return scdmulmap(r, a); }
inline damap operator*(const damap& a, const damap& b) { return concat(a, b); }

// --- resonance bases -------------------------------------------------------------
// Assignments convert through the Lie library's ctor/rtoc (ctorflo/rtocflo
// for fields) and carry factor_order across; the text forms write and read
// cos_part then sin_part, not the record's own factor_order.

void alloctares(taylorresonance& t);
void killtares(taylorresonance& t);
void allocpbres(pbresonance& t);
void killpbres(pbresonance& t);
void allocvecres(vecresonance& t);
void killvecres(vecresonance& t);
void resta(taylorresonance& s2, const taylor& s1);
void tares(taylor& s2, const taylorresonance& s1);
void respb(pbresonance& s2, const pbfield& s1);
void pbres(pbfield& s2, const pbresonance& s1);
void resovec(vecresonance& s2, const vecfield& s1);
void vecreso(vecfield& s2, const vecresonance& s1);
void daprintvecres(const vecresonance& s, std::optional<int> unit = std::nullopt,
                   std::optional<double> prec = std::nullopt);
bool dareadvecres(vecresonance& s, int unit);
void daprintpbres(const pbresonance& s, std::optional<int> unit = std::nullopt,
                  std::optional<double> prec = std::nullopt);
bool dareadpbres(pbresonance& s, int unit);

}  // namespace vok::tpsalie
