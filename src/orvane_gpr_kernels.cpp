// The covariance kernels of the GPR calibrations.
//
// The exported functions defined here are declared in orvane.h, inside
// extern "C"; their definitions take that linkage from the declarations.
#include "orvane.h"
