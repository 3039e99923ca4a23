#pragma once
// Step counts of the Taylor tracking library's integrators: the library's
// bend rule. With gf from check_bend, the steps of the chosen method are
// gf[metb].

#include "vok/layouts/s_fitting_resplit.hpp"
