#pragma once
// The names of the files a run writes in its run directory, and the one rule
// they keep: each stands there under its own name, and none leaves it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "q-5/code/record/run_record.hpp"

namespace q5 {

// Every name the run may write in its run directory whatever its lattice
// and settings, the copy of the lattice file aside.
std::span<const std::string_view> fixed_run_file_names();


// The rule, checked before anything is copied into the run directory
// (`run` null: the fixed names, the copies, NEW_FILE's snapshot) and again
// once the lattice is parsed (`run` given: also the files named by its
// elements that the settings ask for: snapshots, Taylor-element files, the
// time-binned file). A name two of them would share, or one that is no plain
// file name, is refused naming both writers and where the name was given
// (the fatal message, the error stop when on); false then.
// With `run` given, every name of both lists and of working_directory_files
// is looked at as the writers' open will look at it (a FIFO, a device, a
// socket or a folder there, a link to one, a file the run reads, a file of
// more names than one): what it would refuse is refused now, before any
// result, all in one message naming each file and why.
bool check_run_file_names(const run_input_struct& in, std::string_view lat_file, const run_struct* run = nullptr);

// A file the run writes in the working directory, and the settings that
// make the run write it.
struct working_file {
  std::string name;
  std::string when;
};
// Those the settings and the lattice of `run` may have written: the movie's
// files, and the "fort" files of units written without an open.
std::vector<working_file> working_directory_files(const run_struct& run);
// Removes from the working directory every plain file of the names a run
// writes there under any settings ("fort.N", the movie's) that is no input
// of this run, so that none an earlier run left is taken for this run's: a
// run that writes one makes it anew, and one that makes it only when
// something happens (the first decay, a muon alive at the end) leaves none
// otherwise. A link, a file of more names than one, and a file an item of
// `in` names (read by this run or not) stay. The names removed.
std::vector<std::string> remove_earlier_working_files(const run_input_struct& in);

// Every file the configuration `in` makes the run read, input.dat and the
// lattice aside (the files the lattice calls are read by its parse): the
// muons of MUON_FILE, the Fourier field-error files, the kicker's pulse file,
// the field grids, the measured pulse shapes, the fibre energy-loss table and
// the quadrupole multipoles. Each is an input of the run from its start.
std::vector<std::string> run_input_file_names(const run_input_struct& in);

}  // namespace q5
