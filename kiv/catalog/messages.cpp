// The message catalogue: every log message, text resource and procedure text
// of the host, in one table sorted by (set, number). %1, %2, ... stand for the
// arguments, whose kinds the fourth field lists (see catalog.h).
#include "kiv/catalog/catalog.h"

namespace kiv::catalog {

constexpr Severity N = Severity::None;
constexpr Severity NOTE = Severity::Note;
constexpr Severity WARN = Severity::Warning;
constexpr Severity ERR = Severity::Error;

extern const Message kMessages[] = {
    // --- Set 129: host set-up --------------------------------------------
    {129, 54, ERR, "", "The parser callback address could not be converted; the step cannot be parsed."},

    // --- Set 210: graphics ------------------------------------------------
    {210, 1100, NOTE, "", "PLOTS=NONE was given together with other plot requests; no plots are produced."},
    {210, 1104, WARN, "", "Plots were requested but graphics output is disabled (--no-graphics or OPTIONS NOGRAPHICS); no plots are produced."},

    // --- Set 908: texts, resources and the procedure's messages -----------
    // Output group of each BY group (name, label).
    {908, 3, N, "", "Strata"},
    {908, 4, N, "", "Strata Information"},
    // Table headings and labels of the result tables (%1: the rate multiplier or a confidence level).
    {908, 5, N, "", "Study Population"},
    {908, 6, N, "", "Study Population"},
    {908, 7, N, "", "Study Populations"},
    {908, 11, N, "c", "Study Population (Rates per %1)"},
    {908, 12, N, "c", "Study Population (Rates per %1)"},
    {908, 13, N, "c", "Study Populations (Rates per %1)"},
    {908, 14, N, "", "SMR against the Reference Risks"},
    {908, 15, N, "c", "SMR against the Reference Rates per %1"},
    {908, 19, N, "c", "Directly Standardized Rate per %1"},
    {908, 20, N, "c", "Mantel-Haenszel Standardized Rate per %1"},
    {908, 21, N, "c", "Indirectly Standardized Rate per %1"},
    {908, 22, N, "", "Directly Standardized Risk"},
    {908, 23, N, "", "Mantel-Haenszel Standardized Risk"},
    {908, 24, N, "", "Indirectly Standardized Risk"},
    {908, 25, N, "c", "Stratum Rate Effects (Rates per %1)"},
    {908, 26, N, "", "Stratum Risk Effects"},
    {908, 27, N, "c", "Effect of the Standardized Rates (Rates per %1)"},
    {908, 28, N, "", "Effect of the Standardized Risks"},
    {908, 29, N, "", "Study population against the reference population"},
    {908, 30, N, "c", "Exposed population: %1"},
    // The direction of an effect (%1 its name; %2 the first population, %3 the second).
    {908, 31, N, "sss", "%1: %2 / %3"},
    {908, 32, N, "sss", "%1: %2 - %3"},
    // Attributable fractions of METHOD=MH (%2: the direction of the ratio they follow from).
    {908, 33, N, "cs", "Exposed population: %1 (%2)"},
    // Strata-axis label of plots that number the strata (PLOTS(DISPLAY=INDEX)).
    {908, 45, N, "", "Stratum Index"},
    // Separator joining several STRATA names in plot headings.
    {908, 46, N, "", " * "},
    // Statistic texts.
    {908, 47, N, "", "Rate"},
    {908, 48, N, "", "Risk"},
    // Spanned headings of the result tables.
    {908, 49, N, "", "Reference Population"},
    {908, 50, N, "", "Mantel-Haenszel Weights"},
    {908, 51, N, "", "Standardized Rate"},
    {908, 52, N, "", "Standardized Risk"},
    // Value-axis label of the rate plot (%1: the rate multiplier).
    {908, 53, N, "c", "Rate per %1"},
    {908, 61, N, "d", "%1% Confidence Limits"},
    {908, 62, N, "d", "%1% Normal Confidence Limits"},
    {908, 63, N, "d", "%1% Gamma Confidence Limits"},
    {908, 64, N, "d", "%1% Lognormal Confidence Limits"},
    {908, 65, N, "d", "%1% Poisson Confidence Limits"},
    // Method texts.
    {908, 66, N, "", "Direct"},
    {908, 67, N, "", "Indirect"},
    {908, 68, N, "", "Mantel-Haenszel"},
    // Effect test headings.
    {908, 69, N, "", "Test of Equal Standardized Rates"},
    {908, 70, N, "", "Test of Equal Standardized Risks"},
    // Information table labels.
    {908, 71, N, "", "Data Set"},
    {908, 72, N, "", "Group Variable"},
    {908, 73, N, "", "Reference Data Set"},
    // Population labels.
    {908, 75, N, "", "Study Population"},
    {908, 76, N, "", "Reference Population"},
    // Missing-value texts for stratum errors.
    {908, 77, N, "", "population time or size"},
    {908, 78, N, "", "rate"},
    {908, 79, N, "", "risk"},
    {908, 80, N, "", "reference population time or size"},
    {908, 81, N, "", "reference rate"},
    {908, 82, N, "", "reference risk"},
    // Effect headings.
    {908, 83, N, "", "Rate Difference"},
    {908, 84, N, "c", "Rate Difference per %1"},
    {908, 85, N, "", "Risk Difference"},
    {908, 86, N, "", "Rate Ratio"},
    {908, 87, N, "", "Risk Ratio"},
    {908, 89, N, "", "Log Rate Ratio"},
    {908, 90, N, "", "Log Risk Ratio"},
    {908, 95, N, "", "Rate Multiplier"},
    {908, 96, N, "", "Statistic"},
    // Confidence-limit types.
    {908, 97, N, "", "Normal"},
    {908, 98, N, "", "Lognormal"},
    {908, 99, N, "", "Poisson"},
    {908, 100, N, "", "Gamma"},
    {908, 101, N, "", "Log(1-PAF)"},
    {908, 102, N, "", "Statistic"},
    {908, 103, N, "", "Standardization Method"},
    {908, 104, N, "", "Number of Strata"},
    {908, 105, N, "", "Population Attributable Fraction"},
    {908, 106, N, "", "Exposed Attributable Fraction"},
    {908, 107, N, "", "Population Attributable Risk Fraction"},
    {908, 108, N, "", "Exposed Attributable Risk Fraction"},

    {908, 109, ERR, "", "A DATA= data set and a POPULATION statement are required."},
    {908, 110, ERR, "", "METHOD=DIRECT and METHOD=INDIRECT need both a REFDATA= data set and a REFERENCE statement."},
    {908, 111, ERR, "", "METHOD=MH takes no REFDATA= data set and no REFERENCE statement; remove them."},
    {908, 112, ERR, "", "METHOD=MH needs exactly two study populations: the GROUP= variable must have two non-missing values in each BY group."},
    {908, 113, ERR, "", "The GROUP= variable has more than two values in this BY group; at most two study populations are allowed."},
    {908, 114, ERR, "", "The METHOD= option is required: give METHOD=DIRECT, METHOD=INDIRECT or METHOD=MH."},
    {908, 115, WARN, "ss", "The %1 option is ignored with %2."},
    {908, 116, WARN, "ss", "The STRATA option %1 is ignored with %2."},
    {908, 117, ERR, "", "METHOD=MH needs a GROUP= variable in the POPULATION statement."},
    {908, 118, ERR, "", "METHOD=INDIRECT takes no GROUP= variable; remove GROUP= from the POPULATION statement."},
    {908, 119, WARN, "s", "The %1 option needs a GROUP= variable in the POPULATION statement and is ignored."},
    {908, 120, NOTE, "ss", "The %1 option does not apply with STAT=%2 and is ignored."},
    {908, 121, NOTE, "s", "CL=POISSON in the STRATA option %1 does not apply with STAT=RISK; normal limits are used."},
    {908, 122, NOTE, "", "CL=POISSON applies only with METHOD=INDIRECT; normal limits are used."},
    {908, 123, NOTE, "", "CL=GAMMA does not apply with STAT=RISK; normal limits are used."},
    {908, 124, NOTE, "", "CL=GAMMA does not apply with METHOD=INDIRECT; normal limits are used."},
    {908, 125, ERR, "ss", "The STRATA variable %1 was not found in the %2 data set."},
    {908, 126, ERR, "s", "The %1 value must lie strictly between 0 and 1."},
    {908, 127, ERR, "", "A rate multiplier must be a power of ten (1, 10, 100, ...)."},
    {908, 128, ERR, "", "The REFDATA= data set has some but not all of the BY variables; it must have all of them or none."},
    {908, 129, ERR, "", "The POPULATION statement must give RATE= (or RISK=), or two of RATE= (or RISK=), EVENT= and TOTAL=."},
    {908, 130, ERR, "", "METHOD=INDIRECT needs the reference rate of every stratum: give RATE= (or RISK=), or two of RATE= (or RISK=), EVENT= and TOTAL=, in the REFERENCE statement."},
    {908, 131, ERR, "", "METHOD=INDIRECT needs the population-time: give TOTAL=, or RATE= and EVENT=, in the POPULATION statement."},
    {908, 132, ERR, "", "METHOD=INDIRECT needs the number at risk: give TOTAL=, or RISK= and EVENT=, in the POPULATION statement."},
    {908, 133, ERR, "", "METHOD=DIRECT needs the reference population-time: give TOTAL=, or RATE= and EVENT=, in the REFERENCE statement."},
    {908, 134, ERR, "", "METHOD=DIRECT needs the reference number at risk: give TOTAL=, or RISK= and EVENT=, in the REFERENCE statement."},
    {908, 135, WARN, "", "The POPULATION statement gives no event counts and POPEVENT= is absent; the SMR table is not produced."},
    {908, 136, WARN, "", "The attributable fraction needs the population's event counts; it is not produced."},
    {908, 137, WARN, "s", "%1 needs the population's event counts and is ignored."},
    {908, 138, WARN, "s", "The STRATA option %1 needs the population's event counts and is ignored."},
    {908, 139, ERR, "s", "The REFERENCE variable %1 was not found in the REFDATA= data set."},
    {908, 140, ERR, "s", "The variable named by %1 in the REFERENCE statement is not numeric; name a numeric variable of the REFDATA= data set."},
    {908, 141, ERR, "s", "The %1 data set has no BY group that matches the current BY group of the DATA= data set."},
    {908, 142, ERR, "s", "The stratum %1 of the reference data set has no observations in the study data set; with METHOD=INDIRECT every reference stratum must occur in the study data."},
    {908, 143, WARN, "s", "The stratum %1 of the reference data set has no observations in the study data set; it is kept with its reference values only."},
    {908, 144, ERR, "ss", "The %1 variable of the %2 statement has a negative value."},
    {908, 145, ERR, "ss", "The %1 variable of the %2 statement has a value that is zero or negative."},
    {908, 146, ERR, "sss", "The %1 variable of the %3 statement has a value greater than its %2 variable."},
    {908, 147, ERR, "ss", "The %1 variable of the %2 statement has a risk greater than 1."},
    {908, 148, NOTE, "", "The GROUP= variable has fewer than two non-missing values in this BY group; all its rows are taken as one study population."},
    // Estimation: strata that lack what the method needs (%1 is one of texts 77-82).
    {908, 149, ERR, "s", "The %1 is missing and cannot be computed from the data; no estimates are produced for this BY group. Check the EVENT=, TOTAL= and RATE= (or RISK=) values."},
    {908, 150, ERR, "ss", "The %1 is missing in the stratum %2 and cannot be computed from the data; no estimates are produced for this BY group. Check the EVENT=, TOTAL= and RATE= (or RISK=) values of that stratum."},
    {908, 151, ERR, "ss", "The %1 of the population %2 is missing and cannot be computed from the data; no estimates are produced for this BY group. Check the EVENT=, TOTAL= and RATE= (or RISK=) values."},
    {908, 152, ERR, "sss", "The %1 of the population %2 is missing in the stratum %3 and cannot be computed from the data; no estimates are produced for this BY group. Check the EVENT=, TOTAL= and RATE= (or RISK=) values of that stratum."},
    {908, 153, WARN, "sss", "The stratum %1 has observations for the population %2 but none for %3; it is left out of the standardized estimate of %3."},
    {908, 154, WARN, "", "The two standardized estimates are based on different sets of strata, so the effect compares unlike standardizations. Give both populations observations in every stratum to compare them on the same reference."},
    {908, 155, NOTE, "", "Poisson confidence limits of some stratum rates could not be computed and are shown as missing."},
    {908, 156, NOTE, "", "Poisson confidence limits of some stratum SMRs could not be computed and are shown as missing."},
    {908, 157, WARN, "ssdd", "The Mantel-Haenszel ratio of the exposed population %1=%3 to the population %2=%4 is not above 1; the population attributable fraction has no confidence limits. Name the population with the higher rate or risk in EXPOSED=."},
    {908, 158, WARN, "ssss", "The Mantel-Haenszel ratio of the exposed population to the other one (%1=%2, %3=%4) is not above 1; the population attributable fraction has no confidence limits. Name the population with the higher rate or risk in EXPOSED=."},
    {908, 159, WARN, "", "The SMR is not above 1; the population attributable fraction has no confidence limits."},
    {908, 160, ERR, "ss", "The EXPOSED= value %1 matches neither value of the GROUP= variable %2 in this BY group. Give one of the two values as it is formatted."},
    {908, 161, NOTE, "", "Gamma confidence limits of a standardized rate could not be computed (too few events for the chi-square quantile) and are shown as missing."},
    {908, 162, NOTE, "", "Poisson confidence limits of the indirectly standardized rate could not be computed and are shown as missing."},
    {908, 163, NOTE, "", "Poisson confidence limits of the SMR could not be computed and are shown as missing."},
    {908, 164, NOTE, "", "The indirectly standardized rate cannot be computed (no expected events or no reference crude rate); the standardized rate table is not produced for this BY group."},
    {908, 165, NOTE, "", "The indirectly standardized risk cannot be computed (no expected events or no reference crude risk); the standardized risk table is not produced for this BY group."},
    {908, 166, NOTE, "", "The strata are too many or their values too long to label the strata axis of a plot (more than 32000 characters of tick labels); the plot is not produced. Give PLOTS(DISPLAY=INDEX) to number the strata instead."},
    {908, 167, WARN, "dd", "The plots of this BY group would draw %1 points, more than the limit of %2 points per plot; they are not produced. Give PLOTS=NONE, fewer strata, or raise the limit with the host option MAXPOINTS."},
    {908, 168, ERR, "d", "The study data set has more than %1 strata in this BY group, the limit; the step stops. Check the STRATA variables (a continuous variable makes a stratum of every value), or raise the limit with the host option MAXSTRATA."},
    {908, 190, ERR, "s", "The STRATA statement names more than %1 variables; name fewer STRATA variables."},
};

extern const int kMessageCount = int(sizeof kMessages / sizeof kMessages[0]);

}  // namespace kiv::catalog
