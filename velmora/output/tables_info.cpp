// srattab: the standardization information table, a label/value list that
// opens every BY group's output.
#include <algorithm>
#include <cstring>

#include "velmora/host/services.h"
#include "velmora/module/stages.h"
#include "velmora/output/tables.h"
#include "velmora/output/vek_calls.h"

namespace {

// The label of a row: message `number` of set 908 at the common label width.
void* row_label(RatState* p, int number) {
    xpmstr(p->label_buffer, int(sizeof p->label_buffer), 908, number);
    return vektxt(p->label_buffer, std::clamp<int>(p->label_width, 0, int(sizeof p->label_buffer)));
}

// A text value at the common value width, blank-padded.
void* row_value(RatState* p, const char* text, int length) {
    std::memset(p->value_buffer, ' ', sizeof p->value_buffer);
    length = std::clamp<int>(length, 0, int(sizeof p->value_buffer));
    if (length > 0 && text != nullptr) std::memcpy(p->value_buffer, text, size_t(length));
    return vektxt(p->value_buffer, std::clamp<int>(p->value_width, 0, int(sizeof p->value_buffer)));
}

void* resource_value(RatState* p, int number) {
    const char* text = nullptr;
    int length = 0;
    wkread(908, number, &text, &length);
    return row_value(p, text, text != nullptr ? length : 0);
}

}  // namespace

// Rows, in order: data set (71); group variable (72, with GROUP=); reference
// data set (73, with REFDATA=); method (103); statistic (102); number of
// strata (104); rate multiplier (95, STAT=RATE only).
int srattab(RatState* p) {
    void* title = vekmsg(0, 2);
    void* f = vek_create_factoid(p->output_root, "Varo.Velmora.StdInfo", "StdInfo", title, title);

    vek_factoid_text(f, row_label(p, 71), row_value(p, p->data_info.name, p->data_info.name_length));
    if (p->ngroup != 0)
        vek_factoid_text(f, row_label(p, 72), row_value(p, p->group_name.text, p->group_name.len));
    if (p->refdata != nullptr)
        vek_factoid_text(f, row_label(p, 73), row_value(p, p->ref_info.name, p->ref_info.name_length));
    const int method = p->method == kDirect ? 66 : p->method == kIndirect ? 67 : 68;
    vek_factoid_text(f, row_label(p, 103), resource_value(p, method));
    vek_factoid_text(f, row_label(p, 102), resource_value(p, p->stat == kRate ? 47 : 48));
    vek_factoid_number(f, row_label(p, 104), double(p->nstrata_found));
    if (p->stat == kRate) vek_factoid_number(f, row_label(p, 95), double(p->mult));

    vek_finish_factoid(f);
    vek_release(f);
    return 0;
}
