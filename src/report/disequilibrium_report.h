// The report that follows every analysis of a file: frequency tables, pairwise
// tables and tests, and the global measures, in their fixed order.
#pragma once

#include "driver/analysis_state.h"

void disequilibrium_report(AnalysisState& state);
