// The summary across BY groups: after a step's last BY group, one table that
// lists each group's standardized estimates with their limits, taken from the
// tables the step delivered, so that groups can be compared without reading
// every group's tables.
#pragma once
#include <optional>

#include "kiv/vek/report_model.h"

namespace kiv::vek {

// The summary of `step`'s BY-group outputs, or nullopt when the step has no
// BY groups or none of them delivered an estimate. Its rows, in delivery
// order: the BY values, the population (empty for a comparison of two), the
// statistic, the estimate with its limits exactly as the group's table holds
// them, the Reference value its forest plot draws a line at (1 for a ratio or
// SMR, 0 for a difference, the reference population's crude rate or risk for
// a standardized estimate whose table gives it (INDIRECT), else missing), and
// the title of the source table. Sources: the main table (each
// population's standardized rate or risk, or ISR), the SMR table, and the
// effect table (the ratio or difference).
std::optional<TableOutput> by_summary(const Step& step);

// The effect of an effect table ("Effect": the ratio or difference of the
// standardized estimates) for drawing across the group's effect plot, or
// nullopt for another table or a missing estimate.
std::optional<AdjustedEffect> adjusted_effect(const TableOutput& effect);

}  // namespace kiv::vek
