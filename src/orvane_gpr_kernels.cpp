// The covariance kernels of the GPR calibrations.
#include "orvane.h"
