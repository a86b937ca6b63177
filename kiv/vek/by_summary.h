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
// source table and statistic, and the estimate with its limits exactly as the
// group's table holds them. Sources: the main table (each population's
// standardized rate or risk, or ISR), the SMR table, and the effect table
// (the ratio or difference).
std::optional<TableOutput> by_summary(const Step& step);

}  // namespace kiv::vek
