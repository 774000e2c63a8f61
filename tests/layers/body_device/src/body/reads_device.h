#pragma once
#include "device/vx480.h"
