// The procedure texts named by vekmsg(0, n): output title, table labels, plot
// labels and axis texts. One line per text; numbers are the procedure's.
#include "kiv/vek/procedure_texts.h"

namespace kiv::vek {
namespace {

// Pairs a procedure text number with its text; the text points at a string literal, so it lives
// for the whole program.
struct ProcedureText {
    int number;
    const char* text;
};

// Numbers are sparse and listed in ascending order, but the lookup scans linearly, so the order is
// not relied on. Were a number listed twice, the first entry would win.
const ProcedureText kTexts[] = {
    {1, "The VELMORA Procedure"},
    {2, "Standardization Information"},
    {8, "Strata Information for Direct Standardization"},
    {9, "Strata Information for Indirect Standardization"},
    {10, "Strata Information for Mantel-Haenszel Standardization"},
    {14, "Strata SMR Information"},
    {16, "Standardized Rate Estimates"},
    {17, "Standardized Risk Estimates"},
    {18, "Standardized Morbidity Ratio"},
    {29, "Attributable Fraction Estimates"},
    {31, "Stratum Rates with Crude Rates"},
    {32, "Stratum Rate Plot Data"},
    {33, "Stratum Risks with Crude Risks"},
    {34, "Distribution of Population by Stratum"},
    {35, "Stratum Distribution Plot Data"},
    {36, "Stratum Rate Differences"},
    {37, "Stratum Rate Ratios"},
    {38, "Stratum Risk Differences"},
    {39, "Stratum Risk Ratios"},
    {40, "Stratum Effects with Crude Effect"},
    {41, "Stratum Effect Plot Data"},
    {42, "Stratum SMRs"},
    {43, "Standardized Morbidity Ratios by Stratum"},
    {44, "Stratum SMR Plot Data"},
    {55, "Risk"},
    {83, "Rate Difference"},
    {85, "Risk Difference"},
    {86, "Rate Ratio"},
    {87, "Risk Ratio"},
    {88, "Proportion"},
    {91, "Crude Rate Difference"},
    {92, "Crude Risk Difference"},
    {93, "Crude Rate Ratio"},
    {94, "Crude Risk Ratio"},
};

}  // namespace

// Scans the table entry by entry and returns the first match. For example, 55 yields "Risk" and 87
// yields "Risk Ratio".
const char* procedure_text(int number) {
    for (const ProcedureText& t : kTexts)
        if (t.number == number) return t.text;
    // Unlisted numbers such as 3 or 0 reach this line, so callers must handle null.
    return nullptr;
}

}  // namespace kiv::vek
