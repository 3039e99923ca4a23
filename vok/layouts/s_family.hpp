#pragma once
// Per-position aperture lists of both charts (real and polymorphic) of a
// fibre.

#include "vok/tracking/s_status_aperture.hpp"

namespace vok {
struct fibre;
}

namespace vok::s_family {

// Each chart of f gets a fresh list of nst + 1 entries (copies of tmpl when
// given); lists held before are freed first.
void alloc_s_aperture(fibre& f, const madx_aperture* tmpl = nullptr);
// Frees the lists of both charts where allocated.
void kill_s_aperture(fibre& f);

}  // namespace vok::s_family

// Fibre and layout utilities, misalignment, groups, moves and knob recipes.
#include <array>
#include <optional>
#include <vector>

#include "vok/tracking/s_frame.hpp"

namespace vok {
struct layout;
struct chart;
struct element;
struct elementp;
struct work;
struct mid_frames;
struct pol_block;
struct multipole_block;
}  // namespace vok

namespace vok::s_family {

// --- utilities ---

// The magnet frame of mag placed from chart c (kinds 30-52, 55-58; others a
// message only); the elementp is not touched.
void survey_mag(chart& c, element& mag, int dir, magnet_frame* mf = nullptr, mid_frames* frames = nullptr);
// Middle frame of r (odd n: the middle of fibre (n+1)/2; even n: the entrance
// of fibre n/2+1) and its length; an empty layout gives the global frame and
// zeros.
void locate_mid_frame(const layout& r, basis3& ent, point3& a, double& l);
// Position of f among r's n fibres; n+1 when absent; 1 when n < 1.
void locate_fibre(const layout& r, const fibre* f, int& i);
// A cavity is a magnet with a frequency that is not 0 (NaN counts as not 0).
// Smallest cavity frequency; 0 without one.
void get_freq(const layout& r, double& freq);
// Of the last cavity: wave number 2 pi f / c, -(volt volt_c / p0c), phase.
void get_all(const layout& r, double& freq, double& volt, double& phas);
// Of the last cavity as stored, the phase negated.
void get_all_mad_like(const layout& r, double& freq, double& volt, double& phas);
// f moves to the first cavity after it (within n steps); shift counts the
// steps, n+1 without one.
void locate_next_cav(const layout& r, int& shift, fibre*& f);
// Positions of the cavities, in layout order.
std::vector<int> locate_all_cav(const layout& r);
void set_freq(layout& r, double freq);
void add_freq(layout& r, double dfreq);
// Sum of delta_e of the kind-34 cavities, and that over the first fibre's
// p0c; zeros for an empty layout.
void get_loss(const layout& r, double& loss, double& relative_loss);
// The element operation on mag, then on magp.
void addp_anbn(fibre& c, int nm, int sw, double value, std::optional<bool> electric = std::nullopt);
void put_aperture_fib(fibre& c, int kind, const std::array<double, 2>& r, double x, double y);
void put_aperture_fibt(fibre& c, int kind, const std::array<double, 2>& r, double x, double y, double dx,
                       double dy);
void remove_aperture_fib(fibre& c);
// w applied to both forms (a "RESCALE" magnet under force_rescale: with
// power 1 and rescaling); unless w.power is -1 the fibre takes w's beta0,
// gamma0i, gambet and mass.
void fibre_work(fibre& c, const work& w);
void layout_work(layout& r, const work& w);
// w from the element with the fibre's mass as particle; warns when the two
// forms' p0c differ by more than 1e-10.
void work_fibre(work& w, fibre& c);
void copy_fibre(const fibre& src, fibre& dst);
void misalign_fibre_equal(fibre& c, const std::array<double, 6>& displacement);

// --- knob recipes and multipole blocks ---

void fibre_bl(fibre& c, const multipole_block& bl);
void bl_fibre(multipole_block& bl, const fibre& c);
void fibre_pol(fibre& c, const pol_block& b);
void el_pol_force(fibre& c, const pol_block& b);
void scan_for_polymorphs(layout& r, const pol_block& b);
// np_pol = 0, then every magnet's knobs turned back into reals.
void kill_para_l(layout& r);
void el_to_elp_l(layout& r);
void elp_to_el_l(layout& r);

}  // namespace vok::s_family

namespace vok::s_family {

// --- girder and siamese frames ---

// The ring member that holds the group frame: holder untouched and found
// false without a ring; back at the fibre's magnet when no member holds it.
// A ring that has not closed after 10000 further members stops the run (666).
void find_affine_siamese(fibre& c, element*& holder, bool& found);
void find_affine_girder(fibre& c, element*& holder, bool& found);
// The siamese group frame: the holder's chart entrance frame (its magnet
// frame with from_magnet_frame) carried by the stored patch.
void find_frame_siamese(const element& holder, point3& b, basis3& exi,
                        std::optional<bool> from_magnet_frame = std::nullopt);
// The girder's current frame, first put back on its reference unless add.
void find_frame_girder(element& caf, point3& b, basis3& exi, std::optional<bool> add = std::nullopt);
// The reference frame of m's girder; a, ent untouched when there is none.
void extract_girder_frame(element& m, point3& a, basis3& ent, bool& found);

// --- misalignment ---

// The magnet turned by displacement[3..5] about omega in basis (defaults: its
// middle), then moved by displacement[0..2] along the turned basis, inside
// its fibre; accumulate composes with the present misalignment; follow_girder
// puts the move on top of the girder's.
void misalign_fibre(fibre& c, const std::array<double, 6>& displacement, const point3* omega = nullptr,
                    const basis3* basis = nullptr, std::optional<bool> accumulate = std::nullopt,
                    std::optional<bool> follow_girder = std::nullopt);
// Translations along the chart's entrance axes and three successive turns.
void mad_misalign_fibre(fibre& c, const std::array<double, 6>& m);
void misalign_siamese(fibre& c, const std::array<double, 6>& displacement, const point3* omega = nullptr,
                      const basis3* basis = nullptr, std::optional<bool> accumulate = std::nullopt,
                      std::optional<bool> follow_girder = std::nullopt);
void misalign_girder(fibre& c, const std::array<double, 6>& displacement, const point3* omega = nullptr,
                     const basis3* basis = nullptr, std::optional<bool> accumulate = std::nullopt);

// --- translations and rotations ---

// Chart, magnet and node origins moved by factor d (d in basis, else
// global); with_girder: the origins of a girder frame the magnet holds.
void translate_fibre(fibre& c, const point3& d, std::optional<int> factor = std::nullopt,
                     const basis3* basis = nullptr, std::optional<bool> with_girder = std::nullopt);
// The parent fibre moved; repatch recomputes the patches of the parent fibre
// (or of the fibres placing the magnet again), skipping a missing neighbour.
void translate_magnet(element& m, const point3& d, std::optional<int> factor = std::nullopt,
                      const basis3* basis = nullptr, std::optional<bool> repatch = std::nullopt,
                      std::optional<double> tolerance = std::nullopt);
void translate_siamese(fibre& c, const point3& d, std::optional<int> factor = std::nullopt,
                       const basis3* basis = nullptr, std::optional<bool> repatch = std::nullopt,
                       std::optional<double> tolerance = std::nullopt);
void translate_girder(fibre& c, const point3& d, std::optional<int> factor = std::nullopt,
                      const basis3* basis = nullptr, std::optional<bool> repatch = std::nullopt,
                      std::optional<double> tolerance = std::nullopt);
void rotate_fibre(fibre& c, const point3& omega, const point3& ang, std::optional<int> sense = std::nullopt,
                  const basis3* basis = nullptr, std::optional<bool> with_girder = std::nullopt);
void rotate_magnet(element& m, const point3& ang, const point3& omega, std::optional<int> sense = std::nullopt,
                   const basis3* basis = nullptr, std::optional<bool> repatch = std::nullopt,
                   std::optional<double> tolerance = std::nullopt);
void rotate_siamese(fibre& c, const point3& ang, const point3* omega = nullptr,
                    std::optional<int> sense = std::nullopt, const basis3* basis = nullptr,
                    std::optional<bool> repatch = std::nullopt, std::optional<double> tolerance = std::nullopt);
// The girder is put back on its reference first.
void rotate_girder(fibre& c, const point3& ang, const point3* omega = nullptr,
                   std::optional<int> sense = std::nullopt, const basis3* basis = nullptr,
                   std::optional<bool> repatch = std::nullopt, std::optional<double> tolerance = std::nullopt);

// --- layout moves and copies ---

// translate_fibre (girder option on) on the fibres at positions i1..i2
// (defaults 1, n), walking on past the end of a ring.
void translate_layout(layout& r, const point3& d, std::optional<int> i1 = std::nullopt,
                      std::optional<int> i2 = std::nullopt, std::optional<int> factor = std::nullopt,
                      const basis3* basis = nullptr);
void rotate_layout(layout& r, const point3& omega, const point3& ang, std::optional<int> i1 = std::nullopt,
                   std::optional<int> i2 = std::nullopt, std::optional<int> code = std::nullopt,
                   const basis3* basis = nullptr);
// L = a deep copy of R (a ring when R is closed).
void copy_layout(layout& L, layout& R);
void copy_layout_i(layout& R, layout& L);
// L = deep copies of R's fibres at positions i..j.
void copy_layout_ij(layout& R, int i, int j, layout& L);

}  // namespace vok::s_family
