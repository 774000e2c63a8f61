// The XYZ computation of a measurement: five raw count planes to the result set.
#include "vxbody/vxbody.hpp"

int32_t CVXBody::doCalcXYZ() { return 0; }
