#pragma once
// Flat-file output of layouts and universes (not built yet).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vok/layouts/mad_like_constructors.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"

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
                  std::span<const tree_element> field_arrays = {});
// append: a new last fibre built from the key and nothing else. Otherwise the
// last fibre (made when L is empty) is rebuilt and L made a closed, surveyed
// ring with its node layout; not when the model was refused (exception 1).
void create_fibre_append(bool append, layout& L, fibre_key& key, int& exception,
                         std::optional<bool> magnet_only = std::nullopt,
                         std::span<const tree_element> field_arrays = {});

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
