#pragma once
// Random energy loss of a particle crossing one scintillating fibre of a harp,
// drawn from the histogram in "eloss.dat" (working directory), read on the
// first call of the run.

#include <array>
#include <initializer_list>
#include <string>

#include "kesp/modules/kesp_struct.hpp"
#include "record_io/format.hpp"

namespace q5 {

inline constexpr int eloss_max_bins = 1000;
// The table of energy losses in a fibre, read from the working directory.
inline constexpr const char* eloss_file_name = "eloss.dat";

// The histogram kept for the run; bins 1..n_bins (slot 0 unused).
struct fiber_eloss_state_struct {
  bool init_done = false;  // the file has been read (or refused)
  bool refused = false;    // the file was unusable: every call leaves pz alone
  int lun = 0;             // unit "eloss.dat" stays open on
  int n_bins = 0;
  double width = 0;  // MeV, energy of the last bin minus the first
  std::array<double, eloss_max_bins + 1> energy{};
  std::array<int, eloss_max_bins + 1> count{};
  std::array<double, eloss_max_bins + 1> cumulative{};
};

inline fiber_eloss_state_struct fiber_eloss_state;

// Takes a loss from the histogram off pz of orb (the histogram stands for one
// fibre, so thickness is not used). A missing or unusable file is reported at
// error level and, without the error stop, leaves every particle unchanged.
void fiber_energy_loss(double thickness, kesp::coord_struct& orb);

// Why "eloss.dat" cannot give the histogram its first read takes, as that
// read would refuse it, parsed alone (nothing printed, written or kept): ""
// when it can; else "line L: <fault>", or why it cannot be read.
std::string eloss_file_fault();

// A line to a diagnostic unit, which the program never opens by name: it
// goes to the unit's default file "fort.<unit>" in the working directory.
void write_diag(int unit, const record_io::compiled_format& format, std::initializer_list<record_io::item> items);

}  // namespace q5
