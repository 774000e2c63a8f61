#pragma once
#include "calib/calibration_set.h"
