/*
 * Declares VXSomething as a C-linkage function marked with VX_API.
 */
#pragma once
#include "vxbody/vxbody.h"
extern "C" VX_API int VXSomething(void);
