#pragma once
// Flat-file output of layouts and universes (not built yet).

#include <optional>
#include <string_view>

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

}  // namespace vok::madx_keywords
