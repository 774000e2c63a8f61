#pragma once
#include "tables/table_set.h"
