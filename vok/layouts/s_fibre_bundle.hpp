#pragma once
// Placed magnets and beam lines: the fibre, layout, info and universe
// records, their module settings, set-up and release of layouts, opening and
// closing of a layout's ring, and universes of layouts with their tie.
//
// Memory: a fibre's value cells (`dir`, `pos`, `beta0`, ..., `loc`) and its
// parts (`mag`, `magp`, `chart`, `patch`, `info_block`) are plain pointers
// because several fibres may share them (a pointer fibre shares the
// element, elementp and chart of the fibre that owns them; a mad_like fibre
// shares everything); the fibre destructor (`zero_fibre` code -1) decides
// from the links what to free. Records are made with `new` and freed with
// `delete` by the routines that the comments name. A layout's and a
// universe's scalar cells are never shared: they are std::optional, holding
// a value exactly while the record is set up. Fibre and layout links only
// refer. A universe owns its layouts.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_utils/matrix/matrix_types.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"
#include "vok/base/definition.hpp"

namespace vok {

// Records of the element layer, the frame layer and the node layer; their
// owners define them.
struct element;           // magnet, real form
struct elementp;          // magnet, polymorphic form
struct chart;             // magnet frame and the displacements inside the fibre
struct patch;             // patches at the entrance and exit of a fibre
struct node_layout;       // integration nodes of a layout
struct integration_node;  // one thin object of the integration
struct layout;
struct mad_universe;
namespace tree_element_module {
struct tree_element;  // series compiled into flat tables
}
using tree_element_module::tree_element;
using point3 = std::array<double, 3>;

// Work arrays of a fibre, all zero after alloc_info. `data` runs 1..n;
// `vector_a`, `vector_b` (orbits) and `matrix` (a linear map) are 0-based;
// `pair` holds its two numbers at 0 and 1. An empty vector is an absent one.
struct info {
  std::optional<double> scalar;
  sim_utils::bounded_array<double> data;
  std::vector<double> vector_a;
  std::vector<double> vector_b;
  std::vector<double> pair;
  std::unique_ptr<sim_utils::mat6_t> matrix;  // only with use_info_m at allocation
};

// One placed magnet. Every link is null after allocate_fibre / null_fibre.
struct fibre {
  int* dir = nullptr;                  // 1 forward, -1 backward
  vok::patch* patch = nullptr;
  vok::chart* chart = nullptr;
  element* mag = nullptr;
  elementp* magp = nullptr;
  fibre* previous = nullptr;
  fibre* next = nullptr;
  layout* parent_layout = nullptr;
  info* info_block = nullptr;
  integration_node* first_node = nullptr;
  integration_node* last_node = nullptr;
  integration_node* middle_node = nullptr;
  int* pos = nullptr;                  // 1..n in its layout
  double* beta0 = nullptr;
  double* gamma0i = nullptr;
  double* gambet = nullptr;            // 1 / (beta0 gamma0)^2
  double* mass = nullptr;              // GeV
  double* charge = nullptr;            // units of e
  double* ag = nullptr;                // anomalous magnetic moment
  fibre* universe_previous = nullptr;  // set by the tie
  fibre* universe_next = nullptr;
  int* loc = nullptr;                  // position in the tied universe
};

// A layout this layout's fibres draw their elements from.
struct dna_entry {
  layout* lay = nullptr;
  int number = 0;  // its number in its universe (1 for the first)
};

// A beam line: doubly linked fibres, optionally closed into a ring.
struct layout {
  std::optional<std::string> name;  // up to 120 characters, no trailing blanks
  std::optional<int> index;         // present but not numbered by set-up
  std::optional<double> harmonic_number;
  std::optional<bool> closed;
  std::optional<int> n;
  std::optional<int> cut_count;
  std::optional<double> thin_factor;
  std::optional<int> lastpos;
  fibre* last = nullptr;
  fibre* end = nullptr;
  fibre* start = nullptr;
  fibre* saved_end_next = nullptr;
  fibre* saved_start_previous = nullptr;
  layout* next = nullptr;
  layout* previous = nullptr;
  node_layout* nodes = nullptr;  // owned; its nodes are released by kill_node_layout
  mad_universe* parent_universe = nullptr;
  sim_utils::bounded_array<dna_entry> dna;  // 1..m, unallocated unless filled
};

// A list of layouts, which it owns. The four counters hold a value exactly
// while the universe is set up.
struct mad_universe {
  std::optional<int> n;
  std::optional<int> aux;
  layout* end = nullptr;
  layout* start = nullptr;
  std::optional<int> fibre_count;  // not 0: tied
  std::optional<int> lastpos;
  fibre* last = nullptr;
};

}  // namespace vok

namespace vok::s_fibre_bundle {

inline bool use_info = true;
inline bool use_info_m = false;
inline int nsize_info = 70;
inline bool superkill = false;
// The layout kill_layout is killing; it stays set afterwards.
inline layout* lc = nullptr;
inline int index_0 = 0;
inline int index_1 = 0;
inline double eps_pos = 1e-10;
inline int index_node = 0;

// Text a layout gets from set_up.
inline constexpr std::string_view no_name_assigned = "No name assigned";

// --- fibres and info blocks --------------------------------------------------

// c = a new fibre record with every link null (free it with `delete`).
void allocate_fibre(fibre*& c);
// Every one of the 22 links null; nothing freed.
void null_fibre(fibre& c);
// Zeroed fields: `data` of max(nsize_info, 0), the 6-vectors, the pair, and
// the matrix when use_info_m.
void alloc_info(info& i);
// b takes a's values into b's existing arrays, as many entries as b holds;
// a's matrix goes into b's, which must then exist. Nothing is allocated.
void copy_info(const info& a, info& b);
// Frees the fields, not the record.
void kill_info(info& i);

// --- layouts ----------------------------------------------------------------

// An empty open layout; `next`, `previous` and `parent_universe` are kept.
void set_up(layout& L);
// Frees the cells and the `nodes` record (its nodes must be gone); fibres
// untouched.
void de_set_up(layout& L);
// Forgets every link but `next` and `previous`.
void nullify_layout(layout& L);
// Opens a closed ring; doneit tells whether `end`'s `next` was set.
void line_l(layout& L, bool& doneit);
// Closes the ring of a closed layout when doneit is true, over null links
// only.
void ring_l(layout& L, bool doneit);

// --- universes --------------------------------------------------------------

void set_up_universe(mad_universe& u);
void nullify_universe(mad_universe& u);
// Releases the counters; the layouts are not touched.
void de_set_up_universe(mad_universe& u);
// Kills and frees every layout from the end, then releases the counters.
void kill_universe(mad_universe& u);
void append_empty_layout(mad_universe& u);
// The universe must hold a layout.
void kill_last_layout(mad_universe& u);
// The layout destructor: ring opened, nodes and dna released, every fibre
// destroyed (zero_fibre code -1) and freed, cells released; the record stays.
void kill_layout(layout& l);
// Takes l out of its untied universe, kills it and frees its record: the
// caller forgets l. Refused, with a message, for a null l or a tied universe.
// A layout outside any universe is only killed; its record stays.
void kill_layout_in_universe(layout* l);
// The i-th layout from the start (any i <= 1 gives the first); i beyond the
// last stops the run (900, failure status).
void move_to_layout_i(mad_universe& u, layout*& l, int i);
// The first layout whose name equals `name` ignoring blanks and case; the
// visited layouts' names are stored compressed. Null when the universe is
// empty; the last layout visited when no name matches.
void move_to_layout_name(mad_universe& u, layout*& l, std::string_view name);
// 1 for the first layout, 0 for a null l.
void find_pos_in_universe(const layout* l, int& i);
// Position of f in l, 0 (with a message) when f is not there.
void find_pos_in_layout(const layout& l, const fibre* f, int& pos);
// Numbers the fibres of the first nl layouts 1..k in `loc` and rings them
// through the universe links. Asking more layouts than there are gives a
// message and works on those there are.
void tie_mad_universe(mad_universe& u, std::optional<int> nl = std::nullopt);
// The ring-closing half of the tie, with its two count lines.
void unify_mad_universe(mad_universe& u, std::optional<int> nl = std::nullopt);
// Number of fibres of all layouts.
void guniverse_max_n(const mad_universe& u, int& nt);

// --- fibres: construction and release ----------------------------------------
//
// Ownership: a fibre owns its element, elementp, chart and patch unless it is
// a pointer fibre (listed in its element's `doko`), which shares the element,
// elementp and chart of the fibre named by the element's `parent_fibre` and
// owns its patch. The shared parts are destroyed once, with the last fibre
// using them, and only by a fibre allowed to (`superkill`, the owner's layout
// being `lc`, the owner already gone, or a free-standing owner). A released
// fibre leaves the element's records. A mad_like fibre owns nothing: it is
// released by deleting its record only.

// The owned parts of c: cells, a default elementp and element, a chart and a
// patch, and an info block when use_info.
void allocate_data_fibre(fibre& c);
// c = a new fibre with its parts, at the values of zero_fibre code 0; the
// element's parent_fibre is left unset.
void alloc_fibre(fibre*& c);
// 0: default values, parts constructed; -1: destroys what c owns; other
// codes: a message only.
void zero_fibre(fibre& c, int code);
// As zero_fibre, but -1 destroys every part whoever owns it (work fibres).
void super_zero_fibre(fibre& c, int code);
// zero_fibre (super_zero_fibre) code -1, then the record; c cleared. Nothing
// for a null c.
void dealloc_fibre(fibre*& c);
void super_dealloc_fibre(fibre*& c);

// --- appends ------------------------------------------------------------------

// A fibre with every link null but its `pos`.
void append_empty_fibre(layout& L);
// A fibre with constructed default parts; parent_fibre not set.
void append_not_so_empty_fibre(layout& L);
// A fibre with constructed default parts owned by it; mass in electron
// masses (1), charge (1).
void append_clone(layout& L, std::optional<double> mass = std::nullopt, std::optional<double> charge = std::nullopt);
// A deep copy of el (element, elementp rebuilt from it, chart, patch, info,
// cells) at the end of L.
void append_fibre(layout& L, fibre& el);
// A fibre sharing el's element, elementp and chart, with its own patch; it
// joins the element's doko list.
void append_point(layout& L, fibre& el);
// append_fibre when `name` is el's element name, else append_point.
void append_flat(layout& L, fibre& el, std::string_view name);
// A fibre sharing everything of el; no pos, no ring bracket.
void append_mad_like(layout& L, fibre& el);
// The reference velocity over c of a vector arriving at f, before f's
// entrance energy patch: the one that patch converts from, else f's own.
double arriving_beta0(const fibre& f);

// --- walks and searches --------------------------------------------------------

// current = the fibre at mod_n(i, n), which becomes the cached one.
void move_to_p(layout& L, fibre*& current, int i);
// current = the fibre at mod_n(i, n) counted from `start`; cache untouched.
void move_to_p_safe(layout& L, fibre*& current, int i);
// current = the fibre whose pos is i, searched over all n fibres from
// `start`; i = 0 when none.
void move_to_i(layout& L, fibre*& current, int& i);
// Searches start after the cached fibre; names are cut to 24 characters,
// blanks removed, upper-cased. Failure: current unchanged, pos 0.
void move_to_name_old(layout& L, fibre*& current, std::string_view name, int* pos = nullptr,
                      std::optional<bool> reset = std::nullopt);
void move_to_partial(layout& L, fibre*& current, std::string_view name, int* pos = nullptr);
void move_to_name_firstname(layout& L, fibre*& current, std::string_view name, std::string_view second,
                            int& pos);
// The k-th fibre from `start` named `name`.
void move_to_names(layout& L, fibre*& current, std::string_view name, int k, int& pos);
// The fibre of a tied universe nearest to its cached one named `name`; the
// cached one itself only when skip_cached is false.
void move_to_name(mad_universe& U, fibre*& current, std::string_view name, int& pos,
                  std::optional<bool> skip_cached = std::nullopt);

// --- universes -------------------------------------------------------------------

// Layout number i and position pos of the fibre that owns f's element.
void locate_in_universe(const fibre& f, int& i, int& pos);
// Number of integration nodes of all layouts' node layouts.
void guniverse_max_node_n(const mad_universe& u, int& nt);

// --- fibre apertures ---------------------------------------------------------------

// Both magnet forms get an aperture when the element has none; kind 0 stops
// there; otherwise both take the shape and sizes (and pos when given).
void assign_aperture(fibre& f, int kind, const std::array<double, 2>& r, double x, double y, double dx, double dy,
                     std::optional<int> pos = std::nullopt);
// The same on the fibre at position i of R (the cache moved there).
void assign_one_aperture(layout& R, int i, int kind, const std::array<double, 2>& r, double x, double y, double dx,
                         double dy, std::optional<int> pos = std::nullopt);
// kind negated in both forms; a negative kind tests nothing.
void toggle_one_aperture(fibre& f);
// pos raised (lowered) by 1000 in both forms; refused with a line when
// already off (on). Nothing for a fibre without aperture.
void turn_off_aperture(fibre& f);
void turn_on_aperture(fibre& f);
// They act on no fibre: nothing is ever named for them.
void turn_off_one_aperture();
void toggle_aperture();

// Destroys the node layout held in L (its nodes, orbit lattice, header) and
// clears L; nothing for a null L.
void kill_node_layout(node_layout*& L);

// --- patches between fibres ---------------------------------------------------
// A junction goes from the frame where the beam leaves el1 to the frame where
// it enters el2 (a backward fibre's face bases turned by pi about x).

// The patch between el1's exit and el2's entrance (el2 absent: el1's next),
// kept at el2's entrance with patch_next (el2 not first), else at el1's exit;
// the junction's time patch is removed. patch_ok: false when the faces are
// more than a quarter turn apart (absent: a message).
void find_patch_0(fibre& el1, fibre* el2 = nullptr, std::optional<bool> patch_next = std::nullopt,
                  std::optional<bool> energy_patch = std::nullopt, std::optional<double> prec = std::nullopt,
                  bool* patch_ok = nullptr);
// The worker: dir 1 stores at el2's entrance, -1 at el1's exit; d and ang
// receive the patch (kept as given when a frame or patch record is missing).
void find_patch_p_new(fibre& el1, fibre& el2, point3& d, point3& ang, int dir,
                      std::optional<bool> energy_patch = std::nullopt, std::optional<double> prec = std::nullopt,
                      bool* patch_ok = nullptr);
// need: 1 translation + 10 rotation + 100 energy, -1000 when the faces are
// more than a quarter turn apart. Changes no fibre.
void check_need_patch(fibre& el1, fibre* el2, double prec, int& need);
// The junction in the kesp convention (no pi turns). Changes no fibre.
void find_patch_kesp_0(const fibre& el1, const fibre& el2, point3& d, point3& ang);
// The geometric and/or energy flags of every fibre set to 0.
void remove_patch(layout& l, std::optional<bool> geometric = std::nullopt, std::optional<bool> energy = std::nullopt);

}  // namespace vok::s_fibre_bundle
