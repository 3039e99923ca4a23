// Diagnostic listings of vok fibres: kind names and the fibre listing.

#include <array>
#include <string>
#include <string_view>

#include "kesp/interface/vok_interface_fibre.hpp"

namespace kesp {

namespace {

// Suffixes of the kind codes 30..56; empty: no name.
constexpr std::array<std::string_view, 27> kind_suffix = {
    ": KIND0 [Marker, Patch]",
    ": KIND1 [Drift]",
    ": KIND2 [Drift-Kick-Drift EXACT_MODEL = F]",
    ": KIND3 [Thin Element, L == 0]",
    ": KIND4 [RFcavity]",
    ": KIND5 [Solenoid]",
    ": KIND6 [Kick-SixTrack-Kick]",
    ": KIND7 [Matrix-Kick-Matrix]",
    ": KIND8 [Normal SMI]",
    ": KIND9 [Skew SMI]",
    ": KIND10 [Sector Bend, Exact_Model]",
    ": KIND11 [Monitor]",
    ": KIND12 [HMonitor]",
    ": KIND13 [VMonitor]",
    ": KIND14 [Instrument]",
    ": KIND15 [ElSeparator]",
    ": KIND16 [True RBend, EXACT_MODEL = T]",
    ": KIND17 [SixTrack Solenoid]",
    ": KIND18 [Rcollimator]",
    ": KIND19 [Ecollimator]",
    ": KIND20 [Straight Geometry MAD RBend]",
    ": KIND21 [Traveling Wave Cavity]",
    ": KIND22",
    ": KIND23",
    "",
    ": KINDWIGGLER [Wiggler]",
    ": KINDPA",
};

}  // namespace

std::string kind_name(const int* kind) {
  if (!kind) return "Not Associated.";
  const int k = *kind;
  if (k >= 30 && k <= 56 && !kind_suffix[static_cast<std::size_t>(k - 30)].empty()) {
    std::string text = std::to_string(k);
    text += kind_suffix[static_cast<std::size_t>(k - 30)];
    return text;
  }
  std::string text = "UNKNOWN! [";
  text += std::to_string(k);
  text += ']';
  return text;
}

}  // namespace kesp
