// Reading the reference population of a BY group: events, population-time
// and rate of each reference row go into the stratum records of the study data.
#include <cstring>

#include "velmora/host/services.h"
#include "velmora/input/input.h"
#include "velmora/input/strata_index.h"
#include "velmora/module/driver.h"
#include "velmora/module/stages.h"
#include "velmora/module/state.h"
#include "velmora/syntax/messages.h"

// Reads the reference rows of the BY group that matches the study's, and ends the step when there
// is none. Each row is keyed in the spare record. When the stratum is already in the index, events
// and time are added and the row's rate replaces the one held. A new stratum is kept only under
// kDirect.
int sratinr(RatState* p) {
    if (xbysync(p->data, p->refdata) != 0) rat_fatal(kExitData, msg_no_matching_by_group, "REFDATA=");

    for (;;) {
        // Reset before each fetch, so nothing carries over from the previous row.
        p->ref_row_events = p->ref_row_time = p->ref_row_rate = kMissing;
        if (!rat_next_row(p, p->refdata)) break;
        RatStratum* spare = rat_spare(p);
        if (p->nstrata > 0) rat_build_stratum_label(p);
        // Rows with a missing strata value are dropped unless the strata_missing option is set.
        if (!p->strata_missing && rat_strata_missing(p)) continue;
        rat_check_row(p, p->ref_row_events, p->ref_row_time, p->ref_row_rate, "REFERENCE");

        spare->ref_events = p->ref_row_events;
        spare->weight = p->ref_row_time;
        spare->ref_rate = p->ref_row_rate;
        // When a rate multiplier is active the rate is brought back to a per-unit rate: 300 with a
        // multiplier of 100000 gives 0.003.
        if (!is_missing(spare->ref_rate) && p->ref_mult_active > 0)
            spare->ref_rate = spare->ref_rate / p->ref_mult;
        // When two reference variables are given, the third is derived where rat_complete_row's
        // sign tests allow it.
        if (p->ref_nvars == 2) rat_complete_row(&spare->ref_events, &spare->weight, spare->ref_rate);

        RatStratum* s;
        bool inserted = false;
        if (p->nstrata == 0) {
            s = p->strata_index;
            if (s == nullptr) {         // a BY group without study strata
                p->strata_index = s = spare;
                inserted = true;
            }
        } else {
            // Levels are numbered before the key is copied, so that ORDER=DATA compares level
            // numbers that already exist.
            if (p->strata_order == kOrderData) rat_number_levels(p, spare);
            rat_copy_key(p, spare);
            s = static_cast<RatStratum*>(
                ztrebdf(reinterpret_cast<void**>(&p->strata_index), spare, 0, 0, &cmpnode));
            if (s == nullptr) kiv_exit(kExitFailed);   // inconsistent comparison: cannot happen with cmpnode
            // ztrebdf returns the spare itself only when it inserted it; otherwise it returns the
            // existing record with an equal key.
            inserted = s == spare;
        }
        if (inserted) {
            // A stratum with reference rows only.
            if (p->method != kDirect)
                rat_fatal(kExitData, msg_reference_stratum_not_in_study,
                          KivText(p->stratum_label.text, p->stratum_label.len));
            rat_warn(p, msg_reference_stratum_kept, KivText(p->stratum_label.text, p->stratum_label.len));
            s->key_label_len = p->stratum_label.len;
            std::memcpy(s->key_label, p->stratum_label.text, sizeof s->key_label);
            // The spare now belongs to the index, so it is detached and rat_spare allocates a new
            // one.
            p->spare = nullptr;
            continue;
        }
        s->ref_rate = spare->ref_rate;
        rat_add(&s->ref_events, spare->ref_events);
        rat_add(&s->weight, spare->weight);
        // The spare's values are already merged into s, so it is reset and reused for the next
        // row.
        rat_clear_stratum(p, spare);
    }
    return 0;
}
