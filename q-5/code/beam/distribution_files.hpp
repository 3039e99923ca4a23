#pragma once
// Readers of muon distribution files: the phase-space files the run writes,
// and the Tamsora (mm, ns) and Zelmar (momenta and spin) beamline formats.
// Each fills muons 1, 2, ... in file order from the open unit and returns
// the number read; bad numbers end the run naming the file and the line.

#include <array>
#include <string>
#include <string_view>

#include "q-5/code/record/muon_struct.hpp"

namespace q5 {

// The layout of a muon file, as its name picks it.
enum class muon_file_layout { snapshot, tamsora, zelmar };
muon_file_layout muon_file_layout_of(std::string_view name);

// What one line of a muon file gives. The readers and the check of the file
// at start-up parse through here alike, so that the check refuses exactly
// what a read would.
struct muon_line {
  enum class kind { skipped, muon, fault };
  kind what = kind::skipped;
  std::string fault;  // the field and what is wrong with it
  double jx = 0;  // the snapshot layout's emittance labels
  double jy = 0;
  std::array<double, 6> vec{};
  double t = 0;       // s
  double t_file = 0;  // as the file gives it (ns in the beamline layouts)
  double s = 0;
  std::array<double, 3> spin{};
  bool has_s = false;
  bool has_spin = false;
};

// Parses the lines of one file in turn, touching nothing else: a snapshot's
// header naming "s_x" switches its own copy of the spin layout, which the
// reader then hands on to phase_space_spin_layout.
class muon_line_parser {
 public:
  muon_line_parser(muon_file_layout layout, bool spin_layout) : layout_(layout), spin_layout_(spin_layout) {}
  muon_line parse(const std::string& line);
  bool spin_layout() const { return spin_layout_; }

 private:
  muon_line snapshot(const std::string& line);
  muon_line tamsora(const std::string& line) const;
  muon_line zelmar(const std::string& line) const;
  muon_file_layout layout_;
  bool spin_layout_;
};

// "holds K muons, fewer than the N of NMUONS".
std::string too_few_muons(int held, int wanted);

// Why the muon file `name` cannot give the `n` muons a read of it takes, as
// its reader would refuse it, parsed alone (nothing printed, written or
// set): "" when it can; else "line L: <field and fault>", or too_few_muons.
// `passes` above 1 checks the later passes' read too, which starts in the
// spin layout a first read left on.
std::string muon_file_fault(const std::string& name, int n, long long passes);

// Set by the first phase-space header mentioning "s_x": from then on data
// lines carry s and the spin. Never cleared in a run; tests may reset it.
inline bool phase_space_spin_layout = false;

int read_phase_space(int unit, int n, muon_array& muons);
// Times are centred on their mean when all n muons were read.
int read_vmuons(int unit, int n, muon_array& muons);
// Muons with T above 9889 ns are skipped. With all n read, the times are
// centred and the first 100 muons copied to "Zelmar_phase_space.dat".
// `label` and `unused` are not used.
int read_dmuons(int unit, int n, muon_array& muons, std::string_view label, double unused);

}  // namespace q5
