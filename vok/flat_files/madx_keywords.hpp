#pragma once
// Flat files of layouts and universes: the name = value form (not built yet)
// and the classic form.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vok/base/precision_constants.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/layouts/mad_like_constructors.hpp"
#include "vok/layouts/mad_like_pancake.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status_aperture.hpp"
#include "vok/tracking/s_status_chart.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::madx_keywords {

// One layout in the name = value flat form; last (default true) ends the file
// with 'alldone', else 'endhere'; position "REWIND" (default) or "APPEND".
void print_new_flat(layout& r, std::string_view filename, std::optional<bool> last = std::nullopt,
                    std::optional<std::string_view> position = std::nullopt);
// Every layout of u, one after the other, into one file.
void print_universe(mad_universe& u, std::string_view filename);
// The pointed universe ut against its DNA universe u.
void print_universe_pointed(mad_universe& u, mad_universe& ut, std::string_view filename,
                            std::optional<std::string_view> position = std::nullopt);

// --- fibres from keys and kind switches ------------------------------------------

// Copied into every new key.
inline bool mad8 = false;

// What one fibre is built from. magnet and model are 20-character fields kept
// blank-padded; they are compared blanks out and upper-cased.
struct fibre_key {
  std::string magnet;
  std::string model;
  bool fibre_flip = true;
  int fibre_dir = 1;
  int method = 0;
  int nstep = 0;
  bool exact = false;
  bool madlength = false;
  bool mad8 = false;
  double tiltd = 0;
  mad_like::el_desc list;
};

// "CROTTE", the model of the current thick kind (32, 37, 36; else kept), the
// switches as the globals stand, tilt 0, list from el_0.
void zero_key(fibre_key& key);
// Fills the empty fibre f from the key. An unknown model sets exception to 1
// and builds nothing; an unknown kind name stops the run (666). madlength and
// madthick keep the key's values; every other global it sets is given back.
void create_fibre(fibre& f, fibre_key& key, int& exception, std::optional<bool> magnet_only = std::nullopt,
                  const mad_like::pancake_field* field_arrays = nullptr);
// append: a new last fibre built from the key and nothing else. Otherwise the
// last fibre (made when L is empty) is rebuilt and L made a closed, surveyed
// ring with its node layout; not when the model was refused (exception 1).
void create_fibre_append(bool append, layout& L, fibre_key& key, int& exception,
                         std::optional<bool> magnet_only = std::nullopt,
                         const mad_like::pancake_field* field_arrays = nullptr);

// Straight magnets of kinds 32, 36, 37, 40, 46, 50 whose name does not begin
// with the trimmed prefix `name` become always-on CAV4 cavities keeping name,
// length, method, steps and multipoles; an always-on CAV4 is updated. t is in
// units of c / freq.
void switch_to_cavity(fibre& f, std::string_view name, bool kill_sextupole, std::optional<double> a = std::nullopt,
                      std::optional<double> r = std::nullopt, std::optional<double> freq = std::nullopt,
                      std::optional<double> t = std::nullopt);
void switch_layout_to_cavity(layout& L, std::string_view name, bool kill_sextupole,
                             std::optional<double> a = std::nullopt, std::optional<double> r = std::nullopt,
                             std::optional<double> freq = std::nullopt, std::optional<double> t = std::nullopt);
// Kinds 32, 40, 46, 50 become TKTF (37) of length ld, not exact.
void switch_to_kind7(fibre& f);

}  // namespace vok::madx_keywords

// --- classic flat file: layouts, fibres, records, DNA files ------------------
namespace vok::madx_keywords {

// false: marker fibres after the first are left out of written layouts.
inline bool print_marker = true;
// A reader sets the library's tables up again for its file, which resets the
// tracking states (and the particle) that the caller had set. It gives back
// the caller's states, and its particle where the file's fibres carry their own.
class caller_state_kept {
 public:
  explicit caller_state_kept(bool particle_too)
      : particle_too_(particle_too), a_(precision_constants::a_particle), electron_(s_status::electron) {
    std::size_t i = 0;
    for (const s_status::internal_state* s : states()) kept_[i++] = *s;
  }
  caller_state_kept(const caller_state_kept&) = delete;
  caller_state_kept& operator=(const caller_state_kept&) = delete;
  ~caller_state_kept() {
    if (particle_too_) {
      precision_constants::a_particle = a_;
      s_status::electron = electron_;
    }
    std::size_t i = 0;
    for (s_status::internal_state* s : states()) *s = kept_[i++];
  }

 private:
  static std::array<s_status::internal_state*, 12> states() {
    namespace st = s_status;
    return {&st::default_k, &st::totalpath, &st::radiation, &st::nocavity, &st::envelope, &st::fringe,
            &st::time,      &st::only_2d,   &st::only_4d,   &st::delta,    &st::spin,     &st::modulation};
  }
  bool particle_too_;
  double a_;
  bool electron_;
  std::array<s_status::internal_state, 12> kept_{};
};

// Raised by readers that meet an absent chart or frame; the DNA readers
// survey then and clear it.
inline bool do_survey = false;
// Counter of written pancake field files ("FIELDMAP" + counter + ".TXT").
inline int ifield_name = 0;

void print_complex_single_structure(layout& L, std::string_view filename, std::optional<double> lmax = std::nullopt,
                                    std::optional<int> count = std::nullopt);
void print_layout(layout& L, std::string_view filename, std::optional<double> lmax = std::nullopt,
                  std::optional<int> unit = std::nullopt);
void read_into_virgin_layout(layout& L, std::string_view filename, std::optional<bool> closed = std::nullopt,
                             double* lmax = nullptr, std::optional<int> unit = std::nullopt);
void read_and_append_virgin_layout(mad_universe& U, std::string_view filename,
                                   std::optional<bool> closed = std::nullopt, double* lmax = nullptr,
                                   std::optional<int> unit = std::nullopt);

void print_fibre(fibre& f, int mf);
void read_fibre(fibre& f, int mf);
void read_fibre_2_lines(int mf, int& dir, int& index, int& pos, int& n, int& siamese_index, int& siamese_pos,
                        int& girder_pos, int& girder_index);
// Rebuilds f in place from its own record: links, pos, parent_layout kept,
// its integration nodes rebuilt when it had some.
void change_fibre(fibre& f);

void print_element(fibre& f, element& el, int mf);
void read_element(fibre& f, element& el, int mf);
void read_fake_element(fibre& f, int mf);
void print_specific_element(element& el, int mf);
void read_specific_element(element& el, int mf, bool sadistic);
void print_wig(nebro& w, int mf);
void read_wig(nebro& w, int mf);
void print_undu_r(undu_r& w, int mf);
void read_undu_r(undu_r& w, int mf);

void print_chart(chart& c, int mf);
void read_chart(chart& c, int mf);
void read_chart_fake(int mf);
void print_patch(patch& p, int mf);
void read_patch(patch& p, int mf);

void print_magnet_frame(magnet_frame& f, int mf);
void read_magnet_frame(magnet_frame& f, int mf);
void print_aperture(const madx_aperture* a, int mf);
void read_aperture(std::unique_ptr<madx_aperture>& a, int mf);
void print_magnet_chart(fibre& f, magnet_chart& p, int mf);
void read_magnet_chart(fibre& f, magnet_chart& p, int mf);

void read_pointed_into_virgin_layout(layout& L, std::string_view filename, std::optional<bool> closed = std::nullopt,
                                     double* lmax = nullptr, std::optional<int> unit = std::nullopt);
void read_complex_single_structure(mad_universe& U, std::string_view filename,
                                   std::optional<bool> closed = std::nullopt, double* lmax = nullptr);
void read_and_append_virgin_general(mad_universe& U, std::string_view filename,
                                    std::optional<bool> closed = std::nullopt, double* lmax = nullptr);

// Pancake field files.
void print_pancake(pancake& el, int mf);
void print_pancake_field(pancake& el, std::string_view filename);
void read_pancake(element& el, int mf);
void read_pancake_field(element& el, std::string_view filename);

}  // namespace vok::madx_keywords
