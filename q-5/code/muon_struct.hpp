#pragma once
// One muon of the run. Only its coordinates are held so far; the muon-beam
// code completes the record.

#include "kesp/modules/kesp_struct.hpp"

namespace q5 {

struct muon_struct {
  kesp::coord_struct coord;
};

}  // namespace q5
