// The result tables: the data-object builders and the helpers the table
// routines share (stratum and population columns, the rate multiplier, the
// confidence-limit headings). The table routines themselves are stages
// (velmora/module/stages.h).
#pragma once

#include "velmora/host/messages.h"
#include "velmora/module/state.h"

// Data-object builders. Each creates its object on the output manager, sets
// its dynamics, declares its columns and keeps the handle in RatState.
void sratxst(RatState* p);      // "StrataStats"
void sratxes(RatState* p);      // "Velmora" (RATE) or "StdRisk" (RISK)
void sratxsf(RatState* p);      // "StrataEffect"
void sratxef(RatState* p);      // "Effect"
void RatStrSmr(RatState* p);    // "StrataSMR" (once per run)
void RatSmrObject(RatState* p); // "Smr" (once per run)
void RatAfObject(RatState* p);  // "AttrFraction" (once per run)

// Multiplies a rate-type value by the rate multiplier unless it is missing.
inline void RatScale(const RatState* p, double& v) {
    if (!is_missing(v)) v *= p->mult_d;
}
// The same, only when the multiplier has a positive number of digits.
inline void RatScaleDigits(const RatState* p, double& v) {
    if (p->mult_digits > 0) RatScale(p, v);
}
// Square root of a variance; missing when the variance is missing or negative.
double RatRoot(double v);

// A text handle of a text with the rate multiplier as its argument, and of
// one with the "(1 - alpha) x 100" confidence level as its argument.
void* RatMsgMult(const RatState* p, const RatTextOf<KivLongText>& text);
void* RatMsgPercent(const RatState* p, const RatTextOf<KivNumber>& text);
// The direction of an effect in words, after the effect's name: "Rate Ratio:
// region=South / region=North", population `first` over (or, with " - ",
// minus) the other. Writes it blank-padded into out; its length.
int RatDirectionText(const RatState* p, char* out, int size, const RatTextOf<>& name, bool ratio, int first);
// The same as a text handle, the first population over the second; the
// second form names the effect with the rate multiplier ("Rate Difference per 1000").
void* RatDirectionOf(const RatState* p, const RatTextOf<>& name, bool ratio);
void* RatDirectionOf(const RatState* p, const RatTextOf<KivLongText>& name, bool ratio);
// The confidence-limit heading for a limit kind: 62 NORMAL, 64 LOGNORMAL,
// 65 POISSON, 63 GAMMA (both types); null for NONE.
void* RatSpanCl(const RatState* p, int cl);

// Column declarations shared by several tables.
void RatAddMethod(RatState* p, void* data);        // "Method" from label record 4
void RatAddMult(RatState* p, void* data);          // "RateMult" (callers test STAT=RATE)
void RatAddPopulation(RatState* p, void* data);    // the GROUP variable (template "Population")
// One column per STRATA variable (template "Strata"). With formatted = true
// and STRATA order FORMATTED every column shows the formatted value.
void RatAddStrata(RatState* p, void* data, bool formatted);

// Current-row values: population j's GROUP value, and a stratum's index and keys.
void RatSetPopulation(RatState* p, int j);
void RatSetStratum(RatState* p, const RatStratum* s);

// Writes a text of the catalogue into a label record's buffer, blank-filled
// first; the record's length is left as the option setup set it.
void RatSetLabelText(RatLabel& label, const RatTextOf<>& text);
// Blank-fills a label record's buffer.
void RatBlankLabel(RatLabel& label);
