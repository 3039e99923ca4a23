#include "sim_utils/interfaces/particle_species_mod.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace sim_utils {

namespace {

constexpr int max_name_len = 20;
constexpr int max_charge = 127;
constexpr double max_molecule_mass = 655.35;  // the 16 bits of m in 0.01 u
constexpr int mass_only_index = 200;
constexpr int n_molecules = 18;
constexpr int n_elements = 118;

// Magnitude of a code; unsigned so that the most negative integer has one.
unsigned magnitude(int species) {
  return species < 0 ? 0u - static_cast<unsigned>(species) : static_cast<unsigned>(species);
}

// Fields of an ion, atom or molecule code.
int index_of(int species) { return static_cast<int>((magnitude(species) >> 16) & 0xFFu); }
int m_of(int species) { return static_cast<int>(magnitude(species) & 0xFFFFu); }

std::string upcased(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view trim_right(std::string_view s) {
  const auto ix = s.find_last_not_of(' ');
  return ix == std::string_view::npos ? std::string_view{} : s.substr(0, ix + 1);
}

template <class T>
bool read_free_form(std::string_view text, T& value) {
  const record_io::read_target target[] = {&value};
  const record_io::read_status st = record_io::list_read_string(text, target);
  return st.iostat == 0 && st.n_read == 1;
}

void report(std::string_view routine, const std::string& line) {
  out_io(s_abort, routine, line);
  if (global_com.stop_on_error) err_exit();
}

void report(std::string_view routine, std::string_view line, int code) {
  out_io(s_abort, routine, line, code);
  if (global_com.stop_on_error) err_exit();
}

// Takes the charge suffix (from the first "+" or "-" on) off `body`.
// False when the suffix does not read or the charge is too large.
bool take_charge_suffix(std::string& body, int& charge, std::string_view name) {
  charge = 0;
  const auto ix_plus = body.find('+');
  const auto ix_minus = body.find('-');
  if (ix_plus == std::string::npos && ix_minus == std::string::npos) return true;
  if (ix_plus != std::string::npos && ix_minus != std::string::npos) return false;

  const auto ix = std::min(ix_plus, ix_minus);
  const char sign = body[ix];
  const std::string_view rest = trim_right(std::string_view(body).substr(ix + 1));
  int magnitude = 0;
  if (rest.empty() || rest.front() == ' ') {
    magnitude = 1;
  } else if (rest.front() == sign) {
    if (rest.find_first_not_of(sign) != std::string_view::npos) return false;
    magnitude = 1 + static_cast<int>(rest.size());
  } else {
    if (!read_free_form(rest.substr(0, 4), magnitude)) return false;
  }
  charge = sign == '+' ? magnitude : -magnitude;

  if (std::abs(charge) > max_charge) {
    report("species_id", "CHARGE > 127 not allowed: " + std::string(name));
    return false;
  }
  body.resize(ix);
  return true;
}

// Takes the mass suffix (from "@M" on) off `body`. False when the mass does not read.
bool take_mass_suffix(std::string& body, bool& has_mass, double& mass) {
  has_mass = false;
  const auto ix = body.find("@M");
  if (ix == std::string::npos) return true;
  if (!read_free_form(std::string_view(body).substr(ix + 2), mass)) return false;
  has_mass = true;
  body.resize(ix);
  return true;
}

int assemble(int charge, int index, int m) {
  const int code = std::abs(charge) * (1 << 24) + index * (1 << 16) + m;
  return charge < 0 ? -code : code;
}

}  // namespace

int species_id(std::string_view name_in) {
  const std::string_view name = trim_right(name_in.substr(0, max_name_len));
  if (name.empty()) return not_set_species;

  std::string uname = upcased(name);
  if (uname == "PION_PLUS") uname = "PION+";
  if (uname == "PION_0") uname = "PION0";
  if (uname == "PION_MINUS") uname = "PION-";
  for (int s = min_fundamental_species; s <= max_fundamental_species; ++s) {
    if (uname == upcased(fundamental_species_name[s])) return s;
  }

  // An ion. The suffix standing last is taken off first.
  std::string body(name);
  const auto ix_sign = body.find_first_of("+-");
  const auto ix_at = body.find("@M");
  const bool charge_first =
      ix_sign != std::string::npos && (ix_at == std::string::npos || ix_sign > ix_at);

  int charge = 0;
  bool has_mass = false;
  double mass = 0;
  if (charge_first) {
    if (!take_charge_suffix(body, charge, name)) return invalid_species;
    if (!take_mass_suffix(body, has_mass, mass)) return invalid_species;
  } else {
    if (!take_mass_suffix(body, has_mass, mass)) return invalid_species;
    if (!take_charge_suffix(body, charge, name)) return invalid_species;
  }

  const auto molecule_or_mass_code = [&](int index) {
    if (has_mass && mass > max_molecule_mass) {
      report("species_id", "SPECIFIED MOLECULE MASS TOO LARGE FOR " + std::string(name));
      return invalid_species;
    }
    const int m = has_mass ? static_cast<int>(std::lround(mass * 100)) : 0;
    return assemble(charge, index, m);
  };

  if (body.empty()) {
    if (!has_mass) return invalid_species;
    return molecule_or_mass_code(mass_only_index);
  }

  bool has_mass_number = false;
  int mass_number = 0;
  std::string_view rest = body;
  if (rest.front() == '#') {
    rest.remove_prefix(1);
    std::size_t n_digits = 0;
    while (n_digits < rest.size() && n_digits < 9 && rest[n_digits] >= '0' && rest[n_digits] <= '9') {
      mass_number = mass_number * 10 + (rest[n_digits] - '0');
      ++n_digits;
    }
    if (n_digits == 0) return invalid_species;
    has_mass_number = true;
    rest.remove_prefix(n_digits);
  }

  for (int i = 1; i <= n_molecules; ++i) {
    if (rest == molecular_name[static_cast<std::size_t>(i)]) {
      if (has_mass_number) return invalid_species;
      return molecule_or_mass_code(mass_only_index + i);
    }
  }

  for (int z = 1; z <= n_elements; ++z) {
    if (rest == atomic_name[static_cast<std::size_t>(z)]) {
      if (has_mass) {
        report("species_id", "SPECIFYING A MASS FOR AN ATOM IS INVALID: " + std::string(name));
        return invalid_species;
      }
      // A mass number must fit the 16 bits of m: a larger one would spill
      // into the element index (or overflow the code).
      if (mass_number > 0xFFFF) return invalid_species;
      return assemble(charge, z, mass_number);
    }
  }

  return invalid_species;
}

std::string species_name(int species) {
  if (species == invalid_species) return "Invalid!";
  if (species == not_set_species) return "Not_Set!";
  if (is_fundamental_species(species)) return std::string(fundamental_species_name[species]);

  const int index = index_of(species);
  const int m = m_of(species);
  std::string name;
  if (index >= 1 && index <= n_elements) {
    if (m != 0) {
      name = "#";
      name += record_io::format_value("i0", m);
    }
    name += atomic_name[static_cast<std::size_t>(index)];
  } else if (index >= mass_only_index && index <= mass_only_index + n_molecules) {
    if (index > mass_only_index) name = molecular_name[static_cast<std::size_t>(index - mass_only_index)];
    if (m != 0) {
      name += "@M";
      if (m % 100 == 0) {
        name += record_io::format_value("i0", m / 100);
      } else if (m % 10 == 0) {
        name += record_io::format_value("f0.1", m / 100.0);
      } else {
        name += record_io::format_value("f0.2", m / 100.0);
      }
    }
  }

  const int charge = charge_of(species);
  if (charge == 1) {
    name += "+";
  } else if (charge == 2) {
    name += "++";
  } else if (charge == -1) {
    name += "-";
  } else if (charge == -2) {
    name += "--";
  } else if (charge > 2) {
    name += '+';
    name += record_io::format_value("i0", charge);
  } else if (charge < -2) {
    name += '-';
    name += record_io::format_value("i0", -charge);
  }

  if (name.size() > static_cast<std::size_t>(max_name_len)) name.resize(max_name_len);
  return name;
}

int species_detail::charge_of_composite(int species) {
  if (magnitude(species) >= 1000u) return species / (1 << 24);
  report("charge_of", "CHARGE NOT KNOWN FOR SPECIES: \\i0\\ ", species);
  return -987654;
}

double species_detail::mass_of_composite(int species) {
  if (magnitude(species) >= 1000u) {
    const int index = index_of(species);
    const int m = m_of(species);
    if (index == mass_only_index) return m / 100.0 * atomic_mass_unit;
    if (index > mass_only_index && index <= mass_only_index + n_molecules) {
      return molecular_mass[static_cast<std::size_t>(index - mass_only_index)] * atomic_mass_unit;
    }
    if (index >= 1 && index <= n_elements) {
      const atom_struct& a = atom[static_cast<std::size_t>(index)];
      if (m == 0) return a.avg_mass * atomic_mass_unit;
      const int j = m - a.i_offset;
      if (j < 1 || j > static_cast<int>(a.isotope.size()) || a.isotope[static_cast<std::size_t>(j - 1)] == -1) {
        report("mass_of", "ISOTOPE MASS NOT KNOWN FOR SPECIES: \\i0\\ ", species);
        return -1;
      }
      return a.isotope[static_cast<std::size_t>(j - 1)] * atomic_mass_unit;
    }
  }

  report("mass_of", "MASS NOT KNOWN FOR SPECIES: \\i0\\ ", species);
  return -987654.3125;
}

int species_of(double mass, int charge) {
  for (int s = min_fundamental_species; s <= max_fundamental_species; ++s) {
    if (charge_of_fundamental[s] == charge && std::abs(mass_of_fundamental[s] - mass) <= 1e-6 * mass) {
      return s;
    }
  }
  return invalid_species;
}

}  // namespace sim_utils
