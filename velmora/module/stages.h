// The stages the procedure entry runs for each step and BY group. Each returns
// 0 to go on, non-zero to abandon the rest of the BY group.
#pragma once

struct RatState;

void sratini(RatState* p);   // options, parsing, bindings; ends the step on fatal errors
void sratxod(RatState* p);   // data objects shared by all BY groups

int sratbin(RatState* p);    // study populations of the BY group
int sratin(RatState* p);     // study rows into the stratum index
int sratinr(RatState* p);    // reference rows into the stratum index

int sratcal(RatState* p);    // stratum rates and crude statistics
int sratcst(RatState* p);    // stratum confidence limits
int sratcds(RatState* p);    // direct standardization
int sratcis(RatState* p);    // indirect standardization
int sratcmh(RatState* p);    // Mantel-Haenszel estimation

int srattab(RatState* p);    // standardization information table
int srattds(RatState* p);    // strata statistics, DIRECT and MH
int srattis(RatState* p);    // strata statistics, INDIRECT
int srattse(RatState* p);    // stratum effect table
int srattss(RatState* p);    // stratum SMR table
int srattdr(RatState* p);    // standardized rate table, DIRECT and MH
int srattef(RatState* p);    // effect table
int srattsm(RatState* p);    // SMR table
int srattir(RatState* p);    // standardized rate table, INDIRECT
int srattpr(RatState* p);    // attributable fraction table

int sratplt(RatState* p);    // rate plot
int sratpld(RatState* p);    // distribution plot
int sratpls(RatState* p);    // SMR plot
int sratple(RatState* p);    // effect plot
