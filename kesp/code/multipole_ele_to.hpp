#pragma once
// An element's integrated multipole coefficients.

#include "kesp/modules/multipole_mod.hpp"
