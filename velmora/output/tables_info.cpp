// srattab: the standardization information table, a label/value list that
// opens every BY group's output.
#include <algorithm>
#include <cstring>

#include "velmora/host/services.h"
#include "velmora/module/stages.h"
#include "velmora/output/tables.h"
#include "velmora/output/vek_calls.h"

namespace {

// The label of a row: its text at the common label width.
void* row_label(RatState* p, const RatTextOf<>& label) {
    label.format(p->label_buffer, int(sizeof p->label_buffer));
    return vektxt(p->label_buffer, std::clamp<int>(p->label_width, 0, int(sizeof p->label_buffer)));
}

// A text value at the common value width, blank-padded.
void* row_value(RatState* p, const char* text, int length) {
    std::memset(p->value_buffer, ' ', sizeof p->value_buffer);
    length = std::clamp<int>(length, 0, int(sizeof p->value_buffer));
    if (length > 0 && text != nullptr) std::memcpy(p->value_buffer, text, size_t(length));
    return vektxt(p->value_buffer, std::clamp<int>(p->value_width, 0, int(sizeof p->value_buffer)));
}

void* resource_value(RatState* p, const RatTextOf<>& value) {
    const char* text = nullptr;
    const int length = value.read(&text);
    return row_value(p, text, text != nullptr ? length : 0);
}

}  // namespace

// Rows, in order: data set; group variable (with GROUP=); reference data set
// (with REFDATA=); method; statistic; number of strata; rate multiplier
// (STAT=RATE only).
int srattab(RatState* p) {
    void* title = txt_info_title.handle();
    void* f = vek_create_factoid(p->output_root, "Varo.Velmora.StdInfo", "StdInfo", title, title);

    vek_factoid_text(f, row_label(p, txt_info_data_set), row_value(p, p->data_info.name, p->data_info.name_length));
    if (p->ngroup != 0)
        vek_factoid_text(f, row_label(p, txt_info_group_variable), row_value(p, p->group_name.text, p->group_name.len));
    if (p->refdata != nullptr)
        vek_factoid_text(f, row_label(p, txt_info_reference_data_set), row_value(p, p->ref_info.name, p->ref_info.name_length));
    const RatTextOf<>& method =
        p->method == kDirect ? txt_method_direct : p->method == kIndirect ? txt_method_indirect : txt_method_mh;
    vek_factoid_text(f, row_label(p, txt_info_method), resource_value(p, method));
    vek_factoid_text(f, row_label(p, txt_info_statistic), resource_value(p, p->stat == kRate ? txt_rate : txt_risk));
    vek_factoid_number(f, row_label(p, txt_info_strata_count), double(p->nstrata_found));
    if (p->stat == kRate) vek_factoid_number(f, row_label(p, txt_rate_multiplier), double(p->mult));

    vek_finish_factoid(f);
    vek_release(f);
    return 0;
}
