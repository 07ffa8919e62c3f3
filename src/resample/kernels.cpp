#include "resample/kernels.h"

// Placeholders until the resampling engine lands.
float lanczos4(float) { return 0.0f; }
float lanczos3(float) { return 0.0f; }
float blackman_harris4(float) { return 0.0f; }
float blackman_harris3(float) { return 0.0f; }
