// Gaussian-process prediction, spectrum preprocessing and GPR results.
#include "orvane.h"
