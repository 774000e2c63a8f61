// CVX480: the body that drives a real instrument over the USB interface
// library.  Until the instrument link is in place it answers with the base
// body's behaviour.
#include "vxbody/vxbody.hpp"

CVX480::CVX480() = default;

CVX480::~CVX480() { stopAllThreads(); }
