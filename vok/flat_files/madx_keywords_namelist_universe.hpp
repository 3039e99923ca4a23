#pragma once
// Siamese and girder sections of a universe file: the groups of magnets that
// move together, stored behind the layouts as references by universe index.

#include <optional>
#include <string_view>

namespace vok {
struct mad_universe;
}

namespace vok::madx_keywords {

// Every layout of the file, then its two sections, into u (expected empty).
// A missing file is an error naming it and creates nothing; a file that ends
// before 'alldone' keeps the layouts read, is reported, and no section is
// read.
void read_universe_database(mad_universe& u, std::string_view filename, std::optional<bool> survey = std::nullopt);

// The `dna` arrays of the trackable layouts of ut from the DNA layouts of u
// their elements come from; a fibre owning its own element is skipped with
// a warning line.
void create_dna(mad_universe& u, mad_universe& ut);
// Appends the pointed layouts of the file to ut, each fibre pointing at its
// fibre of u (already read). An element name that differs from the file's
// stops the run with code 666.
void read_universe_pointed(mad_universe& u, mad_universe& ut, std::string_view filename);

// Append the section of the universe's groups to the file `filename`.
void print_universe_siamese(mad_universe& u, std::string_view filename);
void print_universe_girders(mad_universe& u, std::string_view filename);
// Rebuild `n` groups from `mf`, positioned behind the section's count line.
// A member index outside the universe's fibres stops the run naming file and
// line.
void read_universe_siamese(mad_universe& u, int mf, int n);
void read_universe_girders(mad_universe& u, int mf, int n);

}  // namespace vok::madx_keywords
