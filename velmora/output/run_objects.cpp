// sratxod: the data objects that every BY group of the run reuses.
#include "velmora/module/stages.h"
#include "velmora/output/tables.h"

// INDIRECT: "StrataSMR" and "Smr"; with the attributable-fraction option (any
// method): "AttrFraction". Each handle stays null when its object is not made.
void sratxod(RatState* p) {
    if (p->method == kIndirect) {
        RatStrSmr(p);
        RatSmrObject(p);
    }
    if (p->show_af) RatAfObject(p);
}
