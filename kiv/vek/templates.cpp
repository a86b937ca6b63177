// The host templates of the VELMORA tables and the column styles: the one
// place that says how each table looks. Edit here to change a heading, a span
// or a display format. The grammar of the span fields is in templates.h.
#include "kiv/vek/templates.h"

#include <string>

namespace kiv::vek {
namespace {

using F = Format;

// Headings and display formats by column name, for every table; the short
// heading replaces the heading when a spanned heading over the column already
// says the rest ("Lower" under "95% Normal Confidence Limits").
const ColumnStyle kColumns[] = {
    {"Method", "Method", F::Best},
    {"RateMult", "Rate Multiplier", F::Integer},
    {"StratumIndex", "Stratum Index", F::Integer},
    {"ObservedEvents", "Observed Events", F::Count},
    {"PopTime", "Population-Time", F::Count},
    {"PopTimeProp", "Proportion of Population-Time", F::Proportion, "Proportion"},
    {"NObs", "Number at Risk", F::Count},
    {"NObsProp", "Proportion at Risk", F::Proportion, "Proportion"},
    {"N", "Number at Risk", F::Count},
    {"CrudeRate", "Crude Rate", F::Estimate},
    {"CrudeRisk", "Crude Risk", F::Estimate},
    {"StdErr", "Standard Error", F::Estimate},
    {"Type", "CL Type", F::Best, "Type"},
    {"LowerCL", "Lower CL", F::Estimate, "Lower"},
    {"UpperCL", "Upper CL", F::Estimate, "Upper"},
    {"RefPopTime", "Reference Population-Time", F::Count, "Population-Time"},
    {"RefPopTimeProp", "Reference Proportion of Population-Time", F::Proportion, "Proportion"},
    {"RefNObs", "Reference Number at Risk", F::Count, "Number at Risk"},
    {"RefNObsProp", "Reference Proportion at Risk", F::Proportion, "Proportion"},
    {"MHWeight", "Mantel-Haenszel Weight", F::Estimate},
    {"RefCrudeRate", "Reference Crude Rate", F::Estimate, "Crude Rate"},
    {"RefCrudeRisk", "Reference Crude Risk", F::Estimate, "Crude Risk"},
    {"ExpectedEvents", "Expected Events", F::Estimate},
    {"Velmora", "Standardized Rate", F::Estimate},
    {"StdRisk", "Standardized Risk", F::Estimate},
    {"Smr", "SMR", F::Estimate},
    {"SmrLcl", "SMR Lower CL", F::Estimate, "Lower"},
    {"SmrUcl", "SMR Upper CL", F::Estimate, "Upper"},
    {"Rate", "Rate", F::Estimate},
    {"CompRate", "Comparison Rate", F::Estimate},
    {"Risk", "Risk", F::Estimate},
    {"CompRisk", "Comparison Risk", F::Estimate},
    {"RateDiff", "Rate Difference", F::Estimate, "Difference"},
    {"RateRatio", "Rate Ratio", F::Estimate, "Ratio"},
    {"RiskDiff", "Risk Difference", F::Estimate, "Difference"},
    {"RiskRatio", "Risk Ratio", F::Estimate, "Ratio"},
    {"LogRatio", "Log Ratio", F::Estimate},
    {"Z", "Z", F::Statistic},
    {"ProbZ", "Pr > |Z|", F::PValue},
    {"pValue", "Exact Pr", F::PValue},
    {"Parameter", "Parameter", F::Best},
    {"Exposed", "Exposed", F::Best},
    {"Estimate", "Estimate", F::Estimate},
    {"Reference", "Reference", F::Estimate},   // the summary across BY groups: where its reference line is
};

const char* const kEffectColumn = "RateDiff|RateRatio|RiskDiff|RiskRatio";

const TableTemplate kTemplates[] = {
    // Label/value list: title only.
    {"Varo.Velmora.StdInfo", false, nullptr, {}, {}},

    // Per stratum (and population): study values under the strata header,
    // reference values under the reference text, limits under the CL span.
    {"Varo.Velmora.StrataStats", false, nullptr,
     {{0, "$_StrataHeader_", "$PopStart", "$PopEnd"},
      {0, "$RefText", "$RefStart", "$RefEnd"},
      {1, "$_SpanCL_", "Type|LowerCL", "UpperCL"}},
     {}},

    // Standardized estimates: study population, reference, the estimate with its limits.
    {"Varo.Velmora.Velmora", false, nullptr,
     {{0, "Study Population", "$PopStart", "$PopEnd"},
      {0, "$RefText", "$RefStart", "$RefEnd"},
      {0, "$_StdEstHeader_", "Velmora|StdRisk", "$_StdEstEnd"},
      {1, "$_SpanCL_", "Type|LowerCL", "UpperCL"}},
     {}},
    {"Varo.Velmora.StdRisk", false, nullptr,
     {{0, "Study Population", "$PopStart", "$PopEnd"},
      {0, "$RefText", "$RefStart", "$RefEnd"},
      {0, "$_StdEstHeader_", "Velmora|StdRisk", "$_StdEstEnd"},
      {1, "$_SpanCL_", "Type|LowerCL", "UpperCL"}},
     {}},

    // Stratum effects: the two populations' rates under the group variable,
    // each headed by its population value; the effect with its limits.
    {"Varo.Velmora.StrataEffect", false, "$_Direction_",
     {{0, "$_SpanGroup_", "$_StatStart_", "$_StatEnd_"},
      {0, "$_SpanEffect_", kEffectColumn, "UpperCL"},
      {1, "$_SpanCL_", "Type|LowerCL", "UpperCL"}},
     {{"Rate", "_Pop1_"}, {"CompRate", "_Pop2_"}, {"Risk", "_Pop1_"}, {"CompRisk", "_Pop2_"}}},

    // Effect of the standardized estimates: estimates, effect, test.
    {"Varo.Velmora.Effect", false, "$_Direction_",
     {{0, "$_SpanStat_", "$_StatStart_", "$_StatEnd_"},
      {1, "$_SpanGroup_", "$_StatStart_", "$_StatEnd_"},
      {0, "$_SpanEffect_", kEffectColumn, "<$_StartTest_"},
      {1, "$_SpanCL_", "Type|LowerCL", "UpperCL"},
      {0, "$_TestEffect_", "$_StartTest_", "ProbZ"}},
     {{"Rate", "_Pop1_"}, {"CompRate", "_Pop2_"}, {"Risk", "_Pop1_"}, {"CompRisk", "_Pop2_"},
      {"LogRatio", "_LogRatio_"}}},

    // Stratum SMRs: study population, then the SMR block under the header.
    {"Varo.Velmora.StrataSMR", false, nullptr,
     {{0, "Study Population", "ObservedEvents", "$PopEnd"},
      {0, "$_StrataSmrHeader_", "RefCrudeRate|RefCrudeRisk", "$_SmrEnd"},
      {1, "$_SpanCL_", "Type|SmrLcl", "SmrUcl"}},
     {}},

    {"Varo.Velmora.Smr", false, nullptr,
     {{0, "$_SpanCL_", "Type|SmrLcl", "SmrUcl"}},
     {}},

    {"Varo.Velmora.AttrFraction", false, "$_AttrFracHeader_",
     {{0, "$_SpanCL_", "Type|LowerCL", "UpperCL"}},
     {}},

    // Plot data: drawn by the graph templates, never shown as tables.
    {"Varo.Velmora.RatePhantom", true, nullptr, {}, {}},
    {"Varo.Velmora.DistPhantom", true, nullptr, {}, {}},
    {"Varo.Velmora.SmrPhantom", true, nullptr, {}, {}},
    {"Varo.Velmora.EffectPhantom", true, nullptr, {}, {}},
};

// The graph templates: vertical (strata one under the other) and horizontal.
const GraphTemplate kGraphTemplates[] = {
    {"Varo.Velmora.Graphics.StrataRatePlot", GraphKind::Rate, false, "Rate", "Rate", "Crude rate"},
    {"Varo.Velmora.Graphics.StrataRatePlotHoriz", GraphKind::Rate, true, "Rate", "Rate", "Crude rate"},
    {"Varo.Velmora.Graphics.StrataRiskPlot", GraphKind::Rate, false, "Risk", "Risk", "Crude risk"},
    {"Varo.Velmora.Graphics.StrataRiskPlotHoriz", GraphKind::Rate, true, "Risk", "Risk", "Crude risk"},
    {"Varo.Velmora.Graphics.StrataDistPlot", GraphKind::Dist, false, "Proportion", "Proportion", ""},
    {"Varo.Velmora.Graphics.StrataDistPlotHoriz", GraphKind::Dist, true, "Proportion", "Proportion", ""},
    {"Varo.Velmora.Graphics.StrataSMRPlot", GraphKind::Smr, false, "SMR", "SMR", ""},
    {"Varo.Velmora.Graphics.StrataSMRPlotHoriz", GraphKind::Smr, true, "SMR", "SMR", ""},
    {"Varo.Velmora.Graphics.StrataEffectPlot", GraphKind::Effect, false, "Effect", "Effect", "Crude effect"},
    {"Varo.Velmora.Graphics.StrataEffectPlotHoriz", GraphKind::Effect, true, "Effect", "Effect", "Crude effect"},
};

}  // namespace

const TableTemplate* find_template(std::string_view path) {
    for (const TableTemplate& t : kTemplates)
        if (path == t.path) return &t;
    return nullptr;
}

const GraphTemplate* find_graph_template(std::string_view path) {
    for (const GraphTemplate& t : kGraphTemplates)
        if (path == t.path) return &t;
    return nullptr;
}

bool known_graph_template(std::string_view path) { return find_graph_template(path) != nullptr; }

const ColumnStyle* column_style(std::string_view name) {
    for (const ColumnStyle& c : kColumns)
        if (name == c.name) return &c;
    return nullptr;
}

}  // namespace kiv::vek
